// Runs inside Wine beside the program under test.
//
// guires --hold: stays connected to the desktop until its standard input
// ends, so Wine keeps the desktop process running between two programs as a
// real session would (it closes an unused desktop after a second, and each
// start would then pay for starting it again).
//
// guires EXE-NAME: for every process whose executable is named EXE-NAME,
// prints one line
//   pid=N gdi=N user=N handles=N error=N
// with its GDI and USER object counts (GetGuiResources) and handle count.
// error is GetLastError after the GDI query: nonzero where the system does
// not implement the call and the counts mean nothing.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: guires --hold | guires EXE-NAME\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--hold") == 0) {
    if (GetDesktopWindow() == nullptr)
      return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 1;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    char name[MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, entry.szExeFile, -1, name, sizeof(name), nullptr, nullptr);
    if (_stricmp(name, argv[1]) != 0)
      continue;
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr)
      continue;
    SetLastError(0);
    const DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
    const DWORD error = GetLastError();
    const DWORD user = GetGuiResources(process, GR_USEROBJECTS);
    DWORD handles = 0;
    GetProcessHandleCount(process, &handles);
    CloseHandle(process);
    std::printf("pid=%lu gdi=%lu user=%lu handles=%lu error=%lu\n", entry.th32ProcessID, gdi, user, handles, error);
    ++found;
  }
  CloseHandle(snapshot);
  std::fflush(stdout);
  return found > 0 ? 0 : 1;
}
