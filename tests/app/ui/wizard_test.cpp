// The wizard: the buttons of each page, the database list and its failures, the map list, the
// verify sentence, Import Now with the log's file, Expand and Collapse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/ui/importprogress.h"
#include "app/ui/mainimport.h"
#include "tests/app/ui/ui_fixture.h"
#include "tests/support/import/orvex_tables.h"
#include "tests/support/import/sample_practice.h"

namespace uitest {
namespace {

using orvex::TformMain;
using TListing = TFakeDataModule::TListing;

// A map whose one table reads a source that is never there: the run logs it and ends.
std::unique_ptr<orvex::TfmImportMap> MissingSourceMap(const std::string& name) {
  // The map is built in memory with an ADT source type and then saved by WriteMap, so the wizard
  // finds it as a file.
  auto map = std::make_unique<orvex::TfmImportMap>();
  map->SetMapName(name);
  map->SetSourceTableType(orvex::istADT);
  // The table definition is created with the map as its owner and moved into the map's list, which
  // then holds it.
  auto def = std::make_unique<orvex::TfmTableDef>(map.get());
  def->SetSourceTableName("NOSUCH.ADT");
  def->SetDestTableName("Staff.dat");
  map->GetTableDefList().Add(std::move(def));
  return map;
}

// Members are built in order, so the temporary home exists before any form reads it, and destroyed
// in reverse, so Form goes before the home and temporary folders are removed.
class WizardTest : public ::testing::Test {
 protected:
  THomeScope Home;
  testsupport::TempDir Temp;
  // Points at the data module Form owns; set when Form calls the factory and valid only while Form
  // lives.
  TFakeDataModule* Dm = nullptr;
  std::unique_ptr<TformMain> Form;

  // The factory captures listings and destination by reference, so it relies on Form calling it
  // before Open returns; listings gives one result per LoadOrvexDatabases call, the last
  // repeating.
  void Open(std::vector<TListing> listings, const std::string& destination = "") {
    Form = std::make_unique<TformMain>([&]() -> std::unique_ptr<orvex::IMainDataModule> {
      auto dm = std::make_unique<TFakeDataModule>();
      dm->Listings = listings;
      dm->DestinationPath = destination;
      Dm = dm.get();
      return dm;
    });
    // Shown so that visibility, focus and Tab order behave as for a real window.
    Form->show();
  }

  void Next() { Form->NextButton()->click(); }
  void Previous() { Form->PreviousButton()->click(); }
  // Sets both the current item and the selection, as a click would; the ASSERT leaves only this
  // helper when the name is missing or listed twice.
  void SelectDatabase(const std::string& name) {
    const auto items = Form->DatabaseList()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    Form->DatabaseList()->setCurrentItem(items.first());
    items.first()->setSelected(true);
  }
  // Names in the list's own order, so tests can check that the server's order is kept.
  std::vector<std::string> ListedDatabases() const {
    std::vector<std::string> names;
    for (int i = 0; i < Form->DatabaseList()->count(); ++i)
      names.push_back(Form->DatabaseList()->item(i)->text().toStdString());
    return names;
  }
};

// Walks the pages in a table of steps; after each one the page and the enabled state of Next and
// Previous must match the row.
TEST_F(WizardTest, EachPageHasItsButtons) {
  Home.WriteMap(*MissingSourceMap("Daily"), "Daily");
  const std::string dest = Temp.File("dest");
  std::filesystem::create_directories(dest);
  TModalWatcher boxes;
  // The destination folder exists so the import's log can be saved and the finished page is
  // reached.
  Open({TListing{true, {"Practice"}}}, dest);
  struct TStep {
    const char* Action;
    std::function<void()> Run;
    int Page;
    bool Next;
    bool Previous;
  };
  const std::vector<TStep> steps = {
      {"start", [] {}, orvex::tsIntro, true, false},
      {"next", [&] { Next(); }, orvex::tsSelectMap, true, true},
      {"previous", [&] { Previous(); }, orvex::tsIntro, true, false},
      {"next", [&] { Next(); }, orvex::tsSelectMap, true, true},
      {"next", [&] { Next(); }, orvex::tsSelectSource, true, true},
      {"next", [&] { Next(); }, orvex::tsSelectDestination, true, true},
      {"select and next", [&] { SelectDatabase("Practice"); Next(); }, orvex::tsVerify, false, true},
      {"previous", [&] { Previous(); }, orvex::tsSelectDestination, true, true},
      {"next", [&] { Next(); }, orvex::tsVerify, false, true},
      {"import now",
       [&] {
         // An empty handler still marks the progress window as an expected window, so AllAnswered
         // holds after the run.
         boxes.Then([](QWidget*) {});  // the progress window closes itself
         Form->ImportNowButton()->click();
       },
       orvex::tsFinished, false, false},
  };
  // Each step acts first, then all three checks run, so a row states the wizard as it is after its
  // own action.
  for (const TStep& step : steps) {
    step.Run();
    EXPECT_EQ(Form->ActivePage(), step.Page) << step.Action;
    EXPECT_EQ(Form->NextButton()->isEnabled(), step.Next) << step.Action << " on page " << step.Page;
    EXPECT_EQ(Form->PreviousButton()->isEnabled(), step.Previous) << step.Action << " on page " << step.Page;
  }
  // After the import both the button panel and the wizard must be enabled again.
  EXPECT_TRUE(Form->ButtonPanel()->isEnabled());
  EXPECT_TRUE(Form->Wizard()->isEnabled());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  // The client area is the designed one less the hidden tab strip.
  EXPECT_EQ(Form->size(), QSize(666, 378));
  // Exit hides the form; the test needs no confirmation box for it.
  Form->ExitButton()->click();
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(WizardTest, AFixedSizeWindowWithoutAMaximizeButton) {
  TModalWatcher boxes;
  Open({TListing{true, {"Practice"}}});
  // The window flags are read back from the form as built, not from a request made here.
  const Qt::WindowFlags flags = Form->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // Only the hints given count: the window system adds no maximize button of its own.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, EachPageTakesTheFocusOnItsFirstControlAndTabWalksThePageThenTheButtons) {
  Home.WriteMap(*MissingSourceMap("Daily"), "Daily");
  const std::string dest = Temp.File("dest");
  std::filesystem::create_directories(dest);
  TModalWatcher boxes;
  Open({TListing{true, {"Practice"}}}, dest);
  // Activation is asynchronous, so WaitFor polls until the form is active; without it focusWidget
  // could still be null and the walk would be empty.
  Form->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == Form.get(); }));
  // The controls that Tab reaches from the focus, by name, until it comes back.
  auto tabWalk = [&] {
    std::vector<std::string> names;
    QWidget* start = QApplication::focusWidget();
    // No focus gives an empty walk, which fails the comparison and shows that nothing had the
    // focus.
    if (start == nullptr) return names;
    names.push_back(start->objectName().toStdString());
    // At most 12 presses, so a cycle that never returns to its start still ends; the longest
    // expected walk needs 6.
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      if (now == nullptr) break;
      names.push_back(now->objectName().toStdString());
      // The walk stops on returning to the start, so each expected list names its first control
      // twice.
      if (now == start) break;
    }
    return names;
  };
  using TNames = std::vector<std::string>;
  struct TStep {
    const char* Action;
    std::function<void()> Run;
    TNames Walk;  // from the focus on the page, around to it again
  };
  const std::vector<TStep> steps = {
      // Nothing to enter on the introduction: Next has the focus; Previous is disabled.
      {"start", [] {}, {"btnNext", "btnExit", "btnNext"}},
      {"next", [&] { Next(); }, {"cbImportMaps", "btnNext", "btnPrevious", "btnExit", "cbImportMaps"}},
      {"next", [&] { Next(); }, {"btnBrowseSource", "btnNext", "btnPrevious", "btnExit", "btnBrowseSource"}},
      {"next",
       [&] { Next(); },
       {"lbDatabases", "btnCreateOrvexData", "btnRefreshDB", "btnNext", "btnPrevious", "btnExit", "lbDatabases"}},
      {"select and next",
       [&] { SelectDatabase("Practice"); Next(); },
       {"btnImportNow", "memoVerifyProcess", "btnPrevious", "btnExit", "btnImportNow"}},
      {"previous",
       [&] { Previous(); },
       {"lbDatabases", "btnCreateOrvexData", "btnRefreshDB", "btnNext", "btnPrevious", "btnExit", "lbDatabases"}},
      {"next", [&] { Next(); }, {"btnImportNow", "memoVerifyProcess", "btnPrevious", "btnExit", "btnImportNow"}},
      {"import now",
       [&] {
         boxes.Then([](QWidget*) {});  // the progress window closes itself
         Form->ImportNowButton()->click();
         // The progress window takes the activation, so the form is made active again before its
         // Tab order is walked.
         Form->activateWindow();
         ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == Form.get(); }));
       },
       {"memoLog", "btnExpand", "btnCheckList", "btnExit", "memoLog"}},
  };
  for (const TStep& step : steps) {
    // SCOPED_TRACE labels every failure inside the step, including those in the step's own ASSERT.
    SCOPED_TRACE(step.Action);
    step.Run();
    EXPECT_EQ(tabWalk(), step.Walk) << "on page " << Form->ActivePage();
  }
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

// A listing that fails, with Listed false, stands for a computer that is not the database server.
TEST_F(WizardTest, WithNoServerTheWarningShowsAndNextStaysDisabled) {
  TModalWatcher boxes;
  boxes.Press();
  // The database listing runs while the form is being built, so Press must be set before Open.
  Open({TListing{false, {}}});
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(boxes.Boxes(), (std::vector<TBox>{{"Warning",
                                               "This computer is not the database server.  This program can only be "
                                               "run on the database server computer."}}));
  EXPECT_EQ(Form->ActivePage(), orvex::tsIntro);
  EXPECT_FALSE(Form->NextButton()->isEnabled());
  EXPECT_FALSE(Form->PreviousButton()->isEnabled());
  // After a failed listing the destination list stays empty.
  EXPECT_EQ(Form->DatabaseList()->count(), 0);
}

// Three listings are used in turn: the first as the form opens, the second on the first refresh,
// the third, which fails, on the second refresh.
TEST_F(WizardTest, AFailedRefreshDisablesNextUntilPrevious) {
  TModalWatcher boxes;
  Open({TListing{true, {"A", "B"}}, TListing{true, {"C", "B"}}, TListing{false, {}}});
  Next();
  Next();
  Next();
  ASSERT_EQ(Form->ActivePage(), orvex::tsSelectDestination);
  EXPECT_EQ(ListedDatabases(), (std::vector<std::string>{"A", "B"}));
  SelectDatabase("B");
  // A successful refresh replaces the list in the server's order and selects nothing.
  Form->RefreshButton()->click();
  // The refreshed list is C then B, the server's order, not sorted.
  EXPECT_EQ(ListedDatabases(), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(Form->DatabaseList()->selectedItems().isEmpty());
  EXPECT_TRUE(Form->NextButton()->isEnabled());
  SelectDatabase("C");
  boxes.Press();
  Form->RefreshButton()->click();
  // The failed refresh raises exactly one message box.
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_FALSE(Form->NextButton()->isEnabled());
  // A failed refresh keeps the last good list but clears the selection and disables Next.
  EXPECT_EQ(ListedDatabases(), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(Form->DatabaseList()->selectedItems().isEmpty());
  // Going back to the source page enables Next again, since that page does not depend on the list.
  Previous();
  EXPECT_EQ(Form->ActivePage(), orvex::tsSelectSource);
  EXPECT_TRUE(Form->NextButton()->isEnabled());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  // Three calls in all: entering the destination page does not list again, only opening and the
  // two refreshes do.
  EXPECT_EQ(Dm->ListingCalls, 3);
}

TEST_F(WizardTest, NextOnTheDestinationPageNeedsADatabaseAndFillsTheVerifySentence) {
  Home.WriteMap(*MissingSourceMap("Daily"), "Daily");
  TModalWatcher boxes;
  Open({TListing{true, {"Practice", "Other"}}});
  Next();
  Next();
  Next();
  boxes.Press();
  // Next with nothing selected shows the error and stays on the destination page.
  Next();
  EXPECT_EQ(boxes.Boxes(), (std::vector<TBox>{{"Error", "Select a destination database from the list."}}));
  EXPECT_EQ(Form->ActivePage(), orvex::tsSelectDestination);
  // The verify label keeps its design text until a Next from the destination page succeeds.
  EXPECT_EQ(Form->VerifyLabel()->text().toStdString(), "The x import map will be used to move data from x to x.");
  SelectDatabase("Other");
  Next();
  EXPECT_EQ(Form->ActivePage(), orvex::tsVerify);
  EXPECT_EQ(Form->VerifyLabel()->text().toStdString(),
            "The \"Daily\" import map will be used to move data from \"" + Home.Home() + "ZazuVudo/\" to \"Other\".");
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, MapsAreListedByNameIgnoringCaseFoldersIncluded) {
  // A folder whose name ends in ".ifm" is listed as a map, just as a file is.
  std::filesystem::create_directories(Home.MapsFolder() + "monthly.ifm");
  // "notes.txt" and the bare "ifm" are not listed; "Annual.IFM" is, since the extension is matched
  // without regard to case.
  for (const char* file : {"Zeta.ifm", "daily.ifm", "Annual.IFM", "notes.txt", "ifm"}) {
    std::ofstream(Home.MapsFolder() + file) << "x";
  }
  TModalWatcher boxes;
  Open({TListing{true, {}}});
  std::vector<std::string> names;
  for (int i = 0; i < Form->MapList()->count(); ++i) names.push_back(Form->MapList()->itemText(i).toStdString());
  // Names lose their extension and sort ignoring case: Annual, daily, monthly, Zeta.
  EXPECT_EQ(names, (std::vector<std::string>{"Annual", "daily", "monthly", "Zeta"}));
  // The first map is selected after loading.
  EXPECT_EQ(Form->MapList()->currentIndex(), 0);
  std::filesystem::remove_all(Home.MapsFolder());
  // Reloading after the maps folder is removed empties the list and leaves no selection, index -1.
  Form->LoadImportMapList();
  EXPECT_EQ(Form->MapList()->count(), 0);
  EXPECT_EQ(Form->MapList()->currentIndex(), -1);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, DoubleClickingThePictureTogglesTheEditButton) {
  TModalWatcher boxes;
  Open({TListing{true, {}}});
  Next();
  EXPECT_TRUE(Form->EditMapButton()->isHidden());
  // Each double click on the picture flips whether the Edit Map button is hidden.
  QTest::mouseDClick(Form->Image2(), Qt::LeftButton);
  EXPECT_FALSE(Form->EditMapButton()->isHidden());
  QTest::mouseDClick(Form->Image2(), Qt::LeftButton);
  EXPECT_TRUE(Form->EditMapButton()->isHidden());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, ExpandFillsThePageAndCollapseRestoresTheDesignBounds) {
  TModalWatcher boxes;
  Open({TListing{true, {}}});
  Form->SetActivePage(orvex::tsFinished);
  // The log memo's design bounds on the finished page, which Collapse must restore exactly.
  const QRect design(314, 64, 317, 199);
  EXPECT_EQ(Form->LogMemo()->geometry(), design);
  Form->ExpandButton()->click();
  EXPECT_EQ(Form->ExpandButton()->text(), "Collapse");
  const int pageWidth = Form->Page(orvex::tsFinished)->width();
  // Expanded, the memo has a 10 pixel margin and ends 15 pixels above the button; a 400 pixel wide
  // page gives a width of 380.
  EXPECT_EQ(Form->LogMemo()->geometry(), QRect(10, 10, pageWidth - 20, Form->ExpandButton()->y() - 15));
  EXPECT_TRUE(Form->FinishedPicture()->isHidden());
  Form->ExpandButton()->click();
  EXPECT_EQ(Form->ExpandButton()->text(), "Expand");
  EXPECT_EQ(Form->LogMemo()->geometry(), design);
  EXPECT_FALSE(Form->FinishedPicture()->isHidden());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, ImportNowRunsTheMapAndSavesTheLogUnderTheFirstFreeName) {
  const std::string practice = Temp.File("practice");
  const std::string dest = Temp.File("dest");
  std::filesystem::create_directories(practice);
  std::filesystem::create_directories(dest);
  // The sample practice tables go into the source folder and the Orvex tables into the
  // destination, so the run has real data to move.
  testsupport::WriteSamplePractice(practice);
  testsupport::TCursorDestDatabase database(dest);
  testsupport::CreateOrvexTables(database);
  // The two earlier logs take the first two names, so the new log must go to "Daily Log (2).txt".
  std::ofstream(dest + "/Daily Log.txt") << "earlier";
  std::ofstream(dest + "/Daily Log (1).txt") << "earlier";
  auto map = testsupport::SamplePracticeMap();
  Home.WriteMap(*map, "Daily");

  TModalWatcher boxes;
  Open({TListing{true, {"Practice"}}}, dest);
  // Dm is set by the factory during Open, so the database can only be handed over after Open.
  Dm->Database = &database;
  Next();
  EXPECT_EQ(Form->MapList()->currentText(), "Daily");
  Next();
  // The folder dialog handler is queued before the click that opens it.
  boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Select Source Folder");
    ChooseFolder(dialog, practice);
  });
  Form->BrowseSourceButton()->click();
  EXPECT_EQ(Form->SourceFolderLabel()->text().toStdString(), practice);
  Next();
  SelectDatabase("Practice");
  Next();
  EXPECT_EQ(Form->VerifyLabel()->text().toStdString(),
            "The \"Daily\" import map will be used to move data from \"" + practice + "\" to \"Practice\".");
  bool progressShown = false;
  boxes.ThenDialog<orvex::TformImportData>([&](orvex::TformImportData* progress) {
    progressShown = progress->windowTitle() == "Import Progress";
  });
  Form->ImportNowButton()->click();
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();

  EXPECT_EQ(Form->ActivePage(), orvex::tsFinished);
  // The log memo is split on newlines so its header lines can be checked by position.
  const QStringList memo = Form->LogMemo()->toPlainText().split('\n');
  ASSERT_GE(memo.size(), 6);
  // The header names the map from inside the file, "Sample Practice", while the map list shows the
  // file's name, "Daily".
  EXPECT_EQ(memo[0], "Import Map Name: Sample Practice");
  EXPECT_EQ(memo[2].toStdString(), "Source Folder: " + practice);
  EXPECT_TRUE(memo.contains("* Importing: MWPHY.ADT to Staff.dat"));
  // The rows are in the database.
  std::vector<std::string> staff;
  for (const auto& row : database.ReadRows("Staff.dat")) staff.push_back(row.at("Code"));
  EXPECT_EQ(staff, (std::vector<std::string>{"DR1", "DR2"}));
  EXPECT_FALSE(database.ReadRows("Patient.dat").empty());
  // The log goes to the first free name; the earlier ones stay.
  EXPECT_EQ(ReadFile(dest + "/Daily Log.txt"), "earlier");
  EXPECT_EQ(ReadFile(dest + "/Daily Log (1).txt"), "earlier");
  // The saved log is the memo's text with one newline added at the end.
  EXPECT_EQ(ReadFile(dest + "/Daily Log (2).txt"), Form->LogMemo()->toPlainText().toStdString() + "\n");
  // Saving stops at the first free name and creates no further files.
  EXPECT_FALSE(std::filesystem::exists(dest + "/Daily Log (3).txt"));
}

TEST_F(WizardTest, WithoutAMapTheRunSaysSoAndTheLogGoesToTheDesignTimeFolder) {
  // The destination folder is made in advance so the log can still be written there.
  const std::string ovxData = Home.Home() + "OVX Data";
  std::filesystem::create_directories(ovxData);
  TModalWatcher boxes;
  Open({TListing{true, {"Practice"}}}, ovxData);
  Next();
  Next();
  Next();
  SelectDatabase("Practice");
  Next();
  // Press is set for the error box the run raises when no map is chosen.
  boxes.Press();
  Form->ImportNowButton()->click();
  EXPECT_EQ(boxes.Boxes(), (std::vector<TBox>{{"Error", "An Import Map File Name is missing."}}));
  // With no map name the log name "<map name> Log.txt" becomes " Log.txt", with a leading space;
  // for "Daily" it is "Daily Log.txt".
  EXPECT_TRUE(std::filesystem::exists(ovxData + "/ Log.txt"));
  // The run stops before logging anything, so the saved log is empty.
  EXPECT_EQ(ReadFile(ovxData + "/ Log.txt"), "");
  EXPECT_EQ(Form->ActivePage(), orvex::tsFinished);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(WizardTest, ALogThatCannotBeSavedIsReportedAndTheButtonsComeBack) {
  Home.WriteMap(*MissingSourceMap("Daily"), "Daily");
  // This folder is never created, so saving the log into it must fail.
  const std::string missing = Home.Home() + "OVX Data";
  TModalWatcher boxes;
  Open({TListing{true, {"Practice"}}}, missing);
  Next();
  Next();
  Next();
  SelectDatabase("Practice");
  Next();
  // Then answers the progress window and Press the error box that follows, in the order they
  // appear.
  boxes.Then([](QWidget*) {});  // the progress window closes itself
  boxes.Press();
  Form->ImportNowButton()->click();
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"The import log could not be saved to the file \"" + missing + "/Daily Log.txt\"."}));
  // A failed save leaves no folder behind: the log is not saved by creating its folder.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The log stays on the page, and the way out works.
  EXPECT_TRUE(Form->LogMemo()->toPlainText().startsWith("Import Map Name: Daily\n"));
  EXPECT_TRUE(Form->LogMemo()->toPlainText().contains("Warning: Source File \"NOSUCH.ADT\" does not exist."));
  EXPECT_EQ(Form->ActivePage(), orvex::tsFinished);
  EXPECT_TRUE(Form->ButtonPanel()->isEnabled());
  EXPECT_TRUE(Form->ExitButton()->isEnabled());
  Form->ExitButton()->click();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

// This form is built without a factory, so the real data module lists the databases.
TEST(WizardWithTheRealDataModule, NoServerOnThePortShowsTheWarning) {
  THomeScope home;
  TComponentsScope components;
  // Nothing is expected to listen on port 1, so the listing fails and the server warning appears.
  orvex::AdminSessionSettings().Port = 1;
  TModalWatcher boxes;
  boxes.Press();
  TformMain form;
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_FALSE(form.NextButton()->isEnabled());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  // The admin session settings are set back to their defaults so later tests do not use port 1.
  orvex::AdminSessionSettings() = orvex::TAdminSessionSettings();
}

}  // namespace
}  // namespace uitest
