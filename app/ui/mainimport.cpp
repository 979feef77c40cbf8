// The main window. Geometry is fixed: a 666 x 378 client area (the designed 402 less the hidden
// 24-pixel tab strip), the pages above a 41-pixel button panel.
#include "app/ui/mainimport.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>

#include "app/model/orvexpaths.h"
#include "app/ui/ansitext.h"
#include "app/ui/checklist.h"
#include "app/ui/dmloadwell.h"
#include "app/ui/importprogress.h"
#include "app/ui/lwmapedit.h"
#include "app/ui/textviewer.h"
#include "app/ui/uitext.h"
#include "engine/foundation/charcase.h"

namespace orvex {

const char* const kNotDatabaseServerText =
    "This computer is not the database server.  This program can only be run on the database server computer.";
const char* const kSelectDestinationText = "Select a destination database from the list.";
// btnImportNowClick replaces this text's "%s" with the log file's name through find, so the text
// must keep that "%s".
const char* const kLogNotSavedText = "The import log could not be saved to the file \"%s\".";

namespace {

constexpr int kClientWidth = 666;
constexpr int kClientHeight = 378;
constexpr int kPanelHeight = 41;
// The pages take the top 378 - 41 = 337 pixels and the button panel the rest.
constexpr int kPageHeight = kClientHeight - kPanelHeight;
// The log memo's design-time bounds on the Finished page.
constexpr QRect kLogBounds(314, 64, 317, 199);

// A label that reports double-clicks (the Select Map page's picture).
class TClickablePicture : public QLabel {
 public:
  using QLabel::QLabel;
  // May be left empty; then a double-click does only the label's default handling.
  std::function<void()> OnDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Calls the callback first, then passes the event on so the label's own handling still runs.
    if (OnDoubleClick) OnDoubleClick();
    QLabel::mouseDoubleClickEvent(event);
  }
};

// Paints a new 290 x 317 picture (the page height less 20) with a dark-to-light blue vertical
// gradient and a bold 20-point white title inset 16 pixels from the edges.
QPixmap WizardPicture() {
  QPixmap picture(290, kPageHeight - 20);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 0, picture.height());
  gradient.setColorAt(0, QColor(28, 74, 122));
  gradient.setColorAt(1, QColor(120, 170, 210));
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(20);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(picture.rect().adjusted(16, 24, -16, -16), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                   "Orvex\nData Import");
  return picture;
}

// The label is parented to the page, which owns it; its text wraps and stays at the top left of
// the fixed bounds.
QLabel* TextLabel(QWidget* page, const QString& text, const QRect& bounds) {
  auto* label = new QLabel(text, page);
  label->setGeometry(bounds);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  return label;
}

}  // namespace

// Builds the name from baseName and ".txt", then tries " (1)", " (2)" and so on until no file has
// that name; for "Map Log" it tries "Map Log.txt", then "Map Log (1).txt". The error_code form of
// exists gives false when the check fails, so an unreadable folder ends the loop on the current
// name.
std::string FreeLogFileName(const std::string& baseName) {
  std::error_code error;
  std::string fileName = baseName + ".txt";
  for (int n = 1; std::filesystem::exists(fileName, error); ++n) {
    fileName = baseName + " (" + std::to_string(n) + ").txt";
  }
  return fileName;
}

// An empty factory falls back to a default TdmImport; either way FDataModule owns the module and
// dmImport points at it.
TformMain::TformMain(TDataModuleFactory makeDataModule, QWidget* parent) : QWidget(parent) {
  setObjectName("TformMain");
  setWindowTitle(kApplicationTitle);
  FDataModule = makeDataModule ? makeDataModule() : std::make_unique<TdmImport>();
  dmImport = FDataModule.get();
  BuildPages();
  // The tab strip is hidden, so the window is that much lower than designed. The pages are laid
  // out for this one size: a dialog border, with no maximize button that could only fail.
  setFixedSize(kClientWidth, kClientHeight);
  // Only title, system menu, minimize and close are requested, so no maximize button appears for
  // the fixed-size window.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // Centres the window in the primary screen's available area; with no screen the window keeps its
  // default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // The wizard opens on the introduction, so there is nothing to go back to.
  btnPrevious->setEnabled(false);
  // Each load is guarded on its own, so a failed database list still lets the import map list
  // load.
  Guard([this] { RefreshDatabaseList(); });
  Guard([this] { LoadImportMapList(); });
}

// Clears dmImport only while it still points at the module FDataModule is about to destroy; a
// pointer set elsewhere is left alone.
TformMain::~TformMain() {
  if (dmImport == FDataModule.get()) dmImport = nullptr;
}

// picture is both input and output: a label passed in (such as the clickable picture) is
// reparented onto the page and used, otherwise a plain label is created, and the one used is
// written back. Each page's index in pcWizard is its place in the order of NewPage calls.
QWidget* TformMain::NewPage(const char* name, const char* heading, QLabel** picture) {
  auto* page = new QWidget();
  page->setObjectName(name);
  QLabel* image = picture != nullptr && *picture != nullptr ? *picture : new QLabel(page);
  image->setParent(page);
  image->setGeometry(10, 10, 290, kPageHeight - 20);
  image->setPixmap(WizardPicture());
  if (picture != nullptr) *picture = image;
  auto* title = new QLabel(heading, page);
  title->setObjectName("heading");
  QFont font = title->font();
  font.setPointSize(12);
  font.setBold(true);
  title->setFont(font);
  // The heading fills the width to the right of the picture less a 10-pixel margin: 666 - 314 - 10
  // = 342 pixels.
  title->setGeometry(314, 14, kClientWidth - 314 - 10, 40);
  title->setWordWrap(true);
  pcWizard->addWidget(page);
  return page;
}

void TformMain::BuildPages() {
  pcWizard = new QStackedWidget(this);
  pcWizard->setObjectName("pcWizard");
  pcWizard->setGeometry(0, 0, kClientWidth, kPageHeight);

  // Introduction
  QWidget* intro = NewPage("tsIntro", "Orvex Data Import", nullptr);
  TextLabel(intro,
            "This wizard moves a practice's data from another practice-management program into an "
            "Orvex database. It asks three questions:\n\n"
            "1. What kind of data do you want to import?\n"
            "2. Where is the data to be imported?\n"
            "3. Where should the imported data be placed?\n\n"
            "Press Next to begin.",
            QRect(314, 64, 330, 250));

  // Select Map
  auto* image2 = new TClickablePicture();
  image2->setObjectName("Image2");
  // The double-click goes through Guard, so an exception from Image2DblClick is shown rather than
  // escaping the event loop.
  image2->OnDoubleClick = [this] { Guard([this] { Image2DblClick(); }); };
  FImage2 = image2;
  QWidget* selectMap = NewPage("tsSelectMap", "What kind of data do you want to import?", &FImage2);
  TextLabel(selectMap, "Choose the import map that describes the data you are importing.", QRect(314, 64, 330, 36));
  cbImportMaps = new QComboBox(selectMap);
  cbImportMaps->setObjectName("cbImportMaps");
  cbImportMaps->setGeometry(314, 104, 317, 26);
  btnEditImportMap = new QPushButton("Edit Import Field Maps", selectMap);
  btnEditImportMap->setObjectName("btnEditImportMap");
  btnEditImportMap->setGeometry(314, 140, 180, 28);
  // Stays hidden until the Select Map picture is double-clicked, which toggles it.
  btnEditImportMap->hide();

  // Select Source
  QWidget* selectSource = NewPage("tsSelectSource", "Where is the data to be imported?", nullptr);
  gbSourceFolder = new QGroupBox(" Source Folder ", selectSource);
  gbSourceFolder->setGeometry(314, 64, 330, 64);
  // The label's text doubles as the chosen source path: btnImportNowClick passes it to RunImport
  // through PathOf.
  labSourceFolder = new QLabel(QPath(OrvexHomeFolder() + "ZazuVudo/"), gbSourceFolder);
  labSourceFolder->setObjectName("labSourceFolder");
  labSourceFolder->setGeometry(10, 24, 310, 30);
  labSourceFolder->setWordWrap(true);
  btnBrowseSource = new QPushButton("Browse for Source Folder", selectSource);
  btnBrowseSource->setObjectName("btnBrowseSource");
  btnBrowseSource->setGeometry(314, 140, 200, 28);
  TextLabel(selectSource, "Choose the folder that holds the other program's data files.", QRect(314, 180, 330, 40));

  // Select Destination
  QWidget* selectDest = NewPage("tsSelectDestination", "Where should the imported data be placed?", nullptr);
  lbDatabases = new QListWidget(selectDest);
  lbDatabases->setObjectName("lbDatabases");
  lbDatabases->setGeometry(314, 64, 330, 140);
  btnCreateOrvexData = new QPushButton("Create New Orvex Data", selectDest);
  btnCreateOrvexData->setObjectName("btnCreateOrvexData");
  btnCreateOrvexData->setGeometry(314, 212, 160, 28);
  btnRefreshDB = new QPushButton("Refresh List", selectDest);
  btnRefreshDB->setObjectName("btnRefreshDB");
  btnRefreshDB->setGeometry(484, 212, 160, 28);
  TextLabel(selectDest,
            "To import into a new database, press \"Create New Orvex Data\", create the database, exit that "
            "program, come back here and press \"Refresh List\".",
            QRect(314, 248, 330, 70));

  // Verify Selection
  QWidget* verify = NewPage("tsVerify", "Verify Import Process", nullptr);
  // The placeholder is replaced by btnNextClick when the user leaves the destination page.
  labVerify = TextLabel(verify, "The x import map will be used to move data from x to x.", QRect(314, 64, 330, 80));
  labVerify->setObjectName("labVerify");
  btnImportNow = new QPushButton("Import Data Now", verify);
  btnImportNow->setObjectName("btnImportNow");
  btnImportNow->setGeometry(314, 150, 160, 28);
  memoVerifyProcess = new QPlainTextEdit(verify);
  memoVerifyProcess->setObjectName("memoVerifyProcess");
  memoVerifyProcess->setReadOnly(true);
  memoVerifyProcess->setGeometry(314, 186, 330, 130);
  // Read-only: Tab goes on to the next control rather than into the text.
  memoVerifyProcess->setTabChangesFocus(true);

  // Finished
  QWidget* finished = NewPage("tsFinished", "Finished", &FFinishedPicture);
  memoLog = new QPlainTextEdit(finished);
  memoLog->setObjectName("memoLog");
  memoLog->setReadOnly(true);
  memoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoLog->setGeometry(kLogBounds);
  memoLog->setTabChangesFocus(true);
  btnExpand = new QPushButton("Expand", finished);
  btnExpand->setObjectName("btnExpand");
  btnExpand->setGeometry(314, 272, 80, 26);
  btnCheckList = new QPushButton("View/Print After Import Checklist", finished);
  btnCheckList->setObjectName("btnCheckList");
  btnCheckList->setGeometry(400, 272, 244, 26);
  QFont bold = btnCheckList->font();
  bold.setBold(true);
  btnCheckList->setFont(bold);
  QPalette red = btnCheckList->palette();
  red.setColor(QPalette::ButtonText, QColor(192, 0, 0));
  btnCheckList->setPalette(red);
  auto* note = TextLabel(finished,
                         "NOTE: Please print the \"After Import Checklist\" to help you in verifying and finishing "
                         "any further needed changes.",
                         QRect(314, 302, 330, 32));
  QFont small = note->font();
  // One point smaller than the default, but never below 7 points.
  small.setPointSize(std::max(7, small.pointSize() - 1));
  note->setFont(small);

  // The buttons under the pages
  panelButtons = new QWidget(this);
  panelButtons->setObjectName("panelButtons");
  panelButtons->setGeometry(0, kPageHeight, kClientWidth, kPanelHeight);
  btnPrevious = new QPushButton("&Previous", panelButtons);
  btnPrevious->setObjectName("btnPrevious");
  btnPrevious->setGeometry(384, 7, 86, 28);
  btnNext = new QPushButton("&Next", panelButtons);
  btnNext->setObjectName("btnNext");
  btnNext->setGeometry(476, 7, 86, 28);
  btnNext->setDefault(true);
  btnExit = new QPushButton("E&xit", panelButtons);
  btnExit->setObjectName("btnExit");
  btnExit->setGeometry(570, 7, 86, 28);

  // Tab walks the shown page's controls in the order they stand on it, then the buttons below;
  // the hidden pages' controls are passed over.
  QList<QWidget*> chain;
  for (int i = 0; i < pcWizard->count(); ++i) {
    for (QWidget* control : pcWizard->widget(i)->findChildren<QWidget*>()) {
      // Controls without tab focus, such as the labels, stay out of the chain.
      if ((control->focusPolicy() & Qt::TabFocus) != 0) chain << control;
    }
  }
  chain << btnNext << btnPrevious << btnExit;
  // Links each control to the next, so a chain of n widgets takes n - 1 calls.
  for (qsizetype i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);

  connect(btnNext, &QPushButton::clicked, this, [this] { Guard([this] { btnNextClick(); }); });
  connect(btnPrevious, &QPushButton::clicked, this, [this] { Guard([this] { btnPreviousClick(); }); });
  // Exit closes the window directly, without Guard.
  connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
  connect(btnEditImportMap, &QPushButton::clicked, this, [this] { Guard([this] { btnEditImportMapClick(); }); });
  connect(btnBrowseSource, &QPushButton::clicked, this, [this] { Guard([this] { btnBrowseSourceClick(); }); });
  connect(btnCreateOrvexData, &QPushButton::clicked, this, [this] { Guard([this] { btnCreateOrvexDataClick(); }); });
  connect(btnRefreshDB, &QPushButton::clicked, this, [this] { Guard([this] { RefreshDatabaseList(); }); });
  connect(btnImportNow, &QPushButton::clicked, this, [this] { Guard([this] { btnImportNowClick(); }); });
  connect(btnExpand, &QPushButton::clicked, this, [this] { Guard([this] { btnExpandClick(); }); });
  connect(btnCheckList, &QPushButton::clicked, this, [this] { Guard([this] { btnCheckListClick(); }); });
}

// Only std::exception is caught and shown; any other thrown type propagates to the caller.
void TformMain::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(this, e);
  }
}

int TformMain::ActivePage() const { return pcWizard->currentIndex(); }
// Switching pages also moves focus to the new page's first control.
void TformMain::SetActivePage(int page) {
  pcWizard->setCurrentIndex(page);
  FocusPage();
}

// Walks the window's focus chain from the window itself until it comes back round, returning the
// first control inside the page that takes tab focus, is enabled and is visible relative to the
// page; the hidden edit button is therefore skipped. Gives null for an index with no page.
QWidget* TformMain::FirstControl(int page) const {
  QWidget* sheet = Page(page);
  if (sheet == nullptr) return nullptr;
  // The window's focus chain holds the page's controls in their tab order.
  for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
    if (sheet->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisibleTo(sheet))
      return w;
  }
  return nullptr;
}

void TformMain::FocusPage() {
  QWidget* first = FirstControl(ActivePage());
  // A page with nothing to enter (the introduction) leaves the way forward in focus.
  if (first == nullptr) first = btnNext->isEnabled() ? btnNext : btnExit;
  first->setFocus(Qt::TabFocusReason);
}

// Only a show the application itself triggers (the first show) moves focus; a spontaneous show
// from the window system, such as a restore, leaves it as it was.
void TformMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FocusPage();
}
QWidget* TformMain::Page(int page) const { return pcWizard->widget(page); }

// Gives an empty string when nothing is selected, which btnNextClick and btnImportNowClick take to
// mean no destination.
std::string TformMain::SelectedDatabase() const {
  const QList<QListWidgetItem*> selected = lbDatabases->selectedItems();
  return selected.isEmpty() ? std::string() : AnsiOf(selected.first()->text());
}

// On an exception the list loses its selection but keeps its items, and the exception is rethrown
// for Guard to show. When the module reports it is not on the server, the old items stay, a
// warning is shown and Next is disabled. Either way the user must pick a database again
// afterwards.
void TformMain::RefreshDatabaseList() {
  std::vector<std::string> names;
  bool listed = false;
  try {
    listed = dmImport->LoadOrvexDatabases(names);
  } catch (...) {
    lbDatabases->clearSelection();
    lbDatabases->setCurrentRow(-1);
    throw;
  }
  if (listed) {
    lbDatabases->clear();
    for (const std::string& name : names) lbDatabases->addItem(QAnsi(name));
  } else {
    ShowWarningBox(this, kNotDatabaseServerText);
    btnNext->setEnabled(false);
  }
  lbDatabases->setCurrentRow(-1);
  lbDatabases->clearSelection();
}

void TformMain::LoadImportMapList() {
  cbImportMaps->clear();
  std::vector<std::string> names;
  std::error_code error;
  // The error_code form leaves the loop empty when the folder cannot be read, so the combo box
  // ends empty rather than throwing.
  for (const auto& entry : std::filesystem::directory_iterator(ImportMapsFolder(), error)) {
    const std::string file = entry.path().filename().string();
    // The extension test ignores case, so "a.ifm" and "B.IFM" both count; the last four characters
    // are stripped to give the map name.
    if (file.size() >= 4 && trelsa::AnsiUpperCase(file.substr(file.size() - 4)) == ".IFM") {
      names.push_back(file.substr(0, file.size() - 4));
    }
  }
  // Sorts without regard to case and breaks ties by exact text, so "ABC" comes before "abc" and
  // the order is stable between runs.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string ua = trelsa::AnsiUpperCase(a);
    const std::string ub = trelsa::AnsiUpperCase(b);
    return ua != ub ? ua < ub : a < b;
  });
  for (const std::string& name : names) cbImportMaps->addItem(QPath(name));
  // With no maps nothing is selected; otherwise the first name is.
  cbImportMaps->setCurrentIndex(names.empty() ? -1 : 0);
}

// On Verify, Next is off because Import Data Now is the way forward; on Finished, both Next and
// Previous are off, leaving only Exit.
void TformMain::UpdateButtons() {
  const int page = ActivePage();
  btnPrevious->setEnabled(page != 0);
  if (page == tsFinished) {
    btnNext->setEnabled(false);
    btnPrevious->setEnabled(false);
  } else if (page == tsVerify) {
    btnNext->setEnabled(false);
  } else {
    btnNext->setEnabled(true);
  }
}

void TformMain::btnNextClick() {
  // Only leaving the destination page is checked: without a selected database the wizard stays
  // put; with one, the verify text names the map, the source folder and the database.
  if (ActivePage() == tsSelectDestination) {
    const std::string database = SelectedDatabase();
    if (database.empty()) {
      ShowErrorBox(this, kSelectDestinationText);
      return;
    }
    labVerify->setText("The \"" + cbImportMaps->currentText() + "\" import map will be used to move data from \"" +
                       labSourceFolder->text() + "\" to \"" + QAnsi(database) + "\".");
  }
  // Never moves past the last page.
  if (ActivePage() < pcWizard->count() - 1) SetActivePage(ActivePage() + 1);
  UpdateButtons();
}

void TformMain::btnPreviousClick() {
  if (ActivePage() > 0) SetActivePage(ActivePage() - 1);
  UpdateButtons();
}

// The wizard and its buttons are disabled during the import. An exception from the import is held,
// the log gathered so far is still shown and saved, the controls come back and the page moves to
// Finished, and only then is the exception rethrown for Guard to show. With no database selected
// the import is skipped and Finished shows an empty log.
void TformMain::btnImportNowClick() {
  std::vector<std::string> log;
  panelButtons->setEnabled(false);
  pcWizard->setEnabled(false);
  const std::string mapName = PathOf(cbImportMaps->currentText());
  std::exception_ptr failure;
  try {
    const std::string database = SelectedDatabase();
    if (!database.empty()) RunImport(mapName, PathOf(labSourceFolder->text()), database, log);
  } catch (...) {
    failure = std::current_exception();
  }
  QStringList lines;
  for (const std::string& line : log) lines << QAnsi(line);
  memoLog->setPlainText(lines.join('\n'));
  std::string fileName;
  try {
    // The log goes into the destination database's folder as "<map> Log.txt", numbered when that
    // name is taken.
    fileName = FreeLogFileName(dmImport->GetDestinationOrvexPath() + "/" + mapName + " Log");
    // A log is for people: UTF-8 with this system's line ends.
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    for (const std::string& line : log) out << AnsiToUtf8(line) << '\n';
    out.close();
    // The stream state is checked after close, so a failed open or write ends in the error message
    // too.
    if (!out) throw std::runtime_error("write failed");
  } catch (const std::exception&) {
    // The buttons come back whatever happened; the user is told where the log is not.
    std::string text = kLogNotSavedText;
    text.replace(text.find("%s"), 2, fileName);
    ShowErrorBox(this, text);
  }
  pcWizard->setEnabled(true);
  panelButtons->setEnabled(true);
  SetActivePage(tsFinished);
  UpdateButtons();
  // Rethrown only once the window is usable again.
  if (failure) std::rethrow_exception(failure);
}

void TformMain::btnExpandClick() {
  QWidget* page = Page(tsFinished);
  // The button's caption holds the state. Expanded, the picture is hidden and the memo fills the
  // page width less 10-pixel margins (666 - 20 = 646) and ends 15 pixels above the button (272 -
  // 15 = 257 high).
  if (btnExpand->text() == "Expand") {
    btnExpand->setText("Collapse");
    FFinishedPicture->hide();
    memoLog->setGeometry(10, 10, page->width() - 20, btnExpand->y() - 15);
  } else {
    btnExpand->setText("Expand");
    FFinishedPicture->show();
    memoLog->setGeometry(kLogBounds);
  }
}

void TformMain::btnCheckListClick() {
  ShowViewer(AfterImportChecklistLines(), kChecklistTitle, true, false);
}

void TformMain::btnBrowseSourceClick() {
  // Opens at the folder currently shown and lists folders only; the label changes only when the
  // dialog is accepted with a selection.
  QFileDialog dialog(this, "Select Source Folder", labSourceFolder->text());
  dialog.setObjectName("dlgSelectSourceFolder");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    labSourceFolder->setText(dialog.selectedFiles().first());
  }
}

void TformMain::btnCreateOrvexDataClick() {
  // The sibling tool creates a new empty database; nobody waits for it and a failure to start it
  // goes unreported: the user comes back and refreshes the list.
  const QString startFolder = QDir::current().absoluteFilePath("..");
  const QString local = QDir(startFolder).absoluteFilePath("CreateOVXData");
  const QString program = QFileInfo(local).isExecutable() ? local : QString("CreateOVXData");
  QProcess::startDetached(program, {}, startFolder);
}

void TformMain::btnEditImportMapClick() {
  // The map list is reloaded only when the editor reports a map saved under a new name.
  if (EditImportMap(PathOf(cbImportMaps->currentText()))) LoadImportMapList();
}

// Each double-click on the picture flips the edit button between hidden and shown.
void TformMain::Image2DblClick() { btnEditImportMap->setVisible(btnEditImportMap->isHidden()); }

}  // namespace orvex
