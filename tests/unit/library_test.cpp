// The POSIX loader against real companion libraries built for the tests.
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <kit/library.h>
#include <unistd.h>

namespace {

using Entry = std::int32_t (*)();

std::string Fixture(const char *Name) { return std::string(FIXTURES_DIR) + "/" + Name + "/libfunction.so"; }

TEST(PosixLoader, ResolvesTheExportAndCallsIt) {
  const std::uint64_t library = kit::OpenLibrary(Fixture("result_min").c_str());
  ASSERT_NE(library, 0u);
  const auto entry = reinterpret_cast<Entry>(kit::FindSymbol(library, "libfunc"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), INT_MIN);
}

TEST(PosixLoader, ExportNamesMatchExactly) {
  const std::uint64_t library = kit::OpenLibrary(Fixture("wrong_case").c_str());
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
      {"unresolved symbol", Fixture("init_fails")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kit::OpenLibrary(c.Path.c_str()), 0u) << c.Name;
  std::filesystem::remove_all(dir);
}

TEST(PosixLoader, AZeroHandleFindsNothing) {
  // dlsym on a null handle would search every loaded object.
  EXPECT_EQ(kit::FindSymbol(0, "malloc"), nullptr);
}

TEST(PosixLoader, ARelativePathIsTriedBesideTheExecutableThenFromTheCurrentDirectory) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(FIXTURES_DIR);
  // Not beside this test program, but under the current directory.
  const std::uint64_t library = kit::OpenLibrary("result_min/libfunction.so");
  std::filesystem::current_path(cwd);
  EXPECT_NE(library, 0u);
}

} // namespace
