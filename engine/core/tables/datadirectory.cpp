// The database directory: its lock file, its sorted list of shared table objects, opening and
// closing tables, the existence test, listings and progress reports.
#include "engine/core/tables/datadirectory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/flagscope.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

namespace {

// Guards GLocksMaker, because SetDirectoryLocksMaker may replace the maker while another thread
// constructs a directory and copies it.
std::mutex GLocksMakerSection;
// Empty until a maker is set; an empty maker makes the constructor fall back to MakeLockFileLocks.
TDirectoryLocksMaker GLocksMaker;

// The order FDataTableList is sorted by, and the test TakeIdleTable matches with: names are
// trimmed and compared ignoring case, so " Orders" and "ORDERS" are the same table.
int CompareTableNames(const std::string& a, const std::string& b) {
  return CompareTextNoCase(TrimText(a), TrimText(b));
}

}  // namespace

// Only directories constructed afterwards use the new maker; existing directories keep the manager
// they already made.
void SetDirectoryLocksMaker(TDirectoryLocksMaker maker) {
  std::lock_guard<std::mutex> guard(GLocksMakerSection);
  GLocksMaker = std::move(maker);
}

// The name's delimiters are normalized and it is trimmed before ExtractTableName sees it. The cut
// to MaxTableNameLength makes two names that agree in their first 60 characters find the same open
// table.
std::string BareTableName(const std::string& tableName, const std::string& extension) {
  std::string name = ExtractTableName(TrimText(NormalizePathDelimiters(tableName)), extension);
  if (name.size() > MaxTableNameLength) name.resize(MaxTableNameLength);
  return name;
}

// A remote directory makes no lock manager: FLocks stays null, and FReadOnly stays false until
// SetReadOnly gives the server's answer.
TDataDirectory::TDataDirectory(TDataSession* owner, const std::string& newName, const std::string& newDirectory)
    : FDataSession(owner), FName(newName.substr(0, MaxDataDirectoryNameLength)), FDirectory(newDirectory) {
  if (!owner->GetIsRemote()) {
    TDirectoryLocksMaker maker;
    {
      // The maker is copied under the lock and called after the lock is released, so a maker that
      // takes long does not block SetDirectoryLocksMaker.
      std::lock_guard<std::mutex> guard(GLocksMakerSection);
      maker = GLocksMaker;
    }
    FLocks = maker ? maker(*this) : MakeLockFileLocks(*this);
    // Open must come before GetReadOnly, because whether the lock file is only usable read-only is
    // learned when it is opened.
    FLocks->Open();
    FReadOnly = FLocks->GetReadOnly();
  }
}

// Reset can raise from its rollback. The lists and the lock manager are freed afterwards in either
// case.
TDataDirectory::~TDataDirectory() {
  try {
    Reset();
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; everything is freed below all the same.
  }
  // Set before the lists are emptied, so members that remove themselves on destruction get nullptr
  // back instead of erasing from a vector being popped. MayIdle also refuses from here on, so
  // tables closing now are not kept idle.
  FFreeing = true;
  while (!FQueryStatementList.empty()) FQueryStatementList.pop_back();
  while (!FDataCursorList.empty()) FDataCursorList.pop_back();
  // Holds raw pointers into FDataTableList, so it is cleared before the owning list frees the
  // tables.
  FTransactionDataTableList.clear();
  while (!FDataTableList.empty()) FDataTableList.pop_back();
  // A keepAtMost of 0 closes every idle table. The lock manager goes last because closing tables
  // may still use their lock entries.
  DropIdleTables(0);
  FLocks.reset();
}

// A remote or server-side database is named by its logical name; a local one by its path without
// the trailing delimiter.
std::string TDataDirectory::GetProperDataDirectoryName() const {
  if (GetIsRemote() || FDataSession->GetIsServer()) return FName;
  return ExcludeTrailingDelimiter(FDirectory);
}

bool TDataDirectory::GetIsRemote() const { return FDataSession->GetIsRemote(); }

bool TDataDirectory::GetInMemory() const { return IsMemoryDirectory(FName); }

uint16_t TDataDirectory::GetProgressPercent() const { return FDataSession->GetProgressPercent(); }

// The ILockDirectory form of the listing, copied out of the string list.
std::vector<std::string> TDataDirectory::GetTableNames() const {
  rtl::TStringList names;
  ListTableNames(names, false);
  std::vector<std::string> result;
  for (int i = 0; i < names.GetCount(); ++i) result.push_back(names[i]);
  return result;
}

// Declared noreturn: the engine's RaiseError leaves by raising, with the database name and the
// table name in the context.
void TDataDirectory::RaiseTableError(uint16_t code, const std::string& tableName) const {
  TErrorContext context;
  context.TableName = tableName;
  context.DatabaseName = GetProperDataDirectoryName();
  FDataSession->GetDataEngine().RaiseError(code, context);
}

void TDataDirectory::CheckNotReadOnly(const std::string& tableName) const {
  if (FReadOnly) RaiseTableError(TRELSA_OSEACCES, tableName);
}

// FResetting is held set through the steps, so MayIdle refuses and tables closed during the reset
// are freed rather than kept idle. The rollback is local only; remote databases skip it.
void TDataDirectory::Reset() {
  TFlagScope resetting(FResetting);
  if (!GetIsRemote()) RollbackTransaction(false);
  for (auto& statement : FQueryStatementList) statement->Reset();
  for (auto& cursor : FDataCursorList) cursor->Reset();
  for (auto& table : FDataTableList) table->Reset();
  // Idle tables are not listed members, so they are closed here rather than reset.
  DropIdleTables(0);
}

// ---- Cursors and statements ----

void TDataDirectory::AddDataCursor(std::unique_ptr<IDirectoryMember> cursor) {
  FDataCursorList.push_back(std::move(cursor));
}

void TDataDirectory::AddQueryStatement(std::unique_ptr<IDirectoryMember> statement) {
  FQueryStatementList.push_back(std::move(statement));
}

namespace {

// Matches by pointer identity. An unlisted member gives nullptr; otherwise ownership passes to the
// caller, which decides when the member is destroyed.
std::unique_ptr<IDirectoryMember> TakeMember(std::vector<std::unique_ptr<IDirectoryMember>>& list,
                                             IDirectoryMember* member) {
  auto it = std::find_if(list.begin(), list.end(), [member](const auto& m) { return m.get() == member; });
  if (it == list.end()) return nullptr;
  std::unique_ptr<IDirectoryMember> taken = std::move(*it);
  list.erase(it);
  return taken;
}

}  // namespace

std::unique_ptr<IDirectoryMember> TDataDirectory::RemoveDataCursor(IDirectoryMember* cursor) {
  // While the destructor pops the lists, the member is already owned by the list being emptied, so
  // nothing is taken.
  if (FFreeing) return nullptr;
  return TakeMember(FDataCursorList, cursor);
}

std::unique_ptr<IDirectoryMember> TDataDirectory::RemoveQueryStatement(IDirectoryMember* statement) {
  if (FFreeing) return nullptr;
  return TakeMember(FQueryStatementList, statement);
}

// ---- Callbacks ----

void TDataDirectory::CheckCallbacks(void* newClientData) {
  // Only callbacks that are set get the new client data; an unset callback keeps nullptr data.
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = newClientData;
  if (FLogCallback != nullptr) FLogClientData = newClientData;
  for (auto& cursor : FDataCursorList) cursor->CheckCallbacks(newClientData);
  for (auto& statement : FQueryStatementList) statement->CheckCallbacks(newClientData);
}

void TDataDirectory::SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
  FSteppedProgressClientData = clientData;
  FSteppedProgressCallback = callback;
}

void TDataDirectory::SetLogCallback(void* clientData, pLogCallback callback) {
  FLogClientData = clientData;
  FLogCallback = callback;
}

void TDataDirectory::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
  if (FSteppedProgressCallback == nullptr) return;
  // A remote step text is passed on unchanged; the server has already labelled it.
  if (GetIsRemote()) {
    FSteppedProgressCallback(FSteppedProgressClientData, step, percentDone);
    return;
  }
  TDataEngine& engine = FDataSession->GetDataEngine();
  const std::string fileName = ExtractTableName(step, std::string());
  // The extension counts only when the last dot follows the last '/'. For example, with
  // "/db/a.b/orders" the dot lies before the slash, so the extension is empty and nothing is
  // reported.
  const size_t dot = step.rfind('.');
  const size_t delimiter = step.rfind('/');
  const std::string extension =
      dot == std::string::npos || (delimiter != std::string::npos && dot < delimiter) ? std::string() : step.substr(dot);
  // The step's extension chooses the label: the data, index or BLOB extension appends " (data)", "
  // (indexes)" or " (BLOBs)" to the file name. Any other extension reports nothing.
  std::string text;
  if (CompareTextNoCase(extension, engine.GetDataExtension()) == 0)
    text = fileName + " (data)";
  else if (CompareTextNoCase(extension, engine.GetIndexExtension()) == 0)
    text = fileName + " (indexes)";
  else if (CompareTextNoCase(extension, engine.GetBlobExtension()) == 0)
    text = fileName + " (BLOBs)";
  else
    return;
  FSteppedProgressCallback(FSteppedProgressClientData, text, percentDone);
}

void TDataDirectory::DoLog(const std::string& logMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, logMessage);
}

// ---- The open-table list ----

bool TDataDirectory::FindTablePos(const std::string& tableName, size_t& pos) const {
  // Lower-bound search. For names A, C, E and a search for "D": mid 1 gives C < D, so low becomes
  // 2; mid 2 gives E > D, so high becomes 2. The result is false with pos 2, the insertion point.
  size_t low = 0;
  size_t high = FDataTableList.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const int c = CompareTableNames(FDataTableList[mid]->GetTableName(), tableName);
    if (c == 0) {
      pos = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  pos = low;
  return false;
}

TDataTable* TDataDirectory::FindDataTable(const std::string& tableName) const {
  size_t pos = 0;
  return FindTablePos(tableName, pos) ? FDataTableList[pos].get() : nullptr;
}

void TDataDirectory::InsertDataTable(std::unique_ptr<TDataTable> table) {
  size_t pos = 0;
  // The found or insertion position keeps the list sorted; a table whose name is already listed
  // goes in just before the existing entry.
  FindTablePos(table->GetTableName(), pos);
  FDataTableList.insert(FDataTableList.begin() + static_cast<std::ptrdiff_t>(pos), std::move(table));
}

// Also drops the pointer from the transaction list so no dangling entry remains. A table not in
// the list gives nullptr and changes nothing.
std::unique_ptr<TDataTable> TDataDirectory::DetachDataTable(TDataTable* table) {
  auto it = std::find_if(FDataTableList.begin(), FDataTableList.end(),
                         [table](const auto& entry) { return entry.get() == table; });
  if (it == FDataTableList.end()) return nullptr;
  std::unique_ptr<TDataTable> detached = std::move(*it);
  FDataTableList.erase(it);
  FTransactionDataTableList.erase(
      std::remove(FTransactionDataTableList.begin(), FTransactionDataTableList.end(), table),
      FTransactionDataTableList.end());
  return detached;
}

// Resetting the detached pointer destroys the table object; for an unlisted table it resets
// nullptr.
void TDataDirectory::FreeDataTable(TDataTable* table) { DetachDataTable(table).reset(); }

// ---- Opening and closing tables ----

namespace {

// Idle tables in the whole process: each holds up to four descriptors.
std::atomic<int> GIdleTableCount{0};
// Caps on idle tables: 64 in the process, 8 per directory, each kept for up to 30000 ms.
constexpr int kMaxIdleTables = 64;
constexpr size_t kMaxIdleTablesPerDirectory = 8;
constexpr uint32_t kIdleTableMs = 30000;

}  // namespace

// The use count of 1 is checked before CloseTable ends that use, so only a last use qualifies.
// Exclusive, temporary, transaction and parked tables, remote and in-memory databases, and
// directories that keep tables open or are being freed or reset never idle.
bool TDataDirectory::MayIdle(const TDataTable& table) const {
  return !FKeepTablesOpen && !FFreeing && !FResetting && !GetIsRemote() && !GetInMemory() && table.GetUseCount() == 1 &&
         !table.GetExclusive() && !table.GetTemporary() && !table.GetInTransaction() && !table.GetParked();
}

std::unique_ptr<TDataTable> TDataDirectory::TakeIdleTable(const std::string& tableName) {
  for (auto it = FIdleTables.begin(); it != FIdleTables.end(); ++it) {
    if (CompareTableNames(it->Table->GetTableName(), tableName) != 0) continue;
    std::unique_ptr<TDataTable> table = std::move(it->Table);
    FIdleTables.erase(it);
    GIdleTableCount.fetch_sub(1, std::memory_order_relaxed);
    return table;
  }
  return nullptr;
}

void TDataDirectory::KeepIdleTable(std::unique_ptr<TDataTable> table) {
  // Trims this directory to 7 (also dropping expired tables), so the new entry makes at most 8.
  DropIdleTables(kMaxIdleTablesPerDirectory - 1);
  // fetch_add reserves a process-wide slot. When 64 were already taken the reservation is undone,
  // and the table is destroyed as the parameter goes out of scope.
  if (GIdleTableCount.fetch_add(1, std::memory_order_relaxed) >= kMaxIdleTables) {
    GIdleTableCount.fetch_sub(1, std::memory_order_relaxed);
    return;  // the table closes as it goes
  }
  FIdleTables.push_back(TIdleTable{std::move(table), GetTicks()});
}

// Entries are appended in time order, so checking only the front for expiry is enough. A
// keepAtMost of 0 empties the list; SIZE_MAX drops only the expired ones.
void TDataDirectory::DropIdleTables(size_t keepAtMost) {
  const uint32_t now = GetTicks();
  while (!FIdleTables.empty() &&
         (FIdleTables.size() > keepAtMost || TicksBetween(FIdleTables.front().Since, now) >= kIdleTableMs)) {
    // Out of the list first; it closes as it goes.
    std::unique_ptr<TDataTable> table = std::move(FIdleTables.front().Table);
    FIdleTables.erase(FIdleTables.begin());
    GIdleTableCount.fetch_sub(1, std::memory_order_relaxed);
  }
}

TDataTable* TDataDirectory::OpenDataTable(const std::string& existingTableName,
                                          const std::string& existingErrorTableName, bool isExclusive,
                                          bool isTemporary, bool isResultSet, bool isSourceTable, bool isSystemOpen,
                                          bool doHeaderChecks) {
  // A use is counted for the client on a plain open and on a source that is also a result set, not
  // when only one of the two flags is set.
  const bool clientUse = (!isSourceTable && !isResultSet) || (isSourceTable && isResultSet);
  TDataTable* table = FindDataTable(existingTableName);
  // Idle tables are consulted only when no listed table has the name.
  if (table == nullptr && !FIdleTables.empty()) {
    // Expired idle tables are closed first, so a stale one is never taken back.
    DropIdleTables(SIZE_MAX);
    std::unique_ptr<TDataTable> idle = TakeIdleTable(existingTableName);
    // An idle table that cannot serve this open (exclusive, temporary or system open, or made with
    // other file kinds) is closed by idle.reset(), and a fresh table is created below.
    if (idle != nullptr && !isExclusive && !isTemporary && !isSystemOpen && idle->GetMadeWith() == GetTableFileKinds()) {
      // Taken back as the table met for the first time would be opened; its open finds out
      // whether the files it kept are still as it left them.
      idle->SetErrorTableName(existingErrorTableName);
      TDataTable* resumed = idle.get();
      InsertDataTable(std::move(idle));
      // The table is listed before OpenTable runs; if the open fails it is removed and freed, not
      // left listed half-open.
      try {
        resumed->OpenTable(false, doHeaderChecks);
      } catch (...) {
        FreeDataTable(resumed);
        throw;
      }
      if (FInTransaction && !FRestrictedTransaction && !isResultSet) resumed->StartTransaction();
      if (clientUse) resumed->IncClientUseCount();
      return resumed;
    }
    idle.reset();
  }
  if (table != nullptr) {
    // A system open of a listed table returns it without reopening it and without counting a use.
    if (isSystemOpen) return table;
    table->SetParkedKey(std::string(), 0);
    // A table held only by the transaction (use count 0) may be opened exclusively. Otherwise,
    // while the table is used or kept open, an exclusive request or an exclusive table raises.
    if (table->GetUseCount() > 0 || table->GetInTransaction() || FKeepTablesOpen) {
      if ((table->GetExclusive() || isExclusive) && (table->GetUseCount() > 0 || !table->GetInTransaction()))
        RaiseTableError(TRELSA_OSEACCES, table->GetProperTableName());
      table->OpenTable(false, doHeaderChecks);
    } else {
      table->SetExclusive(isExclusive);
      table->SetTemporary(isTemporary);
      table->OpenTable(false, doHeaderChecks);
      if (FInTransaction && !FRestrictedTransaction && !isResultSet) table->StartTransaction();
    }
    if (clientUse) table->IncClientUseCount();
    return table;
  }
  // A new table inherits the database's read-only flag. A system open counts no client use.
  auto created = std::make_unique<TDataTable>(this);
  created->SetTableName(existingTableName);
  created->SetErrorTableName(existingErrorTableName);
  created->SetExclusive(isExclusive);
  created->SetTemporary(isTemporary);
  created->SetReadOnly(FReadOnly);
  created->OpenTable(isSystemOpen, doHeaderChecks);
  if (FInTransaction && !FRestrictedTransaction && !isResultSet) created->StartTransaction();
  if (!isSystemOpen && clientUse) created->IncClientUseCount();
  table = created.get();
  InsertDataTable(std::move(created));
  return table;
}

void TDataDirectory::CloseDataTable(TDataTable* existingDataTable, bool freeIfTemporary, bool isResultSet,
                                    bool isSourceTable, bool isSystemOpen) {
  // nullptr is ignored; a table not listed on this directory raises.
  if (existingDataTable == nullptr) return;
  const auto it = std::find_if(FDataTableList.begin(), FDataTableList.end(),
                               [existingDataTable](const auto& entry) { return entry.get() == existingDataTable; });
  if (it == FDataTableList.end()) RaiseTableError(TRELSA_OSENOENT, existingDataTable->GetProperTableName());
  TDataTable* table = existingDataTable;
  if (isSystemOpen) {
    table->CloseTable(freeIfTemporary, true);
    if (table->GetUseCount() == 0 && !table->GetInTransaction()) FreeDataTable(table);
    return;
  }
  // MayIdle is evaluated before CloseTable ends the use, which is why it requires a use count of
  // exactly 1.
  if (table->GetUseCount() > 0) table->CloseTable(freeIfTemporary, false, MayIdle(*table));
  // A parked table with no uses stays listed for TakeParkedDataTable.
  const bool parked = table->GetParked() && table->GetUseCount() == 0;
  if (!parked && table->GetUseCount() == 0 && !table->GetInTransaction() &&
      (!FKeepTablesOpen || table->GetExclusive())) {
    if (table->GetIdle()) {
      while (table->GetClientUseCount() > 0) table->DecClientUseCount();
      KeepIdleTable(DetachDataTable(table));
    } else {
      FreeDataTable(table);
    }
  } else if ((!isSourceTable && !isResultSet) || (isSourceTable && isResultSet)) {
    table->DecClientUseCount();
  }
}

void TDataDirectory::CloseUnusedTables() {
  // Walks from the end so that removing entry i-1 leaves the earlier positions valid. The size
  // test skips positions past a list that shrank by more.
  for (size_t i = FDataTableList.size(); i > 0; --i) {
    if (i > FDataTableList.size()) continue;
    TDataTable* table = FDataTableList[i - 1].get();
    if (table->GetUseCount() == 0) {
      // The park is cleared first so that parked tables close as well.
      table->SetParkedKey(std::string(), 0);
      CloseDataTable(table, true, false, false, false);
    }
  }
}

bool TDataDirectory::ParkDataTable(TDataTable* table, const std::string& key, std::string shape) {
  constexpr size_t kMaxParkedTables = 8;
  if (table == nullptr || key.empty() || table->GetUseCount() != 1 || table->GetInTransaction() ||
      !table->GetExclusive() || !table->GetTemporary() || GetIsRemote())
    return false;
  // Only parked tables with no uses are counted. With 8 such tables the oldest by sequence is
  // freed, for example 8 become 7 and this table makes 8 again.
  TDataTable* oldest = nullptr;
  size_t parked = 0;
  for (const auto& entry : FDataTableList) {
    if (!entry->GetParked() || entry->GetUseCount() != 0) continue;
    ++parked;
    if (oldest == nullptr || entry->GetParkedSequence() < oldest->GetParkedSequence()) oldest = entry.get();
  }
  if (parked >= kMaxParkedTables && oldest != nullptr) {
    oldest->SetParkedKey(std::string(), 0);
    FreeDataTable(oldest);
  }
  // The pre-increment makes the first sequence 1, since 0 goes with the empty key of a table that
  // is not parked.
  table->SetParkedKey(key, ++FParkSequence);
  table->SetParkedShape(std::move(shape));
  return true;
}

void TDataDirectory::AdoptCreatedDataTable(std::unique_ptr<TDataTable> table) {
  // The creation's own use ends here; the cursor's open counts the next. The index cache makes
  // room as it would for an open of the files (the creation kept every block of its own).
  table->DecUseCount();
  table->GetIndexFile()->SetBufferAll(false);
  InsertDataTable(std::move(table));
}

// Only a table with no uses matches. An empty key returns an empty name at once and never matches
// an unparked table.
std::string TDataDirectory::TakeParkedDataTable(const std::string& key, std::string* shape) {
  if (key.empty()) return std::string();
  for (const auto& entry : FDataTableList) {
    if (entry->GetUseCount() != 0 || entry->GetParkedKey() != key) continue;
    entry->SetParkedKey(std::string(), 0);
    if (shape != nullptr) *shape = entry->GetParkedShape();
    entry->SetParkedShape(std::string());
    return entry->GetTableName();
  }
  return std::string();
}

// FKeepTablesOpen is restored on both paths, including when CloseTable raises.
void TDataDirectory::CloseKeptTable(TDataTable& table) {
  const bool keep = FKeepTablesOpen;
  FKeepTablesOpen = false;
  try {
    table.CloseTable(true, false);
  } catch (...) {
    FKeepTablesOpen = keep;
    throw;
  }
  FKeepTablesOpen = keep;
}

// ---- Existence, names and listings ----

bool TDataDirectory::DataTableExists(const std::string& searchTableName, bool openOnly, bool isTemporary) {
  TDataEngine& engine = FDataSession->GetDataEngine();
  const std::string extension = isTemporary ? engine.GetDataTempExtension() : engine.GetDataExtension();
  // An open table counts first, matched by its bare name under the data or temporary extension.
  // openOnly stops there, and a remote database asks the server.
  if (FindDataTable(BareTableName(searchTableName, extension)) != nullptr) return true;
  if (openOnly) return false;
  if (GetIsRemote()) return RemoteDataTableExists(searchTableName);
  std::string fileName =
      ReplaceFileExtension(NormalizePathDelimiters(searchTableName), engine.GetDataExtension(), extension);
  // A name without path information is looked up in this directory.
  if (!HasPathInfo(fileName)) fileName = FDirectory + fileName;
  return GetFileTable().FileExists(fileName, GetInMemory(), false);
}

std::string TDataDirectory::GetTempDataTableName() {
  // The prefix is at most the first 5 digits of the thread id's absolute value, and the counter
  // rises until no table has the name. For thread id 123456789 the first try is "123450" plus the
  // data extension.
  const std::string prefix = std::to_string(std::llabs(static_cast<long long>(GetThreadID()))).substr(0, 5);
  const std::string extension = FDataSession->GetDataEngine().GetDataExtension();
  for (uint64_t counter = 0;; ++counter) {
    const std::string name = prefix + std::to_string(counter) + extension;
    if (!DataTableExists(name, false, true)) return name;
  }
}

void TDataDirectory::ListTableNames(rtl::TStringList& tableNameList, bool partialDirectory) const {
  // The list is cleared first, so a remote listing or one that finds nothing leaves it empty.
  tableNameList.Clear();
  if (GetIsRemote()) return RemoteListTableNames(tableNameList);
  const std::string extension = FDataSession->GetDataEngine().GetDataExtension();
  std::vector<std::string> names;
  if (!partialDirectory) {
    GetFileTable().GetFileNames(GetInMemory(), FDirectory + "*" + extension, false, false, names);
  } else if (GetInMemory()) {
    GetFileTable().GetFileNames(true, ExcludeTrailingDelimiter(FDirectory) + "*/*" + extension, false, false, names);
  } else {
    // Every directory whose path begins with this one's: its siblings that share its name as a
    // prefix, and itself.
    const std::filesystem::path own(ExcludeTrailingDelimiter(FDirectory));
    const std::string prefix = own.filename().string();
    std::error_code error;
    std::vector<std::string> directories;
    // The error_code overloads make an unreadable parent or entry end the scan or skip the entry
    // instead of raising.
    for (const auto& entry : std::filesystem::directory_iterator(own.parent_path(), error)) {
      if (!entry.is_directory(error)) continue;
      const std::string name = entry.path().filename().string();
      // The prefix matches ignoring case. For a directory "Data", the siblings "data2" and
      // "DataOld" are listed along with itself.
      if (name.size() >= prefix.size() && CompareTextNoCase(name.substr(0, prefix.size()), prefix) == 0)
        directories.push_back(IncludeTrailingDelimiter(entry.path().string()));
    }
    // The directories are sorted so that their tables are listed in a stable order.
    std::sort(directories.begin(), directories.end());
    for (const std::string& directory : directories) {
      std::vector<std::string> found;
      GetFileTable().GetFileNames(false, directory + "*" + extension, false, false, found);
      names.insert(names.end(), found.begin(), found.end());
    }
  }
  for (const std::string& name : names) tableNameList.Add(name);
}

void TDataDirectory::DoTransactionTrigger(uint8_t triggerType, const rtl::TStringList* tables) {
  // With triggers suppressed nothing is raised; a nullptr table list is passed on as an empty one.
  if (FSuppressTriggers) return;
  const rtl::TStringList none;
  FDataSession->GetDataEngine().TransactionTrigger(triggerType, FDataSession, this, tables != nullptr ? *tables : none);
}

}  // namespace trelsa
