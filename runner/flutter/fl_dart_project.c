/*
 * Holds the entry-point arguments for a view as a NULL-terminated string array that the project
 * owns. The array exists from construction to finalization, so readers can walk it without a NULL
 * check.
 */
#include "standin.h"

struct _FlDartProject {
    GObject parent_instance;
    gchar** entrypoint_arguments;
};

G_DEFINE_TYPE(FlDartProject, fl_dart_project, G_TYPE_OBJECT)

static void fl_dart_project_finalize(GObject* object) {
    FlDartProject* self = FL_DART_PROJECT(object);
    g_strfreev(self->entrypoint_arguments);
    G_OBJECT_CLASS(fl_dart_project_parent_class)->finalize(object);
}

static void fl_dart_project_class_init(FlDartProjectClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = fl_dart_project_finalize;
}

static void fl_dart_project_init(FlDartProject* self) {
    /* A single NULL entry is an empty list, the same form the setter stores for a NULL argv. */
    self->entrypoint_arguments = g_new0(gchar*, 1);
}

FlDartProject* fl_dart_project_new(void) {
    return FL_DART_PROJECT(g_object_new(fl_dart_project_get_type(), NULL));
}

void fl_dart_project_set_dart_entrypoint_arguments(FlDartProject* project, char** argv) {
    g_return_if_fail(FL_IS_DART_PROJECT(project));
    g_strfreev(project->entrypoint_arguments);
    project->entrypoint_arguments = argv != NULL ? g_strdupv(argv) : g_new0(gchar*, 1);
}

/* The array is lent, not copied: it lasts until the next set call or the end of the project. */
gchar** fl_dart_project_get_dart_entrypoint_arguments(FlDartProject* project) {
    g_return_val_if_fail(FL_IS_DART_PROJECT(project), NULL);
    return project->entrypoint_arguments;
}
