// The main window: the import wizard's six pages with Next and Previous, the lists of import maps
// and destination databases, Import Now with the saving of the run's log, and the Finished page.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace orvex {

class IMainDataModule;

extern const char* const kNotDatabaseServerText;
extern const char* const kSelectDestinationText;
extern const char* const kLogNotSavedText;

// The pages of the wizard, in order.
enum TWizardPage : int { tsIntro, tsSelectMap, tsSelectSource, tsSelectDestination, tsVerify, tsFinished };

// The log's file name: the base name and ".txt", or while that exists the base name, " (", n and
// ").txt" with the first free n from 1.
std::string FreeLogFileName(const std::string& baseName);

class TformMain : public QWidget {
 public:
  using TDataModuleFactory = std::function<std::unique_ptr<IMainDataModule>()>;

  // Creates the data module (the real one without a factory) and keeps it in the global.
  explicit TformMain(TDataModuleFactory makeDataModule = nullptr, QWidget* parent = nullptr);
  ~TformMain() override;

  void RefreshDatabaseList();
  void LoadImportMapList();
  void UpdateButtons();

  void btnNextClick();
  void btnPreviousClick();
  void btnImportNowClick();
  void btnExpandClick();
  void btnCheckListClick();
  void btnBrowseSourceClick();
  void btnCreateOrvexDataClick();
  void btnEditImportMapClick();
  void Image2DblClick();

  QStackedWidget* Wizard() const { return pcWizard; }
  int ActivePage() const;
  void SetActivePage(int page);
  QWidget* Page(int page) const;
  QPushButton* NextButton() const { return btnNext; }
  QPushButton* PreviousButton() const { return btnPrevious; }
  QPushButton* ExitButton() const { return btnExit; }
  QWidget* ButtonPanel() const { return panelButtons; }
  QComboBox* MapList() const { return cbImportMaps; }
  QPushButton* EditMapButton() const { return btnEditImportMap; }
  QLabel* Image2() const { return FImage2; }
  QLabel* SourceFolderLabel() const { return labSourceFolder; }
  QPushButton* BrowseSourceButton() const { return btnBrowseSource; }
  QListWidget* DatabaseList() const { return lbDatabases; }
  QPushButton* RefreshButton() const { return btnRefreshDB; }
  QPushButton* CreateDataButton() const { return btnCreateOrvexData; }
  QLabel* VerifyLabel() const { return labVerify; }
  QPushButton* ImportNowButton() const { return btnImportNow; }
  QPlainTextEdit* LogMemo() const { return memoLog; }
  QPushButton* ExpandButton() const { return btnExpand; }
  QPushButton* CheckListButton() const { return btnCheckList; }
  QLabel* FinishedPicture() const { return FFinishedPicture; }
  // The name of the database selected in the list; empty when none is.
  std::string SelectedDatabase() const;
  // The page's first control that takes the focus by Tab; nullptr when it has none.
  QWidget* FirstControl(int page) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Moves the focus to the shown page's first control.
  void FocusPage();
  void BuildPages();
  QWidget* NewPage(const char* name, const char* heading, QLabel** picture);
  // Runs an event handler; an exception that leaves it is shown as the application shows one.
  void Guard(const std::function<void()>& handler);

  std::unique_ptr<IMainDataModule> FDataModule;
  QStackedWidget* pcWizard = nullptr;
  QWidget* panelButtons = nullptr;
  QPushButton* btnExit = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnPrevious = nullptr;
  QComboBox* cbImportMaps = nullptr;
  QPushButton* btnEditImportMap = nullptr;
  QLabel* FImage2 = nullptr;
  QGroupBox* gbSourceFolder = nullptr;
  QLabel* labSourceFolder = nullptr;
  QPushButton* btnBrowseSource = nullptr;
  QListWidget* lbDatabases = nullptr;
  QPushButton* btnCreateOrvexData = nullptr;
  QPushButton* btnRefreshDB = nullptr;
  QLabel* labVerify = nullptr;
  QPushButton* btnImportNow = nullptr;
  QPlainTextEdit* memoVerifyProcess = nullptr;
  QPlainTextEdit* memoLog = nullptr;
  QPushButton* btnExpand = nullptr;
  QPushButton* btnCheckList = nullptr;
  QLabel* FFinishedPicture = nullptr;
};

}  // namespace orvex
