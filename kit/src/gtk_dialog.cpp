// GTK backend: user messages as message dialogs.
//   [x] no icon, one OK button, the given title
//   [x] modal and transient for the owner while it is shown; the owner is
//       made insensitive until the message is dismissed
#include "gtk_platform.h"

#include "backend.h"

namespace kit::backend {

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  GtkWidget *owner =
      Owner != nullptr && Owner->Window != nullptr && gtk_widget_get_visible(Owner->Window) ? Owner->Window : nullptr;
  GtkWidget *dialog = gtk_message_dialog_new(owner != nullptr ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", Text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // Set even when the owner has an icon: the dialog would inherit all of it.
  if (GList *icons = DialogIcons())
    gtk_window_set_icon_list(GTK_WINDOW(dialog), icons);

  if (owner != nullptr)
    gtk_widget_set_sensitive(owner, FALSE);
  // Runs a nested loop until OK, Escape or the dialog's close button.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // The owner cannot close while the modal dialog holds the grab, but stays
  // guarded all the same.
  if (owner != nullptr && Owner->Window != nullptr)
    gtk_widget_set_sensitive(owner, TRUE);
}

} // namespace kit::backend
