// What runs in CI and the watch need from the operating system, one
// implementation per platform (posix_pipeline.cpp, win32_pipeline.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace probe {

// The processors this process may run on.
unsigned ProcessorCount();
// "linux" or "windows": the system the probe judges for, in reports.
const char *SystemKey();
// The library files directly in Folder ("*.so", "*.so.N"; "*.dll"), as
// Folder joined with each name, sorted by name.
bool ListLibraries(const std::string &Folder, std::vector<std::string> &Paths, std::string &Error);
// Writes Content to a new file beside Path and renames it over Path, so
// that a reader sees the old file or the whole new one.
bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error);
// The folder Path names its file in ("" for a bare name).
std::string FolderOf(const std::string &Path);
// The local time of day, "HH:MM:SS".
std::string ClockTime();

// Changes to the entries of a few folders (not of their subfolders), from
// the moment it is made.
class FolderWatch {
public:
  virtual ~FolderWatch() = default;
  enum class Wait { Changed, Quiet, Failed };
  // Changed: something changed since the last call (or since the watch
  // began); Quiet: nothing did within For (none: waits for ever).
  virtual Wait Next(std::optional<std::chrono::milliseconds> For) = 0;
};

std::unique_ptr<FolderWatch> WatchFolders(const std::vector<std::string> &Folders, std::string &Error);

} // namespace probe
