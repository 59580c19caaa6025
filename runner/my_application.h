#ifndef KORVEL_MY_APPLICATION_H
#define KORVEL_MY_APPLICATION_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

// The desktop application: one primary instance per user, one main window hosting the interface.
G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);

G_END_DECLS

#endif
