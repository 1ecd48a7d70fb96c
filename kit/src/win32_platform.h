// State and helpers shared by the Win32 backend's files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace kit {
class TButton;
class TForm;
} // namespace kit

namespace kit::backend {

struct FormWindow {
  TForm *Form = nullptr;
  HWND Handle = nullptr;
  HFONT Font = nullptr;
  HWND FocusControl = nullptr; // the control with the lowest tab order
  bool IsMain = false;         // closing it ends the event loop
};

// The window class of every form.
inline constexpr wchar_t FormClassName[] = L"KitForm";

std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Utf16);

} // namespace kit::backend
