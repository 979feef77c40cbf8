// Deleting and renaming tables through a closed cursor, and moving tables into their backup names
// and into place, also across file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

class UpkeepTest : public MaintTest {
 public:
  // Names the table without opening it. DeleteTable, RenameTable and the internal backup and
  // restore calls act on the table by name. The directory defaults to the fixture's own.
  TDataCursor* Closed(const std::string& name, TDataDirectory* directory = nullptr) {
    TDataCursor* c = TDataCursor::Create(directory ? directory : Directory);
    c->SetTableName(name);
    return c;
  }
  bool Exists(const std::string& name, const char* extension) const {
    return std::filesystem::exists(Path(name, extension));
  }
  // A table with one integer field, no BLOB fields and an index array left empty, so it gets only
  // a .dat and an .idx file.
  void CreatePlain(const std::string& name) {
    TDataCursor* c = Closed(name);
    c->SetExclusive(true);
    std::array<TIndexDefinition, kIndexPositions> none{};
    c->CreateTable(0, 0, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "ID", ftInteger)}, 0, none, false);
    TDataCursor::Free(c);
  }
};

// Another open cursor makes deletion fail with TRELSA_OSEACCES and keeps all three files. Deleting
// through the open cursor itself gives TRELSA_TABLEOPEN. Once that cursor is freed the delete
// succeeds, and a second delete gives TRELSA_OSENOENT.
TEST_F(UpkeepTest, DeleteTableRefusesTablesInUse) {
  CreatePeople("people");
  TDataCursor* open = Open("people");
  TDataCursor* c = Closed("people");
  EXPECT_EQ(writetest::ErrorCode([&] { c->DeleteTable(); }), TRELSA_OSEACCES);
  for (const char* extension : {".dat", ".idx", ".blb"}) EXPECT_TRUE(Exists("people", extension));
  EXPECT_EQ(writetest::ErrorCode([&] { open->DeleteTable(); }), TRELSA_TABLEOPEN);
  TDataCursor::Free(open);
  c->DeleteTable();
  for (const char* extension : {".dat", ".idx", ".blb"}) EXPECT_FALSE(Exists("people", extension));
  EXPECT_EQ(writetest::ErrorCode([&] { c->DeleteTable(); }), TRELSA_OSENOENT);
  TDataCursor::Free(c);

  // A table without BLOB fields has two files.
  CreatePlain("plain");
  EXPECT_FALSE(Exists("plain", ".blb"));
  c = Closed("plain");
  c->DeleteTable();
  EXPECT_FALSE(Exists("plain", ".dat"));
  EXPECT_FALSE(Exists("plain", ".idx"));
  TDataCursor::Free(c);
}

// With KeepTablesOpen set, freed cursors leave their tables held by the directory. DeleteTable
// must close the idle "people" and delete it, while the setting and the other held table stay as
// they were.
TEST_F(UpkeepTest, AnIdleTableTheDatabaseKeepsOpenIsClosedAndDeleted) {
  CreatePeople("people");
  CreatePlain("other");
  Directory->SetKeepTablesOpen(true);
  for (const char* name : {"people", "other"}) TDataCursor::Free(Open(name));
  ASSERT_NE(Directory->FindDataTable("people"), nullptr);
  TDataCursor* c = Closed("people");
  c->DeleteTable();
  TDataCursor::Free(c);
  EXPECT_FALSE(Exists("people", ".dat"));
  EXPECT_TRUE(Directory->GetKeepTablesOpen());
  EXPECT_NE(Directory->FindDataTable("other"), nullptr);
}

// The table is encrypted with a password added to the session first. Once the session's passwords
// are gone, deletion is refused and the file stays. When the password callback adds the password
// again, deletion succeeds. The callback is cleared at the end so later code does not see it.
TEST_F(UpkeepTest, AnEncryptedTableNeedsItsPassword) {
  TDataCursor* c = Closed("secret");
  c->SetExclusive(true);
  Session->AddPassword("opensesame");
  c->CreateTable(0, 0, 0, true, "opensesame", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                 {Field(1, "ID", ftInteger)}, 0, {}, false);
  TDataHeader header;
  std::string password;
  c->GetDataHeader(header, password);
  EXPECT_EQ(password, "opensesame");
  EXPECT_TRUE(c->GetEncrypted());
  Session->DeleteAllPasswords();
  EXPECT_EQ(writetest::ErrorCode([&] { c->DeleteTable(); }), TRELSA_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("secret", ".dat"));
  Session->SetPasswordCallback(Session, [](void* data) {
    static_cast<TDataSession*>(data)->AddPassword("opensesame");
    return true;
  });
  c->DeleteTable();
  EXPECT_FALSE(Exists("secret", ".dat"));
  Session->SetPasswordCallback(nullptr, nullptr);
  TDataCursor::Free(c);
}

// A rename onto an existing table fails with TRELSA_OSEACCES and moves nothing. A successful
// rename moves all three files with their rows unchanged, and renaming through an open cursor
// gives TRELSA_TABLEOPEN.
TEST_F(UpkeepTest, RenameTableNeverReplacesAnotherTable) {
  CreatePeople("people");
  Fill("people", 4);
  CreatePlain("taken");
  const std::map<std::string, TRow> rows = Snapshot("people");
  TDataCursor* c = Closed("people");
  EXPECT_EQ(writetest::ErrorCode([&] { c->RenameTable("taken"); }), TRELSA_OSEACCES);
  for (const char* extension : {".dat", ".idx", ".blb"}) EXPECT_TRUE(Exists("people", extension));
  c->RenameTable("persons");
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(Exists("people", extension));
    EXPECT_TRUE(Exists("persons", extension));
  }
  TDataCursor::Free(c);
  EXPECT_EQ(Snapshot("persons"), rows);
  TDataCursor* open = Open("persons");
  EXPECT_EQ(writetest::ErrorCode([&] { open->RenameTable("again"); }), TRELSA_TABLEOPEN);
  TDataCursor::Free(open);
}

// InternalBackupTable moves the files to the .dbk, .ibk and .bbk names. InternalRestoreTable then
// moves "fresh" into place as "people", which now holds its 2 rows instead of the original 4.
TEST_F(UpkeepTest, BackupNamesAndBack) {
  CreatePeople("people");
  Fill("people", 4);
  const std::map<std::string, TRow> rows = Snapshot("people");
  TDataCursor* c = Closed("people");
  c->InternalBackupTable();
  for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_TRUE(Exists("people", extension));
  EXPECT_FALSE(Exists("people", ".dat"));
  TDataCursor::Free(c);
  // A table made elsewhere moves into place under the old name.
  CreatePeople("fresh");
  Fill("fresh", 2);
  c = Closed("fresh");
  c->InternalRestoreTable(Directory, "people");
  TDataCursor::Free(c);
  EXPECT_FALSE(Exists("fresh", ".dat"));
  EXPECT_EQ(Snapshot("people").size(), 2u);
  EXPECT_NE(Snapshot("people"), rows);
}

// A directory on another file system than the test's temporary folder, removed with its contents.
class TOtherFileSystemDir {
 public:
  // mkdtemp fills in the XXXXXX part in place. On failure FPath stays empty, DiffersFrom returns
  // false and the test that uses it is skipped.
  TOtherFileSystemDir() {
    char pattern[] = "/dev/shm/orvex-maint-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) FPath = pattern;
  }
  ~TOtherFileSystemDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, error);
  }
  // Empty when no other file system is at hand.
  const std::string& Path() const { return FPath; }
  bool DiffersFrom(const std::string& path) const {
    struct stat a {}, b {};
    // Different st_dev values of the two paths mean they lie on different file systems.
    return !FPath.empty() && ::stat(FPath.c_str(), &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }

 private:
  std::string FPath;
};

TEST_F(UpkeepTest, MovingATableAcrossFileSystemsCopiesThenRenames) {
  TOtherFileSystemDir other;
  // Without a second file system, a move is only a rename and the copy path would go untested.
  if (!other.DiffersFrom(Temp.Path().string())) GTEST_SKIP() << "no second file system";
  TDataDirectory* away = Session->OpenDataDirectory("Away", other.Path(), false, false, false);
  CreatePeople("people", away);
  TDataCursor* c = Open("people", false, away);
  for (int i = 1; i <= 6; ++i) AppendRow(*c, RowFor(i));
  TDataCursor::Free(c);
  CreatePlain("taken");
  c = Closed("people", away);
  // The name is taken here: nothing moves, and no copy is left behind.
  EXPECT_EQ(writetest::ErrorCode([&] { c->InternalRestoreTable(Directory, "taken"); }), TRELSA_OSEACCES);
  // Journal files are skipped. Exactly three files mean no partial copy of "people" arrived before
  // the name clash was found.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Path())) {
    // A table's journal lives beside it once the table has been written.
    if (!entry.path().filename().string().ends_with("-journal")) ++files;
  }
  EXPECT_EQ(files, 3u) << "taken.dat, taken.idx and the lock file";
  EXPECT_TRUE(std::filesystem::exists(other.Path() + "/people.dat"));
  // After a move across file systems, the source files must be gone from the other directory and
  // the copy must hold all six rows and pass a verifying repair.
  c->InternalRestoreTable(Directory, "moved");
  TDataCursor::Free(c);
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    EXPECT_TRUE(Exists("moved", extension));
    EXPECT_FALSE(std::filesystem::exists(other.Path() + "/people" + extension));
  }
  EXPECT_EQ(Snapshot("moved").size(), 6u);
  EXPECT_TRUE(Repair("moved", true).Result);
  Session->CloseDataDirectory(away, false);
}

}  // namespace
}  // namespace mainttest
