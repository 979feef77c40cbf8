// The "Table Entry" dialog: the source and destination names of one table definition.
#pragma once

#include <QDialog>
#include <string>

#include "app/model/importfieldmap.h"

class QLineEdit;
class QPushButton;

namespace orvex {

extern const char* const kSourceTableRequiredText;

class TformTableEntry : public QDialog {
 public:
  explicit TformTableEntry(QWidget* parent = nullptr);

  void LoadTableDef(TfmTableDef* tableDef);
  // Stores the names; false (with the error box) when the source name is empty.
  bool SaveTableDef();
  void SetStartFolders(const std::string& sourceFolder, const std::string& destFolder);

  bool GetSavePressed() const { return FSavePressed; }
  bool GetNewTable() const { return FNewTable; }
  const std::string& GetSourceFilePath() const { return FSourceFilePath; }
  const std::string& GetDestFilePath() const { return FDestFilePath; }
  QLineEdit* SourceEdit() const { return edSourceFile; }
  QLineEdit* DestEdit() const { return edDestTableName; }
  QPushButton* SourceBrowseButton() const { return btnBrowseSource; }
  QPushButton* DestBrowseButton() const { return btnBrowseDest; }
  QPushButton* SaveButton() const { return btnSave; }
  QPushButton* CancelButton() const { return btnCancel; }

 private:
  void SourceNameChanged();
  void BrowseSourceClick();
  void BrowseDestClick();

  QLineEdit* edSourceFile;
  QLineEdit* edDestTableName;
  QPushButton* btnBrowseSource;
  QPushButton* btnBrowseDest;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  bool FSavePressed = false;
  TfmTableDef* FTableDef = nullptr;
  bool FNewTable = false;
  std::string FSourceFilePath;
  std::string FDestFilePath;
};

// Runs the dialog on the definition with copies of the two start folders; true when saved.
bool EditTableDef(TfmTableDef* tableDef, const std::string& sourceFolder, const std::string& destFolder);

}  // namespace orvex
