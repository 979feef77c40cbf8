// The map editor's field grid: a Qt model over the in-memory engine table that holds the field
// rules of the selected table definition, one row per rule in "Position" order.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "engine/components/table.h"

namespace orvex {

// One column as shown and as stored with the window's state: the field, its width in
// characters and its title.
struct TGridColumn {
  std::string FieldName;
  int Width = 10;
  std::string Title;
  bool operator==(const TGridColumn&) const = default;
};

// The columns shown when no layout is stored ("Default Value" is not shown).
const std::vector<TGridColumn>& DefaultFieldGridColumns();
// The stored form of a layout: "field<tab>width<tab>title" per column, joined with ";;".
std::string GridLayoutToString(const std::vector<TGridColumn>& columns);
// Reads a stored layout; entries that name no field of the grid or have no sensible width are
// left out, and a layout with nothing left is empty.
std::vector<TGridColumn> GridLayoutFromString(const std::string& text);

// The grid table's field names.
extern const char* const kFieldPosition;
extern const char* const kFieldSourceName;
extern const char* const kFieldDestName;
extern const char* const kFieldDefaultValue;
extern const char* const kFieldPrimaryKey;

class TFieldGridModel : public QAbstractTableModel {
 public:
  explicit TFieldGridModel(QObject* parent = nullptr);
  ~TFieldGridModel() override;

  // Creates the in-memory table under the name and opens it exclusively on "By Position".
  void CreateTable(const std::string& tableName);
  // Closes the table and deletes it from the in-memory database.
  void DropTable();
  trelsa::components::TTRELSATable& Table() { return FTable; }
  const std::string& TableName() const { return FTableName; }

  // ---- The table ----
  // Deletes every row.
  void EmptyTable();
  void AppendRow(int position, const std::string& source, const std::string& dest, const std::string& defaultValue,
                 bool primaryKey);
  void First();
  // Makes the row of that position current; false when there is none.
  bool LocatePosition(int position);
  // The current row's "Position"; -1 when the table is empty.
  int CurrentPosition();
  // Sets the current row's "Position".
  void SetCurrentPosition(int position);
  void DeleteCurrent();
  int64_t RowCount();

  // Suspends the view's updates; EnableControls re-reads the table.
  void DisableControls() { ++FDisabled; }
  void EnableControls();
  // Re-reads the rows from the table for the view.
  void Refresh();
  // The row (in the view) of a position, -1 when absent; the position of a view row.
  int RowOfPosition(int position) const;
  int PositionOfRow(int row) const;

  void SetColumns(const std::vector<TGridColumn>& columns);
  const std::vector<TGridColumn>& Columns() const { return FColumns; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct TRow {
    int Position = 0;
    std::string Source, Dest, Default;
    bool PrimaryKey = false;
  };
  QVariant Cell(const TRow& row, const std::string& field) const;

  trelsa::components::TTRELSATable FTable;
  std::string FTableName;
  bool FCreated = false;
  int FDisabled = 0;
  std::vector<TRow> FRows;
  std::vector<TGridColumn> FColumns;
};

}  // namespace orvex
