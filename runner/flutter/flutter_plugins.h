// Registration functions of the eight desktop plug-ins the interface uses. Each takes the
// registrar for its own name and keeps what it needs from it.
#ifndef KORVEL_FLUTTER_PLUGINS_H
#define KORVEL_FLUTTER_PLUGINS_H

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

void audioplayers_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void desktop_drop_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void flutter_web_r_t_c_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void gtk_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void record_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void screen_retriever_linux_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void url_launcher_plugin_register_with_registrar(FlPluginRegistrar* registrar);
void window_manager_plugin_register_with_registrar(FlPluginRegistrar* registrar);

G_END_DECLS

#endif
