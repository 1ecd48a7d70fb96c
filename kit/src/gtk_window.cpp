// GTK backend: form windows.
//  [X] Forms: resizable, the client area of the stored size, at the stored
//      position.
//  [X] Buttons: push buttons at exactly their stored bounds (the theme's
//      minimum sizes and padding lifted), created in tab order; clicks
//      dispatched to OnClick.
//  [X] Icon: the program's (_NET_WM_ICON), every size on forms and the small
//      ones on messages, from the run-length images the build makes of the
//      .ico.
#include "gtk_platform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include <kit/forms.h>

#include "backend.h"
#include "icon_runs.h"
#include "internal.h"

namespace kit::backend {

namespace {

// Lets a button be as small as its stored bounds; the theme's minimum height
// alone is more than a 25 pixel button has.
constexpr char ButtonCss[] = "button { min-width: 0; min-height: 0; padding: 0; }";

struct WindowResources {
  bool IconsRead = false;
  std::vector<detail::IconImage> Icons; // they point into the embedded data
  GtkCssProvider *ButtonStyle = nullptr;
};

WindowResources &Resources() {
  static WindowResources resources;
  return resources;
}

// --- the icon ---------------------------------------------------------------

const std::vector<detail::IconImage> &IconImages() {
  WindowResources &resources = Resources();
  if (!resources.IconsRead) {
    resources.IconsRead = true;
    resources.Icons = detail::ReadIconRuns(ResourceData("MAINICON"));
    // Smallest first: the property goes out in pieces, and a window manager
    // that reads it meanwhile finds whole small images to show.
    std::stable_sort(resources.Icons.begin(), resources.Icons.end(),
                     [](const detail::IconImage &A, const detail::IconImage &B) { return A.Width < B.Width; });
  }
  return resources.Icons;
}

// Writes _NET_WM_ICON straight from the stored runs. Xlib takes 32-bit
// property data as longs, twice the size of the pixels, so the property goes
// out in pieces through a small buffer instead of as one large array. (GTK's
// own icon list would decode every size into a pixbuf and also draw one into
// an X pixmap for WM_HINTS, the older way that only window managers without
// _NET_WM_ICON read.)
void WriteIconProperty(GdkWindow *Window, std::uint32_t MaxSize) {
  constexpr std::size_t BufferLongs = 4096;
  std::array<unsigned long, BufferLongs> buffer;
  std::size_t filled = 0;
  GdkPropMode mode = GDK_PROP_MODE_REPLACE;
  const GdkAtom property = gdk_atom_intern_static_string("_NET_WM_ICON");
  const GdkAtom cardinal = gdk_atom_intern_static_string("CARDINAL");
  const auto flush = [&] {
    gdk_property_change(Window, property, cardinal, 32, mode, reinterpret_cast<const guchar *>(buffer.data()),
                        static_cast<gint>(filled));
    mode = GDK_PROP_MODE_APPEND;
    filled = 0;
  };
  const auto put = [&](std::uint32_t Value, std::uint32_t Count) {
    while (Count > 0) {
      if (filled == buffer.size())
        flush();
      const auto n = std::min<std::size_t>(Count, buffer.size() - filled);
      std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(filled), n, Value);
      filled += n;
      Count -= static_cast<std::uint32_t>(n);
    }
  };
  for (const detail::IconImage &image : IconImages()) {
    if (image.Width > MaxSize || image.Height > MaxSize)
      continue;
    put(image.Width, 1);
    put(image.Height, 1);
    detail::ForEachIconRun(image, put);
  }
  if (filled > 0)
    flush();
}

gboolean OnMapSetIcon(GtkWidget *Toplevel, GdkEvent *Event, gpointer MaxSize) {
  (void)Event;
  g_signal_handlers_disconnect_by_func(Toplevel, reinterpret_cast<gpointer>(OnMapSetIcon), MaxSize);
  WriteIconProperty(gtk_widget_get_window(Toplevel), GPOINTER_TO_UINT(MaxSize));
  return FALSE;
}

// GTK clears the property when it realizes a window. It is written once the
// window is mapped rather than before: the window does not wait for the
// largest sizes (several hundred KiB to the X server), and a window manager
// takes the property up whenever it changes.
void OnRealizeSetIcon(GtkWidget *Toplevel, gpointer MaxSize) {
  g_signal_connect(Toplevel, "map-event", G_CALLBACK(OnMapSetIcon), MaxSize);
}

// --- windows and buttons ----------------------------------------------------

GtkCssProvider *ButtonStyle() {
  WindowResources &resources = Resources();
  if (resources.ButtonStyle == nullptr) {
    resources.ButtonStyle = gtk_css_provider_new();
    gtk_css_provider_load_from_data(resources.ButtonStyle, ButtonCss, -1, nullptr);
  }
  return resources.ButtonStyle;
}

void OnClicked(GtkButton *Button, gpointer Data) {
  (void)Button;
  if (!detail::DispatchClick(*static_cast<TButton *>(Data)) && gtk_main_level() > 0)
    gtk_main_quit();
}

void OnDestroy(GtkWidget *Widget, gpointer Data) {
  (void)Widget;
  auto *window = static_cast<FormWindow *>(Data);
  window->Toplevel = nullptr;
  if (window->IsMain && gtk_main_level() > 0)
    gtk_main_quit();
}

// GtkLayout places children like GtkFixed but asks for no minimum size of
// its own, so the form can be made smaller than its controls reach.
void CreateButtons(TForm &Form, GtkWidget *Toplevel, GtkWidget *Layout) {
  // Child order is the focus order.
  for (TButton *button : detail::ButtonsInTabOrder(Form)) {
    const TBounds &b = button->Bounds;
    GtkWidget *widget = gtk_button_new_with_label(button->Caption.c_str());
    gtk_widget_set_name(widget, button->Name.c_str());
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(ButtonStyle()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(widget, std::max(b.Width, 0), std::max(b.Height, 0));
    g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), button);
    gtk_layout_put(GTK_LAYOUT(Layout), widget, b.Left, b.Top);
    if (gtk_window_get_focus(GTK_WINDOW(Toplevel)) == nullptr)
      gtk_window_set_focus(GTK_WINDOW(Toplevel), widget);
  }
}

} // namespace

void GiveProgramIcon(GtkWidget *Toplevel, std::uint32_t MaxSize) {
  if (IconImages().empty())
    return;
  g_signal_connect_after(Toplevel, "realize", G_CALLBACK(OnRealizeSetIcon), GUINT_TO_POINTER(MaxSize));
}

void ReleaseWindowResources() {
  WindowResources &resources = Resources();
  if (resources.ButtonStyle != nullptr)
    g_object_unref(resources.ButtonStyle);
  resources = {};
}

FormWindow *CreateFormWindow(TForm &Form) {
  auto *window = new FormWindow{&Form};
  GtkWidget *toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->Toplevel = toplevel;
  g_signal_connect(toplevel, "destroy", G_CALLBACK(OnDestroy), window);

  const TBounds &b = Form.Bounds;
  gtk_window_set_title(GTK_WINDOW(toplevel), Form.Caption.c_str());
  // The window manager draws the frame outside, so GTK's size is the client
  // area's.
  gtk_window_set_default_size(GTK_WINDOW(toplevel), std::max(Form.ClientWidth.value_or(b.Width), 1),
                              std::max(Form.ClientHeight.value_or(b.Height), 1));
  gtk_window_move(GTK_WINDOW(toplevel), b.Left, b.Top);
  gtk_window_set_resizable(GTK_WINDOW(toplevel), TRUE);
  GiveProgramIcon(toplevel, std::numeric_limits<std::uint32_t>::max());

  GtkWidget *layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(toplevel), layout);
  CreateButtons(Form, toplevel, layout);
  return window;
}

void DestroyFormWindow(FormWindow *Window) {
  if (Window->Toplevel != nullptr) {
    Window->IsMain = false; // the loop has ended already
    gtk_widget_destroy(Window->Toplevel);
  }
  delete Window;
}

} // namespace kit::backend
