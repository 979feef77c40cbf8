// Full-text words of memo fields kept by the write path: taken from the value being posted, changed
// on a modify, removed on a delete, and never left behind by a failed round.
#include <cctype>
#include <map>
#include <tuple>

#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

constexpr uint16_t kTitle = 3, kBody = 4, kPacked = 5;

// One word key: field, word, record ID, record number.
using TWordKey = std::tuple<uint16_t, std::string, int32_t, int32_t>;

class MemoTextTest : public WriteTest {
 protected:
  // notes: ID auto-increment (primary), Code string(10) (unique), Title string(30), Body memo,
  // Packed memo compressed at level 6, Pic binary BLOB; Title, Body and Packed text-indexed.
  void CreateNotes(const std::string& name = "notes") {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {1}, true, false);
    indexes[1] = Index("ByCode", {2}, true, false);
    TIndexDefinition text = Index("Sys Text", {kTitle, kBody, kPacked}, false, false);
    text.KeySize = 68;
    text.KeyCompressionType = 3;
    text.NoKeyStatistics = true;
    indexes[kTextIndexPos] = text;
    std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Code", ftString, 10),
                                            Field(3, "Title", ftString, 30),  Field(4, "Body", ftBlob, 0, 22),
                                            Field(5, "Packed", ftBlob, 0, 22), Field(6, "Pic", ftBlob)};
    fields[4].Compression = 6;
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "memo text test", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields,
                   1, indexes, false);
    TDataCursor::Free(c);
  }
  static std::vector<uint8_t> NewRecord(TDataCursor& c, const std::string& code, const std::string& title) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    PutText(c, b, 1, code);
    PutText(c, b, 2, title);
    return b;
  }
  static void PutText(TDataCursor& c, std::vector<uint8_t>& b, int pos, const std::string& s) {
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
    std::memset(b.data() + f->Offset, 0, f->DataSize + 1u);
    if (s.empty()) return;
    b[f->Offset] = 1;
    std::memcpy(b.data() + f->Offset + 1, s.data(), std::min<size_t>(s.size(), f->DataSize - 1u));
  }
  // n distinct words of letters, different for each seed.
  static std::string Words(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      int v = seed * 100000 + i;
      std::string w = "w";
      for (int k = 0; k < 4; ++k, v /= 26) w += static_cast<char>('a' + v % 26);
      w += static_cast<char>('a' + seed % 26);
      s += (i == 0 ? "" : " ") + w;
    }
    return s;
  }
  static std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  }
  // Whether an action failed with an error of the database layer.
  static bool Fails(const std::function<void()>& action) {
    try {
      action();
    } catch (const rtl::EDatabaseError&) {
      return true;
    }
    return false;
  }
  std::vector<uint8_t> Current(TDataCursor& c, int32_t id) {
    std::vector<uint8_t> key(c.GetRecordSize(), 0);
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(0);
    key[f->Offset] = 1;
    EncodeInt32(key.data() + f->Offset + 1, id);
    c.SetIndexPos(0);
    EXPECT_TRUE(c.Find(false, key.data(), 0, false, 0, nullptr));
    return c.GetCurrentRecord();
  }
  // Posts an edit of a record: the title (when given) and the memos of the map, written into the
  // edit buffer, which is returned with its BLOBs still open.
  std::vector<uint8_t> Modify(TDataCursor& c, int32_t id, const std::string* title,
                              const std::map<uint16_t, std::string>& memos) {
    std::vector<uint8_t> edit = Current(c, id);
    EXPECT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
    if (title != nullptr) PutText(c, edit, 2, *title);
    for (const auto& [field, value] : memos) SetBlob(c, edit, field, value);
    c.ModifyRecord(edit.data(), true, true, false);
    return edit;
  }

  // Every key of the full-text index, read leaf by leaf.
  static std::set<TWordKey> TextKeys(TDataCursor& c) {
    std::set<TWordKey> keys;
    const uint8_t saved = c.GetIndexPos();
    c.SelectIndexPos(kTextIndexPos);
    int32_t number = c.GetRootPageNumber();
    while (number != 0) {  // down the left edge
      TPage* page = nullptr;
      if (!c.GetPage(number, page)) break;
      const bool leaf = page->IsLeaf();
      const int32_t child = page->GetNumberOfKeys() > 0 ? page->GetRecordNumber(1) : 0;
      c.PutPage(page);
      if (leaf) break;
      number = child;
    }
    for (int steps = 0; number != 0 && steps < 100000; ++steps) {
      TPage* page = nullptr;
      if (!c.GetPage(number, page)) break;
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k) {
        const uint8_t* key = page->GetKey(k);
        const uint16_t field = static_cast<uint16_t>(key[1] << 8 | key[2]);
        const std::string word(reinterpret_cast<const char*>(key + 3), strnlen(reinterpret_cast<const char*>(key + 3), 61));
        const uint32_t id = (uint32_t{key[64]} << 24 | uint32_t{key[65]} << 16 | uint32_t{key[66]} << 8 | key[67]) ^
                            0x80000000u;
        keys.emplace(field, word, static_cast<int32_t>(id), page->GetRecordNumber(k));
      }
      number = page->GetRightNumber();
      c.PutPage(page);
    }
    c.SelectIndexPos(saved);
    return keys;
  }
  // The keys the live records' texts call for: words split at blanks, upper-cased, stop words out.
  std::set<TWordKey> ExpectedKeys(TDataCursor& c) {
    std::set<TWordKey> keys;
    const std::set<std::string> stop = {"THE", "AND", "A"};
    for (const std::vector<uint8_t>& r : Walk(c, 0)) {
      const int32_t id = TDataCursor::GetRecordID(r.data());
      const int32_t number = TDataCursor::GetRecordNo(r.data());
      const std::pair<uint16_t, std::string> texts[] = {
          {kTitle, TextOf(c, r, 2)}, {kBody, ReadBlob(c, r, kBody)}, {kPacked, ReadBlob(c, r, kPacked)}};
      for (const auto& [field, text] : texts) {
        std::string word;
        for (size_t i = 0; i <= text.size(); ++i) {
          if (i < text.size() && text[i] != ' ') {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
            continue;
          }
          if (!word.empty() && stop.count(word) == 0) keys.emplace(field, word, id, number);
          word.clear();
        }
      }
    }
    c.SetIndexPos(0);
    return keys;
  }
  // The index holds exactly the live records' words, and every tree of the table is sound.
  void CheckWords(TDataCursor& c) {
    const std::set<TWordKey> actual = TextKeys(c);
    const std::set<TWordKey> expected = ExpectedKeys(c);
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected) << "the full-text keys differ from the records' words";
    CheckTrees(c);
  }
  static bool Has(TDataCursor& c, uint16_t field, const std::string& word, int32_t id) {
    const std::set<TWordKey> keys = TextKeys(c);
    return std::any_of(keys.begin(), keys.end(), [&](const TWordKey& k) {
      return std::get<0>(k) == field && std::get<1>(k) == word && std::get<2>(k) == id;
    });
  }
};

TEST_F(MemoTextTest, MemoWordsFollowAppendModifyAndDelete) {
  CreateNotes();
  TDataCursor* c = Open("notes");
  const std::string longBody = Words(3000, 1) + " finalword";  // about 40 blocks of 512 bytes
  std::string packed;
  for (int i = 0; i < 2000; ++i) packed += "alpha beta gamma ";
  std::vector<uint8_t> a = NewRecord(*c, "A", "quick report");
  SetBlob(*c, a, kBody, longBody);
  SetBlob(*c, a, kPacked, packed);
  c->AppendRecord(a.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  std::vector<uint8_t> b = NewRecord(*c, "B", "");
  SetBlob(*c, b, kBody, "the red wine");
  c->AppendRecord(b.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  EXPECT_GT(c->GetDataTable()->GetPhysicalBlocksUsed(), 40);
  EXPECT_TRUE(Has(*c, kBody, "FINALWORD", 1));  // from the last block of the chain
  EXPECT_TRUE(Has(*c, kPacked, "GAMMA", 1));    // the plain words of a compressed memo
  EXPECT_TRUE(Has(*c, kBody, "RED", 2));
  EXPECT_FALSE(Has(*c, kBody, "THE", 2));
  CheckWords(*c);

  // Only the memo changes: the record's string fields and hash stay the same.
  Modify(*c, 1, nullptr, {{kBody, "the red apple and green pear"}});
  c->FreeAllBlobs(true, true);
  EXPECT_FALSE(Has(*c, kBody, "FINALWORD", 1));
  EXPECT_TRUE(Has(*c, kBody, "GREEN", 1));
  EXPECT_TRUE(Has(*c, kPacked, "GAMMA", 1));
  CheckWords(*c);
  Modify(*c, 1, nullptr, {{kBody, "red apple and yellow pear"}});
  c->FreeAllBlobs(true, true);
  EXPECT_FALSE(Has(*c, kBody, "GREEN", 1));
  EXPECT_TRUE(Has(*c, kBody, "YELLOW", 1));
  CheckWords(*c);

  // The record changes, its memos do not: their words stay.
  const std::string title = "slow report";
  Modify(*c, 1, &title, {});
  EXPECT_TRUE(Has(*c, kTitle, "SLOW", 1));
  EXPECT_TRUE(Has(*c, kBody, "YELLOW", 1));
  CheckWords(*c);
  // ...also when the edit has them open for reading only.
  {
    std::vector<uint8_t> edit = Current(*c, 1);
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
    int32_t size = 0;
    c->OpenBlob(kBody, edit.data(), 1, false, false, size);
    PutText(*c, edit, 2, "final report");
    c->ModifyRecord(edit.data(), true, true, false);
    c->FreeAllBlobs(true, true);
  }
  EXPECT_TRUE(Has(*c, kBody, "YELLOW", 1));
  CheckWords(*c);

  // The same open buffer posted twice: the second post replaces the words of the first.
  std::vector<uint8_t> edit = Modify(*c, 2, nullptr, {{kBody, "one two"}});
  std::vector<uint8_t> lock(c->GetCurrentRecord());
  ASSERT_EQ(c->GetCurrentRecord(lock.data(), true), 0);
  c->TruncateBlob(kBody, edit.data(), 0, false);
  c->PutBlob(kBody, edit.data(), 0, reinterpret_cast<const uint8_t*>("two three"), 9, false);
  c->ModifyRecord(edit.data(), true, true, false);
  c->FreeAllBlobs(true, true);
  EXPECT_FALSE(Has(*c, kBody, "ONE", 2));
  EXPECT_TRUE(Has(*c, kBody, "THREE", 2));
  CheckWords(*c);

  // A delete removes the words of the memos it empties.
  std::vector<uint8_t> gone = Current(*c, 1);
  c->DeleteRecord(gone.data(), true);
  EXPECT_FALSE(Has(*c, kBody, "YELLOW", 1));
  EXPECT_FALSE(Has(*c, kPacked, "GAMMA", 1));
  EXPECT_FALSE(Has(*c, kTitle, "FINAL", 1));
  EXPECT_TRUE(Has(*c, kBody, "THREE", 2));
  CheckWords(*c);

  // The freed slot serves the next append: a memo left unset has no words, a set one has its own.
  std::vector<uint8_t> d = NewRecord(*c, "D", "");
  SetBlob(*c, d, kPacked, "delta epsilon");
  c->AppendRecord(d.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  EXPECT_EQ(TDataCursor::GetRecordNo(c->GetCurrentRecord().data()), 1);
  EXPECT_TRUE(Has(*c, kPacked, "EPSILON", 3));
  CheckWords(*c);

  TDataCursor::Free(c);
  c = Open("notes");
  CheckIndexes(*c, 2);
  CheckWords(*c);
  TDataCursor::Free(c);
}

TEST_F(MemoTextTest, AFailedRoundLeavesNoMemoWordsBehind) {
  struct TRetry {
    uint8_t Answer = 0;
    int Calls = 0;
    static bool Callback(void* clientData, uint8_t, IEngineSession*, TDataDirectory*, TDataCursor*, int32_t, char*,
                         const std::exception&, uint8_t& response) {
      auto* self = static_cast<TRetry*>(clientData);
      ++self->Calls;
      response = self->Answer;
      FailIndexGrowth() = 0;  // the repeated round finds room
      return true;
    }
  };
  for (uint8_t answer : {0, 2}) {
    SCOPED_TRACE(answer);
    const std::string name = "fail" + std::to_string(answer);
    CreateNotes(name);
    TDataCursor* c = Open(name);
    TRetry retry{answer, 0};
    Engine().SetErrorCallback(&retry, &TRetry::Callback);
    std::vector<uint8_t> first = NewRecord(*c, "A", "first");
    SetBlob(*c, first, kBody, Words(50, 2));
    c->AppendRecord(first.data(), true, true, false, false, false);
    c->FreeAllBlobs(true, true);

    // An append whose memo words need new index pages, while the index file cannot grow.
    FailIndexGrowth() = 1;
    std::vector<uint8_t> r = NewRecord(*c, "B", "second");
    SetBlob(*c, r, kBody, Words(400, 3));
    SetBlob(*c, r, kPacked, Words(100, 4));
    const bool failed = Fails([&] { c->AppendRecord(r.data(), true, true, false, false, false); });
    FailIndexGrowth() = 0;
    c->FreeAllBlobs(true, true);
    EXPECT_EQ(retry.Calls, 1);
    size_t stored = answer == 2 ? 2 : 1;
    EXPECT_EQ(failed, answer == 0);
    CheckIndexes(*c, stored);
    CheckWords(*c);
    EXPECT_EQ(Has(*c, kBody, Upper(Words(1, 3)), 2), answer == 2);

    // A modify that fails while it inserts the new memo's words keeps the old words.
    FailIndexGrowth() = 1;
    std::vector<uint8_t> edit = Current(*c, 1);
    ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
    SetBlob(*c, edit, kBody, Words(400, 5));
    EXPECT_EQ(Fails([&] { c->ModifyRecord(edit.data(), true, true, false); }), answer == 0);
    FailIndexGrowth() = 0;
    c->FreeAllBlobs(true, true);
    EXPECT_EQ(retry.Calls, 2);
    EXPECT_EQ(Has(*c, kBody, Upper(Words(1, 5)), 1), answer == 2);
    EXPECT_EQ(Has(*c, kBody, Upper(Words(1, 2)), 1), answer == 0);
    CheckIndexes(*c, stored);
    CheckWords(*c);

    TDataCursor::Free(c);
    c = Open(name);
    CheckWords(*c);
    TDataCursor::Free(c);
    Engine().SetErrorCallback(nullptr, nullptr);
  }
}

TEST_F(MemoTextTest, TextSearchAndTextOccursWorkOnAMemosValue) {
  CreateNotes();
  TDataCursor* c = Open("notes");
  std::string packed;
  for (int i = 0; i < 300; ++i) packed += "fox and hound ";
  std::vector<uint8_t> r = NewRecord(*c, "A", "");
  SetBlob(*c, r, kBody, Words(1500, 6) + " lastword");
  SetBlob(*c, r, kPacked, packed);
  c->AppendRecord(r.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  std::vector<uint8_t> stored = Current(*c, 1);
  const std::string body = ReadBlob(*c, stored, kBody);
  const std::string pack = ReadBlob(*c, stored, kPacked);
  struct TCase {
    uint16_t Field;
    std::string Name, Words;
    bool Found;
    int32_t Occurs;
  } cases[] = {
      {kBody, "Body", "lastword", true, 1},          {kBody, "Body", "LASTW*", true, 1},
      {kBody, "Body", "lastword nothing", false, 1}, {kPacked, "Packed", "hound fox", true, 600},
      {kPacked, "Packed", "the fox", true, 300},     {kPacked, "Packed", "cat", false, 0},
  };
  for (const TCase& t : cases) {
    const std::string& value = t.Field == kBody ? body : pack;
    EXPECT_EQ(c->TextSearch(t.Field, t.Name, t.Words.data(), static_cast<int32_t>(t.Words.size()), value.data(),
                            static_cast<int32_t>(value.size())),
              t.Found)
        << t.Words;
    EXPECT_EQ(c->TextOccurs(t.Field, t.Name, t.Words.data(), static_cast<int32_t>(t.Words.size()), value.data(),
                            static_cast<int32_t>(value.size())),
              t.Occurs)
        << t.Words;
  }
  TDataCursor::Free(c);
}

}  // namespace
