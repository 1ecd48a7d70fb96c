// Win32 backend: form windows.
//  [X] Forms: sizeable, the client area of the stored size, at the stored
//      position.
//  [X] Buttons: push buttons in the system's message font, at their stored
//      bounds, created in tab order; clicks dispatched to OnClick.
//  [X] Icon: the program's, from the window class (every size the .ico has).
#include "win32_platform.h"

#include <kit/forms.h>

#include "backend.h"
#include "internal.h"

namespace kit::backend {

namespace {

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW; // the default sizeable frame
constexpr DWORD FormExStyle = 0;
// Control ids start above IDOK, IDCANCEL and the other command ids that
// IsDialogMessage sends for Return and Escape.
constexpr int FirstControlId = 100;

FormWindow *FromHandle(HWND Window) { return reinterpret_cast<FormWindow *>(GetWindowLongPtrW(Window, GWLP_USERDATA)); }

HFONT CreateMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

void CreateButtons(FormWindow &Window) {
  // Creation order is the tab order.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  int id = FirstControlId;
  for (TButton *button : detail::ButtonsInTabOrder(*Window.Form)) {
    const TBounds &b = button->Bounds;
    const HWND handle = CreateWindowExW(
        0, L"BUTTON", Widen(button->Caption).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, b.Left, b.Top,
        b.Width, b.Height, Window.Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    if (handle == nullptr)
      continue;
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(button));
    if (Window.Font != nullptr)
      SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(Window.Font), FALSE);
    if (Window.FocusControl == nullptr)
      Window.FocusControl = handle;
  }
}

void OnCommand(WPARAM WParam, LPARAM LParam) {
  const auto control = reinterpret_cast<HWND>(LParam);
  if (control == nullptr || HIWORD(WParam) != BN_CLICKED)
    return;
  auto *button = reinterpret_cast<TButton *>(GetWindowLongPtrW(control, GWLP_USERDATA));
  if (button != nullptr && !detail::DispatchClick(*button))
    PostQuitMessage(0);
}

} // namespace

LRESULT CALLBACK FormWindowProc(HWND Handle, UINT Message, WPARAM WParam, LPARAM LParam) {
  FormWindow *window = FromHandle(Handle);
  switch (Message) {
  case WM_NCCREATE: {
    window = static_cast<FormWindow *>(reinterpret_cast<CREATESTRUCTW *>(LParam)->lpCreateParams);
    window->Handle = Handle;
    SetWindowLongPtrW(Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    break;
  }
  case WM_COMMAND:
    OnCommand(WParam, LParam);
    return 0;
  case WM_ACTIVATE:
    // As a dialog does: the focus leaves with the window and comes back to
    // the same control, even when the window kept the focus for itself
    // while it was minimised (activation then sets no focus anew).
    if (window == nullptr)
      break;
    if (LOWORD(WParam) == WA_INACTIVE) {
      const HWND focus = GetFocus();
      if (focus != nullptr && GetParent(focus) == Handle)
        window->FocusControl = focus;
    } else if (HIWORD(WParam) == 0 && window->FocusControl != nullptr) {
      SetFocus(window->FocusControl);
      return 0;
    }
    break;
  case WM_SETFOCUS:
    if (window != nullptr && window->FocusControl != nullptr)
      SetFocus(window->FocusControl);
    return 0;
  case DM_GETDEFID: {
    // IsDialogMessage asks this on Return and clicks the button named: the
    // focused push button, so Return clicks it as Space does.
    const HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) == Handle)
      return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
    return 0;
  }
  case WM_TIMER:
    if (WParam == PrepareMessagesTimer) {
      OnPrepareMessagesTimer(Handle);
      return 0;
    }
    break;
  case WM_DISPLAYCHANGE:
    ForgetScreens();
    break;
  case WM_SETTINGCHANGE:
    if (WParam == SPI_SETWORKAREA)
      ForgetScreens();
    break;
  case WM_DESTROY:
    if (window != nullptr && window->IsMain)
      PostQuitMessage(0);
    return 0;
  case WM_NCDESTROY:
    if (window != nullptr)
      window->Handle = nullptr;
    break;
  default:
    break;
  }
  return DefWindowProcW(Handle, Message, WParam, LParam);
}

FormWindow *CreateFormWindow(TForm &Form) {
  auto *window = new FormWindow{&Form};
  const TBounds &b = Form.Bounds;
  RECT frame{0, 0, Form.ClientWidth.value_or(b.Width), Form.ClientHeight.value_or(b.Height)};
  if (Form.ClientWidth || Form.ClientHeight) {
    AdjustWindowRectEx(&frame, FormStyle, FALSE, FormExStyle);
    if (!Form.ClientWidth)
      frame.left = 0, frame.right = b.Width;
    if (!Form.ClientHeight)
      frame.top = 0, frame.bottom = b.Height;
  }
  CreateWindowExW(FormExStyle, FormClassName, Widen(Form.Caption).c_str(), FormStyle, b.Left, b.Top,
                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                  window);
  if (window->Handle != nullptr) {
    window->Font = CreateMessageFont();
    CreateButtons(*window);
  }
  return window;
}

void DestroyFormWindow(FormWindow *Window) {
  if (Window->Handle != nullptr) {
    Window->IsMain = false; // the loop has ended already
    DestroyWindow(Window->Handle);
  }
  if (Window->Font != nullptr)
    DeleteObject(Window->Font);
  delete Window;
}

} // namespace kit::backend
