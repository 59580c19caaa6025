#ifndef KORVEL_FL_PLUGIN_REGISTRY_H
#define KORVEL_FL_PLUGIN_REGISTRY_H

#include <flutter_linux/fl_plugin_registrar.h>

G_BEGIN_DECLS

// Hands out one registrar per plug-in name.
G_DECLARE_INTERFACE(FlPluginRegistry, fl_plugin_registry, FL, PLUGIN_REGISTRY, GObject)

struct _FlPluginRegistryInterface {
    GTypeInterface g_iface;
    FlPluginRegistrar* (*get_registrar_for_plugin)(FlPluginRegistry* registry, const gchar* name);
};

// Returns a new reference that the caller releases.
FlPluginRegistrar* fl_plugin_registry_get_registrar_for_plugin(FlPluginRegistry* registry,
                                                               const gchar* name);

G_END_DECLS

#endif
