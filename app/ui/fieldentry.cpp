// The field dialog. Fixed geometry: the dialog is 534 x 307, and 247 high without the replace
// group, its buttons keeping their distance from the bottom edge.
#include "app/ui/fieldentry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "app/ui/uitext.h"

namespace orvex {

const char* const kDestinationFieldRequiredText = "Destination Field is required";
const char* const kFunctionBothSidesText = "A Function cannot be used for both the Source and Destination fields.";
const char* const kFunctionFieldName = "-Function";

const std::vector<std::string>& SourceFunctionHints() {
  static const std::vector<std::string> hints = {
      "Concat( sourcefield1, sourcefield2, *sourcefield3 )", "Now",
      "IfFieldTrue( sourcefield, ThenValue, *ElseValue )",   "AddSuffix( sourcefield, suffix )",
      "SelectTextColor( sourcefieldBackgroundColor )",       "GetMSNPI( Type )"};
  return hints;
}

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

constexpr int kWidth = 534;
constexpr int kFullHeight = 307;
constexpr int kAppendHeight = 247;

QLabel* RowLabel(QWidget* parent, const char* text, int y, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(12, y + 1, 150, 20);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

TformElementEntry::TformElementEntry(QWidget* parent) : QDialog(parent) {
  setObjectName("TformElementEntry");
  setWindowTitle("Field Entry");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kWidth, kFullHeight);

  auto* gbField = new QGroupBox("Field Definition", this);
  gbField->setObjectName("gbField");
  gbField->setGeometry(8, 8, kWidth - 16, 170);
  cbSourceFieldName = new QComboBox(gbField);
  cbSourceFieldName->setObjectName("cbSourceFieldName");
  cbSourceFieldName->setGeometry(170, 20, 336, 22);
  RowLabel(gbField, "Source Field Name:", 20, cbSourceFieldName);
  cbSourceFunction = new QComboBox(gbField);
  cbSourceFunction->setObjectName("cbSourceFunction");
  cbSourceFunction->setEditable(true);
  cbSourceFunction->setGeometry(170, 44, 336, 22);
  labSourceFunction = RowLabel(gbField, "Source Function:", 44, cbSourceFunction);
  cbDestinationFieldName = new QComboBox(gbField);
  cbDestinationFieldName->setObjectName("cbDestinationFieldName");
  cbDestinationFieldName->setGeometry(170, 68, 336, 22);
  RowLabel(gbField, "Destination Field Name:", 68, cbDestinationFieldName);
  cbDestFunction = new QComboBox(gbField);
  cbDestFunction->setObjectName("cbDestFunction");
  cbDestFunction->setEditable(true);
  cbDestFunction->setGeometry(170, 92, 336, 22);
  labDestFunction = RowLabel(gbField, "Destination Function:", 92, cbDestFunction);
  edDefaultValue = new QLineEdit(gbField);
  edDefaultValue->setObjectName("edDefaultValue");
  edDefaultValue->setGeometry(170, 116, 336, 22);
  labDefaultValue = RowLabel(gbField, "Default Value:", 116, edDefaultValue);
  ckPrimaryKey = new QCheckBox("Primary Key", gbField);
  ckPrimaryKey->setObjectName("ckPrimaryKey");
  ckPrimaryKey->setGeometry(170, 142, 200, 20);
  for (const std::string& hint : SourceFunctionHints()) cbSourceFunction->addItem(QAnsi(hint));
  for (const std::string& hint : DestFunctionHints()) cbDestFunction->addItem(QAnsi(hint));

  gbReplace = new QGroupBox("Replace Field Settings", this);
  gbReplace->setObjectName("gbReplace");
  gbReplace->setGeometry(8, 184, kWidth - 16, 84);
  ckReplaceIfEmpty = new QCheckBox("Replace only if the Destination is blank", gbReplace);
  ckReplaceIfEmpty->setObjectName("ckReplaceIfEmpty");
  ckReplaceIfEmpty->setGeometry(12, 18, 490, 20);
  ckReplaceIfBlank = new QCheckBox("Replace only if the Source is not blank", gbReplace);
  ckReplaceIfBlank->setObjectName("ckReplaceIfBlank");
  ckReplaceIfBlank->setGeometry(12, 38, 490, 20);
  edReplaceIfValue = new QLineEdit(gbReplace);
  edReplaceIfValue->setObjectName("edReplaceIfValue");
  edReplaceIfValue->setGeometry(170, 58, 336, 22);
  auto* replaceLabel = new QLabel("Replace if destination is:", gbReplace);
  replaceLabel->setGeometry(12, 60, 150, 18);
  replaceLabel->setBuddy(edReplaceIfValue);

  btnSave = new QPushButton("&Save", this);
  btnSave->setObjectName("btnSave");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  PlaceButtons();

  auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(f3, &QShortcut::activated, btnSave, &QPushButton::click);
  connect(cbSourceFieldName, &QComboBox::activated, this, [this] { UpdateVisibility(); });
  connect(cbDestinationFieldName, &QComboBox::activated, this, [this] { UpdateVisibility(); });
  connect(btnSave, &QPushButton::clicked, this, [this] {
    FSavePressed = true;
    if (SaveFieldDef()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(this, &QDialog::rejected, this, [this] { FSavePressed = false; });
}

void TformElementEntry::PlaceButtons() {
  btnSave->setGeometry(kWidth - 180, height() - 34, 80, 26);
  btnCancel->setGeometry(kWidth - 92, height() - 34, 80, 26);
}

void TformElementEntry::HideReplaceGroup() {
  gbReplace->hide();
  setFixedSize(kWidth, kAppendHeight);
  PlaceButtons();
}

void TformElementEntry::SetNameLists(const std::vector<std::string>& sourceNames,
                                     const std::vector<std::string>& destNames) {
  cbSourceFieldName->clear();
  for (const std::string& name : sourceNames) cbSourceFieldName->addItem(QAnsi(name));
  cbDestinationFieldName->clear();
  for (const std::string& name : destNames) cbDestinationFieldName->addItem(QAnsi(name));
}

void TformElementEntry::SelectName(QComboBox* box, const std::string& name) {
  if (name.empty()) {
    box->setCurrentIndex(-1);
    return;
  }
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
  if (fieldDef->GetDestinationFieldName().empty()) {
    FNewField = true;
    fieldDef->SetPrimaryKey(false);
  }
  edDefaultValue->setText(QAnsi(fieldDef->GetDefaultValue()));
  SelectName(cbSourceFieldName, fieldDef->GetSourceFieldName());
  SelectName(cbDestinationFieldName, fieldDef->GetDestinationFieldName());
  cbSourceFunction->setCurrentText(QAnsi(fieldDef->GetSourceFunction()));
  cbDestFunction->setCurrentText(QAnsi(fieldDef->GetDestFunction()));
  ckPrimaryKey->setChecked(fieldDef->GetPrimaryKey());
  ckReplaceIfEmpty->setChecked(fieldDef->GetReplaceIfDestIsBlank());
  ckReplaceIfBlank->setChecked(fieldDef->GetReplaceIfSourceIsNotBlank());
  edReplaceIfValue->setText(QAnsi(fieldDef->GetReplaceIfDestIsValue()));
  cbSourceFieldName->setFocus();
  UpdateVisibility();
}

void TformElementEntry::UpdateVisibility() {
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
  if (dest.empty()) {
    ShowErrorBox(this, kDestinationFieldRequiredText);
    return false;
  }
  if (!source.empty() && source[0] == '-' && dest[0] == '-') {
    ShowErrorBox(this, kFunctionBothSidesText);
    return false;
  }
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
  TformElementEntry dialog(QApplication::activeWindow());
  dialog.SetNameLists(sourceNames, destNames);
  dialog.LoadFieldDef(fieldDef);
  const TfmImportMap* map = fieldDef->GetImportMap();
  if (map == nullptr || map->GetImportMapType() == imtAppend) dialog.HideReplaceGroup();
  dialog.exec();
  return dialog.GetSavePressed();
}

}  // namespace orvex
