// The POSIX loader against real companion libraries built for the tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kit/library.h>
#include <kit/library_diagnostics.h>

namespace {

using Entry = std::int32_t (*)();

std::string FixturePath(const char *Name) { return std::string(FIXTURES_DIR) + "/" + Name + "/libfunction.so"; }

// What the library's libfunc returns; 0 when it was not loaded or has none.
std::int32_t Call(std::uint64_t Library) {
  const auto entry = reinterpret_cast<Entry>(kit::FindSymbol(Library, "libfunc"));
  return entry != nullptr ? entry() : 0;
}

// A fresh folder of this test's own, removed with it.
struct TempFolder {
  std::filesystem::path Path;
  explicit TempFolder(const char *Name)
      : Path(std::filesystem::temp_directory_path() / (std::string(Name) + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TempFolder() { std::filesystem::remove_all(Path); }
};

TEST(PosixLoader, ResolvesTheExportAndCallsIt) {
  const std::uint64_t library = kit::OpenLibrary(FixturePath("result_min").c_str());
  ASSERT_NE(library, 0u);
  const auto entry = reinterpret_cast<Entry>(kit::FindSymbol(library, "libfunc"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), INT_MIN);
}

TEST(PosixLoader, ExportNamesMatchExactly) {
  const std::uint64_t library = kit::OpenLibrary(FixturePath("wrong_case").c_str());
  ASSERT_NE(library, 0u);
  EXPECT_EQ(kit::FindSymbol(library, "libfunc"), nullptr);
  EXPECT_NE(kit::FindSymbol(library, "LibFunc"), nullptr);
}

TEST(PosixLoader, GivesNoHandleForWhatItCannotLoad) {
  const auto dir = std::filesystem::temp_directory_path() / ("loader_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libfunction.so") << "not a library\n";
  // A real library cut off halfway, as an interrupted copy leaves it: its
  // headers promise segments that the file no longer holds.
  const std::string whole = FixturePath("result_min");
  std::filesystem::copy_file(whole, dir / "cut.so");
  std::filesystem::resize_file(dir / "cut.so", std::filesystem::file_size(whole) / 2);
  struct Case {
    std::string Name, Path;
  } cases[] = {
      {"missing", (dir / "absent.so").string()},
      {"not a library", (dir / "libfunction.so").string()},
      {"unresolved symbol", FixturePath("init_fails")},
      {"cut short", (dir / "cut.so").string()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kit::OpenLibrary(c.Path.c_str()), 0u) << c.Name;
    EXPECT_FALSE(kit::LastLibraryError().Text.empty()) << c.Name;
  }
  // A refusal before dlopen says why, not what an earlier failure left.
  EXPECT_EQ(kit::OpenLibrary((dir / "libfunction.so").c_str()), 0u);
  EXPECT_EQ(kit::OpenLibrary((dir / "cut.so").c_str()), 0u);
  const std::string said = kit::LastLibraryError().Text;
  EXPECT_NE(said.find("cut short"), std::string::npos) << said;
  std::filesystem::remove_all(dir);
}

TEST(PosixLoader, AZeroHandleFindsNothing) {
  // dlsym on a null handle would search every loaded object.
  EXPECT_EQ(kit::FindSymbol(0, "malloc"), nullptr);
}

// The same relative path leads to one library beside the executable and to
// another under the current directory; a second path only to the latter.
TEST(PosixLoader, ARelativePathIsTriedBesideTheExecutableFirstThenFromTheCurrentDirectory) {
  namespace fs = std::filesystem;
  const std::string tag = "loader_order_" + std::to_string(getpid());
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path currentDir = fs::temp_directory_path() / tag;
  struct Cleanup {
    std::vector<fs::path> Folders;
    ~Cleanup() {
      for (const auto &folder : Folders)
        fs::remove_all(folder);
    }
  } cleanup{{exeDir / tag, currentDir}};
  const auto place = [](const char *Fixture, const fs::path &Folder) {
    fs::create_directories(Folder);
    fs::copy_file(FixturePath(Fixture), Folder / "libfunction.so");
  };
  place("result_max", exeDir / tag / "both");
  place("result_min", currentDir / tag / "both");
  place("result_min", currentDir / tag / "current_only");

  const auto previous = fs::current_path();
  fs::current_path(currentDir);
  const std::uint64_t both = kit::OpenLibrary((tag + "/both/libfunction.so").c_str());
  const std::uint64_t currentOnly = kit::OpenLibrary((tag + "/current_only/libfunction.so").c_str());
  fs::current_path(previous);

  EXPECT_EQ(Call(both), INT_MAX) << "not the library beside the executable";
  EXPECT_EQ(Call(currentOnly), INT_MIN) << "not the library under the current directory";
}

TEST(PosixLoader, OnlyTheLibrarysOwnExportsCount) {
  // Its dependency, libdependency.so beside it, exports libfunc; it does not.
  const std::uint64_t library = kit::OpenLibrary(FixturePath("dependency_export").c_str());
  ASSERT_NE(library, 0u);
  EXPECT_EQ(kit::FindSymbol(library, "libfunc"), nullptr);
  const auto own = reinterpret_cast<Entry>(kit::FindSymbol(library, "uses_libfunc"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own(), 100); // the dependency's libfunc is loaded and called from inside

  const std::string dependency = std::string(FIXTURES_DIR) + "/dependency_export/libdependency.so";
  const auto entry = reinterpret_cast<Entry>(kit::FindSymbol(kit::OpenLibrary(dependency.c_str()), "libfunc"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 99);
}

TEST(PosixLoader, ANamedPipeIsNotOpened) {
  TempFolder folder("loader_pipe");
  const std::string pipe = (folder.Path / "libfunction.so").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return kit::OpenLibrary(pipe.c_str()); });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Blocked in open(): a writer that goes away at once lets it fail.
    close(open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "OpenLibrary waited for a writer on a named pipe";
  }
  EXPECT_EQ(opening.get(), 0u);
}

// The lookup from an executable in <root>/program/bin, started from
// <root>/elsewhere/bin: "../lib/NAME" is <root>/program/lib/NAME beside the
// executable and <root>/elsewhere/lib/NAME from the current directory.
TEST(PosixLoader, ResolvesToTheFirstFileFoundAndOnlyToARegularOne) {
  namespace fs = std::filesystem;
  TempFolder root("loader_lookup");
  const fs::path program = root.Path / "program", elsewhere = root.Path / "elsewhere";
  for (const fs::path &folder : {program / "bin", program / "lib", elsewhere / "bin", elsewhere / "lib"})
    fs::create_directories(folder);
  const std::string library = FixturePath("result_min");
  auto put = [&](const fs::path &Folder, const std::string &Name, const std::string &Kind) {
    const fs::path at = Folder / "lib" / Name;
    if (Kind == "library")
      fs::copy_file(library, at);
    else if (Kind == "text")
      std::ofstream(at) << "not a library\n";
    else if (Kind == "pipe")
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    else if (Kind == "folder")
      fs::create_directory(at);
    else if (Kind == "link")
      fs::create_symlink(library, at);
    else if (Kind == "dangling link")
      fs::create_symlink(Folder / "absent.so", at);
  };
  const std::string executableDirectory = (program / "bin").string() + "/";
  const auto cwd = fs::current_path();
  fs::current_path(elsewhere / "bin");

  enum Found { Beside, FromCurrentDirectory, Nothing };
  const struct Case {
    const char *Name, *Beside, *InCurrentDirectory;
    Found Expected;
    bool Loads;
  } cases[] = {
      {"library.so", "library", "library", Beside, true},
      {"link.so", "link", "library", Beside, true},
      // Beside the executable but failing to load: no other library instead.
      {"broken.so", "text", "library", Beside, false},
      {"absent.so", "", "library", FromCurrentDirectory, true},
      {"nowhere.so", "", "", Nothing, false},
      // Not a regular file: not a library, and no reason to look further.
      {"pipe.so", "pipe", "library", Nothing, false},
      {"folder.so", "folder", "library", Nothing, false},
      {"dangling.so", "dangling link", "library", Nothing, false},
      {"pipe_here.so", "", "pipe", Nothing, false},
  };
  for (const Case &c : cases) {
    put(program, c.Name, c.Beside);
    put(elsewhere, c.Name, c.InCurrentDirectory);
    const std::string path = std::string("../lib/") + c.Name;
    const std::string expected = c.Expected == Beside                 ? executableDirectory + path
                                 : c.Expected == FromCurrentDirectory ? path
                                                                      : "";
    const std::string found = kit::ResolveLibraryPath(path, executableDirectory);
    EXPECT_EQ(found, expected) << c.Name;
    EXPECT_EQ(kit::LoadLibraryFile(found) != 0, c.Loads) << c.Name;
  }

  // The executable's folder unknown: the current directory alone.
  EXPECT_EQ(kit::ResolveLibraryPath("../lib/library.so", ""), "../lib/library.so");
  // A bare name is a file in the current directory, not a search of the
  // library path.
  fs::copy_file(library, elsewhere / "bin" / "bare.so");
  EXPECT_EQ(kit::ResolveLibraryPath("bare.so", executableDirectory), "./bare.so");
  // An absolute path names itself, as long as it is a regular file.
  const std::string absolute = (program / "lib" / "library.so").string();
  EXPECT_EQ(kit::ResolveLibraryPath(absolute, executableDirectory), absolute);
  EXPECT_EQ(kit::ResolveLibraryPath((program / "lib" / "pipe.so").string(), executableDirectory), "");
  fs::current_path(cwd);
}

} // namespace
