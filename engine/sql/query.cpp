// The query node's life, the statement kinds and their rights, the plan lines, and the source
// tables as the parser names them.
#include "engine/sql/query.h"

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Each statement kind's display name and the database right it needs; HasRight is false for START
// TRANSACTION, ROLLBACK and COMMIT, whose Right field is then never read.
struct TKindInfo {
  const char* Name;
  bool HasRight;
  TDatabaseRight Right;
};

// The table is indexed by kind - 1, so its rows must follow the TStatementKind numbering. For
// example, skUpdate (3) reads kinds[2], which is "UPDATE".
const TKindInfo* KindInfo(uint8_t kind) {
  static const TKindInfo kinds[] = {
      {"SELECT", true, drRead},          {"INSERT", true, drInsert},         {"UPDATE", true, drUpdate},
      {"DELETE", true, drDelete},        {"CREATE TABLE", true, drCreate},   {"ALTER TABLE", true, drAlter},
      {"EMPTY TABLE", true, drDelete},   {"OPTIMIZE TABLE", true, drMaintain}, {"EXPORT TABLE", true, drRead},
      {"IMPORT TABLE", true, drInsert},  {"VERIFY TABLE", true, drMaintain}, {"REPAIR TABLE", true, drMaintain},
      {"UPGRADE TABLE", true, drMaintain}, {"DROP TABLE", true, drDrop},    {"RENAME TABLE", true, drRename},
      {"CREATE INDEX", true, drCreate},  {"DROP INDEX", true, drDrop},       {"START TRANSACTION", false, drRead},
      {"ROLLBACK", false, drRead},       {"COMMIT", false, drRead},          {"BACKUP", true, drBackup},
      {"RESTORE", true, drRestore},
  };
  // skNone (0) and any value above skRestore (22) have no entry and give null. The kind is
  // unsigned, so nothing lies below zero.
  if (kind < skSelect || kind > skRestore) return nullptr;
  return &kinds[kind - 1];
}

// The characters after which AddPlanLine may wrap a line; a lone CR or LF counts as one.
bool IsPlanBreak(char c) { return c == ' ' || c == ',' || c == '-' || c == '\r' || c == '\n'; }

}  // namespace

std::string StatementTypeName(uint8_t kind) {
  const TKindInfo* info = KindInfo(kind);
  return info == nullptr ? "UNKNOWN" : info->Name;
}

// Right is left unchanged whenever the result is false.
bool StatementRight(uint8_t kind, TDatabaseRight& right) {
  const TKindInfo* info = KindInfo(kind);
  if (info == nullptr || !info->HasRight) return false;
  right = info->Right;
  return true;
}

// ---- Statement parts ----

void TResultField::SetFieldName(const std::string& value) {
  // Setting the same name again changes nothing, including the result name.
  if (value == FFieldName) return;
  FFieldName = value;
  // Only an empty result name takes the field name, so a result name set earlier is never replaced
  // here.
  if (FResultName.empty() && value != "*") FResultName = value;
}

// Sorting and searching of the correlation names both use this comparison, so names that differ
// only in case count as equal.
int TSourceAliasStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  return CompareTextNoCase(s1, s2);
}

// ---- Source tables ----

TSourceTable::~TSourceTable() {
  // Joins and scan tokens are released before the cursor and database they may refer to.
  FJoins.clear();
  FJoinScanTokens.reset();
  FCurRecordBuffer.clear();
  try {
    // The cursor is freed before its database is closed through that database's own session.
    TDataCursor::Free(FDataCursor);
    if (FDataDirectory != nullptr) FDataDirectory->GetDataSession()->CloseDataDirectory(FDataDirectory, false);
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; the database releases what is left.
  }
}

void TSourceTable::SetTableName(const std::string& value) {
  // The statement's own database supplies the server flag and the table file extension used below.
  if ((FDataCursor != nullptr && FDataCursor->GetIsOpen()) || value == FTableName) return;
  TDataDirectory* own = FDataQuery->GetDataDirectory();
  const bool server = own->GetDataSession()->GetIsServer();
  const std::string extension = own->GetDataSession()->GetDataEngine().GetDataExtension();
  // Delimiters are normalised first so that find_last_of("/:") finds where the path ends.
  const std::string name = NormalizePathDelimiters(value);
  if (HasPathInfo(name)) {
    FTableName = ExtractTableName(name, extension);
    // The path keeps its trailing delimiter. For example, "db/cust" gives "db/", which each branch
    // below strips or trims as its case needs.
    const std::string path = name.substr(0, name.find_last_of("/:") + 1);
    if (server)
      FDirectoryName = StripDelimiters(path);
    else if (IsMemoryDirectory(path))
      FDirectoryName = "Memory";
    else
      FDirectoryName = ExcludeTrailingDelimiter(path);
  } else {
    // Without a path, only the extension is removed, and the database comes from the statement:
    // its name on a server, "Memory", or its directory.
    FTableName = RemoveFileExtension(name, extension);
    if (server)
      FDirectoryName = own->GetName();
    else if (own->GetInMemory())
      FDirectoryName = "Memory";
    else
      FDirectoryName = own->GetDirectory();
  }
  // A correlation name that was already given survives a change of table name.
  if (FAliasName.empty()) FAliasName = FTableName;
}

void TSourceTable::SetAliasName(const std::string& value) {
  if ((FDataCursor != nullptr && FDataCursor->GetIsOpen()) || value == FAliasName) return;
  // Clearing the correlation name falls back to the current table name.
  FAliasName = value.empty() ? FTableName : value;
}

// ---- The query node ----

TDataQuery::TDataQuery(TQueryStatement* owner)
    : FQueryStatement(owner), FStopWords(std::make_unique<rtl::TStringList>()) {}

TDataQuery::~TDataQuery() {
  FFields.reset();
  FTransactionTables.reset();
  FStopWords.reset();
  // Joins drop their filters on their targets' cursors: all of them go while every table stands.
  for (auto& table : FSourceTables) table->FJoins.clear();
  FSourceTables.clear();
  FExtraTables.clear();
  FLastSmallestTable.clear();
  FJoinExpressions.clear();
  // CloseResultTable can throw; the destructor must finish releasing the remaining parts.
  try {
    CloseResultTable();
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; the database releases what is left.
  }
  FResultFields.clear();
  FHiddenResultFields.clear();
  FUpdateFields.clear();
  FUpdateValues.clear();
  FCreateFields.clear();
  FCreateIndexes.clear();
  FCreateTextIndex.reset();
  FFieldDefinitions.clear();
  FOrderByFields.clear();
  FGroupByFields.clear();
  FWhereExpressionTokens.reset();
  FHavingExpressionTokens.reset();
  FScanExpressionTokens.reset();
  FTempScanExpressionTokens.reset();
  for (auto& fast : FFastScans) fast.reset();
  FFastScansReady = false;
  FColumnCopies.clear();
  // The column-copy plan belongs to one result cursor; clearing this makes the next result plan it
  // again.
  FColumnCopiesFor = nullptr;
  FSubQueries.clear();
  FMergeQueries.clear();
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> newSubQuery) { FSubQueries.push_back(std::move(newSubQuery)); }

void TDataQuery::AddMergeQuery(std::unique_ptr<TDataQuery> newMergeQuery) {
  FMergeQueries.push_back(std::move(newMergeQuery));
}

// Kinds without a right (the transaction statements) skip the session's rights check entirely.
void TDataQuery::CheckStatementRights(TDataDirectory* dataDirectory) {
  TDatabaseRight right;
  if (StatementRight(FQueryType, right)) GetDataSession()->DoCheckRights(dataDirectory, right);
}

// The result is parked first, then both pointers are cleared before release, so a second call
// finds nothing to free or close.
void TDataQuery::CloseResultTable() {
  ParkResultTable();
  TDataCursor* result = FResultTable;
  FResultTable = nullptr;
  FColumnCopiesFor = nullptr;
  // An in-place result is not freed here.
  if (!FInPlaceResult) TDataCursor::Free(result);
  TDataDirectory* directory = FResultDataDirectory;
  FResultDataDirectory = nullptr;
  if (directory != nullptr) directory->GetDataSession()->CloseDataDirectory(directory, false);
}

void TDataQuery::ExecuteError(const std::string& errorMessage) const { FQueryStatement->ExecuteError(errorMessage); }

// These accessors forward to the owning statement; only the locale is kept by the query itself.
TSQLParser& TDataQuery::Parser() const { return *FQueryStatement->GetExpressionParser(); }
TExpressionVerifier& TDataQuery::Verifier() const { return *FQueryStatement->GetExpressionVerifier(); }
TDataDirectory* TDataQuery::GetDataDirectory() const { return FQueryStatement->GetDataDirectory(); }
TDataSession* TDataQuery::GetDataSession() const { return FQueryStatement->GetDataSession(); }
uint16_t TDataQuery::GetProgressPercent() const { return FQueryStatement->GetProgressPercent(); }
bool TDataQuery::GetGeneratePlan() const { return FQueryStatement->GetGeneratePlan(); }
int32_t TDataQuery::GetLocaleID() const { return FLocaleID; }

// Wraps at 80 columns after the last blank, comma, hyphen or line break of the line; quoted text
// is never broken, and a line without a break character stays whole.
void TDataQuery::AddPlanLine(const std::string& text) {
  constexpr size_t kWidth = 80;
  std::string out;
  size_t lineStart = 0;
  size_t lastBreak = std::string::npos;  // position in out just after the line's last break
  // While inside quotes, this holds the opening quote character; the same character closes the
  // quote, and nothing in between can be a break.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      out += c;
      quote = c;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      lineStart = out.size();
      lastBreak = std::string::npos;
      continue;
    } else {
      out += c;
      if (IsPlanBreak(c)) lastBreak = out.size();
    }
    // A wrap needs a line longer than 80 characters and a break that lies after the start of that
    // line.
    if (out.size() - lineStart <= kWidth || lastBreak == std::string::npos || lastBreak <= lineStart) continue;
    // No wrap happens when everything from the last break to the end of the text is break
    // characters, so trailing separators never start a line of their own.
    bool onlyBreaks = true;
    for (size_t k = lastBreak; k < out.size() && onlyBreaks; ++k) onlyBreaks = IsPlanBreak(out[k]);
    for (size_t k = i + 1; k < text.size() && onlyBreaks; ++k) onlyBreaks = IsPlanBreak(text[k]);
    if (onlyBreaks) continue;
    // Example: an 81-character line whose last blank is at 70 gets lastBreak 71. CR LF goes in at
    // 71, the blank stays on the first line, and the new line starts at 73 with the 10 characters
    // that followed.
    out.insert(lastBreak, "\r\n");
    lineStart = lastBreak + 2;
    lastBreak = std::string::npos;
  }
  // The wrapped text is added as one plan item, with its lines joined by CR LF.
  FQueryStatement->GetPlan().Add(out);
}

}  // namespace trelsa
