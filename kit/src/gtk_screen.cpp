// GTK backend: the screens.
//  [X] Work areas: read once (ahead, when the main window is up) and kept,
//      since reading one takes GDK several round trips to the X server; read
//      again after a root window property they come from or the monitors
//      change.
#include "gtk_platform.h"

#include <gdk/gdkx.h>

#include <string_view>
#include <utility>
#include <vector>

namespace kit::backend {

namespace {

struct WorkAreas {
  bool Watching = false;
  std::vector<std::pair<GdkMonitor *, GdkRectangle>> Known;
};

WorkAreas &KeptWorkAreas() {
  static WorkAreas areas;
  return areas;
}

bool IsWorkAreaSource(GdkDisplay *Display, Atom Property) {
  // GDK remembers atom names: only one never seen before asks the server.
  const char *name = gdk_x11_get_xatom_name_for_display(Display, Property);
  if (name == nullptr)
    return true;
  const std::string_view n = name;
  return n == "_NET_WORKAREA" || n == "_NET_CURRENT_DESKTOP" || n == "_NET_SUPPORTED" ||
         n == "_NET_SUPPORTING_WM_CHECK" || n.starts_with("_GTK_WORKAREAS");
}

GdkFilterReturn OnRootEvent(GdkXEvent *Native, GdkEvent *Event, gpointer Display) {
  (void)Event;
  const auto *event = static_cast<XEvent *>(Native);
  if (event->type == PropertyNotify && IsWorkAreaSource(static_cast<GdkDisplay *>(Display), event->xproperty.atom))
    KeptWorkAreas().Known.clear();
  return GDK_FILTER_CONTINUE;
}

void OnMonitorsChanged(GdkScreen *Screen, gpointer Data) {
  (void)Screen;
  (void)Data;
  KeptWorkAreas().Known.clear();
}

} // namespace

GdkRectangle WorkAreaOf(GdkDisplay *Display, GdkMonitor *Monitor) {
  WorkAreas &areas = KeptWorkAreas();
  if (!areas.Watching) {
    // Watched before it is read, so that no change falls in between.
    areas.Watching = true;
    GdkScreen *screen = gdk_display_get_default_screen(Display);
    GdkWindow *root = gdk_screen_get_root_window(screen);
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, OnRootEvent, Display);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnMonitorsChanged), nullptr);
  }
  for (const auto &[monitor, area] : areas.Known)
    if (monitor == Monitor)
      return area;
  GdkRectangle area{};
  gdk_monitor_get_workarea(Monitor, &area);
  areas.Known.emplace_back(Monitor, area);
  return area;
}

void ReadWorkAreas(GdkDisplay *Display) {
  for (int i = 0, n = gdk_display_get_n_monitors(Display); i < n; ++i)
    WorkAreaOf(Display, gdk_display_get_monitor(Display, i));
}

} // namespace kit::backend
