// Emptying a table without a text index: its full-text parameters outlive the emptying whether the
// table keeps a parameter chain or not.
#include <gtest/gtest.h>

#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

class EmptyTextParamsTest : public MaintTest {
 public:
  void CreateWithoutTextIndex(const std::string& name) {
    std::array<TIndexDefinition, kIndexPositions> indexes = PeopleIndexes();
    indexes[kTextIndexPos] = TIndexDefinition{};
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 2, false, "", "people", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                   PeopleFields(), 2, indexes, false);
    TDataCursor::Free(c);
  }

  TTextIndexParams Params(const std::string& name) {
    TDataCursor* c = Open(name);
    c->GetTextIndexParams();
    TTextIndexParams params = c->GetTextParams();
    TDataCursor::Free(c);
    return params;
  }
};

TEST_F(EmptyTextParamsTest, ParametersSurviveRepeatedEmptying) {
  struct TCase {
    const char* Name;
    bool Custom;
  };
  for (const TCase& tc : {TCase{"defaults", false}, TCase{"custom", true}}) {
    SCOPED_TRACE(tc.Name);
    CreateWithoutTextIndex(tc.Name);
    const TTextIndexParams defaults = Params(tc.Name);
    TTextIndexParams expected = defaults;
    if (tc.Custom) {
      expected.StopWords = {"ALPHA", "PERSON"};
      expected.SpaceChars.reset('-');
      expected.IncludeChars.set('-');
      TDataCursor* c = Open(tc.Name, true);
      c->SetTextIndexParams(expected);
      TDataCursor::Free(c);
    }
    // The second and third emptying start from what the first left behind.
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      Fill(tc.Name, 5, round * 10);
      TDataCursor* c = Open(tc.Name, true);
      c->EmptyTable();
      EXPECT_EQ(c->GetRecordCount(), 0);
      AppendRow(*c, RowFor(round));
      TDataCursor::Free(c);
      const TTextIndexParams now = Params(tc.Name);
      EXPECT_EQ(now.StopWords, expected.StopWords);
      EXPECT_EQ(now.SpaceChars, expected.SpaceChars);
      EXPECT_EQ(now.IncludeChars, expected.IncludeChars);
      EXPECT_TRUE(Repair(tc.Name, true).Result);
    }
    // Parameters set after an emptying that left no chain are stored again.
    TTextIndexParams later = expected;
    later.StopWords = {"OMEGA"};
    TDataCursor* c = Open(tc.Name, true);
    c->SetTextIndexParams(later);
    TDataCursor::Free(c);
    EXPECT_EQ(Params(tc.Name).StopWords, later.StopWords);
    EXPECT_TRUE(Repair(tc.Name, true).Result);
  }
}

}  // namespace
}  // namespace mainttest
