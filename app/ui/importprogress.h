// The import's progress window: it runs the import from a one-shot timer while it is shown
// modally, and shows the run's boxes and progress.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/run/importrun.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orvex {

class TformImportData : public QDialog, public IImportView {
 public:
  explicit TformImportData(QWidget* parent = nullptr);

  // The run the timer starts and Cancel asks; borrowed.
  void SetRun(TImportRun* run) { FRun = run; }
  void StartTimer();

  void ShowError(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void CloseWindow() override;
  void SetTotalParts(int parts) override;
  void StepTotal() override;
  void SetFileParts(int parts) override;
  void SetFilePosition(int position) override;
  void StepFile() override;
  void SetFileCaption(const std::string& text) override;
  void ProcessMessages() override;

  QProgressBar* TotalBar() const { return ProgressBarTotal; }
  QProgressBar* FileBar() const { return ProgressBarFile; }
  QLabel* FileLabel() const { return labFileProgress; }
  QPushButton* CancelButton() const { return btnCancel; }

 protected:
  // Escape and Cancel ask before anything closes.
  void reject() override;

 private:
  void TimerStartTimer();

  QProgressBar* ProgressBarTotal;
  QProgressBar* ProgressBarFile;
  QLabel* labFileProgress;
  QPushButton* btnCancel;
  QTimer* TimerStart;
  TImportRun* FRun = nullptr;
  bool FClosing = false;
};

// Imports with the map of that name from the source folder into the listed database, in the
// progress window; the log's lines replace the list's. With no map name, the error box and
// false, the list unchanged.
bool RunImport(const std::string& mapName, const std::string& sourceFolder, const std::string& destName,
               std::vector<std::string>& log);

}  // namespace orvex
