#ifndef KORVEL_FL_PLUGIN_REGISTRAR_H
#define KORVEL_FL_PLUGIN_REGISTRAR_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _FlView FlView;

// What one plug-in receives when it registers: the view it serves.
G_DECLARE_FINAL_TYPE(FlPluginRegistrar, fl_plugin_registrar, FL, PLUGIN_REGISTRAR, GObject)

// The view, or NULL once it is gone.
FlView* fl_plugin_registrar_get_view(FlPluginRegistrar* registrar);

G_END_DECLS

#endif
