// GTK backend: user messages as message dialogs with no icon, one OK button
// and the given title, modal and transient for their owner while it is shown;
// the owner stays insensitive until the message is dismissed and then has
// its keyboard focus back. A message answers only to keys typed once it is
// shown, counts as dismissed however it goes away, lies on the screen's work
// area and, without an owner, shows in the taskbar.
#include "gtk_platform.h"

#include <gdk/gdkx.h>

#include <algorithm>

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

// Centred on the parent, or on the work area when there is none, and moved
// inside the work area of the monitor it is on (GTK keeps a dialog on the
// monitor only, panels not counted, and not at all once the parent is off
// every monitor).
void PlaceMessage(GtkWidget *Dialog, GtkWidget *Parent) {
  GdkDisplay *display = gtk_widget_get_display(Dialog);
  GdkRectangle around{};
  GdkMonitor *monitor = nullptr;
  if (Parent != nullptr) {
    GdkWindow *parent = gtk_widget_get_window(Parent);
    gdk_window_get_frame_extents(parent, &around);
    monitor = gdk_display_get_monitor_at_window(display, parent);
  } else {
    // Where the user is: the monitor with the pointer.
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (Parent == nullptr)
    around = area;

  GtkRequisition size{};
  gtk_widget_get_preferred_size(Dialog, nullptr, &size);
  const int x = around.x + (around.width - size.width) / 2;
  const int y = around.y + (around.height - size.height) / 2;
  gtk_window_move(GTK_WINDOW(Dialog), std::clamp(x, area.x, std::max(area.x, area.x + area.width - size.width)),
                  std::clamp(y, area.y, std::max(area.y, area.y + area.height - size.height)));
}

} // namespace

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  GtkWidget *parent = Owner != nullptr && Owner->Toplevel != nullptr && gtk_widget_get_visible(Owner->Toplevel)
                          ? Owner->Toplevel
                          : nullptr;
  GtkWidget *dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", Text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Title.c_str());
  // A message with a parent is found through it; one at start-up has only
  // the taskbar.
  if (parent == nullptr)
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  GiveProgramIcon(dialog, DialogIconMaxSize);
  PlaceMessage(dialog, parent);

  // Another client can destroy the message at any moment, and GTK may still
  // send requests to it before it learns so; an X error on them would end
  // the program. Errors on requests made while the message lives are
  // ignored: the window is gone, and its destruction dismisses it.
  GdkDisplay *display = gtk_widget_get_display(dialog);
  gdk_x11_display_error_trap_push(display);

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
  gdk_x11_display_error_trap_pop_ignored(display);
  // The parent cannot close while the modal dialog holds the grab, but
  // another client can destroy it. While it lives, so do its buttons.
  if (parent != nullptr && Owner->Toplevel != nullptr) {
    gtk_widget_set_sensitive(parent, TRUE);
    if (focus != nullptr)
      gtk_widget_grab_focus(focus);
  }
}

} // namespace kit::backend
