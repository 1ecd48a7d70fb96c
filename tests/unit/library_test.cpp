// The POSIX loader against real companion libraries built for the tests.
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <kit/library.h>
#include <unistd.h>

namespace {

using Entry = std::int32_t (*)();

std::string FixturePath(const char *Name) { return std::string(FIXTURES_DIR) + "/" + Name + "/libfunction.so"; }

// What the library's libfunc returns; 0 when it was not loaded or has none.
std::int32_t Call(std::uint64_t Library) {
  const auto entry = reinterpret_cast<Entry>(kit::FindSymbol(Library, "libfunc"));
  return entry != nullptr ? entry() : 0;
}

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

TEST(PosixLoader, FailsWithoutCrashing) {
  const auto dir = std::filesystem::temp_directory_path() / ("loader_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libfunction.so") << "not a library\n";
  struct Case {
    std::string Name, Path;
  } cases[] = {
      {"missing", (dir / "absent.so").string()},
      {"not a library", (dir / "libfunction.so").string()},
      {"unresolved symbol", FixturePath("init_fails")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kit::OpenLibrary(c.Path.c_str()), 0u) << c.Name;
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

} // namespace
