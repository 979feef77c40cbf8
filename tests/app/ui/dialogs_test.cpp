// The table, field and find dialogs: what they show, what they store and what they refuse.
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/ui/lwfindreplace.h"
#include "tests/app/ui/editor_fixture.h"

namespace uitest {
namespace {

using orvex::TformElementEntry;
using orvex::TformFindReplace;
using orvex::TformTableEntry;

// Checks both the loading path and the picking path: which function boxes and the default edit
// appear for each pair of source and destination names.
TEST(FieldDialog, FunctionBoxesAndTheDefaultFollowTheNames) {
  struct TCase {
    const char* Source;
    const char* Dest;
    bool SourceFunction;
    bool DestFunction;
    bool Default;
  };
  // Each case gives the names and whether the source function box, the destination function box
  // and the default edit are expected to be visible; a function name on either side hides the
  // default.
  const std::vector<TCase> cases = {
      {"Code", "Code", false, false, true},
      {"-Function", "Code", true, false, false},
      {"Code", "-Function", false, true, false},
      {"-Other", "Code", false, false, true},  // only the exact name stands for a function
  };
  orvex::TfmImportMap map;
  for (const TCase& c : cases) {
    // On loading ...
    orvex::TfmFieldDef rule;
    // The rule is linked to a map before it is loaded into the dialog.
    rule.SetImportMap(&map);
    rule.SetSourceFieldName(c.Source);
    rule.SetDestinationFieldName(c.Dest);
    TformElementEntry loaded;
    // The source list offers three names and the destination list two; -Other is only offered as a
    // source.
    loaded.SetNameLists({"Code", "-Function", "-Other"}, {"Code", "-Function"});
    loaded.LoadFieldDef(&rule);
    EXPECT_EQ(!loaded.SourceFunctionBox()->isHidden(), c.SourceFunction) << c.Source << " " << c.Dest;
    EXPECT_EQ(!loaded.DestFunctionBox()->isHidden(), c.DestFunction) << c.Source << " " << c.Dest;
    EXPECT_EQ(!loaded.DefaultValueEdit()->isHidden(), c.Default) << c.Source << " " << c.Dest;
    // A hidden row leaves no band: the rows shown stand evenly apart.
    loaded.show();
    std::vector<QRect> rows;
    for (QWidget* w : std::initializer_list<QWidget*>{loaded.SourceNameBox(), loaded.SourceFunctionBox(),
                                                     loaded.DestNameBox(), loaded.DestFunctionBox(),
                                                     loaded.DefaultValueEdit(), loaded.PrimaryKeyBox()})
      if (!w->isHidden()) rows.push_back(w->geometry());
    std::set<int> gaps;
    for (size_t i = 1; i < rows.size(); ++i) gaps.insert(rows[i].top() - rows[i - 1].bottom());
    // Each gap is the distance from one visible row's bottom to the next row's top; a set holding
    // one value means that all gaps are equal.
    EXPECT_EQ(gaps.size(), 1u) << c.Source << " " << c.Dest;
    // ... and when the user picks the names.
    orvex::TfmFieldDef empty;
    TformElementEntry picked;
    picked.SetNameLists({"Code", "-Function", "-Other"}, {"Code", "-Function"});
    picked.LoadFieldDef(&empty);
    ChooseName(picked.SourceNameBox(), c.Source);
    ChooseName(picked.DestNameBox(), c.Dest);
    EXPECT_EQ(!picked.SourceFunctionBox()->isHidden(), c.SourceFunction) << c.Source << " " << c.Dest;
    EXPECT_EQ(!picked.DestFunctionBox()->isHidden(), c.DestFunction) << c.Source << " " << c.Dest;
    EXPECT_EQ(!picked.DefaultValueEdit()->isHidden(), c.Default) << c.Source << " " << c.Dest;
  }
}

// Opens the field dialog once for an append map and once for a replace map, records its geometry,
// then cancels.
TEST(FieldDialog, AppendMapsHaveNoReplaceGroupAndTheDialogShrinksByIt) {
  struct TSeen {
    int Width = 0;
    int Height = 0;
    bool GroupShown = false;
    int GroupHeight = 0;
    int Spacing = 0;
    int GapAboveButtons = 0;
    int BelowButtons = 0;
  };
  std::map<orvex::TfmImportMapType, TSeen> seen;
  for (orvex::TfmImportMapType type : {orvex::imtAppend, orvex::imtReplace}) {
    orvex::TfmImportMap map;
    map.SetImportMapType(type);
    orvex::TfmFieldDef rule;
    rule.SetImportMap(&map);
    TModalWatcher boxes;
    TSeen& s = seen[type];
    // ThenDialog runs this handler once the modal TformElementEntry opens; the handler records the
    // dialog's sizes and then clicks Cancel.
    boxes.ThenDialog<TformElementEntry>([&](TformElementEntry* d) {
      EXPECT_EQ(d->windowTitle(), "Field Entry");
      s.Width = d->width();
      s.Height = d->height();
      s.GroupShown = !d->ReplaceGroup()->isHidden();
      s.GroupHeight = d->ReplaceGroup()->height();
      s.Spacing = d->layout()->spacing();
      // In append mode the replace group is hidden, so the gap is measured from the gbField group
      // instead.
      const QWidget* above = s.GroupShown ? d->ReplaceGroup() : d->findChild<QGroupBox*>("gbField");
      s.GapAboveButtons = d->SaveButton()->geometry().top() - above->geometry().bottom();
      s.BelowButtons = s.Height - d->SaveButton()->geometry().bottom();
      d->CancelButton()->click();
    });
    // Cancel makes EditFieldDef return false.
    EXPECT_FALSE(orvex::EditFieldDef(&rule, {"A"}, {"B"}));
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  }
  const TSeen& append = seen[orvex::imtAppend];
  const TSeen& replace = seen[orvex::imtReplace];
  EXPECT_FALSE(append.GroupShown);
  EXPECT_TRUE(replace.GroupShown);
  // At least the designed width, the same in both modes.
  EXPECT_GE(replace.Width, 534);
  EXPECT_EQ(append.Width, replace.Width);
  // Without the group the dialog is lower by the group and its spacing, and no band is left: the
  // buttons sit as far from what stands above them, and from the bottom edge, as with the group.
  EXPECT_EQ(replace.Height - append.Height, replace.GroupHeight + replace.Spacing);
  EXPECT_EQ(append.GapAboveButtons, replace.GapAboveButtons);
  EXPECT_EQ(append.BelowButtons, replace.BelowButtons);
  EXPECT_GT(append.BelowButtons, 0);
}

// Saving stores each entered value on the rule, while the source function flag stays false.
TEST(FieldDialog, SavingStoresTheRuleAsEnteredAndLeavesTheFunctionFlags) {
  orvex::TfmImportMap map;
  map.SetImportMapType(orvex::imtReplace);
  orvex::TfmFieldDef rule;
  rule.SetImportMap(&map);
  rule.SetPrimaryKey(true);  // a new rule (no destination yet) starts without the key
  TModalWatcher boxes;
  boxes.ThenDialog<TformElementEntry>([](TformElementEntry* d) {
    EXPECT_TRUE(d->GetNewField());
    EXPECT_FALSE(d->PrimaryKeyBox()->isChecked());
    // FillRule enters the values that the checks after the save expect on the rule.
    FillRule(d, {"-Function", "Now", "Date Created", "", "", false, true, true, "01/01/1900"});
    d->SaveButton()->click();
  });
  // Save makes EditFieldDef return true.
  EXPECT_TRUE(orvex::EditFieldDef(&rule, {"-Function"}, {"Date Created"}));
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  EXPECT_EQ(rule.GetSourceFieldName(), "-Function");
  EXPECT_EQ(rule.GetSourceFunction(), "Now");
  EXPECT_EQ(rule.GetDestinationFieldName(), "Date Created");
  EXPECT_FALSE(rule.GetPrimaryKey());
  EXPECT_TRUE(rule.GetReplaceIfDestIsBlank());
  EXPECT_TRUE(rule.GetReplaceIfSourceIsNotBlank());
  EXPECT_EQ(rule.GetReplaceIfDestIsValue(), "01/01/1900");
  EXPECT_FALSE(rule.GetIsSourceAFunction());  // follows from the names only when a map is read

  // A rule whose names the lists do not offer keeps them.
  orvex::TfmFieldDef old;
  old.SetImportMap(&map);
  old.SetSourceFieldName("Renamed Field");
  old.SetDestinationFieldName("Gone");
  old.SetPrimaryKey(true);
  boxes.ThenDialog<TformElementEntry>([](TformElementEntry* d) {
    // This rule already has a destination name, so it is not new, and its stored key is shown
    // checked.
    EXPECT_FALSE(d->GetNewField());
    EXPECT_TRUE(d->PrimaryKeyBox()->isChecked());
    d->SaveButton()->click();
  });
  // The lists offer only Code, yet both stored names and the key survive the save.
  EXPECT_TRUE(orvex::EditFieldDef(&old, {"Code"}, {"Code"}));
  EXPECT_EQ(old.GetSourceFieldName(), "Renamed Field");
  EXPECT_EQ(old.GetDestinationFieldName(), "Gone");
  EXPECT_TRUE(old.GetPrimaryKey());
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

// A source name that stands for a converter disables the destination edit, and a table name
// enables it again; Cancel stores nothing.
TEST(TableDialog, TheDestinationIsDisabledForConvertersAndCancelStoresNothing) {
  orvex::TfmImportMap map;
  orvex::TfmTableDef def(&map);
  def.SetSourceTableName("MWPAT.ADT");
  def.SetDestTableName("Patient.dat");
  TModalWatcher boxes;
  boxes.ThenDialog<TformTableEntry>([](TformTableEntry* d) {
    EXPECT_EQ(d->windowTitle(), "Table Entry");
    EXPECT_FALSE(d->GetNewTable());
    EXPECT_TRUE(d->DestEdit()->isEnabled());
    d->SourceEdit()->setText("-MSPATIENT");
    EXPECT_FALSE(d->DestEdit()->isEnabled());
    d->SourceEdit()->setText("MWCAS.ADT");
    EXPECT_TRUE(d->DestEdit()->isEnabled());
    d->CancelButton()->click();
  });
  // Cancel makes EditTableDef return false and leaves the source name as it was.
  EXPECT_FALSE(orvex::EditTableDef(&def, "", ""));
  EXPECT_EQ(def.GetSourceTableName(), "MWPAT.ADT");
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

TEST(TableDialog, BrowsingTakesTheFileNameAndRemembersItsFolder) {
  // THomeScope provides the home folder that the destination file dialog is expected to open in.
  THomeScope home;
  testsupport::TempDir temp;
  const std::string source = temp.File("source");
  const std::string dest = temp.File("dest");
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(dest);
  // Real files are written so that the file dialogs have something to select.
  std::ofstream(source + "/MWPHY.ADT") << "x";
  std::ofstream(dest + "/Staff.dat") << "x";
  orvex::TfmImportMap map;
  orvex::TfmTableDef def(&map);
  TModalWatcher boxes;
  boxes.ThenDialog<TformTableEntry>([&](TformTableEntry* d) {
    EXPECT_TRUE(d->GetNewTable());
    // A second ThenDialog is set up inside the first handler, so it answers the file dialog that
    // the browse button opens.
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* f) {
      EXPECT_EQ(f->windowTitle(), "Select Source File");
      // The dialog opens in the source folder passed to EditTableDef.
      EXPECT_EQ(f->directory().absolutePath().toStdString(), source);
      EXPECT_EQ(f->selectedNameFilter(), "Advantage Tables (*.adt *.ADT)");
      ChooseFile(f, source + "/MWPHY.ADT");
    });
    d->SourceBrowseButton()->click();
    EXPECT_EQ(d->SourceEdit()->text(), "MWPHY.ADT");
    // Only the file name goes into the edit, while its folder is kept separately as the source
    // path.
    EXPECT_EQ(d->GetSourceFilePath(), source);
    // With no destination folder the dialog opens in the home folder.
    boxes.ThenDialog<QFileDialog>([&](QFileDialog* f) {
      EXPECT_EQ(f->windowTitle(), "Select Destination Table");
      // A slash is appended to the folder before comparing, so the check expects the home path to
      // end with one.
      EXPECT_EQ(f->directory().absolutePath().toStdString() + "/", home.Home());
      ChooseFile(f, dest + "/Staff.dat");
    });
    d->DestBrowseButton()->click();
    EXPECT_EQ(d->DestEdit()->text(), "Staff.dat");
    EXPECT_EQ(d->GetDestFilePath(), dest);
    d->SaveButton()->click();
  });
  EXPECT_TRUE(orvex::EditTableDef(&def, source, ""));
  EXPECT_EQ(def.GetSourceTableName(), "MWPHY.ADT");
  EXPECT_EQ(def.GetDestTableName(), "Staff.dat");
  EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
}

// Find needs find text, Replace also needs replacement text, and the search kind decides whether
// the replacement widgets are shown.
TEST(FindDialog, ButtonsFollowTheTextsAndTheKindShowsTheReplacement) {
  TformFindReplace d;
  EXPECT_EQ(d.windowTitle(), "Find Element");
  EXPECT_FALSE(d.FindButton()->isEnabled());
  EXPECT_TRUE(d.SearchKindGroup()->isHidden());
  EXPECT_TRUE(d.ReplaceEdit()->isHidden());
  d.FindEdit()->setText("a");
  EXPECT_TRUE(d.FindButton()->isEnabled());
  EXPECT_FALSE(d.ReplaceButton()->isEnabled());
  d.ReplaceEdit()->setText("b");
  EXPECT_TRUE(d.ReplaceButton()->isEnabled());
  d.FindEdit()->setText("");
  EXPECT_FALSE(d.FindButton()->isEnabled());
  EXPECT_FALSE(d.ReplaceButton()->isEnabled());
  d.SetSearchKind(1);
  EXPECT_FALSE(d.ReplaceEdit()->isHidden());
  EXPECT_FALSE(d.ReplaceLabel()->isHidden());
  EXPECT_FALSE(d.ReplaceButton()->isHidden());
  d.SetSearchKind(0);
  EXPECT_TRUE(d.ReplaceEdit()->isHidden());
  EXPECT_TRUE(d.ReplaceButton()->isHidden());
  // A double-click on the dialog at this point shows the hidden search-kind group, and a second
  // double-click hides it again.
  QTest::mouseDClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(380, 140));
  EXPECT_FALSE(d.SearchKindGroup()->isHidden());
  QTest::mouseDClick(&d, Qt::LeftButton, Qt::NoModifier, QPoint(380, 140));
  EXPECT_TRUE(d.SearchKindGroup()->isHidden());
}

TEST(FindDialog, TheResultAndTheTextsComeBack) {
  struct TCase {
    const char* Button;
    int Result;
  };
  // Find returns 1, Replace All returns 2 and Cancel returns 0.
  for (const TCase& c : {TCase{"Find", 1}, TCase{"Replace All", 2}, TCase{"Cancel", 0}}) {
    TModalWatcher boxes;
    boxes.ThenDialog<TformFindReplace>([&c](TformFindReplace* d) {
      d->SetSearchKind(1);
      d->FindEdit()->setText("Last");
      d->ReplaceEdit()->setText("Surname");
      // The button is picked by its caption, so the captions must match the case names.
      for (QPushButton* b : {d->FindButton(), d->ReplaceButton(), d->CancelButton()})
        if (b->text() == c.Button) b->click();
    });
    std::string find = "unchanged";
    std::string replace = "unchanged";
    int kind = -1;
    EXPECT_EQ(orvex::ShowFindReplace(find, replace, kind), c.Result) << c.Button;
    // Only a positive result writes back the texts and the kind; Cancel leaves the starting values
    // unchanged.
    EXPECT_EQ(find, c.Result > 0 ? "Last" : "unchanged") << c.Button;
    EXPECT_EQ(replace, c.Result > 0 ? "Surname" : "unchanged") << c.Button;
    EXPECT_EQ(kind, c.Result > 0 ? 1 : -1) << c.Button;
    EXPECT_TRUE(boxes.AllAnswered()) << boxes.Report();
  }
}

}  // namespace
}  // namespace uitest
