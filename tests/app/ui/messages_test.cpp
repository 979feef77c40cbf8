// Every box the windows show, in one table: the wizard's, the progress window's question, the data
// module's folder warning, the editor's and the dialogs' errors, find and replace, the viewer's.
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/ui/importprogress.h"
#include "app/ui/lwfindreplace.h"
#include "app/ui/mainimport.h"
#include "app/ui/textviewer.h"
#include "tests/app/ui/editor_fixture.h"

namespace uitest {
namespace {

// One case's world: a home, the components, a folder of its own, the real data module.
struct TEnv {
  THomeScope Home;
  TComponentsScope Components;
  testsupport::TempDir Temp;
  std::unique_ptr<orvex::TdmImport> Dm;
  // The constructor points the global dmImport at this case's own data module, and the destructor
  // clears it before the members are destroyed, so no later code sees a module that no longer
  // exists.
  TEnv() : Dm(std::make_unique<orvex::TdmImport>()) { orvex::dmImport = Dm.get(); }
  ~TEnv() { orvex::dmImport = nullptr; }

  // A wizard over a fake data module that lists one database and saves logs in the folder.
  std::unique_ptr<orvex::TformMain> Wizard(bool listed, const std::string& logFolder) {
    // The form builds its data module through this factory: a fake that lists one database named
    // "Practice", marked as listed or not, and that reports logFolder as its destination path.
    auto form = std::make_unique<orvex::TformMain>([&]() -> std::unique_ptr<orvex::IMainDataModule> {
      auto dm = std::make_unique<TFakeDataModule>();
      dm->Listings = {TFakeDataModule::TListing{listed, {"Practice"}}};
      dm->DestinationPath = logFolder;
      return dm;
    });
    form->show();
    return form;
  }
  // Walks the wizard to the Verify page with the database selected.
  static void ToVerify(orvex::TformMain& form) {
    // Three Next clicks reach the destination page, as the "no destination selected" case shows;
    // the fourth click, after a row is chosen, moves on.
    for (int i = 0; i < 3; ++i) form.NextButton()->click();
    form.DatabaseList()->setCurrentRow(0);
    form.NextButton()->click();
  }
  std::unique_ptr<orvex::TformDefinitionEdit> Editor(const std::string& name) {
    auto form = std::make_unique<orvex::TformDefinitionEdit>();
    // An empty name is used by the cases that need a new, unsaved map, and it is still expected to
    // open.
    EXPECT_TRUE(form->OpenMap(name));
    form->show();
    return form;
  }
  // Saves under the given name a one-table map that copies three fields from MWPHY.ADT into
  // Staff.dat, for the cases that need a map on disk.
  void WriteRulesMap(const std::string& name) {
    orvex::TfmImportMap map;
    map.SetMapName(name);
    map.SetSourceTableType(orvex::istADT);
    auto def = std::make_unique<orvex::TfmTableDef>(&map);
    def->SetSourceTableName("MWPHY.ADT");
    def->SetDestTableName("Staff.dat");
    def->AddField("Code", "Code", 0, "");
    def->AddField("First Name", "First Name", 1, "");
    def->AddField("Last Name", "Last Name", 2, "");
    map.GetTableDefList().Add(std::move(def));
    Home.WriteMap(map, name);
  }
  // Replaces every occurrence of each marker. For example, "%HOME%OVX Data/ Log.txt" becomes the
  // home folder followed by "OVX Data/ Log.txt", so Home() is expected to end with a separator;
  // "%TEMP%/empty" shows the temp path does not.
  std::string Expand(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%HOME%", Home.Home()},
                                     {"%TEMP%", Temp.Path().string()}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  }
};

// Act must queue each answer before the step that opens the window, because that step blocks in
// the window's own event loop until the window is answered.
struct TMessageCase {
  const char* Name;
  std::function<void(TEnv&, TModalWatcher&)> Act;
  std::vector<TBox> Boxes;  // %HOME% and %TEMP% stand for the case's folders
};

TEST(Messages, EveryBoxSaysWhatItShould) {
  // The replace-all box carries the program's title rather than a fixed word.
  const std::string app = orvex::kApplicationTitle;
  const std::vector<TMessageCase> cases = {
      {"no database server",
       [](TEnv& env, TModalWatcher& boxes) {
         // The warning appears while the wizard is being built and shown, so its answer is queued
         // before Wizard is called.
         boxes.Press();
         auto form = env.Wizard(false, "");
         EXPECT_FALSE(form->NextButton()->isEnabled());
       },
       {{"Warning",
         "This computer is not the database server.  This program can only be run on the database server computer."}}},
      {"no destination selected",
       [](TEnv& env, TModalWatcher& boxes) {
         auto form = env.Wizard(true, "");
         for (int i = 0; i < 3; ++i) form->NextButton()->click();
         // The first three clicks open nothing; only the fourth, with no row chosen, shows the
         // error and keeps the wizard on the destination page.
         boxes.Press();
         form->NextButton()->click();
         EXPECT_EQ(form->ActivePage(), orvex::tsSelectDestination);
       },
       {{"Error", "Select a destination database from the list."}}},
      {"no map name",
       [](TEnv& env, TModalWatcher& boxes) {
         // The log folder exists here, so saving the log succeeds and the missing map name is the
         // only box.
         std::filesystem::create_directories(env.Home.Home() + "OVX Data");
         auto form = env.Wizard(true, env.Home.Home() + "OVX Data");
         TEnv::ToVerify(*form);
         boxes.Press();
         form->ImportNowButton()->click();
       },
       {{"Error", "An Import Map File Name is missing."}}},
      {"log not saved",
       [](TEnv& env, TModalWatcher& boxes) {
         // Unlike the case before, the folder is not created in this case's fresh home, so saving
         // the log fails as well.
         auto form = env.Wizard(true, env.Home.Home() + "OVX Data");
         TEnv::ToVerify(*form);
         // There are two answers: one for the missing-name error, and one for the log-save error
         // that follows it.
         boxes.Press().Press();
         form->ImportNowButton()->click();
       },
       {{"Error", "An Import Map File Name is missing."},
        {"Error", "The import log could not be saved to the file \"%HOME%OVX Data/ Log.txt\"."}}},
      {"cancel before the run",
       [](TEnv& env, TModalWatcher& boxes) {
         env.WriteRulesMap("Daily");
         orvex::TformImportData form;
         // The run is set up but never started, so its log must still be empty after the cancel.
         orvex::TImportRun run(*env.Dm, form);
         run.Setup(env.Home.MapsFolder() + "Daily.ifm", env.Temp.Path().string(), "Practice");
         form.SetRun(&run);
         // The Yes is queued inside the handler, just before Cancel is clicked, because that click
         // is what opens the question.
         boxes.ThenDialog<orvex::TformImportData>([&](orvex::TformImportData* d) {
           boxes.Press(QMessageBox::Yes);
           d->CancelButton()->click();
         });
         // exec blocks; the handler runs from within this dialog's own event loop.
         form.exec();
         EXPECT_FALSE(form.isVisible());
         EXPECT_TRUE(run.GetLog().empty());
       },
       {{"Confirm", "Some data has already be imported.  \n\nDo you want to cancel importing data?"}}},
      {"source folder refused",
       [](TEnv& env, TModalWatcher& boxes) {
         std::filesystem::create_directories(env.Temp.File("empty"));
         // The file dialog comes first and is dismissed; the warning follows, and the empty return
         // means the folder was refused.
         boxes.ThenDialog<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
         boxes.Press();
         EXPECT_EQ(env.Dm->SetSourceADTPath(env.Temp.File("empty"), "", ""), "");
       },
       {{"Warning", "The folder \"%TEMP%/empty\" is not a valid source data folder."}}},
      {"map name blank",
       [](TEnv& env, TModalWatcher& boxes) {
         auto form = env.Editor("");
         boxes.Press();
         EXPECT_FALSE(form->SaveMapClick());
       },
       {{"Warning", "The Name field cannot be blank."}}},
      {"source type not set",
       [](TEnv& env, TModalWatcher& boxes) {
         auto form = env.Editor("");
         form->NameEdit()->setText("Daily");
         // With a name set, saving first asks for a file; after the error, no map file may exist
         // under the chosen name.
         boxes.ThenDialog<QFileDialog>([&env](QFileDialog* d) { ChooseFile(d, env.Home.MapsFolder() + "Daily"); });
         boxes.Press();
         EXPECT_FALSE(form->SaveMapClick());
         EXPECT_FALSE(std::filesystem::exists(env.Home.MapsFolder() + "Daily.ifm"));
       },
       {{"Error", "The Source File Type field must be set."}}},
      {"not an import map",
       [](TEnv& env, TModalWatcher& boxes) {
         std::filesystem::create_directories(env.Home.MapsFolder());
         // The bytes written here are not an import map.
         std::ofstream(env.Home.MapsFolder() + "Broken.ifm") << "\x02\0\0\0\xFF\xFF\xFF\x7F";
         boxes.Press();
         EXPECT_FALSE(orvex::EditImportMap("Broken"));
         // Only the box was shown; the editor itself never opened.
         EXPECT_EQ(boxes.Windows(), std::vector<std::string>{"QMessageBox"});
       },
       {{"Error", "\"Broken.ifm\" is not an Import Map file."}}},
      {"map modified",
       [](TEnv& env, TModalWatcher& boxes) {
         env.WriteRulesMap("Daily");
         auto form = env.Editor("Daily");
         // Editing a field marks the map as modified, so Close asks; No discards the change and
         // still closes the editor.
         form->UserNameEdit()->setText("someone");
         boxes.Press(QMessageBox::No);
         form->Button("btnClose")->click();
         EXPECT_FALSE(form->isVisible());
       },
       {{"Confirm", "This Import Map (Daily) has been modified. Do you want to save your changes?"}}},
      {"source table required",
       [](TEnv&, TModalWatcher& boxes) {
         orvex::TfmImportMap map;
         orvex::TfmTableDef def(&map);
         // Saving without a source table shows the error and leaves the dialog open, so Cancel is
         // needed to end it; the definition must come back unchanged.
         boxes.ThenDialog<orvex::TformTableEntry>([&boxes](orvex::TformTableEntry* d) {
           boxes.Press();
           d->SaveButton()->click();
           EXPECT_TRUE(d->isVisible());  // the dialog stays open
           d->CancelButton()->click();
         });
         EXPECT_FALSE(orvex::EditTableDef(&def, "", ""));
         EXPECT_EQ(def.GetSourceTableName(), "");
       },
       {{"Error", "Source Table is required"}}},
      {"destination field required",
       [](TEnv&, TModalWatcher& boxes) {
         orvex::TfmFieldDef rule;
         boxes.ThenDialog<orvex::TformElementEntry>([&boxes](orvex::TformElementEntry* d) {
           boxes.Press();
           d->SaveButton()->click();
           EXPECT_TRUE(d->isVisible());
           d->CancelButton()->click();
         });
         EXPECT_FALSE(orvex::EditFieldDef(&rule, {"Code"}, {"Code"}));
       },
       {{"Error", "Destination Field is required"}}},
      {"function on both sides",
       [](TEnv&, TModalWatcher& boxes) {
         orvex::TfmFieldDef rule;
         boxes.ThenDialog<orvex::TformElementEntry>([&boxes](orvex::TformElementEntry* d) {
           // Both names are set to the function entry before Save; after the error and Cancel, the
           // rule's destination stays empty.
           ChooseName(d->SourceNameBox(), "-Function");
           ChooseName(d->DestNameBox(), "-Function");
           boxes.Press();
           d->SaveButton()->click();
           d->CancelButton()->click();
         });
         EXPECT_FALSE(orvex::EditFieldDef(&rule, {"-Function"}, {"-Function"}));
         EXPECT_EQ(rule.GetDestinationFieldName(), "");
       },
       {{"Error", "A Function cannot be used for both the Source and Destination fields."}}},
      {"no matches",
       [](TEnv& env, TModalWatcher& boxes) {
         env.WriteRulesMap("Daily");
         auto form = env.Editor("Daily");
         // The dialog is handled first; the search inside it opens the information box, which
         // takes the next queued answer.
         boxes.ThenDialog<orvex::TformFindReplace>([](orvex::TformFindReplace* d) {
           d->FindEdit()->setText("zip");
           d->FindButton()->click();
         });
         boxes.Press();
         form->Button("btnFindField")->click();
       },
       {{"Information", "No matches found."}}},
      {"replace all counts and changes nothing",
       [](TEnv& env, TModalWatcher& boxes) {
         env.WriteRulesMap("Daily");
         auto form = env.Editor("Daily");
         // This snapshot lets the check below show that replace-all left the map's saved form
         // unchanged.
         const std::string before = form->Map().SaveMapToBytes();
         boxes.ThenDialog<orvex::TformFindReplace>([](orvex::TformFindReplace* d) {
           QTest::mouseDClick(d, Qt::LeftButton, Qt::NoModifier, QPoint(380, 140));
           d->SetSearchKind(1);
           d->FindEdit()->setText("NAME");
           d->ReplaceEdit()->setText("TITLE");
           // The Replace button must be visible before it can be clicked.
           ASSERT_TRUE(d->ReplaceButton()->isVisible());
           d->ReplaceButton()->click();
         });
         boxes.Press();
         form->Button("btnFindField")->click();
         EXPECT_EQ(form->Map().SaveMapToBytes(), before);
         // Even after the count is reported, the editor still counts the map as unmodified.
         EXPECT_FALSE(form->GetDocModified());
       },
       {{app, "2 items changed"}}},
      {"nothing to view",
       [](TEnv&, TModalWatcher& boxes) {
         boxes.Press();
         orvex::ShowViewer({}, "Orvex After Import Checklist", true, false);
         // With nothing to show, the viewer window never opens; the box is the only window.
         EXPECT_EQ(boxes.Windows(), std::vector<std::string>{"QMessageBox"});
       },
       {{"Information", "There is nothing to view."}}},
      {"no printer",
       [](TEnv&, TModalWatcher& boxes) {
         // With no printer, Print warns instead of printing. The source is reset afterwards, so
         // later cases get the default source back.
         orvex::TformViewer::SetPrinterSource([] { return static_cast<QPrinter*>(nullptr); });
         orvex::TformViewer viewer;
         ASSERT_TRUE(viewer.LoadDocument({"{\\rtf1 x}"}));
         boxes.Press();
         viewer.PrintButton()->click();
         orvex::TformViewer::SetPrinterSource(nullptr);
       },
       {{"Warning", "There is no default printer to print on."}}},
  };
  // Each case gets a fresh home, folder, data module and watcher, so no state carries over from
  // one case to the next.
  for (const TMessageCase& c : cases) {
    TEnv env;
    TModalWatcher boxes;
    c.Act(env, boxes);
    // This check fails if an answer was left unused, or if a window was unexpected, of the wrong
    // kind, or stayed open too long.
    EXPECT_TRUE(boxes.AllAnswered()) << c.Name << ": " << boxes.Report();
    std::vector<TBox> expected;
    // The markers are expanded per case, because each case has its own folders.
    for (const TBox& box : c.Boxes) expected.push_back(TBox{box.Title, env.Expand(box.Text)});
    EXPECT_EQ(boxes.Boxes(), expected) << c.Name;
  }
}

}  // namespace
}  // namespace uitest
