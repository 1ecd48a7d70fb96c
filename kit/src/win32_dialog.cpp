// Win32 backend: user messages as task dialogs, with a plain message box
// where the task dialog is unavailable (common controls before version 6).
#include "win32_platform.h"

#include <commctrl.h>

#include <algorithm>

#include "backend.h"

namespace kit::backend {

namespace {
using TaskDialogIndirectProc = HRESULT(WINAPI *)(const TASKDIALOGCONFIG *, int *, int *, BOOL *);

// Resolved at run time: only version 6 of common controls exports it.
TaskDialogIndirectProc FindTaskDialog() {
  const HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (controls == nullptr)
    return nullptr;
  return reinterpret_cast<TaskDialogIndirectProc>(
      reinterpret_cast<void *>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// Keys and clicks still queued were given before the message existed (say,
// while a library call held the thread): the message must not take them as
// its answer.
void DropQueuedInput() {
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
         PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE) ||
         PeekMessageW(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
}

// Moves Window into the work area of the screen it is (nearest) on, so
// that no part of it lies off the screen or under the taskbar.
void KeepOnWorkArea(HWND Window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  RECT frame{};
  if (!GetWindowRect(Window, &frame) || !GetMonitorInfoW(MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  const RECT &work = monitor.rcWork;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  const LONG left = std::max(work.left, std::min(frame.left, work.right - width));
  const LONG top = std::max(work.top, std::min(frame.top, work.bottom - height));
  if (left != frame.left || top != frame.top)
    SetWindowPos(Window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CALLBACK TaskDialogEvent(HWND Window, UINT Notification, WPARAM, LPARAM, LONG_PTR) {
  if (Notification == TDN_CREATED)
    KeepOnWorkArea(Window);
  return S_OK;
}
} // namespace

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  const HWND parent =
      (Owner != nullptr && Owner->Handle != nullptr && IsWindowVisible(Owner->Handle)) ? Owner->Handle : nullptr;
  const std::wstring wideTitle = Widen(Title);
  const std::wstring wideText = Widen(Text);
  DropQueuedInput();

  static const TaskDialogIndirectProc taskDialog = FindTaskDialog();
  if (taskDialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = parent;
    config.hInstance = GetModuleHandleW(nullptr);
    // Centred on the parent, unless the parent is minimised (its place is
    // then off the screen or an icon's): on the screen instead.
    const bool besideParent = parent != nullptr && !IsIconic(parent);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (besideParent ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
    config.pfCallback = TaskDialogEvent;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = wideTitle.c_str();
    config.pszContent = wideText.c_str();
    if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr)))
      return;
  }
  MessageBoxW(parent, wideText.c_str(), wideTitle.c_str(), MB_OK);
}

} // namespace kit::backend
