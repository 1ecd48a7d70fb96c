// GTK backend: user messages as message dialogs with no icon, one OK button
// and the given title, modal and transient for their owner while it is shown;
// the owner stays insensitive until the message is dismissed and then has
// its keyboard focus back. A message answers only to keys typed once it is
// shown and counts as dismissed however it goes away.
#include "gtk_platform.h"

#include <gdk/gdkx.h>

#include "backend.h"

namespace kit::backend {

namespace {
// Messages carry only the small sizes of the icon: a window manager shows no
// more of a dialog's.
constexpr std::uint32_t DialogIconMaxSize = 48;

struct MessageState {
  guint32 ShownAt = 0; // X server time
  bool Destroyed = false;
};

void OnMessageDestroyed(GtkWidget *Dialog, gpointer Data) {
  (void)Dialog;
  static_cast<MessageState *>(Data)->Destroyed = true;
}

// Keys typed while the library ran were meant for the main window; GTK
// hands them to the modal message, whose OK button they would press as soon
// as it appears. X server times wrap around, hence the signed difference.
gboolean OnMessageKey(GtkWidget *Dialog, GdkEventKey *Event, gpointer Data) {
  (void)Dialog;
  return static_cast<gint32>(Event->time - static_cast<MessageState *>(Data)->ShownAt) < 0;
}
} // namespace

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  GtkWidget *parent = Owner != nullptr && Owner->Toplevel != nullptr && gtk_widget_get_visible(Owner->Toplevel)
                          ? Owner->Toplevel
                          : nullptr;
  GtkWidget *dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", Text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  GiveProgramIcon(dialog, DialogIconMaxSize);

  MessageState state;
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnMessageDestroyed), &state);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnMessageKey), &state);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(OnMessageKey), &state);
  gtk_widget_realize(dialog);
  state.ShownAt = gdk_x11_get_server_time(gtk_widget_get_window(dialog));

  // Shown first, then the parent made insensitive: that asks the X server
  // where the pointer is, several round trips the message need not wait for.
  // No event is handled in between.
  gtk_widget_show(dialog);
  // Making the parent insensitive takes the focus from its widget.
  GtkWidget *focus = parent != nullptr ? gtk_window_get_focus(GTK_WINDOW(parent)) : nullptr;
  if (parent != nullptr)
    gtk_widget_set_sensitive(parent, FALSE);
  // Runs a nested loop until OK, Escape, the dialog's close button or the
  // dialog's destruction; in that last case GTK has freed it on return.
  gtk_dialog_run(GTK_DIALOG(dialog));
  if (!state.Destroyed)
    gtk_widget_destroy(dialog);
  // The parent cannot close while the modal dialog holds the grab, but
  // another client can destroy it. While it lives, so do its buttons.
  if (parent != nullptr && Owner->Toplevel != nullptr) {
    gtk_widget_set_sensitive(parent, TRUE);
    if (focus != nullptr)
      gtk_widget_grab_focus(focus);
  }
}

} // namespace kit::backend
