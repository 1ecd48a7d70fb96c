// State and helpers shared by the Win32 backend's files.
#pragma once

#include <windows.h>

#include "win32_utf16.h"

namespace kit {
class TForm;
}

namespace kit::backend {

struct FormWindow {
  TForm *Form = nullptr;
  HWND Handle = nullptr;
  HFONT Font = nullptr;
  HWND FocusControl = nullptr; // has or last had the focus; first the lowest in tab order
  bool IsMain = false;         // closing it ends the event loop
};

// The window class of every form.
inline constexpr wchar_t FormClassName[] = L"KitForm";

// The screens' work areas, where messages go, are read ahead: once Main is
// up (ReadScreensLater), and again after the system says they changed
// (ForgetScreens, on WM_DISPLAYCHANGE or a new work area). Under Wine each
// query is a trip to its server, which a message need not wait for.
void ReadScreensLater(HWND Main);
void ForgetScreens();
// The timer that ReadScreensLater sets on Main; its WM_TIMER goes to OnScreensTimer.
inline constexpr UINT_PTR ReadScreensTimer = 1;
void OnScreensTimer(HWND Main);

using detail::Narrow;
using detail::Widen;

} // namespace kit::backend
