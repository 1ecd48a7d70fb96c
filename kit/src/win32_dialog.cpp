// Win32 backend: user messages.
//  [X] Messages: task dialogs with one OK button and the given title, with a
//      plain message box where the task dialog is unavailable (common
//      controls before version 6).
//  [X] Owner: disabled while the message is shown.
//  [X] Input: a message answers only to input given once it is visible.
//  [X] Placement: on the work area of its screen.
//  [X] Read ahead: the screens and the default icon, once the main window is
//      up, so that a message waits on no query of them.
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
// its answer. Nothing is queued in the common case, which one query tells
// (each peek below is a trip to Wine's server).
void DropQueuedInput() {
  // Posted too: a typed key's WM_CHAR is a posted message.
  constexpr UINT Droppable = QS_KEY | QS_MOUSE | QS_POSTMESSAGE;
  if ((HIWORD(GetQueueStatus(Droppable)) & Droppable) == 0)
    return;
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
         PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE) ||
         PeekMessageW(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
}

// --- messages -----------------------------------------------------------------

// Moves Window into the work area of the screen it is (nearest) on, so
// that no part of it lies off the screen or under the taskbar.
void KeepOnWorkArea(HWND Window) {
  RECT frame{};
  if (!GetWindowRect(Window, &frame))
    return;
  const RECT work = WorkAreaFor(Window, frame);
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

// A timer rather than at once: Main is mapped and painted first, and a
// person does not click within its few milliseconds.
void PrepareMessagesLater(HWND Main) { SetTimer(Main, PrepareMessagesTimer, USER_TIMER_MINIMUM, nullptr); }

void OnPrepareMessagesTimer(HWND Main) {
  KillTimer(Main, PrepareMessagesTimer);
  ReadScreens();
  // Shared, so loaded once for the process and never freed.
  LoadIconW(nullptr, IDI_WINLOGO);
}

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
