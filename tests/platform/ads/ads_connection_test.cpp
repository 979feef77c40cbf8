// Connections to a source folder, directly or through its data dictionary.
#include <gtest/gtest.h>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testsupport;

// A one-column table holding one row, chart "SMITH000", enough for Exists, Open and FieldByName
// checks.
void WritePatients(const std::string& path) {
  AdtWriter writer({{"Chart Number", adtCharacter, 8}});
  AdtRow row = writer.NewRow();
  row.Text("Chart Number", "SMITH000");
  writer.Add(row);
  writer.Write(path);
}

TEST(AdsConnectionTest, FolderConnectionOpensTablesAndDisconnectCloses) {
  TempDir dir;
  WritePatients(dir.File("MWPAT.ADT"));
  ads::TAdsConnection connection;
  ads::TAdsTable table;
  // The table is attached before the connection has a path or is connected; SetConnectPath and the
  // server type are only set afterwards.
  table.SetAdsConnection(&connection);
  table.SetTableName("MWPAT.ADT");
  connection.SetConnectPath(dir.Path().string() + "/");
  connection.SetAdsServerTypes(ads::stADS_LOCAL);
  EXPECT_FALSE(table.Exists());  // not connected yet: nothing exists
  table.Open();                  // opening connects
  EXPECT_TRUE(connection.GetIsConnected());
  // A plain folder path yields no dictionary object.
  EXPECT_EQ(connection.GetDictionary(), nullptr);
  EXPECT_TRUE(table.Exists());
  // The path cannot change while connected; the connection stays open after the refused change.
  EXPECT_THROW(connection.SetConnectPath("/elsewhere"), ads::EADSDatabaseError);
  // Disconnecting closes every attached table, and Exists turns false again as it was before
  // connecting.
  connection.Disconnect();
  EXPECT_FALSE(table.GetActive());
  EXPECT_FALSE(table.Exists());
}

// Each failure leaves the connection down: a folder that does not exist, a dictionary file that
// does not exist, and a remote server type.
TEST(AdsConnectionTest, ConnectFailuresAreErrors) {
  TempDir dir;
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.File("missing"));
  EXPECT_THROW(connection.Connect(), ads::EADSDatabaseError);
  connection.SetConnectPath(dir.File("missing.add"));
  EXPECT_THROW(connection.Connect(), ads::EADSDatabaseError);
  connection.SetConnectPath(dir.Path().string());
  connection.SetAdsServerTypes(ads::stADS_REMOTE);
  EXPECT_THROW(connection.Connect(), ads::EADSDatabaseError);
  EXPECT_FALSE(connection.GetIsConnected());
  ads::TAdsTable table;
  table.SetTableName("MWPAT.ADT");
  // A table without any connection cannot open at all.
  EXPECT_THROW(table.Open(), ads::EADSDatabaseError);  // no connection at all
}

TEST(AdsConnectionTest, DictionaryNamesTablesAndAcceptsTheLoginAsGiven) {
  TempDir dir;
  // The case of names on disk differs from the dictionary's entries (lowercase file, uppercase
  // entry; "Data" folder, ".\\data" entry), so lookup has to ignore case and accept backslash
  // separators.
  WritePatients(dir.File("mwpat.adt"));
  std::filesystem::create_directory(dir.File("Data"));
  WritePatients(dir.File("Data/CASES.ADT"));
  WritePatients(dir.File("MWPRA.ADT"));  // in the folder but not in the dictionary
  WriteAdtDictionary(dir.File("MWDDF.ADD"), {{"MWPAT", ".\\MWPAT.ADT"}, {"MWCAS", ".\\data\\cases.adt"},
                                             {"MWGONE", ".\\MWGONE.ADT"}});
  ads::TAdsConnection connection;
  // Backslash separator and lowercase name for a file written as MWDDF.ADD.
  connection.SetConnectPath(dir.Path().string() + "\\mwddf.add");
  connection.SetUsername("user");
  // With the prompt off, any password is accepted and the user name is kept as given.
  connection.SetPassword("not checked");
  connection.SetLoginPrompt(false);
  connection.Connect();
  ASSERT_NE(connection.GetDictionary(), nullptr);
  // Names come back in the order the dictionary lists them, including MWGONE whose file does not
  // exist.
  EXPECT_EQ(connection.GetDictionary()->GetTableNames(), (std::vector<std::string>{"MWPAT", "MWCAS", "MWGONE"}));
  EXPECT_EQ(connection.GetDictionary()->GetUserName(), "user");
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  // In turn: a file name found through the dictionary, an alias in lowercase, an alias with an
  // extension, and a folder file the dictionary does not list; all four must open.
  for (const char* name : {"MWPAT.ADT", "mwcas", "MWCAS.ADT", "MWPRA.ADT"}) {
    table.SetTableName(name);
    EXPECT_TRUE(table.Exists()) << name;
    table.Open();
    EXPECT_EQ(table.FieldByName("Chart Number").AsString(), "SMITH000") << name;
    table.Close();
  }
  table.SetTableName("MWGONE");
  // Listed in the dictionary but without a file, so the table does not exist.
  EXPECT_FALSE(table.Exists());
  // Connecting to the folder itself finds the dictionary in it too.
  connection.Disconnect();
  connection.SetConnectPath(dir.Path().string());
  connection.Connect();
  ASSERT_NE(connection.GetDictionary(), nullptr);
  table.SetTableName("mwcas");
  EXPECT_TRUE(table.Exists());
}

// The table is opened by its dictionary alias although the file on disk is patients.adt; Open
// connects implicitly, and the index "Primary" must work on that file.
TEST(AdsConnectionTest, DictionaryNameSelectsTheIndexOfAFileNamedOtherwise) {
  TempDir dir;
  WritePatients(dir.File("patients.adt"));
  WriteAdtDictionary(dir.File("mwddf.add"), {{"MWPAT", "patients.adt"}});
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.File("mwddf.add"));
  ads::TAdsTable table;
  table.SetAdsConnection(&connection);
  table.SetTableName("MWPAT");
  table.SetIndexName("Primary");
  table.Open();
  EXPECT_TRUE(table.FindKey({ads::TAdsValue(std::string("SMITH000"))}));
}

TEST(AdsConnectionTest, EncryptedDictionaryIsRefused) {
  TempDir dir;
  WriteAdtDictionary(dir.File("mwddf.add"), {{"MWPAT", ".\\MWPAT.ADT"}});
  // Scramble the second record's object type, as an encrypted dictionary's names look.
  const uint64_t header = 400 + 9 * 200, recordLength = 524;
  PatchAdtFile(dir.File("mwddf.add"), header + recordLength + 5 + 8, "\x91\x07\xE2\x1Fz\x03\xB4\x88\x10\x7F");
  ads::TAdsConnection connection;
  connection.SetConnectPath(dir.File("MWDDF.ADD"));
  try {
    connection.Connect();
    FAIL() << "connected through an encrypted dictionary";
  } catch (const ads::EADSDatabaseError& e) {
    EXPECT_NE(e.Message().find("encrypted"), std::string::npos) << e.Message();
    // The path was given as MWDDF.ADD, so this requires the lowercase on-disk name in the message,
    // not the spelling passed to SetConnectPath.
    EXPECT_NE(e.Message().find("mwddf.add"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(connection.GetIsConnected());
}

// Destroying the connection must close the table and clear its connection pointer rather than
// leave it dangling.
TEST(AdsConnectionTest, TablesOutliveTheirConnection) {
  TempDir dir;
  WritePatients(dir.File("MWPAT.ADT"));
  ads::TAdsTable table;
  {
    ads::TAdsConnection connection;
    connection.SetConnectPath(dir.Path().string());
    table.SetAdsConnection(&connection);
    table.SetTableName("MWPAT.ADT");
    table.Open();
  }
  EXPECT_FALSE(table.GetActive());
  EXPECT_EQ(table.GetAdsConnection(), nullptr);
}

}  // namespace
