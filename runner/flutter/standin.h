// Internals of the stand-in embedding. It records what it is given, one line per event, to the
// file named by KORVEL_FLUTTER_STANDIN_LOG (nothing when unset), so that tests can check what the
// runner handed over. KORVEL_FLUTTER_STANDIN_FIRST_FRAME=on-sigusr1 holds the first frame back
// until the process receives SIGUSR1; otherwise it comes as soon as the main loop is idle after the
// view is realized.
#ifndef KORVEL_FLUTTER_STANDIN_H
#define KORVEL_FLUTTER_STANDIN_H

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

void standin_record(const char* format, ...) G_GNUC_PRINTF(1, 2);

FlPluginRegistrar* standin_registrar_new(FlView* view, const gchar* name);

// Called by each plug-in's registration function with its own name.
void standin_plugin_registered(FlPluginRegistrar* registrar, const char* function);

G_END_DECLS

#endif
