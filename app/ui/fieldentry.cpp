// The field dialog.
#include "app/ui/fieldentry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/uitext.h"

namespace orvex {

const char* const kDestinationFieldRequiredText = "Destination Field is required";
const char* const kFunctionBothSidesText = "A Function cannot be used for both the Source and Destination fields.";
// The entry in a name list that marks a function: choosing it shows the function box for that
// side. SaveFieldDef refuses a rule whose two names both begin with '-'.
const char* const kFunctionFieldName = "-Function";

// Suggestions for the editable source-function box, built once; the user may still type any other
// text.
const std::vector<std::string>& SourceFunctionHints() {
  static const std::vector<std::string> hints = {
      "Concat( sourcefield1, sourcefield2, *sourcefield3 )", "Now",
      "IfFieldTrue( sourcefield, ThenValue, *ElseValue )",   "AddSuffix( sourcefield, suffix )",
      "SelectTextColor( sourcefieldBackgroundColor )",       "GetMSNPI( Type )"};
  return hints;
}

// Suggestions for the destination-function box, built once like the source list.
const std::vector<std::string>& DestFunctionHints() {
  static const std::vector<std::string> hints = {"ContactType",
                                                 "PhoneRec( type, *extensionField )",
                                                 "SaveCategory( *Value )",
                                                 "SplitName( destLastName, destFirstName, *destMidInit )",
                                                 "MSTranType( destfield )",
                                                 "SetPaperInsType",
                                                 "SetClaimInd",
                                                 "SaveTestMode",
                                                 "SavePayerID"};
  return hints;
}

namespace {

// The design width of the entry column: long function texts fit without widening the dialog.
constexpr int kEntryWidth = 336;

// Creates a label tied to its widget as its buddy.
QLabel* RowLabel(QWidget* parent, const char* text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Every name and function box shares this setup. The editable flag is true only for the two
// function boxes, so field names must come from the lists.
QComboBox* NameBox(QWidget* parent, const char* name, bool editable) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(editable);
  // The column sets the width, not the longest entry.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // With a minimum of 20 characters and kEntryWidth pixels, a long entry neither widens the dialog
  // nor shrinks the box below the column.
  box->setMinimumContentsLength(20);
  box->setMinimumWidth(kEntryWidth);
  return box;
}

}  // namespace

TformElementEntry::TformElementEntry(QWidget* parent) : QDialog(parent) {
  setObjectName("TformElementEntry");
  setWindowTitle("Field Entry");
  // The fixed-size hint, together with the layout's SetFixedSize, keeps the user from resizing;
  // the size follows whatever is visible.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

  // Laid out rather than placed: a hidden row (a function box, the default value, the replace
  // group) gives its room back instead of leaving a gap, and the dialog keeps the size its
  // contents ask for.
  auto* main = new QVBoxLayout(this);
  main->setSizeConstraint(QLayout::SetFixedSize);

  auto* gbField = new QGroupBox("Field Definition", this);
  gbField->setObjectName("gbField");
  auto* fields = new QGridLayout(gbField);
  // Column 1 takes any spare width, so entries stretch while labels keep their own width.
  fields->setColumnStretch(1, 1);
  cbSourceFieldName = NameBox(gbField, "cbSourceFieldName", false);
  cbSourceFunction = NameBox(gbField, "cbSourceFunction", true);
  cbDestinationFieldName = NameBox(gbField, "cbDestinationFieldName", false);
  cbDestFunction = NameBox(gbField, "cbDestFunction", true);
  edDefaultValue = new QLineEdit(gbField);
  edDefaultValue->setObjectName("edDefaultValue");
  ckPrimaryKey = new QCheckBox("Primary Key", gbField);
  ckPrimaryKey->setObjectName("ckPrimaryKey");
  fields->addWidget(RowLabel(gbField, "Source Field Name:", cbSourceFieldName), 0, 0);
  fields->addWidget(cbSourceFieldName, 0, 1);
  labSourceFunction = RowLabel(gbField, "Source Function:", cbSourceFunction);
  fields->addWidget(labSourceFunction, 1, 0);
  fields->addWidget(cbSourceFunction, 1, 1);
  fields->addWidget(RowLabel(gbField, "Destination Field Name:", cbDestinationFieldName), 2, 0);
  fields->addWidget(cbDestinationFieldName, 2, 1);
  labDestFunction = RowLabel(gbField, "Destination Function:", cbDestFunction);
  fields->addWidget(labDestFunction, 3, 0);
  fields->addWidget(cbDestFunction, 3, 1);
  labDefaultValue = RowLabel(gbField, "Default Value:", edDefaultValue);
  fields->addWidget(labDefaultValue, 4, 0);
  fields->addWidget(edDefaultValue, 4, 1);
  // The check box has no label and sits in the entry column, lined up under the entries.
  fields->addWidget(ckPrimaryKey, 5, 1);
  // The hint lists are loaded once here; SetNameLists replaces only the field-name lists.
  for (const std::string& hint : SourceFunctionHints()) cbSourceFunction->addItem(QAnsi(hint));
  for (const std::string& hint : DestFunctionHints()) cbDestFunction->addItem(QAnsi(hint));
  main->addWidget(gbField);

  gbReplace = new QGroupBox("Replace Field Settings", this);
  gbReplace->setObjectName("gbReplace");
  auto* replace = new QGridLayout(gbReplace);
  replace->setColumnStretch(1, 1);
  ckReplaceIfEmpty = new QCheckBox("Replace only if the Destination is blank", gbReplace);
  ckReplaceIfEmpty->setObjectName("ckReplaceIfEmpty");
  ckReplaceIfBlank = new QCheckBox("Replace only if the Source is not blank", gbReplace);
  ckReplaceIfBlank->setObjectName("ckReplaceIfBlank");
  edReplaceIfValue = new QLineEdit(gbReplace);
  edReplaceIfValue->setObjectName("edReplaceIfValue");
  edReplaceIfValue->setMinimumWidth(kEntryWidth);
  // The two check boxes span both columns because their text is their own label.
  replace->addWidget(ckReplaceIfEmpty, 0, 0, 1, 2);
  replace->addWidget(ckReplaceIfBlank, 1, 0, 1, 2);
  replace->addWidget(RowLabel(gbReplace, "Replace if destination is:", edReplaceIfValue), 2, 0);
  replace->addWidget(edReplaceIfValue, 2, 1);
  main->addWidget(gbReplace);

  // Both groups' label columns as wide as the wider one, so that their entries line up.
  const int labelWidth = std::max(fields->itemAtPosition(2, 0)->widget()->sizeHint().width(),
                                  replace->itemAtPosition(2, 0)->widget()->sizeHint().width());
  fields->setColumnMinimumWidth(0, labelWidth);
  replace->setColumnMinimumWidth(0, labelWidth);

  btnSave = new QPushButton("&Save", this);
  btnSave->setObjectName("btnSave");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);

  // F3 clicks Save, running the same validation as a mouse click.
  auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(f3, &QShortcut::activated, btnSave, &QPushButton::click);
  // activated fires only on a user's choice, not on setCurrentIndex, which is why LoadFieldDef
  // calls UpdateVisibility itself.
  connect(cbSourceFieldName, &QComboBox::activated, this, [this] { UpdateVisibility(); });
  connect(cbDestinationFieldName, &QComboBox::activated, this, [this] { UpdateVisibility(); });
  // The flag is set before validation. If SaveFieldDef refuses, the dialog stays open, and the
  // flag is cleared again only when the dialog is rejected.
  connect(btnSave, &QPushButton::clicked, this, [this] {
    FSavePressed = true;
    if (SaveFieldDef()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  // Cancel, Escape and the close button all end in rejected, which clears the flag. GetSavePressed
  // therefore reports true only after a save that passed validation.
  connect(this, &QDialog::rejected, this, [this] { FSavePressed = false; });
}

// The group gives its room back when hidden because the layout has a fixed size constraint.
void TformElementEntry::HideReplaceGroup() { gbReplace->hide(); }

// Clears and refills only the two name boxes. Call it before LoadFieldDef so that SelectName can
// find the rule's names.
void TformElementEntry::SetNameLists(const std::vector<std::string>& sourceNames,
                                     const std::vector<std::string>& destNames) {
  cbSourceFieldName->clear();
  for (const std::string& name : sourceNames) cbSourceFieldName->addItem(QAnsi(name));
  cbDestinationFieldName->clear();
  for (const std::string& name : destNames) cbDestinationFieldName->addItem(QAnsi(name));
}

void TformElementEntry::SelectName(QComboBox* box, const std::string& name) {
  if (name.empty()) {
    // Index -1 leaves the box with no selection, so its current text reads as empty on save.
    box->setCurrentIndex(-1);
    return;
  }
  // The match is exact and case-sensitive: "name" does not select "Name" and would be appended as
  // a separate entry.
  int index = box->findText(QAnsi(name), Qt::MatchFixedString | Qt::MatchCaseSensitive);
  // A name the lists do not offer (no default folder, or a field since renamed) is kept, so
  // that saving the rule does not lose it.
  if (index < 0) {
    box->addItem(QAnsi(name));
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

void TformElementEntry::LoadFieldDef(TfmFieldDef* fieldDef) {
  FFieldDef = fieldDef;
  // An empty destination name marks a new rule. Its primary-key flag is cleared on the rule itself
  // at once, before the user saves or cancels.
  if (fieldDef->GetDestinationFieldName().empty()) {
    FNewField = true;
    fieldDef->SetPrimaryKey(false);
  }
  edDefaultValue->setText(QAnsi(fieldDef->GetDefaultValue()));
  SelectName(cbSourceFieldName, fieldDef->GetSourceFieldName());
  SelectName(cbDestinationFieldName, fieldDef->GetDestinationFieldName());
  // The function boxes are editable, so the stored text is shown even when it matches no hint.
  cbSourceFunction->setCurrentText(QAnsi(fieldDef->GetSourceFunction()));
  cbDestFunction->setCurrentText(QAnsi(fieldDef->GetDestFunction()));
  ckPrimaryKey->setChecked(fieldDef->GetPrimaryKey());
  ckReplaceIfEmpty->setChecked(fieldDef->GetReplaceIfDestIsBlank());
  ckReplaceIfBlank->setChecked(fieldDef->GetReplaceIfSourceIsNotBlank());
  edReplaceIfValue->setText(QAnsi(fieldDef->GetReplaceIfDestIsValue()));
  cbSourceFieldName->setFocus();
  // Called directly because the programmatic selections above do not emit activated.
  UpdateVisibility();
}

void TformElementEntry::UpdateVisibility() {
  // A side's function row shows only when its name is exactly "-Function"; the default-value row
  // shows only when neither side is one. For example, source "-Function" with destination "Name"
  // shows the source function row and hides both the destination function row and the default
  // value.
  const bool sourceFunction = cbSourceFieldName->currentText() == kFunctionFieldName;
  const bool destFunction = cbDestinationFieldName->currentText() == kFunctionFieldName;
  cbSourceFunction->setVisible(sourceFunction);
  labSourceFunction->setVisible(sourceFunction);
  cbDestFunction->setVisible(destFunction);
  labDestFunction->setVisible(destFunction);
  edDefaultValue->setVisible(!sourceFunction && !destFunction);
  labDefaultValue->setVisible(!sourceFunction && !destFunction);
}

bool TformElementEntry::SaveFieldDef() {
  const std::string source = AnsiOf(cbSourceFieldName->currentText());
  const std::string dest = AnsiOf(cbDestinationFieldName->currentText());
  // The destination check comes first, which also makes dest[0] below a valid read.
  if (dest.empty()) {
    ShowErrorBox(this, kDestinationFieldRequiredText);
    return false;
  }
  // Any two names starting with '-' are refused, not only "-Function"; an empty source passes.
  if (!source.empty() && source[0] == '-' && dest[0] == '-') {
    ShowErrorBox(this, kFunctionBothSidesText);
    return false;
  }
  // Reached only after both checks, so a refused save leaves the rule unchanged. Hidden rows are
  // saved too: the function texts and the default value are written whatever UpdateVisibility
  // shows.
  FFieldDef->SetSourceFieldName(source);
  FFieldDef->SetDestinationFieldName(dest);
  FFieldDef->SetDefaultValue(AnsiOf(edDefaultValue->text()));
  FFieldDef->SetSourceFunction(AnsiOf(cbSourceFunction->currentText()));
  FFieldDef->SetDestFunction(AnsiOf(cbDestFunction->currentText()));
  FFieldDef->SetPrimaryKey(ckPrimaryKey->isChecked());
  FFieldDef->SetReplaceIfDestIsBlank(ckReplaceIfEmpty->isChecked());
  FFieldDef->SetReplaceIfSourceIsNotBlank(ckReplaceIfBlank->isChecked());
  FFieldDef->SetReplaceIfDestIsValue(AnsiOf(edReplaceIfValue->text()));
  return true;
}

bool EditFieldDef(TfmFieldDef* fieldDef, const std::vector<std::string>& sourceNames,
                  const std::vector<std::string>& destNames) {
  // Modal on the active window. The name lists are set before the rule is loaded so that its names
  // can be selected.
  TformElementEntry dialog(QApplication::activeWindow());
  dialog.SetNameLists(sourceNames, destNames);
  dialog.LoadFieldDef(fieldDef);
  const TfmImportMap* map = fieldDef->GetImportMap();
  // The replace settings are hidden when the rule has no map or its map's type is imtAppend.
  if (map == nullptr || map->GetImportMapType() == imtAppend) dialog.HideReplaceGroup();
  dialog.exec();
  // True only when a Save passed validation. A cancelled dialog may still have changed the rule's
  // primary-key flag in LoadFieldDef.
  return dialog.GetSavePressed();
}

}  // namespace orvex
