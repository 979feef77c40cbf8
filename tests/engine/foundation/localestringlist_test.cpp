// The locale-sorted string list: order and duplicates under locale 0 and under a collated locale,
// and the exact, partial and "*" searches.
#include <gtest/gtest.h>

#include "engine/foundation/engine.h"
#include "engine/foundation/localestringlist.h"

using namespace trelsa;

namespace {

std::vector<std::string> Entries(const TLocaleStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

TLocaleStringList ListOf(std::initializer_list<const char*> items) {
  TLocaleStringList list;
  for (const char* s : items) list.Add(s);
  return list;
}

}  // namespace

TEST(LocaleStringList, LocaleZeroOrdersUpperCasedBytes) {
  TLocaleStringList list;
  EXPECT_EQ(list.Add("B"), 0);
  EXPECT_EQ(list.Add("b"), 0);  // the same entry: ignored
  list.Add("a");
  list.Add("_x");  // '_' (95) lies after the upper-case letters
  list.Add("\xE9t\xE9");
  list.Add("\xC9T\xC9");  // été and ÉTÉ upper-case alike through the case map
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"a", "B", "_x", "\xE9t\xE9"}));
  EXPECT_EQ(list.IndexOf("A"), 0);
  EXPECT_EQ(list.IndexOf("c"), -1);
}

TEST(LocaleStringList, FindReportsTheInsertPosition) {
  TLocaleStringList empty;
  int index = 7;
  EXPECT_FALSE(empty.Find("x", index));
  EXPECT_EQ(index, 0);

  TLocaleStringList list = ListOf({"apple", "cherry", "plum"});
  EXPECT_TRUE(list.Find("CHERRY", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("banana", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zucchini", index));
  EXPECT_EQ(index, 3);
}

TEST(LocaleStringList, FindUsingPartials) {
  int index = -1;
  TLocaleStringList single = ListOf({"cust*"});
  EXPECT_TRUE(single.FindUsingPartials("customers", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(single.FindUsingPartials("cus", index));

  // The halving alone passes "CUST*" by: it lies before "CUSTARD", "CUSTOMERS" after it.
  TLocaleStringList list = ListOf({"CUST*", "CUSTARD", "ZZZ"});
  ASSERT_EQ(Entries(list), (std::vector<std::string>{"CUST*", "CUSTARD", "ZZZ"}));
  EXPECT_TRUE(list.FindUsingPartials("CUSTOMERS", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.FindUsingPartials("custard", index));
  EXPECT_EQ(list.Strings(index).substr(0, 4), "CUST");
  EXPECT_TRUE(list.FindUsingPartials("zzz", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.FindUsingPartials("CUP", index));

  // A lone "*" stands for every text.
  TLocaleStringList any = ListOf({"*", "m"});
  EXPECT_TRUE(any.FindUsingPartials("zebra", index));
  EXPECT_EQ(any.Strings(index), "*");
}

TEST(LocaleStringList, FindPartial) {
  TLocaleStringList list = ListOf({"abcdef", "abd", "xyz"});
  int index = 0;
  EXPECT_TRUE(list.FindPartial("abcxyz", index, 3));
  EXPECT_EQ(index, 0);
  index = 0;
  EXPECT_FALSE(list.FindPartial("abcxyz", index, 4));
  // The search starts at the given index.
  index = 1;
  EXPECT_FALSE(list.FindPartial("ABC", index, 3));
  EXPECT_EQ(index, 1);
  index = 1;
  EXPECT_TRUE(list.FindPartial("XY", index, 2));
  EXPECT_EQ(index, 2);
}

TEST(LocaleStringList, CollatedLocaleOrderAndResort) {
  TDataEngine engine;
  engine.Initialize("trelsa.lck");
  TLocaleStringList list = ListOf({"Zoo", "\xC4rger", "Bach"});  // Ärger
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Bach", "Zoo", "\xC4rger"}));  // bytes: Ä (196) last
  list.SetLocaleID(0x0407);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"\xC4rger", "Bach", "Zoo"}));  // Ä with the A's
  // Accents and case are ignored: "ARGER" is the same entry.
  int before = list.Count();
  list.Add("ARGER");
  EXPECT_EQ(list.Count(), before);
  int index = -1;
  EXPECT_TRUE(list.Find("arger", index));
  EXPECT_EQ(index, 0);
}

TEST(LocaleStringList, DuplicatesAsErrorsOrAccepted) {
  TLocaleStringList list;
  list.SetDuplicates(rtl::dupError);
  list.Add("a");
  EXPECT_THROW(list.Add("A"), rtl::Exception);
  list.SetDuplicates(rtl::dupAccept);
  list.Add("A");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_THROW(list.Delete(5), rtl::Exception);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
}
