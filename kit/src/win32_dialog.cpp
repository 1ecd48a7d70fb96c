// Win32 backend: user messages as task dialogs, with a plain message box
// where the task dialog is unavailable (common controls before version 6).
#include "win32_platform.h"

#include <commctrl.h>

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

} // namespace

void ShowMessageBox(FormWindow *Owner, const std::string &Title, const std::string &Text) {
  const HWND parent =
      (Owner != nullptr && Owner->Handle != nullptr && IsWindowVisible(Owner->Handle)) ? Owner->Handle : nullptr;
  const std::wstring wideTitle = Widen(Title);
  const std::wstring wideText = Widen(Text);

  static const TaskDialogIndirectProc taskDialog = FindTaskDialog();
  if (taskDialog != nullptr) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = parent;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (parent != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = wideTitle.c_str();
    config.pszContent = wideText.c_str();
    if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr)))
      return;
  }
  MessageBoxW(parent, wideText.c_str(), wideTitle.c_str(), MB_OK);
}

} // namespace kit::backend
