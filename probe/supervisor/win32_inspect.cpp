// The probe's side of the inspector on Windows: the probe itself started
// with --inspect on a stopped worker, its output read back; at a timeout
// on every thread.
#include "supervisor/win32_inspect.h"

#include <chrono>

namespace probe {

// Starts this same executable as the inspector, drains its standard output through a pipe while
// watching the clock, and decodes whatever arrived. A null From goes on the command line as thread
// 0 and context 0, as in " --inspect 1234 0 0 all".
Inspection InspectWorker(HANDLE Process, const Fault *From, bool AllThreads) {
  Inspection failed;
  if (From && From->Release == 0) {
    failed.Error = MemoryUnreadable;
    return failed;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    failed.Error = "cannot make a pipe for the inspector";
    return failed;
  }
  // Both ends were made inheritable; this takes the read end back, so that the child gets the
  // write end alone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::string arguments = " --inspect " + std::to_string(GetProcessId(Process)) + " " +
                                std::to_string(From ? From->Thread : 0) + " " +
                                std::to_string(From ? From->Context : 0) + (AllThreads ? " all" : " one");
  // Quoted because the path may hold spaces. Widening char by char is enough for the arguments,
  // which are plain ASCII.
  std::wstring command = L"\"" + self + L"\"" + std::wstring(arguments.begin(), arguments.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = null;
  startup.hStdInput = null;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  // The parent's copy has to go before the loop: while it is open the pipe does not break, and
  // PeekNamedPipe would not report the child's end.
  CloseHandle(writeEnd);
  if (null != INVALID_HANDLE_VALUE)
    CloseHandle(null);
  if (!started) {
    CloseHandle(readEnd);
    failed.Error = "cannot start the inspector (error " + std::to_string(GetLastError()) + ")";
    return failed;
  }
  CloseHandle(process.hThread);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool timedOut = false, exited = false;
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, where the deadline could not be
    // checked.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
      break;
    if (available > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) || got == 0)
        break;
      output.append(chunk, got);
      if (output.size() > (8u << 20))
        break;
      continue;
    }
    // Tested after a fresh peek, so output written just before the exit is still read.
    if (exited)
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    // Doubles as the pause between polls, at most 20 ms.
    exited = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
  }
  if (timedOut)
    TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  Inspection result = DecodeInspection(output);
  // A timeout replaces the decoder's error but keeps the threads decoded so far; the exit code is
  // told only when there is neither a thread nor an error.
  if (timedOut)
    result.Error = "the inspector did not finish within 20 seconds";
  else if (result.Threads.empty() && result.Error.empty())
    result.Error = "the inspector failed (exit code " + std::to_string(code) + ")";
  return result;
}

// Writes a 64-bit 1 at Address in the worker's memory, so Process needs the right to write there.
// Address 0 does nothing.
void ReleaseWorker(HANDLE Process, std::uint64_t Address) {
  if (Address == 0)
    return;
  const std::uint64_t one = 1;
  SIZE_T written = 0;
  WriteProcessMemory(Process, reinterpret_cast<void *>(static_cast<std::uintptr_t>(Address)), &one, sizeof one,
                     &written);
}

} // namespace probe
