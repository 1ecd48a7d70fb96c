/* The bare GTK 3 reference for the benchmarks: the window, button and
 * message of project1 written straight against GTK, with no toolkit in
 * between, so the difference is the toolkit's cost. */
#include <gtk/gtk.h>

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
