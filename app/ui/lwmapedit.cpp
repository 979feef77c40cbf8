// The map editor window.
#include "app/ui/lwmapedit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <cctype>
#include <filesystem>

#include "app/model/orvexpaths.h"
#include "app/ui/dmloadwell.h"
#include "app/ui/fieldentry.h"
#include "app/ui/fieldgrid.h"
#include "app/ui/lwfindreplace.h"
#include "app/ui/tableentry.h"
#include "app/ui/uitext.h"
#include "engine/foundation/charcase.h"
#include "platform/ads/ads.h"

namespace orvex {

// Edits one import map in a dialog: a header (name, source type, version, map type, separators or
// credentials), default source and destination folders, an ordered list of table definitions, and
// a grid of field rules for the selected table. OpenMap loads a file from the maps folder, or
// starts a new map, into FImportMap and fills the controls and the tree. Selecting a table has
// LoadFieldGrid copy its rules into the FGrid model, with each row tagged by its position in the
// rule list. Each edit keeps the tree rows in step with the map's table list, and the grid
// positions in step with the table's rule list. FListChanging, FSelecting and FLoading silence
// signal handlers while these are briefly out of step or being filled. Edits set FDocModified,
// which done() turns into a save prompt before window geometry and grid column layout go to
// QSettings.
const char* const kNameBlankText = "The Name field cannot be blank.";
const char* const kSourceTypeNotSetText = "The Source File Type field must be set.";
const char* const kNoMatchesText = "No matches found.";
const char* const kMapModifiedText = "This Import Map (%s) has been modified. Do you want to save your changes?";
// Clipboard format written by CopyTableClick; PasteTableClick ignores clipboard data without it,
// so plain text on the clipboard is never read as a table.
const char* const kTableMimeType = "application/x-orvex-import-table";

namespace {

// These test ASCII ranges only, so in ProperCase bytes above 127 are neither upper nor lower case
// and act as word breaks.
bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Source table names starting with '-' are what UpdateActions calls converters: no field rules are
// added for them and LoadFieldNameLists reads no source fields for them. Empty text counts as
// having no dash.
bool StartsWithDash(const std::string& text) { return !text.empty() && text[0] == '-'; }

// One name per process and window: two editors opened within the same second get two tables.
std::string UniqueGridTableName() {
  // Shared by every editor in the process, so the suffix differs even when the time text matches;
  // at 14:05:09.123 the third call gives "FieldDef140509123_3".
  static std::atomic<int> counter{0};
  return "FieldDef" + QTime::currentTime().toString("hhmmsszzz").toStdString() + "_" + std::to_string(++counter);
}


}  // namespace

// Capitalises all-upper or all-lower text word by word, e.g. "john smith" or "JOHN SMITH" gives
// "John Smith". Text with no ASCII letters passes through both loops unchanged.
std::string ProperCase(const std::string& text) {
  if (text.empty()) return text;
  bool upper = false;
  bool lower = false;
  for (char c : text) {
    upper = upper || IsAsciiUpper(c);
    lower = lower || IsAsciiLower(c);
    // Text that already mixes cases is taken as intended and returned as it is.
    if (upper && lower) return text;
  }
  // Short all-caps text, under six characters, is kept as an abbreviation: "ABC" stays, while
  // "JOHN SMITH" (ten characters) goes on to be recased.
  if (upper && !lower && text.size() < 6) return text;
  std::string out = text;
  bool wordStart = true;
  for (char& c : out) {
    if (IsAsciiUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    const bool letterOrDigit = IsAsciiLower(c) || IsAsciiDigit(c);
    // A digit opens a word too but can't be raised, so "3RD STREET" becomes "3rd Street".
    if (letterOrDigit && wordStart && IsAsciiLower(c)) c = static_cast<char>(c - 'a' + 'A');
    if (letterOrDigit) {
      wordStart = false;
    } else if (c != '\'') {
      wordStart = true;
    }
  }
  return out;
}

// Source name, a tab, then destination name.
std::string TableListCaption(const std::string& source, const std::string& dest) { return source + "\t" + dest; }

// FGrid is created in the initialiser list so gridFields can take it as its model below. No map
// exists until OpenMap, so handlers fired while building must cope with an empty FImportMap.
TformDefinitionEdit::TformDefinitionEdit(QWidget* parent) : QDialog(parent), FGrid(std::make_unique<TFieldGridModel>()) {
  setObjectName("TformDefinitionEdit");
  setWindowTitle("Edit Import Map");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinMaxButtonsHint);
  resize(877, 516);

  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  auto* right = new QVBoxLayout();
  top->addLayout(left, 0);
  top->addLayout(right, 1);

  // Header
  auto* header = new QGridLayout();
  edName = new QLineEdit(this);
  edName->setObjectName("edName");
  cbSourceType = new QComboBox(this);
  cbSourceType->setObjectName("cbSourceType");
  cbSourceType->addItems({"Unknown", "CSV file", "DAT table", "ADT table"});
  edVersion = new QSpinBox(this);
  edVersion->setObjectName("edVersion");
  // The spin box keeps the version within 1 to 99999, whatever a loaded map holds.
  edVersion->setRange(1, 99999);
  edVersion->setSingleStep(1);
  cbMapType = new QComboBox(this);
  cbMapType->setObjectName("cbMapType");
  cbMapType->addItems({"Append", "Replace"});
  edFieldSeparator = new QLineEdit(this);
  edFieldSeparator->setObjectName("edFieldSeparator");
  // Each separator is one character; SaveMap stores "," and "\r" for one left empty.
  edFieldSeparator->setMaxLength(1);
  edRecordSeparator = new QLineEdit(this);
  edRecordSeparator->setObjectName("edRecordSeparator");
  edRecordSeparator->setMaxLength(1);
  edUserName = new QLineEdit(this);
  edUserName->setObjectName("edUserName");
  edPassword = new QLineEdit(this);
  edPassword->setObjectName("edPassword");
  labFieldSeparator = new QLabel("Field Sep:", this);
  labRecordSeparator = new QLabel("Record Sep:", this);
  labUserName = new QLabel("User Name:", this);
  labPassword = new QLabel("Password:", this);
  header->addWidget(new QLabel("Name:", this), 0, 0);
  header->addWidget(edName, 0, 1, 1, 3);
  header->addWidget(new QLabel("Source Type:", this), 1, 0);
  header->addWidget(cbSourceType, 1, 1);
  header->addWidget(new QLabel("Version:", this), 1, 2);
  header->addWidget(edVersion, 1, 3);
  header->addWidget(new QLabel("Map Type:", this), 2, 0);
  header->addWidget(cbMapType, 2, 1);
  header->addWidget(labFieldSeparator, 3, 0);
  header->addWidget(edFieldSeparator, 3, 1);
  header->addWidget(labRecordSeparator, 3, 2);
  header->addWidget(edRecordSeparator, 3, 3);
  header->addWidget(labUserName, 4, 0);
  header->addWidget(edUserName, 4, 1);
  header->addWidget(labPassword, 4, 2);
  header->addWidget(edPassword, 4, 3);
  left->addLayout(header);

  // Actions, with the keys the user knows them by.
  QAction* actNewTable = AddAction("actNewTable", "&New Table", QKeySequence(Qt::SHIFT | Qt::Key_F8),
                                   &TformDefinitionEdit::NewTableClick);
  QAction* actEditTable = AddAction("actEditTable", "&Edit Table", QKeySequence(Qt::SHIFT | Qt::Key_F9),
                                    &TformDefinitionEdit::EditTableClick);
  QAction* actDeleteTable = AddAction("actDeleteTable", "Delete Table", QKeySequence(),
                                      &TformDefinitionEdit::DeleteTableClick);
  // Handlers that take an argument or return a value don't fit AddAction's void() member pointer,
  // so these pass nullptr and connect their own Guard-wrapped lambda.
  QAction* actSaveMap = AddAction("actSaveMap", "Save Map", QKeySequence(Qt::CTRL | Qt::Key_S), nullptr);
  connect(actSaveMap, &QAction::triggered, this, [this] { Guard([this] { SaveMapClick(); }); });
  QAction* actSaveAs = AddAction("actSaveAs", "Save As...", QKeySequence(), nullptr);
  connect(actSaveAs, &QAction::triggered, this, [this] { Guard([this] { SaveAsClick(); }); });
  QAction* actTableUp = AddAction("actTableUp", "Move Up", QKeySequence(), nullptr);
  connect(actTableUp, &QAction::triggered, this, [this] { Guard([this] { MoveTableClick(true); }); });
  QAction* actTableDown = AddAction("actTableDown", "Move Down", QKeySequence(), nullptr);
  connect(actTableDown, &QAction::triggered, this, [this] { Guard([this] { MoveTableClick(false); }); });
  QAction* actNewField = AddAction("actNewField", "Ne&w Field", QKeySequence(Qt::Key_F8),
                                   &TformDefinitionEdit::NewFieldClick);
  QAction* actEditField = AddAction("actEditField", "E&dit Field", QKeySequence(Qt::Key_F9),
                                    &TformDefinitionEdit::EditFieldClick);
  QAction* actDeleteField = AddAction("actDeleteField", "Delete Field", QKeySequence(),
                                      &TformDefinitionEdit::DeleteFieldClick);
  QAction* actFieldUp = AddAction("actFieldUp", "Move Up", QKeySequence(), nullptr);
  connect(actFieldUp, &QAction::triggered, this, [this] { Guard([this] { MoveFieldClick(true); }); });
  QAction* actFieldDown = AddAction("actFieldDown", "Move Down", QKeySequence(), nullptr);
  connect(actFieldDown, &QAction::triggered, this, [this] { Guard([this] { MoveFieldClick(false); }); });
  QAction* actFindField = AddAction("actFindField", "Find Field", QKeySequence(Qt::CTRL | Qt::Key_F),
                                    &TformDefinitionEdit::FindFieldClick);
  QAction* actClose = AddAction("actClose", "Close", QKeySequence(), nullptr);
  // close() reaches done() through the dialog's reject, where unsaved changes are asked about.
  connect(actClose, &QAction::triggered, this, [this] { close(); });
  QAction* actCut = AddAction("actCutTable", "Cu&t Table", QKeySequence(Qt::CTRL | Qt::Key_X),
                              &TformDefinitionEdit::CutTableClick);
  QAction* actCopy = AddAction("actCopyTable", "&Copy Table", QKeySequence(Qt::CTRL | Qt::Key_C),
                               &TformDefinitionEdit::CopyTableClick);
  QAction* actPaste = AddAction("actPasteTable", "&Paste Table", QKeySequence(Qt::CTRL | Qt::Key_V),
                                &TformDefinitionEdit::PasteTableClick);

  // Folders
  auto* folders = new QGridLayout();
  auto* btnBrowseSource = new QPushButton("Source Path", this);
  btnBrowseSource->setObjectName("btnBrowseSource");
  auto* btnDestPath = new QPushButton("Dest Path", this);
  btnDestPath->setObjectName("btnDestPath");
  labSourcePath = new QLabel("<- Set the source data folder", this);
  labSourcePath->setObjectName("labSourcePath");
  labDestPath = new QLabel("<- Set the destination data folder", this);
  labDestPath->setObjectName("labDestPath");
  folders->addWidget(btnBrowseSource, 0, 0);
  folders->addWidget(labSourcePath, 0, 1);
  folders->addWidget(btnDestPath, 1, 0);
  folders->addWidget(labDestPath, 1, 1);
  folders->setColumnStretch(1, 1);
  left->addLayout(folders);
  connect(btnBrowseSource, &QPushButton::clicked, this, [this] { Guard([this] { SourcePathClick(); }); });
  connect(btnDestPath, &QPushButton::clicked, this, [this] { Guard([this] { DestPathClick(); }); });

  // Tables
  lbTables = new QTreeWidget(this);
  lbTables->setObjectName("lbTables");
  lbTables->setColumnCount(2);
  lbTables->setHeaderLabels({"Source", "Destination"});
  lbTables->setRootIsDecorated(false);
  lbTables->setSelectionMode(QAbstractItemView::SingleSelection);
  lbTables->setContextMenuPolicy(Qt::CustomContextMenu);
  lbTables->setMinimumWidth(330);
  left->addWidget(lbTables, 1);
  // Any added or renamed row may need wider columns, so the minimum width is worked out again from
  // all rows.
  connect(lbTables->model(), &QAbstractItemModel::rowsInserted, this, [this] { FitTableList(); });
  connect(lbTables->model(), &QAbstractItemModel::dataChanged, this, [this] { FitTableList(); });
  auto* tableButtons = new QGridLayout();
  tableButtons->addWidget(AddButton(this, "btnNewTable", "&New Table", actNewTable), 0, 0);
  tableButtons->addWidget(AddButton(this, "btnEditTable", "&Edit Table", actEditTable), 0, 1);
  tableButtons->addWidget(AddButton(this, "btnDeleteTable", "Delete Table", actDeleteTable), 0, 2);
  tableButtons->addWidget(AddButton(this, "btnTableUp", "Move Up", actTableUp), 1, 0);
  tableButtons->addWidget(AddButton(this, "btnTableDown", "Move Down", actTableDown), 1, 1);
  tableButtons->addWidget(AddButton(this, "btnSaveMap", "Save Map", actSaveMap), 2, 0);
  tableButtons->addWidget(AddButton(this, "btnSaveAs", "Save As...", actSaveAs), 2, 1);
  left->addLayout(tableButtons);
  // The menu shares the QAction objects, so its items follow the enabled states that UpdateActions
  // sets.
  FTableMenu = new QMenu(this);
  FTableMenu->addAction(actCut);
  FTableMenu->addAction(actCopy);
  FTableMenu->addAction(actPaste);
  FTableMenu->addSeparator();
  FTableMenu->addAction(actNewTable);
  FTableMenu->addAction(actEditTable);
  FTableMenu->addAction(actDeleteTable);
  connect(lbTables, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FTableMenu->popup(lbTables->viewport()->mapToGlobal(at)); });
  // Selection reaches TableSelected through Guard, so a failure reading field names is shown and
  // the enabled states are refreshed.
  connect(lbTables, &QTreeWidget::itemSelectionChanged, this, [this] { Guard([this] { TableSelected(); }); });
  // Going through the action means a double click does nothing while Edit Table is disabled.
  connect(lbTables, &QTreeWidget::itemDoubleClicked, this, [actEditTable] { actEditTable->trigger(); });

  // Fields
  gridFields = new QTableView(this);
  gridFields->setObjectName("gridFields");
  gridFields->setModel(FGrid.get());
  gridFields->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridFields->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are never edited in place; rules change only through the field dialog.
  gridFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridFields->setContextMenuPolicy(Qt::CustomContextMenu);
  // Columns may be reordered by the user; StoreState saves them in the order shown.
  gridFields->horizontalHeader()->setSectionsMovable(true);
  gridFields->setWordWrap(false);
  gridFields->verticalHeader()->setDefaultSectionSize(gridFields->fontMetrics().height() + 6);
  right->addWidget(gridFields, 1);
  auto* fieldButtons = new QGridLayout();
  fieldButtons->addWidget(AddButton(this, "btnNewField", "Ne&w Field", actNewField), 0, 0);
  fieldButtons->addWidget(AddButton(this, "btnEditField", "E&dit Field", actEditField), 0, 1);
  fieldButtons->addWidget(AddButton(this, "btnDeleteField", "Delete Field", actDeleteField), 0, 2);
  fieldButtons->addWidget(AddButton(this, "btnFindField", "Find Field", actFindField), 0, 3);
  fieldButtons->addWidget(AddButton(this, "btnFieldUp", "Move Up", actFieldUp), 1, 0);
  fieldButtons->addWidget(AddButton(this, "btnFieldDown", "Move Down", actFieldDown), 1, 1);
  fieldButtons->setColumnStretch(4, 1);
  fieldButtons->addWidget(AddButton(this, "btnClose", "Close", actClose), 1, 5);
  right->addLayout(fieldButtons);
  FGridMenu = new QMenu(this);
  FGridMenu->addAction(actNewField);
  FGridMenu->addAction(actEditField);
  FGridMenu->addAction(actDeleteField);
  connect(gridFields, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FGridMenu->popup(gridFields->viewport()->mapToGlobal(at)); });
  connect(gridFields, &QTableView::doubleClicked, this, [actEditField] { actEditField->trigger(); });
  // Moving the grid's current row moves FGrid's current record to the matching rule position.
  connect(gridFields->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guard([this] { GridRowSelected(); }); });

  // Header edits
  connect(cbSourceType, &QComboBox::currentIndexChanged, this, [this] { SourceTypeChanged(); });
  connect(cbMapType, &QComboBox::currentIndexChanged, this, [this] { MapTypeChanged(); });
  connect(edName, &QLineEdit::textChanged, this, [this] { HeaderEdited(); });
  // Leaving the name field reformats it with ProperCase; the text is replaced only when ProperCase
  // changed it.
  connect(edName, &QLineEdit::editingFinished, this, [this] {
    const QString proper = QAnsi(ProperCase(AnsiOf(edName->text())));
    if (proper != edName->text()) edName->setText(proper);
  });
  connect(edVersion, &QSpinBox::valueChanged, this, [this] { HeaderEdited(); });
  for (QLineEdit* separator : {edFieldSeparator, edRecordSeparator}) {
    // textEdited fires for typing but not for setText, so forcing upper case doesn't call itself
    // again; the setText still emits textChanged, which marks the map modified.
    connect(separator, &QLineEdit::textEdited, this, [separator](const QString& text) {
      if (text != text.toUpper()) separator->setText(text.toUpper());
    });
  }
  for (QLineEdit* edit : {edFieldSeparator, edRecordSeparator, edUserName, edPassword}) {
    connect(edit, &QLineEdit::textChanged, this, [this] { HeaderEdited(); });
  }
  // FLoading keeps this first visibility pass from counting as a user change; FImportMap is still
  // empty here, which SourceTypeChanged checks for.
  FLoading = true;
  SourceTypeChanged();
  FLoading = false;
  UpdateActions();
}

TformDefinitionEdit::~TformDefinitionEdit() {
  // The view goes with the window's children, after the model: it lets go of it first.
  gridFields->setModel(nullptr);
}

// Creates a named action on the window; a non-null handler runs through Guard on each trigger.
QAction* TformDefinitionEdit::AddAction(const char* name, const char* caption, const QKeySequence& shortcut,
                                        void (TformDefinitionEdit::*handler)()) {
  auto* action = new QAction(caption, this);
  action->setObjectName(name);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // The key works anywhere in this window but not in other windows.
    action->setShortcutContext(Qt::WindowShortcut);
  }
  addAction(action);
  if (handler != nullptr) {
    connect(action, &QAction::triggered, this, [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
  }
  return action;
}

QPushButton* TformDefinitionEdit::AddButton(QWidget* parent, const char* name, const char* caption, QAction* action) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // No button takes Enter as the default, so Enter in an edit field doesn't set off a table or
  // field action.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, action, &QAction::trigger);
  // The button mirrors its action's enabled state, so UpdateActions only needs to set the actions.
  connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
  return button;
}

// Finds by object name; returns null when no child has that name.
QPushButton* TformDefinitionEdit::Button(const char* objectName) const {
  return findChild<QPushButton*>(objectName);
}

// UpdateActions relies on this lookup, so its names must match those given to AddAction.
QAction* TformDefinitionEdit::Action(const char* objectName) const { return findChild<QAction*>(objectName); }

// Runs a handler and shows any std::exception it throws in a message box instead of letting it
// leave the event loop.
void TformDefinitionEdit::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(this, e);
  }
  // Runs after an exception as well, since a handler may have changed the list or grid before it
  // threw.
  UpdateActions();
}

// ---- Opening and the header ----

bool TformDefinitionEdit::OpenMap(const std::string& mapName) {
  // Each call starts from a new map object, replacing any earlier one.
  FImportMap = std::make_unique<TfmImportMap>();
  FLoading = true;
  if (mapName.empty()) {
    setWindowTitle("New Import Map");
    // A new map gets version 1, a comma field separator and a carriage-return record separator,
    // and has no file name until Save As.
    FImportMap->SetMapVersion(1);
    FImportMap->SetFieldDelimiter(",");
    FImportMap->SetRecordDelimiter("\r");
    FFileName.clear();
    FillHeader();
  } else {
    setWindowTitle(QPath(mapName));
    // FFileName holds only the file name; each read and write joins it to ImportMapsFolder(), so
    // map "orders" is read from ImportMapsFolder() + "orders.ifm".
    FFileName = mapName + ".ifm";
    const std::string path = ImportMapsFolder() + FFileName;
    std::error_code error;
    // The error_code form makes a folder that can't be checked count as a missing file; a missing
    // file opens as an empty map under this name instead of failing.
    if (std::filesystem::exists(path, error)) {
      try {
        FImportMap->LoadMapFromFile(path);
      } catch (const std::exception&) {
        FLoading = false;
        ShowErrorBox(this, "\"" + FFileName + "\" is not an Import Map file.");
        // Returning false lets EditImportMap skip showing the window for a file that couldn't be
        // read.
        return false;
      }
      // The header is filled before connecting, so the ADT connection below gets the map's user
      // name and password from the edits.
      FillHeader();
      // A map without default folders has nothing to point the connections at (and no folder
      // dialog to show for it).
      if (!FImportMap->GetDefaultSourceFolder().empty()) {
        // The folder kept is the one SetSourceADTPath returns, which replaces the one read from
        // the file.
        FImportMap->SetDefaultSourceFolder(dmImport->SetSourceADTPath(FImportMap->GetDefaultSourceFolder(),
                                                                       AnsiOf(edUserName->text()),
                                                                       AnsiOf(edPassword->text())));
      }
      if (!FImportMap->GetDefaultDestFolder().empty()) dmImport->SetSourceOrvexPath(FImportMap->GetDefaultDestFolder());
      ShowFolders();
      // One tree row per table def, in list order, so tree row i stands for table def i.
      for (const TfmTableDef* def : FImportMap->GetTableDefList()) {
        auto* item = new QTreeWidgetItem(lbTables);
        item->setText(0, QAnsi(def->GetSourceTableName()));
        item->setText(1, QAnsi(def->GetDestTableName()));
      }
    } else {
      FillHeader();
    }
  }
  FLoading = false;
  // Runs after loading so the grid model has a table to hold rows before a table is selected.
  CreateFieldGridTable();
  // Column layout is restored before the first table fills the grid, so FitGridColumns starts from
  // the stored widths.
  RestoreState();
  // Selecting the first table loads its rules into the grid and reads its field name lists.
  if (lbTables->topLevelItemCount() > 0) SelectTable(0);
  // Cleared last, so nothing done while opening counts as a user change.
  FDocModified = false;
  UpdateActions();
  return true;
}

// Copies the map's header values into the controls.
void TformDefinitionEdit::FillHeader() {
  // Saves and restores FLoading instead of clearing it, so a call made while OpenMap is loading
  // leaves loading set.
  const bool loading = FLoading;
  FLoading = true;
  // Stored types beyond the combo's items are clamped to the last one, e.g. source type 7 shows as
  // index 3; the currentIndexChanged handler then writes that clamped type back to the map.
  cbSourceType->setCurrentIndex(std::min<int>(FImportMap->GetSourceTableType(), cbSourceType->count() - 1));
  cbMapType->setCurrentIndex(std::min<int>(FImportMap->GetImportMapType(), cbMapType->count() - 1));
  edVersion->setValue(FImportMap->GetMapVersion());
  edName->setText(QAnsi(FImportMap->GetMapName()));
  edFieldSeparator->setText(QAnsi(FImportMap->GetFieldDelimiter()));
  edRecordSeparator->setText(QAnsi(FImportMap->GetRecordDelimiter()));
  edUserName->setText(QAnsi(FImportMap->GetUserName()));
  edPassword->setText(QAnsi(FImportMap->GetPassword()));
  // Called even when setCurrentIndex found the index unchanged and emitted nothing, so the visible
  // fields always match the loaded type.
  SourceTypeChanged();
  FLoading = loading;
}

void TformDefinitionEdit::ShowFolders() {
  const std::string& source = FImportMap->GetDefaultSourceFolder();
  const std::string& dest = FImportMap->GetDefaultDestFolder();
  // An empty folder shows the prompt text the constructor set.
  labSourcePath->setText(source.empty() ? QString("<- Set the source data folder") : QPath(source));
  labDestPath->setText(dest.empty() ? QString("<- Set the destination data folder") : QPath(dest));
}

void TformDefinitionEdit::HeaderEdited() {
  // Filling the controls from a map is no change of the user's.
  if (!FLoading) FDocModified = true;
}

// The combo index is cast straight to TfmSourceType, so the items must stay in the enum's order;
// no selection (-1) is stored as 0.
void TformDefinitionEdit::SourceTypeChanged() {
  const int type = cbSourceType->currentIndex();
  if (FImportMap) FImportMap->SetSourceTableType(static_cast<TfmSourceType>(type < 0 ? 0 : type));
  // CSV shows the separators, DAT and ADT show the credentials, and "Unknown" hides both groups.
  const bool csv = type == istCSV;
  const bool table = type == istDAT || type == istADT;
  for (QWidget* w : std::initializer_list<QWidget*>{labFieldSeparator, edFieldSeparator, labRecordSeparator,
                                                    edRecordSeparator})
    w->setVisible(csv);
  for (QWidget* w : std::initializer_list<QWidget*>{labUserName, edUserName, labPassword, edPassword})
    w->setVisible(table);
  HeaderEdited();
}

void TformDefinitionEdit::MapTypeChanged() {
  const int type = cbMapType->currentIndex();
  // The index is cast to TfmImportMapType in the same way; -1 is stored as 0.
  if (FImportMap) FImportMap->SetImportMapType(static_cast<TfmImportMapType>(type < 0 ? 0 : type));
  HeaderEdited();
}

// ---- Saving ----

bool TformDefinitionEdit::SaveMap() {
  // Index 0, "Unknown", or no selection is refused before anything is written to the map.
  if (cbSourceType->currentIndex() <= istUnknown) {
    ShowErrorBox(this, kSourceTypeNotSetText);
    return false;
  }
  std::string fieldSeparator = AnsiOf(edFieldSeparator->text());
  std::string recordSeparator = AnsiOf(edRecordSeparator->text());
  // Empty separators fall back to the same values a new map starts with.
  if (fieldSeparator.empty()) fieldSeparator = ",";
  if (recordSeparator.empty()) recordSeparator = "\r";
  // Every header control is copied into the map here, so edits that only changed the controls
  // reach the file.
  FImportMap->SetSourceTableType(static_cast<TfmSourceType>(cbSourceType->currentIndex()));
  FImportMap->SetMapVersion(edVersion->value());
  FImportMap->SetMapName(AnsiOf(edName->text()));
  FImportMap->SetFieldDelimiter(fieldSeparator);
  FImportMap->SetRecordDelimiter(recordSeparator);
  FImportMap->SetUserName(AnsiOf(edUserName->text()));
  FImportMap->SetPassword(AnsiOf(edPassword->text()));
  FImportMap->SetImportMapType(static_cast<TfmImportMapType>(std::max(0, cbMapType->currentIndex())));
  // Creates the maps folder if missing; a failure throws to the caller.
  std::filesystem::create_directories(ImportMapsFolder());
  // Write errors reach the caller, where Guard or done() shows them, and FDocModified stays set.
  FImportMap->SaveMapToFile(ImportMapsFolder() + FFileName);
  FDocModified = false;
  return true;
}

// Returns true only when the map was written.
bool TformDefinitionEdit::SaveMapClick() {
  if (edName->text().isEmpty()) {
    ShowWarningBox(this, kNameBlankText);
    return false;
  }
  // A map never saved has no file name yet, so it asks for one first.
  return FFileName.empty() ? SaveAsClick() : SaveMap();
}

bool TformDefinitionEdit::SaveAsClick() {
  std::filesystem::create_directories(ImportMapsFolder());
  QFileDialog dialog(this, "Save Import Field Map", QPath(ImportMapsFolder()));
  dialog.setObjectName("dlgSaveMap");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("Import Field Maps (*.ifm)");
  dialog.setDefaultSuffix("ifm");
  // Cancelling the dialog saves nothing and leaves the file name as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // The map is always stored in the maps folder, whatever folder was chosen.
  FFileName = PathOf(QFileInfo(dialog.selectedFiles().first()).fileName());
  setWindowTitle(QPath(FFileName));
  // EditImportMap returns this flag; it is set once a name is chosen, before the write.
  FNewMapSaved = true;
  return SaveMap();
}

// Every way of closing the dialog ends here.
void TformDefinitionEdit::done(int result) {
  if (FDocModified) {
    std::string question = kMapModifiedText;
    // The title fills %s, e.g. title "orders" asks "This Import Map (orders) has been modified…".
    question.replace(question.find("%s"), 2, AnsiOf(windowTitle()));
    // Answering No closes without saving and the changes are dropped.
    if (AskYesNo(this, question)) {
      bool saved = false;
      try {
        saved = SaveMapClick();
      } catch (const std::exception& e) {
        ShowException(this, e);
      }
      // Nothing was written: the changes would be lost, so the window stays.
      if (!saved) return;
    }
  }
  // Geometry and column layout are kept whether or not the map was saved.
  StoreState();
  QDialog::done(result);
}

// ---- Stored window state ----

void TformDefinitionEdit::RestoreState() {
  // Geometry is keyed by the dialog's object name; the field grid layout is kept as one string.
  QSettings settings("Tallyglass", kApplicationTitle);
  settings.beginGroup("Documents");
  const QByteArray geometry = settings.value(objectName()).toByteArray();
  settings.endGroup();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  settings.beginGroup("Tallyglass");
  const std::string layout = settings.value("gridFields").toString().toStdString();
  settings.endGroup();
  FGrid->SetColumns(GridLayoutFromString(layout));
  const int charWidth = gridFields->fontMetrics().averageCharWidth();
  for (size_t i = 0; i < FGrid->Columns().size(); ++i) {
    // Stored widths are in average characters; width 20 at 7 pixels a character becomes 20 × 7 + 8
    // = 148 pixels.
    gridFields->setColumnWidth(static_cast<int>(i), FGrid->Columns()[i].Width * charWidth + 8);
  }
  FitGridColumns();
}

namespace {

// The room a cell of the view needs around its text.
int CellPadding(const QAbstractItemView* view) {
  // A focus-frame margin plus one pixel on each side, and one average character more.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  return 2 * margin + view->fontMetrics().averageCharWidth();
}

}  // namespace

// Widens columns to fit their titles and contents and sets a minimum width for the grid.
void TformDefinitionEdit::FitGridColumns() {
  QHeaderView* header = gridFields->horizontalHeader();
  const QFontMetrics metrics = gridFields->fontMetrics();
  const int padding = CellPadding(gridFields);
  // A long function text is elided past this, rather than pushing the window off the screen.
  const int widest = 60 * metrics.averageCharWidth();
  // The room asked of the window is that of the designed widths, titles and contents: a column
  // the user widened scrolls rather than holding the window wide.
  int total = 0;
  for (int column = 0; column < FGrid->columnCount(); ++column) {
    int want = header->sectionSizeHint(column);
    for (int row = 0; row < FGrid->rowCount(); ++row) {
      const QString text = FGrid->data(FGrid->index(row, column)).toString();
      want = std::max(want, std::min(widest, metrics.horizontalAdvance(text) + padding));
    }
    // Sections only grow here; a column already wider keeps its size.
    if (header->sectionSize(column) < want) header->resizeSection(column, want);
    const std::string& field = FGrid->Columns()[static_cast<size_t>(column)].FieldName;
    for (const TGridColumn& designed : DefaultFieldGridColumns())
      if (designed.FieldName == field) want = std::max(want, designed.Width * metrics.averageCharWidth() + 8);
    total += want;
  }
  // The row header, the frame on both sides and a vertical scroll bar are added to the columns'
  // total.
  const int chrome = gridFields->verticalHeader()->sizeHint().width() + 2 * gridFields->frameWidth() +
                     gridFields->verticalScrollBar()->sizeHint().width();
  gridFields->setMinimumWidth(total + chrome);
}

// Widens the table list's first column to its longest name and sets the list's minimum width.
void TformDefinitionEdit::FitTableList() {
  QHeaderView* header = lbTables->header();
  const QFontMetrics metrics = lbTables->fontMetrics();
  const int padding = CellPadding(lbTables);
  int total = 0;
  for (int column = 0; column < lbTables->columnCount(); ++column) {
    int want = header->sectionSizeHint(column);
    for (int row = 0; row < lbTables->topLevelItemCount(); ++row)
      want = std::max(want, metrics.horizontalAdvance(lbTables->topLevelItem(row)->text(column)) + padding);
    // The last column stretches over what is left; the ones before it must show their longest name.
    if (column + 1 == lbTables->columnCount()) {
      total += want;
      continue;
    }
    if (header->sectionSize(column) < want) header->resizeSection(column, want);
    total += header->sectionSize(column);
  }
  const int chrome = 2 * lbTables->frameWidth() + lbTables->verticalScrollBar()->sizeHint().width();
  // Never below the 330 pixels the constructor set.
  lbTables->setMinimumWidth(std::max(330, total + chrome));
}

void TformDefinitionEdit::StoreState() {
  QSettings settings("Tallyglass", kApplicationTitle);
  settings.beginGroup("Documents");
  settings.setValue(objectName(), saveGeometry());
  settings.endGroup();
  // The columns in the order shown, with the widths the user left them at.
  std::vector<TGridColumn> columns;
  const QHeaderView* header = gridFields->horizontalHeader();
  const int charWidth = std::max(1, gridFields->fontMetrics().averageCharWidth());
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    // A header section the model has no column for is skipped.
    if (logical < 0 || logical >= static_cast<int>(FGrid->Columns().size())) continue;
    TGridColumn column = FGrid->Columns()[static_cast<size_t>(logical)];
    // The inverse of RestoreState, rounded to the nearest character: 148 pixels at 7 a character
    // gives (148 − 8 + 3) / 7 = 20. Any column is kept at least one character wide.
    column.Width = std::max(1, (header->sectionSize(logical) - 8 + charWidth / 2) / charWidth);
    columns.push_back(column);
  }
  settings.beginGroup("Tallyglass");
  settings.setValue("gridFields", QString::fromStdString(GridLayoutToString(columns)));
  settings.endGroup();
}

// ---- The grid ----

void TformDefinitionEdit::CreateFieldGridTable() { FGrid->CreateTable(UniqueGridTableName()); }

// Row of the selected tree item, or -1 with none; the single-selection mode means the first
// selected item is the only one.
int TformDefinitionEdit::SelectedTable() const {
  const QList<QTreeWidgetItem*> selected = lbTables->selectedItems();
  return selected.isEmpty() ? -1 : lbTables->indexOfTopLevelItem(selected.first());
}

// An index out of range clears the selection instead.
void TformDefinitionEdit::SelectTable(int index) {
  if (index < 0 || index >= lbTables->topLevelItemCount()) {
    lbTables->clearSelection();
    return;
  }
  QTreeWidgetItem* item = lbTables->topLevelItem(index);
  // Re-selecting the selected row emits no selection change, so the grid is reloaded directly.
  if (item->isSelected() && lbTables->currentItem() == item) {
    TableSelected();
    return;
  }
  // Otherwise the selection change reaches TableSelected through its signal.
  lbTables->setCurrentItem(item);
  item->setSelected(true);
}

// Tree row i maps to table def i; null when nothing is selected, no map is open, or the row is
// past the list.
TfmTableDef* TformDefinitionEdit::CurrentTable() const {
  const int index = SelectedTable();
  if (!FImportMap || index < 0 || index >= FImportMap->GetTableDefList().Count()) return nullptr;
  return FImportMap->GetTableDefList().GetDef(index);
}

void TformDefinitionEdit::TableSelected() {
  // The list and the map change in two steps; the selection in between means nothing.
  if (FListChanging || CurrentTable() == nullptr) return;
  LoadFieldGrid(-1);
  LoadFieldNameLists();
}

// With no current index, row 0 is used when the grid has rows, and -1 when it is empty.
int TformDefinitionEdit::CurrentGridRow() const {
  const QModelIndex current = gridFields->currentIndex();
  return current.isValid() ? current.row() : (FGrid->rowCount() > 0 ? 0 : -1);
}

// Position in the table's rule list of the current grid row, which can differ from the row number.
int TformDefinitionEdit::CurrentGridPosition() const { return FGrid->PositionOfRow(CurrentGridRow()); }

void TformDefinitionEdit::SelectGridRow(int row) {
  if (row < 0 || row >= FGrid->rowCount()) return;
  // FSelecting keeps the currentRowChanged handler from running mid-change; GridRowSelected is
  // then called once, after the row is set.
  FSelecting = true;
  gridFields->setCurrentIndex(FGrid->index(row, 0));
  gridFields->selectRow(row);
  FSelecting = false;
  GridRowSelected();
}

void TformDefinitionEdit::GridRowSelected() {
  if (FSelecting) return;
  const int position = CurrentGridPosition();
  // -1 from an empty grid leaves FGrid's record where it is.
  if (position >= 0) FGrid->LocatePosition(position);
}

// Re-reads FGrid, then selects the row holding its current record, keeping the view on the same
// rule after a reload.
void TformDefinitionEdit::RefreshGridView() {
  FGrid->Refresh();
  const int row = FGrid->RowOfPosition(FGrid->CurrentPosition());
  SelectGridRow(row);
}

// Rebuilds the grid from the selected table's rules; position -1 goes to the first row, any other
// value to that rule.
void TformDefinitionEdit::LoadFieldGrid(int position) {
  TfmTableDef* table = CurrentTable();
  if (table == nullptr) return;
  // Controls stay off while the rows are rebuilt and come back on before the view is refreshed.
  FGrid->DisableControls();
  FGrid->EmptyTable();
  int i = 0;
  for (const TfmFieldDef* rule : table->GetFieldDefs()) {
    std::string source = rule->GetSourceFieldName();
    // A function is shown after the field name, e.g. field "Total" with function "X" shows "Total:
    // X".
    if (rule->GetIsSourceAFunction()) source += ": " + rule->GetSourceFunction();
    std::string dest = rule->GetDestinationFieldName();
    if (rule->GetIsDestAFunction()) dest += ": " + rule->GetDestFunction();
    // Rows get positions 0, 1, 2 in rule order, so a row's position is the rule's index in the
    // list.
    FGrid->AppendRow(i++, source, dest, rule->GetDefaultValue(), rule->GetPrimaryKey());
  }
  if (position == -1) {
    FGrid->First();
  } else {
    FGrid->LocatePosition(position);
  }
  FGrid->EnableControls();
  RefreshGridView();
  FitGridColumns();
}

// Opens the named table over dmImport's ADS connection and returns its field names in field order;
// an open failure leaves the error to the caller.
std::vector<std::string> TformDefinitionEdit::SourceTableFieldNames(const std::string& tableName) {
  ads::TAdsTable AdsTableDefs;
  AdsTableDefs.SetAdsConnection(&dmImport->GetAdsConnection());
  AdsTableDefs.SetTableName(tableName);
  AdsTableDefs.Open();
  std::vector<std::string> names;
  for (size_t i = 0; i < AdsTableDefs.GetFieldDefs().GetCount(); ++i) names.push_back(AdsTableDefs.GetFieldDefs()[i].Name);
  AdsTableDefs.Close();
  return names;
}

// Fills the name lists the field dialog offers; both stay empty when no table is selected or, for
// each list, when its folder isn't set.
void TformDefinitionEdit::LoadFieldNameLists() {
  FSourceFields.clear();
  FDestFields.clear();
  TfmTableDef* table = CurrentTable();
  if (table == nullptr) return;
  if (!FImportMap->GetDefaultSourceFolder().empty()) {
    // Source field names are read only for ADT sources, and not for dash-named tables.
    if (FImportMap->GetSourceTableType() == istADT && !StartsWithDash(table->GetSourceTableName())) {
      FSourceFields = SourceTableFieldNames(table->GetSourceTableName());
    }
    // kFunctionFieldName is added after the real names whenever the source folder is set, even
    // when no names were read.
    FSourceFields.push_back(kFunctionFieldName);
  }
  if (!FImportMap->GetDefaultDestFolder().empty()) {
    // A destination table without a name gives a list holding only kFunctionFieldName.
    if (!table->GetDestTableName().empty()) FDestFields = dmImport->GetDestTableFieldNames(table->GetDestTableName());
    FDestFields.push_back(kFunctionFieldName);
  }
}

// Sets which actions and the grid are usable for the selected table.
void TformDefinitionEdit::UpdateActions() {
  const bool hasRows = lbTables->topLevelItemCount() > 0;
  const TfmTableDef* table = hasRows ? CurrentTable() : nullptr;
  // A selected table whose source name starts with '-' takes no new fields, and the grid is
  // disabled for it.
  const bool converter = table != nullptr && StartsWithDash(table->GetSourceTableName());
  const bool gridRows = FGrid->rowCount() > 0;
  Action("actNewTable")->setEnabled(true);
  Action("actEditTable")->setEnabled(table != nullptr);
  Action("actDeleteTable")->setEnabled(table != nullptr);
  Action("actCutTable")->setEnabled(table != nullptr);
  Action("actCopyTable")->setEnabled(table != nullptr);
  Action("actNewField")->setEnabled(table != nullptr && !converter);
  // Find Field stays on with no table selected, since it searches every table of the map.
  Action("actFindField")->setEnabled(table == nullptr || !converter);
  gridFields->setEnabled(table != nullptr && !converter);
  Action("actEditField")->setEnabled(table != nullptr && gridRows);
  Action("actDeleteField")->setEnabled(table != nullptr && gridRows);
}

// ---- Table actions ----

void TformDefinitionEdit::InsertTable(std::unique_ptr<TfmTableDef> def) {
  // Takes ownership of def and puts it in the map and the tree at the same index.
  TfmTableDefList& list = FImportMap->GetTableDefList();
  auto* item = new QTreeWidgetItem();
  item->setText(0, QAnsi(def->GetSourceTableName()));
  item->setText(1, QAnsi(def->GetDestTableName()));
  int at;
  FListChanging = true;
  if (lbTables->topLevelItemCount() > 0) {
    // The new table goes before the selected one, or first when none is selected: rows A, B, C
    // with B selected become A, new, B, C.
    at = std::max(0, SelectedTable());
    list.Insert(at, std::move(def));
    lbTables->insertTopLevelItem(at, item);
  } else {
    at = list.Add(std::move(def));
    lbTables->addTopLevelItem(item);
  }
  // Clearing first means SelectTable below changes the selection, so TableSelected runs once,
  // after both lists agree.
  lbTables->clearSelection();
  FListChanging = false;
  SelectTable(at);
  FDocModified = true;
}

void TformDefinitionEdit::NewTableClick() {
  // The def lives in this unique_ptr until inserted, so a cancelled table dialog drops it.
  auto def = std::make_unique<TfmTableDef>(FImportMap.get());
  if (!EditTableDef(def.get(), FImportMap->GetDefaultSourceFolder(), FImportMap->GetDefaultDestFolder())) return;
  InsertTable(std::move(def));
}

void TformDefinitionEdit::EditTableClick() {
  TfmTableDef* table = CurrentTable();
  if (table == nullptr) return;
  if (!EditTableDef(table, FImportMap->GetDefaultSourceFolder(), FImportMap->GetDefaultDestFolder())) return;
  // The row text is refreshed from the edited def; the rules grid isn't reloaded.
  QTreeWidgetItem* item = lbTables->topLevelItem(SelectedTable());
  item->setText(0, QAnsi(table->GetSourceTableName()));
  item->setText(1, QAnsi(table->GetDestTableName()));
  FDocModified = true;
  // The table names may have changed, so the field name lists are read again.
  LoadFieldNameLists();
}

void TformDefinitionEdit::DeleteTableClick() {
  const int index = SelectedTable();
  if (index < 0) return;
  FListChanging = true;
  // Removed from the map by pointer, then from the tree at the same index, keeping row i as def i.
  FImportMap->GetTableDefList().Remove(FImportMap->GetTableDefList().GetDef(index));
  delete lbTables->takeTopLevelItem(index);
  lbTables->clearSelection();
  FListChanging = false;
  FDocModified = true;
  // The next row is selected, so that the table actions keep a table to work on.
  const int count = lbTables->topLevelItemCount();
  if (count == 0) {
    FGrid->EmptyTable();
    FSourceFields.clear();
    FDestFields.clear();
    return;
  }
  // The row now at the same index is selected, or the last one when the last row went: deleting
  // index 2 of 3 rows selects index 1.
  SelectTable(std::min(index, count - 1));
}

void TformDefinitionEdit::MoveTableClick(bool up) {
  lbTables->setFocus();
  const int index = SelectedTable();
  const int other = up ? index - 1 : index + 1;
  if (index >= 0 && other >= 0 && other < lbTables->topLevelItemCount()) {
    FListChanging = true;
    // The map's list and the tree are swapped at the same two indexes, then the moved row is
    // selected at its new place.
    FImportMap->GetTableDefList().Exchange(index, other);
    QTreeWidgetItem* item = lbTables->takeTopLevelItem(index);
    lbTables->insertTopLevelItem(other, item);
    lbTables->clearSelection();
    FListChanging = false;
    SelectTable(other);
  }
  FDocModified = true;
}

void TformDefinitionEdit::CopyTableClick() {
  const TfmTableDef* table = CurrentTable();
  if (table == nullptr) return;
  TMapFileWriter writer;
  // The table is serialised with its own writer and carried as raw bytes under kTableMimeType.
  table->SaveDefToStream(writer);
  auto* data = new QMimeData();
  data->setData(kTableMimeType, QByteArray(writer.Bytes().data(), static_cast<qsizetype>(writer.Bytes().size())));
  // The clipboard takes ownership of the mime data.
  QApplication::clipboard()->setMimeData(data);
}

void TformDefinitionEdit::CutTableClick() {
  // Copies, then deletes, so the table is on the clipboard before it leaves the map.
  if (CurrentTable() == nullptr) return;
  CopyTableClick();
  DeleteTableClick();
}

void TformDefinitionEdit::PasteTableClick() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // Only a table copied from an editor is pasted; anything else on the clipboard is not ours.
  if (data == nullptr || !data->hasFormat(kTableMimeType)) return;
  const QByteArray bytes = data->data(kTableMimeType);
  auto def = std::make_unique<TfmTableDef>(FImportMap.get());
  TMapFileReader reader(bytes.constData(), static_cast<size_t>(bytes.size()));
  // A table that can't be read throws here, before anything is inserted.
  def->LoadDefFromStream(reader, 2);
  // A pasted table is inserted like a new one, before the selected table.
  InsertTable(std::move(def));
}

// ---- Field actions ----

void TformDefinitionEdit::NewFieldClick() {
  TfmTableDef* table = CurrentTable();
  if (table == nullptr) return;
  auto rule = std::make_unique<TfmFieldDef>();
  // The rule is tied to the map before the dialog, which may need it; a cancelled dialog drops the
  // rule.
  rule->SetImportMap(FImportMap.get());
  if (!EditFieldDef(rule.get(), FSourceFields, FDestFields)) return;
  // New rules go at the end of the list; loading the grid at that index selects the new row.
  const int index = table->GetFieldDefs().Add(std::move(rule));
  LoadFieldGrid(index);
  FDocModified = true;
}

void TformDefinitionEdit::EditFieldClick() {
  TfmTableDef* table = CurrentTable();
  if (table == nullptr || FGrid->rowCount() == 0) return;
  const int position = CurrentGridPosition();
  // The position must name a rule in the list before it is handed to the dialog.
  if (position < 0 || position >= table->GetFieldDefs().Count()) return;
  if (!EditFieldDef(table->GetFieldDefs().GetDef(position), FSourceFields, FDestFields)) return;
  LoadFieldGrid(position);
  FDocModified = true;
}

void TformDefinitionEdit::DeleteFieldClick() {
  TfmTableDef* table = CurrentTable();
  if (table == nullptr || FGrid->rowCount() == 0) return;
  const int position = CurrentGridPosition();
  if (position < 0 || position >= table->GetFieldDefs().Count()) return;
  // The rule leaves the list first; the grid rows are then brought in line with the shorter list.
  table->GetFieldDefs().Remove(table->GetFieldDefs().GetDef(position));
  FGrid->DisableControls();
  if (FGrid->LocatePosition(position)) FGrid->DeleteCurrent();
  // The rows after it move up one place; walking by position keeps the index order stable.
  for (int p = position + 1; FGrid->LocatePosition(p); ++p) FGrid->SetCurrentPosition(p - 1);
  // The row after the deleted one becomes current, or the one before it when the last rule went.
  if (!FGrid->LocatePosition(position)) FGrid->LocatePosition(position - 1);
  FGrid->EnableControls();
  RefreshGridView();
  FDocModified = true;
}

void TformDefinitionEdit::MoveFieldClick(bool up) {
  TfmTableDef* table = CurrentTable();
  // Moving needs at least two rules.
  if (table == nullptr || FGrid->rowCount() < 2) return;
  const int row = CurrentGridRow();
  const int other = up ? row - 1 : row + 1;
  if (other >= 0 && other < FGrid->rowCount()) {
    // Rows and positions can differ, so both are mapped to positions first.
    const int current = FGrid->PositionOfRow(row);
    const int neighbour = FGrid->PositionOfRow(other);
    FGrid->DisableControls();
    FGrid->LocatePosition(current);
    // The swap goes through -1 so no two rows hold the same position at any step: positions 2 and
    // 3 go 2 to -1, 3 to 2, then -1 to 3.
    FGrid->SetCurrentPosition(-1);
    FGrid->LocatePosition(neighbour);
    FGrid->SetCurrentPosition(current);
    FGrid->LocatePosition(-1);
    FGrid->SetCurrentPosition(neighbour);
    // The rule list is swapped to match, keeping position i as rule i.
    table->GetFieldDefs().Exchange(current, neighbour);
    FGrid->EnableControls();
    RefreshGridView();
  }
  FDocModified = true;
}

void TformDefinitionEdit::FindFieldClick() {
  std::string findText;
  std::string replaceText;
  int searchKind = 0;
  const int result = ShowFindReplace(findText, replaceText, searchKind);
  // A result of 0 means the dialog was cancelled, 1 is Find, and anything else is Replace All.
  if (result == 0) return;
  // Kind 1 ("Data Source") compares the text as typed; kind 0 ignores case.
  if (searchKind != 1) findText = trelsa::AnsiUpperCase(findText);
  // Source name, destination name and default value are each searched, after upper-casing.
  auto matches = [&findText](const TfmFieldDef* rule) {
    return trelsa::AnsiUpperCase(rule->GetSourceFieldName()).find(findText) != std::string::npos ||
           trelsa::AnsiUpperCase(rule->GetDestinationFieldName()).find(findText) != std::string::npos ||
           trelsa::AnsiUpperCase(rule->GetDefaultValue()).find(findText) != std::string::npos;
  };
  const TfmTableDefList& tables = FImportMap->GetTableDefList();
  if (result == 1) {
    // Tables and rules are searched in list order; the first match wins.
    for (int t = 0; t < tables.Count(); ++t) {
      const TfmFieldDefList& rules = tables.GetDef(t)->GetFieldDefs();
      for (int r = 0; r < rules.Count(); ++r) {
        if (!matches(rules.GetDef(r))) continue;
        // Clearing first makes SelectTable emit a selection change even for the table already
        // selected.
        lbTables->clearSelection();
        SelectTable(t);
        // Loads the grid again, this time at the matching rule.
        LoadFieldGrid(r);
        return;
      }
    }
    ShowInformationBox(this, kNoMatchesText);
    return;
  }
  // Replace All counts the rules it would change and changes none.
  int count = 0;
  for (const TfmTableDef* table : tables)
    for (const TfmFieldDef* rule : table->GetFieldDefs()) count += matches(rule) ? 1 : 0;
  ShowPlainBox(this, std::to_string(count) + " items changed");
}

// ---- Folders ----

void TformDefinitionEdit::SourcePathClick() {
  QFileDialog dialog(this, "Select Default Source Folder", QPath(FImportMap->GetDefaultSourceFolder()));
  dialog.setObjectName("dlgSourceFolder");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The folder is stored, then the connection is reopened with the credentials in the edits.
  FImportMap->SetDefaultSourceFolder(PathOf(dialog.selectedFiles().first()));
  FDocModified = true;
  ShowFolders();
  dmImport->SetSourceADTPath(FImportMap->GetDefaultSourceFolder(), AnsiOf(edUserName->text()),
                             AnsiOf(edPassword->text()));
}

void TformDefinitionEdit::DestPathClick() {
  QFileDialog dialog(this, "Select Default Destination Folder", QPath(FImportMap->GetDefaultDestFolder()));
  dialog.setObjectName("dlgDestFolder");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  FImportMap->SetDefaultDestFolder(PathOf(dialog.selectedFiles().first()));
  FDocModified = true;
  ShowFolders();
  // The destination connection follows the new folder at once.
  dmImport->SetSourceOrvexPath(FImportMap->GetDefaultDestFolder());
}

// Shows the editor modally over the active window and returns true when the map was saved under a
// name chosen with Save As; false when the file can't be read.
bool EditImportMap(const std::string& mapName) {
  TformDefinitionEdit form(QApplication::activeWindow());
  if (!form.OpenMap(mapName)) return false;
  form.exec();
  return form.GetNewMapSaved();
}

}  // namespace orvex
