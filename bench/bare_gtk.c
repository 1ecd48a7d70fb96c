/* The bare GTK 3 reference for the benchmarks: the window, button and
 * message of project1 written straight against GTK, with no toolkit in
 * between, so the difference is the toolkit's cost.
 *
 * Built a second time with BARE_GTK_ICON (bare_gtk_icon): the window also
 * gets project1's icon, all eight sizes, the plain GTK way (a pixbuf each,
 * gtk_window_set_icon_list before the window is shown; messages inherit the
 * list), so that the icon's own cost shows beside the program's. */
#include <gtk/gtk.h>

#ifdef BARE_GTK_ICON
/* bare_icon_pixels.c, made from project1.ico at build time: RGBA rows. */
struct bare_icon {
  int size;
  const unsigned char *rgba;
};
extern const struct bare_icon bare_icons[];
extern const int bare_icon_count;

static void set_icon(GtkWidget *window) {
  GList *icons = NULL;
  int i;
  for (i = 0; i < bare_icon_count; ++i)
    icons = g_list_append(icons,
                          gdk_pixbuf_new_from_data(bare_icons[i].rgba, GDK_COLORSPACE_RGB, TRUE, 8, bare_icons[i].size,
                                                   bare_icons[i].size, bare_icons[i].size * 4, NULL, NULL));
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
}
#endif

static void on_clicked(GtkButton *button, gpointer data) {
  GtkWidget *dialog;
  (void)button;
  dialog = gtk_message_dialog_new(GTK_WINDOW(data), GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT,
                                  GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", "libfunc returned 1");
  gtk_window_set_title(GTK_WINDOW(dialog), "project1");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int main(int argc, char **argv) {
  GtkWidget *window;
  GtkWidget *fixed;
  GtkWidget *button;

  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Form1");
  gtk_window_move(GTK_WINDOW(window), 200, 182);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
#ifdef BARE_GTK_ICON
  set_icon(window);
#endif

  fixed = gtk_fixed_new();
  button = gtk_button_new_with_label("Button1");
  gtk_widget_set_size_request(button, 75, 25);
  gtk_fixed_put(GTK_FIXED(fixed), button, 123, 96);
  gtk_container_add(GTK_CONTAINER(window), fixed);

  g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
