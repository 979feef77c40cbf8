// The "Find Element" dialog: a search text, and (behind the hidden search-kind group) a
// replacement text.
#pragma once

#include <QDialog>
#include <string>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orvex {

class TformFindReplace : public QDialog {
 public:
  explicit TformFindReplace(QWidget* parent = nullptr);

  int GetResultValue() const { return FResultValue; }
  int GetSearchKind() const;
  void SetSearchKind(int kind);
  // Shows or hides the search-kind group, as a double-click on the dialog's background does.
  void ToggleSearchKindGroup();

  QLineEdit* FindEdit() const { return edFind; }
  QLineEdit* ReplaceEdit() const { return edReplace; }
  QLabel* ReplaceLabel() const { return labReplace; }
  QPushButton* FindButton() const { return btnFindOnly; }
  QPushButton* ReplaceButton() const { return btnReplace; }
  QPushButton* CancelButton() const { return btnCancel; }
  QGroupBox* SearchKindGroup() const { return rgSearchFor; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void UpdateButtons();
  void SearchKindChanged();

  QLineEdit* edFind;
  QLineEdit* edReplace;
  QLabel* labReplace;
  QPushButton* btnFindOnly;
  QPushButton* btnReplace;
  QPushButton* btnCancel;
  QGroupBox* rgSearchFor;
  QRadioButton* rbText;
  QRadioButton* rbDataSource;
  int FResultValue = 0;
};

// Runs the dialog: 0 cancelled, 1 find, 2 replace all; above 0 the texts and the search kind
// are returned too.
int ShowFindReplace(std::string& findText, std::string& replaceText, int& searchKind);

}  // namespace orvex
