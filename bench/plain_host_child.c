/* The child of the Windows floor (plain_host_processes.c): a program in the
 * host's image, as the probe's worker is. It carries the host's manifest
 * (plain_host_child.rc: Common Controls 6 in its activation context, density
 * awareness), imports the host's DLLs and takes the host's start-up steps
 * before binding (kit/src/win32_application.cpp: the common controls
 * initialised, the form's window class registered); then it loads the
 * library, resolves libfunc, calls it once, writes the result to its
 * standard output and ends as the host ends, returning from its main with
 * the library loaded.
 *
 *   plain_host_child LIBRARY */
#include <windows.h>

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>

static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show) {
  (void)previous;
  (void)line;
  (void)show;
  if (__argc != 2)
    return 2;
  const INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW form;
  ZeroMemory(&form, sizeof form);
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProc;
  form.hInstance = instance;
  form.hCursor = LoadCursorW(NULL, IDC_ARROW);
  form.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  form.lpszClassName = L"PlainHostForm";
  RegisterClassExW(&form);
  /* The host imports GDI32 for its forms' drawing, which comes after the
   * library is bound: imported here, not called. */
  static HGDIOBJ(WINAPI *volatile const drawing)(int) = GetStockObject;
  (void)drawing;

  const HMODULE library = LoadLibraryW(__wargv[1]);
  if (library == NULL)
    return 3;
  typedef int(__stdcall * entry_type)(void);
  const entry_type entry = (entry_type)(void (*)(void))GetProcAddress(library, "libfunc");
  if (entry == NULL)
    return 4;
  char text[32];
  const int length = snprintf(text, sizeof text, "%d", entry());
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length, &written, NULL);
  return 0;
}
