// The progress window and RunImport.
#include "app/ui/importprogress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/model/orvexpaths.h"
#include "app/ui/dmloadwell.h"
#include "app/ui/uitext.h"

namespace orvex {

TformImportData::TformImportData(QWidget* parent) : QDialog(parent) {
  setObjectName("TformImportData");
  setWindowTitle("Import Progress");
  // With CustomizeWindowHint and only the title hint, the title bar has no close button, so the
  // window closes through Cancel, Escape or CloseWindow. Both bars start at 0 of 1.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(420, 150);
  auto* label1 = new QLabel("Total Progress", this);
  label1->setObjectName("Label1");
  label1->setGeometry(12, 10, 396, 18);
  ProgressBarTotal = new QProgressBar(this);
  ProgressBarTotal->setObjectName("ProgressBarTotal");
  ProgressBarTotal->setGeometry(12, 30, 396, 22);
  ProgressBarTotal->setRange(0, 1);
  ProgressBarTotal->setValue(0);
  labFileProgress = new QLabel("File Progress", this);
  labFileProgress->setObjectName("labFileProgress");
  labFileProgress->setGeometry(12, 60, 396, 18);
  ProgressBarFile = new QProgressBar(this);
  ProgressBarFile->setObjectName("ProgressBarFile");
  ProgressBarFile->setGeometry(12, 80, 396, 22);
  ProgressBarFile->setRange(0, 1);
  ProgressBarFile->setValue(0);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(328, 114, 80, 26);
  // A single shot after 500 ms: the import starts only after exec() has shown the window and
  // entered its event loop.
  TimerStart = new QTimer(this);
  TimerStart->setInterval(500);
  TimerStart->setSingleShot(true);
  connect(TimerStart, &QTimer::timeout, this, [this] { TimerStartTimer(); });
  // Cancel goes through reject, so it asks the run instead of closing the window.
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TformImportData::StartTimer() { TimerStart->start(); }

void TformImportData::TimerStartTimer() {
  TimerStart->stop();
  // With no run set, the timer does nothing and the window stays open until it is cancelled.
  if (FRun != nullptr) FRun->StartImport();
}

void TformImportData::reject() {
  // Until CloseWindow sets FClosing, Escape and Cancel only pass the request to the run's
  // CancelClicked, and the dialog stays open.
  if (FClosing) {
    QDialog::reject();
    return;
  }
  if (FRun != nullptr) FRun->CancelClicked();
}

void TformImportData::ShowError(const std::string& text) { ShowErrorBox(this, text); }
bool TformImportData::Confirm(const std::string& text) { return AskYesNo(this, text); }

void TformImportData::CloseWindow() {
  // FClosing is set before done() so that any later reject really closes. done() ends the exec in
  // RunImport.
  FClosing = true;
  done(QDialog::Accepted);
}

void TformImportData::SetTotalParts(int parts) {
  // A count of zero or less still gives a range of 0 to 1, because Qt draws a busy bar when the
  // maximum is 0.
  ProgressBarTotal->setRange(0, parts > 0 ? parts : 1);
  ProgressBarTotal->setValue(0);
}
void TformImportData::StepTotal() {
  // Capped at the maximum: with a range of 0 to 3, a step at 3 stays at 3.
  ProgressBarTotal->setValue(std::min(ProgressBarTotal->value() + 1, ProgressBarTotal->maximum()));
}
void TformImportData::SetFileParts(int parts) {
  ProgressBarFile->setRange(0, parts > 0 ? parts : 1);
  ProgressBarFile->setValue(0);
}
void TformImportData::SetFilePosition(int position) {
  // Out-of-range positions are clamped. For example, -5 shows 0, and 9 on a 0 to 4 bar shows 4.
  ProgressBarFile->setValue(std::clamp(position, 0, ProgressBarFile->maximum()));
}
void TformImportData::StepFile() {
  ProgressBarFile->setValue(std::min(ProgressBarFile->value() + 1, ProgressBarFile->maximum()));
}
void TformImportData::SetFileCaption(const std::string& text) { labFileProgress->setText(QAnsi(text)); }
// Lets the run's loop keep the window painted and Cancel clickable while it works in the UI
// thread.
void TformImportData::ProcessMessages() { QCoreApplication::processEvents(); }

namespace {

// The boxes RunImport shows before the window exists.
class TBoxView : public IImportView {
 public:
  // No parent is given because the progress window does not exist yet. Closing has nothing to
  // close.
  void ShowError(const std::string& text) override { ShowErrorBox(nullptr, text); }
  bool Confirm(const std::string& text) override { return AskYesNo(nullptr, text); }
  void CloseWindow() override {}
};

}  // namespace

bool RunImport(const std::string& mapName, const std::string& sourceFolder, const std::string& destName,
               std::vector<std::string>& log) {
  TBoxView boxes;
  // A bad map name stops here with the error box, before any window exists and before the log is
  // touched.
  if (!TImportRun::CheckMapName(mapName, boxes)) return false;
  TformImportData form(QApplication::activeWindow());
  // The run reports to the form, and SetRun lets the form's timer and Cancel reach the run. Both
  // live on this stack frame, so exec must return before either is destroyed.
  TImportRun run(*dmImport, form);
  run.Setup(ImportMapFileName(mapName), sourceFolder, destName);
  form.SetRun(&run);
  form.StartTimer();
  form.exec();
  // The log is copied only after exec returns, that is, after CloseWindow or after the window is
  // closed.
  log = run.GetLog();
  return run.GetImportIsComplete();
}

}  // namespace orvex
