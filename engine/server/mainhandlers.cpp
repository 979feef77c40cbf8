// The main port's requests that are not cursor operations: session settings, databases,
// passwords, transactions, backups, SQL statements, the user's own administration requests and
// server procedures.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/strutils.h"
#include "engine/server/config.h"
#include "engine/server/mainport.h"
#include "engine/server/remotecallbacks.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// SQL statement kinds whose callbacks 810 installs.
constexpr uint8_t kindSelect = 1, kindDelete = 4, kindAlterTable = 6, kindOptimize = 8, kindImport = 10,
                  kindVerify = 11, kindUpgrade = 13, kindStartTransaction = 18, kindRollback = 19, kindCommit = 20,
                  kindCreateIndex = 16;

// The twelve file extensions of a table in its four forms (normal, temporary, upgrade, backup).
std::vector<std::string> TableFileExtensions(const TDataEngine& e) {
  return {e.GetDataExtension(),        e.GetIndexExtension(),        e.GetBlobExtension(),
          e.GetDataTempExtension(),    e.GetIndexTempExtension(),    e.GetBlobTempExtension(),
          e.GetDataUpgradeExtension(), e.GetIndexUpgradeExtension(), e.GetBlobUpgradeExtension(),
          e.GetDataBackupExtension(),  e.GetIndexBackupExtension(),  e.GetBlobBackupExtension()};
}

}  // namespace

// ---- Session ----

void TServerThread::SessionParams(TServerSession& Session) {
  // The six settings are read in the order the client packs them. Each Unpack call takes the next
  // item, so reordering these lines would read every later setting from the wrong item.
  const bool forceFlush = Items().UnpackBool();
  const bool strict = Items().UnpackBool();
  const uint8_t retries = Items().UnpackUInt8();
  const uint16_t wait = Items().UnpackUInt16();
  const uint8_t protocol = Items().UnpackUInt8();
  const uint16_t progress = Items().UnpackUInt16();
  TDataSession* s = Session.GetDataSession();
  s->SetForceBufferFlush(forceFlush);
  s->SetStrictChangeDetection(strict);
  s->SetLockRetries(retries);
  s->SetLockWait(wait);
  // Any protocol value other than lpOptimistic becomes pessimistic, so an out-of-range byte from
  // the client never reaches the session as such.
  s->SetLockProtocol(protocol == lpOptimistic ? lpOptimistic : lpPessimistic);
  s->SetProgress(progress);
  // The reply carries no items: the empty pack only tells the client the settings were applied.
  BeginPack();
  EndPack();
}

void TServerThread::DeleteAllMemoryTables(TServerSession& Session) {
  (void)Session;
  // The computer name is read with a 255-byte bound; the session argument is not needed because
  // deletion goes through the host's session list, not this session.
  const std::string computer = Items().UnpackString(255);
  // Every process of that computer keeps its in-memory database under its process string, which
  // starts with the computer name.
  for (const std::string& extension : TableFileExtensions(GetEngine()))
    FMainHost.GetSessions().DeleteMemoryFiles(computer + "*" + PathDelimiter() + "*" + extension);
  BeginPack();
  EndPack();
}

void TServerThread::GetTableNames(TServerSession& Session) {
  // DirectoryByHandle raises on a handle this session does not know, so the pointer is never null
  // here.
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  rtl::TStringList names;
  directory->ListTableNames(names, false);
  BeginPack();
  Reply().PackStringList(names);
  EndPack();
}

void TServerThread::OpenDataDirectory(TServerSession& Session) {
  // The byte bound on the name is four times MaxDataDirectoryNameLength.
  const std::string name = Items().UnpackString(MaxDataDirectoryNameLength * 4);
  // Only clients at clientversion::StreamModes or later send this item. Reading it from an older
  // client would consume whatever item comes next, so they get false without a read.
  const bool keepShared = FClientVersion >= clientversion::StreamModes ? Items().UnpackBool() : false;
  TDataSession* s = Session.GetDataSession();
  TConfiguration& config = FMainHost.GetConfiguration();
  TDataDirectory* directory = nullptr;
  int32_t rights = 0;
  // An in-memory directory is opened under the client's process string instead of a configured
  // path, and the user gets administrator rights on it.
  if (IsMemoryDirectory(name)) {
    // Each client process has an in-memory database of its own.
    directory = s->OpenDataDirectory(name, Session.GetUserProcess(), keepShared, false, false);
    rights = TConfiguration::GetAdminRights();
  } else {
    std::string path;
    // CheckForDatabase fills path when the user may use that database. Otherwise RaiseError, which
    // does not return, reports TRELSA_REMOTENODB with the name in its context.
    if (!config.CheckForDatabase(Session.GetUserName(), name, path)) {
      TErrorContext context;
      context.DatabaseName = name;
      GetEngine().RaiseError(TRELSA_REMOTENODB, context);
    }
    directory = s->OpenDataDirectory(name, path, keepShared, false, true);
    rights = config.GetDatabaseRights(Session.GetUserName(), name);
  }
  // If setting the rights or packing the reply fails, the directory just opened is closed again
  // before the error goes on. This stops the session from keeping an open the client never got a
  // handle for.
  try {
    directory->SetServerRights(rights);
    BeginPack();
    Reply().PackInt32(directory->GetHandle());
    Reply().PackBool(directory->GetReadOnly());
    EndPack();
  } catch (...) {
    s->CloseDataDirectory(directory, false);
    throw;
  }
}

void TServerThread::CloseDataDirectory(TServerSession& Session) {
  // A use count of one or less means this close is the last.
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // The last close frees the database with its cursors and statements: the client's handles to
  // them go first.
  if (directory->GetUseCount() <= 1) Session.ForgetDirectoryMembers(directory);
  // The close runs after the session has forgotten the members, so no handle of the client still
  // points into the freed directory.
  Session.GetDataSession()->CloseDataDirectory(directory, false);
  BeginPack();
  EndPack();
}

void TServerThread::AddPassword(TServerSession& Session) {
  Session.GetDataSession()->AddPassword(Items().UnpackString());
  BeginPack();
  EndPack();
}

void TServerThread::DeletePassword(TServerSession& Session) {
  Session.GetDataSession()->DeletePassword(Items().UnpackString());
  BeginPack();
  EndPack();
}

void TServerThread::DeleteAllPasswords(TServerSession& Session) {
  Session.GetDataSession()->DeleteAllPasswords();
  BeginPack();
  EndPack();
}

// ---- Transactions ----

void TServerThread::StartTransaction(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // Table lists exist only from clients at clientversion::TableLists on; older clients send no
  // list and start an unrestricted transaction.
  const bool listed = FClientVersion >= clientversion::TableLists;
  rtl::TStringList tables;
  if (listed)
    for (const std::string& name : UnpackNameList()) tables.Add(name);
  // An empty list is passed as null rather than as an empty list: no tables named means the whole
  // database takes part.
  directory->StartTransaction(false, tables.GetCount() > 0 ? &tables : nullptr);
  BeginPack();
  EndPack();
  // The log line is written after the reply is packed. It is written only for clients that send
  // table lists.
  if (listed) LogInfo(Session, tables.GetCount() > 0 ? "Restricted transaction started" : "Transaction started");
}

void TServerThread::CommitTransaction(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // This item is still read, so that forceFlush comes from the right position; its value is
  // dropped.
  Items().UnpackBool();  // ReleaseLocks: a commit always releases the transaction's locks
  const bool forceFlush = Items().UnpackBool();
  directory->CommitTransaction(forceFlush, true, false);
  BeginPack();
  EndPack();
  LogInfo(Session, "Transaction committed");
}

void TServerThread::RollbackTransaction(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  directory->RollbackTransaction(false);
  BeginPack();
  EndPack();
  LogInfo(Session, "Transaction rolled back");
}

// ---- Backup and restore ----

void TServerThread::Backup(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // The backup right is checked before the rest of the request is read, so a refused request
  // raises without touching the file name.
  Session.CheckBackup(directory);
  const std::string name = Items().UnpackString();
  const std::string description = Items().UnpackString();
  const uint8_t compression = Items().UnpackUInt8();
  const std::vector<std::string> tables = UnpackNameList();
  const bool sendProgress = Items().UnpackBool();
  const bool sendLog = Items().UnpackBool();
  // ConfinedFileName raises for a name that leaves the database's directory, before any callback
  // is installed or file is opened.
  const std::string file = ConfinedFileName(*directory, name);
  // The callbacks take a void pointer, so this is first converted to TBaseThread*. A callback that
  // casts the void pointer back must use that same type.
  void* self = static_cast<TBaseThread*>(this);
  // When the client wants no progress, both context and callback are set to null. Any callback an
  // earlier request left on this directory is replaced rather than kept.
  directory->SetSteppedProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteSteppedProgress : nullptr);
  directory->SetLogCallback(sendLog ? self : nullptr, sendLog ? RemoteLog : nullptr);
  const bool result = directory->Backup(file, description, compression, tables, false, false);
  BeginPack();
  Reply().PackBool(result);
  EndPack();
}

void TServerThread::BackupInfo(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // Reading a backup's description and table list needs the restore right, not the backup right.
  Session.CheckRestore(directory);
  const std::string file = ConfinedFileName(*directory, Items().UnpackString());
  std::string description;
  double backupTime = 0;
  std::vector<std::string> tables;
  const bool result = directory->BackupInfo(file, description, backupTime, tables);
  BeginPack();
  Reply().PackBool(result);
  Reply().PackString(description);
  Reply().PackDouble(backupTime);
  // The table count goes first so the client knows how many names follow.
  Reply().PackInt32(static_cast<int32_t>(tables.size()));
  for (const std::string& table : tables) Reply().PackString(table);
  EndPack();
}

void TServerThread::Restore(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // A restore is checked against the restore right before its items are read, as Backup does with
  // its own right.
  Session.CheckRestore(directory);
  const std::string name = Items().UnpackString();
  const std::vector<std::string> tables = UnpackNameList();
  const bool sendProgress = Items().UnpackBool();
  const bool sendLog = Items().UnpackBool();
  const std::string file = ConfinedFileName(*directory, name);
  void* self = static_cast<TBaseThread*>(this);
  directory->SetSteppedProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteSteppedProgress : nullptr);
  directory->SetLogCallback(sendLog ? self : nullptr, sendLog ? RemoteLog : nullptr);
  // The Boolean result of the restore is sent back as the only reply item.
  const bool result = directory->Restore(file, tables, false, false);
  BeginPack();
  Reply().PackBool(result);
  EndPack();
}

// ---- SQL statements ----

void TServerThread::CreateStatement(TServerSession& Session) {
  TDataDirectory* directory = DirectoryByHandle(Session, Items().UnpackInt32());
  // The statement is created before it belongs to the session; the try block below decides who
  // frees it if a later step fails.
  TQueryStatement* statement = TQueryStatement::Create(directory);
  try {
    Session.AddQueryStatement(statement);
    BeginPack();
    Reply().PackInt32(statement->GetHandle());
    EndPack();
  } catch (...) {
    // A nonzero handle means AddQueryStatement already registered the statement, so the session
    // removes it. With handle 0 it never got that far and is freed directly.
    if (statement->GetHandle() != 0)
      Session.RemoveQueryStatement(statement);
    else
      TQueryStatement::Free(statement);
    throw;
  }
}

void TServerThread::GrantResultRights(TServerSession& Session, TQueryStatement& Statement) {
  // A statement with no result table leaves every right unchanged.
  TDataCursor* result = Statement.GetResultTable();
  if (result == nullptr) return;
  TDataDirectory* database = result->GetDataDirectory();
  // A canned result, or a live one on the in-memory database, is the client's own; a live result
  // on a database carries the user's rights there.
  if (!Statement.GetIsLiveResult() || database->GetInMemory())
    database->SetServerRights(TConfiguration::GetAdminRights());
  else
    database->SetServerRights(FMainHost.GetConfiguration().GetDatabaseRights(Session.GetUserName(), database->GetName()));
}

void TServerThread::PrepareStatement(TServerSession& Session) {
  TQueryStatement* statement = StatementByHandle(Session, Items().UnpackInt32());
  const int32_t length = Items().UnpackInt32();
  std::string text = Items().UnpackString();
  // The declared length must equal the text's byte count. A negative or different length is
  // treated as a malformed item block.
  if (length < 0 || static_cast<size_t>(length) != text.size()) RaiseItems();
  const bool wantLive = Items().UnpackBool();
  const int32_t maxRows = Items().UnpackInt32();
  // Clients older than clientversion::SqlOffsets send no offsets, so line and column counting
  // start at 1.
  int32_t lineOffset = 1;
  int32_t columnOffset = 1;
  if (FClientVersion >= clientversion::SqlOffsets) {
    lineOffset = Items().UnpackInt32();
    columnOffset = Items().UnpackInt32();
  }
  // The text as a zero-terminated string: anything after a NUL is not part of it.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // FAdditionalInfo goes with any error reply of this request, so a failing prepare reports its
  // statement text.
  FAdditionalInfo = text;
  // The text is kept under the statement's handle. ExecuteStatement reads it back for error
  // replies and for its transaction log lines.
  Session.SetStatementText(statement->GetHandle(), text);
  // A new prepare replaces the result: the client's handle to the old one goes.
  Session.ForgetDataCursor(statement->GetResultTable());
  statement->SetWantLiveResult(wantLive);
  statement->SetMaxNumOfRows(maxRows);
  statement->PrepareStatement(text, lineOffset, columnOffset);

  BeginPack();
  TPackBuffer& p = Reply();
  // The reply starts with statement type, live flag, in-place flag and all-columns flag. The
  // parameter count follows only for clients at clientversion::ParametersCount.
  p.PackUInt8(statement->GetStatementType());
  p.PackBool(statement->GetIsLiveResult());
  p.PackBool(statement->GetInPlaceResult());
  p.PackBool(statement->GetSelectAllColumns());
  if (FClientVersion >= clientversion::ParametersCount) p.PackInt32(statement->GetParametersCount());
  TDataCursor* result = statement->GetResultTable();
  // Only a select with a result table sends cursor details. Every other statement, and a select
  // without a result, sends just the table name.
  if (statement->GetStatementType() == kindSelect && result != nullptr) {
    GrantResultRights(Session, *statement);
    // A live result sends its database name and, for clients at clientversion::ResultDirectory,
    // that database's handle before the cursor blocks.
    if (statement->GetIsLiveResult()) {
      p.PackString(result->GetDataDirectory()->GetName());
      if (FClientVersion >= clientversion::ResultDirectory) p.PackInt32(result->GetDataDirectory()->GetHandle());
      Session.AddDataCursor(result, false);
      PackResultSetInfo(*result);
      // Table details go with a live result only when its table's client use count is exactly one.
      // A canned result below always sends them.
      if (result->GetDataTable() != nullptr && result->GetDataTable()->GetClientUseCount() == 1) PackTableInfo(*result);
      PackCursorInfo(*result);
      p.PackUInt8(result->GetIndexPos());
      // The column list is sent only when the select did not take all columns.
      if (!statement->GetSelectAllColumns()) PackResultSetFields(*result);
    } else {
      Session.AddDataCursor(result, false);
      PackResultSetInfo(*result);
      PackTableInfo(*result);
      PackCursorInfo(*result);
      p.PackUInt8(result->GetIndexPos());
    }
  } else {
    p.PackString(statement->GetTableName());
  }
  EndPack();
}

void TServerThread::ExecuteStatement(TServerSession& Session) {
  TQueryStatement* statement = StatementByHandle(Session, Items().UnpackInt32());
  // The text stored by PrepareStatement becomes the additional error information, so a failing
  // execution reports its statement.
  FAdditionalInfo = Session.GetStatementText(statement->GetHandle());
  TProcedureParams received;
  UnpackParameters(received);
  const TEngineParams params = ToEngineParams(received);
  // Only clients at clientversion::GeneratePlan send the plan flag; for older ones no plan is made
  // and none is packed.
  const bool generatePlan = FClientVersion >= clientversion::GeneratePlan ? Items().UnpackBool() : false;
  const bool progressWanted = Items().UnpackBool();
  const bool dataLostWanted = Items().UnpackBool();
  const bool logWanted = Items().UnpackBool();
  void* self = static_cast<TBaseThread*>(this);
  const uint8_t kind = statement->GetStatementType();
  // Kinds 1 through 4 take an abort-progress callback. For example, kind 4 (delete) falls in this
  // range.
  if (kind >= kindSelect && kind <= kindDelete) {
    statement->SetAbortProgressCallback(progressWanted ? self : nullptr, progressWanted ? RemoteAbortProgress : nullptr);
  } else if (kind == kindAlterTable || kind == kindCreateIndex) {
    statement->SetProgressCallback(progressWanted ? self : nullptr, progressWanted ? RemoteProgress : nullptr);
    statement->SetDataLostCallback(dataLostWanted ? self : nullptr, dataLostWanted ? RemoteDataLost : nullptr);
  } else if (kind >= kindOptimize && kind <= kindImport) {
    statement->SetProgressCallback(self, RemoteProgress);
  } else if (kind >= kindVerify && kind <= kindUpgrade) {
    statement->SetSteppedProgressCallback(progressWanted ? self : nullptr,
                                          progressWanted ? RemoteSteppedProgress : nullptr);
    statement->SetLogCallback(logWanted ? self : nullptr, logWanted ? RemoteLog : nullptr);
  }
  // The result registered before execution is kept, so a result replaced by the execution can be
  // told apart below.
  TDataCursor* registered = statement->GetResultTable();
  TDataCursor* resultSet = nullptr;
  std::string plan;
  statement->ExecuteStatement(resultSet, params.Count(), params.Pointers.data(), params.Buffer.data(), generatePlan,
                              plan, false, false, false);
  BeginPack();
  TPackBuffer& p = Reply();
  p.PackDouble(statement->GetExecutionTime());
  p.PackInt32(statement->GetRowsAffected());
  // The plan is sent as a byte count followed by its bytes, only when the client both may and did
  // ask for it.
  if (FClientVersion >= clientversion::GeneratePlan && generatePlan) {
    p.PackInt32(static_cast<int32_t>(plan.size()));
    p.Pack(plan.data(), plan.size());
  }
  const std::string& text = Session.GetStatementText(statement->GetHandle());
  if (kind == kindSelect) {
    TDataCursor* result = statement->GetResultTable();
    if (result != nullptr) {
      // When execution replaced the result cursor, the old registration is dropped and the new
      // cursor registered. The client's handle then reaches the live result.
      if (result != registered) {
        Session.ForgetDataCursor(registered);
        Session.AddDataCursor(result, false);
      }
      GrantResultRights(Session, *statement);
      PackCursorInfo(*result);
    }
  } else if (kind == kindStartTransaction) {
    TDataDirectory* directory = statement->GetDataDirectory();
    const bool restricted = directory->GetRestrictedTransaction();
    if (FClientVersion >= clientversion::TableLists) {
      const auto& tables = directory->GetTransactionDataTableList();
      // A restricted transaction sends its table count and names; an unrestricted one sends a
      // count of 0.
      p.PackInt32(restricted ? static_cast<int32_t>(tables.size()) : 0);
      if (restricted)
        for (TDataTable* table : tables) p.PackString(table->GetTableName());
    }
    // Each transaction branch finishes the reply before logging and returns, so the common EndPack
    // below is not reached twice.
    EndPack();
    LogInfo(Session, (restricted ? "Restricted transaction started [" : "Transaction started [") + text + "]");
    return;
  } else if (kind == kindCommit) {
    EndPack();
    LogInfo(Session, "Transaction committed [" + text + "]");
    return;
  } else if (kind == kindRollback) {
    EndPack();
    LogInfo(Session, "Transaction rolled back [" + text + "]");
    return;
  }
  EndPack();
}

void TServerThread::FreeStatement(TServerSession& Session) {
  TQueryStatement* statement = StatementByHandle(Session, Items().UnpackInt32());
  Session.RemoveQueryStatement(statement);
  BeginPack();
  EndPack();
}

void TServerThread::SaveResult(TServerSession& Session) {
  TQueryStatement* statement = StatementByHandle(Session, Items().UnpackInt32());
  // The create right is checked on the statement's own database.
  Session.CheckCreate(statement->GetDataDirectory());
  const std::string database = Items().UnpackString();
  const std::string table = Items().UnpackString();
  const bool sendProgress = Items().UnpackBool();
  void* self = static_cast<TBaseThread*>(this);
  statement->SetProgressCallback(sendProgress ? self : nullptr, sendProgress ? RemoteProgress : nullptr);
  // The result goes into the table named by the two items.
  statement->SaveResultToTable(database, table, false);
  BeginPack();
  EndPack();
}

// ---- Server procedures ----

void TServerThread::RunProcedure(TServerSession& Session) {
  const std::string name = Items().UnpackString();
  // The user's permission for that procedure name is checked before its parameters are read. A
  // refusal raises ErrNoProcedure with the name in its context.
  if (!FMainHost.GetConfiguration().CheckForProcedure(Session.GetUserName(), name)) {
    TErrorContext context;
    context.ProcedureName = name;
    GetEngine().RaiseError(ErrNoProcedure, context);
  }
  TProcedureParams input;
  UnpackParameters(input);
  TProcedureParams output;
  // The application's procedure runs through the engine's server-procedure hook; its progress
  // reaches the client as callbacks of type 7.
  Session.GetDataSession()->ServerProcedure(name, input, output);
  BeginPack();
  // The output parameters the procedure filled in make up the whole reply.
  trelsa::PackParameters(Reply(), output);
  EndPack();
}

}  // namespace trelsa
