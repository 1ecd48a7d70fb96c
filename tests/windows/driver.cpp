// Test driver for the end-to-end tests: runs under Wine next to the program
// under test and looks at its windows the way a user would, one command per
// line on standard input, answers on standard output.
//
// Windows are named by their exact caption; the newest matching top-level
// window wins. Every answer ends with a line "." so the harness knows where it
// stops. Texts are UTF-8 with \ \r \n \t escaped.
//
//   wait CAPTION MS          a visible window CAPTION appears: "hwnd H" or "timeout"
//   exists CAPTION           "yes" if any window, even hidden, has CAPTION, else "no"
//   texts CAPTION            "caption T", then "child CLASS VISIBLE ICON TEXT" per
//                            descendant (ICON 1 for a static showing an icon)
//   enabled CAPTION          "1", "0" or "missing"
//   wait-enabled CAPTION MS  waits until CAPTION is enabled: "1", "0" or "missing"
//   geometry CAPTION BUTTON  "window L T R B", "client W H", "button L T W H" in
//                            CAPTION's client coordinates, "style HEX"
//   windows                  "window PID CLASS CAPTION" per visible top-level
//                            window of other processes
//   desktop                  "desktop W H"; starts Wine's desktop process if needed
//   dismiss CAPTION BUTTON MS   posts BM_CLICK to BUTTON in CAPTION, waits for
//                            that window to go: "gone", "timeout" or "missing"
//   click CAPTION BUTTON     posts BM_CLICK to BUTTON in CAPTION: "ok" or "missing"
//   close CAPTION            posts WM_CLOSE to CAPTION: "ok" or "missing"
//   restore CAPTION          restores CAPTION from minimised, as a click on
//                            its taskbar button does: "ok" or "missing"
//   gone CAPTION MS          waits until no visible window has CAPTION: "gone"
//                            or "timeout"
//   focus CAPTION [TEXT MS]  "focus T" for the window with the keyboard focus in
//                            CAPTION's thread, "none" or "missing"; given TEXT,
//                            waits up to MS for the focus to be on TEXT first
//   press KEY [MS KEY2]      types KEY (space or return) as keyboard input, to
//                            whichever window has the focus, and given MS,
//                            KEY2 that many milliseconds later: "ok" or "failed"
//   placement CAPTION        "window L T R B", "work L T R B" (the work area of
//                            the screen nearest to it), "owned 0|1",
//                            "exstyle HEX", "iconic 0|1"
//
// Clicks and closes are posted, never sent: a modal message opened by the
// click would otherwise block the driver until it is dismissed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <kit/os.h>

namespace {

using kit::Narrow;
using kit::Widen;

std::string Escape(const std::string &Text) {
  std::string out;
  for (const char c : Text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// WM_GETTEXT rather than GetWindowText: the latter does not ask controls of
// other processes for their text.
std::wstring TextOf(HWND Window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(Window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied))
    return {};
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::string ClassOf(HWND Window) {
  wchar_t name[256] = {};
  GetClassNameW(Window, name, 256);
  return Narrow(name);
}

// The enumeration callback: a WNDENUMPROC (CALLBACK, which a lambda cannot
// be on 32 bits) that collects each window into the vector Param points to.
BOOL CALLBACK Collect(HWND Window, LPARAM Param) {
  reinterpret_cast<std::vector<HWND> *>(Param)->push_back(Window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> Descendants(HWND Parent) {
  std::vector<HWND> windows;
  EnumChildWindows(Parent, Collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

DWORD ProcessOf(HWND Window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(Window, &pid);
  return pid;
}

// The first top-level window with Caption in z-order (the newest on top).
HWND FindTopLevel(const std::wstring &Caption, bool VisibleOnly) {
  for (HWND window : TopLevelWindows()) {
    if (ProcessOf(window) == GetCurrentProcessId())
      continue;
    if (VisibleOnly && !IsWindowVisible(window))
      continue;
    if (TextOf(window) == Caption)
      return window;
  }
  return nullptr;
}

HWND FindChild(HWND Parent, const std::wstring &Text) {
  for (HWND child : Descendants(Parent))
    if (TextOf(child) == Text)
      return child;
  return nullptr;
}

// Waits up to Ms milliseconds for Done to hold, checking every 50 ms.
template <class Condition> bool WaitFor(Condition Done, long Ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(Ms);
  for (;;) {
    if (Done())
      return true;
    if (GetTickCount64() >= end)
      return false;
    Sleep(50);
  }
}

void Say(const std::string &Line) { std::printf("%s\n", Line.c_str()); }

void Hex(const char *Label, HWND Window) {
  std::printf("%s %llx\n", Label, static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(Window)));
}

bool ShowsIcon(HWND Window) {
  if (ClassOf(Window) != "Static")
    return false;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE));
  const DWORD type = style & SS_TYPEMASK;
  return type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE;
}

// Arguments are separated by tabs, so captions and button texts may hold spaces.
std::vector<std::string> Split(const std::string &Line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = Line.find('\t', start);
    words.push_back(Line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      return words;
    start = tab + 1;
  }
}

long Number(const std::string &Text) { return std::strtol(Text.c_str(), nullptr, 10); }

// Types Key (space or return) as keyboard input, to whichever window has the
// focus.
bool Type(const std::string &Key) {
  const WORD key = Key == "space" ? VK_SPACE : Key == "return" ? VK_RETURN : 0;
  INPUT input[2] = {};
  for (INPUT &event : input) {
    event.type = INPUT_KEYBOARD;
    event.ki.wVk = key;
    event.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  }
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return key != 0 && SendInput(2, input, sizeof(INPUT)) == 2;
}

void Run(const std::vector<std::string> &Words) {
  const std::string &command = Words[0];
  const auto arg = [&](std::size_t Index) { return Index < Words.size() ? Words[Index] : std::string(); };
  const std::wstring caption = Widen(arg(1));

  if (command == "wait") {
    HWND found = nullptr;
    if (WaitFor([&] { return (found = FindTopLevel(caption, true)) != nullptr; }, Number(arg(2))))
      Hex("hwnd", found);
    else
      Say("timeout");
  } else if (command == "exists") {
    Say(FindTopLevel(caption, false) != nullptr ? "yes" : "no");
  } else if (command == "texts") {
    const HWND window = FindTopLevel(caption, true);
    if (window == nullptr)
      return Say("missing");
    Say("caption " + Escape(Narrow(TextOf(window))));
    for (HWND child : Descendants(window))
      Say("child " + ClassOf(child) + (IsWindowVisible(child) ? " 1 " : " 0 ") + (ShowsIcon(child) ? "1 " : "0 ") +
          Escape(Narrow(TextOf(child))));
  } else if (command == "enabled" || command == "wait-enabled") {
    HWND window = FindTopLevel(caption, false);
    if (window == nullptr)
      return Say("missing");
    if (command == "wait-enabled")
      WaitFor([&] { return IsWindowEnabled(window) != FALSE; }, Number(arg(2)));
    Say(IsWindowEnabled(window) ? "1" : "0");
  } else if (command == "geometry") {
    const HWND window = FindTopLevel(caption, false);
    const HWND button = window != nullptr ? FindChild(window, Widen(arg(2))) : nullptr;
    if (button == nullptr)
      return Say("missing");
    RECT frame{}, client{}, box{};
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    GetWindowRect(button, &box);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&box), 2);
    std::printf("window %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("button %ld %ld %ld %ld\n", box.left, box.top, box.right - box.left, box.bottom - box.top);
    std::printf("style %lx\n", static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE)));
  } else if (command == "windows") {
    for (HWND window : TopLevelWindows())
      if (ProcessOf(window) != GetCurrentProcessId() && IsWindowVisible(window))
        Say("window " + std::to_string(ProcessOf(window)) + " " + ClassOf(window) + " " +
            Escape(Narrow(TextOf(window))));
  } else if (command == "click" || command == "dismiss") {
    const HWND window = FindTopLevel(caption, true);
    const HWND button = window != nullptr ? FindChild(window, Widen(arg(2))) : nullptr;
    if (button == nullptr)
      return Say("missing");
    PostMessageW(button, BM_CLICK, 0, 0);
    if (command == "click")
      return Say("ok");
    Say(WaitFor([&] { return !IsWindow(window); }, Number(arg(3))) ? "gone" : "timeout");
  } else if (command == "desktop") {
    RECT screen{};
    GetWindowRect(GetDesktopWindow(), &screen);
    std::printf("desktop %ld %ld\n", screen.right - screen.left, screen.bottom - screen.top);
  } else if (command == "restore") {
    const HWND window = FindTopLevel(caption, false);
    if (window == nullptr)
      return Say("missing");
    PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    Say("ok");
  } else if (command == "gone") {
    Say(WaitFor([&] { return FindTopLevel(caption, true) == nullptr; }, Number(arg(2))) ? "gone" : "timeout");
  } else if (command == "focus") {
    const HWND window = FindTopLevel(caption, false);
    if (window == nullptr)
      return Say("missing");
    const auto focus = [&]() -> HWND {
      GUITHREADINFO info{};
      info.cbSize = sizeof(info);
      return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
    };
    if (Words.size() > 2)
      WaitFor([&] { return focus() != nullptr && TextOf(focus()) == Widen(arg(2)); }, Number(arg(3)));
    const HWND focused = focus();
    Say(focused != nullptr ? "focus " + Escape(Narrow(TextOf(focused))) : "none");
  } else if (command == "press") {
    const bool typed = Type(arg(1));
    if (typed && !arg(2).empty()) {
      Sleep(static_cast<DWORD>(Number(arg(2))));
      return Say(Type(arg(3)) ? "ok" : "failed");
    }
    Say(typed ? "ok" : "failed");
  } else if (command == "placement") {
    const HWND window = FindTopLevel(caption, false);
    if (window == nullptr)
      return Say("missing");
    RECT frame{};
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    std::printf("window %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
    std::printf("owned %d\n", GetWindow(window, GW_OWNER) != nullptr ? 1 : 0);
    std::printf("exstyle %lx\n", static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    std::printf("iconic %d\n", IsIconic(window) ? 1 : 0);
  } else if (command == "close") {
    const HWND window = FindTopLevel(caption, false);
    if (window == nullptr)
      return Say("missing");
    PostMessageW(window, WM_CLOSE, 0, 0);
    Say("ok");
  } else {
    Say("unknown command " + Escape(command));
  }
}

} // namespace

int main() {
  // Geometry in device pixels whatever the screen density.
  SetProcessDPIAware();
  char line[4096];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (!text.empty())
      Run(Split(text));
    Say(".");
    std::fflush(stdout);
  }
  return 0;
}
