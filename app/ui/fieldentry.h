// The "Field Entry" dialog: one field rule with its functions, default value, key flag and
// replace conditions.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvex {

extern const char* const kDestinationFieldRequiredText;
extern const char* const kFunctionBothSidesText;
// The name that stands for a function on either side of a rule.
extern const char* const kFunctionFieldName;

// The hints offered in the two function boxes.
const std::vector<std::string>& SourceFunctionHints();
const std::vector<std::string>& DestFunctionHints();

class TformElementEntry : public QDialog {
 public:
  explicit TformElementEntry(QWidget* parent = nullptr);

  void SetNameLists(const std::vector<std::string>& sourceNames, const std::vector<std::string>& destNames);
  void LoadFieldDef(TfmFieldDef* fieldDef);
  // Stores the rule; false (with the error box) when a check fails.
  bool SaveFieldDef();
  // Hides the replace group; the dialog shrinks to fit (maps in append mode).
  void HideReplaceGroup();
  // Shows or hides the function boxes and the default value by the two names.
  void UpdateVisibility();

  bool GetSavePressed() const { return FSavePressed; }
  bool GetNewField() const { return FNewField; }
  QComboBox* SourceNameBox() const { return cbSourceFieldName; }
  QComboBox* DestNameBox() const { return cbDestinationFieldName; }
  QComboBox* SourceFunctionBox() const { return cbSourceFunction; }
  QComboBox* DestFunctionBox() const { return cbDestFunction; }
  QLineEdit* DefaultValueEdit() const { return edDefaultValue; }
  QCheckBox* PrimaryKeyBox() const { return ckPrimaryKey; }
  QCheckBox* ReplaceIfEmptyBox() const { return ckReplaceIfEmpty; }
  QCheckBox* ReplaceIfBlankBox() const { return ckReplaceIfBlank; }
  QLineEdit* ReplaceIfValueEdit() const { return edReplaceIfValue; }
  QGroupBox* ReplaceGroup() const { return gbReplace; }
  QPushButton* SaveButton() const { return btnSave; }
  QPushButton* CancelButton() const { return btnCancel; }

 private:
  static void SelectName(QComboBox* box, const std::string& name);

  QComboBox* cbSourceFieldName;
  QComboBox* cbDestinationFieldName;
  QComboBox* cbSourceFunction;
  QComboBox* cbDestFunction;
  QLabel* labSourceFunction;
  QLabel* labDestFunction;
  QLineEdit* edDefaultValue;
  QLabel* labDefaultValue;
  QCheckBox* ckPrimaryKey;
  QGroupBox* gbReplace;
  QCheckBox* ckReplaceIfEmpty;
  QCheckBox* ckReplaceIfBlank;
  QLineEdit* edReplaceIfValue;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  bool FSavePressed = false;
  TfmFieldDef* FFieldDef = nullptr;
  bool FNewField = false;
};

// Runs the dialog on the rule with the two name lists; true when saved.
bool EditFieldDef(TfmFieldDef* fieldDef, const std::vector<std::string>& sourceNames,
                  const std::vector<std::string>& destNames);

}  // namespace orvex
