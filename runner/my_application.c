#include "my_application.h"

#include <flutter_linux/flutter_linux.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "generated_plugin_registrant.h"
#include "instance.h"

// Also the program name and the name of the per-user lock directory. The ".full" suffix selects
// command-line forwarding from a second start to the running instance.
#define APPLICATION_ID "dev.korvel.Korvel.full"

static const char kDisplayName[] = "Korvel";
static const int kDefaultWidth = 1280;
static const int kDefaultHeight = 720;
static const char kBackgroundColor[] = "#000000";

struct _MyApplication {
    GtkApplication parent_instance;
    char** entrypoint_args;
    int lock_fd;
    guint signal_sources[2]; // SIGTERM and SIGINT, while the application runs
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static gboolean forwards_command_line(void) {
    return g_str_has_suffix(APPLICATION_ID, ".full");
}

// GNOME Shell and non-X11 desktops expect client-side decorations; other X11 window managers draw
// their own title bar, so a header bar there would give the window two.
static gboolean use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_window_get_screen(window);
    if (screen != NULL && GDK_IS_X11_SCREEN(screen))
        return g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "GNOME Shell") == 0;
#else
    (void)window;
#endif
    return TRUE;
}

// The interface's build puts the icon beside the executable.
static void set_window_icon(GtkWindow* window) {
    g_autofree gchar* executable = g_file_read_link("/proc/self/exe", NULL);
    if (executable == NULL) return;
    g_autofree gchar* directory = g_path_get_dirname(executable);
    g_autofree gchar* icon = g_build_filename(directory, "data", "flutter_assets", "assets",
                                              "branding", "app_icon.png", NULL);
    g_autoptr(GError) error = NULL;
    if (!gtk_window_set_icon_from_file(window, icon, &error))
        g_warning("Failed to load application icon: %s", error->message);
}

// The window stays hidden until the interface has drawn, so the user never sees an empty frame.
static void first_frame_cb(MyApplication* self, FlView* view) {
    (void)self;
    gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void my_application_activate(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);

    GtkWindow* existing = gtk_application_get_active_window(GTK_APPLICATION(application));
    if (existing != NULL) {
        gtk_widget_show(GTK_WIDGET(existing));
        gtk_window_present(existing);
        return;
    }

    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
    if (use_header_bar(window)) {
        GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
        gtk_widget_show(GTK_WIDGET(header_bar));
        gtk_header_bar_set_title(header_bar, kDisplayName);
        gtk_header_bar_set_show_close_button(header_bar, TRUE);
        gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
    } else {
        gtk_window_set_title(window, kDisplayName);
    }
    gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
    set_window_icon(window);

    g_autoptr(FlDartProject) project = fl_dart_project_new();
    fl_dart_project_set_dart_entrypoint_arguments(project, self->entrypoint_args);
    FlView* view = fl_view_new(project);
    GdkRGBA background;
    gdk_rgba_parse(&background, kBackgroundColor);
    fl_view_set_background_color(view, &background);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
    gtk_widget_realize(GTK_WIDGET(view));
    fl_register_plugins(FL_PLUGIN_REGISTRY(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
    MyApplication* self = MY_APPLICATION(application);
    gchar** argv = *arguments;
    g_strfreev(self->entrypoint_args);
    self->entrypoint_args = g_strdupv(argv != NULL && argv[0] != NULL ? argv + 1 : argv);

    g_autoptr(GError) error = NULL;
    if (!g_application_register(application, NULL, &error)) {
        g_warning("Failed to register: %s", error->message);
        *exit_status = 1;
        return TRUE;
    }

    // A second start that the framework recognises is a remote instance: it only asks the
    // primary to come forward and needs no lock.
    if (!g_application_get_is_remote(application)) {
        g_autoptr(GString) message = g_string_new(NULL);
        self->lock_fd = korvel_lock_instance(g_getenv("XDG_RUNTIME_DIR"), APPLICATION_ID, message);
        if (self->lock_fd < 0) {
            g_warning("%s", message->str);
            *exit_status = 1;
            return TRUE;
        }
    }

    g_application_activate(application);
    *exit_status = 0;
    // Not fully handled: the framework then hands the command line to the primary instance's
    // command_line handler, locally or forwarded from a second start.
    return !forwards_command_line();
}

// Receives the command line of every start: the primary's own, whose work local_command_line has
// done, and those forwarded from later starts, whose activation request has already presented
// the window. Without this handler the framework would refuse forwarded starts with status 1.
static int my_application_command_line(GApplication* application,
                                       GApplicationCommandLine* command_line) {
    (void)application;
    if (g_application_command_line_get_is_remote(command_line)) {
        int argc = 0;
        g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
        g_autofree gchar* joined = argc > 1 ? g_strjoinv(" ", argv + 1) : g_strdup("");
        g_debug("Command line of a second start: %s", joined);
    }
    return 0;
}

// A termination or an interrupt (the session ending, Ctrl-C in a terminal) ends the primary
// instance as closing its window does: the main loop stops, the lock file is removed and the
// exit status is 0.
static gboolean quit_on_signal(gpointer application) {
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_CONTINUE;
}

static void my_application_startup(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
    self->signal_sources[0] = g_unix_signal_add(SIGTERM, quit_on_signal, application);
    self->signal_sources[1] = g_unix_signal_add(SIGINT, quit_on_signal, application);
}

// Removes the lock file and releases the single-instance lock.
static void release_lock(MyApplication* self) {
    if (self->lock_fd < 0) return;
    korvel_unlock_instance(g_getenv("XDG_RUNTIME_DIR"), APPLICATION_ID, self->lock_fd);
    self->lock_fd = -1;
}

static void my_application_shutdown(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    for (size_t i = 0; i < G_N_ELEMENTS(self->signal_sources); ++i)
        g_clear_handle_id(&self->signal_sources[i], g_source_remove);
    // Here rather than only at dispose: the windows still hold the application when the run
    // ends, so it may never be disposed before the process exits.
    release_lock(self);
    G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
    MyApplication* self = MY_APPLICATION(object);
    g_clear_pointer(&self->entrypoint_args, g_strfreev);
    G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
    release_lock(self);
}

static void my_application_class_init(MyApplicationClass* klass) {
    GApplicationClass* application_class = G_APPLICATION_CLASS(klass);
    application_class->activate = my_application_activate;
    application_class->local_command_line = my_application_local_command_line;
    application_class->command_line = my_application_command_line;
    application_class->startup = my_application_startup;
    application_class->shutdown = my_application_shutdown;
    G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
    self->lock_fd = -1;
}

MyApplication* my_application_new(void) {
    g_set_prgname(APPLICATION_ID);
    g_set_application_name(kDisplayName);
    return MY_APPLICATION(g_object_new(
        my_application_get_type(), "application-id", APPLICATION_ID, "flags",
        forwards_command_line() ? G_APPLICATION_HANDLES_COMMAND_LINE : G_APPLICATION_DEFAULT_FLAGS,
        NULL));
}
