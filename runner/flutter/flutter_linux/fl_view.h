#ifndef KORVEL_FL_VIEW_H
#define KORVEL_FL_VIEW_H

#include <flutter_linux/fl_dart_project.h>
#include <flutter_linux/fl_plugin_registry.h>
#include <gtk/gtk.h>

G_BEGIN_DECLS

// The widget that shows the Flutter interface. It is the plug-in registry, and it emits
// "first-frame" (no arguments) once the interface has drawn for the first time.
G_DECLARE_FINAL_TYPE(FlView, fl_view, FL, VIEW, GtkDrawingArea)

// The view keeps its own reference to `project`.
FlView* fl_view_new(FlDartProject* project);

FlDartProject* fl_view_get_project(FlView* view);

// Painted wherever the interface has not drawn (everywhere, before the first frame).
void fl_view_set_background_color(FlView* view, const GdkRGBA* color);

G_END_DECLS

#endif
