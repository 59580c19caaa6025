/*
 * Defines the interface and forwards each request for a registrar to the implementing object,
 * after checking both arguments; a failed check returns NULL.
 */
#include "standin.h"

G_DEFINE_INTERFACE(FlPluginRegistry, fl_plugin_registry, G_TYPE_OBJECT)

static void fl_plugin_registry_default_init(FlPluginRegistryInterface* iface) {
    (void)iface;
}

FlPluginRegistrar* fl_plugin_registry_get_registrar_for_plugin(FlPluginRegistry* registry,
                                                               const gchar* name) {
    g_return_val_if_fail(FL_IS_PLUGIN_REGISTRY(registry), NULL);
    g_return_val_if_fail(name != NULL, NULL);
    return FL_PLUGIN_REGISTRY_GET_IFACE(registry)->get_registrar_for_plugin(registry, name);
}
