// The eight plug-ins, reduced to their registration: each reports which registrar it received.
#include "flutter_plugins.h"
#include "standin.h"

// G_STRFUNC names the function it stands in, so it has to be written in each of these bodies and
// not in a shared helper.
void audioplayers_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

void desktop_drop_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

// With the registrar requested for this plug-in, the log line reads "plugin FlutterWebRTCPlugin
// flutter_web_r_t_c_plugin_register_with_registrar".
void flutter_web_r_t_c_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

void gtk_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

void record_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

void screen_retriever_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

void url_launcher_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}

// As in the others, no reference to the registrar is taken, so it ends when the caller drops its
// own.
void window_manager_plugin_register_with_registrar(FlPluginRegistrar* registrar) {
    standin_plugin_registered(registrar, G_STRFUNC);
}
