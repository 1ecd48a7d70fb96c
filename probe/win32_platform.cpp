// The probe on Windows: files, console output, and a worker process
// (probe-worker.exe beside it, which carries the host's manifest and DLLs,
// or else the probe itself, both started with --worker) in a job object,
// watched through an
// anonymous pipe. No error box, crash dialog or debugger comes up: the error
// mode says so, and the worker's own exception filter reports a crash and
// ends the process before the system's handling starts.
#include <windows.h>

#include <cxxabi.h>
#include <delayimp.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <typeinfo>

#include <kit/os.h>

#include "main.h"
#include "platform.h"
#include "win32_where.h"
#include "worker.h"

namespace probe {

namespace {

constexpr UINT QuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

using kit::Narrow;
using kit::Widen;

std::string Hex(const std::string &Text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : Text) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out.empty() ? "-" : out;
}

std::string Unhex(const std::string &Text) {
  std::string out;
  if (Text == "-")
    return out;
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < Text.size(); i += 2)
    out += static_cast<char>(value(Text[i]) * 16 + value(Text[i + 1]));
  return out;
}

void Write(DWORD Which, const std::string &Text) {
  const HANDLE handle = GetStdHandle(Which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || Text.empty())
    return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 as it is, whatever its code page.
    const std::wstring wide = Widen(Text);
    DWORD written = 0;
    if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
      return;
    // A console that takes nothing (its host gone, under load): the bytes
    // as they are, so that an exit 1 never goes without its reason.
  }
  std::size_t done = 0;
  while (done < Text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, Text.data() + done, static_cast<DWORD>(Text.size() - done), &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

class PipeChannel : public Channel {
public:
  explicit PipeChannel(HANDLE Pipe) : pipe_(Pipe) {}
  void Send(const std::string &Line) override {
    const std::string text = Line + "\n";
    DWORD written = 0;
    WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

private:
  HANDLE pipe_;
};

// The worker's channel, for its exception handlers.
Channel *WorkerChannel = nullptr;
volatile LONG Loading = 0, LoadExceptionSent = 0;

bool IsFault(DWORD Code) { return (Code >> 28) == 0xC; }

std::string CodeText(DWORD Code) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(Code));
  return text;
}

// Codes that name what failed in their parameters: a delay-loaded DLL or
// function missing (its DelayLoadInfo), a function Wine has only as a stub
// (its DLL's and its own name), a C++ exception of GCC's (its
// _Unwind_Exception) or of Microsoft's (the thrown object's type
// information).
constexpr DWORD DelayModuleNotFound = 0xC06D007E, DelayProcedureNotFound = 0xC06D007F, WineStub = 0x80000100,
                GccThrow = 0x20474343, MicrosoftThrow = 0xE06D7363;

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

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (code == GccThrow)
    NoteThrow(*Info->ExceptionRecord);
  if (Loading && IsFault(code) && InterlockedExchange(&LoadExceptionSent, 1) == 0 && WorkerChannel) {
    WorkerChannel->Send({Event::LoadException, code});
    TellFaultAndWait(*WorkerChannel, Info);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (WorkerChannel) {
    TellWhatItNames(*WorkerChannel, *Info->ExceptionRecord);
    TellFaultAndWait(*WorkerChannel, Info);
    WorkerChannel->Send({Event::Exception, code});
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The program to start as the worker: Executable, or else this one. Neither
// Windows nor Wine starts a program whose path is longer than MAX_PATH, so
// from a deeper folder it is a link to that file (or a copy) in the
// temporary folder, which Link names for removal once the worker has ended.
std::wstring WorkerProgram(const std::string &Executable, std::wstring &Link) {
  const std::wstring self = Widen(Executable.empty() ? kit::ExecutablePath() : Executable);
  if (self.size() < MAX_PATH)
    return self;
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(GetTempPathW(MAX_PATH + 1, folder.data()));
  const std::wstring linked = folder + (Executable.empty() ? L"probe-bare-worker-" : L"probe-worker-") +
                              std::to_wstring(GetCurrentProcessId()) + L".exe";
  DeleteFileW(linked.c_str());
  if (folder.empty() ||
      (!CreateHardLinkW(linked.c_str(), self.c_str(), nullptr) && !CopyFileW(self.c_str(), linked.c_str(), FALSE)))
    return self;
  Link = linked;
  return linked;
}

// The worker's lines come through a pipe read with overlapped I/O: a read
// is always pending, and NextLine waits for it, the worker's end or the
// deadline at once. The probe sees a line as soon as it is written, with no
// polling delay and no thread of its own to start (under Wine a thread's
// start costs milliseconds, while the worker starts beside it).
class ChildWorker : public Worker {
public:
  ChildWorker(HANDLE Process, HANDLE Job, HANDLE Pipe, std::wstring Link)
      : process_(Process), job_(Job), pipe_(Pipe), link_(std::move(Link)) {
    read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ChildWorker() override {
    Kill();
    Wait();
    // A read still pending ends once every writer is gone; should one
    // outside the job hold the pipe, it is cancelled. Either way it has
    // finished with the buffer before the buffer goes.
    if (pending_) {
      if (WaitForSingleObject(read_.hEvent, 2000) != WAIT_OBJECT_0)
        CancelIoEx(pipe_, &read_);
      DWORD got = 0;
      GetOverlappedResult(pipe_, &read_, &got, TRUE);
    }
    if (read_.hEvent)
      CloseHandle(read_.hEvent);
    CloseHandle(pipe_);
    CloseHandle(process_);
    if (job_)
      CloseHandle(job_);
    if (!link_.empty())
      DeleteFileW(link_.c_str());
  }

  Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) override {
    for (;;) {
      if (TakeLine(buffer_, Line))
        return Read::Line;
      if (ended_)
        return Read::Closed;
      if (!pending_) {
        StartRead();
        continue;
      }
      DWORD wait = INFINITE;
      if (Deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*Deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
          return Read::TimedOut;
        wait = static_cast<DWORD>(std::min<long long>(left, 1 << 30));
      }
      if (exited_) {
        // Gone: what it wrote arrives promptly; something it started may
        // still hold the pipe open, so the pipe's end is not waited for.
        if (WaitForSingleObject(read_.hEvent, std::min<DWORD>(wait, 200)) == WAIT_OBJECT_0)
          FinishRead();
        else
          ended_ = true;
        continue;
      }
      const HANDLE events[] = {read_.hEvent, process_};
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, wait);
      if (which == WAIT_TIMEOUT)
        return Read::TimedOut;
      if (which == WAIT_OBJECT_0)
        FinishRead();
      else if (which == WAIT_OBJECT_0 + 1)
        exited_ = true;
      else
        ended_ = true; // the wait itself failed: nothing more can be read
    }
  }

  void Kill() override {
    if (job_)
      TerminateJobObject(job_, 1);
    TerminateProcess(process_, 1);
  }

  bool Gone() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  // Started through a link in the temporary folder, which goes with it.
  bool Linked() const { return !link_.empty(); }

  Inspection Inspect(const Fault *From, bool AllThreads) override { return InspectWorker(process_, From, AllThreads); }
  void Release(const Fault &From) override { ReleaseWorker(process_, From.Release); }
  // Its threads are suspended and read as they are.
  bool Pause() override { return false; }

  WorkerEnd Wait() override {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    WorkerEnd end;
    if (IsFault(code))
      end.Exception = code;
    else
      end.Status = code;
    return end;
  }

private:
  // Starts the next read, which completes now or later through the event.
  void StartRead() {
    if (read_.hEvent == nullptr) {
      ended_ = true;
      return;
    }
    if (ReadFile(pipe_, chunk_, sizeof chunk_, nullptr, &read_) || GetLastError() == ERROR_IO_PENDING)
      pending_ = true;
    else
      ended_ = true; // every writer gone
  }

  void FinishRead() {
    pending_ = false;
    DWORD got = 0;
    if (GetOverlappedResult(pipe_, &read_, &got, FALSE))
      buffer_.append(chunk_, got);
    else
      ended_ = true;
  }

  HANDLE process_, job_, pipe_;
  std::wstring link_;
  OVERLAPPED read_{};
  char chunk_[4096];
  std::string buffer_;
  bool pending_ = false, ended_ = false, exited_ = false;
};

// A pipe from the worker: a read end for overlapped I/O, which CreatePipe's
// pipes do not take, so a named one, made by this process alone (its first
// instance, its only one, local) and connected to at once; and a plain
// write end that the worker inherits.
bool MakeWorkerPipe(HANDLE &ReadEnd, HANDLE &WriteEnd, SECURITY_ATTRIBUTES &Inherit) {
  static volatile LONG serial = 0;
  const std::wstring name = L"\\\\.\\pipe\\probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(InterlockedIncrement(&serial));
  ReadEnd = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                             64 * 1024, 0, nullptr);
  if (ReadEnd == INVALID_HANDLE_VALUE)
    return false;
  WriteEnd = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &Inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (WriteEnd == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(ReadEnd);
    SetLastError(error);
    return false;
  }
  return true;
}

// Workers ended but not waited for: each is freed once it has gone (its
// pending read then ends at once), the rest when the probe exits, which
// waits for none of them.
std::mutex DismissedLock;
std::vector<std::unique_ptr<ChildWorker>> *Dismissed = new std::vector<std::unique_ptr<ChildWorker>>;

int RunAsWorker(const std::vector<std::string> &Arguments) {
  // --worker CHANNEL PATH EXPORT CALLS LINGER-MILLISECONDS, the texts in
  // hex; only the probe starts it this way.
  if (Arguments.size() != 6)
    return 2;
  HANDLE pipe = nullptr;
  WorkerRequest request;
  try {
    pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(Arguments[1])));
    request = {Unhex(Arguments[2]), Unhex(Arguments[3]), static_cast<std::uint32_t>(std::stoul(Arguments[4])),
               static_cast<std::uint32_t>(std::stoul(Arguments[5]))};
  } catch (const std::exception &) {
    return 2;
  }
  PipeChannel channel(pipe);
  RunWorker(channel, request);
  FlushLibraryOutput();
  // Ends here, without detaching the library: its code has been judged.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

} // namespace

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

Format NativeFormat() { return Format::Pe; }

const char *SystemName() { return "Windows"; }

FileKind Inspect(const std::string &Path) {
  const DWORD attributes = GetFileAttributesW(Widen(Path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_ACCESS_DENIED ? FileKind::Denied : FileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return FileKind::Directory;
  return attributes & FILE_ATTRIBUTE_DEVICE ? FileKind::Other : FileKind::Regular;
}

ReadStatus ReadFileStart(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> &Bytes) {
  const HANDLE file =
      CreateFileW(Widen(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_ACCESS_DENIED ? ReadStatus::Denied : ReadStatus::Failed;
  Bytes.clear();
  std::vector<std::uint8_t> chunk(65536);
  while (Bytes.size() < Limit) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(chunk.size(), Limit - Bytes.size()));
    if (!ReadFile(file, chunk.data(), want, &got, nullptr)) {
      CloseHandle(file);
      return ReadStatus::Failed;
    }
    if (got == 0)
      break;
    Bytes.insert(Bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  CloseHandle(file);
  return ReadStatus::Ok;
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr)
    UnmapViewOfFile(mapping_);
}

ReadStatus MapFile(const std::string &Path, MappedFile &File) {
  const HANDLE file =
      CreateFileW(Widen(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_ACCESS_DENIED ? ReadStatus::Denied : ReadStatus::Failed;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return ReadStatus::Failed;
  }
  if (size.QuadPart == 0) {
    CloseHandle(file);
    return ReadStatus::Ok;
  }
  void *view = nullptr;
  if (static_cast<std::uint64_t>(size.QuadPart) <= SIZE_MAX)
    if (const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);
    }
  CloseHandle(file);
  if (view == nullptr) {
    const ReadStatus read = ReadFileStart(Path, ReadLimit, File.bytes_);
    File.data_ = File.bytes_.data();
    File.size_ = File.bytes_.size();
    File.whole_ = File.bytes_.size() == static_cast<std::uint64_t>(size.QuadPart);
    return read;
  }
  File.mapping_ = view;
  File.data_ = static_cast<const std::uint8_t *>(view);
  File.size_ = static_cast<std::size_t>(size.QuadPart);
  return ReadStatus::Ok;
}

bool SomethingAt(const std::string &Path) {
  if (GetFileAttributesW(Widen(Path).c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Windows links are rare and the loader follows them as files: none is told apart.
std::string LinkTarget(const std::string &) { return {}; }

std::string ExecutableDirectory() {
  return Narrow(std::filesystem::path(Widen(kit::ExecutablePath())).parent_path().wstring());
}

std::string CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  path.resize(length < size ? length : 0);
  return Narrow(path);
}

std::string JoinPath(const std::string &Folder, const std::string &Path) {
  return Narrow((std::filesystem::path(Widen(Folder)) / Widen(Path)).lexically_normal().wstring());
}

bool IsAbsolutePath(const std::string &Path) { return std::filesystem::path(Widen(Path)).is_absolute(); }

std::string FileName(const std::string &Path) {
  return Narrow(std::filesystem::path(Widen(Path)).filename().wstring());
}

void WriteOutput(const std::string &Text) { Write(STD_OUTPUT_HANDLE, Text); }
void WriteError(const std::string &Text) { Write(STD_ERROR_HANDLE, Text); }

std::string HostImageWorker() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty())
    return {};
  const std::string path = JoinPath(folder, "probe-worker.exe");
  return Inspect(path) == FileKind::Regular ? path : std::string();
}

std::unique_ptr<Worker> StartWorker(const WorkerRequest &Request, const std::string &Executable, std::string &Error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!MakeWorkerPipe(readEnd, writeEnd, inherit)) {
    Error = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // The library's own output goes to the probe's stderr, never into the report.
  HANDLE errors = nullptr;
  const HANDLE ours = GetStdHandle(STD_ERROR_HANDLE);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS))
    errors =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  std::wstring link;
  const std::wstring self = WorkerProgram(Executable, link);
  std::wstring command = L"\"" + self + L"\" --worker " +
                         Widen(std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)) + " " + Hex(Request.Path) +
                               " " + Hex(Request.Export) + " " + std::to_string(Request.Calls) + " " +
                               std::to_string(Request.LingerMilliseconds));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  SetErrorMode(QuietErrorMode); // inherited by the worker
  // No console: its output goes through the handles given, and a console of
  // its own would cost a console host process under Wine.
  const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE)
    CloseHandle(errors);
  if (!started) {
    Error = "cannot start a worker process (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(readEnd);
    if (!link.empty())
      DeleteFileW(link.c_str());
    return nullptr;
  }
  // Whatever the library starts ends with the worker.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return std::make_unique<ChildWorker>(process.hProcess, job, readEnd, std::move(link));
}

void Dismiss(std::unique_ptr<Worker> Done) {
  if (!Done)
    return;
  std::unique_ptr<ChildWorker> child(static_cast<ChildWorker *>(Done.release()));
  if (child->Linked())
    return; // freed now, ended and its link removed
  // It ends by itself after its last line; ending it here would cost the
  // run a round trip through the system. Those let go before that are
  // still there have had their time and are ended now, the rest when the
  // probe exits (their jobs end with it).
  std::vector<std::unique_ptr<ChildWorker>> gone;
  {
    const std::lock_guard<std::mutex> hold(DismissedLock);
    auto &list = *Dismissed;
    const auto ended = std::stable_partition(list.begin(), list.end(), [](const auto &W) { return !W->Gone(); });
    std::move(ended, list.end(), std::back_inserter(gone));
    list.erase(ended, list.end());
    for (const auto &late : list)
      late->Kill();
    list.push_back(std::move(child));
  }
}

std::string SignalName(int Signal) { return "signal " + std::to_string(Signal); }

std::string ExceptionName(std::uint32_t Code) { return "0x" + CodeText(Code); }

void PrepareWorkerProcess(Channel &Out) {
  SetErrorMode(QuietErrorMode);
  WorkerChannel = &Out;
  AddVectoredExceptionHandler(1, NoteLoadException);
  SetUnhandledExceptionFilter(ReportCrash);
  WatchAborts(Out);
}

void WatchLoading(bool On) { InterlockedExchange(&Loading, On ? 1 : 0); }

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

bool IsCode(const void *Address) {
  MEMORY_BASIC_INFORMATION memory{};
  if (VirtualQuery(Address, &memory, sizeof memory) == 0)
    return false;
  return (memory.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

} // namespace probe

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(kit::Narrow(argv[i]));
  if (!arguments.empty() && arguments.front() == "--worker")
    return probe::RunAsWorker(arguments);
#if defined(PROBE_WORKER_ONLY)
  return 2;
#else
  if (!arguments.empty() && arguments.front() == "--inspect")
    return probe::RunAsInspector(arguments);
  return probe::Main(arguments);
#endif
}
