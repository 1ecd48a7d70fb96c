// The probe's file reading on POSIX systems, against files that change
// while they are read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

std::string TemporaryFile(const char *Name, std::size_t Size) {
  const std::string path = (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + Name)).string();
  std::ofstream out(path, std::ios::binary);
  const std::string block(4096, 'x');
  for (std::size_t written = 0; written < Size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), Size - written)));
  return path;
}

// A build that copies a new library over the old one cuts it short first.
// What was read must stay readable, and what is asked for after must read
// as not there, never fault (as a mapped page past the new end would).
TEST(ProbeFiles, ALibraryCutShortWhileItIsReadStaysReadable) {
  const std::string path = TemporaryFile("-cut-short.so", 256 * 1024);
  probe::OpenedFile file;
  ASSERT_EQ(probe::OpenFile(path, file), probe::ReadStatus::Ok);
  const image::ByteView before = file.Read(0, 128 * 1024);
  ASSERT_EQ(before.Size(), 128u * 1024);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  std::size_t xs = 0;
  for (std::size_t i = 0; i < before.Size(); ++i)
    xs += before.Data()[i] == 'x';
  EXPECT_EQ(xs, 128u * 1024);
  EXPECT_EQ(file.Read(128 * 1024, 4096).Size(), 0u);
  std::remove(path.c_str());
}

// Only the ranges asked for are read, wherever they lie in a file of any
// size; a range that runs past the end is not read at all.
TEST(ProbeFiles, ALargeFileIsReadInTheRangesAskedForAndAnEmptyOneIsEmpty) {
  const std::string large = TemporaryFile("-large.so", (32u << 20) + 8192);
  probe::OpenedFile file;
  ASSERT_EQ(probe::OpenFile(large, file), probe::ReadStatus::Ok);
  ASSERT_EQ(file.Size(), (32u << 20) + 8192);
  std::vector<std::uint8_t> scratch;
  const image::ByteView end = file.ReadPiece(file.Size() - 16, 16, scratch);
  ASSERT_EQ(end.Size(), 16u);
  EXPECT_EQ(end.Data()[15], 'x');
  EXPECT_EQ(file.Read(file.Size() - 16, 17).Size(), 0u);
  EXPECT_EQ(file.Read(file.Size() + 1, 0).Size(), 0u);
  EXPECT_EQ(file.Taken(), 16u);
  std::remove(large.c_str());

  const std::string empty = TemporaryFile("-empty.so", 0);
  probe::OpenedFile none;
  ASSERT_EQ(probe::OpenFile(empty, none), probe::ReadStatus::Ok);
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_EQ(none.Read(0, 1).Size(), 0u);
  std::remove(empty.c_str());
}

// The report's temporary file beside it is made afresh, under a name no
// other program can foresee: what another puts at <report>.tmp-<the
// probe's process id> (a link to another file, a folder) is neither
// followed nor in the way, and the report is a file of its own.
TEST(ProbeFiles, AReportIsWrittenPastWhatLiesAtAForeseeableName) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("probe-report-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string report = (folder / "probe.xml").string();
  const std::string foreseen = report + ".tmp-" + std::to_string(getpid());
  const std::string victim = (folder / "another.txt").string();
  std::ofstream(victim) << "another file\n";
  for (const char *kind : {"link", "folder"}) {
    std::filesystem::remove_all(foreseen);
    if (std::string(kind) == "link")
      std::filesystem::create_symlink(victim, foreseen);
    else
      std::filesystem::create_directory(foreseen);
    std::string error;
    ASSERT_TRUE(probe::WriteFileWhole(report, std::string("<report/>\n"), error)) << kind << ": " << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(report))) << kind;
    std::ifstream written(report), other(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "<report/>\n") << kind;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "another file\n") << kind;
    // Nothing of the probe's left beside it: the report, the other file,
    // what was planted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3) << kind;
  }
  std::filesystem::remove_all(folder);
}

} // namespace
