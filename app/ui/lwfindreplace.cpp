// The find dialog.
#include "app/ui/lwfindreplace.h"

#include <QApplication>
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
  setFixedSize(400, 150);
  auto* findLabel = new QLabel("Find:", this);
  findLabel->setGeometry(12, 15, 90, 20);
  edFind = new QLineEdit(this);
  edFind->setObjectName("edFind");
  edFind->setGeometry(100, 12, 190, 24);
  findLabel->setBuddy(edFind);
  labReplace = new QLabel("Replace With:", this);
  labReplace->setGeometry(12, 47, 90, 20);
  edReplace = new QLineEdit(this);
  edReplace->setObjectName("edReplace");
  edReplace->setGeometry(100, 44, 190, 24);
  labReplace->setBuddy(edReplace);
  btnFindOnly = new QPushButton("Find", this);
  btnFindOnly->setObjectName("btnFindOnly");
  btnFindOnly->setGeometry(305, 12, 85, 26);
  btnFindOnly->setDefault(true);
  btnReplace = new QPushButton("Replace All", this);
  btnReplace->setObjectName("btnReplace");
  btnReplace->setGeometry(305, 44, 85, 26);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(305, 76, 85, 26);
  rgSearchFor = new QGroupBox(" Search For ", this);
  rgSearchFor->setObjectName("rgSearchFor");
  rgSearchFor->setGeometry(12, 76, 200, 64);
  rbText = new QRadioButton("Text", rgSearchFor);
  rbText->setGeometry(10, 18, 150, 20);
  rbDataSource = new QRadioButton("Data Source", rgSearchFor);
  rbDataSource->setGeometry(10, 38, 150, 20);
  rbText->setChecked(true);

  labReplace->hide();
  edReplace->hide();
  btnReplace->hide();
  rgSearchFor->hide();
  UpdateButtons();

  connect(edFind, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(edReplace, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(rbDataSource, &QRadioButton::toggled, this, [this] { SearchKindChanged(); });
  connect(btnFindOnly, &QPushButton::clicked, this, [this] {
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
  connect(this, &QDialog::rejected, this, [this] { FResultValue = 0; });
}

int TformFindReplace::GetSearchKind() const { return rbDataSource->isChecked() ? 1 : 0; }

void TformFindReplace::SetSearchKind(int kind) { (kind == 1 ? rbDataSource : rbText)->setChecked(true); }

void TformFindReplace::ToggleSearchKindGroup() { rgSearchFor->setVisible(rgSearchFor->isHidden()); }

void TformFindReplace::mouseDoubleClickEvent(QMouseEvent* event) {
  ToggleSearchKindGroup();
  QDialog::mouseDoubleClickEvent(event);
}

void TformFindReplace::UpdateButtons() {
  btnFindOnly->setEnabled(!edFind->text().isEmpty());
  btnReplace->setEnabled(!edFind->text().isEmpty() && !edReplace->text().isEmpty());
}

void TformFindReplace::SearchKindChanged() {
  const bool dataSource = rbDataSource->isChecked();
  labReplace->setVisible(dataSource);
  edReplace->setVisible(dataSource);
  btnReplace->setVisible(dataSource);
}

int ShowFindReplace(std::string& findText, std::string& replaceText, int& searchKind) {
  TformFindReplace dialog(QApplication::activeWindow());
  dialog.exec();
  const int result = dialog.GetResultValue();
  if (result > 0) {
    findText = AnsiOf(dialog.FindEdit()->text());
    replaceText = AnsiOf(dialog.ReplaceEdit()->text());
    searchKind = dialog.GetSearchKind();
  }
  return result;
}

}  // namespace orvex
