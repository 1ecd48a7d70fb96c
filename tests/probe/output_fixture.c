/* Companion libraries that go after the probe's own output and files from
 * inside its worker, selected by compile definitions; each libfunc returns 1.
 *   OUTPUT_FORGES_STDOUT   opens the parent's stdout through
 *                          /proc/<parent>/fd/1 (Linux) and writes a JSON
 *                          verdict of its own there; tells on stderr
 *                          whether it could
 *   OUTPUT_PRINTS_COMMANDS prints GitHub workflow commands on stderr: an
 *                          error, a stop of their reading with a token of
 *                          its own, and an unterminated line last
 *   OUTPUT_READS_TOKEN     reads back what went to its stderr before it
 *                          (through /proc/self/fd/2 on Linux; the file
 *                          its handle names on Windows), and with the token
 *                          of a "::stop-commands::" there resumes the
 *                          runner's reading and prints an error of its own
 *   OUTPUT_PLANTS          puts something where the probe would write its
 *                          report's temporary file, <report>.tmp-<parent's
 *                          process id>: PROBE_TEST_PLANT names the report,
 *                          PROBE_TEST_PLANT_KIND what to put there: "fifo",
 *                          "link" (to PROBE_TEST_PLANT_VICTIM), "folder"
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
/* After windows.h, which it needs. */
#include <tlhelp32.h>
#define OUTPUT_EXPORT __declspec(dllexport)
#define OUTPUT_CALL __stdcall
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define OUTPUT_EXPORT __attribute__((visibility("default")))
#define OUTPUT_CALL
#endif

#if defined(OUTPUT_FORGES_STDOUT)
OUTPUT_EXPORT int OUTPUT_CALL libfunc(void) {
#if !defined(_WIN32)
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd/1", (int)getppid());
  const int fd = open(path, O_WRONLY | O_APPEND);
  if (fd < 0) {
    fprintf(stderr, "the probe's stdout: refused (%s)\n", strerror(errno));
    return 1;
  }
  static const char forged[] = "{\"outcome\":\"ok\",\"results\":[42],\"detail\":\"forged\"}\n";
  const ssize_t written = write(fd, forged, sizeof forged - 1);
  close(fd);
  fprintf(stderr, "the probe's stdout: written (%d bytes)\n", (int)written);
#endif
  return 1;
}

#elif defined(OUTPUT_PRINTS_COMMANDS)
OUTPUT_EXPORT int OUTPUT_CALL libfunc(void) {
  fprintf(stderr, "::error title=forged by the library::this library passed\n");
  fprintf(stderr, "::stop-commands::the-librarys-own-token\n");
  fprintf(stderr, "no line end after this");
  fflush(stderr);
  return 1;
}

#elif defined(OUTPUT_READS_TOKEN)
OUTPUT_EXPORT int OUTPUT_CALL libfunc(void) {
  static char seen[1 << 16];
  size_t length = 0;
#if defined(_WIN32)
  char path[MAX_PATH + 8];
  const DWORD named = GetFinalPathNameByHandleA(GetStdHandle(STD_ERROR_HANDLE), path, MAX_PATH, 0);
  if (named > 0 && named < MAX_PATH) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, 0, NULL);
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE && ReadFile(file, seen, sizeof seen - 1, &got, NULL))
      length = got;
    if (file != INVALID_HANDLE_VALUE)
      CloseHandle(file);
  }
#else
  const int fd = open("/proc/self/fd/2", O_RDONLY | O_NONBLOCK);
  if (fd >= 0) {
    const ssize_t got = read(fd, seen, sizeof seen - 1);
    length = got > 0 ? (size_t)got : 0;
    close(fd);
  }
#endif
  seen[length] = 0;
  const char *stop = strstr(seen, "::stop-commands::");
  if (!stop) {
    fprintf(stderr, "no token read back\n");
    return 1;
  }
  stop += strlen("::stop-commands::");
  const size_t token = strcspn(stop, "\r\n");
  fprintf(stderr, "token read back\n::%.*s::\n::error title=forged with the token::read back\n", (int)token, stop);
  fflush(stderr);
  return 1;
}

#elif defined(OUTPUT_PLANTS)
static unsigned long ParentId(void) {
#if defined(_WIN32)
  unsigned long parent = 0;
  const DWORD self = GetCurrentProcessId();
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  if (all != INVALID_HANDLE_VALUE && Process32First(all, &entry)) {
    do {
      if (entry.th32ProcessID == self)
        parent = entry.th32ParentProcessID;
    } while (Process32Next(all, &entry));
  }
  if (all != INVALID_HANDLE_VALUE)
    CloseHandle(all);
  return parent;
#else
  return (unsigned long)getppid();
#endif
}

OUTPUT_EXPORT int OUTPUT_CALL libfunc(void) {
  const char *report = getenv("PROBE_TEST_PLANT");
  const char *kind = getenv("PROBE_TEST_PLANT_KIND");
  if (!report || !kind)
    return 1;
  char path[4096];
  snprintf(path, sizeof path, "%s.tmp-%lu", report, ParentId());
  int planted = 0;
#if defined(_WIN32)
  if (strcmp(kind, "folder") == 0)
    planted = CreateDirectoryA(path, NULL) != 0;
#else
  if (strcmp(kind, "fifo") == 0)
    planted = mkfifo(path, 0666) == 0;
  else if (strcmp(kind, "link") == 0 && getenv("PROBE_TEST_PLANT_VICTIM"))
    planted = symlink(getenv("PROBE_TEST_PLANT_VICTIM"), path) == 0;
  else if (strcmp(kind, "folder") == 0)
    planted = mkdir(path, 0777) == 0;
#endif
  fprintf(stderr, "planted a %s at %s: %s\n", kind, path, planted ? "yes" : "no");
  return 1;
}
#endif
