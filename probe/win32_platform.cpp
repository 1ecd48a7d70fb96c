// The probe on Windows: files, console output, and a worker process (the
// probe itself, started with --worker) in a job object, watched through an
// anonymous pipe. No error box, crash dialog or debugger comes up: the error
// mode says so, and the worker's own exception filter reports a crash and
// ends the process before the system's handling starts.
#include <windows.h>

#include <cstdio>
#include <filesystem>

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
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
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

LONG WINAPI NoteLoadException(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (Loading && IsFault(code) && InterlockedExchange(&LoadExceptionSent, 1) == 0 && WorkerChannel) {
    WorkerChannel->Send({Event::LoadException, code});
    TellFaultAndWait(*WorkerChannel, Info);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *Info) {
  const DWORD code = Info->ExceptionRecord->ExceptionCode;
  if (WorkerChannel) {
    TellFaultAndWait(*WorkerChannel, Info);
    WorkerChannel->Send({Event::Exception, code});
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The program to start as the worker: this one. Neither Windows nor Wine
// starts a program whose path is longer than MAX_PATH, so from a deeper
// folder it is a link to this file (or a copy) in the temporary folder,
// which Link names for removal once the worker has ended.
std::wstring WorkerProgram(std::wstring &Link) {
  const std::wstring self = Widen(kit::ExecutablePath());
  if (self.size() < MAX_PATH)
    return self;
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(GetTempPathW(MAX_PATH + 1, folder.data()));
  const std::wstring linked = folder + L"probe-worker-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  DeleteFileW(linked.c_str());
  if (folder.empty() ||
      (!CreateHardLinkW(linked.c_str(), self.c_str(), nullptr) && !CopyFileW(self.c_str(), linked.c_str(), FALSE)))
    return self;
  Link = linked;
  return linked;
}

class ChildWorker : public Worker {
public:
  ChildWorker(HANDLE Process, HANDLE Job, HANDLE Pipe, std::wstring Link)
      : process_(Process), job_(Job), pipe_(Pipe), link_(std::move(Link)) {}
  ~ChildWorker() override {
    Kill();
    Wait();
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
      if (closed_)
        return Read::Closed;
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
        closed_ = true;
        continue;
      }
      if (available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe_, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) || got == 0)
          closed_ = true;
        else
          buffer_.append(chunk, got);
        continue;
      }
      if (exited_) {
        // Gone, and everything it wrote has been read; something it started
        // may still hold the pipe open.
        closed_ = true;
        continue;
      }
      DWORD wait = 20;
      if (Deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*Deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
          return Read::TimedOut;
        if (left < wait)
          wait = static_cast<DWORD>(left);
      }
      if (WaitForSingleObject(process_, wait) == WAIT_OBJECT_0)
        exited_ = true;
    }
  }

  void Kill() override {
    if (job_)
      TerminateJobObject(job_, 1);
    TerminateProcess(process_, 1);
  }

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
  HANDLE process_, job_, pipe_;
  std::wstring link_;
  std::string buffer_;
  bool closed_ = false, exited_ = false;
};

int RunAsWorker(const std::vector<std::string> &Arguments) {
  // --worker CHANNEL PATH EXPORT CALLS, the texts in hex; only the probe
  // starts it this way.
  if (Arguments.size() != 5)
    return 2;
  HANDLE pipe = nullptr;
  WorkerRequest request;
  try {
    pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(Arguments[1])));
    request = {Unhex(Arguments[2]), Unhex(Arguments[3]), static_cast<std::uint32_t>(std::stoul(Arguments[4]))};
  } catch (const std::exception &) {
    return 2;
  }
  PipeChannel channel(pipe);
  RunWorker(channel, request);
  // Ends here, without detaching the library: its code has been judged.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

} // namespace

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

std::unique_ptr<Worker> StartWorker(const WorkerRequest &Request, std::string &Error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    Error = "cannot make a pipe";
    return nullptr;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // The library's own output goes to the probe's stderr, never into the report.
  HANDLE errors = nullptr;
  const HANDLE ours = GetStdHandle(STD_ERROR_HANDLE);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS))
    errors =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  std::wstring link;
  const std::wstring self = WorkerProgram(link);
  std::wstring command = L"\"" + self + L"\" --worker " +
                         Widen(std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)) + " " + Hex(Request.Path) +
                               " " + Hex(Request.Export) + " " + std::to_string(Request.Calls));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  SetErrorMode(QuietErrorMode); // inherited by the worker
  const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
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
  if (!arguments.empty() && arguments.front() == "--inspect")
    return probe::RunAsInspector(arguments);
  return probe::Main(arguments);
}
