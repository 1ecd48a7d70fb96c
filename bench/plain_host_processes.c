/* The floor the probe's speed is measured against under Wine: a console
 * program (as the probe is) that starts plain_host_child beside it, a child
 * in the host's image (its manifest, its DLLs, its start-up steps), which
 * loads the library, calls it once and writes the result into a pipe; the
 * parent prints it and, as any probe that judges the host's exit must, waits
 * for the child's end and takes its status. No checks, no protocol, no job.
 *
 *   plain_host_processes LIBRARY */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    fputs("usage: plain_host_processes LIBRARY\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    fprintf(stderr, "CreatePipe failed: error %lu\n", GetLastError());
    return 5;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  wchar_t child[MAX_PATH + 32];
  const DWORD length = GetModuleFileNameW(NULL, child, MAX_PATH + 1);
  wchar_t *name = length == 0 || length > MAX_PATH ? NULL : wcsrchr(child, L'\\');
  if (name == NULL) {
    fputs("no path of its own\n", stderr);
    return 5;
  }
  wcscpy(name + 1, L"plain_host_child.exe");
  wchar_t command[2 * MAX_PATH + 64];
  if (swprintf(command, sizeof command / sizeof *command, L"\"%ls\" \"%ls\"", child, argv[1]) < 0) {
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
  if (!CreateProcessW(child, command, NULL, NULL, TRUE, DETACHED_PROCESS, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "CreateProcess failed: error %lu\n", GetLastError());
    return 5;
  }
  CloseHandle(writeEnd);
  char result[32] = {0};
  DWORD got = 0;
  const BOOL told = ReadFile(readEnd, result, sizeof result - 1, &got, NULL) && got > 0;
  DWORD code = 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  if (!told || code != 0) {
    fprintf(stderr, "the child told %s (exit code %lu)\n", told ? result : "no result", code);
    return 3;
  }
  printf("libfunc returned %s\n", result);
  return 0;
}
