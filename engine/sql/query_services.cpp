// The evaluator services of SQL statements: IN sub-selects answered through the sub-query's filter,
// LASTAUTOINC and IDENT_CURRENT of the tables a statement opened, and TEXTSEARCH and TEXTOCCURS on
// the fields of its tables. Nodes of no statement running on this thread go to the cursor's services.
#include <mutex>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_services.h"
#include "engine/foundation/localestringlist.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// The statements executing on this thread, innermost last.
thread_local std::vector<TDataQuery*> GExecuting;

// Depth-first search of a statement tree, through sub-queries and then merged queries, for the
// given pointer. Only addresses are compared, so any object pointer can be passed in.
bool TreeHasQuery(const TDataQuery* top, const void* query) {
  if (top == query) return true;
  for (const auto& sub : top->FSubQueries)
    if (TreeHasQuery(sub.get(), query)) return true;
  for (const auto& merge : top->FMergeQueries)
    if (TreeHasQuery(merge.get(), query)) return true;
  return false;
}

// The query's own source and extra tables are checked before its sub-queries and merged queries.
// The result is the innermost query that holds the table, or null if none does.
TDataQuery* TreeQueryOfTable(TDataQuery* top, const TSourceTable* table) {
  for (const auto& t : top->FSourceTables)
    if (t.get() == table) return top;
  for (const auto& t : top->FExtraTables)
    if (t.get() == table) return top;
  for (const auto& sub : top->FSubQueries)
    if (TDataQuery* q = TreeQueryOfTable(sub.get(), table)) return q;
  for (const auto& merge : top->FMergeQueries)
    if (TDataQuery* q = TreeQueryOfTable(merge.get(), table)) return q;
  return nullptr;
}

// Gives the pointer back, typed as a query, only when it belongs to the tree of a statement
// running on this thread. Any other pointer gives null, and callers then fall back to the cursor's
// services.
TDataQuery* ExecutingQuery(const void* query) {
  if (query == nullptr) return nullptr;
  for (TDataQuery* top : GExecuting)
    if (TreeHasQuery(top, query)) return static_cast<TDataQuery*>(const_cast<void*>(query));
  return nullptr;
}

// Statements are searched outermost first, and the first tree that holds the table supplies its
// query. A null table gives null.
TDataQuery* ExecutingTableQuery(const TSourceTable* table) {
  if (table == nullptr) return nullptr;
  for (TDataQuery* top : GExecuting)
    if (TDataQuery* q = TreeQueryOfTable(top, table)) return q;
  return nullptr;
}

// A search of stop words only finds no record, as through the full-text index.
bool OnlyStopWords(TDataCursor& cursor, const std::string& fieldName, const std::string& text) {
  // An empty word list passes every check and returns true, so TextSearch then reports no match
  // without reading the field.
  const std::vector<std::string> words = cursor.BuildTextWordList(fieldName, text, true);
  TLocaleStringList stop;
  stop.SetLocaleID(cursor.GetTableLocaleID());
  for (const std::string& w : cursor.GetTextParams().StopWords) stop.Add(w);
  int index = 0;
  // A word ending in '*' is a prefix search and never counts as a stop word. One such word, or one
  // word missing from the stop list, ends the search with false.
  for (const std::string& w : words)
    if ((!w.empty() && w.back() == '*') || !stop.Find(w, index)) return false;
  return true;
}

class TQueryEvaluatorServices final : public IEvaluatorServices {
 public:
  bool TextSearch(TExpToken* FieldToken, const char* Words, int32_t WordsLength, const char* FieldText,
                  int32_t FieldLength) override {
    // Only a field of a table opened by a running statement uses that statement's cursor. Any
    // other field is answered by the cursor services.
    TDataCursor* cursor = StatementCursor(FieldToken);
    if (cursor == nullptr) return CursorEvaluatorServices().TextSearch(FieldToken, Words, WordsLength, FieldText, FieldLength);
    // A negative WordsLength is taken as zero, which gives an empty search text.
    if (OnlyStopWords(*cursor, FieldToken->GetFieldName(), std::string(Words, static_cast<size_t>(std::max(WordsLength, 0)))))
      return false;
    return cursor->TextSearch(FieldToken->GetFieldNumber(), FieldToken->GetFieldName(), Words, WordsLength, FieldText,
                              FieldLength);
  }

  int32_t TextOccurs(TExpToken* FieldToken, const char* Words, int32_t WordsLength, const char* FieldText,
                     int32_t FieldLength) override {
    // TEXTOCCURS has no stop-word check, unlike TextSearch. The count comes straight from the
    // statement's cursor.
    TDataCursor* cursor = StatementCursor(FieldToken);
    if (cursor == nullptr) return CursorEvaluatorServices().TextOccurs(FieldToken, Words, WordsLength, FieldText, FieldLength);
    return cursor->TextOccurs(FieldToken->GetFieldNumber(), FieldToken->GetFieldName(), Words, WordsLength, FieldText,
                              FieldLength);
  }

  int64_t LastAutoIncID(TExpToken* FunctionToken) override {
    // The function token's data source is the table named in LASTAUTOINC() or IDENT_CURRENT(). A
    // null token gives a null table here.
    TSourceTable* table = FunctionToken != nullptr ? FunctionToken->GetDataSource() : nullptr;
    if (TDataQuery* query = ExecutingTableQuery(table)) {
      // The last auto-increment value is read from the cursor this statement opened for the table,
      // so that cursor must exist and be open.
      if (table->FDataCursor == nullptr || !table->FDataCursor->GetIsOpen())
        query->ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
      return table->FDataCursor->GetLastAutoIncID();
    }
    // A statement's function where no table could be opened for it.
    if (FunctionToken != nullptr && table == nullptr) {
      // The token belongs to a running statement but resolved to no table, so the function is
      // rejected as illegal use.
      if (TDataQuery* query = ExecutingQuery(FunctionToken->GetSourceObject()))
        query->ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    }
    // Tokens of no running statement are answered by the cursor services.
    return CursorEvaluatorServices().LastAutoIncID(FunctionToken);
  }

  int64_t SubSelectRecordCount(TExpToken* Node) override {
    // Argument 1 of the IN node is the sub-query's column. Its source object identifies the
    // sub-query that owns it.
    const TExpToken* column = Node != nullptr ? Node->GetArgumentExpToken(1) : nullptr;
    TDataQuery* sub = column != nullptr ? ExecutingQuery(column->GetSourceObject()) : nullptr;
    // Only a plain IN sub-select of a running statement is answered by match counting here.
    if (sub == nullptr || sub->FSubSelectType != TSubSelectType::stSubSelect)
      return CursorEvaluatorServices().SubSelectRecordCount(Node);
    return sub->SubSelectMatchCount(Node);
  }

 private:
  // Returns the table's cursor only when a running statement holds the table. That cursor itself
  // may still be null.
  static TDataCursor* StatementCursor(const TExpToken* fieldToken) {
    TSourceTable* table = fieldToken != nullptr ? fieldToken->GetDataSource() : nullptr;
    if (ExecutingTableQuery(table) == nullptr) return nullptr;
    return table->FDataCursor;
  }
};

// A single instance serves every thread. It has no fields, and per-thread state lives only in
// GExecuting.
TQueryEvaluatorServices GServices;
std::once_flag GRegistered;

}  // namespace

void RegisterQueryEvaluatorServices() {
  // call_once installs the services only once, even when registration is repeated or runs
  // concurrently.
  std::call_once(GRegistered, [] { SetEvaluatorServices(&GServices); });
}

// Scopes must nest. The destructor pops the last pushed statement, so destroying scopes out of
// order would remove another statement from the list.
TExecutingStatementScope::TExecutingStatementScope(TDataQuery* query) { GExecuting.push_back(query); }
TExecutingStatementScope::~TExecutingStatementScope() { GExecuting.pop_back(); }

}  // namespace trelsa
