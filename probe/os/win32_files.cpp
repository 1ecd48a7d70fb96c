// Files, paths and console output on Windows.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <kit/os.h>

#include "platform.h"

namespace probe {

namespace {

using kit::Narrow;
using kit::Widen;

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

} // namespace

Format NativeFormat() { return Format::Pe; }

const char *SystemName() { return "Windows"; }

FileKind KindOf(const std::string &Path) {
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

OpenedFile::~OpenedFile() {
  if (handle_ != -1)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadStatus OpenFile(const std::string &Path, OpenedFile &File) {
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
  File.handle_ = reinterpret_cast<std::intptr_t>(file);
  File.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return ReadStatus::Ok;
}

bool OpenedFile::ReadAt(std::uint64_t Offset, std::uint8_t *Into, std::size_t Length) {
  for (std::size_t done = 0; done < Length;) {
    // The offset given with each read: no file position is shared.
    OVERLAPPED at{};
    const std::uint64_t from = Offset + done;
    at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Length - done, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), Into + done, want, &got, &at) || got == 0)
      return false; // cut short meanwhile, or unreadable
    done += got;
  }
  return true;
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

namespace {

// What the relay's thread and the relay share: the thread may outlive the
// relay, blocked on a pipe that something the workers started still holds.
struct RelayState {
  HANDLE Real = nullptr, ReadEnd = nullptr;
  std::mutex Lock;
  bool Stopped = false; // nothing more reaches the real stderr
};

DWORD WINAPI CopyToReal(void *Parameter) {
  const std::shared_ptr<RelayState> state(*static_cast<std::shared_ptr<RelayState> *>(Parameter));
  delete static_cast<std::shared_ptr<RelayState> *>(Parameter);
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(state->ReadEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    const std::lock_guard<std::mutex> hold(state->Lock);
    if (state->Stopped)
      break;
    for (DWORD done = 0, written = 0; done < got; done += written)
      if (!WriteFile(state->Real, chunk + done, got - done, &written, nullptr) || written == 0)
        break;
  }
  return 0;
}

class PipeRelay : public ErrorRelay {
public:
  PipeRelay(std::shared_ptr<RelayState> State, HANDLE WriteEnd, HANDLE Thread)
      : state_(std::move(State)), write_(WriteEnd), thread_(Thread) {}
  PipeRelay(const PipeRelay &) = delete;
  PipeRelay &operator=(const PipeRelay &) = delete;
  ~PipeRelay() override { Finish(); }

  void Finish() override {
    if (finished_)
      return;
    finished_ = true;
    SetStdHandle(STD_ERROR_HANDLE, state_->Real);
    CloseHandle(write_);
    // The workers have ended, and with them their ends of the pipe: the
    // thread copies what they wrote and sees the pipe's end. Something they
    // left running is not waited for long, and from then on its output
    // goes nowhere.
    const bool ended = WaitForSingleObject(thread_, 2000) == WAIT_OBJECT_0;
    {
      const std::lock_guard<std::mutex> hold(state_->Lock);
      state_->Stopped = true;
    }
    if (ended)
      CloseHandle(state_->ReadEnd);
    CloseHandle(thread_);
  }

private:
  std::shared_ptr<RelayState> state_;
  HANDLE write_, thread_;
  bool finished_ = false;
};

} // namespace

std::unique_ptr<ErrorRelay> RelayErrors(const std::string &Before) {
  WriteError(Before);
  const HANDLE real = GetStdHandle(STD_ERROR_HANDLE);
  if (real == nullptr || real == INVALID_HANDLE_VALUE)
    return nullptr;
  auto state = std::make_shared<RelayState>();
  state->Real = real;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&state->ReadEnd, &writeEnd, nullptr, 64 * 1024))
    return nullptr;
  auto *shared = new std::shared_ptr<RelayState>(state);
  const HANDLE thread = CreateThread(nullptr, 0, CopyToReal, shared, 0, nullptr);
  if (thread == nullptr) {
    delete shared;
    CloseHandle(state->ReadEnd);
    CloseHandle(writeEnd);
    return nullptr;
  }
  // The workers take GetStdHandle's handle as theirs when they start.
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  return std::make_unique<PipeRelay>(state, writeEnd, thread);
}

void WriteOutput(const std::string &Text) { Write(STD_OUTPUT_HANDLE, Text); }
void WriteError(const std::string &Text) { Write(STD_ERROR_HANDLE, Text); }

} // namespace probe
