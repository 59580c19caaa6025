/*
 * Registers the eight plug-ins with a registry, one after another: each gets a registrar requested
 * under its own name, which its registration function then receives. The references are held until
 * the function returns.
 */
#include "generated_plugin_registrant.h"

#include <flutter_plugins.h>

// The calls run from top to bottom, so the log shows eight "plugin" lines in this order, followed
// by the "released" lines, starting with WindowManagerPlugin.
void fl_register_plugins(FlPluginRegistry* registry) {
    // The registry returns a new reference, and g_autoptr drops it at the end of the function. A
    // plug-in that needs the registrar for longer must take its own.
    g_autoptr(FlPluginRegistrar) audioplayers_linux_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "AudioplayersLinuxPlugin");
    audioplayers_linux_plugin_register_with_registrar(audioplayers_linux_registrar);
    g_autoptr(FlPluginRegistrar) desktop_drop_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "DesktopDropPlugin");
    desktop_drop_plugin_register_with_registrar(desktop_drop_registrar);
    g_autoptr(FlPluginRegistrar) flutter_webrtc_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "FlutterWebRTCPlugin");
    flutter_web_r_t_c_plugin_register_with_registrar(flutter_webrtc_registrar);
    g_autoptr(FlPluginRegistrar) gtk_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "GtkPlugin");
    gtk_plugin_register_with_registrar(gtk_registrar);
    g_autoptr(FlPluginRegistrar) record_linux_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "RecordLinuxPlugin");
    record_linux_plugin_register_with_registrar(record_linux_registrar);
    g_autoptr(FlPluginRegistrar) screen_retriever_linux_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "ScreenRetrieverLinuxPlugin");
    screen_retriever_linux_plugin_register_with_registrar(screen_retriever_linux_registrar);
    g_autoptr(FlPluginRegistrar) url_launcher_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "UrlLauncherPlugin");
    url_launcher_plugin_register_with_registrar(url_launcher_registrar);
    g_autoptr(FlPluginRegistrar) window_manager_registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "WindowManagerPlugin");
    window_manager_plugin_register_with_registrar(window_manager_registrar);
    // The registrars go out of scope here, the last one first.
}
