// The table dialog.
#include "app/ui/tableentry.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "app/model/orvexpaths.h"
#include "app/ui/uitext.h"

namespace orvex {

// The error shown when Save is pressed with an empty source name.
const char* const kSourceTableRequiredText = "Source Table is required";

// A three-row grid: source name, destination name, then Save and Cancel aligned right.
TformTableEntry::TformTableEntry(QWidget* parent) : QDialog(parent) {
  setObjectName("TformTableEntry");
  setWindowTitle("Table Entry");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* grid = new QGridLayout(this);
  edSourceFile = new QLineEdit(this);
  edSourceFile->setObjectName("edSourceFile");
  edDestTableName = new QLineEdit(this);
  edDestTableName->setObjectName("edDestTableName");
  btnBrowseSource = new QPushButton("Browse", this);
  btnBrowseSource->setObjectName("btnBrowseSource");
  btnBrowseDest = new QPushButton("Browse", this);
  btnBrowseDest->setObjectName("btnBrowseDest");
  auto* sourceLabel = new QLabel("Source File:", this);
  sourceLabel->setBuddy(edSourceFile);
  auto* destLabel = new QLabel("Destination Table:", this);
  destLabel->setBuddy(edDestTableName);
  grid->addWidget(sourceLabel, 0, 0);
  grid->addWidget(edSourceFile, 0, 1);
  grid->addWidget(btnBrowseSource, 0, 2);
  grid->addWidget(destLabel, 1, 0);
  grid->addWidget(edDestTableName, 1, 1);
  grid->addWidget(btnBrowseDest, 1, 2);
  grid->setColumnMinimumWidth(1, 260);
  auto* buttons = new QHBoxLayout();
  btnSave = new QPushButton("&Save", this);
  btnSave->setObjectName("btnSave");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 2, 0, 1, 3);

  // F3 clicks Save, so it follows the same validation as the button.
  auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(f3, &QShortcut::activated, btnSave, &QPushButton::click);
  connect(edSourceFile, &QLineEdit::textChanged, this, [this] { SourceNameChanged(); });
  connect(btnBrowseSource, &QPushButton::clicked, this, [this] { BrowseSourceClick(); });
  connect(btnBrowseDest, &QPushButton::clicked, this, [this] { BrowseDestClick(); });
  // The flag is set before validation, so it stays true while the dialog is open after an
  // empty-source error. The rejected handler below clears it on Cancel or Escape, so the flag is
  // true after exec only when the dialog ended through accept.
  connect(btnSave, &QPushButton::clicked, this, [this] {
    FSavePressed = true;
    if (SaveTableDef()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(this, &QDialog::rejected, this, [this] { FSavePressed = false; });
}

// Browsing replaces these with the folder of the chosen file, and the getters return them.
void TformTableEntry::SetStartFolders(const std::string& sourceFolder, const std::string& destFolder) {
  FSourceFilePath = sourceFolder;
  FDestFilePath = destFolder;
}

// The pointer is kept for SaveTableDef, so the definition must outlive the dialog. An empty source
// name marks a new table. The explicit SourceNameChanged call covers the case where setText
// changes nothing and so emits no signal.
void TformTableEntry::LoadTableDef(TfmTableDef* tableDef) {
  FTableDef = tableDef;
  FNewTable = tableDef->GetSourceTableName().empty();
  edSourceFile->setText(QAnsi(tableDef->GetSourceTableName()));
  edDestTableName->setText(QAnsi(tableDef->GetDestTableName()));
  SourceNameChanged();
}

// Requires LoadTableDef first. Only the source name is required; the destination name may be
// empty.
bool TformTableEntry::SaveTableDef() {
  const std::string source = AnsiOf(edSourceFile->text());
  if (source.empty()) {
    ShowErrorBox(this, kSourceTableRequiredText);
    return false;
  }
  FTableDef->SetSourceTableName(source);
  FTableDef->SetDestTableName(AnsiOf(edDestTableName->text()));
  return true;
}

// For example "-conv" disables the destination edit, and "orders.adt" enables it.
void TformTableEntry::SourceNameChanged() {
  // A converter fixes its own destination tables.
  edDestTableName->setEnabled(!edSourceFile->text().startsWith('-'));
}

// The edit gets only the file name, while the folder is kept so the next browse opens there. The
// filter for Advantage tables is preselected.
void TformTableEntry::BrowseSourceClick() {
  QFileDialog dialog(this, "Select Source File", QPath(FSourceFilePath));
  dialog.setObjectName("dlgOpenSource");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QString advantage = "Advantage Tables (*.adt *.ADT)";
  dialog.setNameFilters({"Comma Separated Value (*.csv *.CSV)", advantage, "TRELSA Tables (*.dat *.DAT)"});
  dialog.selectNameFilter(advantage);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QFileInfo chosen(dialog.selectedFiles().first());
  edSourceFile->setText(chosen.fileName());
  FSourceFilePath = PathOf(chosen.absolutePath());
}

void TformTableEntry::BrowseDestClick() {
  // Without a destination folder, the dialog opens in the program's home folder.
  const std::string start = FDestFilePath.empty() ? OrvexHomeFolder() : FDestFilePath;
  QFileDialog dialog(this, "Select Destination Table", QPath(start));
  dialog.setObjectName("dlgOpenDest");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter("Orvex Data (*.dat *.DAT)");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QFileInfo chosen(dialog.selectedFiles().first());
  edDestTableName->setText(chosen.fileName());
  FDestFilePath = PathOf(chosen.absolutePath());
}

// The dialog is modal over the active window. It returns the Save flag rather than the result of
// exec.
bool EditTableDef(TfmTableDef* tableDef, const std::string& sourceFolder, const std::string& destFolder) {
  TformTableEntry dialog(QApplication::activeWindow());
  dialog.SetStartFolders(sourceFolder, destFolder);
  dialog.LoadTableDef(tableDef);
  dialog.exec();
  return dialog.GetSavePressed();
}

}  // namespace orvex
