// A sanitizer build's run on Linux: its runtime found the way the loader
// finds the library's dependencies, preloaded into the worker, and its
// report written into a private folder the probe reads and removes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "verdict/dependencies.h"
#include "verdict/sanitizer.h"

namespace probe {

namespace {

// Each frame one line with its fields apart (verdict/sanitizer_report.cpp
// reads it), the report in files of the folder, the process's status the
// probe's to judge: a finding ends nothing by its exit code, only by its
// report (a leak check at exit of the host's own toolkit's leaks would
// fail a clean library).
const char *const CommonOptions = "stack_trace_format='#%n|%p|%m|%o|%l|%s|%f':symbolize=1:exitcode=0:";

// The file names a runtime is searched for by, where the library names
// none: the system compiler's, newest first.
std::vector<std::string> RuntimeNames(Sanitizer Which) {
  switch (Which) {
  case Sanitizer::Asan:
    return {"libasan.so.8", "libasan.so.6", "libasan.so.5"};
  case Sanitizer::Tsan:
    return {"libtsan.so.2", "libtsan.so.0"};
  case Sanitizer::Lsan:
    return {"liblsan.so.0"};
  case Sanitizer::Ubsan:
    return {"libubsan.so.1"};
  }
  return {};
}

class PosixSanitizedRun : public SanitizedRun {
public:
  ~PosixSanitizedRun() override {
    for (const std::string &file : Files())
      unlink(file.c_str());
    if (!folder_.empty())
      rmdir(folder_.c_str());
  }

  bool MakeFolder() {
    // In /tmp, where no one else's folder can be put in its way (mkdtemp
    // makes a new one, the probe's own, mode 0700).
    std::string pattern = "/tmp/probe-sanitizer-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return false;
    folder_ = pattern;
    return true;
  }

  std::string Folder() const { return folder_; }

  SanitizerReport Read() override {
    SanitizerReport report;
    report.Checker = Runtime.Which;
    // A report larger than this is read no further: the library may write
    // into it what it likes.
    constexpr std::size_t Limit = 16u << 20;
    for (const std::string &file : Files()) {
      std::vector<std::uint8_t> bytes;
      if (ReadFileStart(file, Limit, bytes) == ReadStatus::Ok)
        ReadSanitizerReport(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), report);
    }
    return report;
  }

private:
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    if (folder_.empty())
      return files;
    if (DIR *dir = opendir(folder_.c_str())) {
      while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
          files.push_back(folder_ + "/" + entry->d_name);
      closedir(dir);
    }
    return files;
  }

  std::string folder_;
};

} // namespace

std::unique_ptr<SanitizedRun> PrepareSanitizedRun(const std::string &Path, const Image &Library, std::string &Note) {
  const std::optional<SanitizerRuntime> runtime = SanitizerOf(Library);
  if (!runtime)
    return nullptr;
  auto run = std::make_unique<PosixSanitizedRun>();
  run->Runtime = *runtime;
  std::vector<std::string> preload;
  if (!runtime->Static) {
    const std::unique_ptr<DependencyResolver> resolver = PlatformResolver(Path);
    const std::vector<std::string> names =
        runtime->Name.empty() ? RuntimeNames(runtime->Which) : std::vector<std::string>{runtime->Name};
    for (const std::string &name : names) {
      const DependencyResolver::Lookup found = resolver->Find(name, {Path});
      if (!found.Path.empty()) {
        run->Runtime.Name = name;
        preload.push_back(found.Path);
        break;
      }
    }
    if (preload.empty()) {
      Note = std::string("built with ") + FullName(runtime->Which) + ", whose runtime (" + names.front() +
             ") is not on this system";
      return nullptr;
    }
    // UndefinedBehaviorSanitizer's runtime beside another's, where the
    // library needs both.
    if (runtime->Which != Sanitizer::Ubsan)
      for (const std::string &needed : Library.Needed)
        if (needed.rfind("libubsan.so", 0) == 0) {
          const DependencyResolver::Lookup found = resolver->Find(needed, {Path});
          if (!found.Path.empty())
            preload.push_back(found.Path);
        }
  }
  if (!run->MakeFolder()) {
    Note = "no private folder for the sanitizer's report could be made";
    return nullptr;
  }
  const std::string log = "log_path=" + run->Folder() + "/report:";
  if (!preload.empty()) {
    std::string value;
    for (const std::string &file : preload)
      value += (value.empty() ? "" : ":") + file;
    run->Environment.push_back("LD_PRELOAD=" + value);
  }
  // Every sanitizer's options, as a library built with two reads both; an
  // error ends the process where the sanitizer would end it (its report
  // whole, not cut by an abort), and UndefinedBehaviorSanitizer's goes on,
  // as the library's call returns.
  run->Environment.push_back("ASAN_OPTIONS=" + log + CommonOptions +
                             "abort_on_error=0:halt_on_error=1:detect_leaks=1:verify_asan_link_order=0");
  run->Environment.push_back("LSAN_OPTIONS=" + log + CommonOptions + "detect_leaks=1");
  run->Environment.push_back("UBSAN_OPTIONS=" + log + CommonOptions + "print_stacktrace=1:halt_on_error=0");
  run->Environment.push_back("TSAN_OPTIONS=" + log + CommonOptions + "halt_on_error=0");
  return run;
}

} // namespace probe
