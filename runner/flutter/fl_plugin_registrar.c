/*
 * Ties a plug-in's name to the view it serves and records when a plug-in registers and when its
 * registrar is released. The view is held through a weak pointer, so a registrar may outlive it
 * and then reports NULL.
 */
#include "standin.h"

struct _FlPluginRegistrar {
    GObject parent_instance;
    gchar* name;
    FlView* view; // weak: the view owns the plug-ins, not the other way round
};

G_DEFINE_TYPE(FlPluginRegistrar, fl_plugin_registrar, G_TYPE_OBJECT)

static void fl_plugin_registrar_finalize(GObject* object) {
    FlPluginRegistrar* self = FL_PLUGIN_REGISTRAR(object);
    // The name is still needed here, so it is freed only afterwards. The weak pointer must also be
    // withdrawn before the memory goes, or GObject would later write NULL into it.
    standin_record("released %s", self->name);
    if (self->view != NULL)
        g_object_remove_weak_pointer(G_OBJECT(self->view), (gpointer*)&self->view);
    g_free(self->name);
    G_OBJECT_CLASS(fl_plugin_registrar_parent_class)->finalize(object);
}

static void fl_plugin_registrar_class_init(FlPluginRegistrarClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = fl_plugin_registrar_finalize;
}

static void fl_plugin_registrar_init(FlPluginRegistrar* self) {
    (void)self;
}

FlPluginRegistrar* standin_registrar_new(FlView* view, const gchar* name) {
    FlPluginRegistrar* self =
        FL_PLUGIN_REGISTRAR(g_object_new(fl_plugin_registrar_get_type(), NULL));
    self->name = g_strdup(name);
    self->view = view;
    // GObject sets the field to NULL when the view is disposed.
    g_object_add_weak_pointer(G_OBJECT(view), (gpointer*)&self->view);
    return self;
}

FlView* fl_plugin_registrar_get_view(FlPluginRegistrar* registrar) {
    g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(registrar), NULL);
    return registrar->view;
}

void standin_plugin_registered(FlPluginRegistrar* registrar, const char* function) {
    g_return_if_fail(FL_IS_PLUGIN_REGISTRAR(registrar));
    standin_record("plugin %s %s%s", registrar->name, function,
                   registrar->view != NULL ? "" : " without-view");
}
