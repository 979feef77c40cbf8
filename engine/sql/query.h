// The parsed form of one SQL statement: TDataQuery nodes (the statement, its IN sub-selects, the
// SELECT feeding an INSERT, UNION/INTERSECT/EXCEPT operands) with their statement parts, the
// statement kinds and the rights they need, and the source tables as the parser names them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/core/files/tabledefs.h"
#include "engine/foundation/strutils.h"
#include "engine/foundation/textforms.h"
#include "engine/sql/query_like.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

class TDataCursor;
struct TEqualKeyProbe;
class TDataDirectory;
class TDataSession;
class TDataQuery;
class TExpressionVerifier;
class TQueryStatement;
class TSQLParser;
struct TTokenMark;

// Statement kinds (one byte; the query component and the server use the same numbers).
enum TStatementKind : uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skEmptyTable = 7,
  skOptimizeTable = 8,
  skExportTable = 9,
  skImportTable = 10,
  skVerifyTable = 11,
  skRepairTable = 12,
  skUpgradeTable = 13,
  skDropTable = 14,
  skRenameTable = 15,
  skCreateIndex = 16,
  skDropIndex = 17,
  skStartTransaction = 18,
  skRollback = 19,
  skCommit = 20,
  skBackup = 21,
  skRestore = 22,
};

// The rights of a server user on a database (bit numbers of the Int32 rights set).
enum TDatabaseRight : uint8_t {
  drRead = 0, drInsert = 1, drUpdate = 2, drDelete = 3, drCreate = 4, drAlter = 5, drDrop = 6,
  drRename = 7, drMaintain = 8, drBackup = 9, drRestore = 10,
};

// "SELECT", "CREATE TABLE", ...; "UNKNOWN" for any other kind.
std::string StatementTypeName(uint8_t kind);
// The right a kind needs; False for the kinds that need none.
bool StatementRight(uint8_t kind, TDatabaseRight& right);

enum class TSubSelectType : uint8_t { stNone, stInsertSelect, stSubSelect };

enum TResultCalculation : uint8_t {
  rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcStdDev, rcStdDevSum, rcCount, rcList,
};

// The join types beyond the engine's three: right outer joins are parsed and later turned into
// left outer joins; full outer joins are refused by the parser.
constexpr TJoinType jtRightOuter = static_cast<TJoinType>(3);
constexpr TJoinType jtFullOuter = static_cast<TJoinType>(4);

// Default formats of EXPORT and IMPORT.
inline constexpr const char* kDefaultExportDateFormat = "yyyy-mm-dd";
inline constexpr const char* kDefaultExportTimeFormat = "hh:mm:ss.zzz ampm";

// ---- Statement parts ----

class TResultField {
 public:
  explicit TResultField(TDataQuery* owner) : FDataQuery(owner) {}
  // Stores a changed name and proposes it as the result name while there is none (never "*").
  void SetFieldName(const std::string& value);

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;
  std::string FFieldName;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;
  bool FAutoResultName = true;
  uint16_t FResultNum = 0;
  uint8_t FResultDataType = 0;
  uint8_t FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;
  TResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0;
  uint16_t FSumNum = 0;
  bool FCountAll = false;
  std::string FListSeparator;
  bool FIsHidden = false;
  bool FIsAggregateExpression = false;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
  std::string FResultExpressionLiteral;
  TExpTokenTree FResultExpressionTokens;
  // A hidden aggregate: the aggregate node it stands for inside its column's tree (borrowed; a
  // node's data source can only name a source table, so the link runs this way).
  TExpToken* FSourceAggregate = nullptr;
  // AVG of a type whose sum does not fit 32 bits: the hidden LARGEINT field the sum is kept in.
  uint16_t FAvgSumNum = 0;
};

class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;
  std::string FFieldName;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
};

class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
};

class TCreateField {
 public:
  explicit TCreateField(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FNewFieldName;
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FLength = 0;
  uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  uint8_t FCharCase = 0;
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  uint16_t FAtPos = 0;
  // AT was written (AT 0 is refused at preparation, so 0 cannot mean "none").
  bool FAtPosSet = false;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
  std::string FNewExpressionLiteral;
  TExpTokenTree FNewExpressionTokens;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
};

class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FIndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> FFieldsList;
  bool FUnique = false;
  bool FCaseInsensitive = false;
  uint8_t FCompressionLevel = 0;
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
};

class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery* owner) : FDataQuery(owner) {}
  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  std::string FExpressionLiteral;
  TExpTokenTree FExpressionTokens;
};

// Table correlation names, sorted and searched ignoring case under the user's locale.
class TSourceAliasStringList : public rtl::TStringList {
 protected:
  int CompareStrings(const std::string& s1, const std::string& s2) const override;
};

class TJoin;
class TJoinRecordStore;

// One table of a statement's FROM list (or the target of INSERT, UPDATE and DELETE) with its own
// cursor, the joins that lead from it to other tables, and its part of the nested-loop navigation.
class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* owner) : FDataQuery(owner) {}
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // Both are ignored while the cursor is open or when the value is unchanged. A name with a path
  // names its database (a server's database name, "Memory" or a directory); without one it is the
  // statement's database. An empty correlation name becomes the table name.
  void SetTableName(const std::string& value);
  void SetAliasName(const std::string& value);

  // Opens the database and the cursor; read-only unless WantLive.
  void Open(bool wantLive);
  // The field of that name (ignoring case), 0 when the table has none.
  uint16_t FindField(const std::string& sourceFieldName) const;
  std::string FindFirstFieldName(uint16_t& fieldNumber) const;
  const TFieldDefinition* FieldDefinition(uint16_t fieldNum) const;
  void InitializeCurRecordBuffer();

  // ---- Joins from this table ----
  void AddJoin(TJoinType newJoinType, TExpToken* nextJoinToken, TSourceTable* newTargetTable);
  bool IsJoinedTo(TJoinType joinType, const TSourceTable* targetTable) const;
  TJoin* GetJoin(TJoinType joinType, const TSourceTable* targetTable) const;
  // A join of any type but cartesian to that target, or null.
  TJoin* GetAnyJoin(const TSourceTable* targetTable) const;
  int GetJoinPosition(const TJoin* existingJoin) const;
  void BumpJoinOrders();
  void ReduceJoins();
  void VerifyJoins(bool allowUnknownTypes);
  void AddJoinScanTokens(TExpToken* nextJoinToken);

  // ---- Navigation of this table alone (false at the end or the start) ----
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  bool RefreshRecord();
  // ---- Navigation with the tables joined below this one ----
  bool FirstRecordRead(TJoinType joinType);
  bool LastRecordRead(TJoinType joinType);
  bool NextRecordRead();
  bool PriorRecordRead();
  bool RefreshRecordRead();
  bool PriorJoinReadNext(int joinPos);
  bool PriorJoinReadPrior(int joinPos);

  TDataQuery* FDataQuery;
  TDataDirectory* FDataDirectory = nullptr;
  TDataCursor* FDataCursor = nullptr;
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;
  std::string FDirectoryName;
  std::string FTableName;
  std::string FAliasName;
  bool FExclusive = false;
  uint16_t FRecordSize = 0;
  std::vector<uint8_t> FCurRecordBuffer;
  std::vector<std::unique_ptr<TJoin>> FJoins;
  // The WHERE filters the current execution added to the cursor.
  std::vector<int32_t> FWhereFilterHandles;
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  TExpTokenTree FJoinScanTokens;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  // The physical number of the record the last step read.
  int32_t FLastRecordNumber = 0;
  // Probing: the table is read through the record slots an index probe found (FProbeRecords, in
  // physical order) instead of through its cursor: by the join into it (FProbeJoin) per outer
  // row, or as the driver through the values of an IN sub-select. FProbeCurrent is the slot read
  // last (-1: before the first, the count: past the last).
  bool FProbing = false;
  TJoin* FProbeJoin = nullptr;
  std::vector<int32_t> FProbeRecords;
  int64_t FProbeCurrent = -1;
  // The slots the last transfer of several read (first, last): reads among them take no transfer
  // of their own.
  int32_t FProbeSpanFirst = 0;
  int32_t FProbeSpanLast = -1;
  // Where the probe's slots lie close enough together, the last of those after the current one that
  // one transfer reads with it; else the current one.
  int32_t ProbeReadThrough(int64_t current, int32_t record);
  // The table read lock held across many probes and reads (taken again after every FReadStretch
  // of them, so that writers of other sessions get in between).
  bool FReadHeld = false;
  int64_t FReadsSinceLock = 0;
  int64_t FReadStretch = 1;
  void HoldReadLock();
  void TouchReadLock();
  void ReleaseReadLock();
  // Ends probing (as the driver; a join ends its own) and gives the read lock back.
  void StopProbing();

 private:
  // A live record that passes the join scan expression.
  bool Acceptable();
  bool Step(bool forward);
  // Initialises every join in order (all of them); true when all found a record.
  bool InitializeAllJoins();
  // This table stands past its last record (before its first when walking back) with a cleared
  // buffer: its fields read as NULL and a further step finds nothing.
  void StandAtEnd(bool forward);
  // The tables joined below stand at their end too, each join's filter built or reset from this
  // table's cleared values: a table at its end has no value to join them on, and a step below must
  // not walk on from where an earlier row left it.
  void JoinsAtEnd(bool forward);
};

// A join from a source table to a target table: its condition and the filter that positions the
// target on the records matching the current outer row.
class TJoin {
 public:
  TJoin(TSourceTable* owner, TJoinType joinType, TExpToken* nextJoinToken, TSourceTable* targetTable);
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  void AddJoinTokens(TJoinType joinType, TExpToken* nextJoinToken);
  void FlipJoinTokens();
  void ReduceJoinExpression();
  bool DependsUpon(const TSourceTable* parentTable) const;
  void BuildJoinFilter();
  // The filter tree of the condition for the target's cursor: what depends on outer tables becomes
  // constants that keep their subtree as parameter (owned by the join).
  TExpToken* BuildNextJoinFilter(const TExpToken* nextToken, void* clientData, pEvaluateFieldCallback fieldCallback,
                                 int32_t localeID);
  bool InitializeJoin();
  // Builds or resets the join filter for the current outer row, with the target's join scan plan
  // lines once per execution.
  void PrepareJoinFilter();
  void DropJoinFilter();
  // Ends the probing of this execution: the target's read lock goes and it is read by its filter
  // again.
  void StopProbing();

  TSourceTable* FSourceTable;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  TExpTokenTree FJoinTokens;
  int32_t FJoinFilterHandle = 0;
  TOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;
  // The outer subtrees the filter's folded constants are re-evaluated from.
  std::vector<TExpTokenTree> FParamTokens;
  // A condition "target field = outer value" on an indexed field is answered per outer row by the
  // index records that match (the filter, added for the plan and its level, stays inactive): a
  // filter would rebuild a bitmap of the whole target for every outer row. The target's read lock
  // is held meanwhile, unless the statement writes to that table.
  bool FProbing = false;
  // The target's records in memory by the joined value, read once when the probes would read most
  // of the target anyway (null otherwise); a probe's records are its entries from FStoreFirst on.
  std::unique_ptr<TJoinRecordStore> FRecordStore;
  size_t FStoreFirst = 0;
  // The index probe of the target prepared on the first outer row and reused by the others.
  std::unique_ptr<TEqualKeyProbe> FKeyProbe;
  bool ProbeIndex(uint16_t fieldNum, const TExpToken* value);

 private:
  bool StartProbing();
  // False when this row's value cannot be probed (not of the field's type): the filter then takes
  // over for the rest of the execution.
  bool Probe();
};

// A JOIN ... ON clause as parsed.
class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* owner, TJoinType joinType, TExpToken* joinTokens, TSourceTable* targetTable)
      : FDataQuery(owner), FJoinType(joinType), FTargetTable(targetTable), FJoinTokens(joinTokens) {}
  TDataQuery* FDataQuery;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  TExpTokenTree FJoinTokens;
};

// ---- The query node ----

class TDataQuery {
 public:
  explicit TDataQuery(TQueryStatement* owner);
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  void AddSubQuery(std::unique_ptr<TDataQuery> newSubQuery);
  void AddMergeQuery(std::unique_ptr<TDataQuery> newMergeQuery);

  // Parses one query from the parser's current token; CallingQuery is null for the statement.
  void ParseQuery(TDataQuery* callingQuery);
  // Preparation: the sub-queries and merge partners first, then this query by its kind.
  void PrepareQuery();
  // Runs the prepared query once; False when the caller's abort-progress callback stopped it.
  bool ExecuteQuery(TDataCursor*& resultSet);
  // Copies the result into a new table (structure, indexes and rows).
  void SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                         bool sendProgress);
  void CheckStatementRights(TDataDirectory* dataDirectory);
  void CloseResultTable();
  [[noreturn]] void ExecuteError(const std::string& errorMessage) const;

  // Properties.
  TQueryStatement* GetQueryStatement() const { return FQueryStatement; }
  TDataQuery* GetParentQuery() const { return FParentQuery; }
  uint8_t GetQueryType() const { return FQueryType; }
  TDataCursor* GetResultTable() const { return FResultTable; }
  TSourceTable* GetMasterSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  TDataDirectory* GetDataDirectory() const;
  TDataSession* GetDataSession() const;
  uint16_t GetProgressPercent() const;
  bool GetGeneratePlan() const;
  int32_t GetLocaleID() const;
  // Adds one line of the plan, wrapped at 80 columns (an item holds "\r\n" between its lines).
  void AddPlanLine(const std::string& text);

  // ---- The tree (fields as the grammars, preparation and execution share them) ----
  TQueryStatement* FQueryStatement;
  TDataQuery* FParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;
  bool FIsOpen = false;
  uint8_t FQueryType = skNone;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FRowsAffected = 0;
  int32_t FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false;
  bool FHasAvgs = false;
  bool FHasStdDevs = false;
  bool FHasRunSums = false;
  bool FHasExpressions = false;
  bool FHasBlobExpressions = false;
  bool FHasScanExpressions = false;
  bool FHasTempScanExpressions = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;
  bool FOrderByExistingIndex = false;
  uint8_t FOrderByIndexPos = 0;
  bool FOrderByContainsExpressions = false;
  std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
  bool FSingleRowResult = false;
  bool FSimpleFunctionResult = false;
  uint8_t FSimpleFunctionIndexPos = 0;
  bool FHavingResult = false;
  bool FLiveResult = false;
  bool FInPlaceResult = false;
  TSubSelectType FSubSelectType = TSubSelectType::stNone;
  TMergeType FMergeType = mtNone;
  std::string FResultTableName;
  std::string FNewResultTableName;
  bool FResultExclusive = false;
  std::string FResultIndexName;
  std::string FResultFile;
  char FDelimiter = ',';
  bool FHeaders = false;
  std::unique_ptr<rtl::TStringList> FFields;
  std::string FDateFormat = kDefaultExportDateFormat;
  std::string FTimeFormat = kDefaultExportTimeFormat;
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;
  TDataDirectory* FResultDataDirectory = nullptr;
  TDataCursor* FResultTable = nullptr;
  bool FHasBlobFields = false;
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;
  std::vector<TSourceTable*> FLastSmallestTable;
  std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;
  std::vector<std::unique_ptr<TResultField>> FResultFields;
  std::vector<std::unique_ptr<TResultField>> FHiddenResultFields;
  std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;
  std::vector<std::unique_ptr<TCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
  std::unique_ptr<TCreateIndex> FCreateTextIndex;
  bool FWhereCostSet = false;
  int64_t FTotalWhereCost = 0;
  TExpTokenTree FWhereExpressionTokens;
  TExpTokenTree FHavingExpressionTokens;
  TExpTokenTree FScanExpressionTokens;
  TExpTokenTree FTempScanExpressionTokens;
  int32_t FSubSelectFilterHandle = 0;
  bool FEncrypted = false;
  std::string FEncryptionPassword;
  int32_t FLocaleID = 0;
  int32_t FIndexPageSize = 4096;
  int32_t FBlobBlockSize = 512;
  std::string FDescription;
  uint16_t FUserMajorVersion = 1;
  uint16_t FUserMinorVersion = 0;
  int32_t FLastAutoInc = -1;
  bool FNoBackups = false;
  int32_t FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  bool FIndexPageSizeSet = false;
  bool FBlobBlockSizeSet = false;
  bool FDescriptionSet = false;
  bool FUserMajorVersionSet = false;
  bool FUserMinorVersionSet = false;
  bool FCommitIntervalSet = false;
  int32_t FTopRows = -1;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
  std::unique_ptr<rtl::TStringList> FStopWords;
  bool FStopWordsSet = false;
  TCharSet FSpaceChars;
  bool FSpaceCharsSet = false;
  TCharSet FIncludeChars;
  bool FIncludeCharsSet = false;
  bool FSelectAllColumns = false;
  std::unique_ptr<rtl::TStringList> FTransactionTables;
  // The new structure of CREATE TABLE and ALTER TABLE in field order (FFieldCount entries), and
  // the index definitions: 0 primary, 1..FIndexCount secondary, 31 full text. CREATE INDEX keeps
  // its one new definition at position 1.
  std::vector<TFieldDefinition> FFieldDefinitions;
  uint16_t FFieldCount = 0;
  // Most statements never set them: a whole array cost each query object (two per statement) its
  // clearing. Made on first use, and empty again when assigned {}.
  class TIndexDefinitionSlots {
   public:
    using TSlots = std::array<TIndexDefinition, kIndexPositions>;
    TIndexDefinition& operator[](size_t pos) { return Slots()[pos]; }
    const TIndexDefinition& operator[](size_t pos) const { return Slots()[pos]; }
    operator TSlots&() { return Slots(); }
    operator const TSlots&() const { return Slots(); }

   private:
    TSlots& Slots() {
      if (!FSlots) FSlots = std::make_unique<TSlots>();
      return *FSlots;
    }
    const TSlots& Slots() const {
      static const TSlots kNone{};
      return FSlots ? *FSlots : kNone;
    }
    std::unique_ptr<TSlots> FSlots;
  };
  TIndexDefinitionSlots FIndexDefinitions;
  uint8_t FIndexCount = 0;
  std::string FStatementText;
  bool FIdentityOnly = false;
  bool FStructureAltered = false;
  bool FContainsNonCalcFields = false;
  bool FContainsCalcFields = false;
  // The last execution was stopped through the abort-progress callback (its rows stay).
  bool FAborted = false;
  // The outer value subtrees that the sub-select filter's constants are refolded from.
  std::vector<TExpTokenTree> FSubSelectParamTokens;

  // Runs this query (an IN sub-select) restricted to the outer value of the IN node for the current
  // outer row; the evaluator then reads the result's filtered record count.
  void BuildSubSelectFilter(TExpToken* nextToken);
  // The number of this sub-select's result rows that match the IN node's evaluated outer value;
  // a canned result answers from what earlier probes of this execution found.
  int64_t SubSelectMatchCount(TExpToken* nextToken);
  // Whether the result stays the same while the outer statement runs.
  bool SubSelectResultSettled() const;
  // The distinct values of this sub-select's integer column (read once per run) and whether it
  // holds NULL; false when the column is not an integer or the result may change meanwhile.
  bool SubSelectIntegerValues(const TExpToken* column, std::vector<int64_t>& values, bool& hasNull);
  const TFieldDefinition* SubSelectColumnField(const TExpToken* column) const;
  void ReadSubSelectValues(const TExpToken* column);
  // What probes of a canned result found in the current execution: with an integer column, the
  // count of every value (read once); otherwise the counts of outer values already probed.
  bool FSubSelectProbesReady = false;
  bool FSubSelectValuesRead = false;
  bool FSubSelectIntegerProbes = false;
  uint8_t FSubSelectIntegerType = 0;
  bool FSubSelectHasNull = false;
  std::unordered_map<int64_t, int64_t> FSubSelectIntegerCounts;
  // The same counts by value - FSubSelectDenseBase when the values lie close together: a probe
  // is then an index instead of a hash search.
  std::vector<int64_t> FSubSelectDenseCounts;
  int64_t FSubSelectDenseBase = 0;
  // The count of a value in the integer column (0 when absent).
  int64_t SubSelectIntegerCount(int64_t value) const;
  std::unordered_map<std::string, int64_t> FSubSelectProbeCounts;

 private:
  friend class TQueryStatement;

  TSQLParser& Parser() const;
  TExpressionVerifier& Verifier() const;

  // ---- Parser entry and shared clause helpers (query_parse.cpp) ----
  void ParseQueryBody(TDataQuery* callingQuery, bool parenthesisRead);
  // Parses a query node of this statement (a merge operand or a feeding SELECT) with it as the
  // parser's object context and this query's error context restored afterwards.
  void ParseNestedQuery(TDataQuery* nested, bool parenthesisRead);
  std::string ParseTableName(TTokenMark* mark = nullptr);
  void ParseStatementEnd();
  void SkipOpenParentheses(int& count);
  void ParseIfExists();
  void ParseIfNotExists();
  // An integer token whose value lies within [minimum, maximum], else "Integer" expected.
  int64_t ParseIntegerToken(int64_t minimum, int64_t maximum);
  bool SkipSymbol(const char* keyword);
  void RequireSymbol(const char* keyword);
  bool TokenIsOneOf(std::initializer_list<const char*> keywords) const;
  // A constant text expression, evaluated once (STOP WORDS, LIST separators).
  std::string EvaluateConstantText(TExpToken* tree);

  // ---- Table, index, maintenance and transaction grammar (query_parse_ddl.cpp) ----
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseOneTableStatement();
  void ParseTransferOptions();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  void ParseColumnDefinition(TCreateField& field, bool typeRequired, bool newName);
  void ParseColumnAttributes(TCreateField& field, bool keysAllowed);
  std::string ParseConstantValue(const char* expected);
  TCreateIndex& NewIndexDefinition(bool atCurrentToken);
  void ParseIndexFlags(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index);
  void ParseIndexColumn(TCreateIndex& index);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseNoKeyStats(TCreateIndex& index);
  void ParsePrimaryKeyConstraint(TCreateIndex& index);
  void ParseCreateTableOptions();
  void ParseAlterTableOptions();
  void ParseLocale();
  void ParseEncrypted();
  std::string ParseCharConstant();

  // ---- Data statement grammar (query_parse_dml.cpp) ----
  void ParseSelect();
  void ParseResultField();
  void CollectHiddenAggregates(TExpToken* node);
  void SetAggregateCalculation(TResultField& field, TExpToken* aggregate);
  void ParseInto();
  // A source list (FROM of SELECT, UPDATE, DELETE); with an UPDATE its first entry is the target.
  void ParseSourceList(const std::vector<const char*>& stopWords, bool updateTarget);
  TSourceTable& ParseSourceTable(const std::vector<const char*>& stopWords, uint16_t& position);
  void ParseCorrelationName(TSourceTable& table, const std::vector<const char*>& stopWords);
  void CheckDuplicateCorrelationName(const std::string& name, TSourceTable* table);
  void ParseFromTables(int& openParentheses, uint16_t& position);
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseSelectOptions();
  void ParseMergeQuery();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseUpdateField();
  void ParseUpdateValue(TParseOptions options);
  void ParseCommitInterval();
  void ParseDmlOptions();

  // ---- Preparation and execution of the table, index and maintenance statements (query_ddl.cpp) ----
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  void ExecuteDDL();
  void ExecuteCreateTable();
  void ExecuteCreateIndex();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteVerifyTable();
  void ExecuteRepairTable();
  void ExecuteUpgradeTable();
  void ExecuteDropTable();
  void ExecuteRenameTable();
  void ExecuteDropIndex();
  // Whether IF EXISTS was given and the target table does not exist: the executor then does nothing.
  bool IfExistsFails();
  void PrepareTargetCursor(bool exclusive);

  // The steps of preparation and execution below are the engine's own; the file helpers of this
  // folder call them directly.
 public:
  // ---- Query preparation (query_prepare.cpp) ----
  void PrepareSelect();
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  void PrepareChange(bool update);
  void OpenSourceTables();
  void OpenExtraTables();
  void InitializeCurRecordBuffers();
  void BuildResultColumns();
  size_t ExpandTableColumns(size_t position, TSourceTable& table, const TResultField& star);
  std::string MakeResultName(const std::string& name, const std::string& requested, TResultCalculation calculation,
                             bool expression, size_t position) const;
  void CheckResultTypes(TResultField& field);
  void CheckMergeColumns();
  void CheckOrderByColumns();
  void CheckGroupByColumns();
  void CheckDistinctColumns();
  void MatchOrderByIndex();
  bool IsSimpleFunctionResult();
  bool IsLiveResultPossible() const;
  void VerifyWhere(bool allowUnknownTypes);
  void VerifyScanExpressions(bool allowUnknownTypes);
  void VerifyHaving();
  void ConvertHavingAggregates(TExpToken* node);
  void ResolveTargetColumns(bool allowStar);
  void VerifyValues();
  TSourceTable* FindSourceTable(const std::string& aliasName) const;
  TSourceTable* FindFieldTable(const std::string& aliasName, const std::string& fieldName, uint16_t& fieldNum) const;
  bool ResolveSourceField(TExpToken* fieldToken);
  static bool SourceFieldCallback(void* clientData, TExpToken* fieldToken);
  static bool WhereFieldCallback(void* clientData, TExpToken* fieldToken);
  static bool HavingFirstCallback(void* clientData, TExpToken* fieldToken);
  static bool HavingSecondCallback(void* clientData, TExpToken* fieldToken);

  // ---- Joins (query_joins.cpp) ----
  void BuildJoinStructure();
  void AddCartesianJoins();
  void AttachJoinExpressions();
  TSourceTable* FindJoinSourceTable(TExpToken* condition, TSourceTable* target);
  void ConvertRightOuterJoins();
  void ReverseJoinPath(TJoinType joinType, TSourceTable* table);
  void SortSourceTables();
  void RenumberSourceTables();
  void ValidateJoinTargets();
  void ReduceSourceJoins();
  TOptimizeLevel EvaluateJoinOptimizeLevel();
  void OptimizeJoinOrder();
  std::string DescribeJoins() const;
  bool HasJoins() const;
  // Whether this statement writes to the table that Table reads (the same table object).
  bool WritesTableOf(const TSourceTable& table) const;
  // Reads the driver by the record slots that can qualify, when they are few: those an index finds
  // for the values of an IN sub-select that every row must pass, or those its filters pass; false
  // when the driver is read by its cursor.
  bool StartDriverProbe();
  // The read locks of the tables the candidate rows are read from, held while the rows are read
  // (a cache miss then costs no lock of its own), except on the table the statement writes; given
  // back while the caller's progress callback runs.
  void HoldSourceReadLocks();
  std::vector<TSourceTable*> PauseSourceReadLocks();
  void ResumeSourceReadLocks(const std::vector<TSourceTable*>& tables);
  bool StartInProbe(TSourceTable& driver);
  bool ReachedThroughLeftOuterJoin(const TSourceTable* table) const;
  TSourceTable* JoinSource(const TSourceTable* target, TJoinType joinType) const;

  // ---- WHERE distribution, filters and the plan sections (query_where.cpp) ----
  bool GetTableSet(TExpToken* token, std::string& tableSet);
  bool ContainsJoinCondition(TExpToken* token);
  void DistributeWhere();
  void AddToScan(TExpToken* node);
  void AddWhereFilters(int pass);
  void AddTableWhereFilter(int pass, TExpToken* condition, TSourceTable* table);
  void AddFilterPlanLines(const TExpToken* condition, TDataCursor* cursor, int32_t filterHandle,
                          const TSourceTable* table);
  void AddExpressionPlanLines(const std::string& text, const std::string& verdict, const TExpToken* notes);
  void WriteWhereHeader();
  void WriteScanPlan(bool always);
  void WriteJoinExecutionPlan();
  void WriteResultSetPlan();

  // ---- Execution of SELECT (query_select.cpp) ----
  bool ExecuteDataStatement(TDataCursor*& resultSet);
  void ResetSourceFilters();
  void ReverifyParameters();
  void WriteTablesInvolved();
  void CheckExtraTables();
  bool ExecuteSelect();
  bool ExecuteCannedSelect();
  void SetResultIndex();
  bool GenerateSingleRow();
  bool GenerateIdentityRow();
  // MIN and MAX of indexed columns of one whole table, read at the ends of their indexes; false
  // (nothing done) when the statement or the table does not allow it. Any: the table has rows.
  bool GenerateExtremesFromIndexes(uint8_t* accumulator, bool& any);
  bool GeneratePlainRows();
  bool GenerateGroupedRows();
  bool GenerateDistinctRows();
  // DISTINCT of plain columns of one unfiltered table that lead an index: one row per key value,
  // found by seeking past each value in the index instead of reading every record; false (nothing
  // appended) when the statement or the table does not allow it.
  bool GenerateDistinctFromIndex();
  bool FinishGroups();
  void MergeResults();
  void AddMergeIndex(bool unique);
  void DropMergeIndex();
  int32_t RowLimit() const;
  bool RowLimitReached(int32_t count) const;
  void AppendTopRow(uint8_t* row, int32_t limit);
  // INTERSECT: leaves only the marked rows (clearing their marks when another INTERSECT follows)
  // by rewriting them, when that is cheaper than deleting the unmarked ones; false when it did not.
  bool KeepOnlyMarked(const TFieldDefinition& mark, size_t unmarked, size_t marked, bool clearMarks);
  // TOP ordered by one plain numeric column of the only table, without expression columns: once
  // the result is full, a candidate whose value sorts strictly after the last kept row's cannot
  // enter and is dropped before its row is built. Ties, NULLs and values that do not compare
  // (NaN) go the whole way.
  void PrepareTopShortcut();
  bool TopCandidateOutranked() const;
  void RememberTopLastValue(const uint8_t* lastRow);
  const TFieldDefinition* FTopSourceField = nullptr;
  int32_t FTopResultOffset = -1;
  bool FTopDescending = false;
  bool FTopLastValueSet = false;
  double FTopLastValue = 0;
  void TrimResult(int32_t limit);
  void BuildResultRow(uint8_t* row);
  void CopySourceColumns(uint8_t* row);
  // The plain columns that take a source field's bytes as they are (a number, date or time field
  // into a column of its own type and size), one entry per result field (Table null: not such a
  // column): worked out at the first row an execution builds into its result table, instead of
  // looking up both fields' definitions for every row.
  struct TColumnCopy {
    const TSourceTable* Table = nullptr;
    const TDataCursor* Cursor = nullptr;
    const TFieldDefinition* Result = nullptr;
    uint32_t From = 0;
    uint32_t To = 0;
    uint32_t Size = 0;
  };
  std::vector<TColumnCopy> FColumnCopies;
  const TDataCursor* FColumnCopiesFor = nullptr;
  void PlanColumnCopies();
  void EvaluateColumnExpressions(uint8_t* row);
  void AccumulateAggregates(uint8_t* newRow, uint8_t* groupRow);
  void FinishAggregates(uint8_t* row);
  void EvaluateAggregateExpressions(uint8_t* row);
  void ReleaseSourceBlobs();
  bool ScanQualifies();
  static bool SourceFieldReader(void* clientData, void* recordData, TExpToken* fieldToken);
  static bool ResultRowReader(void* clientData, void* recordData, TExpToken* fieldToken);
  bool ReadResultColumn(TDataQuery& partner, size_t column, uint8_t* partnerRow, TExpToken& value);

  // ---- INSERT, UPDATE, DELETE and the transaction statements (query_dml.cpp) ----
  void ExecuteInsertValues();
  bool ExecuteInsertSelect();
  bool ExecuteUpdate(bool deleting);
  void SetNoChangeDetection(bool value);
  void StoreValue(size_t index, TExpToken* value, uint8_t* record, bool update);
  void ExecuteTransactionStatement();

  // ---- The result or target table (query_result.cpp) ----
  void OpenResultTable();
  // An upper bound of the bytes a canned result can take (the largest value when unknown), and
  // whether it is small enough to be kept in memory.
  uint64_t ResultSizeBound() const;
  bool ResultFitsInMemory() const;
  void CreateResultTable();
  // A temporary result's table name, new in its database.
  void NameTemporaryResult();
  void SetLiveFieldMapping();
  // A temporary result in memory is parked in its database when the query closes it and taken
  // again by a later result of the same request (FResultParkKey) whose table still has the shape
  // it was created with (FResultShape): a caller may have added or dropped an index meanwhile.
  std::string StoredResultShape() const;
  void ParkResultTable();
  std::string FResultParkKey;
  std::string FResultShape;

  // The key of the last of the rows TOP keeps, while the result is full: a row that does not sort
  // before it is dropped without a search.
  std::vector<uint8_t> FTopLastKey;
  std::vector<uint8_t> FTopRowKey;
  // The scan expressions (FScanExpressionTokens, FTempScanExpressionTokens) that are one LIKE of a
  // text column, answered without the evaluator; made at the first candidate of an execution.
  std::array<std::unique_ptr<TFastLikeCondition>, 2> FFastScans;
  bool FFastScansReady = false;
  // The scan expressions that are one "integer field [NOT] IN (sub-select)", with what answering
  // them from the record's bytes needs that holds for the whole execution (Sub null otherwise).
  struct TRecordInScan {
    const TExpToken* Scan = nullptr;
    const TDataQuery* Sub = nullptr;
    const TSourceTable* Table = nullptr;
    const TFieldDefinition* Field = nullptr;
    bool In = true;
  };
  std::array<TRecordInScan, 2> FInScans;
  // HAVING's first verification: the fields that stand in an aggregate's arguments.
  std::vector<const TExpToken*> FHavingAggregateFields;
};

// The statement callbacks that cursor jobs are given, with the query as client data.
void QueryProgressCallback(void* clientData, uint16_t percentDone);
void QuerySteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone);
void QueryDataLostCallback(void* clientData, uint8_t cause, const std::string& contextInfo, bool& cont,
                           bool& stopAsking);
void QueryLogCallback(void* clientData, const std::string& logMessage);
void QueryAbortProgressCallback(void* clientData, uint16_t percentDone, bool& abort);

}  // namespace trelsa
