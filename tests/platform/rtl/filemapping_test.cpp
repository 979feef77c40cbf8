// File mappings: copies in and out see the file's bytes, and bytes gone from under a mapping make
// a copy fail instead of ending the process.
#include "platform/rtl/filemapping.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

using namespace rtl;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Bytes of a mapping that lie past the end of the file fault when touched: the copies report it as
// a failed transfer and leave both sides as they were.
TEST(FileMapping, CopiesPastTheEndFailInsteadOfFaulting) {
  testsupport::TempDir dir;
  const std::string path = dir.File("mapped.dat");
  std::ofstream(path, std::ios::binary) << std::string(64, 'x');
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const int64_t length = 3 * 4096;
  const uint8_t* mapping = MapFile(fd, length, true);
  ASSERT_NE(mapping, nullptr);
  char buffer[8] = {};
  ASSERT_TRUE(CopyFromMapping(buffer, mapping + 60, 4));
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  ASSERT_TRUE(CopyToMapping(mapping + 2, "ab", 2));
  EXPECT_EQ(ReadAll(path).substr(0, 4), "xxab");

  std::memcpy(buffer, "keepkeep", 8);
  errno = 0;
  EXPECT_FALSE(CopyFromMapping(buffer, mapping + 4096, 8));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(std::string(buffer, 8), "keepkeep");
  EXPECT_FALSE(CopyToMapping(mapping + 2 * 4096, "zz", 2));
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 64);
  // The fault handling holds for every copy, not just the first.
  EXPECT_FALSE(CopyFromMapping(buffer, mapping + 8192, 1));

  // Grown, the same mapping reaches the new bytes.
  ASSERT_EQ(::ftruncate(fd, 8192), 0);
  EXPECT_TRUE(CopyToMapping(mapping + 4096, "mid", 3));
  ASSERT_EQ(::pread(fd, buffer, 3, 4096), 3);
  EXPECT_EQ(std::string(buffer, 3), "mid");
  const uint8_t* grown = RemapFile(mapping, length, 4 * length);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(CopyFromMapping(buffer, grown + 4096, 3));
  EXPECT_FALSE(CopyFromMapping(buffer, grown + 3 * length, 3));
  UnmapFile(grown, 4 * length);
  ::close(fd);
}


// A fault outside the copies is not theirs: it goes to the handler installed before, or ends the
// process as it would have. Each case runs in a fresh process, so that the mapping's handler is
// installed after the case's own.
TEST(FileMappingDeathTest, OtherFaultsKeepTheirEarlierOutcome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  const std::string path = dir.File("short.dat");
  std::ofstream(path, std::ios::binary) << std::string(16, 'x');
  auto touchPastTheEnd = [&path](void (*earlier)(int)) {
    struct sigaction action {};
    action.sa_handler = earlier;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const uint8_t* mapping = MapFile(fd, 2 * 4096, false);
    if (mapping == nullptr) _exit(1);
    char byte = 0;
    if (CopyFromMapping(&byte, mapping + 4096, 1)) _exit(2);  // caught: no fault reaches anyone
    const volatile uint8_t* gone = mapping + 4096;
    byte = static_cast<char>(*gone);
    _exit(3);
  };
  EXPECT_EXIT(touchPastTheEnd([](int) { _exit(42); }), testing::ExitedWithCode(42), "");
  EXPECT_EXIT(touchPastTheEnd(SIG_DFL), testing::KilledBySignal(SIGBUS), "");
}
