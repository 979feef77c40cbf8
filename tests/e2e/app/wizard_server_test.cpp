// The wizard against the real database server program: the listing through the administration
// port, the whole import from the sample practice into a listed database, the log's file, the
// logout at the end, and the states that depend on the server answering.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/ui/dmloadwell.h"
#include "app/ui/mainimport.h"
#include "tests/app/ui/ui_fixture.h"
#include "tests/e2e/app/server_program.h"
#include "tests/support/import/orvex_tables.h"
#include "tests/support/import/sample_practice.h"

namespace apptest {
namespace {

using uitest::TBox;
using uitest::TModalWatcher;

// The warning the wizard shows when its administration request gets no answer, on start and on
// refresh.
const TBox kNoServerBox{
    "Warning", "This computer is not the database server.  This program can only be run on the database server computer."};

// Each test gets a fresh temporary tree: a running server with one administrator, three databases,
// and the sample practice as the import source.
class WizardAgainstServer : public ::testing::Test {
 protected:
  uitest::THomeScope Home;
  testsupport::TempDir Temp;
  std::unique_ptr<TServerProgram> Server;
  std::string OrvexDir, OtherDir, LowerDir, Practice;

  void SetUp() override {
    // The server folder must exist before TServerProgram writes its settings file into it.
    std::filesystem::create_directories(Temp.File("server"));
    OrvexDir = Temp.File("orvex");
    OtherDir = Temp.File("other");
    LowerDir = Temp.File("lower");
    Practice = Temp.File("practice");
    std::filesystem::create_directories(Practice);
    testsupport::WriteSamplePractice(Practice);
    Server = std::make_unique<TServerProgram>(Temp.File("server"));
    // Store commands run before Start, while no server holds the store.
    Server->Command({"user", "add", "Admino", "kxw4719R350964", "--admin"});
    // Three databases; only the one described exactly so is an Orvex database.
    Server->Command({"database", "add", "OTHER", OtherDir, "--description", "Other"});
    Server->Command({"database", "add", "ORVEX", OrvexDir, "--description", "OVX: Orvex Data"});
    Server->Command({"database", "add", "LOWER", LowerDir, "--description", "ovx: orvex data"});
    {
      // The destination tables are made directly in ORVEX's directory; the scope closes that
      // database before the server starts.
      testsupport::TCursorDestDatabase database(OrvexDir);
      testsupport::CreateOrvexTables(database);
    }
    Server->Start();
    // Points the wizard's administrator session at the port the server chose; TearDown restores
    // the defaults so no later test keeps a stale port.
    orvex::AdminSessionSettings().Port = Server->AdminPort();
  }
  void TearDown() override { orvex::AdminSessionSettings() = orvex::TAdminSessionSettings(); }

  // The database list's texts in display order.
  static std::vector<std::string> Listed(const orvex::TformMain& form) {
    std::vector<std::string> names;
    for (int i = 0; i < form.DatabaseList()->count(); ++i)
      names.push_back(form.DatabaseList()->item(i)->text().toStdString());
    return names;
  }
  // Needs exactly one exact match; the ASSERT ends only this helper, so the caller goes on after a
  // failure.
  static void Select(orvex::TformMain& form, const std::string& name) {
    const auto items = form.DatabaseList()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    form.DatabaseList()->setCurrentItem(items.first());
    items.first()->setSelected(true);
  }
};

TEST_F(WizardAgainstServer, ImportsThePracticeIntoTheListedDatabaseAndLogsOutAtExit) {
  // Saves the sample practice's map under the name the map page is expected to preselect.
  Home.WriteMap(*testsupport::SamplePracticeMap(), "Daily");
  // Two earlier logs take the first two names, so the run's log must land in "Daily Log (2).txt".
  std::ofstream(OrvexDir + "/Daily Log.txt") << "earlier";
  std::ofstream(OrvexDir + "/Daily Log (1).txt") << "earlier";
  {
    uitest::TComponentsScope components;
    TModalWatcher boxes;
    auto form = std::make_unique<orvex::TformMain>();
    form->show();
    // Only the exactly described database is listed; "Other" and the lower-case description are
    // left out, and nothing starts selected.
    EXPECT_EQ(Listed(*form), std::vector<std::string>{"ORVEX"});
    EXPECT_TRUE(form->DatabaseList()->selectedItems().isEmpty());

    form->NextButton()->click();
    ASSERT_EQ(form->ActivePage(), orvex::tsSelectMap);
    EXPECT_EQ(form->MapList()->currentText(), "Daily");
    form->NextButton()->click();
    ASSERT_EQ(form->ActivePage(), orvex::tsSelectSource);
    // The watcher's answer is queued before the click that opens the dialog, which then picks the
    // practice folder.
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) { uitest::ChooseFolder(dialog, Practice); });
    form->BrowseSourceButton()->click();
    EXPECT_EQ(form->SourceFolderLabel()->text().toStdString(), Practice);
    form->NextButton()->click();
    ASSERT_EQ(form->ActivePage(), orvex::tsSelectDestination);
    Select(*form, "ORVEX");
    form->NextButton()->click();
    ASSERT_EQ(form->ActivePage(), orvex::tsVerify);
    EXPECT_EQ(form->VerifyLabel()->text().toStdString(),
              "The \"Daily\" import map will be used to move data from \"" + Practice + "\" to \"ORVEX\".");

    // A do-nothing answer for the progress window; the run itself closes it.
    boxes.Then([](QWidget*) {});  // the progress window, which closes itself at the end of the run
    form->ImportNowButton()->click();
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    // Exactly two windows appeared, in this order, and no message box.
    EXPECT_EQ(boxes.Windows(), (std::vector<std::string>{"QFileDialog dlgSelectSourceFolder", "QDialog TformImportData"}));
    EXPECT_TRUE(boxes.Boxes().empty());

    ASSERT_EQ(form->ActivePage(), orvex::tsFinished);
    const std::string memo = form->LogMemo()->toPlainText().toStdString();
    EXPECT_EQ(memo.rfind("Import Map Name: Sample Practice\nVersion: ", 0), 0u) << memo;
    EXPECT_NE(memo.find("\nSource Folder: " + Practice + "\n"), std::string::npos) << memo;
    for (const char* line : {"* Importing: MWPHY.ADT to Staff.dat", "--- Done: MWPHY.ADT", "--- Done: Patient Data",
                             "--- Done: Encounter Data", "--- Done: Multilink Data"}) {
      EXPECT_NE((memo + "\n").find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    // The log is saved in the database's directory as the server gave it, under the first free name.
    EXPECT_EQ(uitest::ReadFile(OrvexDir + "/Daily Log.txt"), "earlier");
    EXPECT_EQ(uitest::ReadFile(OrvexDir + "/Daily Log (1).txt"), "earlier");
    // The saved log is the memo's text plus a final newline.
    EXPECT_EQ(uitest::ReadFile(OrvexDir + "/Daily Log (2).txt"), memo + "\n");
    EXPECT_FALSE(form->NextButton()->isEnabled());
    EXPECT_FALSE(form->PreviousButton()->isEnabled());

    // The administrator session stays logged in until the program ends.
    EXPECT_EQ(Server->Log().find("Admin logout"), std::string::npos) << Server->Log();
    // Exit hides the form; destroying it is what ends the program's administrator session.
    form->ExitButton()->click();
    EXPECT_FALSE(form->isVisible());
    form.reset();
  }
  // The server logs an administrator's logout only for the logout request (30), not for a dropped
  // connection.
  EXPECT_TRUE(Server->WaitForLog("Logout: Admin logout [session")) << Server->Log();
  // The server must exit cleanly on SIGTERM before its database is read directly.
  EXPECT_EQ(Server->Stop(), 0);

  testsupport::TCursorDestDatabase database(OrvexDir);
  // A missing field reads as "", so each vector keeps one entry per row; an empty index name reads
  // in the table's default order.
  auto column = [&](const std::string& table, const std::string& field, const std::string& index) {
    std::vector<std::string> values;
    for (const auto& row : database.ReadRows(table, index)) values.push_back(row.count(field) ? row.at(field) : "");
    return values;
  };
  EXPECT_EQ(column("Staff.dat", "Code", ""), (std::vector<std::string>{"DR1", "DR2"}));
  EXPECT_EQ(column("Patient.dat", "Code", ""), (std::vector<std::string>{"AB12", "AB1200", "XY00", "XY01", "XY"}));
  EXPECT_EQ(column("Diagnosis.dat", "Code", ""), (std::vector<std::string>{"250.00", "401.9"}));
  EXPECT_EQ(column("Encounter.dat", "Number", "").size(), 5u);
  EXPECT_EQ(column("EncounterItems.dat", "Number", "").size(), 8u);
  EXPECT_EQ(column("Appointment.dat", "Number", "").size(), 9u);
  EXPECT_EQ(column("AppWaitList.dat", "Patient Code", ""), (std::vector<std::string>{"XY00", "AB1200", "XY"}));
  EXPECT_EQ(column("ProcedureMacro.dat", "Name", ""), std::vector<std::string>{"ML1 - Flu visit"});
  // Nothing went to the databases that are not listed.
  EXPECT_TRUE(std::filesystem::is_empty(OtherDir));
  // LOWER differs from ORVEX only in case, and still received nothing.
  EXPECT_TRUE(std::filesystem::is_empty(LowerDir));
}

TEST_F(WizardAgainstServer, AFailedRefreshDisablesNextUntilPreviousAndNoServerKeepsTheFirstPage) {
  uitest::TComponentsScope components;
  {
    TModalWatcher boxes;
    orvex::TformMain form;
    form.show();
    EXPECT_EQ(Listed(form), std::vector<std::string>{"ORVEX"});
    EXPECT_TRUE(form.NextButton()->isEnabled());
    // Three Next clicks lead from the intro through the map and source pages to the destination
    // page.
    for (int i = 0; i < 3; ++i) form.NextButton()->click();
    ASSERT_EQ(form.ActivePage(), orvex::tsSelectDestination);
    Select(form, "ORVEX");
    // A refresh while the server answers lists the same and selects nothing.
    form.RefreshButton()->click();
    EXPECT_EQ(Listed(form), std::vector<std::string>{"ORVEX"});
    EXPECT_TRUE(form.DatabaseList()->selectedItems().isEmpty());
    EXPECT_TRUE(form.NextButton()->isEnabled());
    EXPECT_TRUE(boxes.Boxes().empty());

    Select(form, "ORVEX");
    // Stopping the server makes the next refresh's request go unanswered.
    ASSERT_EQ(Server->Stop(), 0);
    // Arms the watcher to press the coming warning's button.
    boxes.Press();
    form.RefreshButton()->click();
    EXPECT_EQ(boxes.Boxes(), std::vector<TBox>{kNoServerBox});
    EXPECT_FALSE(form.NextButton()->isEnabled());
    EXPECT_TRUE(form.PreviousButton()->isEnabled());
    EXPECT_TRUE(form.DatabaseList()->selectedItems().isEmpty());
    // Leaving the failed page re-enables Next on the source page.
    form.PreviousButton()->click();
    EXPECT_EQ(form.ActivePage(), orvex::tsSelectSource);
    EXPECT_TRUE(form.NextButton()->isEnabled());
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  }
  // Started with no server: the warning, and no way past the first page.
  TModalWatcher boxes;
  // The warning comes during show, so the answer must be armed before it.
  boxes.Press();
  orvex::TformMain form;
  form.show();
  EXPECT_EQ(boxes.Boxes(), std::vector<TBox>{kNoServerBox});
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(form.ActivePage(), orvex::tsIntro);
  EXPECT_FALSE(form.NextButton()->isEnabled());
  EXPECT_FALSE(form.PreviousButton()->isEnabled());
  EXPECT_EQ(form.DatabaseList()->count(), 0);
}

}  // namespace
}  // namespace apptest
