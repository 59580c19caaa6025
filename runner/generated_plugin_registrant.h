#ifndef KORVEL_GENERATED_PLUGIN_REGISTRANT_H
#define KORVEL_GENERATED_PLUGIN_REGISTRANT_H

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

// Registers the interface's desktop plug-ins into `registry`, in their fixed order.
void fl_register_plugins(FlPluginRegistry* registry);

G_END_DECLS

#endif
