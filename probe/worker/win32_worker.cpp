// The Windows worker process: started with --worker by the probe (the
// probe itself in its bare image, or probe-worker.exe, which carries the
// host's manifest and DLLs). No error box, crash dialog or debugger comes
// up: the error mode says so, and the worker's own exception filter tells a
// crash and ends the process before the system's handling starts.
#include "worker/win32_worker.h"

#include <windows.h>

#include <cxxabi.h>
#include <delayimp.h>
#include <unwind.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <kit/os.h>

#include "os/win32_os.h"
#include "platform.h"
#include "worker/win32_fault_handlers.h"
#include "worker/worker.h"

namespace probe {

namespace {

class PipeChannel : public Channel {
public:
  explicit PipeChannel(HANDLE Pipe) : pipe_(Pipe) {}
  void Write(const std::string &Text) override {
    DWORD written = 0;
    WriteFile(pipe_, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  }

private:
  HANDLE pipe_;
};

// The worker's channel, for its exception handlers.
Channel *WorkerChannel = nullptr;
volatile LONG Loading = 0, LoadExceptionSent = 0;
// The process's end with the library loaded, once every call returned: a
// fault in its DllMain or TLS callback at the detach, which the loader may
// catch and go on past, is told first as it happens.
volatile LONG Exiting = 0, ExitFaultSent = 0;
// A call's stack overflow, told from the first handler.
volatile LONG OverflowTold = 0;

bool Readable(const void *At, std::size_t Size) {
  auto address = reinterpret_cast<std::uintptr_t>(At);
  const std::uintptr_t end = address + Size;
  if (address == 0 || end < address)
    return false;
  while (address < end) {
    MEMORY_BASIC_INFORMATION memory{};
    if (VirtualQuery(reinterpret_cast<const void *>(address), &memory, sizeof memory) == 0 ||
        memory.State != MEM_COMMIT || (memory.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
      return false;
    address = reinterpret_cast<std::uintptr_t>(memory.BaseAddress) + memory.RegionSize;
  }
  return true;
}

// A name the exception points at, read only where it is readable.
std::string NameAt(const char *At) {
  std::string name;
  for (std::size_t i = 0; i < 1024 && Readable(At + i, 1) && At[i] != '\0'; ++i)
    name += At[i];
  return name.empty() ? "?" : name;
}

// GCC's exception header, which lies just before its _Unwind_Exception, as
// the Itanium C++ ABI lays it out; only its type and count of handlers are
// read.
struct CxaException {
  const std::type_info *Type;
  void (*Destructor)(void *);
  void (*Unexpected)();
  void (*Terminate)();
  CxaException *Next;
  int HandlerCount;
  int HandlerSwitchValue;
  const unsigned char *ActionRecord;
  const unsigned char *LanguageSpecificData;
  _Unwind_Ptr CatchTemp;
  void *AdjustedPointer;
  _Unwind_Exception UnwindHeader;
};
constexpr std::uint64_t GccClass = 0x474E5543432B2B00; // "GNUCC++\0": a primary exception

// The C++ exception last thrown on the worker's threads: its header, the
// thread, and its type's mangled name (the library's, valid while it is
// loaded). Told if an abort follows while the exception is still handled
// by std::terminate rather than freed by a catch.
const CxaException *volatile Thrown = nullptr;
const std::type_info *volatile ThrownType = nullptr;
volatile DWORD ThrownOn = 0;

void NoteThrow(const EXCEPTION_RECORD &Record) {
  if (Record.NumberParameters < 1)
    return;
  const auto *unwind = reinterpret_cast<const _Unwind_Exception *>(Record.ExceptionInformation[0]);
  if (!Readable(unwind, sizeof *unwind) || unwind->exception_class != GccClass)
    return;
  const auto *header = reinterpret_cast<const CxaException *>(unwind + 1) - 1;
  if (!Readable(header, sizeof *header) || !Readable(header->Type, sizeof(std::type_info)))
    return;
  Thrown = header;
  ThrownType = header->Type;
  ThrownOn = GetCurrentThreadId();
}

std::string Demangled(const std::string &Name) {
  int status = 0;
  char *text = abi::__cxa_demangle(Name.c_str(), nullptr, nullptr, &status);
  const std::string out = status == 0 && text ? text : Name;
  std::free(text);
  return out;
}

// A type thrown by Microsoft's C++ runtime: the first of the thrown
// object's catchable types, by its decorated name (".?AVrefused@fixture@@").
std::string MicrosoftType(const EXCEPTION_RECORD &Record) {
#if defined(_WIN64)
  if (Record.NumberParameters < 4)
    return {};
  const auto base = static_cast<std::uintptr_t>(Record.ExceptionInformation[3]);
#else
  if (Record.NumberParameters < 3)
    return {};
  const std::uintptr_t base = 0;
#endif
  const auto *info = reinterpret_cast<const std::int32_t *>(Record.ExceptionInformation[2]);
  if (!Readable(info, 16))
    return {};
  const auto *types = reinterpret_cast<const std::int32_t *>(base + static_cast<std::uint32_t>(info[3]));
  if (!Readable(types, 8) || types[0] < 1)
    return {};
  const auto *catchable = reinterpret_cast<const std::int32_t *>(base + static_cast<std::uint32_t>(types[1]));
  if (!Readable(catchable, 8))
    return {};
  const auto *descriptor = reinterpret_cast<const char *>(base + static_cast<std::uint32_t>(catchable[1]));
  if (!Readable(descriptor, 2 * sizeof(void *)))
    return {};
  return NameAt(descriptor + 2 * sizeof(void *));
}

// A decorated type name as C++ spells it: ".?AVrefused@fixture@@" is
// "class fixture::refused"; one with templates or other special parts
// stays as it is.
std::string UndecoratedType(const std::string &Name) {
  const bool isClass = Name.rfind(".?AV", 0) == 0, isStruct = Name.rfind(".?AU", 0) == 0;
  if ((!isClass && !isStruct) || Name.size() < 7 || Name.compare(Name.size() - 2, 2, "@@") != 0)
    return Name;
  std::string spelled;
  const std::string parts = Name.substr(4, Name.size() - 6);
  for (std::size_t start = 0; start <= parts.size();) {
    const std::size_t end = std::min(parts.find('@', start), parts.size());
    const std::string part = parts.substr(start, end - start);
    if (part.empty() || part[0] == '?' || std::isdigit(static_cast<unsigned char>(part[0])))
      return Name;
    spelled = spelled.empty() ? part : part + "::" + spelled;
    start = end + 1;
  }
  return (isClass ? "class " : "struct ") + spelled;
}

// Before a crash is told: what its exception names.
void TellWhatItNames(Channel &Out, const EXCEPTION_RECORD &Record) {
  const DWORD code = Record.ExceptionCode;
  if ((code == DelayModuleNotFound || code == DelayProcedureNotFound) && Record.NumberParameters >= 1) {
    const auto *info = reinterpret_cast<const DelayLoadInfo *>(Record.ExceptionInformation[0]);
    if (!Readable(info, sizeof *info))
      return;
    const std::string function =
        !info->dlp.fImportByName ? "#" + std::to_string(info->dlp.dwOrdinal) : NameAt(info->dlp.szProcName);
    Out.Send({Event::DelayLoad, code, 0, NameAt(info->szDll) + " " + function});
  } else if (code == WineStub && Record.NumberParameters >= 2) {
    Out.Send({Event::Stub, 0, 0,
              NameAt(reinterpret_cast<const char *>(Record.ExceptionInformation[0])) + " " +
                  NameAt(reinterpret_cast<const char *>(Record.ExceptionInformation[1]))});
  } else if (code == MicrosoftThrow) {
    if (const std::string type = MicrosoftType(Record); !type.empty())
      Out.Send({Event::Thrown, 0, 0, UndecoratedType(type)});
  }
}

struct CrashReport {
  EXCEPTION_POINTERS *Info;
  DWORD Thread;
};

DWORD WINAPI TellFault(void *Data) {
  const auto *report = static_cast<const CrashReport *>(Data);
  TellFaultAndWait(*WorkerChannel, report->Info, report->Thread);
  return 0;
}

// Runs Tell for Info's fault, on a thread of its own where the faulting
// thread's stack ran out: that one has only the stack kept for its
// handlers, and the telling allocates.
void TellOffTheStack(LPTHREAD_START_ROUTINE Tell, EXCEPTION_POINTERS *Info) {
  CrashReport report{Info, GetCurrentThreadId()};
  const HANDLE teller = Info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW
                            ? CreateThread(nullptr, 256 * 1024, Tell, &report, 0, nullptr)
                            : nullptr;
  if (teller) {
    WaitForSingleObject(teller, INFINITE);
    CloseHandle(teller);
  } else {
    Tell(&report);
  }
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *Info);

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (code == GccThrow)
    NoteThrow(*Info->ExceptionRecord);
  if (Loading && IsFault(code) && InterlockedExchange(&LoadExceptionSent, 1) == 0 && WorkerChannel) {
    // A delay load that fails in an initialiser names its DLL and function
    // as it does in a call.
    if (code == DelayModuleNotFound || code == DelayProcedureNotFound)
      TellWhatItNames(*WorkerChannel, *Info->ExceptionRecord);
    WorkerChannel->Send({Event::LoadException, code});
    TellOffTheStack(TellFault, Info);
  } else if (Exiting && IsFault(code) && InterlockedExchange(&ExitFaultSent, 1) == 0 && WorkerChannel) {
    TellOffTheStack(TellFault, Info);
  } else if (code == EXCEPTION_STACK_OVERFLOW && !Loading && !Exiting && WorkerChannel &&
             InterlockedExchange(&OverflowTold, 1) == 0) {
    // A call's stack that ran out ends the process here, as Windows ends
    // it: past this first handler Wine's search for a frame's handler finds
    // no stack left and ends the thread untold (a plain program then ends
    // with status 0), before the last handler runs. A library that catches
    // its own overflow is rarer than one that dies of it.
    ReportCrash(Info);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI TellCrash(void *Data) {
  const auto *report = static_cast<const CrashReport *>(Data);
  const DWORD code = report->Info->ExceptionRecord->ExceptionCode;
  TellWhatItNames(*WorkerChannel, *report->Info->ExceptionRecord);
  TellFaultAndWait(*WorkerChannel, report->Info, report->Thread);
  WorkerChannel->Send({Event::Exception, code});
  return 0;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (WorkerChannel)
    TellOffTheStack(TellCrash, Info);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

namespace {

// The run's token, the one line on the worker's standard input, which then
// becomes NUL: the pipe is gone from the process before the library is
// loaded.
std::string ReadToken() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string token;
  char chunk[TokenDigits + 1];
  while (input != nullptr && input != INVALID_HANDLE_VALUE && token.size() < sizeof chunk) {
    DWORD got = 0;
    if (!ReadFile(input, chunk, static_cast<DWORD>(sizeof chunk - token.size()), &got, nullptr) || got == 0)
      break;
    token.append(chunk, got);
  }
  // The C runtime's descriptor 0 held the pipe: it now holds NUL, and so
  // does the standard handle that a library's own runtime starts from.
  if (const int nothing = _open("NUL", _O_RDONLY); nothing >= 0) {
    _dup2(nothing, 0);
    _close(nothing);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
  }
  DWORD flags = 0;
  if (input != nullptr && input != INVALID_HANDLE_VALUE && GetHandleInformation(input, &flags))
    CloseHandle(input);
  if (token.size() != sizeof chunk || token.back() != '\n')
    return {};
  token.pop_back();
  return token;
}

} // namespace

int RunAsWorker(const std::vector<std::string> &Arguments) {
  // Only the probe starts it, with EncodeRequest's arguments and the run's
  // token on its standard input.
  std::uint64_t handle = 0;
  const std::optional<WorkerRequest> request =
      Arguments.empty() ? std::nullopt
                        : DecodeRequest(std::vector<std::string>(Arguments.begin() + 1, Arguments.end()), handle);
  const std::string token = request ? ReadToken() : std::string();
  if (!IsToken(token))
    return 2;
  PipeChannel channel(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)));
  channel.Seal.SetToken(token);
  const bool called = RunWorker(channel, *request);
  FlushLibraryOutput();
  if (!called) {
    // Ends here, without detaching the library: its code has been judged.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
  }
  // Every call returned: it ends as the host ends, returning from its main
  // with the library loaded, whose DllMain and TLS callbacks see the
  // process detach, and whose atexit handlers and destructors run; how the
  // process ends is the probe's to judge.
  channel.Send({Event::Exit});
  InterlockedExchange(&Exiting, 1);
  std::exit(0);
}

void TellUncaughtThrow(Channel &Out) {
  const CxaException *header = Thrown;
  const std::type_info *type = ThrownType;
  // std::terminate holds it as a handler of its own (a catch that ended
  // would have freed it).
  if (!header || ThrownOn != GetCurrentThreadId() || !Readable(header, sizeof *header) || header->Type != type ||
      header->HandlerCount < 1 || header->UnwindHeader.exception_class != GccClass ||
      !Readable(type, 2 * sizeof(void *)))
    return;
  // std::type_info: its table of virtual functions, then its name.
  const auto *name = reinterpret_cast<const char *const *>(reinterpret_cast<const char *>(type) + sizeof(void *));
  std::string mangled = NameAt(*name);
  if (!mangled.empty() && mangled.front() == '*')
    mangled.erase(0, 1);
  Out.Send({Event::Thrown, 0, 0, Demangled(mangled)});
}

void PrepareWorkerProcess(Channel &Out) {
  SetErrorMode(QuietErrorMode);
  WorkerChannel = &Out;
  // Stack kept for the handler of a stack overflow on the thread that
  // calls the library: without it, small frames leave the handler none,
  // and the process ends untold.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  AddVectoredExceptionHandler(1, NoteLoadException);
  SetUnhandledExceptionFilter(ReportCrash);
  WatchAborts(Out);
}

void WatchLoading(bool On) { InterlockedExchange(&Loading, On ? 1 : 0); }

// No memory checker runs a Windows worker.
void CheckLeaksAfterCall(std::uint32_t) {}

void FlushLibraryOutput() {
  std::fflush(nullptr);
  // A library's stdio lives in the C runtime DLL it uses, whose buffers the
  // process's end would not write out, since the worker ends without
  // detaching anything.
  for (const wchar_t *runtime : {L"msvcrt.dll", L"ucrtbase.dll"}) {
    if (const HMODULE module = GetModuleHandleW(runtime)) {
      using FlushAll = int(__cdecl *)();
      if (const auto flush = reinterpret_cast<FlushAll>(reinterpret_cast<void *>(GetProcAddress(module, "_flushall"))))
        flush();
    }
  }
}

std::vector<std::string> NeededLibraries() {
  // The running program's own import table, as the loader used it.
  std::vector<std::string> names;
  const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0)
    return names;
  for (const auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry)
    names.emplace_back(reinterpret_cast<const char *>(base + entry->Name));
  return names;
}

std::optional<Message> LoadedModule(std::uint64_t Library) {
  const auto module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(Library));
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768)
      return std::nullopt;
    path.resize(path.size() * 2);
  }
  // Wine loads its own DLL of a name it keeps as builtin in place of the
  // file given, under that file's path; its mapped headers carry the mark
  // Wine's builtin DLLs carry after their DOS header.
  static constexpr char BuiltinMark[] = "Wine builtin DLL";
  const auto *base = reinterpret_cast<const char *>(module);
  const bool builtin = Readable(base + 0x40, sizeof BuiltinMark - 1) &&
                       std::equal(BuiltinMark, BuiltinMark + sizeof BuiltinMark - 1, base + 0x40);
  return Message{Event::Module, builtin ? 1u : 0u, 0, kit::Narrow(path)};
}

bool IsCode(const void *Address) {
  MEMORY_BASIC_INFORMATION memory{};
  if (VirtualQuery(Address, &memory, sizeof memory) == 0)
    return false;
  return (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

} // namespace probe
