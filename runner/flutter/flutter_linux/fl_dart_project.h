#ifndef KORVEL_FL_DART_PROJECT_H
#define KORVEL_FL_DART_PROJECT_H

#include <glib-object.h>

G_BEGIN_DECLS

// The Dart program the view runs, with the arguments handed to its entry point.
G_DECLARE_FINAL_TYPE(FlDartProject, fl_dart_project, FL, DART_PROJECT, GObject)

FlDartProject* fl_dart_project_new(void);

// Copies `argv` (NULL-terminated; NULL means none).
void fl_dart_project_set_dart_entrypoint_arguments(FlDartProject* project, char** argv);

// The project's own copy; never NULL.
gchar** fl_dart_project_get_dart_entrypoint_arguments(FlDartProject* project);

G_END_DECLS

#endif
