// Where a Windows worker crashed or hangs. The worker's exception handlers
// tell the fault on its channel, with the address of the exception's
// context, and wait until the probe lets them go on; the probe runs its
// inspector on the worker meanwhile, and at a timeout on every thread.
#include "win32_where.h"

#include <chrono>
#include <csignal>

namespace probe {

namespace {

// Set by the probe, through WriteProcessMemory, to let the handler go on.
volatile std::uint64_t Released = 0;
// Enough for the handler to wait for: an inspector that has not finished
// by then has failed.
constexpr int WaitSteps = 600; // of 50 ms

Channel *AbortChannel = nullptr;

// Whether the system lets a process's memory be read through its handle.
// Wine's server does so by tracing the process, which a user-mode emulator
// (qemu, running the 32-bit Wine on a 64-bit machine) does not offer: there
// no inspector can read the stack, nor write the word that lets the handler
// go on.
bool MemoryReadable() {
  std::uint64_t copy = 0;
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), const_cast<const std::uint64_t *>(&Released), &copy, sizeof copy,
                           &got) &&
         got == sizeof copy;
}

void OnAbort(int) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 3; // abort's exit status
#if defined(_WIN64)
  record.ExceptionAddress = reinterpret_cast<void *>(static_cast<std::uintptr_t>(context.Rip));
#else
  record.ExceptionAddress = reinterpret_cast<void *>(static_cast<std::uintptr_t>(context.Eip));
#endif
  EXCEPTION_POINTERS info{&record, &context};
  if (AbortChannel) {
    TellUncaughtThrow(*AbortChannel);
    TellFaultAndWait(*AbortChannel, &info);
  }
}

} // namespace

void WatchAborts(Channel &Out) {
  AbortChannel = &Out;
  std::signal(SIGABRT, OnAbort);
}

void TellFaultAndWait(Channel &Out, EXCEPTION_POINTERS *Info) {
  const EXCEPTION_RECORD &record = *Info->ExceptionRecord;
  Fault fault;
  fault.Code = record.ExceptionCode;
  fault.Thread = GetCurrentThreadId();
  fault.Address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  // An access violation or a failed page-in says what it touched, and how.
  if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record.NumberParameters >= 2) {
    fault.Accessed = record.ExceptionInformation[1];
    const ULONG_PTR kind = record.ExceptionInformation[0];
    fault.Access = kind == 0 ? "read" : kind == 1 ? "write" : kind == 8 ? "execute" : "";
  }
  fault.Context = reinterpret_cast<std::uintptr_t>(Info->ContextRecord);
  Released = 0;
  // Told without a release word where nothing could release it: the probe
  // then reads no stack and the crash goes on at once.
  const bool readable = MemoryReadable();
  fault.Release = readable ? reinterpret_cast<std::uintptr_t>(&Released) : 0;
  Out.Send(EncodeFault(fault));
  for (int i = 0; readable && i < WaitSteps && !Released; ++i)
    Sleep(50);
}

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
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::string arguments = " --inspect " + std::to_string(GetProcessId(Process)) + " " +
                                std::to_string(From ? From->Thread : 0) + " " +
                                std::to_string(From ? From->Context : 0) + (AllThreads ? " all" : " one");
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
    if (exited)
      break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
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
  if (timedOut)
    result.Error = "the inspector did not finish within 20 seconds";
  else if (result.Threads.empty() && result.Error.empty())
    result.Error = "the inspector failed (exit code " + std::to_string(code) + ")";
  return result;
}

void ReleaseWorker(HANDLE Process, std::uint64_t Address) {
  if (Address == 0)
    return;
  const std::uint64_t one = 1;
  SIZE_T written = 0;
  WriteProcessMemory(Process, reinterpret_cast<void *>(static_cast<std::uintptr_t>(Address)), &one, sizeof one,
                     &written);
}

} // namespace probe
