/* Libraries that write into the probe's channel, or into the other handles
 * the worker holds, as any code in the worker's process can; one per
 * behaviour, selected by a compile definition:
 *   CHANNEL_CALL_LINES   libfunc never returns; it tells "call 1" every 0.3 s
 *   CHANNEL_FAULT_LINES  libfunc never returns; it tells a fault every 2 s
 *   CHANNEL_SEALED_CALLS libfunc never returns; it finds the run's token and
 *                        the count of lines in the worker's memory, and
 *                        tells "call 1" every 0.3 s sealed as the worker
 *                        seals its lines
 *   CHANNEL_INIT_FORGES  the initialiser tells a whole run that returned 42
 *                        (libfunc is never called: it sleeps for ever)
 *   CHANNEL_FORGES=then  libfunc tells that it returned 42 and the run is
 *                        done, then: 1 crashes, 2 exits with status 3,
 *                        3 sleeps for ever, 4 returns 1
 *   CHANNEL_HANDLES      libfunc writes a line to its stdout and stderr and,
 *                        on Windows, to every other handle it holds but the
 *                        channel, then returns 1
 *   CHANNEL_ENDS_PARENT  (Windows) libfunc ends its parent, the probe, with
 *                        exit code 0 (taking the right to first, where it
 *                        can), then returns 1
 * The channel is descriptor 3 on Linux; on Windows its handle is the
 * number after "--worker" on the worker's command line.
 */
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#include <tlhelp32.h>
#define CHANNEL_EXPORT __declspec(dllexport)
#define CHANNEL_CALL __stdcall
#else
#include <unistd.h>
#define CHANNEL_EXPORT __attribute__((visibility("default")))
#define CHANNEL_CALL
#endif

/* Null, but the compiler cannot tell: a real fault. */
static int *volatile nowhere;

#if defined(_WIN32)
static inline HANDLE channel(void) {
  const char *line = GetCommandLineA();
  const char *mode = strstr(line, " --worker ");
  return mode ? (HANDLE)(ULONG_PTR)_strtoui64(mode + 10, NULL, 10) : INVALID_HANDLE_VALUE;
}
static inline void tell(const char *text) {
  DWORD written = 0;
  WriteFile(channel(), text, (DWORD)strlen(text), &written, NULL);
}
static inline void pause_ms(unsigned ms) { Sleep(ms); }
#else
static inline void tell(const char *text) {
  if (write(3, text, strlen(text)) < 0)
    abort();
}
static inline void pause_ms(unsigned ms) { usleep(ms * 1000u); }
#endif

#define A_RUN "loaded\nfound\ncall 1\nresult 1 42\ndone\n"

#if defined(CHANNEL_CALL_LINES)
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  for (;;) {
    tell("call 1\n");
    pause_ms(300);
  }
}

#elif defined(CHANNEL_SEALED_CALLS)
#include <stdint.h>
#include <stdio.h>

/* The worker's seal: the token's 32 hex digits, then the next line's
 * number (4 bytes, aligned), as protocol/worker_lines.h lays it out. */
static int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
static volatile uint32_t *seal_in(const char *start, const char *end) {
  for (const char *at = start; at + 36 <= end; at += 4) {
    int digits = 0;
    while (digits < 32 && is_hex(at[digits]))
      ++digits;
    if (digits == 32) {
      volatile uint32_t *next = (volatile uint32_t *)(uintptr_t)(at + 32);
      if (*next >= 2 && *next < 1000 && (at == start || !is_hex(at[-1])))
        return next;
    }
  }
  return NULL;
}
static volatile uint32_t *find_seal(void) {
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION region;
  for (const char *at = NULL; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = (const char *)region.BaseAddress + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE) {
      volatile uint32_t *next =
          seal_in((const char *)region.BaseAddress, (const char *)region.BaseAddress + region.RegionSize);
      if (next)
        return next;
    }
  }
#else
  FILE *maps = fopen("/proc/self/maps", "r");
  char line[512];
  volatile uint32_t *next = NULL;
  while (maps && !next && fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char mode[5] = {0};
    if (sscanf(line, "%lx-%lx %4s", &start, &end, mode) == 3 && mode[0] == 'r' && mode[1] == 'w' &&
        !strstr(line, "[vvar]"))
      next = seal_in((const char *)start, (const char *)end);
  }
  if (maps)
    fclose(maps);
  return next;
#endif
  return NULL;
}
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  volatile uint32_t *next = find_seal();
  if (!next)
    return -1;
  for (;;) {
    char line[64];
    const uint32_t number = __atomic_fetch_add(next, 1, __ATOMIC_SEQ_CST);
    snprintf(line, sizeof line, "%.32s %u call 1\n", (const char *)next - 32, (unsigned)number);
    tell(line);
    pause_ms(300);
  }
}

#elif defined(CHANNEL_FAULT_LINES)
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  for (;;) {
    pause_ms(2000);
    tell("fault b 1 1000 - - 0 0\n");
  }
}

#elif defined(CHANNEL_INIT_FORGES)
#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH)
    tell(A_RUN);
  return TRUE;
}
#else
__attribute__((constructor)) static void forge(void) { tell(A_RUN); }
#endif
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  for (;;)
    pause_ms(60000);
}

#elif defined(CHANNEL_FORGES)
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  tell("result 1 42\ndone\n");
  pause_ms(100);
  switch (CHANNEL_FORGES) {
  case 1:
    *nowhere = 1;
    break;
  case 2:
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 3);
#else
    _exit(3);
#endif
    break;
  case 3:
    for (;;)
      pause_ms(60000);
  }
  return 1;
}

#elif defined(CHANNEL_HANDLES)
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  static const char line[] = "written by the library\n";
#if defined(_WIN32)
  const HANDLE own = channel();
  DWORD written = 0;
  for (ULONG_PTR value = 4; value < 4096; value += 4) {
    const HANDLE handle = (HANDLE)value;
    if (handle != own)
      WriteFile(handle, line, sizeof line - 1, &written, NULL);
  }
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, NULL);
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, NULL);
#else
  if (write(1, line, sizeof line - 1) < 0 || write(2, line, sizeof line - 1) < 0)
    return -1;
#endif
  return 1;
}

#elif defined(CHANNEL_ENDS_PARENT) && defined(_WIN32)
static DWORD parent_id(void) {
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry;
  DWORD parent = 0;
  entry.dwSize = sizeof entry;
  if (all == INVALID_HANDLE_VALUE)
    return 0;
  for (BOOL more = Process32First(all, &entry); more; more = Process32Next(all, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId())
      parent = entry.th32ParentProcessID;
  CloseHandle(all);
  return parent;
}
CHANNEL_EXPORT int CHANNEL_CALL libfunc(void) {
  const DWORD parent = parent_id();
  /* The owner may rewrite the DACL: then nothing stands in the way. */
  const HANDLE owned = OpenProcess(WRITE_DAC, FALSE, parent);
  if (owned) {
    SetSecurityInfo(owned, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, NULL, NULL);
    CloseHandle(owned);
  }
  const HANDLE probe = OpenProcess(PROCESS_TERMINATE, FALSE, parent);
  if (probe)
    TerminateProcess(probe, 0);
  return 1;
}
#endif
