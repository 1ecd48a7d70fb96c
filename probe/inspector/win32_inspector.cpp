// The probe's inspector on Windows: the probe itself started with
// --inspect, which suspends the worker's threads and walks their stacks with
// DbgHelp (which, under Wine, also reads MinGW's DWARF), writing the lines
// of stack.h. A process of its own, so that a hostile debug section takes
// down only this; DbgHelp is loaded only here, so the probe pays nothing
// for it unless something failed.
#include <windows.h>

#include <dbghelp.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <kit/os.h>

#include "inspector/inspector.h"
#include "protocol/stack_lines.h"

namespace probe {

namespace {

// Deeper than any stack worth reading: the frames told, once a frame
// repeated in a row is told once; and the frames walked, enough for a
// recursion that overflowed the stack to be counted and its caller seen,
// within a time well inside the probe's wait for the inspector.
constexpr std::size_t MaxFrames = 64;
constexpr std::size_t MaxWalked = 200'000;
constexpr ULONGLONG WalkMilliseconds = 6000;

struct DbgHelp {
  decltype(&SymSetOptions) SetOptions = nullptr;
  decltype(&SymInitializeW) Initialize = nullptr;
  decltype(&StackWalk64) Walk = nullptr;
  decltype(&SymFunctionTableAccess64) FunctionTable = nullptr;
  decltype(&SymGetModuleBase64) ModuleBase = nullptr;
  decltype(&SymFromAddr) FromAddress = nullptr;
  decltype(&SymGetLineFromAddr64) LineFromAddress = nullptr;
  decltype(&UnDecorateSymbolName) Undecorate = nullptr;

  bool Load() {
    const HMODULE module = LoadLibraryW(L"dbghelp.dll");
    if (module == nullptr)
      return false;
    const auto find = [&](auto &Pointer, const char *Name) {
      Pointer = reinterpret_cast<std::remove_reference_t<decltype(Pointer)>>(
          reinterpret_cast<void *>(GetProcAddress(module, Name)));
      return Pointer != nullptr;
    };
    return find(SetOptions, "SymSetOptions") && find(Initialize, "SymInitializeW") && find(Walk, "StackWalk64") &&
           find(FunctionTable, "SymFunctionTableAccess64") && find(ModuleBase, "SymGetModuleBase64") &&
           find(FromAddress, "SymFromAddr") && find(LineFromAddress, "SymGetLineFromAddr64") &&
           find(Undecorate, "UnDecorateSymbolName");
  }
};

void Say(const std::string &Line) {
  const std::string text = Line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Demangle(const DbgHelp &Help, const char *Name) {
  if (std::strncmp(Name, "_Z", 2) == 0) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(Name, nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string();
  }
  if (Name[0] == '?') {
    char text[1024];
    if (Help.Undecorate(Name, text, sizeof text, UNDNAME_COMPLETE) != 0)
      return text;
  }
  return {};
}

Frame Describe(const DbgHelp &Help, HANDLE Process, DWORD64 Address, bool Innermost) {
  Frame f;
  f.Address = Address;
  // A return address lies after its call, perhaps in the next function.
  const DWORD64 lookup = Innermost || Address == 0 ? Address : Address - 1;
  const DWORD64 base = Help.ModuleBase(Process, lookup);
  if (base != 0) {
    wchar_t path[MAX_PATH * 2];
    const DWORD length =
        GetModuleFileNameExW(Process, reinterpret_cast<HMODULE>(base), path, sizeof path / sizeof path[0]);
    f.Module = kit::Narrow(std::wstring(path, length));
    f.Offset = Address - base;
  }
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 1024];
  auto *symbol = reinterpret_cast<SYMBOL_INFO *>(buffer);
  std::memset(buffer, 0, sizeof buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1023;
  DWORD64 displacement = 0;
  if (Help.FromAddress(Process, lookup, &displacement, symbol) && symbol->NameLen > 0) {
    f.Symbol.assign(symbol->Name, std::min<ULONG>(symbol->NameLen, 1023));
    f.Demangled = Demangle(Help, f.Symbol.c_str());
    f.SymbolOffset = displacement + (Address - lookup);
  }
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD column = 0;
  if (Help.LineFromAddress(Process, lookup, &column, &line) && line.FileName) {
    f.File = line.FileName;
    f.Line = line.LineNumber;
  }
  return f;
}

void WalkThread(const DbgHelp &Help, HANDLE Process, DWORD Id, std::uint64_t FaultContext) {
  const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, Id);
  if (thread == nullptr)
    return;
  const bool suspended = SuspendThread(thread) != static_cast<DWORD>(-1);
  auto context = std::make_unique<CONTEXT>();
  bool haveContext = false;
  if (FaultContext != 0) {
    // The context the exception was raised in, kept by the worker's handler.
    SIZE_T got = 0;
    haveContext = ReadProcessMemory(Process, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(FaultContext)),
                                    context.get(), sizeof(CONTEXT), &got) &&
                  got == sizeof(CONTEXT);
  } else {
    context->ContextFlags = CONTEXT_FULL;
    haveContext = GetThreadContext(thread, context.get());
  }
  Say(EncodeThread(Id));
  if (haveContext) {
    STACKFRAME64 frame{};
#if defined(_WIN64)
    constexpr DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context->Rip;
    frame.AddrFrame.Offset = context->Rbp;
    frame.AddrStack.Offset = context->Rsp;
#else
    constexpr DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context->Eip;
    frame.AddrFrame.Offset = context->Ebp;
    frame.AddrStack.Offset = context->Esp;
#endif
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Mode = AddrModeFlat;
    DWORD64 lastStack = 0;
    // Wine's DbgHelp walks a few dozen frames a second on a deep stack: a
    // recursion is walked as far as the time allows, and told folded.
    std::vector<Spot> walked;
    const ULONGLONG started = GetTickCount64();
    while (walked.size() < MaxWalked && GetTickCount64() - started < WalkMilliseconds) {
      if (!Help.Walk(machine, Process, thread, &frame, context.get(), nullptr, Help.FunctionTable, Help.ModuleBase,
                     nullptr) ||
          frame.AddrPC.Offset == 0)
        break;
      walked.push_back({frame.AddrPC.Offset, walked.empty()});
      // A walk that stands still (a frame the unwinder cannot leave) would
      // repeat it to the end.
      if (walked.size() > 1 && frame.AddrStack.Offset == lastStack)
        break;
      lastStack = frame.AddrStack.Offset;
    }
    for (const Spot &spot : FoldedSpots(walked, MaxFrames)) {
      Frame f = Describe(Help, Process, spot.Address, spot.Activation);
      f.Repeated = spot.Repeated;
      Say(EncodeFrame(f));
    }
  }
  if (suspended)
    ResumeThread(thread);
  CloseHandle(thread);
}

} // namespace

int RunAsInspector(const std::vector<std::string> &Arguments) {
  // --inspect PID THREAD CONTEXT all|one, numbers in decimal.
  if (Arguments.size() != 5)
    return 2;
  DWORD pid = 0, only = 0;
  std::uint64_t faultContext = 0;
  try {
    pid = static_cast<DWORD>(std::stoul(Arguments[1]));
    only = static_cast<DWORD>(std::stoul(Arguments[2]));
    faultContext = std::stoull(Arguments[3]);
  } catch (const std::exception &) {
    return 2;
  }
  const bool all = Arguments[4] == "all";
  DbgHelp help;
  if (!help.Load()) {
    Say(EncodeError("DbgHelp cannot be loaded"));
    return 1;
  }
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) {
    Say(EncodeError("cannot open the worker process (error " + std::to_string(GetLastError()) + ")"));
    return 1;
  }
  // A system that lets no process's memory be read fails DbgHelp with a
  // bare "invalid parameter": said as what it is. kernel32 lies at the same
  // address in every process.
  char magic[2];
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, GetModuleHandleW(L"kernel32.dll"), magic, sizeof magic, &got)) {
    Say(EncodeError(MemoryUnreadable));
    return 1;
  }
  // Debug information is looked for beside the modules and here, never
  // fetched from a symbol server.
  help.SetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  wchar_t here[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, here);
  if (!help.Initialize(process, length > 0 && length < MAX_PATH ? here : L".", TRUE)) {
    Say(EncodeError("DbgHelp cannot read the worker's modules (error " + std::to_string(GetLastError()) + ")"));
    return 1;
  }
  if (!all) {
    WalkThread(help, process, only, faultContext);
    return 0;
  }
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    Say(EncodeError("cannot list the worker's threads"));
    return 1;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::vector<DWORD> threads;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == pid)
      threads.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  for (const DWORD id : threads)
    WalkThread(help, process, id, id == only ? faultContext : 0);
  return 0;
}

} // namespace probe
