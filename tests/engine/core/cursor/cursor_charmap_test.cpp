// The collation character map of a cursor: remembered per locale, yet always the order of the
// collation installed when it is asked for, also when a new collation takes an old one's address.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "engine/core/cursor/cursor_pagestore.h"
#include "engine/foundation/localecompare.h"
#include "tests/support/collation_scope.h"

using namespace trelsa;

namespace {

// Letters ordered by the flag: one way case-blind (ties keep code order), the other descending
// bytes. One object plays both, as a collation freed and replaced at the same address would.
class TSwitchingCollation : public ILocaleCollation {
 public:
  bool Descending = false;
  bool IsValidLocale(uint32_t) const override { return true; }
  int CompareChar(uint32_t, uint8_t c1, uint8_t c2) const override {
    int a = c1, b = c2;
    if (Descending) std::swap(a, b);
    else {
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  int CompareText(uint32_t, const char*, int, const char*, int, bool) const override { return 0; }
  void UpperCase(uint32_t, char*) const override {}
  void LowerCase(uint32_t, char*) const override {}
};

using testsupport::TCollationScope;

constexpr int32_t kLocale = 1033;

size_t Position(const TLocaleCharMap& map, uint8_t c) {
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] == c) return i;
  return map.size();
}

}  // namespace

TEST(CollationCharMap, FollowsTheInstalledCollation) {
  TSwitchingCollation collation;
  TCollationScope scope(&collation);

  const TLocaleCharMap blind = BuildCollationCharMap(kLocale);
  // Control characters stay in place; "A" ties with "a" and comes first by code; "B" after both.
  EXPECT_EQ(blind[0], 0);
  EXPECT_EQ(blind[31], 31);
  EXPECT_EQ(Position(blind, 'a'), Position(blind, 'A') + 1);
  EXPECT_EQ(Position(blind, 'B'), Position(blind, 'a') + 1);
  EXPECT_EQ(BuildCollationCharMap(kLocale), blind);  // asked again: the same map

  collation.Descending = true;
  const TLocaleCharMap descending = BuildCollationCharMap(kLocale);
  EXPECT_EQ(descending[32], 255);
  EXPECT_EQ(descending[255], 32);

  collation.Descending = false;
  EXPECT_EQ(BuildCollationCharMap(kLocale), blind);

  // Locale 0 compares bytes whatever is installed.
  const TLocaleCharMap plain = BuildCollationCharMap(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plain[i], i);
}

TEST(CollationCharMap, ThreadsAskingTogetherGetTheSameMap) {
  TSwitchingCollation collation;
  TCollationScope scope(&collation);
  const TLocaleCharMap expected = BuildCollationCharMap(kLocale + 1);
  std::vector<TLocaleCharMap> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 50; ++i) seen[t] = BuildCollationCharMap(kLocale + 1);
    });
  for (std::thread& thread : threads) thread.join();
  for (const TLocaleCharMap& map : seen) EXPECT_EQ(map, expected);
}
