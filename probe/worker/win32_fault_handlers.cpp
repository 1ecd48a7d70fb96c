// A Windows worker's fault handlers: they tell the fault on its channel,
// with the address of the exception's context, and wait until the probe
// lets them go on; the probe runs its inspector on the worker meanwhile.
#include "worker/win32_fault_handlers.h"

#include <chrono>
#include <csignal>

#include "protocol/stack_lines.h"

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

void TellFaultAndWait(Channel &Out, EXCEPTION_POINTERS *Info, DWORD Thread) {
  const EXCEPTION_RECORD &record = *Info->ExceptionRecord;
  Fault fault;
  fault.Code = record.ExceptionCode;
  fault.Thread = Thread;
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

} // namespace probe
