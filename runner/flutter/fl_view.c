/*
 * A drawing area that paints a background colour and plays the part of a running engine. Realizing
 * the widget for the first time records the project's arguments and schedules a one-time callback,
 * which emits "first-frame" from the main loop. As plug-in registry the view makes a new registrar
 * for each request. The project must be set before the widget is realized, as fl_view_new does.
 */
#include "standin.h"

#include <glib-unix.h>
#include <signal.h>

struct _FlView {
    GtkDrawingArea parent_instance;
    FlDartProject* project;
    GdkRGBA background;
    gboolean engine_started;
    guint first_frame_source;
};

enum { SIGNAL_FIRST_FRAME, SIGNAL_COUNT };
static guint fl_view_signals[SIGNAL_COUNT];

static void fl_view_plugin_registry_init(FlPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(FlView, fl_view, GTK_TYPE_DRAWING_AREA,
                        G_IMPLEMENT_INTERFACE(fl_plugin_registry_get_type(),
                                              fl_view_plugin_registry_init))

static FlPluginRegistrar* fl_view_get_registrar_for_plugin(FlPluginRegistry* registry,
                                                           const gchar* name) {
    // The new reference passes to the caller; the view keeps no list of its registrars.
    return standin_registrar_new(FL_VIEW(registry), name);
}

static void fl_view_plugin_registry_init(FlPluginRegistryInterface* iface) {
    iface->get_registrar_for_plugin = fl_view_get_registrar_for_plugin;
}

static gboolean fl_view_emit_first_frame(gpointer data) {
    FlView* self = FL_VIEW(data);
    // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first. Otherwise dispose
    // would try to remove a source that no longer exists.
    self->first_frame_source = 0;
    standin_record("first-frame");
    g_signal_emit(self, fl_view_signals[SIGNAL_FIRST_FRAME], 0);
    return G_SOURCE_REMOVE;
}

// Stands for starting the engine: the Dart program gets its entry-point arguments now, and its
// first frame follows later.
static void fl_view_start_engine(FlView* self) {
    self->engine_started = TRUE;
    gchar** arguments = fl_dart_project_get_dart_entrypoint_arguments(self->project);
    standin_record("arguments %u", g_strv_length(arguments));
    for (gchar** argument = arguments; *argument != NULL; ++argument) {
        // Escaping turns a line break inside an argument into "\n", which keeps the log at one
        // line per event.
        g_autofree gchar* escaped = g_strescape(*argument, NULL);
        standin_record("argument %s", escaped);
    }
    // Either source gets the bare view pointer without a reference, so its id is kept for dispose
    // to cancel it.
    if (g_strcmp0(g_getenv("KORVEL_FLUTTER_STANDIN_FIRST_FRAME"), "on-sigusr1") == 0)
        self->first_frame_source = g_unix_signal_add(SIGUSR1, fl_view_emit_first_frame, self);
    else
        self->first_frame_source = g_idle_add(fl_view_emit_first_frame, self);
}

// GTK may realize a widget again after unrealizing it; engine_started keeps the arguments and the
// first frame from coming twice.
static void fl_view_realize(GtkWidget* widget) {
    GTK_WIDGET_CLASS(fl_view_parent_class)->realize(widget);
    FlView* self = FL_VIEW(widget);
    if (!self->engine_started) fl_view_start_engine(self);
}

static gboolean fl_view_draw(GtkWidget* widget, cairo_t* cr) {
    gdk_cairo_set_source_rgba(cr, &FL_VIEW(widget)->background);
    cairo_paint(cr);
    return FALSE;
}

// Dispose can run more than once. Both clear calls reset their field, so a second run finds
// nothing to release.
static void fl_view_dispose(GObject* object) {
    FlView* self = FL_VIEW(object);
    g_clear_handle_id(&self->first_frame_source, g_source_remove);
    g_clear_object(&self->project);
    G_OBJECT_CLASS(fl_view_parent_class)->dispose(object);
}

static void fl_view_class_init(FlViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = fl_view_dispose;
    GTK_WIDGET_CLASS(klass)->realize = fl_view_realize;
    GTK_WIDGET_CLASS(klass)->draw = fl_view_draw;
    fl_view_signals[SIGNAL_FIRST_FRAME] = g_signal_new(
        "first-frame", fl_view_get_type(), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 0);
}

static void fl_view_init(FlView* self) {
    // Fully transparent until a colour is set.
    self->background = (GdkRGBA){0, 0, 0, 0};
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

FlView* fl_view_new(FlDartProject* project) {
    g_return_val_if_fail(FL_IS_DART_PROJECT(project), NULL);
    FlView* self = FL_VIEW(g_object_new(fl_view_get_type(), NULL));
    self->project = g_object_ref(project);
    return self;
}

// Returns the view's own reference, which the caller must not release.
FlDartProject* fl_view_get_project(FlView* view) {
    g_return_val_if_fail(FL_IS_VIEW(view), NULL);
    return view->project;
}

void fl_view_set_background_color(FlView* view, const GdkRGBA* color) {
    g_return_if_fail(FL_IS_VIEW(view));
    g_return_if_fail(color != NULL);
    // The colour is copied, so the caller's value may go away after the call.
    view->background = *color;
    g_autofree gchar* text = gdk_rgba_to_string(color);
    standin_record("background-color %s", text);
    gtk_widget_queue_draw(GTK_WIDGET(view));
}
