// TStringList: unsorted and sorted insertion, the duplicates policies, custom comparisons, objects
// and the text forms.
#include <gtest/gtest.h>

#include "platform/rtl/stringlist.h"

using namespace rtl;

namespace {

// Copies the strings by index into a vector, so a whole list compares with one EXPECT_EQ.
std::vector<std::string> Items(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace

// In an unsorted list, Add appends and returns the new index, and InsertObject shifts later
// entries. Objects move with their strings: after inserting "c" at 0, "a" and &x move together
// from index 1 to 2.
TEST(StringList, UnsortedKeepsInsertionOrder) {
  TStringList list;
  int x = 1, y = 2;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("a", &x), 1);
  list.InsertObject(0, "c", &y);
  list.Add("a");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"c", "b", "a", "a"}));
  EXPECT_EQ(list.Objects(0), &y);
  EXPECT_EQ(list.Objects(2), &x);
  EXPECT_EQ(list.IndexOf("A"), 2);  // first match, case ignored by default
  EXPECT_EQ(list.IndexOfObject(&x), 2);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf("c"), -1);
  // After Delete(0) the list is b, a, a, so index 3 is past the end, and Insert at 5 exceeds the
  // count.
  EXPECT_THROW(list.Strings(3), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Insert(5, "z"), EStringListError);
}

// A sorted list compares case-insensitively by default, so "Charlie" falls between "bravo" and
// "delta".
TEST(StringList, SortedFindAndInsertPosition) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"delta", "alpha", "Charlie", "bravo"}) list.Add(s);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"alpha", "bravo", "Charlie", "delta"}));
  int index = -1;
  EXPECT_TRUE(list.Find("CHARLIE", index));
  EXPECT_EQ(index, 2);
  // On a miss, Find returns false and sets index to the insert position. "beta" would go before
  // "bravo" at 1, "zulu" goes at the count, 4, and an empty list gives 0.
  EXPECT_FALSE(list.Find("beta", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("zulu", index));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(list.IndexOf("Delta"), 3);
  // A sorted list refuses positional insert and replace, since either could break the order.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  EXPECT_THROW(list.PutString(0, "x"), EStringListError);

  TStringList empty;
  empty.SetSorted(true);
  EXPECT_FALSE(empty.Find("a", index));
  EXPECT_EQ(index, 0);
}

TEST(StringList, DuplicatesPolicies) {
  TStringList ignore;
  ignore.SetSorted(true);
  ignore.Add("b");
  // With the default policy, "B" equals "b" when case is ignored, so Add returns the existing
  // index 0 and adds nothing.
  EXPECT_EQ(ignore.Add("B"), 0);  // ignored: the existing index
  EXPECT_EQ(ignore.Count(), 1);

  TStringList error;
  error.SetSorted(true);
  error.SetDuplicates(dupError);
  error.Add("b");
  EXPECT_THROW(error.Add("b"), EStringListError);
  EXPECT_EQ(error.Count(), 1);

  // Under dupAccept all three "k" entries stay, and Find reports the lowest index among the equal
  // ones, here 1 after "a".
  TStringList accept;
  accept.SetSorted(true);
  accept.SetDuplicates(dupAccept);
  int first = 1, second = 2, third = 3;
  accept.AddObject("k", &first);
  accept.Add("a");
  accept.AddObject("k", &second);
  accept.AddObject("k", &third);
  accept.Add("z");
  EXPECT_EQ(accept.Count(), 5);
  int index = -1;
  ASSERT_TRUE(accept.Find("k", index));
  EXPECT_EQ(index, 1);  // the first of the equal entries
}

TEST(StringList, CaseSensitiveAndCustomCompare) {
  TStringList list;
  list.SetCaseSensitive(true);
  list.SetSorted(true);
  // With case sensitivity the list compares bytes, so 'B' (0x42) sorts before 'a' (0x61).
  list.Add("b");
  list.Add("B");
  list.Add("a");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "a", "b"}));  // bytes

  // The list re-sorts when the comparison changes: longest first.
  list.Add("ccc");
  // The comparator returns b.size() - a.size(), so a longer string counts as smaller and sorts
  // first.
  list.SetCompareFunction([](const std::string& a, const std::string& b) {
    return static_cast<int>(b.size()) - static_cast<int>(a.size());
  });
  EXPECT_EQ(list[0], "ccc");

  // Numbers as text, ordered by value.
  list.Clear();
  // std::stol reads "09" as 9 and "0010" as 10. Find uses the same comparator, so "0010" matches
  // "10" at index 1.
  list.SetCompareFunction([](const std::string& a, const std::string& b) {
    long x = std::stol(a), y = std::stol(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  for (const char* s : {"10", "9", "100", "09"}) list.Add(s);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"9", "10", "100"}));  // "09" equals "9": ignored
  int index = -1;
  EXPECT_TRUE(list.Find("0010", index));
  EXPECT_EQ(index, 1);

  TStringList custom;
  for (const char* s : {"ccc", "a", "bb"}) custom.Add(s);
  // CustomSort reorders an unsorted list once, with a comparator that receives indices rather than
  // strings.
  custom.CustomSort([](TStringList& l, int i1, int i2) {
    return static_cast<int>(l[i2].size()) - static_cast<int>(l[i1].size());
  });
  EXPECT_EQ(Items(custom), (std::vector<std::string>{"ccc", "bb", "a"}));
}

TEST(StringList, SortingKeepsObjectsWithTheirStrings) {
  TStringList list;
  int one = 1, two = 2;
  list.AddObject("zeta", &one);
  list.AddObject("eta", &two);
  // Turning Sorted on reorders the existing entries and keeps each object paired with its string.
  list.SetSorted(true);
  EXPECT_EQ(list[0], "eta");
  EXPECT_EQ(list.Objects(0), &two);
  EXPECT_EQ(list.Objects(1), &one);
}

TEST(StringList, TextForms) {
  TStringList list;
  // SetText splits on "\r\n", "\n" or a lone "\r", so "three\r\rfive" yields an empty line.
  // GetText joins the lines with "\n" and ends with one.
  list.SetText("one\r\ntwo\nthree\r\rfive");
  EXPECT_EQ(Items(list), (std::vector<std::string>{"one", "two", "three", "", "five"}));
  EXPECT_EQ(list.GetText(), "one\ntwo\nthree\n\nfive\n");

  list.Clear();
  // Comma text quotes items that are empty or contain a blank, a comma or a quote, and doubles the
  // inner quotes. SetCommaText reads it back into the same list.
  for (const char* s : {"plain", "with space", "a,b", "say \"hi\"", ""}) list.Add(s);
  std::string comma = list.GetCommaText();
  EXPECT_EQ(comma, "plain,\"with space\",\"a,b\",\"say \"\"hi\"\"\",\"\"");
  TStringList back;
  back.SetCommaText(comma);
  EXPECT_EQ(Items(back), Items(list));

  // Without quotes, blanks and commas both separate items, blanks around an item are dropped, and
  // a trailing comma adds a final empty item.
  back.SetCommaText("a b, c ,d,");
  EXPECT_EQ(Items(back), (std::vector<std::string>{"a", "b", "c", "d", ""}));
}
