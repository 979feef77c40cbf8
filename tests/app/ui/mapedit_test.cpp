// The map editor: a map built through the dialogs and saved byte for byte, reopened and saved
// unchanged; rule deletion and moves; converter tables; closing with and without changes; the
// clipboard; the stored window state; two editors in a row.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTreeWidget>
#include <cstring>

#include "app/ui/fieldgrid.h"
#include "app/ui/lwfindreplace.h"
#include "tests/app/ui/editor_fixture.h"

namespace uitest {

// The source and destination columns are found by field name rather than by a fixed index, so rows
// read correctly even after a test has moved columns.
std::vector<std::string> EditorTest::GridRows(orvex::TformDefinitionEdit& form) {
  std::vector<std::string> rows;
  orvex::TFieldGridModel& grid = form.Grid();
  int source = -1, dest = -1;
  for (size_t c = 0; c < grid.Columns().size(); ++c) {
    if (grid.Columns()[c].FieldName == orvex::kFieldSourceName) source = static_cast<int>(c);
    if (grid.Columns()[c].FieldName == orvex::kFieldDestName) dest = static_cast<int>(c);
  }
  for (int r = 0; r < grid.rowCount(); ++r) {
    // The number shown is the row's stored position from PositionOfRow, not its row index, so
    // renumbering after deletes and moves is checked too.
    rows.push_back(std::to_string(grid.PositionOfRow(r)) + ":" + grid.index(r, source).data().toString().toStdString() +
                   ">" + grid.index(r, dest).data().toString().toStdString());
  }
  return rows;
}

// Reads the rules from the map object rather than the grid, so tests can check that the grid and
// the model agree.
std::vector<std::string> EditorTest::RuleNames(const orvex::TfmTableDef& table) {
  std::vector<std::string> names;
  for (const orvex::TfmFieldDef* rule : table.GetFieldDefs())
    names.push_back(rule->GetSourceFieldName() + ">" + rule->GetDestinationFieldName());
  return names;
}

namespace {

// The map file's layout, written here value by value and independently of the program's writer.
class TLayout {
 public:
  TLayout& I32(int32_t v) {
    // Writes the value little-endian, low byte first: 2 gives 02 00 00 00 and -1 gives FF FF FF
    // FF, through the unsigned cast.
    for (int i = 0; i < 4; ++i) FBytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  TLayout& Byte(uint8_t v) {
    FBytes += static_cast<char>(v);
    return *this;
  }
  TLayout& Str(const std::string& s) {
    // A string is its length as a four-byte integer followed by its raw bytes, with no terminator:
    // "Daily" is 05 00 00 00 then five characters.
    I32(static_cast<int32_t>(s.size()));
    FBytes += s;
    return *this;
  }
  // One field record with the version-2 replace fields.
  TLayout& Rule(const std::string& source, const std::string& dest, const std::string& defaultValue,
                const std::string& sourceFunction, const std::string& destFunction, bool key, bool ifDestBlank,
                const std::string& ifDestIs, bool ifSourceNotBlank) {
    // A rule's field order: five strings, then each bool as a single byte 0 or 1, then the replace
    // fields. The order must match the reader exactly.
    Str(source).Str(dest).Str(defaultValue).Str(sourceFunction).Str(destFunction).Byte(key);
    return Byte(ifDestBlank).Str(ifDestIs).Byte(ifSourceNotBlank);
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

TEST_F(EditorTest, AMapBuiltThroughTheDialogsIsSavedByteForByteAndReopensUnchanged) {
  TModalWatcher boxes;
  auto form = OpenByName("");
  EXPECT_EQ(form->windowTitle(), "New Import Map");
  form->NameEdit()->setText("Daily");
  // The combo index is set straight from the enum value, so the box's item order follows the enum.
  form->SourceTypeBox()->setCurrentIndex(orvex::istADT);
  form->VersionEdit()->setValue(7);
  form->MapTypeBox()->setCurrentIndex(orvex::imtReplace);
  form->UserNameEdit()->setText("u1");
  form->PasswordEdit()->setText("p1");
  // Each dialog answer is queued before the click that opens the dialog, because the dialog is
  // modal and would block otherwise.
  boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) { ChooseFolder(d, Practice); });
  form->findChild<QPushButton*>("btnBrowseSource")->click();
  boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) { ChooseFolder(d, Dest); });
  form->findChild<QPushButton*>("btnDestPath")->click();
  EXPECT_EQ(form->SourcePathLabel()->text().toStdString(), Practice);
  EXPECT_EQ(form->DestPathLabel()->text().toStdString(), Dest);

  // The first table, with a key, a function with replace conditions, and a default.
  boxes.ThenDialog<orvex::TformTableEntry>([](orvex::TformTableEntry* d) {
    d->SourceEdit()->setText("MWPHY.ADT");
    d->DestEdit()->setText("Staff.dat");
    d->SaveButton()->click();
  });
  form->Button("btnNewTable")->click();
  // The source list holds the source table's fields plus the "-Function" entry; "Signature on
  // File" exists only in the source table.
  EXPECT_EQ(form->SourceFields(), (std::vector<std::string>{"Code", "First Name", "Last Name", "Signature on File",
                                                            "-Function"}));
  EXPECT_EQ(form->DestFields(), (std::vector<std::string>{"Code", "First Name", "Last Name", "-Function"}));
  const std::vector<TRuleInput> rules = {
      {"Code", "", "Code", "", "", true, false, false, ""},
      {"-Function", "Concat( First Name, Last Name )", "Last Name", "", "", false, true, true, "X"},
      {"First Name", "", "First Name", "", "Unknown", false, false, false, ""},
  };
  for (const TRuleInput& rule : rules) {
    boxes.ThenDialog<orvex::TformElementEntry>([&rule](orvex::TformElementEntry* d) {
      // The conditions group is visible because the map type was set to replace before any rule
      // was added.
      EXPECT_FALSE(d->ReplaceGroup()->isHidden());  // replace mode shows the conditions
      FillRule(d, rule);
      d->SaveButton()->click();
    });
    form->Button("btnNewField")->click();
  }
  // Rules are numbered from 0 in the order they were entered.
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code", "1:-Function>Last Name",
                                                       "2:First Name>First Name"}));
  // The second table goes in before the selected one.
  boxes.ThenDialog<orvex::TformTableEntry>([](orvex::TformTableEntry* d) {
    d->SourceEdit()->setText("MWDIA.ADT");
    d->DestEdit()->setText("Diagnosis.dat");
    d->SaveButton()->click();
  });
  // The new table is inserted before the selected one, becoming index 0. That is why the expected
  // file lists the diagnosis table first.
  form->Button("btnNewTable")->click();
  EXPECT_EQ(form->SelectedTable(), 0);
  boxes.ThenDialog<orvex::TformElementEntry>([](orvex::TformElementEntry* d) {
    FillRule(d, {"Category", "", "-Function", "SaveCategory( Endocrine )", "", false, false, false, ""});
    d->SaveButton()->click();
  });
  form->Button("btnNewField")->click();
  // Any dialog edit marks the document modified; the save below must clear the mark.
  EXPECT_TRUE(form->GetDocModified());

  boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Save Import Field Map");
    // The maps folder ends with a slash, so one is appended to the dialog directory before
    // comparing.
    EXPECT_EQ(d->directory().absolutePath().toStdString() + "/", Home.MapsFolder());
    // The file is chosen without an extension, and the saved file name gets ".ifm" added.
    ChooseFile(d, Home.MapsFolder() + "Daily");
  });
  form->Button("btnSaveAs")->click();
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(form->GetFileName(), "Daily.ifm");
  EXPECT_EQ(form->windowTitle(), "Daily.ifm");
  EXPECT_TRUE(form->GetNewMapSaved());
  EXPECT_FALSE(form->GetDocModified());

  TLayout layout;
  // Header order: format version 2, name, version 7, two separator strings, source type byte,
  // source and destination folders.
  layout.I32(2).Str("Daily").I32(7).Str(",").Str("\r").Byte(orvex::istADT).Str(Practice).Str(Dest);
  // Then the login strings, the map type byte and the table count, 2.
  layout.Str("u1").Str("p1").Byte(orvex::imtReplace).I32(2);
  // Each table is its source name, destination name and rule count, followed by that many rules.
  layout.Str("MWDIA.ADT").Str("Diagnosis.dat").I32(1);
  layout.Rule("Category", "-Function", "", "", "SaveCategory( Endocrine )", false, false, "", false);
  layout.Str("MWPHY.ADT").Str("Staff.dat").I32(3);
  layout.Rule("Code", "Code", "", "", "", true, false, "", false);
  layout.Rule("-Function", "Last Name", "", "Concat( First Name, Last Name )", "", false, true, "X", true);
  layout.Rule("First Name", "First Name", "Unknown", "", "", false, false, "", false);
  const std::string saved = MapBytes("Daily");
  EXPECT_EQ(saved, layout.Bytes());
  form->Button("btnClose")->click();
  EXPECT_FALSE(form->isVisible());

  // Reopened and saved again: the same bytes.
  auto again = OpenByName("Daily");
  // Opened by name, the title is "Daily"; after Save As it was the file name "Daily.ifm".
  EXPECT_EQ(again->windowTitle(), "Daily");
  EXPECT_EQ(again->NameEdit()->text(), "Daily");
  EXPECT_EQ(again->VersionEdit()->value(), 7);
  EXPECT_FALSE(again->GetDocModified());
  again->Button("btnSaveMap")->click();
  // Saving an unchanged map writes the same bytes, so load and save round-trip without loss.
  EXPECT_EQ(MapBytes("Daily"), saved);
  again->Button("btnClose")->click();
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, DeletingTheSecondOfThreeRulesLeavesPositionsZeroAndOne) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}, {"First Name", "First Name"},
                                                           {"Last Name", "Last Name"}}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  form->SelectGridRow(1);
  // Deleting the middle rule renumbers the rest, so "Last Name" moves from position 2 to 1.
  form->Button("btnDeleteField")->click();
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code", "1:Last Name>Last Name"}));
  EXPECT_EQ(RuleNames(*form->Map().GetTableDefList().GetDef(0)),
            (std::vector<std::string>{"Code>Code", "Last Name>Last Name"}));
  // The current position stays at 1, which now holds the former third rule.
  EXPECT_EQ(form->CurrentGridPosition(), 1);
  EXPECT_TRUE(form->GetDocModified());
  // Deleting the last one leaves the one before it current.
  form->Button("btnDeleteField")->click();
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code"}));
  EXPECT_EQ(form->CurrentGridPosition(), 0);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, MovingRules) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}, {"First Name", "First Name"}}},
                               {"MWDIA.ADT", "Diagnosis.dat", {{"Code", "Code"}}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  // The first rule cannot move up; the map is marked all the same.
  form->SelectGridRow(0);
  // Up on the first rule changes nothing, but the document is still marked modified.
  form->Button("btnFieldUp")->click();
  EXPECT_TRUE(form->GetDocModified());
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code", "1:First Name>First Name"}));
  // Down swaps the selected rule with the next, both in the grid and in the map's rule list.
  form->Button("btnFieldDown")->click();
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:First Name>First Name", "1:Code>Code"}));
  EXPECT_EQ(RuleNames(*form->Map().GetTableDefList().GetDef(0)),
            (std::vector<std::string>{"First Name>First Name", "Code>Code"}));
  EXPECT_EQ(form->CurrentGridPosition(), 1);
  // Answering No to the save prompt leaves the file on disk in its original order, which the
  // reopened editor reads.
  boxes.Press(QMessageBox::No);
  form->Button("btnClose")->click();
  // With a single rule nothing moves and nothing is marked.
  auto single = OpenByName("Daily");
  // Table 1 has a single rule, so neither move applies and the document is not marked.
  single->SelectTable(1);
  single->Button("btnFieldUp")->click();
  single->Button("btnFieldDown")->click();
  EXPECT_FALSE(single->GetDocModified());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, AConverterTableShowsAnEmptyDisabledGrid) {
  // The second table's source name starts with "-" and has no rules, which makes it a converter
  // table here.
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}}}, {"-MSPATIENT", "Patient.dat", {}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  EXPECT_TRUE(form->FieldGrid()->isEnabled());
  EXPECT_TRUE(form->Button("btnNewField")->isEnabled());
  form->SelectTable(1);
  EXPECT_EQ(form->Grid().rowCount(), 0);
  // Only the field controls are disabled; the table buttons stay enabled so the converter can
  // still be edited or removed.
  EXPECT_FALSE(form->FieldGrid()->isEnabled());
  EXPECT_FALSE(form->Button("btnNewField")->isEnabled());
  EXPECT_FALSE(form->Button("btnFindField")->isEnabled());
  EXPECT_FALSE(form->Button("btnEditField")->isEnabled());
  EXPECT_FALSE(form->Button("btnDeleteField")->isEnabled());
  EXPECT_TRUE(form->Button("btnEditTable")->isEnabled());
  EXPECT_TRUE(form->Button("btnDeleteTable")->isEnabled());
  // A converter reads no source fields.
  EXPECT_EQ(form->SourceFields(), (std::vector<std::string>{"-Function"}));
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, ClosingAsksOnlyAfterChangesAndStaysWhenNothingWasSaved) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}}}});
  TModalWatcher boxes;
  {
    auto form = Open(*map, "Daily");
    // An unchanged map closes without any prompt.
    form->Button("btnClose")->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  const std::string before = MapBytes("Daily");
  auto form = OpenByName("Daily");
  form->NameEdit()->setText("");
  EXPECT_TRUE(form->GetDocModified());
  // Yes asks to save, but the blank name is refused with a warning answered by Ok. The window
  // stays open and the file is untouched.
  boxes.Press(QMessageBox::Yes).Press(QMessageBox::Ok);
  form->Button("btnClose")->click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(boxes.Boxes(),
            (std::vector<TBox>{{"Confirm", "This Import Map (Daily) has been modified. Do you want to save your changes?"},
                               {"Warning", "The Name field cannot be blank."}}));
  EXPECT_EQ(MapBytes("Daily"), before);
  // A header edit that is saved: Yes writes it and the window closes.
  form->NameEdit()->setText("Daily Run");
  boxes.Press(QMessageBox::Yes);
  form->Button("btnClose")->click();
  EXPECT_FALSE(form->isVisible());
  auto reread = std::make_unique<orvex::TfmImportMap>();
  reread->LoadMapFromFile(Home.MapsFolder() + "Daily.ifm");
  EXPECT_EQ(reread->GetMapName(), "Daily Run");
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, ANewMapStaysOpenWhenSaveAsIsCancelledOrTheSaveIsRefused) {
  TModalWatcher boxes;
  auto form = OpenByName("");
  form->NameEdit()->setText("Weekly");
  // Cancelled Save As: nothing written, the window stays.
  boxes.Press(QMessageBox::Yes);
  boxes.ThenDialog<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->reject(); });
  form->Button("btnClose")->click();
  EXPECT_TRUE(form->isVisible());
  // A name chosen, but no source type: the save is refused and the window stays.
  boxes.Press(QMessageBox::Yes);
  boxes.ThenDialog<QFileDialog>([&](QFileDialog* d) { ChooseFile(d, Home.MapsFolder() + "Weekly"); });
  // This answer is for the warning about the missing source type.
  boxes.Press();
  form->Button("btnClose")->click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(std::filesystem::exists(Home.MapsFolder() + "Weekly.ifm"));
  // With a source type the same answer saves and closes.
  form->SourceTypeBox()->setCurrentIndex(orvex::istADT);
  // No file dialog is queued this time: the name chosen earlier is kept, and the third prompt
  // names "Weekly.ifm".
  boxes.Press(QMessageBox::Yes);
  form->Button("btnClose")->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(std::filesystem::exists(Home.MapsFolder() + "Weekly.ifm"));
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  const std::vector<std::string> texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "This Import Map (New Import Map) has been modified. Do you want to save your changes?");
  EXPECT_EQ(texts[2], "The Source File Type field must be set.");
  EXPECT_EQ(texts[3], "This Import Map (Weekly.ifm) has been modified. Do you want to save your changes?");
}

TEST_F(EditorTest, CutThenPasteRestoresTheTable) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}, {"First Name", "First Name"}}},
                               {"MWDIA.ADT", "Diagnosis.dat", {{"Code", "Code"}}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  const std::string before = form->Map().SaveMapToBytes();
  form->SelectTable(0);
  // Cutting removes the selected table, and the following one becomes table 0.
  form->Action("actCutTable")->trigger();
  EXPECT_EQ(form->Map().GetTableDefList().Count(), 1);
  EXPECT_EQ(form->SelectedTable(), 0);
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code"}));
  EXPECT_TRUE(form->GetDocModified());
  form->Action("actPasteTable")->trigger();
  // Pasting at the same selection restores the map to exactly the bytes it had before the cut.
  EXPECT_EQ(form->Map().SaveMapToBytes(), before);
  EXPECT_EQ(form->SelectedTable(), 0);
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Code>Code", "1:First Name>First Name"}));
  // The pasted rules refer back to this form's map, not to a copy.
  EXPECT_EQ(form->Map().GetTableDefList().GetDef(0)->GetFieldDefs().GetDef(0)->GetImportMap(), &form->Map());
  // Anything else on the clipboard is not pasted.
  QApplication::clipboard()->setText("MWPHY.ADT\tStaff.dat");
  form->Action("actPasteTable")->trigger();
  EXPECT_EQ(form->Map().GetTableDefList().Count(), 2);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, DeletingATableSelectsTheNextOne) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}}},
                               {"MWDIA.ADT", "Diagnosis.dat", {{"Description", "Description"}}},
                               {"-MSPATIENT", "Patient.dat", {}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  form->SelectTable(0);
  // Deleting the first table selects the next one, which now sits at index 0.
  form->Button("btnDeleteTable")->click();
  EXPECT_EQ(form->SelectedTable(), 0);
  EXPECT_EQ(GridRows(*form), (std::vector<std::string>{"0:Description>Description"}));
  form->SelectTable(1);
  // Deleting the last table in the list selects the one before it.
  form->Button("btnDeleteTable")->click();
  EXPECT_EQ(form->SelectedTable(), 0);
  EXPECT_TRUE(form->Button("btnEditTable")->isEnabled());
  // With no tables left, every table- and field-dependent button is disabled, but New Table stays
  // enabled.
  form->Button("btnDeleteTable")->click();
  EXPECT_EQ(form->TableList()->topLevelItemCount(), 0);
  EXPECT_EQ(form->Grid().rowCount(), 0);
  EXPECT_FALSE(form->Button("btnEditTable")->isEnabled());
  EXPECT_FALSE(form->Button("btnNewField")->isEnabled());
  EXPECT_TRUE(form->Button("btnNewTable")->isEnabled());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, FindSelectsTheTableAndTheRule) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}}},
                               {"MWDIA.ADT", "Diagnosis.dat", {{"Code", "Code"}, {"Last Name", "Description"}}}});
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  boxes.ThenDialog<orvex::TformFindReplace>([](orvex::TformFindReplace* d) {
    // Under the default kind, "name" matches "Last Name" regardless of case, so table 1 at
    // position 1 is selected.
    d->FindEdit()->setText("name");
    d->FindButton()->click();
  });
  form->Button("btnFindField")->click();
  EXPECT_EQ(form->SelectedTable(), 1);
  EXPECT_EQ(form->CurrentGridPosition(), 1);
  // Kind "Data Source" compares the text as typed with the upper-cased names.
  boxes.ThenDialog<orvex::TformFindReplace>([](orvex::TformFindReplace* d) {
    d->ToggleSearchKindGroup();
    // Under kind 1 the typed text is compared with upper-cased names, so the lower-case "code"
    // finds nothing; one answer is queued for the message.
    d->SetSearchKind(1);
    d->FindEdit()->setText("code");
    d->FindButton()->click();
  });
  boxes.Press();
  form->Button("btnFindField")->click();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"No matches found."}));
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, PlacementAndColumnsComeBack) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}}}});
  TModalWatcher boxes;
  std::vector<int> widths;
  QRect placement;
  int keyTitle = 0;
  {
    auto form = Open(*map, "Daily");
    // Without a stored layout: the four designed columns, "Default Value" not among them.
    std::vector<std::string> titles;
    for (int c = 0; c < form->Grid().columnCount(); ++c)
      titles.push_back(form->Grid().headerData(c, Qt::Horizontal).toString().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Position", "Source Field", "Destination Field", "Primary Key"}));
    form->setGeometry(40, 50, 900, 600);
    placement = form->geometry();
    QHeaderView* header = form->FieldGrid()->horizontalHeader();
    // The title's size hint is taken before the move, as the lower bound for the key column's
    // stored width.
    keyTitle = header->sectionSizeHint(3);
    header->resizeSection(1, 300);
    // Moving the key column to the front checks that the visual order, not only the widths, is
    // stored.
    header->moveSection(3, 0);
    // Widths are gathered in visual order, the same order the checks after reopening use.
    for (int visual = 0; visual < header->count(); ++visual) widths.push_back(header->sectionSize(header->logicalIndex(visual)));
    form->Button("btnClose")->click();
  }
  QSettings settings("Tallyglass", orvex::kApplicationTitle);
  const std::string stored = settings.value("Tallyglass/gridFields").toString().toStdString();
  // The key column as shown: its designed 9 characters, or more when its title needs them.
  const std::string first = stored.substr(0, stored.find(";;"));
  ASSERT_EQ(first.substr(0, 12), "Primary Key\t");
  ASSERT_EQ(first.substr(first.rfind('\t')), "\tPrimary Key");
  // The width is stored in characters, at least the designed 9.
  EXPECT_GE(std::stoi(first.substr(12)), 9);
  EXPECT_GE(widths[0], keyTitle);
  EXPECT_TRUE(settings.contains("Documents/TformDefinitionEdit"));
  auto form = OpenByName("Daily");
  // Only the size is compared after reopening, not the position.
  EXPECT_EQ(form->geometry().size(), placement.size());
  // Widths are kept in characters, so a width comes back within one character of the pixels left.
  QHeaderView* header = form->FieldGrid()->horizontalHeader();
  const int charWidth = form->FieldGrid()->fontMetrics().averageCharWidth();
  for (int visual = 0; visual < header->count(); ++visual) {
    EXPECT_NEAR(header->sectionSize(header->logicalIndex(visual)), widths[static_cast<size_t>(visual)], charWidth)
        << visual;
  }
  // After reopening, model column 0 is "Primary Key", so the stored order reorders the model's
  // columns, not just the view.
  EXPECT_EQ(form->Grid().headerData(0, Qt::Horizontal).toString(), "Primary Key");
  // Stored again unchanged: the layout is stable.
  form->Button("btnClose")->click();
  // Closing again without changes writes the same string, so load and store of the layout are
  // stable.
  EXPECT_EQ(QSettings("Tallyglass", orvex::kApplicationTitle).value("Tallyglass/gridFields").toString().toStdString(),
            stored);
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, ColumnsShowTheirTitlesAndContentsAndTheListShowsWholeNames) {
  auto map = MakeMap("Daily", {{"MWPHY.ADT", "Staff.dat", {{"Code", "Code"}, {"Last Name", "-Function"}}},
                               {"-MSENCOUNTER(NOZERO)", "Encounter.dat", {}},
                               {"-MSAPPOINTMENT", "Appointment.dat", {}},
                               {"-MSMULTILINK", "ProcedureMacro.dat", {}}});
  orvex::TfmTableDef& staff = *map->GetTableDefList().GetDef(0);
  staff.GetFieldDefs().GetDef(0)->SetPrimaryKey(true);
  // A long function text on the destination side tests that the column widens for its content.
  staff.GetFieldDefs().GetDef(1)->SetDestFunction("SplitName( Last Name, First Name, Middle Initial )");
  TModalWatcher boxes;
  auto form = Open(*map, "Daily");
  ASSERT_EQ(form->Grid().rowCount(), 2);
  QTableView* grid = form->FieldGrid();
  const QFontMetrics metrics = grid->fontMetrics();
  QHeaderView* header = grid->horizontalHeader();
  int row = 0;
  for (int column = 0; column < header->count(); ++column) {
    SCOPED_TRACE(form->Grid().headerData(column, Qt::Horizontal).toString().toStdString());
    // Each column must be at least as wide as its title needs and wider than every cell's text.
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
    for (int r = 0; r < form->Grid().rowCount(); ++r) {
      const QString text = form->Grid().index(r, column).data().toString();
      EXPECT_GT(header->sectionSize(column), metrics.horizontalAdvance(text)) << text.toStdString();
    }
    // The column widths are summed to check that the whole row fits in the viewport.
    row += header->sectionSize(column);
  }
  EXPECT_EQ(form->Grid().index(0, 3).data().toString(), "Yes");
  // The whole row is in view at the window's size: no column cut at the right edge.
  EXPECT_LE(row, grid->viewport()->width());

  QTreeWidget* list = form->TableList();
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = list->topLevelItem(r);
    // Column 0 must fit the longest source name, including "-MSENCOUNTER(NOZERO)", and the space
    // left must fit the destination name.
    EXPECT_GT(list->columnWidth(0), list->fontMetrics().horizontalAdvance(item->text(0))) << item->text(0).toStdString();
    EXPECT_GT(list->viewport()->width() - list->columnWidth(0), list->fontMetrics().horizontalAdvance(item->text(1)))
        << item->text(1).toStdString();
  }
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST_F(EditorTest, TwoEditorsInOneSecondEachGetTheirOwnTableAndLeaveNone) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    auto form = OpenByName("");
    // Each editor keeps its rules in a table with its own generated name.
    names.push_back(form->Grid().TableName());
    form->Button("btnClose")->click();
  }
  {
    // Two at once as well.
    auto first = OpenByName("");
    auto second = OpenByName("");
    // Two editors open at the same time still get different table names.
    EXPECT_NE(first->Grid().TableName(), second->Grid().TableName());
    names.push_back(first->Grid().TableName());
    names.push_back(second->Grid().TableName());
  }
  EXPECT_NE(names[0], names[1]);
  for (const std::string& name : names) {
    // rfind with start 0 is a starts-with test for the "FieldDef" prefix.
    EXPECT_EQ(name.rfind("FieldDef", 0), 0u);
    trelsa::components::TTRELSATable t(nullptr);
    t.SetDatabaseName("Memory");
    t.SetTableName(name);
    // Once its editor is gone, no table of that name remains in the in-memory database.
    EXPECT_FALSE(t.Exists()) << name;
  }
}

TEST(ProperCase, CapitalisesWordsOfSingleCaseText) {
  // Words are capitalised only when text has a single case: "McDonald" is mixed and stays as it
  // is. All-caps words of up to five letters ("IBM", "ABCDE") are kept, while six letters
  // ("ABCDEF") are converted. Hyphen, underscore and dot start new words but an apostrophe does
  // not, a word starting with a digit stays lower-case, and the high byte inside "caf\xE9" is left
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"JOHN SMITH", "John Smith"}, {"IBM", "IBM"},       {"McDonald", "McDonald"},  {"o'brien", "O'brien"},
      {"2nd street", "2nd Street"}, {"", ""},             {"ABCDE", "ABCDE"},        {"ABCDEF", "Abcdef"},
      {"a-b c_d", "A-B C_D"},       {"x.y", "X.Y"},       {"caf\xE9 bar", "Caf\xE9 Bar"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(orvex::ProperCase(in), out) << in;
}

TEST_F(EditorTest, TheNameIsProperCasedWhenLeft) {
  TModalWatcher boxes;
  auto form = OpenByName("");
  form->NameEdit()->setText("monthly billing");
  // The signal is emitted directly to act as the user leaving the field, which triggers the
  // proper-casing.
  emit form->NameEdit()->editingFinished();
  EXPECT_EQ(form->NameEdit()->text(), "Monthly Billing");
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

}  // namespace
}  // namespace uitest
