// GTK backend: start-up, screen facts, resources and the event loop.
//  [X] Start-up: always X11, whatever GDK_BACKEND says, since the stored forms
//      place their windows and Wayland gives clients no say in that.
//  [X] Density: the one GTK draws text at, in its logical pixels.
//  [X] Executable name: from the executable's path, else argv[0].
//  [X] Resources: embedded at build time.
//  [X] Event loop: GTK's main loop, with its own keyboard navigation; it ends
//      with the main window.
#include "gtk_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <kit/os.h>

#include "backend.h"
#include "internal.h"

namespace kit::backend {

const std::string_view LineBreak = "\n";

bool Initialize(bool ScreenRequired, const std::string &ProgramName) {
  gdk_set_allowed_backends("x11");
  // The program's name for the window manager (WM_CLASS) and accessibility.
  g_set_prgname(ProgramName.empty() ? ExecutableName().c_str() : ProgramName.c_str());
  // GDK takes a GDK_BACKEND that names no X11 over the allowed backends and
  // then opens nothing. The variable is set aside while the display opens
  // and put back for anything the library starts.
  const gchar *requested = g_getenv("GDK_BACKEND");
  gchar *backend = requested != nullptr ? g_strdup(requested) : nullptr;
  g_unsetenv("GDK_BACKEND");
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (backend != nullptr)
    g_setenv("GDK_BACKEND", backend, TRUE);
  g_free(backend);
  if (!opened && ScreenRequired) {
    std::fprintf(stderr, "%s: cannot open the X display\n", g_get_prgname());
    std::exit(EXIT_FAILURE);
  }
  return opened;
}

void Finalize() { ReleaseWindowResources(); }

// GTK renders text at this density in its logical pixels and then applies
// the window scale itself, so layout measured against it is scaled once.
// It is Xft.dpi (or the settings daemon's unscaled DPI, which GTK prefers
// when the daemon also sets a window scale), times GDK_DPI_SCALE.
int ScreenPpi() {
  GtkSettings *settings = gtk_settings_get_default(); // keeps the resolution current
  double ppi = gdk_screen_get_resolution(gdk_screen_get_default());
  if (ppi <= 0 && settings != nullptr) {
    gint xftDpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
    ppi = xftDpi / 1024.0;
  }
  return ppi > 0 ? static_cast<int>(ppi + 0.5) : detail::DesignPpi;
}

std::string ExecutableName() {
  const std::string path = ExecutablePath();
  // When the path cannot be known: argv[0] as the C library keeps it,
  // directories stripped.
  return path.empty() ? program_invocation_short_name : path.substr(path.rfind('/') + 1);
}

std::span<const unsigned char> ResourceData(std::string_view Name) { return detail::FindEmbeddedResource(Name); }

void RunMessageLoop(FormWindow *Main) {
  if (Main == nullptr || Main->Toplevel == nullptr)
    return;
  Main->IsMain = true;
  PrepareMessages(Main->Toplevel);
  gtk_widget_show_all(Main->Toplevel);
  gtk_main();
}

} // namespace kit::backend
