/* The least any program pays under Wine that keeps the library out of its
 * own process, as the probe does: it starts itself again, and that child
 * loads the library, resolves libfunc, calls it once and writes the result
 * into a pipe, which the parent prints. Nothing else: no checks, no
 * protocol, no job. Its time against plain_loadlibrary's is the floor of
 * the probe's ratio.
 *
 *   plain_two_processes LIBRARY */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static int child(const wchar_t *path) {
  const HMODULE library = LoadLibraryW(path);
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
  /* Ends without detaching the library, as the probe's worker does. */
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && wcscmp(argv[1], L"--child") == 0)
    return child(argv[2]);
  if (argc != 2) {
    fputs("usage: plain_two_processes LIBRARY\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    fprintf(stderr, "CreatePipe failed: error %lu\n", GetLastError());
    return 5;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    fputs("no path of its own\n", stderr);
    return 5;
  }
  wchar_t command[2 * MAX_PATH + 64];
  if (swprintf(command, sizeof command / sizeof *command, L"\"%ls\" --child \"%ls\"", self, argv[1]) < 0) {
    fputs("the library's path is too long\n", stderr);
    return 5;
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, command, NULL, NULL, TRUE, DETACHED_PROCESS, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "CreateProcess failed: error %lu\n", GetLastError());
    return 5;
  }
  CloseHandle(writeEnd);
  /* The result comes in one write; the child's end is not waited for. */
  char result[32] = {0};
  DWORD got = 0;
  if (!ReadFile(readEnd, result, sizeof result - 1, &got, NULL) || got == 0) {
    DWORD code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    fprintf(stderr, "the child told no result (exit code %lu)\n", code);
    return 3;
  }
  printf("libfunc returned %s\n", result);
  return 0;
}
