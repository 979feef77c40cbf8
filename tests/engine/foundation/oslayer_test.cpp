// Locale ids, paths, identity, ticks, GUIDs, the OS version and buffer helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "engine/foundation/localecompare.h"
#include "engine/foundation/oslayer.h"

using namespace trelsa;

TEST(OSLayer, LocaleAndLanguageIds) {
  // The sublanguage sits at bit 10 and the primary id in the low bits, so 9 and 1 give 0x400 | 9 =
  // 0x0409, and the two accessors take those parts back out.
  uint16_t english = MakeLanguageID(9, 1);  // English, United States
  EXPECT_EQ(english, 0x0409);
  EXPECT_EQ(PrimaryLanguageID(english), 9);
  EXPECT_EQ(SubLanguageID(english), 1);
  // The sublanguage still lands at bit 10: (2 << 10) | 0xFF = 0x8FF, so primary bits above the
  // eighth are dropped.
  EXPECT_EQ(MakeLanguageID(0x1FF, 2), (2 << 10) | 0xFF);  // primary cut to 8 bits
  // The second argument goes above the 16-bit language id, so 1 and 0x0407 give 0x00010407.
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x00010407u);
}

namespace {
// Accepts only locale 0x0407; the comparisons return 0 and the case mappings do nothing, because
// this test only calls IsValidLocale.
class OnlyGerman : public ILocaleCollation {
 public:
  bool IsValidLocale(uint32_t locale) const override { return locale == 0x0407; }
  int CompareChar(uint32_t, uint8_t, uint8_t) const override { return 0; }
  int CompareText(uint32_t, const char*, int, const char*, int, bool) const override { return 0; }
  void UpperCase(uint32_t, char*) const override {}
  void LowerCase(uint32_t, char*) const override {}
};
}  // namespace

TEST(OSLayer, ValidLocalesComeFromTheCollation) {
  // The process-wide collation is saved and put back at the end so later tests see it unchanged;
  // with none installed, no locale id is valid.
  const ILocaleCollation* previous = GetLocaleCollation();
  SetLocaleCollation(nullptr);
  EXPECT_FALSE(IsValidLocaleID(0x0407));
  OnlyGerman german;
  SetLocaleCollation(&german);
  EXPECT_TRUE(IsValidLocaleID(0x0407));
  EXPECT_FALSE(IsValidLocaleID(0x0409));
  SetLocaleCollation(previous);
}

TEST(OSLayer, PathsAndNames) {
  EXPECT_EQ(PathDelimiter(), "/");
  EXPECT_EQ(AltPathDelimiter(), "\\");
  EXPECT_EQ(DriveDelimiter(), ":");
  EXPECT_EQ(ExtensionDelimiter(), ".");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The buffer is compared as a C string, so GetCurrentDirectoryPath must give the same text as
  // getcwd, with no trailing delimiter added.
  EXPECT_EQ(GetCurrentDirectoryPath(), cwd);
  std::string temp = GetTempDirectoryPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  std::string computer = GetLocalComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
}

TEST(OSLayer, ProcessAndThreadIds) {
  EXPECT_EQ(GetProcessID(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(GetThreadID(), GetProcessID());  // the main thread's id is the process id
  uint32_t other = 0;
  // The thread writes into other before join returns, so reading it after the join is ordered.
  std::thread([&] { other = GetThreadID(); }).join();
  EXPECT_NE(other, GetThreadID());
  EXPECT_NE(other, 0u);
}

TEST(OSLayer, TicksWrapAround) {
  EXPECT_EQ(TicksBetween(100, 250), 150u);
  // The subtraction is modulo 2^32: 0x10 steps from 0xFFFFFFF0 reach zero, and 0x10 more reach
  // 0x10, giving 0x20.
  EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
  uint32_t first = GetTicks();
  // Two calls in a row; the 60000 bound only catches a counter that runs backwards or jumps.
  EXPECT_LT(TicksBetween(first, GetTicks()), 60000u);
}

TEST(OSLayer, UTCNowMatchesTheSystemClock) {
  // UTCNow is a day count with the Unix epoch at 25569.0 and one day per 86400 seconds; the
  // tolerance is five seconds in days.
  double expected = 25569.0 + static_cast<double>(time(nullptr)) / 86400.0;
  EXPECT_NEAR(UTCNow(), expected, 5.0 / 86400.0);
}

TEST(OSLayer, GUIDTextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string guid = NewGUIDText();
    // 38 is 32 hex digits, 4 dashes and 2 braces.
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    // Inside the braces the groups are 8, 4, 4, 4 and 12 digits, so the dashes fall at 9, 14, 19
    // and 24 and the closing brace at 37.
    for (size_t k : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[k], '-');
    for (size_t k = 1; k < 37; ++k) {
      if (guid[k] != '-') {
        // The cast keeps bytes above 127 from reaching isxdigit as negative values; the digits
        // must be uppercase.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(guid[k])) && !std::islower(guid[k]));
      }
    }
    // Index 15 is the first digit of the third group, the version digit, which is 4 for a random
    // GUID.
    EXPECT_EQ(guid[15], '4');
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(OSLayer, VersionAndPlatform) {
  rtl::Currency version = GetOSVersion();
  // The version is fixed-point, scaled by CurrencyScale, so this requires more than 2.0.
  EXPECT_GT(version, 2 * rtl::CurrencyScale);  // a kernel 2.x or later
  EXPECT_NE(GetOSPlatform(), 1);
}

TEST(OSLayer, RoundUpToMultiple) {
  EXPECT_EQ(RoundUpToMultiple(4096, 256), 4096);
  // 4097 is one past 16 blocks of 256, so it rounds up to 17 * 256 = 4352.
  EXPECT_EQ(RoundUpToMultiple(4097, 256), 4352);
  EXPECT_EQ(RoundUpToMultiple(0, 16), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 16), 16);
}

TEST(OSLayer, ResizeBuffer) {
  void* buffer = nullptr;
  int64_t size = 0;
  // Starting from a null buffer and size 0, the call allocates and zero-fills all 8 bytes.
  ResizeBuffer(8, buffer, size, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<char*>(buffer)[i], 0);
  std::memset(buffer, 0x5A, 8);

  ResizeBuffer(4, buffer, size, false);  // no shrink asked: kept
  EXPECT_EQ(size, 8);
  EXPECT_EQ(static_cast<unsigned char*>(buffer)[7], 0x5A);

  ResizeBuffer(20, buffer, size, false);  // grows; old bytes kept, tail zeroed
  EXPECT_EQ(size, 20);
  EXPECT_EQ(static_cast<unsigned char*>(buffer)[7], 0x5A);
  for (int i = 8; i < 20; ++i) EXPECT_EQ(static_cast<char*>(buffer)[i], 0);

  // With shrinking asked for, the buffer is cut to 4 bytes and its first bytes are kept.
  ResizeBuffer(4, buffer, size, true);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(static_cast<unsigned char*>(buffer)[3], 0x5A);

  // A size of zero frees the buffer and sets both the pointer and the size back to empty.
  ResizeBuffer(0, buffer, size, false);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}
