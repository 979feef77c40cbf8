// Searching a table: key searches, key edits, ranges, filters, Locate, Lookup, the find-record
// operations and GotoCurrent, with the scroll events each one fires.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "people_fixture.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

// Adds only Current, the Name of the active record, which every test here uses to tell where the
// cursor stands.
class SearchTest : public PeopleTest {
 protected:
  std::string Current(TTRELSATable& t) { return t.FieldByName("Name")->GetAsString(); }
};

// Each case reopens the table on ByName, runs Prepare unwatched, then records exactly the scroll
// events Act fires and the name it leaves current. Misses fire BeforeScroll with no AfterScroll
// and keep Amy, the first name; the nearest searches fire AfterScroll only; Lookup fires nothing.
TEST_F(SearchTest, EachSearchFiresTheScrollEventsOfItsKind) {
  // Prepare may be null; Events is compared as an exact sequence, so an extra or missing event
  // fails the case.
  const struct {
    const char* Name;
    std::function<void(TTRELSATable&)> Prepare;
    std::function<void(TTRELSATable&)> Act;
    std::vector<std::string> Events;
    const char* After;
  } cases[] = {
      {"FindKey hit", nullptr, [](TTRELSATable& t) { EXPECT_TRUE(t.FindKey({Variant("Dan")})); },
       {"BeforeScroll", "AfterScroll"}, "Dan"},
      {"FindKey miss", nullptr, [](TTRELSATable& t) { EXPECT_FALSE(t.FindKey({Variant("Zed")})); },
       {"BeforeScroll"}, "Amy"},
      {"FindNearest", nullptr, [](TTRELSATable& t) { t.FindNearest({Variant("Cz")}); }, {"AfterScroll"}, "Dan"},
      {"GotoNearest",
       [](TTRELSATable& t) {
         // GotoNearest needs a key buffer: "Ev" is entered in key state and posted, so GotoNearest
         // lands on Eve, the first name not below it.
         t.SetKey();
         t.FieldByName("Name")->SetAsString("Ev");
         t.Post();
       },
       [](TTRELSATable& t) { t.GotoNearest(); }, {"AfterScroll"}, "Eve"},
      {"Locate hit", nullptr, [](TTRELSATable& t) { EXPECT_TRUE(t.Locate("City", Variant("Rome"), 0)); },
       {"BeforeScroll", "AfterScroll"}, "Bob"},
      {"Locate miss", nullptr, [](TTRELSATable& t) { EXPECT_FALSE(t.Locate("City", Variant("Bern"), 0)); },
       {"BeforeScroll"}, "Amy"},
      {"Lookup", nullptr,
       [](TTRELSATable& t) { EXPECT_EQ(t.Lookup("Name", {Variant("Cat")}, "City").AsString(), "Rome"); }, {},
       "Amy"},
      {"Filtered set twice",
       [](TTRELSATable& t) {
         // The filter text is set without Filtered, so nothing is filtered yet and the cursor sits
         // on the last name.
         t.Last();
         t.SetFilter("City = 'Oslo'");
       },
       [](TTRELSATable& t) {
         // Each of the three steps fires a BeforeScroll/AfterScroll pair; the second
         // SetFiltered(true) still re-reads and ends on Dan, the first Oslo name, although Last
         // had moved to Fay.
         t.SetFiltered(true);
         t.Last();
         t.SetFiltered(true);
       },
       {"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll"}, "Dan"},
      {"ApplyRange with the range in effect",
       [](TTRELSATable& t) {
         // B to D by name holds Bob and Cat, since "D" sorts before "Dan"; Last leaves Cat, and
         // applying the same range again in Act fires nothing and keeps Cat.
         t.SetRange({Variant("B")}, {Variant("D")});
         t.Last();
       },
       [](TTRELSATable& t) { t.SetRange({Variant("B")}, {Variant("D")}); }, {}, "Cat"},
  };
  auto t = MakePeople();
  // Closed once so each pass can set filter and index on a closed table and open it fresh.
  t->Close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The filter is reset before the index and Open so a case's filter never carries into the
    // next.
    t->SetFiltered(false);
    t->SetFilter("");
    t->SetIndexName("ByName");
    t->Open();
    if (c.Prepare) c.Prepare(*t);
    // Handlers are attached after Prepare and Events cleared, so only Act's events are compared.
    Watch(*t);
    Events.clear();
    c.Act(*t);
    EXPECT_EQ(Events, c.Events);
    EXPECT_EQ(Current(*t), c.After);
    // The handlers are detached so that Close and the next pass's Open record nothing.
    t->BeforeScroll = nullptr;
    t->AfterScroll = nullptr;
    t->Close();
  }
}

TEST_F(SearchTest, FindKeyWhileARecordIsEditedRaisesAndPostsNothing) {
  auto t = MakePeople();
  t->SetIndexName("ByName");
  ASSERT_TRUE(t->FindKey({Variant("Dan")}));
  t->Edit();
  t->FieldByName("City")->SetAsString("Paris");
  // The search is refused while the edit is pending: the state stays dsEdit and the unposted City
  // remains.
  EXPECT_EQ(DatabaseMessage([&] { t->FindKey({Variant("Amy")}); }), "Dataset is in edit or insert mode");
  EXPECT_EQ(t->GetState(), db::dsEdit);
  EXPECT_EQ(t->FieldByName("City")->GetAsString(), "Paris");
  // A second table still sees Dan in Oslo, so the refused search posted nothing.
  auto other = OpenPeople();
  ASSERT_TRUE(other->Locate("Name", Variant("Dan"), 0));
  EXPECT_EQ(other->FieldByName("City")->GetAsString(), "Oslo");

  t->Cancel();
  EXPECT_EQ(t->FieldByName("City")->GetAsString(), "Oslo");
  // Insert state refuses the same way; after Cancel the count is still 8, so the appended record
  // was never posted.
  t->Append();
  t->FieldByName("Name")->SetAsString("New");
  EXPECT_THROW(t->FindKey({Variant("Amy")}), db::EDatabaseError);
  EXPECT_EQ(t->GetState(), db::dsInsert);
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "New");
  t->Cancel();
  EXPECT_EQ(t->GetRecordCount(), 8);

  // A key edit is ended (kept) and the search runs.
  t->SetKey();
  // Key state is handled differently: the key edit ends, FindKey searches with its own values and
  // finds Bob, and the table is back in browse state.
  t->FieldByName("Name")->SetAsString("Gus");
  EXPECT_TRUE(t->FindKey({Variant("Bob")}));
  EXPECT_EQ(t->GetState(), db::dsBrowse);
  EXPECT_EQ(Current(*t), "Bob");
}

TEST_F(SearchTest, KeyValuesMustFitTheCurrentIndex) {
  auto t = MakePeople();
  // The primary order: the key is ID.
  EXPECT_TRUE(t->FindKey({Variant(int32_t{4})}));
  EXPECT_EQ(Current(*t), "Amy");
  t->SetIndexName("ByName");
  // ByName has one field, so a second value overflows the index's fields.
  EXPECT_EQ(DatabaseMessage([&] { t->FindKey({Variant("Dan"), Variant("x")}); }), "Field index out of range");
  t->SetIndexName("ByCity");
  // ByCity keys on City then Name; both values together give Ann.
  EXPECT_TRUE(t->FindKey({Variant("Lima"), Variant("Ann")}));
  EXPECT_EQ(Current(*t), "Ann");
  // Fewer values than fields: the first record with that beginning.
  EXPECT_TRUE(t->FindKey({Variant("Rome")}));
  // Rome alone matches on the beginning and gives the first by name among the Rome records, Bob.
  EXPECT_EQ(Current(*t), "Bob");

  // Without a primary index the table is keyed on the record ID, which has no field.
  auto plain = std::make_unique<TTRELSATable>(nullptr);
  plain->SetDatabaseName("T");
  plain->SetTableName("Plain");
  plain->GetTableFieldDefs().Add("Name", db::ftString, 10);
  plain->CreateTable();
  plain->Open();
  EXPECT_EQ(DatabaseMessage([&] { plain->FindKey({Variant(int32_t{1})}); }), "Cannot access index field 'RecordID'");
}

TEST_F(SearchTest, KeyEditsArePostedOrUndone) {
  auto t = MakePeople();
  t->SetIndexName("ByName");
  // The key field count can only be read in key state; in browse state it raises.
  EXPECT_EQ(DatabaseMessage([&] { t->GetKeyFieldCount(); }), "Table is not in edit or insert mode");
  t->SetKey();
  EXPECT_EQ(t->GetState(), db::dsSetKey);
  // SetKey empties the key buffer, so Name reads blank instead of Amy.
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "");
  // Only fields of the current index, here Name, may be set in the key buffer.
  EXPECT_EQ(DatabaseMessage([&] { t->FieldByName("City")->SetAsString("Oslo"); }),
            "Field 'City' is not in the current index");
  t->FieldByName("Name")->SetAsString("Cat");
  t->SetKeyFieldCount(1);
  // Post ends key state and keeps the buffer; GotoKey then searches with it.
  t->Post();
  EXPECT_EQ(t->GetState(), db::dsBrowse);
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(Current(*t), "Cat");

  // EditKey, unlike SetKey, keeps the stored key: Name still reads Cat.
  t->EditKey();
  EXPECT_EQ(t->FieldByName("Name")->GetAsString(), "Cat");
  t->FieldByName("Name")->SetAsString("Zed");
  // Cancel drops the change to Zed; moving to First and searching again shows the kept key is
  // still Cat.
  t->Cancel();
  t->First();
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(Current(*t), "Cat");
}

TEST_F(SearchTest, RangesNarrowTheTableAndEndWithTheirIndex) {
  auto t = MakePeople();
  t->SetIndexName("ByCity");
  // Lima through Oslo covers Amy and Ann in Lima and Dan, Eve and Fay in Oslo: five records, which
  // GetRecordCount also reports while ranged.
  t->SetRange({Variant("Lima")}, {Variant("Oslo")});
  EXPECT_TRUE(t->GetRanged());
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Amy", "Ann", "Dan", "Eve", "Fay"}));
  EXPECT_EQ(t->GetRecordCount(), 5);
  // CancelRange restores all eight records.
  t->CancelRange();
  EXPECT_FALSE(t->GetRanged());
  EXPECT_EQ(AllNames(*t).size(), 8u);

  // An open end: only the start is set.
  t->SetRangeStart();
  t->FieldByName("City")->SetAsString("Rome");
  // A start with no SetRangeEnd leaves the top open: from Rome onward only Bob and Cat remain.
  t->ApplyRange();
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Bob", "Cat"}));
  // Both ends on the city alone: KeyFieldCount 1 (0 means every index field, the name blank).
  t->EditRangeStart();
  t->FieldByName("City")->SetAsString("Oslo");
  t->SetRangeEnd();
  t->FieldByName("City")->SetAsString("Oslo");
  // With KeyFieldCount 0 both ends compare City and a blank Name, so start and end are both Oslo
  // with a blank name and no named record falls between them.
  t->ApplyRange();
  EXPECT_TRUE(AllNames(*t).empty());
  // EditRangeStart and EditRangeEnd keep the Oslo values; only the count changes to 1, so the ends
  // compare City alone.
  t->EditRangeStart();
  t->SetKeyFieldCount(1);
  t->EditRangeEnd();
  t->SetKeyFieldCount(1);
  t->ApplyRange();
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Dan", "Eve", "Fay"}));

  // Another order drops the range, and its buffers: applying again sets no range.
  t->SetIndexName("ByName");
  // Changing the index drops the range.
  EXPECT_FALSE(t->GetRanged());
  EXPECT_EQ(AllNames(*t).size(), 8u);
  // The range buffers went with the old index, so ApplyRange has nothing to apply.
  t->ApplyRange();
  EXPECT_FALSE(t->GetRanged());
}

TEST_F(SearchTest, LocateMatchesWholeOrPartialValuesOfOneOrMoreFields) {
  auto t = MakePeople();  // primary order: by ID
  // Every case starts from First in ID order; a miss leaves the cursor there, on Eve, and an empty
  // Found marks a miss. Partial "a" without loCaseInsensitive fails because no name starts with a
  // lowercase a.
  const struct {
    const char* Fields;
    std::vector<Variant> Values;
    db::TLocateOptions Options;
    const char* Found;  // "" for none
  } cases[] = {
      {"Name", {Variant("a")}, db::loCaseInsensitive | db::loPartialKey, "Amy"},
      {"Name", {Variant("a")}, db::loPartialKey, ""},
      {"Name", {Variant("Fa")}, db::loPartialKey, "Fay"},
      {"Name", {Variant("Fa")}, 0, ""},
      {"name", {Variant("ann")}, db::loCaseInsensitive, "Ann"},
      {"City;Name", {Variant("Lima"), Variant("Ann")}, 0, "Ann"},
      // One value for two fields goes to the first; the second stays blank and matches nobody.
      {"City;Name", {Variant("Lima")}, 0, ""},
      {"ID", {Variant(int32_t{7})}, 0, "Gus"},
  };
  for (const auto& c : cases) {
    // The trace label uses only the first value.
    SCOPED_TRACE(std::string(c.Fields) + " " + c.Values[0].AsString());
    t->First();
    // Locate must return true exactly when a name is expected, judged by Found's first character.
    EXPECT_EQ(t->Locate(c.Fields, c.Values, c.Options), *c.Found != 0);
    EXPECT_EQ(Current(*t), *c.Found != 0 ? c.Found : "Eve");
  }
  // An empty field list and an unknown field name raise before any search.
  EXPECT_EQ(DatabaseMessage([&] { t->Locate("", Variant("x"), 0); }), "No fields specified for locate");
  EXPECT_EQ(DatabaseMessage([&] { t->Locate("Nope", Variant("x"), 0); }), "Field 'Nope' not found");

  t->SetIndexName("ByName");
  t->First();
  // Lookup of a missing key yields a null Variant instead of raising.
  EXPECT_TRUE(t->Lookup("Name", {Variant("Zed")}, "City").IsNull());
  std::vector<Variant> values;
  // LookupValues returns one value per result field of the semicolon list, in that order.
  EXPECT_TRUE(t->LookupValues("ID", {Variant(int32_t{5})}, "Name;City", values));
  EXPECT_EQ(values, (std::vector<Variant>{Variant("Cat"), Variant("Rome")}));
  // Lookup leaves the active record; the next move starts from it.
  EXPECT_EQ(Current(*t), "Amy");
  t->Next();
  EXPECT_EQ(Current(*t), "Ann");
}

TEST_F(SearchTest, FiltersFollowTheirTextOptionsAndHandler) {
  auto t = MakePeople();
  t->SetIndexName("ByName");
  t->SetFilter("City = 'Oslo'");
  EXPECT_EQ(AllNames(*t).size(), 8u);  // not filtered yet
  t->SetFiltered(true);
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Dan", "Eve", "Fay"}));
  EXPECT_EQ(t->GetRecordCount(), 3);
  // Changing the text while filtered applies at once.
  t->SetFilter("City = 'Rome'");
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Bob", "Cat"}));
  // The handler narrows further what the text admits: Rome without Bob leaves Cat.
  t->SetOnFilterRecord([](db::TDataSet* d, bool& accept) { accept = d->FieldByName("Name")->GetAsString() != "Bob"; });
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Cat"}));
  t->SetOnFilterRecord(nullptr);
  // Filter text compares case-sensitively by default, so 'rome' matches nothing until
  // foCaseInsensitive is set.
  t->SetFilter("City = 'rome'");
  EXPECT_TRUE(AllNames(*t).empty());
  t->SetFilterOptions(db::foCaseInsensitive);
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Bob", "Cat"}));
  t->SetFiltered(false);
  EXPECT_EQ(AllNames(*t).size(), 8u);

  // Opened filtered.
  t->Close();
  // Filtered set on a closed table takes effect at Open with the last text, 'rome', and its
  // case-insensitive option.
  t->SetFiltered(true);
  t->Open();
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Bob", "Cat"}));
  // A bad filter text is the engine's error and leaves the old filter.
  EXPECT_NE(EngineCode([&] { t->SetFilter("City = = 'x'"); }), 0);
  EXPECT_EQ(AllNames(*t), (std::vector<std::string>{"Bob", "Cat"}));
}

TEST_F(SearchTest, AFilterHandlerThatFailsIsReportedAndFilteringGoesOn) {
  auto t = MakePeople();
  t->SetIndexName("ByName");
  std::vector<std::string> reported;
  // The handler's exception is routed to ApplicationExceptionHandler instead of out of AllNames;
  // it is reset right after the read so later tests see none.
  db::ApplicationExceptionHandler = [&](const std::exception& e) { reported.push_back(e.what()); };
  t->SetOnFilterRecord([](db::TDataSet* d, bool& accept) {
    const std::string name = d->FieldByName("Name")->GetAsString();
    // Bob throws, Cat is rejected and the rest accepted; the expected list keeps Bob, so a record
    // whose judgement failed stays in.
    if (name == "Bob") throw rtl::EConvertError("cannot judge Bob");
    accept = name != "Cat";
  });
  t->SetFiltered(true);
  const std::vector<std::string> names = AllNames(*t);
  db::ApplicationExceptionHandler = nullptr;
  EXPECT_EQ(names, (std::vector<std::string>{"Amy", "Ann", "Bob", "Dan", "Eve", "Fay", "Gus"}));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "cannot judge Bob");
}

TEST_F(SearchTest, FindRecordAppliesTheFilterOfAnUnfilteredTable) {
  auto t = MakePeople();
  t->SetIndexName("ByName");
  // The text is set but Filtered stays false; the find operations apply the text anyway.
  t->SetFilter("City = 'Oslo'");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(Current(*t), "Dan");
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(Current(*t), "Eve");
  EXPECT_TRUE(t->FindNext());
  // FindNext past Fay, the last Oslo name, returns false, clears Found and leaves the cursor on
  // Fay.
  EXPECT_FALSE(t->FindNext());
  EXPECT_FALSE(t->GetFound());
  EXPECT_EQ(Current(*t), "Fay");
  // FindPrior and FindLast move within the Oslo records as well.
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(Current(*t), "Eve");
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(Current(*t), "Fay");
  // The filter is off again.
  EXPECT_EQ(AllNames(*t).size(), 8u);
}

TEST_F(SearchTest, GotoCurrentTakesTheOtherTablesRecord) {
  auto t = MakePeople();
  t->SetIndexName("ByCity");
  // A second table over the same file, ordered by name, holds the record to copy.
  auto other = OpenPeople("people.dat");
  other->SetIndexName("ByName");
  ASSERT_TRUE(other->FindKey({Variant("Gus")}));
  Watch(*t);
  // GotoCurrent moves t to Gus with one scroll pair but keeps t's own ByCity order, so Next goes
  // on from Gus's city.
  t->GotoCurrent(*other);
  EXPECT_EQ(Current(*t), "Gus");
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  t->Next();
  EXPECT_EQ(Current(*t), "Amy");  // ByCity goes on after Kiev with Lima

  // A table named Others does not match t, and GotoCurrent refuses it.
  auto stranger = MakePeople("Others");
  EXPECT_EQ(DatabaseMessage([&] { t->GotoCurrent(*stranger); }), "Source and destination tables are incompatible");
}

}  // namespace
}  // namespace trelsa::components::testing
