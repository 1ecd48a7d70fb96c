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
#include <utility>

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

// --- input before the message is visible -------------------------------------
// Keys and clicks given before the message is visible (say, while a library
// call held the thread, or while the message was being made, which takes a
// task dialog tens of milliseconds) were meant for something else: the
// message must not take them as its answer. While it is up, a hook on the
// messages its loop takes out of the queue turns such input into WM_NULL:
// all of it until the message first paints, after that what was given
// before that moment (input carries the time it was given).

struct MessageInput {
  HWND Parent = nullptr;
  HWND Message = nullptr; // the message's window, once it paints
  DWORD VisibleAt = 0;    // GetTickCount's time of its first paint
};

MessageInput *CurrentMessage = nullptr;

bool IsInput(UINT Message) {
  return (Message >= WM_KEYFIRST && Message <= WM_KEYLAST) || (Message >= WM_MOUSEFIRST && Message <= WM_MOUSELAST) ||
         (Message >= WM_NCMOUSEMOVE && Message <= WM_NCXBUTTONDBLCLK);
}

LRESULT CALLBACK OnMessageTaken(int Code, WPARAM Removed, LPARAM Data) {
  auto *taken = reinterpret_cast<MSG *>(Data);
  MessageInput *state = CurrentMessage;
  if (Code == HC_ACTION && state != nullptr) {
    if (state->Message == nullptr && taken->message == WM_PAINT && taken->hwnd != nullptr) {
      // The message is the one window painting that is not the parent's.
      const HWND root = GetAncestor(taken->hwnd, GA_ROOT);
      if (root != nullptr && root != state->Parent) {
        state->Message = root;
        state->VisibleAt = GetTickCount();
      }
    }
    // Tick counts wrap around, hence the signed difference.
    if (IsInput(taken->message) && (state->Message == nullptr || static_cast<LONG>(taken->time - state->VisibleAt) < 0))
      taken->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, Code, Removed, Data);
}

// A quit request posted before the message (say, by the library's call)
// would end the message's own loop at once, unseen: it is taken out and
// posted again once the message is dismissed, for the program's loop to end
// on. Nothing is posted in the common case, which one query tells (a peek is
// a trip to Wine's server). Returns whether there was one, and its code.
bool TakeQuitRequest(int &Code) {
  if ((HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) == 0)
    return false;
  MSG message;
  if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) || message.message != WM_QUIT)
    return false;
  Code = static_cast<int>(message.wParam);
  return true;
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

// A task dialog, or a plain message box where there is none.
void ShowDialog(HWND Parent, const std::wstring &Title, const std::wstring &Text) {
  static const TaskDialogIndirectProc taskDialog = FindTaskDialog();
  if (taskDialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = Parent;
    config.hInstance = GetModuleHandleW(nullptr);
    // Centred on the parent, unless the parent is minimised (its place is
    // then off the screen or an icon's): on the screen instead.
    const bool beside = Parent != nullptr && !IsIconic(Parent);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (beside ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
    config.pfCallback = TaskDialogEvent;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = Title.c_str();
    config.pszContent = Text.c_str();
    if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr)))
      return;
  }
  MessageBoxW(Parent, Text.c_str(), Title.c_str(), MB_OK);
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
  int quitCode = 0;
  const bool quit = TakeQuitRequest(quitCode);
  MessageInput input{parent};
  MessageInput *const outer = std::exchange(CurrentMessage, &input);
  const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, OnMessageTaken, nullptr, GetCurrentThreadId());
  ShowDialog(parent, wideTitle, wideText);
  if (hook != nullptr)
    UnhookWindowsHookEx(hook);
  CurrentMessage = outer;
  if (quit)
    PostQuitMessage(quitCode);
}

} // namespace kit::backend
