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

using detail::Narrow;
using detail::Widen;

} // namespace kit::backend
