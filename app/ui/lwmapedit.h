// The map editor: a map's header, its table definitions in order and the field rules of the
// selected table, with the table and field dialogs, find, the clipboard and saving.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableView;
class QTreeWidget;

namespace orvex {

class TFieldGridModel;

extern const char* const kNameBlankText;
extern const char* const kSourceTypeNotSetText;
extern const char* const kNoMatchesText;
extern const char* const kMapModifiedText;
// The clipboard format of one table definition (the map file's table record).
extern const char* const kTableMimeType;

// Capitalises the words of all-lower or all-upper text; mixed case and short abbreviations stay.
std::string ProperCase(const std::string& text);
// The list's row text of a table definition.
std::string TableListCaption(const std::string& source, const std::string& dest);

class TformDefinitionEdit : public QDialog {
 public:
  explicit TformDefinitionEdit(QWidget* parent = nullptr);
  ~TformDefinitionEdit() override;

  bool OpenMap(const std::string& mapName);
  // Each returns whether the map was written.
  bool SaveMap();
  bool SaveMapClick();
  bool SaveAsClick();
  void LoadFieldGrid(int position);
  void LoadFieldNameLists();
  void CreateFieldGridTable();
  void UpdateActions();

  void NewTableClick();
  void EditTableClick();
  void DeleteTableClick();
  void MoveTableClick(bool up);
  void NewFieldClick();
  void EditFieldClick();
  void DeleteFieldClick();
  void MoveFieldClick(bool up);
  void FindFieldClick();
  void CutTableClick();
  void CopyTableClick();
  void PasteTableClick();
  void SourcePathClick();
  void DestPathClick();

  TfmImportMap& Map() { return *FImportMap; }
  bool GetDocModified() const { return FDocModified; }
  bool GetNewMapSaved() const { return FNewMapSaved; }
  const std::string& GetFileName() const { return FFileName; }
  const std::vector<std::string>& SourceFields() const { return FSourceFields; }
  const std::vector<std::string>& DestFields() const { return FDestFields; }
  // The selected table definition's index; -1 when none is selected.
  int SelectedTable() const;
  void SelectTable(int index);
  // The grid's current row and its "Position"; -1 when the grid is empty.
  int CurrentGridRow() const;
  int CurrentGridPosition() const;
  void SelectGridRow(int row);
  TFieldGridModel& Grid() { return *FGrid; }

  QLineEdit* NameEdit() const { return edName; }
  QComboBox* SourceTypeBox() const { return cbSourceType; }
  QSpinBox* VersionEdit() const { return edVersion; }
  QComboBox* MapTypeBox() const { return cbMapType; }
  QLineEdit* FieldSeparatorEdit() const { return edFieldSeparator; }
  QLineEdit* RecordSeparatorEdit() const { return edRecordSeparator; }
  QLineEdit* UserNameEdit() const { return edUserName; }
  QLineEdit* PasswordEdit() const { return edPassword; }
  QLabel* SourcePathLabel() const { return labSourcePath; }
  QLabel* DestPathLabel() const { return labDestPath; }
  QTreeWidget* TableList() const { return lbTables; }
  QTableView* FieldGrid() const { return gridFields; }
  QPushButton* Button(const char* objectName) const;
  QAction* Action(const char* objectName) const;

 protected:
  void done(int result) override;

 private:
  QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, QAction* action);
  QAction* AddAction(const char* name, const char* caption, const QKeySequence& shortcut,
                     void (TformDefinitionEdit::*handler)());
  void Guard(const std::function<void()>& handler);
  void FillHeader();
  void SourceTypeChanged();
  void MapTypeChanged();
  void HeaderEdited();
  void TableSelected();
  void GridRowSelected();
  void RefreshGridView();
  void ShowFolders();
  void InsertTable(std::unique_ptr<TfmTableDef> def);
  TfmTableDef* CurrentTable() const;
  std::vector<std::string> SourceTableFieldNames(const std::string& tableName);
  void RestoreState();
  void StoreState();
  // Widens the grid's columns to their titles and contents (never narrows them) and asks the
  // window for room for the whole row.
  void FitGridColumns();
  // Widens the table list's columns to the names they show.
  void FitTableList();

  std::unique_ptr<TfmImportMap> FImportMap;
  bool FDocModified = false;
  std::string FFileName;
  std::vector<std::string> FSourceFields;
  std::vector<std::string> FDestFields;
  bool FNewMapSaved = false;
  bool FLoading = false;
  bool FSelecting = false;
  bool FListChanging = false;

  QLineEdit* edName;
  QComboBox* cbSourceType;
  QSpinBox* edVersion;
  QComboBox* cbMapType;
  QLabel* labFieldSeparator;
  QLineEdit* edFieldSeparator;
  QLabel* labRecordSeparator;
  QLineEdit* edRecordSeparator;
  QLabel* labUserName;
  QLineEdit* edUserName;
  QLabel* labPassword;
  QLineEdit* edPassword;
  QLabel* labSourcePath;
  QLabel* labDestPath;
  QTreeWidget* lbTables;
  QTableView* gridFields;
  std::unique_ptr<TFieldGridModel> FGrid;
  QMenu* FTableMenu;
  QMenu* FGridMenu;
};

// Opens the editor on the map of that name (a new map when empty), modally; true when a map was
// saved under a new name.
bool EditImportMap(const std::string& mapName);

}  // namespace orvex
