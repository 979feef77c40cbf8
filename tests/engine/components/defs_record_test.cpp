// Field and index definitions of the table component, required fields on post, the index fields of
// the current order, and the one-record view that trigger events receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/record.h"
#include "engine/components/table.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// Field definitions refuse a bad name or size at once, and a refused Add keeps nothing. Index
// definitions work out descending fields and options from each other, match names without regard
// to case, and raise when a name is not found.
TEST(TableDefinitions, ValuesAreCheckedAndCompleted) {
  TTRELSAFieldDefs fields(nullptr);
  EXPECT_THROW(fields.Add("", db::ftInteger), db::EDatabaseError);
  // The empty name is refused before any item is kept, so the collection is still empty.
  EXPECT_EQ(fields.GetCount(), 0);
  // Setting the type gives its default size; a size the type cannot have is refused.
  TTRELSAFieldDef* d = fields.AddFieldDef();
  d->SetDataType(db::ftString);
  EXPECT_EQ(d->GetSize(), 20);
  EXPECT_THROW(d->SetSize(513), db::EDatabaseError);
  // An integer given an explicit size of 4 is refused. The count of 1 is the definition made by
  // AddFieldDef, not this one.
  EXPECT_THROW(fields.Add("T", db::ftInteger, 4), db::EDatabaseError);
  EXPECT_EQ(fields.GetCount(), 1);  // the refused one is not kept

  TTRELSAIndexDefs indexes(nullptr);
  TTRELSAIndexDef* ab = indexes.Add("AB", "A;B", 0);
  ab->SetOptions(db::ixDescending);
  // Once ixDescending is set, every key field reads as descending, so "A;B" comes back whole.
  EXPECT_EQ(ab->GetDescFields(), "A;B");
  TTRELSAIndexDef* c = indexes.Add("C", "C", 0, "C");
  // The fourth argument lists the descending fields, and giving one is enough to turn the
  // ixDescending bit on.
  EXPECT_NE(c->GetOptions() & db::ixDescending, 0);
  // Index names are compared without case, so "ab" clashes with the existing "AB".
  EXPECT_THROW(indexes.Add("ab", "X", 0), db::EDatabaseError);
  EXPECT_EQ(indexes.Add("", "A", db::ixPrimary)->GetDisplayName(), "<Primary>");
  EXPECT_THROW(indexes.Find("Nope"), db::EDatabaseError);
}

TEST(TableDefinitions, EngineRecordsFromDefinitions) {
  TTRELSAFieldDefs fields(nullptr);
  fields.Add("Name", db::ftFixedChar, 30, true, "x", "", "", "the name", fcUpperCase, 0, 1);
  fields.Add("Amount", db::ftBCD, 2, false, "", "", "", "", fcNoChange, 0, 2);
  fields.Add("Notes", db::ftMemo, 0, false, "", "", "", "", fcNoChange, 6, 3);
  // One row of expected engine-side values for the definition at position index in fields.
  struct TRow {
    int index;
    uint8_t type, subType;
    uint16_t length;
    uint8_t decimals;
  };
  // Name keeps its size 30 as Length with no decimals. The BCD Amount's size 2 comes out as
  // Decimals 2 with Length 0. The memo Notes has Length 0. Type and subtype codes are compared
  // exactly as given.
  for (const TRow& r : {TRow{0, 1, 31, 30, 0}, TRow{1, 8, 0, 0, 2}, TRow{2, 3, 22, 0, 0}}) {
    const TFieldDefinition f = BuildFieldDefinition(*fields.GetItem(r.index));
    EXPECT_EQ(f.DataType, r.type) << r.index;
    EXPECT_EQ(f.SubType, r.subType) << r.index;
    EXPECT_EQ(f.Length, r.length) << r.index;
    EXPECT_EQ(f.Decimals, r.decimals) << r.index;
  }
  const TFieldDefinition name = BuildFieldDefinition(*fields.GetItem(0));
  EXPECT_TRUE(name.Required);
  EXPECT_EQ(name.CharCase, fcUpperCase);
  EXPECT_EQ(name.Description, "the name");
  const TIndexDefinition i =
      BuildIndexDefinition("I", "Amount;RecordID;recordhash", "RecordID", db::ixUnique, icFull, true, fields);
  // Amount resolves to 2, while RecordID and the hash use fixed system numbers rather than a
  // position among the defined fields.
  EXPECT_EQ(i.KeyFieldCount, 3);
  EXPECT_EQ(i.KeyFields[0], 2);
  EXPECT_EQ(i.KeyFields[1], kRecordIDFieldNum);
  EXPECT_EQ(i.KeyFields[2], kRecordHashFieldNum);
  EXPECT_FALSE(i.KeyDescendingFields[0]);
  EXPECT_TRUE(i.KeyDescendingFields[1]);
  EXPECT_TRUE(i.KeyUnique);
  EXPECT_EQ(i.KeyCompressionType, icFull);
  EXPECT_TRUE(i.NoKeyStatistics);
  // A key name that matches no field definition is refused.
  EXPECT_THROW(BuildIndexDefinition("J", "Missing", "", 0, icNone, false, fields), db::EDatabaseError);
}

// Each test gets database "R" in a fresh temp directory and a created table Items. Items has a
// required 10-character Code, an integer Qty, a primary unique order on RecordID and a ByCode
// order.
class RecordViewTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("R");
    FDatabase->SetDirectory(FDir.Path().string());
    FTable = std::make_unique<TTRELSATable>(nullptr);
    FTable->SetDatabaseName("R");
    FTable->SetTableName("Items");
    FTable->GetTableFieldDefs().Add("Code", db::ftString, 10, true);
    FTable->GetTableFieldDefs().Add("Qty", db::ftInteger);
    FTable->GetIndexDefs().Add("", "RecordID", db::ixPrimary | db::ixUnique);
    FTable->GetIndexDefs().Add("ByCode", "Code", 0);
    FTable->CreateTable();
  }
  void TearDown() override {
    // The triggers live on the shared engine instance and capture test locals, so they are cleared
    // before the next test can fire them.
    Instance().BeforeInsertTrigger = nullptr;
    Instance().AfterInsertTrigger = nullptr;
    FTable.reset();
    FDatabase.reset();
    ComponentsTest::TearDown();
  }
  // Declared first, so it is destroyed after the database and table members that use its
  // directory.
  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSADatabase> FDatabase;
  std::unique_ptr<TTRELSATable> FTable;
};

TEST_F(RecordViewTest, RequiredFieldsAndIndexFields) {
  // Definitions read from the table are not the application's own; an edit makes them so.
  TTRELSATable reader(nullptr);
  reader.SetDatabaseName("R");
  reader.SetTableName("Items");
  reader.GetIndexDefs().Update();
  EXPECT_EQ(reader.GetIndexDefs().GetCount(), 2);
  EXPECT_EQ(reader.GetTableFieldDefs().GetCount(), 2);
  // Definitions read from the table are not flagged for storing, and the description edit turns
  // the flag on.
  EXPECT_FALSE(reader.GetStoreDefs());
  reader.GetTableFieldDefs().GetItem(1)->SetDescription("quantity");
  EXPECT_TRUE(reader.GetStoreDefs());
  FTable->Open();
  FTable->Append();
  FTable->FieldByName("Qty")->SetAsInteger(1);
  // Post fails on the empty required Code and leaves the record in insert state, so it can be
  // completed and posted again.
  try {
    FTable->Post();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Code' must have a value");
  }
  EXPECT_EQ(FTable->GetState(), db::dsInsert);
  FTable->FieldByName("Code")->SetAsString("K1");
  FTable->Post();
  // The primary order is keyed on the record ID, which has no field of its own.
  ASSERT_EQ(FTable->GetIndexFieldCount(), 1);
  try {
    FTable->GetIndexField(0);
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot access index field 'RecordID'");
  }
  EXPECT_THROW(FTable->GetIndexField(1), db::EDatabaseError);
  FTable->Close();
  // Index field names must match some index's fields when the table opens. Qty has none, so Open
  // raises and the table stays closed.
  FTable->SetIndexFieldNames("Qty");
  EXPECT_THROW(FTable->Open(), db::EDatabaseError);  // no index covers Qty
  EXPECT_FALSE(FTable->GetActive());
  FTable->SetIndexFieldNames("Code");
  FTable->Open();
  // With the order chosen by field names, the index name reads empty even though ByCode is the
  // index in use.
  EXPECT_EQ(FTable->GetIndexName(), "");
  EXPECT_EQ(FTable->GetIndexField(0)->GetFieldName(), "Code");
}

// A before-trigger edits the engine's record in place; an after-trigger sees the stored record
// read-only: writes change nothing and raise nothing, and the view holds exactly one record.
TEST_F(RecordViewTest, TriggersSeeOneRecordInPhysicalFieldOrder) {
  FTable->Open();
  std::vector<std::string> seen;
  // The before-trigger rewrites Qty in the engine's editing record, so the 7 set below is stored
  // as 70.
  Instance().BeforeInsertTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                       TTRELSARecord* rec) {
    EXPECT_TRUE(rec->IsRecordEditing());
    rec->FieldByName("Qty")->SetAsInteger(rec->FieldByName("Qty")->GetAsInteger() * 10);
  };
  Instance().AfterInsertTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*, const std::string&,
                                      TTRELSARecord* rec) {
    EXPECT_FALSE(rec->IsRecordEditing());
    // Field names come back as Code and Qty only, with no system fields.
    rec->GetFieldNames(seen);
    rec->FieldByName("Qty")->SetAsInteger(999);  // not in edit: nothing happens
    EXPECT_EQ(rec->FieldByName("Qty")->GetAsInteger(), 70);
    // The view holds just the inserted record, so one Next reaches EOF. The record hash is a
    // 32-character string.
    EXPECT_EQ(rec->DataSet().GetRecordCount(), 1);
    EXPECT_GT(rec->GetRecordID(), 0);
    EXPECT_EQ(rec->GetRecordHash().size(), 32u);
    rec->DataSet().Next();
    EXPECT_TRUE(rec->DataSet().GetEOF());
  };
  FTable->Append();
  FTable->FieldByName("Code")->SetAsString("K");
  FTable->FieldByName("Qty")->SetAsInteger(7);
  FTable->Post();
  EXPECT_EQ(seen, (std::vector<std::string>{"Code", "Qty"}));
  // After Post, the component shows the trigger's 70, and reopening reads the same 70 from
  // storage.
  EXPECT_EQ(FTable->FieldByName("Qty")->GetAsInteger(), 70);
  FTable->Close();
  FTable->Open();
  EXPECT_EQ(FTable->FieldByName("Qty")->GetAsInteger(), 70);
}

}  // namespace
}  // namespace trelsa::components::testing
