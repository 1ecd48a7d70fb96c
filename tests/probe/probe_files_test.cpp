// The probe's file reading on POSIX systems, against files that change
// while they are read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
// What was read must stay readable: a mapped page past the new end would
// fault.
TEST(ProbeFiles, ALibraryCutShortWhileItIsReadStaysReadable) {
  const std::string path = TemporaryFile("-cut-short.so", 256 * 1024);
  probe::MappedFile file;
  ASSERT_EQ(probe::MapFile(path, file), probe::ReadStatus::Ok);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  std::size_t xs = 0;
  for (std::size_t i = 0; i < file.View().Size(); ++i)
    xs += file.View().Data()[i] == 'x';
  EXPECT_EQ(xs, 256u * 1024);
  EXPECT_TRUE(file.Whole());
  std::remove(path.c_str());
}

TEST(ProbeFiles, ALargeFileIsMappedWholeAndAnEmptyOneIsEmpty) {
  const std::string large = TemporaryFile("-large.so", probe::ReadWholeLimit + 8192);
  probe::MappedFile file;
  ASSERT_EQ(probe::MapFile(large, file), probe::ReadStatus::Ok);
  ASSERT_EQ(file.View().Size(), probe::ReadWholeLimit + 8192);
  EXPECT_EQ(file.View().Data()[file.View().Size() - 1], 'x');
  EXPECT_TRUE(file.Whole());
  std::remove(large.c_str());

  const std::string empty = TemporaryFile("-empty.so", 0);
  probe::MappedFile none;
  ASSERT_EQ(probe::MapFile(empty, none), probe::ReadStatus::Ok);
  EXPECT_EQ(none.View().Size(), 0u);
  std::remove(empty.c_str());
}

} // namespace
