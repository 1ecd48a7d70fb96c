// The bare Win32 reference for the benchmarks: the window, button and message
// of project1 written straight against the Windows API, with no toolkit in
// between. Same manifest, same start-up work (common controls, message font,
// task dialog found at run time), so the difference is the toolkit's cost.
#include <windows.h>

#include <commctrl.h>

namespace {

constexpr wchar_t ClassName[] = L"BareForm";
// Travels as the button's HMENU at creation and comes back in the low word of WM_COMMAND's WParam;
// GetDlgItem finds the button by it too.
constexpr int ButtonId = 1;
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW;

using TaskDialogIndirectProc = HRESULT(WINAPI *)(const TASKDIALOGCONFIG *, int *, int *, BOOL *);

// Design sizes are at 96 ppi; the manifest declares the program density-aware.
int Ppi = 96;
// Found once common controls are loaded. Only version 6 exports it, hence no
// static import.
TaskDialogIndirectProc ShowTaskDialog = nullptr;
// MulDiv rounds to the nearest integer: at 144 ppi a width of 75 is 112.5 and becomes 113. Ppi
// must hold the screen's value before the first call.
int Scale(int Value) { return MulDiv(Value, Ppi, 96); }

// Uses the task dialog when the export was found, and falls back to a plain message box when it is
// missing or the call fails.
void ShowResult(HWND Owner) {
  constexpr wchar_t Title[] = L"project1";
  constexpr wchar_t Text[] = L"libfunc returned 1";
  if (ShowTaskDialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = Owner;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = Title;
    config.pszContent = Text;
    if (SUCCEEDED(ShowTaskDialog(&config, nullptr, nullptr, nullptr)))
      return;
  }
  MessageBoxW(Owner, Text, Title, MB_OK);
}

LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
  case WM_COMMAND:
    if (LOWORD(WParam) == ButtonId && HIWORD(WParam) == BN_CLICKED) {
      ShowResult(Window);
      return 0;
    }
    break;
  // Passes the focus on to the button, so the keyboard works whenever the window itself is given
  // the focus.
  case WM_SETFOCUS:
    SetFocus(GetDlgItem(Window, ButtonId));
    return 0;
  // Posts WM_QUIT, which makes GetMessageW return 0 and ends the loop in WinMain.
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    break;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}

// The caller owns the returned font. On null the button simply keeps its default font.
HFONT CreateMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

} // namespace

int WINAPI WinMain(HINSTANCE Instance, HINSTANCE, LPSTR, int Show) {
  const INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  ShowTaskDialog = reinterpret_cast<TaskDialogIndirectProc>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = Instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
  // A class background given as a system colour must be the colour's index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = ClassName;
  RegisterClassExW(&windowClass);

  const HDC screen = GetDC(nullptr);
  Ppi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);

  RECT frame{0, 0, Scale(320), Scale(240)};
  // Grows the client rectangle outwards by the borders and caption. Left and top can turn
  // negative, so the window size below is taken as differences.
  AdjustWindowRectEx(&frame, FormStyle, FALSE, 0);
  const HWND window =
      CreateWindowExW(0, ClassName, L"Form1", FormStyle, Scale(200), Scale(182), frame.right - frame.left,
                      frame.bottom - frame.top, nullptr, nullptr, Instance, nullptr);
  if (window == nullptr)
    return 1;
  const HFONT font = CreateMessageFont();
  const HWND button = CreateWindowExW(0, L"BUTTON", L"Button1", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                      Scale(123), Scale(96), Scale(75), Scale(25), window,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ButtonId)), Instance, nullptr);
  if (button != nullptr && font != nullptr)
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  ShowWindow(window, Show);
  UpdateWindow(window);
  MSG message;
  // GetMessageW returns -1 on failure, so a bare truth test would keep looping on an error.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Handles dialog keys such as Tab and Enter; a message it has processed must not be dispatched
    // again.
    if (IsDialogMessageW(window, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // WM_SETFONT does not hand over ownership, so the font is released here, after the loop, and not
  // while the button may still draw with it.
  if (font != nullptr)
    DeleteObject(font);
  return 0;
}
