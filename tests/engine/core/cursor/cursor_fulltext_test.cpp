// The full-text index kept by the write path (stop words left out, words replaced on a modify,
// removed on a delete) and the word tests run on one value.
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

// The ID read from the appended record keys every later check: the modify is expected to drop
// "QUICK", add "SLOW" and keep the shared "FOX" under that same ID, and the delete is expected to
// leave none of its words.
TEST_F(WriteTest, WordsAreIndexedChangedAndRemovedWithTheirRecord) {
  Create("items");
  TDataCursor* c = Open("items");
  auto r = Append(*c, {0, "A", "", 1, "the quick fox"});
  const int32_t id = TDataCursor::GetRecordID(r.data());
  EXPECT_TRUE(HasWord(*c, "QUICK", id));
  EXPECT_TRUE(HasWord(*c, "FOX", id));
  EXPECT_FALSE(HasWord(*c, "THE", id));  // a stop word
  std::vector<uint8_t> edit(c->GetCurrentRecord());
  // The current record is read back into edit with the flag true, and this must return 0 before
  // ModifyRecord posts changed.
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  std::vector<uint8_t> changed = Record(*c, {1, "A", "", 1, "the slow fox"});
  c->ModifyRecord(changed.data(), true, true, false);
  EXPECT_FALSE(HasWord(*c, "QUICK", id));
  EXPECT_TRUE(HasWord(*c, "SLOW", id));
  EXPECT_TRUE(HasWord(*c, "FOX", id));
  std::vector<uint8_t> current(c->GetCurrentRecord());
  c->DeleteRecord(current.data(), true);
  EXPECT_FALSE(HasWord(*c, "SLOW", id));
  EXPECT_FALSE(HasWord(*c, "FOX", id));
  TDataCursor::Free(c);
}

TEST_F(WriteTest, TextSearchAndTextOccursWorkOnTheValue) {
  Create("items");
  TDataCursor* c = Open("items");
  auto search = [&](const std::string& words, const std::string& value) {
    // Both lambdas test field 5, named "Note", against a value passed in directly, so no record
    // needs to hold the text.
    return c->TextSearch(5, "Note", words.data(), static_cast<int32_t>(words.size()), value.data(),
                         static_cast<int32_t>(value.size()));
  };
  auto occurs = [&](const std::string& words, const std::string& value) {
    return c->TextOccurs(5, "Note", words.data(), static_cast<int32_t>(words.size()), value.data(),
                         static_cast<int32_t>(value.size()));
  };
  struct TCase {
    std::string Words, Value;
    bool Found;
  } cases[] = {
      {"fo*", "a quick fox", true},     {"fox dog", "a quick fox", false}, {"FOX quick", "a quick fox", true},
      {"the fox", "a quick fox", true},  // a stop word neither helps nor hinders
      {"the", "nothing here", true},    {"", "anything", true},            {"qu* z*", "a quick fox", false},
  };
  // The cases show that every query word must appear, in any order and any case, and that a
  // trailing * matches a prefix; stop words are ignored, so "the" alone matches anything, as the
  // empty query does.
  for (const TCase& t : cases) EXPECT_EQ(search(t.Words, t.Value), t.Found) << t.Words << " in " << t.Value;
  EXPECT_EQ(occurs("fox", "fox and fox"), 2);
  // "f*" counts each word starting with f, so fox, fig and fox give 3.
  EXPECT_EQ(occurs("f*", "fox and fig and fox"), 3);
  EXPECT_EQ(occurs("dog", "fox"), 0);
  TDataCursor::Free(c);
}

}  // namespace
