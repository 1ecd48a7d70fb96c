// The probe's side of a Windows worker: probe-worker.exe beside it (which
// carries the host's manifest and DLLs), or else the probe itself, started
// with --worker in a job object and followed through a pipe.
#include <stdlib.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>

#include <kit/os.h>

#include "os/win32_os.h"
#include "platform.h"
#include "protocol/hex.h"
#include "supervisor/win32_inspect.h"

namespace probe {

namespace {

using kit::Widen;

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
class JobChild : public Child {
public:
  JobChild(HANDLE Process, HANDLE Job, HANDLE Pipe, std::wstring Link, std::string Token)
      : process_(Process), job_(Job), pipe_(Pipe), link_(std::move(Link)) {
    token_ = std::move(Token);
    read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~JobChild() override {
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

  Inspection ReadStacks(const Fault *From, bool AllThreads) override {
    return InspectWorker(process_, From, AllThreads);
  }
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
std::vector<std::unique_ptr<JobChild>> *Dismissed = new std::vector<std::unique_ptr<JobChild>>;

} // namespace

std::string HostImageWorkerPath() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty())
    return {};
  const std::string path = JoinPath(folder, "probe-worker.exe");
  return KindOf(path) == FileKind::Regular ? path : std::string();
}

namespace {

// The worker's standard input: a pipe that holds the run's token, written
// before the worker starts, and nothing more.
HANDLE TokenPipe(const std::string &Token, SECURITY_ATTRIBUTES &Inherit) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &Inherit, 0))
    return nullptr;
  const std::string line = Token + "\n";
  DWORD written = 0;
  const bool handed =
      WriteFile(writeEnd, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  CloseHandle(writeEnd);
  if (!handed) {
    CloseHandle(readEnd);
    return nullptr;
  }
  return readEnd;
}

// Closes the probe's own process to its workers: the library's code runs
// as the same user, and could otherwise end the probe (with exit code 0 and
// no report) or take its handles (its stdout). Anyone may wait on it and
// ask after it, no more; the owner's implicit right to rewrite that is
// taken away (OWNER RIGHTS), and where the system lets the owner be the
// system's account (Wine, which grants an owner that right regardless) it
// is made so. A process with the debug privilege enabled passes all this.
void CloseProbeProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr DWORD open = READ_CONTROL | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
    const std::wstring rules = L"D:P(A;;" + std::to_wstring(open) + L";;;WD)(A;;" + std::to_wstring(open) + L";;;OW)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      BOOL present = FALSE, defaulted = FALSE;
      PACL dacl = nullptr;
      if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present)
        SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                        nullptr);
      LocalFree(descriptor);
    }
    PSID system = nullptr;
    if (ConvertStringSidToSidW(L"S-1-5-18", &system)) {
      SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr,
                      nullptr);
      LocalFree(system);
    }
  });
}

} // namespace

std::unique_ptr<Child> StartChild(const WorkerRequest &Request, const std::string &Executable, std::string &Error) {
  CloseProbeProcess();
  std::string token;
  if (!DrawToken(token)) {
    Error = "cannot draw the run's token";
    return nullptr;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!MakeWorkerPipe(readEnd, writeEnd, inherit)) {
    Error = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  const HANDLE secret = TokenPipe(token, inherit);
  if (secret == nullptr) {
    Error = "cannot hand the worker its token (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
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
  // Every argument is digits or hex: none needs quoting.
  std::string arguments = " --worker";
  for (const std::string &argument : EncodeRequest(reinterpret_cast<std::uintptr_t>(writeEnd), Request))
    arguments += " " + argument;
  std::wstring command = L"\"" + self + L"\"" + Widen(arguments);
  // The worker inherits its three handles and nothing else: not the
  // probe's stdout (the report), nor another worker's channel.
  std::vector<HANDLE> inherited{writeEnd, secret};
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE)
    inherited.push_back(errors);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributeBytes(size);
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
  const bool listed = size != 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = secret;
  startup.StartupInfo.hStdOutput = errors;
  startup.StartupInfo.hStdError = errors;
  startup.lpAttributeList = listed ? attributes : nullptr;
  PROCESS_INFORMATION process{};
  SetErrorMode(QuietErrorMode); // inherited by the worker
  // No console: its output goes through the handles given, and a console of
  // its own would cost a console host process under Wine.
  // A start refused for want of resources of the moment (Wine's, on a
  // loaded machine, comes as an internal error) is tried again: no process
  // was made, and the worker's program is not at fault.
  BOOL started = FALSE;
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0)
      Sleep(50U << attempt);
    started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | DETACHED_PROCESS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                             nullptr, &startup.StartupInfo, &process);
    failure = GetLastError();
    if (started || (failure != ERROR_INTERNAL_ERROR && failure != ERROR_NOT_ENOUGH_MEMORY &&
                    failure != ERROR_NO_SYSTEM_RESOURCES && failure != ERROR_COMMITMENT_LIMIT))
      break;
  }
  if (listed)
    DeleteProcThreadAttributeList(attributes);
  CloseHandle(writeEnd);
  CloseHandle(secret);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE)
    CloseHandle(errors);
  if (!started) {
    Error = "cannot start a worker process (error " + std::to_string(failure) + ")";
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
  return std::make_unique<JobChild>(process.hProcess, job, readEnd, std::move(link), std::move(token));
}

void Dismiss(std::unique_ptr<Child> Done) {
  if (!Done)
    return;
  std::unique_ptr<JobChild> child(static_cast<JobChild *>(Done.release()));
  if (child->Linked())
    return; // freed now, ended and its link removed
  // It ends by itself after its last line; ending it here would cost the
  // run a round trip through the system. Those let go before that are
  // still there have had their time and are ended now, the rest when the
  // probe exits (their jobs end with it).
  std::vector<std::unique_ptr<JobChild>> gone;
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

void EndDismissed() {
  std::vector<std::unique_ptr<JobChild>> late;
  {
    const std::lock_guard<std::mutex> hold(DismissedLock);
    late.swap(*Dismissed);
  }
  for (const auto &child : late) {
    child->Kill();
    child->Wait();
  }
}

std::string SignalName(int Signal) { return "signal " + std::to_string(Signal); }

std::string ExceptionName(std::uint32_t Code) { return "0x" + HexCode(Code); }

void FaultEndsAs(const Fault &F, WorkerEnd &End) { End.Exception = F.Code; }

} // namespace probe
