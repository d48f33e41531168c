// A drag source for the tests of the real program: a small undecorated
// window at X,Y that offers the given files as a URI list when dragged, as a
// file manager would. Prints "ready" once it is on screen and "ended" after
// each drag; runs until it is ended.
//   dragsource X Y FILE...
#include <gtk/gtk.h>
#include <cstdio>
#include <cstdlib>

static gchar** uris;

static void give_uris(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                      guint info, guint time, gpointer user) {
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

static void ended(GtkWidget* widget, GdkDragContext* context, gpointer user) {
    (void)widget, (void)context, (void)user;
    printf("ended\n");
    fflush(stdout);
}

static gboolean mapped(GtkWidget* widget, GdkEvent* event, gpointer user) {
    (void)widget, (void)event, (void)user;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: dragsource X Y FILE...\n");
        return 2;
    }
    const int files = argc - 3;
    uris = g_new0(gchar*, (gsize)files + 1);
    for (int i = 0; i < files; ++i) {
        GFile* file = g_file_new_for_commandline_arg(argv[3 + i]);
        uris[i] = g_file_get_uri(file);
        g_object_unref(file);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uris), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(ended), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    g_strfreev(uris);
    return 0;
}
