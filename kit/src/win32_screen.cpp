// Win32 backend: the screens.
//  [X] Work areas: read once (ahead, when the main window is up) and kept,
//      since under Wine each screen query is a trip to its server; read again
//      after the system says they changed.
#include "win32_platform.h"

#include <algorithm>

namespace kit::backend {

namespace {

struct Screen {
  RECT Monitor;
  RECT Work;
};

// As many screens as a desk has; with more, every message asks the system.
constexpr int MaxScreens = 8;

struct Screens {
  bool Known = false;
  bool TooMany = false;
  int Count = 0;
  Screen All[MaxScreens];
};

Screens &KeptScreens() {
  static Screens screens;
  return screens;
}

BOOL CALLBACK AddScreen(HMONITOR Monitor, HDC, LPRECT, LPARAM Data) {
  auto &screens = *reinterpret_cast<Screens *>(Data);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  screens.TooMany = screens.Count == MaxScreens || !GetMonitorInfoW(Monitor, &info);
  if (!screens.TooMany)
    screens.All[screens.Count++] = {info.rcMonitor, info.rcWork};
  return !screens.TooMany;
}

LONGLONG Overlap(const RECT &A, const RECT &B) {
  const LONGLONG width = std::min(A.right, B.right) - std::max(A.left, B.left);
  const LONGLONG height = std::min(A.bottom, B.bottom) - std::max(A.top, B.top);
  return width > 0 && height > 0 ? width * height : 0;
}

LONGLONG Gap(LONG FromLow, LONG FromHigh, LONG ToLow, LONG ToHigh) {
  return std::max(0L, std::max(ToLow - FromHigh, FromLow - ToHigh));
}

const Screens &KnownScreens() {
  Screens &screens = KeptScreens();
  if (!screens.Known) {
    screens.Count = 0;
    screens.TooMany = false;
    EnumDisplayMonitors(nullptr, nullptr, AddScreen, reinterpret_cast<LPARAM>(&screens));
    screens.Known = true;
  }
  return screens;
}

} // namespace

void ReadScreens() { KnownScreens(); }

void ForgetScreens() { KeptScreens().Known = false; }

RECT WorkAreaFor(HWND Window, const RECT &Frame) {
  const Screens &screens = KnownScreens();
  const Screen *best = nullptr;
  LONGLONG bestOverlap = 0, bestDistance = 0;
  const int kept = screens.TooMany ? 0 : screens.Count; // none: ask the system below
  for (int i = 0; i < kept; ++i) {
    const Screen &screen = screens.All[i];
    const LONGLONG overlap = Overlap(Frame, screen.Monitor);
    const LONGLONG dx = Gap(Frame.left, Frame.right, screen.Monitor.left, screen.Monitor.right);
    const LONGLONG dy = Gap(Frame.top, Frame.bottom, screen.Monitor.top, screen.Monitor.bottom);
    const LONGLONG distance = dx * dx + dy * dy;
    if (best == nullptr || overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
      best = &screen;
      bestOverlap = overlap;
      bestDistance = distance;
    }
  }
  if (best != nullptr)
    return best->Work;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

} // namespace kit::backend
