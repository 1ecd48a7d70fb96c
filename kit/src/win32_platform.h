// State and helpers shared by the Win32 backend's files.
#pragma once

#include <windows.h>

#include <kit/os.h>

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

// The window procedure of every form (win32_window.cpp).
LRESULT CALLBACK FormWindowProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam);

// What the first message would otherwise wait for is made ready once Main is
// up (PrepareMessagesLater): the screens' work areas, where messages go, and
// the system's default icon, which a message window without an icon of its
// own is given (Wine's X driver loads it for the first such window). Under
// Wine each screen query is a trip to its server, which a message need not
// wait for.
void PrepareMessagesLater(HWND Main);
// The timer that PrepareMessagesLater sets on Main; its WM_TIMER goes to
// OnPrepareMessagesTimer.
inline constexpr UINT_PTR PrepareMessagesTimer = 1;
void OnPrepareMessagesTimer(HWND Main);

// The screens, kept (win32_screen.cpp): ReadScreens reads them ahead;
// they are read again after the system says they changed (ForgetScreens, on
// WM_DISPLAYCHANGE or a new work area). WorkAreaFor gives the work area of
// the screen that Frame, Window's frame, is most on, or else nearest to, as
// MonitorFromWindow chooses.
void ReadScreens();
void ForgetScreens();
RECT WorkAreaFor(HWND Window, const RECT &Frame);

} // namespace kit::backend
