// A reset of the engine ends its memory databases: every file object leaves the file tables.
#include <gtest/gtest.h>

#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localecompare.h"

using namespace trelsa;

TEST(EngineReset, FreesTheMemoryFiles) {
  TEngineInstanceScope scope;
  scope.Engine().Initialize("trelsa.lck");
  TBaseFile* file = nullptr;
  int32_t handle = GetFileTable().CreateFile("memdb/patients.dat", true, file, false, false);
  ASSERT_GT(handle, 0);
  // A closed memory file lives on in its table: it is the database's only copy.
  ASSERT_GE(GetFileTable().CloseFile(file, true, handle), 0);
  EXPECT_TRUE(GetFileTable().FileExists("memdb/patients.dat", true, false));
  EXPECT_EQ(GetFileTable().GetFileCount(true), 1u);
  scope.Engine().Reset();
  EXPECT_EQ(GetFileTable().GetFileCount(true), 0u);
  EXPECT_FALSE(GetFileTable().FileExists("memdb/patients.dat", true, false));
}

// The file tables and the collation belong to the process: an engine object that never started
// (a remote client's, beside a server's engine) goes without touching them, and of two running
// engines only the last reset ends them.
TEST(EngineReset, OnlyTheLastRunningEngineEndsTheProcessFiles) {
  TEngineInstanceScope scope;
  scope.Engine().Initialize("trelsa.lck");
  TBaseFile* file = nullptr;
  const int32_t handle = GetFileTable().CreateFile("memdb/orders.dat", true, file, false, false);
  ASSERT_GT(handle, 0);
  ASSERT_GE(GetFileTable().CloseFile(file, true, handle), 0);
  const auto* collation = GetLocaleCollation();
  ASSERT_NE(collation, nullptr);
  {
    TDataEngine client;
    client.Reset();
  }
  EXPECT_TRUE(GetFileTable().FileExists("memdb/orders.dat", true, false));
  EXPECT_EQ(GetLocaleCollation(), collation);
  {
    TDataEngine second;
    second.Initialize("trelsa.lck");
  }
  EXPECT_TRUE(GetFileTable().FileExists("memdb/orders.dat", true, false));
  EXPECT_EQ(GetLocaleCollation(), collation);
  scope.Engine().Reset();
  EXPECT_FALSE(GetFileTable().FileExists("memdb/orders.dat", true, false));
  EXPECT_EQ(GetLocaleCollation(), nullptr);
  // A reset of a reset engine counts nothing twice: the next start and reset work as before.
  scope.Engine().Reset();
  scope.Engine().Initialize("trelsa.lck");
  const int32_t again = GetFileTable().CreateFile("memdb/again.dat", true, file, false, false);
  ASSERT_GT(again, 0);
  ASSERT_GE(GetFileTable().CloseFile(file, true, again), 0);
  scope.Engine().Reset();
  EXPECT_EQ(GetFileTable().GetFileCount(true), 0u);
}
