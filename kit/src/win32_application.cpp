// Win32 backend: start-up, screen facts, resources and the event loop.
//  [X] Start-up: common controls 6 (themed controls, task dialogs) through the
//      manifest; the form window class, carrying the program's icon.
//  [X] Density: the system's; the manifest declares the program density-aware.
//  [X] Executable name: from the executable's path.
//  [X] Resources: read from the executable.
//  [X] Event loop: Tab, Return and Space between controls as in a dialog; it
//      ends with the main window.
#include "win32_platform.h"

#include <commctrl.h>

#include "backend.h"

namespace kit::backend {

const std::string_view LineBreak = "\r\n";

bool Initialize(bool, const std::string &) {
  const INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = FormWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = FormClassName;
  RegisterClassExW(&windowClass);
  return true;
}

void Finalize() { UnregisterClassW(FormClassName, GetModuleHandleW(nullptr)); }

int ScreenPpi() {
  const HDC screen = GetDC(nullptr);
  const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return ppi;
}

std::string ExecutableName() {
  const std::string path = ExecutablePath();
  return path.substr(path.find_last_of("\\/") + 1);
}

std::span<const unsigned char> ResourceData(std::string_view Name) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC info = FindResourceW(module, Widen(Name).c_str(), RT_RCDATA);
  if (info == nullptr)
    return {};
  const HGLOBAL data = LoadResource(module, info);
  const void *bytes = data != nullptr ? LockResource(data) : nullptr;
  if (bytes == nullptr)
    return {};
  return {static_cast<const unsigned char *>(bytes), SizeofResource(module, info)};
}

void RunMessageLoop(FormWindow *Main) {
  if (Main == nullptr || Main->Handle == nullptr)
    return;
  Main->IsMain = true;
  ShowWindow(Main->Handle, SW_SHOWNORMAL);
  UpdateWindow(Main->Handle);
  PrepareMessagesLater(Main->Handle);
  MSG message;
  // The loop ends with the main window, not only on the quit message that
  // its destruction posts: a library's own message loop, run from a click
  // handler, may have taken that message for itself.
  while (Main->Handle != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Enter and Space between controls, as in a dialog.
    if (IsDialogMessageW(Main->Handle, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

} // namespace kit::backend
