// Shared dataset-framework types: Variant conversions, definition collections, connections.
#include "platform/db/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty Variant and a Null one are different states. AsCurrency gives an integer scaled by
// 10000, so 2.5 reads as 25000.
TEST(Variant, ConversionsAndFailures) {
  EXPECT_TRUE(db::Variant().IsEmpty());
  EXPECT_TRUE(db::Variant::Null().IsNull());
  EXPECT_EQ(db::Variant("42").AsInt64(), 42);
  EXPECT_THROW(db::Variant("4x").AsInt64(), rtl::EConvertError);
  EXPECT_EQ(db::Variant(2.5).AsCurrency(), 25000);
  EXPECT_TRUE(db::Variant("true").AsBoolean());
  EXPECT_THROW(db::Variant("maybe").AsBoolean(), rtl::EConvertError);
  // An empty Variant refuses a numeric read and raises, but a Null one reads as an empty string.
  EXPECT_THROW(db::Variant().AsDouble(), rtl::EConvertError);
  EXPECT_EQ(db::Variant::Null().AsString(), "");
}

// Field names clash even when only their case differs, and a refused AddDef leaves the collection
// unchanged.
TEST(DefCollections, NamesUniqueIgnoringCaseAndUpdatedFlag) {
  db::TFieldDefs defs(nullptr);
  defs.AddDef("Name", db::ftString, 20, true);
  EXPECT_TRUE(defs.GetUpdated());
  EXPECT_THROW(defs.AddDef("NAME", db::ftInteger), db::EDatabaseError);
  EXPECT_EQ(defs.GetCount(), 1);  // the refused definition is not kept
  // Clearing the flag here lets the check below show that resizing a single definition marks the
  // whole collection updated again.
  defs.SetUpdated(false);
  db::TFieldDef* f = defs.Find("name");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->GetRequired());
  EXPECT_EQ(f->GetSize(), 20);
  f->SetSize(30);
  EXPECT_TRUE(defs.GetUpdated());

  db::TIndexDefs idx(nullptr);
  // An index with an empty name is still kept. IndexOf ignores case, so "byc" finds the second
  // definition at position 1.
  idx.AddDef("", "A;B", db::ixPrimary | db::ixUnique);
  idx.AddDef("ByC", "C", 0);
  EXPECT_EQ(idx.IndexOf("byc"), 1);
  db::TIndexDefs copy(nullptr);
  // Assign makes the copy match idx in count and order, carrying over each definition's fields and
  // options.
  copy.Assign(idx);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetItem(0)->GetFields(), "A;B");
  EXPECT_EQ(copy.GetItem(0)->GetOptions(), db::ixPrimary | db::ixUnique);
}

// A connection whose connected state is just the Up flag. When FailConnect is set, DoConnect
// raises before Up changes.
class TConn : public db::TCustomConnection {
 public:
  using db::TCustomConnection::TCustomConnection;
  bool Up = false;
  bool FailConnect = false;

 protected:
  void DoConnect() override {
    if (FailConnect) db::DatabaseError("refused");
    Up = true;
  }
  void DoDisconnect() override { Up = false; }
  // Because Up is reported, the second Open and the second Close in the test below fire no events,
  // as the expected log shows.
  bool GetConnectedState() override { return Up; }
};

TEST(Connection, EventsAroundConnectAndNothingWhenAlreadyThere) {
  TConn c(nullptr);
  std::vector<std::string> log;
  c.BeforeConnect = [&](rtl::TComponent*) { log.push_back("BC"); };
  c.AfterConnect = [&](rtl::TComponent*) { log.push_back("AC"); };
  c.BeforeDisconnect = [&](rtl::TComponent*) { log.push_back("BD"); };
  c.AfterDisconnect = [&](rtl::TComponent*) { log.push_back("AD"); };
  c.Open();
  c.Open();
  c.Close();
  c.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BC", "AC", "BD", "AD"}));
  c.FailConnect = true;
  log.clear();
  // The failing DoConnect raises out of Open after BeforeConnect has fired, so AfterConnect never
  // runs and the connection stays down.
  EXPECT_THROW(c.Open(), db::EDatabaseError);
  EXPECT_EQ(log, (std::vector<std::string>{"BC"}));
  EXPECT_FALSE(c.GetConnected());
}

TEST(Connection, ConnectedReadFromAFormWaitsForLoaded) {
  TConn c(nullptr);
  // While loading, SetConnected(true) does not connect yet. The connect happens only at
  // EndLoading.
  c.BeginLoading();
  c.SetConnected(true);
  EXPECT_FALSE(c.Up);
  c.EndLoading();
  EXPECT_TRUE(c.Up);
}

TEST(Messages, FormatFillsEachPlaceholderInTurn) {
  EXPECT_EQ(db::FormatMessage("Session name '%s' is not valid", {"X"}), "Session name 'X' is not valid");
  // "%%" gives a literal percent sign and takes no argument, so the two arguments fill the two
  // "%s" in order.
  EXPECT_EQ(db::FormatMessage("%s and %s, 100%%", {"a", "b"}), "a and b, 100%");
}

}  // namespace
