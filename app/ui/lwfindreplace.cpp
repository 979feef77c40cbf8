// The find dialog.
#include "app/ui/lwfindreplace.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ui/uitext.h"

namespace orvex {

TformFindReplace::TformFindReplace(QWidget* parent) : QDialog(parent) {
  setObjectName("TformFindReplace");
  setWindowTitle("Find Element");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // Laid out: the hidden replace row and search-kind group take no room until they are shown.
  auto* grid = new QGridLayout(this);
  // With a fixed-size constraint, the dialog shrinks and grows as the hidden replace row and
  // search group are shown or hidden.
  grid->setSizeConstraint(QLayout::SetFixedSize);
  auto* findLabel = new QLabel("Find:", this);
  edFind = new QLineEdit(this);
  edFind->setObjectName("edFind");
  edFind->setMinimumWidth(190);
  findLabel->setBuddy(edFind);
  labReplace = new QLabel("Replace With:", this);
  edReplace = new QLineEdit(this);
  edReplace->setObjectName("edReplace");
  labReplace->setBuddy(edReplace);
  btnFindOnly = new QPushButton("Find", this);
  btnFindOnly->setObjectName("btnFindOnly");
  btnFindOnly->setDefault(true);
  btnReplace = new QPushButton("Replace All", this);
  btnReplace->setObjectName("btnReplace");
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  rgSearchFor = new QGroupBox(" Search For ", this);
  rgSearchFor->setObjectName("rgSearchFor");
  auto* kinds = new QVBoxLayout(rgSearchFor);
  rbText = new QRadioButton("Text", rgSearchFor);
  rbDataSource = new QRadioButton("Data Source", rgSearchFor);
  kinds->addWidget(rbText);
  kinds->addWidget(rbDataSource);
  grid->addWidget(findLabel, 0, 0);
  grid->addWidget(edFind, 0, 1);
  grid->addWidget(btnFindOnly, 0, 2);
  grid->addWidget(labReplace, 1, 0);
  grid->addWidget(edReplace, 1, 1);
  grid->addWidget(btnReplace, 1, 2);
  grid->addWidget(rgSearchFor, 2, 0, 1, 2);
  grid->addWidget(btnCancel, 2, 2, Qt::AlignTop);
  // The connections are made below this point, so checking Text here fires no SearchKindChanged;
  // the replace row is hidden by hand instead.
  rbText->setChecked(true);

  labReplace->hide();
  edReplace->hide();
  btnReplace->hide();
  rgSearchFor->hide();
  // Run once at start so that Find is disabled while the search text is empty.
  UpdateButtons();

  connect(edFind, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(edReplace, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(rbDataSource, &QRadioButton::toggled, this, [this] { SearchKindChanged(); });
  connect(btnFindOnly, &QPushButton::clicked, this, [this] {
    // The result codes are 1 for find and 2 for replace all, which ShowFindReplace returns as they
    // are.
    FResultValue = 1;
    accept();
  });
  connect(btnReplace, &QPushButton::clicked, this, [this] {
    FResultValue = 2;
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FResultValue = 0;
    reject();
  });
  // Escape and closing the window also end in rejected, so every path that is not Find or Replace
  // All leaves 0.
  connect(this, &QDialog::rejected, this, [this] { FResultValue = 0; });
}

// 0 means Text and 1 means Data Source.
int TformFindReplace::GetSearchKind() const { return rbDataSource->isChecked() ? 1 : 0; }

// Any value other than 1 selects Text.
void TformFindReplace::SetSearchKind(int kind) { (kind == 1 ? rbDataSource : rbText)->setChecked(true); }

// Hiding the group does not reset the kind, so a replace row shown for Data Source stays shown.
void TformFindReplace::ToggleSearchKindGroup() { rgSearchFor->setVisible(rgSearchFor->isHidden()); }

void TformFindReplace::mouseDoubleClickEvent(QMouseEvent* event) {
  ToggleSearchKindGroup();
  QDialog::mouseDoubleClickEvent(event);
}

void TformFindReplace::UpdateButtons() {
  btnFindOnly->setEnabled(!edFind->text().isEmpty());
  // Replace All needs both texts; Find needs only the search text.
  btnReplace->setEnabled(!edFind->text().isEmpty() && !edReplace->text().isEmpty());
}

void TformFindReplace::SearchKindChanged() {
  // The replace row is visible only while Data Source is checked.
  const bool dataSource = rbDataSource->isChecked();
  labReplace->setVisible(dataSource);
  edReplace->setVisible(dataSource);
  btnReplace->setVisible(dataSource);
}

int ShowFindReplace(std::string& findText, std::string& replaceText, int& searchKind) {
  // A fresh dialog each time: the kind starts as Text and the group starts hidden, so the kind is
  // 0 unless the user shows the group and changes it.
  TformFindReplace dialog(QApplication::activeWindow());
  dialog.exec();
  const int result = dialog.GetResultValue();
  // The output arguments are written only for find or replace; after a cancel they keep the
  // caller's values.
  if (result > 0) {
    findText = AnsiOf(dialog.FindEdit()->text());
    replaceText = AnsiOf(dialog.ReplaceEdit()->text());
    searchKind = dialog.GetSearchKind();
  }
  return result;
}

}  // namespace orvex
