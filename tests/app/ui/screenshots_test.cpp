// Pictures of the windows for people: each wizard page, the progress window, the map editor, each
// dialog and the viewer, written as PNG files into the build tree's screenshot folder. Nothing is
// compared; the test checks that every picture was written whole.
#include <QFileDialog>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/ui/checklist.h"
#include "app/ui/importprogress.h"
#include "app/ui/lwfindreplace.h"
#include "app/ui/mainimport.h"
#include "app/ui/textviewer.h"
#include "tests/app/ui/editor_fixture.h"
#include "tests/support/import/orvex_tables.h"

namespace uitest {
namespace {

class Screenshots : public ::testing::Test {
 protected:
  // Points the home folder at a temporary one for the test's lifetime, so the maps written here
  // never touch the real home.
  THomeScope Home;
  testsupport::TempDir Temp;
  // Each picture's name with the window's size at the moment it was taken, checked against the PNG
  // files at the end.
  std::vector<std::pair<std::string, QSize>> Taken;

  void Take(QWidget* window, const std::string& name) {
    ASSERT_TRUE(Screenshot(window, name)) << name;
    Taken.emplace_back(name, window->size());
  }
};

// Two phases: the wizard driven through a fake data module and a scratch destination database,
// then the map editor, its dialogs and the viewer with the real import data module.
TEST_F(Screenshots, OfEveryWindow) {
  const std::string practice = Temp.File("practice");
  const std::string dest = Temp.File("dest");
  std::filesystem::create_directories(practice);
  std::filesystem::create_directories(dest);
  testsupport::WriteSamplePractice(practice);
  auto sample = testsupport::SamplePracticeMap();
  // The saved map makes the select-map page list a map.
  Home.WriteMap(*sample, "Sample Practice");
  {
    testsupport::TCursorDestDatabase database(dest);
    testsupport::CreateOrvexTables(database);
    TFakeDataModule* dm = nullptr;
    // The form builds its data module through this factory; the fake lists one database set, and
    // its destination path and database are the scratch ones created above.
    orvex::TformMain form([&]() -> std::unique_ptr<orvex::IMainDataModule> {
      auto fake = std::make_unique<TFakeDataModule>();
      fake->Listings = {TFakeDataModule::TListing{true, {"Practice", "Branch Office"}}};
      fake->DestinationPath = dest;
      fake->Database = &database;
      dm = fake.get();
      return fake;
    });
    form.show();
    // Modal dialogs block the click that opens them, so each answer is queued with ThenDialog or
    // Press before that click.
    TModalWatcher boxes;
    const char* pages[] = {"wizard-1-introduction", "wizard-2-select-map", "wizard-3-select-source",
                           "wizard-4-select-destination", "wizard-5-verify-selection"};
    for (int page = 0; page < 5; ++page) {
      if (page == orvex::tsSelectSource) {
        // The source page needs a chosen folder before its picture, so the folder dialog is
        // answered with the sample practice folder.
        boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) { ChooseFolder(d, practice); });
        form.BrowseSourceButton()->click();
      }
      Take(&form, pages[page]);
      // A selected database is needed on the destination page before Next leads on to the verify
      // page.
      if (page == orvex::tsSelectDestination) form.DatabaseList()->setCurrentRow(0);
      form.NextButton()->click();
    }
    // Taken as it opens: its run starts from a timer a moment later and closes it at the end.
    boxes.ThenDialog<orvex::TformImportData>([&](orvex::TformImportData* progress) { Take(progress, "import-progress"); });
    form.ImportNowButton()->click();
    Take(&form, "wizard-6-finished");
    form.ExpandButton()->click();
    Take(&form, "wizard-6-finished-expanded");
    // Fails if any queued answer was never used, which would mean that an expected dialog did not
    // open.
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    (void)dm;
  }
  {
    TComponentsScope components;
    orvex::TdmImport dm;
    // The real data module is reached through this global pointer, which is cleared again at the
    // end of the block.
    orvex::dmImport = &dm;
    auto map = testsupport::SamplePracticeMap();
    map->SetDefaultSourceFolder(practice);
    // Saved again under the same name, now with the sample folder as its default source.
    Home.WriteMap(*map, "Sample Practice");
    TModalWatcher boxes;
    {
      orvex::TformDefinitionEdit editor;
      ASSERT_TRUE(editor.OpenMap("Sample Practice"));
      editor.show();
      editor.SelectTable(1);
      Take(&editor, "map-editor");
      boxes.ThenDialog<orvex::TformTableEntry>([this](orvex::TformTableEntry* d) {
        Take(d, "table-entry");
        d->CancelButton()->click();
      });
      editor.Button("btnEditTable")->click();
      editor.SelectTable(0);
      editor.SelectGridRow(0);
      // The field dialog is taken once in each map type, since the picture is taken for both
      // modes.
      editor.MapTypeBox()->setCurrentIndex(orvex::imtReplace);
      boxes.ThenDialog<orvex::TformElementEntry>([this](orvex::TformElementEntry* d) {
        Take(d, "field-entry");
        d->CancelButton()->click();
      });
      editor.Button("btnEditField")->click();
      editor.MapTypeBox()->setCurrentIndex(orvex::imtAppend);
      boxes.ThenDialog<orvex::TformElementEntry>([this](orvex::TformElementEntry* d) {
        Take(d, "field-entry-append-mode");
        d->CancelButton()->click();
      });
      editor.Button("btnEditField")->click();
      boxes.ThenDialog<orvex::TformFindReplace>([this](orvex::TformFindReplace* d) {
        d->ToggleSearchKindGroup();
        d->SetSearchKind(1);
        d->FindEdit()->setText("Name");
        Take(d, "find-element");
        d->CancelButton()->click();
      });
      editor.Button("btnFindField")->click();
      // Closing the editor raises a message box, which is answered No.
      boxes.Press(QMessageBox::No);
      editor.Button("btnClose")->click();
    }
    boxes.ThenDialog<orvex::TformViewer>([this](orvex::TformViewer* v) {
      Take(v, "checklist-viewer");
      v->CloseButton()->click();
    });
    orvex::ShowViewer(orvex::AfterImportChecklistLines(), orvex::kChecklistTitle, true, false);
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
    orvex::dmImport = nullptr;
  }
  // Fourteen pictures: five wizard pages, progress, two finished views, the editor, four dialogs
  // from it, and the viewer.
  ASSERT_EQ(Taken.size(), 14u);
  for (const auto& [name, size] : Taken) {
    QImage image(QString::fromStdString(ScreenshotFolder() + "/" + name + ".png"));
    EXPECT_FALSE(image.isNull()) << name;
    // The picture's size, divided by its device pixel ratio, must match the window's size when it
    // was taken, which checks that each file was written whole.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), size) << name;
  }
}

}  // namespace
}  // namespace uitest
