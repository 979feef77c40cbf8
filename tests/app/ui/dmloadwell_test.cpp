// The data module: which listed databases are Orvex databases, which directory an alias names,
// the source folder's acceptance with its folder dialog and warning, and the destination database.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <filesystem>
#include <fstream>

#include "app/ui/dmloadwell.h"
#include "app/ui/uitext.h"
#include "engine/components/table.h"
#include "tests/app/ui/ui_fixture.h"
#include "tests/support/import/sample_practice.h"

namespace uitest {
namespace {

using orvex::TdmImport;

// Each name is looked up in the server map for its description and path. Only the exact
// description survives: "Lower" differs in case and "Padded" has a trailing space, so both drop
// out. "Second" repeats Main's description and is kept, so duplicate descriptions are not merged.
TEST(OrvexDatabaseList, OnlyTheExactDescriptionIsKeptInServerOrder) {
  const std::map<std::string, std::pair<std::string, std::string>> server = {
      {"Main", {"OVX: Orvex Data", "/srv/main"}},
      {"Other", {"Other", "/srv/other"}},
      {"Lower", {"ovx: orvex data", "/srv/lower"}},
      {"Padded", {"OVX: Orvex Data ", "/srv/padded"}},
      {"Second", {"OVX: Orvex Data", "/srv/second"}},
  };
  std::vector<std::string> names = {"Main", "Other", "Lower", "Padded", "Second"};
  std::vector<std::string> asked;
  // The stale entry must not appear in the result, so the output list is replaced rather than
  // appended to.
  std::vector<std::string> orvexData = {"stale\t/old"};
  orvex::KeepOrvexDatabases(
      names,
      [&](const std::string& name, std::string& description, std::string& path) {
        // Recording each name the callback is asked for lets the test check the order in which the
        // list is walked.
        asked.push_back(name);
        description = server.at(name).first;
        path = server.at(name).second;
      },
      orvexData);
  EXPECT_EQ(names, (std::vector<std::string>{"Main", "Second"}));
  // Asked from the last to the first, so the directory list comes out reversed.
  EXPECT_EQ(asked, (std::vector<std::string>{"Second", "Padded", "Lower", "Other", "Main"}));
  // Each kept database becomes "name\tpath". Because names are visited last to first, Second comes
  // before Main here, while the names vector itself keeps server order.
  EXPECT_EQ(orvexData, (std::vector<std::string>{"Second\t/srv/second", "Main\t/srv/main"}));
}

TEST(OrvexDatabaseList, AnAliasNamesTheDirectoryOfItsLastLine) {
  // The list mixes a repeated alias, a shorter alias that is a prefix of another, a line with no
  // tab and a line with an empty path after its tab.
  const std::vector<std::string> list = {"Practice\t/a", "no tab here", "Pract\t/short", "Practice\t/b",
                                         "Practice2\t/c", "Empty\t"};
  struct TCase {
    const char* Alias;
    const char* Path;
  };
  // "Practice" appears twice and resolves to "/b", the later line. "Pract" finds its own line, not
  // the longer "Practice". "practice" finds nothing, so matching is case-sensitive. A line without
  // a tab never matches, even against its whole text, and an empty alias yields an empty path.
  for (const TCase& c : {TCase{"Practice", "/b"}, TCase{"Pract", "/short"}, TCase{"Practice2", "/c"},
                         TCase{"practice", ""}, TCase{"Empty", ""}, TCase{"no tab here", ""}, TCase{"", ""}}) {
    EXPECT_EQ(orvex::FindOrvexDataPath(list, c.Alias), c.Path) << c.Alias;
  }
}

// Each test builds a fresh home scope, components scope and temporary directory, in declaration
// order.
class DataModuleTest : public ::testing::Test {
 protected:
  THomeScope Home;
  TComponentsScope Components;
  testsupport::TempDir Temp;

  // Creates the folder first, because the sample practice is written into it; the returned path is
  // what the source setters expect.
  std::string Practice() {
    const std::string folder = Temp.File("practice");
    std::filesystem::create_directories(folder);
    testsupport::WriteSamplePractice(folder);
    return folder;
  }
};

TEST_F(DataModuleTest, TheDestinationStartsOnTheDesignTimeFolderInTheHome) {
  TdmImport dm;
  EXPECT_EQ(dm.GetDestinationOrvexPath(), Home.Home() + "OVX Data");
}

TEST_F(DataModuleTest, NoServerMeansNoListing) {
  // Nothing listens on the port: the listing fails quietly and the session stays inactive.
  orvex::AdminSessionSettings().Port = 1;
  TdmImport dm;
  std::vector<std::string> names = {"kept"};
  // A failed listing returns false rather than throwing.
  EXPECT_FALSE(dm.LoadOrvexDatabases(names));
  EXPECT_FALSE(dm.GetAdminSession().GetActive());
  // What the session would have logged in with.
  const auto& session = dm.GetAdminSession();
  EXPECT_EQ(session.GetSessionName(), "Loadwell");
  EXPECT_EQ(session.GetSessionType(), trelsa::components::stRemote);
  EXPECT_EQ(session.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.GetRemotePort(), 1);
  EXPECT_EQ(session.GetRemoteUser(), "Admino");
  EXPECT_EQ(session.GetRemotePassword(), "kxw4719R350964");
  EXPECT_TRUE(session.GetRemoteEncryption());
  EXPECT_EQ(session.GetRemoteEncryptionPassword(), "quvemb7395");
  EXPECT_TRUE(session.GetRemotePing());
  EXPECT_FALSE(session.GetKeepConnections());
  EXPECT_TRUE(session.GetForceBufferFlush());
  // With no listing loaded, the alias "kept" names no directory, so the source cannot be set from
  // it.
  EXPECT_FALSE(dm.SetSourceByAlias("kept"));
  orvex::AdminSessionSettings() = orvex::TAdminSessionSettings();
}

TEST_F(DataModuleTest, APracticeFolderConnectsWithoutALogin) {
  const std::string practice = Practice();
  TdmImport dm;
  TModalWatcher boxes;
  // The folder has no dictionary, so the login passed in is not used. The connection is local with
  // an empty user and password, and the folder itself comes back as the accepted source.
  EXPECT_EQ(dm.SetSourceADTPath(practice, "someone", "secret"), practice);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_TRUE(dm.GetAdsConnection().GetIsConnected());
  EXPECT_EQ(dm.GetAdsConnection().GetUsername(), "");
  EXPECT_EQ(dm.GetAdsConnection().GetPassword(), "");
  EXPECT_EQ(dm.GetAdsConnection().GetAdsServerTypes(), ads::stADS_LOCAL);
  EXPECT_FALSE(dm.GetAdsConnection().FindTable("MWPAT.ADT").empty());
}

TEST_F(DataModuleTest, ADictionaryTakesTheLoginAsGivenAndAFailedConnectIsShown) {
  const std::string practice = Practice();
  // A file with the dictionary's name but junk content makes the folder look like a dictionary
  // source, so the connect is attempted with the login and fails.
  std::ofstream(practice + "/MWDDF.ADD") << "not a dictionary";
  // Both a real login and an empty one must be stored on the connection unchanged.
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"user1", "pw1"}, {"", ""}}) {
    TdmImport dm;
    TModalWatcher boxes;
    // One answer is queued for the error box that the failed connect shows.
    boxes.Press();
    EXPECT_EQ(dm.SetSourceADTPath(practice, user, password), "");
    ASSERT_TRUE(boxes.AllAnswered()) << boxes.Report();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Title, orvex::kApplicationTitle);
    EXPECT_FALSE(boxes.Boxes()[0].Text.empty());
    EXPECT_EQ(dm.GetAdsConnection().GetUsername(), user);
    EXPECT_EQ(dm.GetAdsConnection().GetPassword(), password);
    // With a dictionary present, the connect path is the dictionary file, not the folder.
    EXPECT_EQ(dm.GetAdsConnection().GetConnectPath(), practice + "/MWDDF.ADD");
  }
}

TEST_F(DataModuleTest, AFolderWithoutThePracticeAsksForAnother) {
  const std::string practice = Practice();
  const std::string empty = Temp.File("empty");
  std::filesystem::create_directories(empty);
  TdmImport dm;
  {
    TModalWatcher boxes;
    std::string startedIn;
    // The dialog's starting directory is captured before the valid practice folder is chosen in
    // it.
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) {
      startedIn = dialog->directory().absolutePath().toStdString();
      ChooseFolder(dialog, practice);
    });
    EXPECT_EQ(dm.SetSourceADTPath(empty, "", ""), practice);
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    // The folder dialog opens on the folder that was just rejected.
    EXPECT_EQ(startedIn, empty);
    // Once the second choice holds a practice, no warning is shown.
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  {
    // Cancelled after one more wrong folder: the warning names the last folder tried.
    const std::string other = Temp.File("other");
    std::filesystem::create_directories(other);
    TModalWatcher boxes;
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) {
      // The first dialog gets another folder without a practice, so a second dialog follows.
      ChooseFolder(dialog, other);
    });
    // Rejecting the second dialog ends the search and yields an empty result.
    boxes.ThenDialog<QFileDialog>([](QFileDialog* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    boxes.Press();
    EXPECT_EQ(dm.SetSourceADTPath(empty, "", ""), "");
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    // The warning names "other", the last folder chosen, not the folder first passed in.
    EXPECT_EQ(boxes.Boxes(), (std::vector<TBox>{{"Warning", "The folder \"" + other + "\" is not a valid source data folder."}}));
  }
}

TEST_F(DataModuleTest, TheDestinationFolderGivesItsTablesFieldNames) {
  const std::string folder = Temp.File("orvex");
  std::filesystem::create_directories(folder);
  {
    trelsa::components::TTRELSATable t(nullptr);
    t.SetDatabaseName(folder);
    t.SetTableName("Staff.dat");
    t.GetTableFieldDefs().Add("Code", db::ftString, 6);
    t.GetTableFieldDefs().Add("Last Name", db::ftString, 30);
    t.GetTableFieldDefs().Add("First Name", db::ftString, 30);
    // The table is built inside its own scope, so its object is gone before the data module opens
    // the folder.
    t.CreateTable();
  }
  TdmImport dm;
  // Setting this source also moves the destination path to the same folder.
  EXPECT_TRUE(dm.SetSourceOrvexPath(folder));
  EXPECT_EQ(dm.GetDestinationOrvexPath(), folder);
  // Field names come back in the order they were defined.
  EXPECT_EQ(dm.GetDestTableFieldNames("Staff.dat"), (std::vector<std::string>{"Code", "Last Name", "First Name"}));
  // Asking for a table that does not exist throws rather than returning an empty list.
  EXPECT_THROW(dm.GetDestTableFieldNames("Missing.dat"), std::exception);
}

}  // namespace
}  // namespace uitest
