// The Windows side of runs in CI and of the watch: ReadDirectoryChangesW
// for changes, MoveFileExW for a report that appears whole.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>

#include <kit/os.h>

#include "platform.h"
#include "protocol/hex.h"
#include "protocol/worker_lines.h"

namespace probe {

namespace {

using kit::Narrow;
using kit::Widen;

// The code is read first because the calls that follow can replace it. FormatMessageW allocates
// the text, so it is copied and freed here; a code the system has no text for gives only the
// number. System messages end in a line break, which is trimmed so that the number follows on the
// same line, as in "Access is denied. (error 5)".
std::string LastError() {
  const DWORD code = GetLastError();
  wchar_t *text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::wstring message(text, length);
  LocalFree(text);
  while (!message.empty() && std::iswspace(message.back()))
    message.pop_back();
  return (message.empty() ? std::string() : Narrow(message) + " ") + "(error " + std::to_string(code) + ")";
}

// One folder's handle, read asynchronously; its event is set when a read
// has ended, that is when something changed.
struct Watched {
  HANDLE Folder = INVALID_HANDLE_VALUE;
  OVERLAPPED Overlapped{};
  bool Pending = false; // a read is under way
  // The system fills this while a read is pending, so the object must neither move nor go away
  // until then; the watch therefore holds each one by pointer. ReadDirectoryChangesW requires the
  // DWORD alignment.
  alignas(DWORD) std::uint8_t Buffer[16384];
};

constexpr DWORD Changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

// Returns at once with the read pending. FALSE leaves subfolders out. Pending records whether the
// destructor has a read to wait for.
bool StartRead(Watched &W) {
  W.Pending =
      ReadDirectoryChangesW(W.Folder, W.Buffer, sizeof W.Buffer, FALSE, Changes, nullptr, &W.Overlapped, nullptr) != 0;
  return W.Pending;
}

class DirectoryWatch : public FolderWatch {
public:
  ~DirectoryWatch() override {
    for (auto &w : watched_) {
      if (w->Folder != INVALID_HANDLE_VALUE) {
        if (w->Pending) {
          // Cancelling only asks for the end of the read. The waiting call after it makes sure the
          // system has finished with Buffer and Overlapped before they are freed.
          CancelIoEx(w->Folder, &w->Overlapped);
          DWORD ignored = 0;
          GetOverlappedResult(w->Folder, &w->Overlapped, &ignored, TRUE);
        }
        CloseHandle(w->Folder);
      }
      if (w->Overlapped.hEvent)
        CloseHandle(w->Overlapped.hEvent);
    }
  }

  bool Add(const std::string &Folder, std::string &Error) {
    auto w = std::make_unique<Watched>();
    // A manual-reset event: it stays set after a wait until Next resets it.
    w->Overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Every kind of sharing: the folder's files stay free to be written,
    // renamed and deleted while it is watched.
    w->Folder = CreateFileW(Widen(Folder.empty() ? "." : Folder).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    const bool ok = w->Overlapped.hEvent && w->Folder != INVALID_HANDLE_VALUE && StartRead(*w);
    if (!ok)
      Error = Folder + ": " + LastError();
    // Kept even after a failure, so that the destructor closes whichever of the two handles was
    // made.
    watched_.push_back(std::move(w));
    return ok;
  }

  // Waits on all folders at once and handles one per call. When two have changed, the lower index
  // is returned first; the other's event stays set, so the next call returns immediately.
  Wait Next(std::optional<std::chrono::milliseconds> For) override {
    std::vector<HANDLE> events;
    for (const auto &w : watched_)
      events.push_back(w->Overlapped.hEvent);
    const DWORD wait = For ? static_cast<DWORD>(For->count()) : INFINITE;
    const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, wait);
    if (ready == WAIT_TIMEOUT)
      return Wait::Quiet;
    // WAIT_FAILED is a large value and lands here too, so the index below is always within
    // watched_.
    if (ready >= WAIT_OBJECT_0 + events.size())
      return Wait::Failed;
    // What changed does not matter, only that something did (an overflow of
    // the buffer says so too); then the next read.
    Watched &w = *watched_[ready - WAIT_OBJECT_0];
    DWORD got = 0;
    GetOverlappedResult(w.Folder, &w.Overlapped, &got, FALSE);
    w.Pending = false;
    ResetEvent(w.Overlapped.hEvent);
    // The folder's handle stays open between reads, and the system gathers changes for it
    // meanwhile, so those made before this call are told by the new read.
    return StartRead(w) ? Wait::Changed : Wait::Failed;
  }

private:
  std::vector<std::unique_ptr<Watched>> watched_;
};

// The length check refuses a bare ".dll" and keeps substr in range; case is ignored, so "A.DLL"
// passes.
bool IsLibraryName(const std::wstring &Name) {
  if (Name.size() <= 4)
    return false;
  std::wstring extension = Name.substr(Name.size() - 4);
  for (wchar_t &c : extension)
    c = static_cast<wchar_t>(std::towlower(c));
  return extension == L".dll";
}

} // namespace

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  // Each step clears the lowest set bit, so a mask of 1011 goes to 1010, 1000 and 0 and counts 3.
  // A failed call or an empty mask leaves 0, and the system's own count is used instead.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1)
      ++count;
  if (count == 0) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  return count ? count : 1;
}

const char *SystemKey() { return "windows"; }

bool ListLibraries(const std::string &Folder, std::vector<std::string> &Paths, std::string &Error) {
  std::error_code error;
  std::filesystem::directory_iterator entries(std::filesystem::path(Widen(Folder)), error);
  if (error) {
    Error = error.message();
    return false;
  }
  std::vector<std::wstring> names;
  for (const auto &entry : entries) {
    const std::wstring name = entry.path().filename().wstring();
    // With the error argument, an entry that cannot be examined counts as no regular file instead
    // of throwing.
    if (IsLibraryName(name) && entry.is_regular_file(error))
      names.push_back(name);
  }
  // Directory order is not specified, so sorting makes the result repeatable. It compares
  // character codes: "B.dll" comes before "a.dll".
  std::sort(names.begin(), names.end());
  Paths.clear();
  for (const std::wstring &name : names)
    Paths.push_back(Narrow((std::filesystem::path(Widen(Folder)) / name).wstring()));
  return true;
}

bool DrawToken(std::string &Token) {
  std::string bytes;
  for (std::size_t i = 0; i < TokenDigits / 8; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0)
      return false;
    for (int b = 0; b < 4; ++b)
      bytes += static_cast<char>((value >> (8 * b)) & 0xFF);
  }
  Token = HexBytes(bytes);
  return true;
}

bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error) {
  const std::wstring target = Widen(Path);
  // A new file of a name no other program can tell in advance (the
  // library's code can read the probe's command line), made here or not at
  // all: never a file, folder or link someone put in its place.
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Only a name already taken leads to another try; any other error would recur, so it ends the
  // loop.
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
    std::string name;
    if (!DrawToken(name))
      break;
    // Beside the target, so the rename stays on one volume; MoveFileExW is not given leave to copy
    // across volumes.
    temporary = target + L".tmp-" + Widen(name);
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    Error = LastError();
    return false;
  }
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so it goes on from where it stopped. Empty Content
  // skips the loop and still yields an empty file.
  while (done < Content.size()) {
    DWORD written = 0;
    if (!WriteFile(file, Content.data() + done, static_cast<DWORD>(Content.size() - done), &written, nullptr) ||
        written == 0)
      break;
    done += written;
  }
  // Flushed before the rename, so that the target's name is not given to data still waiting in the
  // cache.
  const bool whole = done == Content.size() && FlushFileBuffers(file);
  if (!whole)
    Error = LastError();
  // The file was opened without sharing, so it has to be closed before it can be renamed or
  // deleted. Error is set first, while the last error is still that of the write.
  CloseHandle(file);
  if (whole && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (whole)
    Error = LastError();
  DeleteFileW(temporary.c_str());
  return false;
}

// "out/report.xml" gives "out" and "report.xml" gives "", which DirectoryWatch::Add takes as the
// current directory.
std::string FolderOf(const std::string &Path) {
  return Narrow(std::filesystem::path(Widen(Path)).parent_path().wstring());
}

std::string ClockTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
  return text;
}

std::unique_ptr<FolderWatch> WatchFolders(const std::vector<std::string> &Folders, std::string &Error) {
  // WaitForMultipleObjects takes no more than MAXIMUM_WAIT_OBJECTS handles, and each folder needs
  // one.
  if (Folders.empty() || Folders.size() > MAXIMUM_WAIT_OBJECTS) {
    Error = "cannot watch " + std::to_string(Folders.size()) + " folders";
    return nullptr;
  }
  auto watch = std::make_unique<DirectoryWatch>();
  // The first folder that fails ends it all: destroying the watch cancels the reads already
  // started.
  for (const std::string &folder : Folders)
    if (!watch->Add(folder, Error))
      return nullptr;
  return watch;
}

std::string LoaderDiagnostics() { return {}; }

std::string LoaderSearchVariable() {
  // This size counts the closing null, while the second call returns the length without it: a PATH
  // of 4 characters gives 5, then 4, and the resize drops the null.
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0)
    return {};
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  return Narrow(path);
}

} // namespace probe
