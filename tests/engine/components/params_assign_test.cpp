// Parameters set and read by name lists, BLOB values from bytes, streams and files, and the
// assignments between parameters and the framework's parameters, fields, string lists and tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "people_fixture.h"
#include "platform/rtl/streams.h"

namespace trelsa::components::testing {
namespace {

using db::Variant;

// Returns the message of a database error the action throws, or "" when it completes. Other
// exception types pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(ParamsByName, ValuesGoByANameListInListOrder) {
  TTRELSAParams params;
  params.CreateParam(db::ftUnknown, "a");
  params.CreateParam(db::ftUnknown, "b");
  params.CreateParam(db::ftUnknown, "A");  // a second occurrence of a
  // After blanks are trimmed, 7 goes to b and "x" to a. Values follow the order of the name list,
  // not the order of the parameters.
  params.SetParamValues(" b ;a", {Variant(int32_t{7}), Variant("x")});
  EXPECT_EQ(params.GetParamValues("a;b"), (std::vector<Variant>{Variant("x"), Variant(int32_t{7})}));
  // Item 2, "A", reads "x" because it shares a's value.
  EXPECT_EQ(params.GetItem(2)->GetAsString(), "x");
  // Setting an int32 through the list types the untyped parameter as integer and marks it bound.
  EXPECT_EQ(params.ParamByName("b")->GetDataType(), db::ftInteger);
  EXPECT_TRUE(params.ParamByName("b")->GetBound());
  // One name: that parameter's value.
  params.SetParamValues("b", {Variant(2.5)});
  EXPECT_EQ(params.GetParamValues("B"), (std::vector<Variant>{Variant(2.5)}));

  // A failed call changes nothing.
  struct TCase {
    // Each case gives a failure: an unknown name, an empty name between two separators, or a value
    // count that differs from the name count.
    const char* names;
    std::vector<Variant> values;
    const char* message;
  };
  const std::vector<TCase> cases = {
      {"a;zz", {Variant(1), Variant(2)}, "Parameter 'zz' not found"},
      {"a;;b", {Variant(1), Variant(2), Variant(3)}, "Parameter '' not found"},
      {"a;b", {Variant(1)}, "1 values given for 2 parameters"},
      {"a", {}, "0 values given for 1 parameters"},
  };
  for (const TCase& c : cases) {
    // After each failure a and b still hold "x" and 2.5, so every name and count is checked before
    // any value is set.
    EXPECT_EQ(ErrorOf([&] { params.SetParamValues(c.names, c.values); }), c.message) << c.names;
    EXPECT_EQ(params.ParamByName("a")->GetAsString(), "x") << c.names;
    EXPECT_EQ(params.ParamByName("b")->GetAsFloat(), 2.5) << c.names;
  }
  // Reading with an unknown name raises as well.
  EXPECT_EQ(ErrorOf([&] { params.GetParamValues("b;nope"); }), "Parameter 'nope' not found");
}

TEST(ParamsBlobs, BytesStreamsAndFilesCarryTheValueWhole) {
  testsupport::TempDir dir;
  TTRELSAParams params;
  TTRELSAParam* p = params.CreateParam(db::ftInteger, "p");
  // The five bytes are built with an explicit length so the embedded NULs and 0xff survive.
  const std::string bytes("a\0b\xff\0", 5);
  // Setting BLOB data retypes the integer parameter as ftBlob.
  p->SetBlobData(reinterpret_cast<const uint8_t*>(bytes.data()), 5);
  EXPECT_EQ(p->GetDataType(), db::ftBlob);
  EXPECT_EQ(p->GetAsBlob(), bytes);
  EXPECT_EQ(p->GetDataSize(), 5);
  // A null pointer with a nonzero length is refused.
  EXPECT_THROW(p->SetBlobData(nullptr, 3), db::EDatabaseError);

  // Saving writes from the stream's start; loading reads the whole stream whatever its position.
  rtl::TMemoryStream stream;
  // After this write the stream holds ten bytes and its position is 10.
  stream.WriteBuffer("0123456789", 10);
  // The five value bytes are written from offset 0 over "01234", so the stream holds the value
  // followed by "56789".
  p->SaveToStream(stream);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetMemory()), 10), bytes + "56789");
  TTRELSAParam* q = params.CreateParam(db::ftUnknown, "q");
  // The stream's position is 5 after the save, yet all ten bytes load, typed as ftMemo.
  q->LoadFromStream(stream, db::ftMemo);
  EXPECT_EQ(q->GetDataType(), db::ftMemo);
  EXPECT_EQ(q->GetAsMemo(), bytes + "56789");
  EXPECT_TRUE(q->GetBound());

  const std::string file = (dir.Path() / "value.bin").string();
  p->SaveToFile(file);
  // The file holds exactly the five value bytes.
  EXPECT_EQ(std::filesystem::file_size(file), 5u);
  TTRELSAParam* r = params.CreateParam(db::ftUnknown, "r");
  r->LoadFromFile(file, db::ftGraphic);
  EXPECT_EQ(r->GetDataType(), db::ftGraphic);
  EXPECT_EQ(r->GetAsBlob(), bytes);
  // A shorter value replaces the file's contents whole.
  r->SetAsBlob("xy");
  r->SaveToFile(file);
  EXPECT_EQ(std::filesystem::file_size(file), 2u);
  // A missing file raises rtl::EFOpenError rather than a database error.
  EXPECT_THROW(r->LoadFromFile((dir.Path() / "missing.bin").string(), db::ftBlob), rtl::EFOpenError);

  // A Boolean saves as its text, NULL as nothing.
  TTRELSAParam* flag = params.CreateParam(db::ftUnknown, "flag");
  flag->SetAsBoolean(true);
  rtl::TMemoryStream text;
  flag->SaveToStream(text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.GetMemory()), static_cast<size_t>(text.GetSize())), "True");
  flag->Clear();
  rtl::TMemoryStream empty;
  flag->SaveToStream(empty);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(ParamsFramework, ParametersCrossBothWays) {
  db::TParams framework;
  // The framework list holds Count set to 5 and None, which is NULL but bound as a string.
  db::TParam* count = framework.CreateParam(db::ftInteger, "Count");
  count->SetValue(Variant(int32_t{5}));
  db::TParam* none = framework.CreateParam(db::ftString, "None");
  none->Clear();
  none->SetBound(true);

  TTRELSAParams params;
  params.CreateParam(db::ftString, "count")->SetAsString("old");
  params.CreateParam(db::ftString, "Other")->SetAsString("kept");
  // Names match ignoring case, so "count" takes Count's type, value and spelling. Other has no
  // match and keeps its value.
  params.AssignValues(framework);
  EXPECT_EQ(params.ParamByName("count")->GetDataType(), db::ftInteger);
  EXPECT_EQ(params.ParamByName("count")->GetAsInteger(), 5);
  EXPECT_EQ(params.ParamByName("count")->GetName(), "Count");
  EXPECT_EQ(params.ParamByName("Other")->GetAsString(), "kept");

  TTRELSAParam* fromNull = params.CreateParam(db::ftUnknown, "x");
  // Assigning from the NULL framework parameter copies its NULL, its bound flag and its string
  // type.
  fromNull->Assign(*none);
  EXPECT_TRUE(fromNull->IsNull());
  EXPECT_TRUE(fromNull->GetBound());
  EXPECT_EQ(fromNull->GetDataType(), db::ftString);

  // Back: every item with its reference parameter's value, names as they stand.
  params.CreateParam(db::ftUnknown, "COUNT");
  // The list now holds Count, Other, x and COUNT. COUNT has no value of its own and shares
  // Count's.
  db::TParams out;
  out.CreateParam(db::ftFloat, "stale");
  // out's stale entry is replaced by exactly four items in list order. COUNT carries 5 as an
  // integer, and x is NULL but bound.
  params.AssignTo(out);
  ASSERT_EQ(out.GetCount(), 4);
  EXPECT_EQ(out.GetItem(0)->GetName(), "Count");
  EXPECT_EQ(out.GetItem(3)->GetName(), "COUNT");
  EXPECT_EQ(out.GetItem(3)->GetValue(), Variant(int32_t{5}));
  EXPECT_EQ(out.GetItem(3)->GetDataType(), db::ftInteger);
  EXPECT_TRUE(out.GetItem(2)->IsNull());
  EXPECT_TRUE(out.GetItem(2)->GetBound());

  TTRELSAParams copy;
  params.AssignTo(copy);
  // Assigning into another TTRELSAParams gives a list that IsEqual accepts.
  EXPECT_TRUE(copy.IsEqual(params));
}

class ParamsDataTest : public PeopleTest {};

TEST_F(ParamsDataTest, FieldsStringListsAndTablesAssign) {
  auto people = MakePeople();
  TTRELSAParams params;
  TTRELSAParam* p = params.CreateParam(db::ftUnknown, "");
  // Assigning a field copies its name, its type and the current record's value, and marks the
  // parameter bound.
  p->Assign(*people->FieldByName("Name"));
  EXPECT_EQ(p->GetName(), "Name");
  EXPECT_EQ(p->GetDataType(), db::ftString);
  EXPECT_EQ(p->GetAsString(), "Eve");
  EXPECT_TRUE(p->GetBound());

  rtl::TStringList lines;
  lines.Add("one");
  lines.Add("two");
  TTRELSAParam* memo = params.CreateParam(db::ftUnknown, "memo");
  // A string list becomes a memo holding the list's text.
  memo->Assign(lines);
  EXPECT_EQ(memo->GetDataType(), db::ftMemo);
  EXPECT_EQ(memo->GetAsMemo(), lines.GetText());

  // Into a field: the value, NULL clearing it.
  people->Edit();
  // The memo parameter is given a string value, so assigning it to Name writes "Zoe" into the
  // record being edited.
  memo->SetAsString("Zoe");
  memo->AssignTo(*people->FieldByName("Name"));
  EXPECT_EQ(people->FieldByName("Name")->GetAsString(), "Zoe");
  memo->Clear();
  // A NULL parameter clears the field it is assigned to.
  memo->AssignTo(*people->FieldByName("City"));
  EXPECT_TRUE(people->FieldByName("City")->GetIsNull());
  // Cancel drops the edits, so the table assignment below sees the stored rows.
  people->Cancel();

  // A table travels as a table stream in a BLOB and loads into another table.
  TTRELSAParam* table = params.CreateParam(db::ftUnknown, "table");
  table->Assign(*people);
  EXPECT_EQ(table->GetDataType(), db::ftBlob);
  EXPECT_GT(table->GetAsBlob().size(), 0u);
  auto copy = MakePeople("Copy", {});
  // Assigning the BLOB to a table loads it into the empty Copy table, which then shows the same
  // names as the source.
  table->AssignTo(*copy);
  EXPECT_EQ(AllNames(*copy), AllNames(*people));
}

}  // namespace
}  // namespace trelsa::components::testing
