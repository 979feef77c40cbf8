// The field grid's table and model.
#include "app/ui/fieldgrid.h"

#include <charconv>

#include "app/ui/uitext.h"
#include "platform/db/db.h"

namespace orvex {

// Each name is both a column of the in-memory table and the field key of a stored grid layout;
// IsGridField, Cell and the model's lookups compare against these exact strings.
const char* const kFieldPosition = "Position";
const char* const kFieldSourceName = "Source Field Name";
const char* const kFieldDestName = "Destination Field Name";
const char* const kFieldDefaultValue = "Default Value";
const char* const kFieldPrimaryKey = "Primary Key";

namespace {

// Only these five names pass, so GridLayoutFromString drops any stored entry that names another
// field.
bool IsGridField(const std::string& name) {
  return name == kFieldPosition || name == kFieldSourceName || name == kFieldDestName ||
         name == kFieldDefaultValue || name == kFieldPrimaryKey;
}

// Empty pieces are kept. For example, "a;;;;b" split on ";;" gives "a", "", "b", and empty text
// gives a single empty piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + separator.size();
  }
  return parts;
}

}  // namespace

// Built once on first use. "Default Value" is left out, so it only appears when a stored layout
// lists it.
const std::vector<TGridColumn>& DefaultFieldGridColumns() {
  static const std::vector<TGridColumn> columns = {{kFieldPosition, 6, "Position"},
                                                   {kFieldSourceName, 30, "Source Field"},
                                                   {kFieldDestName, 25, "Destination Field"},
                                                   {kFieldPrimaryKey, 9, "Primary Key"}};
  return columns;
}

// Two columns, {Position, 6, "Position"} and {Primary Key, 9, "Primary Key"}, give
// "Position\t6\tPosition;;Primary Key\t9\tPrimary Key"; GridLayoutFromString reads this form back.
std::string GridLayoutToString(const std::vector<TGridColumn>& columns) {
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ";;";
    text += columns[i].FieldName + "\t" + std::to_string(columns[i].Width) + "\t" + columns[i].Title;
  }
  return text;
}

std::vector<TGridColumn> GridLayoutFromString(const std::string& text) {
  std::vector<TGridColumn> columns;
  // Empty text gives no columns, which SetColumns then replaces with the defaults.
  if (text.empty()) return columns;
  for (const std::string& entry : Split(text, ";;")) {
    const std::vector<std::string> parts = Split(entry, "\t");
    if (parts.size() != 3 || !IsGridField(parts[0])) continue;
    int width = 0;
    // from_chars must use up the whole width text, so "12px" and "" are rejected, and widths
    // outside 1 to 500 are skipped too.
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), width);
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || width < 1 || width > 500) continue;
    // When a field repeats, its first entry wins and later ones are dropped.
    bool duplicate = false;
    for (const TGridColumn& c : columns) duplicate = duplicate || c.FieldName == parts[0];
    if (!duplicate) columns.push_back(TGridColumn{parts[0], width, parts[2]});
  }
  return columns;
}

TFieldGridModel::TFieldGridModel(QObject* parent) : QAbstractTableModel(parent), FTable(nullptr) {
  // The view has columns before any layout is read, so a layout that is never stored still shows
  // the defaults.
  FColumns = DefaultFieldGridColumns();
}

TFieldGridModel::~TFieldGridModel() {
  // A destructor must not throw, so a failure while dropping the table is swallowed here.
  try {
    DropTable();
  } catch (const std::exception&) {
    // The window is going; an in-memory table left behind goes with the process.
  }
}

// Field and index definitions must be in place before CreateTable. Exclusive mode and the "By
// Position" index are set after creation and before Open. FCreated is set right after creation, so
// DropTable still deletes the table if opening throws.
void TFieldGridModel::CreateTable(const std::string& tableName) {
  FTableName = tableName;
  FTable.SetDatabaseName("Memory");
  FTable.SetSessionName("Default");
  FTable.SetTableName(tableName);
  auto& fields = FTable.GetTableFieldDefs();
  fields.Add(kFieldPosition, db::ftInteger);
  fields.Add(kFieldSourceName, db::ftString, 50);
  fields.Add(kFieldDestName, db::ftString, 50);
  fields.Add(kFieldDefaultValue, db::ftString, 40);
  fields.Add(kFieldPrimaryKey, db::ftBoolean);
  auto& indexes = FTable.GetIndexDefs();
  indexes.Add("", "RecordID", db::ixPrimary | db::ixUnique);
  // This index gives the order that Refresh walks, so view rows follow "Position".
  indexes.Add("By Position", kFieldPosition, 0);
  trelsa::components::TTRELSATable::TCreateParams params;
  params.LocaleID = 0;
  params.UserMajorVersion = 1;
  params.UserMinorVersion = 0;
  params.Encrypted = false;
  params.IndexPageSize = 4096;
  params.BlobBlockSize = 512;
  params.LastAutoIncValue = 0;
  FTable.CreateTable(params);
  FCreated = true;
  FTable.SetExclusive(true);
  FTable.SetIndexName("By Position");
  FTable.Open();
  Refresh();
}

void TFieldGridModel::DropTable() {
  if (!FCreated) return;
  // The flag is cleared first, so a second call (for example from the destructor after an explicit
  // drop) does nothing.
  FCreated = false;
  FTable.Close();
  FTable.DeleteTable();
}

void TFieldGridModel::EmptyTable() {
  FTable.EmptyTable();
  // Every change calls Refresh. Between DisableControls and EnableControls, Refresh returns early,
  // so a batch of changes re-reads the table only once.
  Refresh();
}

void TFieldGridModel::AppendRow(int position, const std::string& source, const std::string& dest,
                                const std::string& defaultValue, bool primaryKey) {
  FTable.Append();
  FTable.FieldByName(kFieldPosition)->SetAsInteger(position);
  FTable.FieldByName(kFieldSourceName)->SetAsString(source);
  FTable.FieldByName(kFieldDestName)->SetAsString(dest);
  FTable.FieldByName(kFieldDefaultValue)->SetAsString(defaultValue);
  FTable.FieldByName(kFieldPrimaryKey)->SetAsBoolean(primaryKey);
  FTable.Post();
  Refresh();
}

void TFieldGridModel::First() { FTable.First(); }

bool TFieldGridModel::LocatePosition(int position) {
  // A linear scan in index order that stops with the matching row current.
  for (FTable.First(); !FTable.GetEOF(); FTable.Next()) {
    if (FTable.FieldByName(kFieldPosition)->GetAsInteger() == position) return true;
  }
  // Not found: the current row stays the last one, as after a failed search.
  if (!FTable.IsEmpty()) FTable.Last();
  return false;
}

int TFieldGridModel::CurrentPosition() {
  if (FTable.IsEmpty()) return -1;
  return FTable.FieldByName(kFieldPosition)->GetAsInteger();
}

// This acts on whichever row is current, so callers position the cursor first (for example with
// LocatePosition).
void TFieldGridModel::SetCurrentPosition(int position) {
  FTable.Edit();
  FTable.FieldByName(kFieldPosition)->SetAsInteger(position);
  FTable.Post();
  Refresh();
}

void TFieldGridModel::DeleteCurrent() {
  FTable.Delete();
  Refresh();
}

int64_t TFieldGridModel::RowCount() { return FTable.GetRecordCount(); }

void TFieldGridModel::EnableControls() {
  // Calls nest: Refresh keeps returning early until every DisableControls has been matched. Extra
  // calls at zero just refresh.
  if (FDisabled > 0) --FDisabled;
  Refresh();
}

// Nothing happens while updates are suspended or the table is closed, so a view that is not yet
// created shows no rows.
void TFieldGridModel::Refresh() {
  if (FDisabled > 0 || !FTable.GetActive()) return;
  beginResetModel();
  FRows.clear();
  // The loop below leaves the cursor at EOF. The bookmark puts back the row that CurrentPosition,
  // SetCurrentPosition and DeleteCurrent act on. An empty table has no bookmark to restore.
  const db::TBookmark current = FTable.IsEmpty() ? db::TBookmark() : FTable.GetBookmark();
  for (FTable.First(); !FTable.GetEOF(); FTable.Next()) {
    TRow row;
    row.Position = FTable.FieldByName(kFieldPosition)->GetAsInteger();
    row.Source = FTable.FieldByName(kFieldSourceName)->GetAsString();
    row.Dest = FTable.FieldByName(kFieldDestName)->GetAsString();
    row.Default = FTable.FieldByName(kFieldDefaultValue)->GetAsString();
    row.PrimaryKey = FTable.FieldByName(kFieldPrimaryKey)->GetAsBoolean();
    FRows.push_back(std::move(row));
  }
  if (!current.empty()) FTable.GotoBookmark(current);
  endResetModel();
}

// Searches the cached view rows, not the table, so the answer is only as fresh as the last
// Refresh.
int TFieldGridModel::RowOfPosition(int position) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Position == position) return static_cast<int>(i);
  return -1;
}

int TFieldGridModel::PositionOfRow(int row) const {
  if (row < 0 || row >= static_cast<int>(FRows.size())) return -1;
  return FRows[static_cast<size_t>(row)].Position;
}

void TFieldGridModel::SetColumns(const std::vector<TGridColumn>& columns) {
  beginResetModel();
  // An empty list falls back to the defaults, so the grid never has zero columns.
  FColumns = columns.empty() ? DefaultFieldGridColumns() : columns;
  endResetModel();
}

int TFieldGridModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TFieldGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TFieldGridModel::Cell(const TRow& row, const std::string& field) const {
  if (field == kFieldPosition) return row.Position;
  if (field == kFieldSourceName) return QAnsi(row.Source);
  if (field == kFieldDestName) return QAnsi(row.Dest);
  if (field == kFieldDefaultValue) return QAnsi(row.Default);
  // Primary key cells show "Yes" or stay blank rather than showing a checkbox or a boolean.
  if (field == kFieldPrimaryKey) return row.PrimaryKey ? QString("Yes") : QString();
  return QVariant();
}

QVariant TFieldGridModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes beyond the cached rows or columns, which can happen between a reset and the
  // view catching up.
  if (!index.isValid() || index.row() >= static_cast<int>(FRows.size()) ||
      index.column() >= static_cast<int>(FColumns.size()))
    return QVariant();
  const std::string& field = FColumns[static_cast<size_t>(index.column())].FieldName;
  if (role == Qt::DisplayRole) return Cell(FRows[static_cast<size_t>(index.row())], field);
  if (role == Qt::TextAlignmentRole && field == kFieldPrimaryKey) return QVariant(Qt::AlignCenter);
  return QVariant();
}

QVariant TFieldGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  // Row headers count from 1, and column headers show the layout's titles.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= static_cast<int>(FColumns.size())) return QVariant();
  return QAnsi(FColumns[static_cast<size_t>(section)].Title);
}

}  // namespace orvex
