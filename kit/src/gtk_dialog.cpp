// GTK backend: user messages.
//  [X] Messages: message dialogs with no icon, one OK button and the given
//      title; without an owner, shown in the taskbar. A message counts as
//      dismissed however it goes away.
//  [X] Owner: insensitive while the message is shown (the message modal and
//      transient for it), its keyboard focus given back after.
//  [X] Input: a message answers only to input given once it is visible.
//  [X] Placement: on the work area of its monitor.
//  [X] Read ahead: the work areas and the marker atom, once the main window
//      is up, so that a message waits on nothing from the X server.
#include "gtk_platform.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "backend.h"

namespace kit::backend {

namespace {
// Messages carry only the small sizes of the icon: a window manager shows no
// more of a dialog's.
constexpr std::uint32_t DialogIconMaxSize = 48;

// Marks the moment a message is visible, in X server time: a change to this
// property of the message's window comes back as an event carrying the
// time, without a round trip to wait for.
constexpr char ShownMarker[] = "_KIT_MESSAGE_SHOWN";

struct MessageState {
  GdkWindow *Window = nullptr; // compared only: it may be gone
  bool Visible = false;        // mapped
  bool ShownKnown = false;
  guint32 ShownAt = 0; // X server time
  bool Destroyed = false;
};

void OnMessageDestroyed(GtkWidget *Dialog, gpointer Data) {
  (void)Dialog;
  static_cast<MessageState *>(Data)->Destroyed = true;
}

bool IsInput(GdkEventType Type) {
  return Type == GDK_KEY_PRESS || Type == GDK_KEY_RELEASE || Type == GDK_BUTTON_PRESS || Type == GDK_2BUTTON_PRESS ||
         Type == GDK_3BUTTON_PRESS || Type == GDK_BUTTON_RELEASE;
}

// Every event passes here while a message is up, before any widget sees it.
// Keys and clicks given before the message is visible were meant for
// something else (typed while the library ran, or while the window manager
// had yet to map the message); GTK would hand them to the modal message,
// whose OK button they would press. Visible is when the message's own window
// is mapped: by a window manager once it has framed it (it maps the frame in
// the same step), at once without one. The marker written then gives that
// moment's time. The X server reports events in the order they happen, so
// input handled before the marker's event is older still. X server times
// wrap around, hence the signed difference.
void OnMessageEvent(GdkEvent *Event, gpointer Data) {
  auto *state = static_cast<MessageState *>(Data);
  if (Event->type == GDK_MAP && Event->any.window == state->Window && !state->Visible) {
    state->Visible = true;
    gdk_property_change(state->Window, gdk_atom_intern_static_string(ShownMarker),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_APPEND, nullptr, 0);
  } else if (Event->type == GDK_PROPERTY_NOTIFY && Event->any.window == state->Window && state->Visible &&
             !state->ShownKnown && Event->property.atom == gdk_atom_intern_static_string(ShownMarker)) {
    state->ShownKnown = true;
    state->ShownAt = Event->property.time;
  } else if (IsInput(Event->type) &&
             (!state->ShownKnown || static_cast<gint32>(gdk_event_get_time(Event) - state->ShownAt) < 0)) {
    return;
  }
  gtk_main_do_event(Event);
}

// GTK's own handling of every event, as gtk_init set it.
void HandleEvent(GdkEvent *Event, gpointer Data) {
  (void)Data;
  gtk_main_do_event(Event);
}

// --- read ahead ---------------------------------------------------------------

gboolean ReadAhead(gpointer Data) {
  GdkDisplay *display = gdk_display_get_default();
  ReadWorkAreas(display);
  // Atoms too are looked up once and remembered.
  gdk_x11_atom_to_xatom_for_display(display, gdk_atom_intern_static_string(ShownMarker));
  (void)Data;
  return G_SOURCE_REMOVE;
}

gboolean OnMainMapped(GtkWidget *Main, GdkEvent *Event, gpointer Data) {
  (void)Event;
  (void)Data;
  g_signal_handlers_disconnect_by_func(Main, reinterpret_cast<gpointer>(OnMainMapped), nullptr);
  g_idle_add_full(G_PRIORITY_LOW, ReadAhead, nullptr, nullptr);
  return FALSE;
}

// --- messages ---------------------------------------------------------------

// Centred on the parent, or on the work area when there is none, and moved
// inside the work area of the monitor it is on (GTK keeps a dialog on the
// monitor only, panels not counted, and not at all once the parent is off
// every monitor). Called once GTK has the message's size, before it is
// mapped; the parent's place is the one GDK keeps from its configure events,
// and the work area is the one kept, so nothing waits on the X server.
void PlaceMessage(GtkWidget *Dialog, GtkWidget *Parent, int Width, int Height) {
  GdkDisplay *display = gtk_widget_get_display(Dialog);
  GdkRectangle around{};
  if (Parent != nullptr) {
    gdk_window_get_position(gtk_widget_get_window(Parent), &around.x, &around.y);
    around.width = gtk_widget_get_allocated_width(Parent);
    around.height = gtk_widget_get_allocated_height(Parent);
  } else {
    // Where the user is: the pointer.
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &around.x, &around.y);
  }
  const GdkRectangle area = WorkAreaOf(
      display, gdk_display_get_monitor_at_point(display, around.x + around.width / 2, around.y + around.height / 2));
  if (Parent == nullptr)
    around = area;

  const int x = around.x + (around.width - Width) / 2;
  const int y = around.y + (around.height - Height) / 2;
  gtk_window_move(GTK_WINDOW(Dialog), std::clamp(x, area.x, std::max(area.x, area.x + area.width - Width)),
                  std::clamp(y, area.y, std::max(area.y, area.y + area.height - Height)));
}

} // namespace

void PrepareMessages(GtkWidget *Main) { g_signal_connect(Main, "map-event", G_CALLBACK(OnMainMapped), nullptr); }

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

  // Another client can destroy the message at any moment, and GTK may still
  // send requests to it before it learns so; an X error on them would end
  // the program. Errors on requests made while the message lives are
  // ignored: the window is gone, and its destruction dismisses it.
  GdkDisplay *display = gtk_widget_get_display(dialog);
  gdk_x11_display_error_trap_push(display);

  MessageState state;
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnMessageDestroyed), &state);
  gtk_widget_add_events(dialog, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  gtk_widget_realize(dialog);
  state.Window = gtk_widget_get_window(dialog);
  gdk_event_handler_set(OnMessageEvent, &state, nullptr);

  // The size GTK computes here, once realized, is the one it shows the
  // message at. GTK's own centring would ask the X server again.
  GtkRequisition size{};
  gtk_widget_get_preferred_size(dialog, nullptr, &size);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_NONE);
  PlaceMessage(dialog, parent, size.width, size.height);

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
  // The parent's focus is given back before the message goes, while the
  // parent does not have the keyboard: the button then gets it with its
  // window, in one move, as around any modal dialog. Each move costs GTK's
  // accessibility focus tracking an idle callback, and one that it has no
  // time for (the next click comes first) keeps a weak reference on the
  // button until the program ends.
  // The parent cannot close while the modal dialog holds the grab, but
  // another client can destroy it. While it lives, so do its buttons.
  if (parent != nullptr && Owner->Toplevel != nullptr) {
    gtk_widget_set_sensitive(parent, TRUE);
    if (focus != nullptr)
      gtk_widget_grab_focus(focus);
  }
  if (!state.Destroyed)
    gtk_widget_destroy(dialog);
  gdk_event_handler_set(HandleEvent, nullptr, nullptr);
  gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace kit::backend
