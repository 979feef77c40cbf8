// A reset of the engine ends its memory databases: every file object leaves the file tables.
#include <gtest/gtest.h>

#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"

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
