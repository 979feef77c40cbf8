// The table's field definitions as a collection: inserting at a position, the names new items
// get, and the field objects a definition makes through its dataset's field classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/defs.h"
#include "engine/components/table.h"

namespace trelsa::components::testing {
namespace {

std::vector<std::string> Names(const TTRELSAFieldDefs& Defs) {
  std::vector<std::string> out;
  for (int i = 0; i < Defs.GetCount(); ++i) out.push_back(Defs.GetItem(i)->GetName());
  return out;
}

TEST_F(ComponentsTest, FieldDefinitionsInsertAtTheirPosition) {
  TTRELSATable table(nullptr);
  TTRELSAFieldDefs& defs = table.GetTableFieldDefs();
  defs.Add("A", db::ftInteger);
  defs.Add("C", db::ftInteger);
  TTRELSAFieldDef* b = defs.Insert(1, "B", db::ftString, 12, true, "x", "", "", "the b", fcUpperCase, 3, 7);
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(b->GetIndex(), 1);
  EXPECT_EQ(b->GetSize(), 12);
  EXPECT_TRUE(b->GetRequired());
  EXPECT_EQ(b->GetDefaultValue(), "x");
  EXPECT_EQ(b->GetDescription(), "the b");
  EXPECT_EQ(b->GetCharCase(), fcUpperCase);
  EXPECT_EQ(b->GetCompression(), 3);
  EXPECT_EQ(b->GetFieldNo(), 7);
  defs.Insert(0, "First", db::ftDate);
  defs.Insert(99, "Last", db::ftDate);  // a position past the end appends
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"First", "A", "B", "C", "Last"}));

  // Refused definitions leave the list as it was.
  EXPECT_THROW(defs.Insert(1, "", db::ftInteger), db::EDatabaseError);
  EXPECT_THROW(defs.Insert(1, "Bad", db::ftString, 600), db::EDatabaseError);
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"First", "A", "B", "C", "Last"}));

  // An empty definition at a position.
  TTRELSAFieldDef* empty = defs.InsertFieldDef(2);
  EXPECT_EQ(defs.GetItem(2), empty);
  EXPECT_EQ(empty->GetDataType(), db::ftUnknown);
  EXPECT_EQ(defs.GetCount(), 6);
}

TEST_F(ComponentsTest, NewDefinitionsAreNamedAfterTheirOwner) {
  TTRELSATable table(nullptr);
  table.SetName("Table1");
  TTRELSAFieldDefs& defs = table.GetTableFieldDefs();
  TTRELSAFieldDef* first = defs.AddFieldDef();
  EXPECT_EQ(first->GetName(), "Table1TRELS" + std::to_string(first->GetID() + 1));
  TTRELSAFieldDef* second = defs.InsertFieldDef(0);
  EXPECT_EQ(second->GetName(), "Table1TRELS" + std::to_string(second->GetID() + 1));
  EXPECT_NE(first->GetName(), second->GetName());
  // Add names its item itself.
  EXPECT_EQ(defs.Add("Named", db::ftInteger)->GetName(), "Named");
  // The framework's own definitions follow the same rule with their class's name.
  db::TFieldDef* plain = table.GetFieldDefs().AddFieldDef();
  EXPECT_EQ(plain->GetName(), "Table1Field" + std::to_string(plain->GetID() + 1));

  // Owned by another component: named after that one.
  rtl::TComponent form(nullptr);
  form.SetName("Form1");
  TTRELSAFieldDefs owned(&table, &form);
  TTRELSAFieldDef* o = owned.AddFieldDef();
  EXPECT_EQ(o->GetName(), "Form1TRELS" + std::to_string(o->GetID() + 1));

  // Without a dataset and owner nothing is named; a name already taken is not given twice.
  TTRELSAFieldDefs loose(nullptr);
  EXPECT_EQ(loose.AddFieldDef()->GetName(), "");
  TTRELSAFieldDefs clash(&table);
  clash.Add("Table1TRELS2", db::ftInteger);  // the name the next item would get
  TTRELSAFieldDef* next = clash.AddFieldDef();
  ASSERT_EQ(next->GetID(), 1);
  EXPECT_EQ(next->GetName(), "");
  EXPECT_EQ(clash.GetCount(), 2);
}

// A table whose string fields are of a class of its own.
class TOwnStringsTable : public TTRELSATable {
 public:
  using TTRELSATable::TTRELSATable;
  static std::unique_ptr<db::TField> MakeWide(db::TDataSet* DataSet, db::TFieldType, int32_t Size) {
    return std::make_unique<db::TWideStringField>(DataSet, Size);
  }
  db::TFieldClass GetFieldClass(db::TFieldType DataType) const override {
    return DataType == db::ftString ? &MakeWide : TTRELSATable::GetFieldClass(DataType);
  }
};

TEST_F(ComponentsTest, DefinitionsMakeFieldsOfTheirDatasetsClasses) {
  TTRELSATable table(nullptr);
  TTRELSAFieldDefs& defs = table.GetTableFieldDefs();
  struct TCase {
    const char* name;
    db::TFieldType type;
    int32_t size;
    uint8_t attributes;
    bool fixed;
  };
  const std::vector<TCase> cases = {
      {"Str", db::ftString, 30, 0, false},
      {"Fixed", db::ftFixedChar, 10, 0, true},
      {"FixedByFlag", db::ftString, 5, db::faFixed, true},
      {"Req", db::ftInteger, 0, db::faRequired, false},
      {"RO", db::ftMemo, 0, db::faReadonly, false},
      {"Money", db::ftBCD, 2, db::faRequired | db::faReadonly, false},
  };
  for (const TCase& c : cases) {
    TTRELSAFieldDef* d = defs.Add(c.name, c.type, c.size);
    d->SetAttributes(c.attributes);
    std::unique_ptr<db::TField> f = d->CreateField();
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->GetFieldName(), c.name);
    EXPECT_EQ(f->GetDataSet(), &table) << c.name;
    EXPECT_EQ(f->GetDataType(), c.type) << c.name;
    EXPECT_EQ(f->GetSize(), c.type == db::ftInteger || c.type == db::ftMemo ? 0 : c.size) << c.name;
    EXPECT_EQ(f->GetRequired(), (c.attributes & db::faRequired) != 0) << c.name;
    EXPECT_EQ(f->GetReadOnly(), (c.attributes & db::faReadonly) != 0) << c.name;
    auto* text = dynamic_cast<db::TStringField*>(f.get());
    EXPECT_EQ(text != nullptr && text->GetFixedChar(), c.fixed) << c.name;
  }
  EXPECT_NE(dynamic_cast<db::TMemoField*>(defs.Find("RO")->CreateField().get()), nullptr);
  EXPECT_EQ(defs.Find("Str")->CreateField("Alias")->GetFieldName(), "Alias");
  // Types of one class share it; others do not.
  EXPECT_EQ(defs.Find("Str")->GetFieldClass(), defs.Find("Fixed")->GetFieldClass());
  EXPECT_NE(defs.Find("Str")->GetFieldClass(), defs.Find("Req")->GetFieldClass());

  // A type without a class, and definitions outside a dataset, make no field.
  TTRELSAFieldDef* adt = defs.Add("Obj", db::ftADT);
  EXPECT_EQ(adt->GetFieldClass(), nullptr);
  try {
    adt->CreateField();
    ADD_FAILURE() << "made a field without a class";
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Obj' is of an unknown type");
  }
  TTRELSAFieldDefs loose(nullptr);
  TTRELSAFieldDef* l = loose.Add("Loose", db::ftInteger);
  EXPECT_EQ(l->GetFieldClass(), nullptr);
  EXPECT_THROW(l->CreateField(), db::EDatabaseError);

  // The dataset decides the class.
  TOwnStringsTable own(nullptr);
  std::unique_ptr<db::TField> wide = own.GetTableFieldDefs().Add("W", db::ftString, 8)->CreateField();
  EXPECT_NE(dynamic_cast<db::TWideStringField*>(wide.get()), nullptr);
  EXPECT_EQ(wide->GetSize(), 8);
}

}  // namespace
}  // namespace trelsa::components::testing
