// At design time a table of the in-memory database is made from its field definitions when it is
// opened and deleted again when it is closed; anywhere else opening never makes a table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/foundation/engineerror.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

uint16_t EngineCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ETRELSAEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class DesignMemoryTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    FMemory = std::make_unique<TTRELSADatabase>(nullptr);
    FMemory->SetDatabaseName("Memory");
    FDisk = std::make_unique<TTRELSADatabase>(nullptr);
    FDisk->SetDatabaseName("Disk");
    FDisk->SetDirectory(FDir.Path().string());
  }
  void TearDown() override {
    FMemory.reset();
    FDisk.reset();
    ComponentsTest::TearDown();
  }
  static std::unique_ptr<TTRELSATable> Grid(const std::string& Database, bool Designing, bool WithFields) {
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName(Database);
    t->SetTableName("Grid");
    if (WithFields) {
      t->GetTableFieldDefs().Add("Line", db::ftInteger, 0, true);
      t->GetTableFieldDefs().Add("Text", db::ftString, 30);
      t->GetIndexDefs().Add("", "Line", db::ixPrimary | db::ixUnique);
    }
    t->SetDesigning(Designing);
    return t;
  }
  static bool Exists(const std::string& Database) { return Grid(Database, false, false)->Exists(); }

  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSADatabase> FMemory, FDisk;
};

TEST_F(DesignMemoryTest, DesignTimeOpenMakesTheTableAndCloseDeletesIt) {
  auto t = Grid("Memory", true, true);
  t->Open();
  ASSERT_TRUE(Exists("Memory"));
  // The table has the definitions' fields and primary order.
  for (int line : {3, 1, 2}) {
    t->Append();
    t->FieldByName("Line")->SetAsInteger(line);
    t->FieldByName("Text")->SetAsString("row " + std::to_string(line));
    t->Post();
  }
  t->First();
  EXPECT_EQ(t->FieldByName("Line")->GetAsInteger(), 1);
  EXPECT_EQ(t->GetRecordCount(), 3);
  t->Close();
  EXPECT_FALSE(Exists("Memory"));

  // Opened again, it starts empty: nothing of the last design session is left.
  t->Open();
  EXPECT_EQ(t->GetRecordCount(), 0);
  t->Close();
  EXPECT_FALSE(Exists("Memory"));
}

TEST_F(DesignMemoryTest, DesignTimeOpenWithoutFieldsIsRefused) {
  auto t = Grid("Memory", true, false);
  try {
    t->Open();
    ADD_FAILURE() << "opened without fields";
  } catch (const db::EDatabaseError&) {
    ADD_FAILURE() << "a plain exception is expected";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "You must define at least one field before you can open an in-memory table at design-time");
  }
  EXPECT_FALSE(t->GetActive());
  EXPECT_FALSE(Exists("Memory"));
}

TEST_F(DesignMemoryTest, AFailedDesignTimeOpenLeavesNoTable) {
  auto t = Grid("Memory", true, true);
  t->SetIndexFieldNames("Text");  // no index covers it: the open fails after the table was made
  try {
    t->Open();
    ADD_FAILURE() << "opened on fields without an index";
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Text'");
  }
  EXPECT_FALSE(t->GetActive());
  EXPECT_FALSE(Exists("Memory"));
}

TEST_F(DesignMemoryTest, OtherOpensNeverMakeATable) {
  struct TCase {
    const char* what;
    const char* database;
    bool designing;
  };
  for (const TCase& c : {TCase{"run time, in memory", "Memory", false}, TCase{"design time, on disk", "Disk", true}}) {
    auto t = Grid(c.database, c.designing, true);
    EXPECT_EQ(EngineCode([&] { t->Open(); }), 11010) << c.what;
    EXPECT_FALSE(t->GetActive()) << c.what;
    EXPECT_FALSE(Exists(c.database)) << c.what;
  }
  // A run-time table made by the application stays after its close.
  auto t = Grid("Memory", false, true);
  t->CreateTable();
  t->Open();
  t->Close();
  EXPECT_TRUE(Exists("Memory"));
  t->DeleteTable();
}

}  // namespace
}  // namespace trelsa::components::testing
