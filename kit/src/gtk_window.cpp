// GTK backend: form windows, resizable, with the stored client size and
// position, and their push buttons at exactly their stored bounds (the
// theme's minimum sizes and padding lifted), created in tab order, clicks
// dispatched to OnClick; and the program's icon, decoded from the embedded
// .ico at every size it holds.
#include "gtk_platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include <kit/forms.h>

#include "backend.h"
#include "internal.h"

namespace kit::backend {

namespace {

// Lets a button be as small as its stored bounds; the theme's minimum height
// alone is more than a 25 pixel button has.
constexpr char ButtonCss[] = "button { min-width: 0; min-height: 0; padding: 0; }";

// Dialogs carry only the small sizes: the window manager shows no more of a
// dialog's icon, and every size is copied into an X property per dialog.
constexpr int DialogIconMaxSize = 48;

struct WindowResources {
  bool IconsLoaded = false;
  GList *Icons = nullptr;
  GList *DialogIcons = nullptr; // borrows its pixbufs from Icons
  GtkCssProvider *ButtonStyle = nullptr;
};

WindowResources &Resources() {
  static WindowResources resources;
  return resources;
}

// --- the icon ---------------------------------------------------------------

std::uint32_t ReadU32(std::span<const unsigned char> Bytes, std::size_t At) {
  return std::uint32_t{Bytes[At]} | std::uint32_t{Bytes[At + 1]} << 8 | std::uint32_t{Bytes[At + 2]} << 16 |
         std::uint32_t{Bytes[At + 3]} << 24;
}

std::uint16_t ReadU16(std::span<const unsigned char> Bytes, std::size_t At) {
  return static_cast<std::uint16_t>(Bytes[At] | Bytes[At + 1] << 8);
}

GdkPixbuf *DecodePng(std::span<const unsigned char> Image) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr)
    return nullptr;
  GdkPixbuf *pixbuf = nullptr;
  // A failed write closes the loader itself.
  if (gdk_pixbuf_loader_write(loader, Image.data(), Image.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr)
      g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// A 32-bit bottom-up bitmap of twice the icon's height: the colour rows, then
// the 1-bit AND mask, which only matters when the colours carry no alpha.
GdkPixbuf *DecodeDib(std::span<const unsigned char> Image) {
  constexpr std::size_t InfoHeaderSize = 40;
  if (Image.size() < InfoHeaderSize)
    return nullptr;
  const std::uint32_t headerSize = ReadU32(Image, 0);
  const auto width = static_cast<std::int32_t>(ReadU32(Image, 4));
  const auto doubleHeight = static_cast<std::int32_t>(ReadU32(Image, 8));
  const std::uint16_t bitCount = ReadU16(Image, 14);
  const std::uint32_t compression = ReadU32(Image, 16);
  if (headerSize < InfoHeaderSize || headerSize > Image.size() || bitCount != 32 || compression != 0 || width <= 0 ||
      width > 256 || doubleHeight <= 0 || doubleHeight > 512 || doubleHeight % 2 != 0)
    return nullptr;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(doubleHeight / 2);
  const std::size_t colourSize = w * h * 4;
  const std::size_t maskStride = (w + 31) / 32 * 4;
  if (Image.size() - headerSize < colourSize)
    return nullptr;
  const auto colours = Image.subspan(headerSize, colourSize);
  const auto rest = Image.subspan(headerSize + colourSize);
  const auto mask = rest.size() >= maskStride * h ? rest.first(maskStride * h) : std::span<const unsigned char>();

  bool hasAlpha = false;
  for (std::size_t i = 3; i < colours.size(); i += 4)
    hasAlpha = hasAlpha || colours[i] != 0;

  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, doubleHeight / 2);
  if (pixbuf == nullptr)
    return nullptr;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t sourceRow = h - 1 - y; // bottom-up
    const unsigned char *source = colours.data() + sourceRow * w * 4;
    guchar *target = pixels + y * stride;
    for (std::size_t x = 0; x < w; ++x) {
      target[x * 4 + 0] = source[x * 4 + 2];
      target[x * 4 + 1] = source[x * 4 + 1];
      target[x * 4 + 2] = source[x * 4 + 0];
      guchar alpha = source[x * 4 + 3];
      if (!hasAlpha) {
        const bool transparent = !mask.empty() && (mask[sourceRow * maskStride + x / 8] & (0x80 >> (x % 8))) != 0;
        alpha = transparent ? 0 : 255;
      }
      target[x * 4 + 3] = alpha;
    }
  }
  return pixbuf;
}

// Every image of a .ico file: PNG-compressed ones and 32-bit bitmaps.
GList *DecodeIcon(std::span<const unsigned char> File) {
  constexpr std::size_t DirectorySize = 6;
  constexpr std::size_t EntrySize = 16;
  constexpr unsigned char PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (File.size() < DirectorySize || ReadU16(File, 0) != 0 || ReadU16(File, 2) != 1)
    return nullptr;
  const std::size_t count = ReadU16(File, 4);
  if (File.size() < DirectorySize + count * EntrySize)
    return nullptr;
  GList *icons = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = DirectorySize + i * EntrySize;
    const std::size_t size = ReadU32(File, entry + 8);
    const std::size_t offset = ReadU32(File, entry + 12);
    if (offset > File.size() || size > File.size() - offset)
      continue;
    const auto image = File.subspan(offset, size);
    const bool isPng =
        image.size() >= sizeof(PngSignature) && std::memcmp(image.data(), PngSignature, sizeof(PngSignature)) == 0;
    if (GdkPixbuf *pixbuf = isPng ? DecodePng(image) : DecodeDib(image))
      icons = g_list_append(icons, pixbuf);
  }
  return icons;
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

GList *ProgramIcons() {
  WindowResources &resources = Resources();
  if (!resources.IconsLoaded) {
    resources.IconsLoaded = true;
    resources.Icons = DecodeIcon(ResourceData("MAINICON"));
    for (GList *icon = resources.Icons; icon != nullptr; icon = icon->next)
      if (gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)) <= DialogIconMaxSize)
        resources.DialogIcons = g_list_append(resources.DialogIcons, icon->data);
  }
  return resources.Icons;
}

GList *DialogIcons() {
  ProgramIcons();
  return Resources().DialogIcons;
}

void ReleaseWindowResources() {
  WindowResources &resources = Resources();
  g_list_free(resources.DialogIcons);
  g_list_free_full(resources.Icons, g_object_unref);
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
  if (GList *icons = ProgramIcons())
    gtk_window_set_icon_list(GTK_WINDOW(toplevel), icons);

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
