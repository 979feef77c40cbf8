// The progress window around a real run: Cancel and Escape in the middle of a map-driven table and
// of the patient converter (the run goes on, writes what an uninterrupted run writes and closes the
// window itself at its end), and the window after a map that is missing, damaged or of a source
// type that is not read.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/model/orvexpaths.h"
#include "app/ui/importprogress.h"
#include "app/ui/mainimport.h"
#include "tests/app/ui/ui_fixture.h"
#include "tests/support/import/orvex_tables.h"
#include "tests/support/import/sample_practice.h"

namespace uitest {
namespace {

const char* const kQuestion = "Some data has already be imported.  \n\nDo you want to cancel importing data?";

// Every destination table, row by row, with GUIDs and the run's "now" replaced by markers: two runs
// differ only in those.
using TTables = std::map<std::string, std::vector<std::string>>;

std::string TodayPrefix() {
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900) + " ";
}

TTables ReadTables(testsupport::TCursorDestDatabase& database, const std::vector<std::string>& todays) {
  static const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  TTables tables;
  for (const auto& layout : testsupport::OrvexTableLayouts()) {
    std::vector<std::string>& rows = tables[layout.Name];
    for (const auto& row : database.ReadRows(layout.Name)) {
      std::string text;
      for (const auto& [field, value] : row) {
        std::string shown = value;
        if (std::regex_match(value, guid)) shown = "<guid>";
        for (const std::string& today : todays)
          if (value.rfind(today, 0) == 0) shown = "<now>";
        text += field + "=" + shown + "; ";
      }
      rows.push_back(text);
    }
  }
  return tables;
}

class ProgressWindow : public ::testing::Test {
 protected:
  THomeScope Home;
  testsupport::TempDir Temp;
  std::string Practice;
  // The database chosen in the wizard; the fake data module knows "Practice".
  std::string Destination = "Practice";
  int Databases = 0;

  void SetUp() override {
    Practice = Temp.File("practice");
    std::filesystem::create_directories(Practice);
    testsupport::WriteSamplePractice(Practice);
    Home.WriteMap(*testsupport::SamplePracticeMap(), "Daily");
  }

  // One import through RunImport into a new database; `user` acts on the progress window once it
  // is open. The tables written and the log returned.
  struct TResult {
    TTables Tables;
    std::vector<std::string> Log;
    bool Returned = false;
  };
  // Handlers for the windows after the progress window are queued by `then`.
  TResult Run(const std::string& mapName, TModalWatcher& boxes,
              const std::function<void(orvex::TformImportData*)>& user,
              const std::function<void()>& then = nullptr) {
    const std::string folder = Temp.File("db" + std::to_string(++Databases));
    std::filesystem::create_directories(folder);
    const std::string before = TodayPrefix();
    TResult result;
    {
      testsupport::TCursorDestDatabase database(folder);
      testsupport::CreateOrvexTables(database);
      TFakeDataModule dm;
      dm.Database = &database;
      dm.DestinationPath = folder;
      orvex::dmImport = &dm;
      boxes.ThenDialog<orvex::TformImportData>(user);
      if (then) then();
      result.Log = {"stale"};
      orvex::RunImport(mapName, Practice, Destination, result.Log);
      result.Returned = true;
      orvex::dmImport = nullptr;
      result.Tables = ReadTables(database, {before, TodayPrefix()});
    }
    return result;
  }
};

// Presses Cancel (or Escape) once the file bar reaches the record in the table whose caption is
// shown, as a user does: the press is delivered when the run next lets the window handle events.
struct TCancelAt {
  const char* Name;
  const char* Caption;
  int Record;
  bool Escape;
  QMessageBox::StandardButton Answer;
};

TEST_F(ProgressWindow, CancelInTheMiddleAsksAndTheRunGoesOnToItsEnd) {
  TResult uninterrupted;
  {
    // One watcher at a time: a second one would close the windows it was not told of.
    TModalWatcher plain;
    uninterrupted = Run("Daily", plain, [](orvex::TformImportData*) {});
    ASSERT_TRUE(plain.AllAnswered()) << plain.Report();
  }
  ASSERT_TRUE(uninterrupted.Returned);
  ASSERT_FALSE(uninterrupted.Log.empty());
  EXPECT_EQ(uninterrupted.Log.back(), "--- Done: Multilink Data");
  EXPECT_EQ(uninterrupted.Tables.at("Patient.dat").size(), 5u);
  EXPECT_EQ(uninterrupted.Tables.at("Staff.dat").size(), 2u);

  const TCancelAt cases[] = {
      {"Cancel, Yes in a map-driven table", "File Progress: STAFF", 1, false, QMessageBox::Yes},
      {"Cancel, Yes in the patients", "File Progress: Patient", 2, false, QMessageBox::Yes},
      {"Cancel, No in the patients", "File Progress: Patient", 3, false, QMessageBox::No},
      {"Escape, Yes in a map-driven table", "File Progress: DIAGNOSIS", 1, true, QMessageBox::Yes},
  };
  for (const TCancelAt& c : cases) {
    SCOPED_TRACE(c.Name);
    TModalWatcher boxes;
    bool pressed = false;
    bool answered = false;
    bool visibleAfterAnswer = false;
    const TResult result = Run("Daily", boxes, [&](orvex::TformImportData* window) {
      QObject::connect(window->FileBar(), &QProgressBar::valueChanged, window, [&, window](int value) {
        if (answered && boxes.Pending() == 0 && !visibleAfterAnswer) visibleAfterAnswer = window->isVisible();
        if (pressed || value != c.Record || window->FileLabel()->text() != c.Caption) return;
        pressed = true;
        QMetaObject::invokeMethod(
            window,
            [&, window] {
              if (c.Escape)
                QTest::keyClick(window, Qt::Key_Escape);
              else
                window->CancelButton()->click();
              answered = true;
            },
            Qt::QueuedConnection);
      });
    }, [&] { boxes.Press(c.Answer); });
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    EXPECT_EQ(boxes.Boxes(), std::vector<TBox>{(TBox{"Confirm", kQuestion})});
    // Not hidden in the middle: the window was still shown at the next record.
    EXPECT_TRUE(visibleAfterAnswer);
    EXPECT_TRUE(result.Returned);
    // The same log, but for the clock's line.
    auto withoutDate = [](std::vector<std::string> log) {
      std::erase_if(log, [](const std::string& line) { return line.rfind("Import Date: ", 0) == 0; });
      return log;
    };
    EXPECT_EQ(withoutDate(result.Log), withoutDate(uninterrupted.Log));
    EXPECT_EQ(result.Log.empty() ? "" : result.Log.back(), "--- Done: Multilink Data");
    EXPECT_EQ(result.Tables, uninterrupted.Tables);
  }
}

TEST_F(ProgressWindow, ARunThatCannotGoOnShowsItsBoxAndLeavesTheWindowToCancel) {
  std::filesystem::create_directories(Home.MapsFolder());
  std::ofstream(Home.MapsFolder() + "Damaged.ifm", std::ios::binary) << std::string("\x05\0\0\0Dai", 8);
  auto lost = testsupport::SamplePracticeMap();
  lost->GetTableDefList().GetDef(0)->SetDestTableName("Nope.dat");
  Home.WriteMap(*lost, "Lost");
  struct TCase {
    const char* Map;
    const char* Destination;
    std::string Box;      // empty: the engine's own message
    std::string LastLog;  // empty: no log at all; with the box's text after it when that is the engine's
  };
  const TCase cases[] = {
      {"Damaged", "Practice", "\"" + orvex::ImportMapFileName("Damaged") + "\" is not an Import Map file.", ""},
      {"Nope", "Practice", "The import map \"" + orvex::ImportMapFileName("Nope") + "\" is not found", ""},
      // Without the chosen database nothing may be written anywhere; the log so far is kept, and
      // says why it ends there.
      {"Daily", "Gone", "The destination database \"Gone\" is not found.",
       "The destination database \"Gone\" is not found."},
      // A destination table that cannot be opened ends the run where it is; the log's last line
      // gives the box's message and the table it was at.
      {"Lost", "Practice", "", "Import stopped at \"MWPHY.ADT\": "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Map);
    Destination = c.Destination;
    TModalWatcher boxes;
    orvex::TformImportData* progress = nullptr;
    bool openAfterBox = false;
    std::string shown;
    const TResult result = Run(
        c.Map, boxes, [&](orvex::TformImportData* window) { progress = window; },
        [&] {
          // The box comes from the timer; the window then stays until the user cancels with Yes.
          boxes.Then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle().toStdString(), "Error");
            if (!c.Box.empty()) {
              EXPECT_EQ(box->text().toStdString(), c.Box);
            }
            EXPECT_FALSE(box->text().isEmpty());
            shown = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
            QMetaObject::invokeMethod(
                progress,
                [&] {
                  openAfterBox = progress->isVisible();
                  progress->CancelButton()->click();
                },
                Qt::QueuedConnection);
          });
          boxes.Press(QMessageBox::Yes);
        });
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kQuestion});
    EXPECT_TRUE(openAfterBox);
    EXPECT_TRUE(result.Returned);
    if (c.LastLog.empty()) {
      EXPECT_TRUE(result.Log.empty());
    } else {
      EXPECT_EQ(result.Log.empty() ? "(none)" : result.Log.back(), c.LastLog + (c.Box.empty() ? shown : ""));
      EXPECT_EQ(result.Log.empty() ? "(none)" : result.Log.front(), "Import Map Name: Sample Practice");
    }
    for (const auto& [table, rows] : result.Tables) EXPECT_TRUE(rows.empty()) << table;
  }
}

// The program's own data module with the database server's listing stood in: the source folder is
// accepted or refused, asked for and warned about, and the destination opened, as in the program.
class TLocalDataModule : public orvex::TdmImport {
 public:
  std::string DestinationFolder;

  bool LoadOrvexDatabases(std::vector<std::string>& dbList) override {
    dbList = {"Practice"};
    return true;
  }
  bool SetSourceByAlias(const std::string& alias) override {
    return alias == "Practice" && SetSourceOrvexPath(DestinationFolder);
  }
};

TEST_F(ProgressWindow, AFolderThatIsNoPracticeIsAskedForThenEveryTableReadsAsMissingAndTheRunEnds) {
  const std::string refused = Temp.File("not a practice");
  const std::string dest = Temp.File("dest");
  std::filesystem::create_directories(refused);
  std::filesystem::create_directories(dest);
  {
    testsupport::TCursorDestDatabase database(dest);
    testsupport::CreateOrvexTables(database);
  }
  {
    TComponentsScope components;
    TLocalDataModule* dm = nullptr;
    orvex::TformMain form([&]() -> std::unique_ptr<orvex::IMainDataModule> {
      auto local = std::make_unique<TLocalDataModule>();
      local->DestinationFolder = dest;
      dm = local.get();
      return local;
    });
    form.show();
    // The connection still names a practice from before (the map editor points it at one): the
    // refused folder must not read it.
    {
      TModalWatcher none;
      ASSERT_EQ(dm->SetSourceADTPath(Practice, "", ""), Practice);
      ASSERT_TRUE(none.AllAnswered()) << none.Report();
    }

    TModalWatcher boxes;
    form.NextButton()->click();
    form.NextButton()->click();
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) { ChooseFolder(dialog, refused); });
    form.BrowseSourceButton()->click();
    form.NextButton()->click();
    form.DatabaseList()->setCurrentRow(0);
    form.DatabaseList()->item(0)->setSelected(true);
    form.NextButton()->click();
    ASSERT_EQ(form.ActivePage(), orvex::tsVerify);

    int closedWith = -1;
    std::string askedIn;
    boxes.ThenDialog<orvex::TformImportData>([&](orvex::TformImportData* progress) {
      QObject::connect(progress, &QDialog::finished, progress, [&](int result) { closedWith = result; });
    });
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* dialog) {
      askedIn = dialog->directory().absolutePath().toStdString();
      static_cast<QDialog*>(dialog)->reject();
    });
    boxes.Press();
    form.ImportNowButton()->click();
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    EXPECT_EQ(askedIn, refused);
    // The warning and nothing else: no message of the reader, no question to cancel.
    EXPECT_EQ(boxes.Boxes(),
              (std::vector<TBox>{{"Warning", "The folder \"" + refused + "\" is not a valid source data folder."}}));
    // The run closed its window itself.
    EXPECT_EQ(closedWith, QDialog::Accepted);

    EXPECT_EQ(form.ActivePage(), orvex::tsFinished);
    const QStringList memo = form.LogMemo()->toPlainText().split('\n');
    ASSERT_GE(memo.size(), 5);
    EXPECT_EQ(memo[2].toStdString(), "Source Folder: " + refused);
    std::vector<std::string> body;
    for (qsizetype i = 5; i < memo.size(); ++i) body.push_back(memo[i].toStdString());
    EXPECT_EQ(body, (std::vector<std::string>{"* Importing: MWPHY.ADT to Staff.dat",
                                              "Warning: Source File \"MWPHY.ADT\" does not exist.",
                                              "* Importing: MWDIA.ADT to Diagnosis.dat",
                                              "Warning: Source File \"MWDIA.ADT\" does not exist.",
                                              "* Importing: Patient Data",
                                              "Warning: Table \"MWPAT.ADT\" is missing.",
                                              "* Importing: Encounter Data",
                                              "  Preparing transaction query...",
                                              "Warning: Table \"MWTRN.ADT\" is missing.",
                                              "* Importing: Appointment Data",
                                              "Warning: Table \"OHAPP.ADT\" is missing.",
                                              "* Importing: Wait List Data",
                                              "Warning: Table \"OHWAI.ADT\" is missing.",
                                              "* Importing: Multilink Data",
                                              "Warning: Table \"MWMUL.Adt\" is missing."}));
    // The saved log is the page's.
    EXPECT_EQ(ReadFile(dest + "/Daily Log.txt"), form.LogMemo()->toPlainText().toStdString() + "\n");
  }
  testsupport::TCursorDestDatabase database(dest);
  for (const auto& [table, rows] : ReadTables(database, {TodayPrefix()})) EXPECT_TRUE(rows.empty()) << table;
}

TEST_F(ProgressWindow, AMapOfAnotherSourceTypeWarnsOncePerMapDrivenTableAndEnds) {
  auto map = testsupport::SamplePracticeMap();
  map->SetSourceTableType(orvex::istCSV);
  Home.WriteMap(*map, "Text");
  TModalWatcher boxes;
  const TResult result = Run("Text", boxes, [](orvex::TformImportData*) {});
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_TRUE(boxes.Boxes().empty());
  std::vector<std::string> mapDriven;
  for (const std::string& line : result.Log)
    if (line.find("MWPHY.ADT") != std::string::npos || line.find("MWDIA.ADT") != std::string::npos)
      mapDriven.push_back(line);
  EXPECT_EQ(mapDriven, (std::vector<std::string>{"* Importing: MWPHY.ADT to Staff.dat",
                                                 "Warning: Source type of \"MWPHY.ADT\" is not supported.",
                                                 "* Importing: MWDIA.ADT to Diagnosis.dat",
                                                 "Warning: Source type of \"MWDIA.ADT\" is not supported."}));
  EXPECT_TRUE(result.Tables.at("Staff.dat").empty());
  EXPECT_TRUE(result.Tables.at("Diagnosis.dat").empty());
}

}  // namespace
}  // namespace uitest
