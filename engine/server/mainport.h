// The connection thread of the main port: finds the client's server session, checks the login,
// and runs one handler per request code. Each handler reads all of its items first (a callback
// exchange replaces the received frame), checks the user's right on the database, calls the same
// local engine operation a local application would, and writes the reply's items.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/server/connection.h"
#include "engine/server/requestblocks.h"
#include "engine/server/sessions.h"

namespace trelsa {

class TConfiguration;
class TDataCursor;
class TDataDirectory;
class TQueryStatement;

// What the main port needs of its server object besides the connection's needs.
class IMainPortHost : public IConnectionHost {
 public:
  virtual TConfiguration& GetConfiguration() = 0;
  virtual TServerSessions& GetSessions() = 0;
  // Only encrypted connections are accepted.
  virtual bool GetEncryptedOnly() = 0;
  virtual std::string GetServerName() = 0;
  virtual std::string GetServerDescription() = 0;
};

// Engine versions (times 10,000) of the main port's layout changes.
namespace clientversion {
constexpr int64_t ParametersCount = 40400;   // newer than 4.03
constexpr int64_t NewTokenTypes = 40600;     // 4.05 and older use the old numbering
constexpr int64_t TableLists = 40600;        // 110 table list, 810 restricted list, 750 filter time
constexpr int64_t SqlOffsets = 40900;        // 800 line and column offsets
constexpr int64_t NoExtraFilterByte = 41100; // older: one more byte in 720 and 730
constexpr int64_t GeneratePlan = 41100;
constexpr int64_t TablePassword = 41600;
constexpr int64_t StreamModes = 41700;       // 60 KeepSharedTablesOpen, 580/590 Mode, 580 SendErrors
constexpr int64_t CacheRetrying = 41900;
constexpr int64_t BuildNumber = 42300;
constexpr int64_t ResultDirectory = 42400;
constexpr int64_t SendDataLost = 42500;
constexpr int64_t CopyData = 43500;
}  // namespace clientversion

// The build text and number a connect reply announces.
inline constexpr const char* ServerBuildText = "TRELSAMOBRINAX";
constexpr int32_t ServerBuildNumber = 1;
constexpr int64_t ServerVersion = 43500;

// Most fields, BLOB values and indexes one request may carry.
constexpr int32_t MaxRequestFields = 1024;
constexpr int32_t MaxRequestBlobValues = 1024;
constexpr int32_t MaxRequestIndexes = 31;

class TServerThread : public TBaseThread {
 public:
  TServerThread(IMainPortHost& Host, net::TSocket Socket);
  ~TServerThread() override;

  IMainPortHost& GetMainHost() { return FMainHost; }

 protected:
  void Reset() override;
  void HandleReceive(uint16_t RequestCode, bool Callback) override;

 private:
  using THandler = void (TServerThread::*)(TServerSession& Session);
  static THandler HandlerFor(uint16_t RequestCode);

  // ---- Connection requests ----
  void Connect();
  void Reconnect();
  void Login(TServerSession& Session);
  void Logout();
  // A refused connection request: its code, no items, its log line; the connection closes after.
  void Refuse(uint16_t Code, TLogEventType EventType, const std::string& Text, const std::string& User = {},
              int32_t Session = 0);
  void InstallSessionCallbacks(TServerSession& Session);

  // ---- Shared look-ups and blocks ----
  TDataDirectory* DirectoryByHandle(TServerSession& Session, int32_t Handle);
  TDataCursor* CursorByHandle(TServerSession& Session, int32_t Handle);
  TQueryStatement* StatementByHandle(TServerSession& Session, int32_t Handle);
  [[noreturn]] void RaiseInvalid();
  [[noreturn]] void RaiseItems();
  // The position block, read and later applied.
  struct TPosition {
    std::vector<uint8_t> Bookmark;
    bool WasBOF = false;
    bool WasEOF = false;
  };
  TPosition UnpackPosition(TDataCursor& Cursor);
  void Position(TServerSession& Session, TDataCursor& Cursor, const TPosition& Pos);
  std::vector<uint8_t> UnpackRecord(TDataCursor& Cursor);
  void PackCursorInfo(TDataCursor& Cursor);
  void PackTableInfo(TDataCursor& Cursor);
  void PackResultSetInfo(TDataCursor& Cursor);
  void PackResultSetFields(TDataCursor& Cursor);
  void PackTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& Space, const TCharSet& Include);
  struct TTextParams {
    bool HasStopWords = false;
    std::vector<std::string> StopWords;
    TCharSet Space;
    TCharSet Include;
  };
  TTextParams UnpackTextIndexParams();
  // What a new or altered table is made with, from its locale to its text-index parameters.
  struct TTableParams {
    int32_t Locale = 0;
    uint16_t Major = 0;
    uint16_t Minor = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t PageSize = 0;
    int32_t BlockSize = 0;
    int32_t LastAutoInc = 0;
    TTextParams Text;
  };
  TTableParams UnpackTableParams();
  // The count of secondary indexes, the primary's and their definitions, then the text index's.
  std::array<TIndexDefinition, kIndexPositions> UnpackTableIndexes(uint8_t& IndexCount);
  void UnpackParameters(TProcedureParams& Params);
  struct TChangedBlob {
    int32_t Handle = 0;
    bool EngineAllocated = false;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TChangedBlob> UnpackBlobBuffers(TDataCursor& Cursor);
  void ApplyBlobBuffers(TDataCursor& Cursor, const std::vector<TChangedBlob>& Blobs, uint8_t* Record);
  void PackBlobBuffers(TDataCursor& Cursor);
  // A file name of requests 131-133, 560 and 570: inside the database's directory, never beyond.
  std::string ConfinedFileName(TDataDirectory& Directory, const std::string& Name);
  std::vector<TFieldDefinition> UnpackFieldDefinitions(int32_t Count);
  std::vector<std::string> UnpackNameList();
  void LogInfo(TServerSession& Session, const std::string& Text);

  // ---- Main requests ----
  void SessionParams(TServerSession& Session);
  void DeleteAllMemoryTables(TServerSession& Session);
  void GetTableNames(TServerSession& Session);
  void OpenDataDirectory(TServerSession& Session);
  void CloseDataDirectory(TServerSession& Session);
  void AddPassword(TServerSession& Session);
  void DeletePassword(TServerSession& Session);
  void DeleteAllPasswords(TServerSession& Session);
  void StartTransaction(TServerSession& Session);
  void CommitTransaction(TServerSession& Session);
  void RollbackTransaction(TServerSession& Session);
  void Backup(TServerSession& Session);
  void BackupInfo(TServerSession& Session);
  void Restore(TServerSession& Session);
  void CreateStatement(TServerSession& Session);
  void PrepareStatement(TServerSession& Session);
  void ExecuteStatement(TServerSession& Session);
  void FreeStatement(TServerSession& Session);
  void SaveResult(TServerSession& Session);
  void RunProcedure(TServerSession& Session);
  // The result of a SELECT as 800 and 810 describe it.
  void GrantResultRights(TServerSession& Session, TQueryStatement& Statement);

  // ---- Cursor requests ----
  void CreateCursor(TServerSession& Session);
  void OpenCursor(TServerSession& Session);
  void CloseCursor(TServerSession& Session);
  void FreeCursor(TServerSession& Session);
  void SetIndexName(TServerSession& Session);
  void SetToBegin(TServerSession& Session);
  void SetToEnd(TServerSession& Session);
  void SetToRecordNumber(TServerSession& Session);
  void SetToCursor(TServerSession& Session);
  void GetCurrentRecord(TServerSession& Session);
  void CloneCurrentRecord(TServerSession& Session);
  void GetNextRecord(TServerSession& Session);
  void GetPriorRecord(TServerSession& Session);
  void ReadRecords(TServerSession& Session, bool Forward);
  void AppendRecord(TServerSession& Session);
  void ModifyRecord(TServerSession& Session);
  void DeleteRecord(TServerSession& Session);
  void CancelRecord(TServerSession& Session);
  void FlushBuffers(TServerSession& Session);
  void FlushOSBuffers(TServerSession& Session);
  void Refresh(TServerSession& Session);
  void SetToBookmark(TServerSession& Session);
  void Find(TServerSession& Session);
  void Locate(TServerSession& Session);
  void SetRange(TServerSession& Session);
  void ResetRange(TServerSession& Session);
  void LockTable(TServerSession& Session);
  void UnlockTable(TServerSession& Session);
  void UnlockRecord(TServerSession& Session);
  void LockSemaphore(TServerSession& Session);
  void UnlockSemaphore(TServerSession& Session);
  void GetDataHeader(TServerSession& Session);
  void TableExists(TServerSession& Session);
  void TableSize(TServerSession& Session);
  void CreateTable(TServerSession& Session);
  void AlterTable(TServerSession& Session);
  void RepairTable(TServerSession& Session);
  void UpgradeTable(TServerSession& Session);
  void EmptyTable(TServerSession& Session);
  void DeleteTable(TServerSession& Session);
  void RenameTable(TServerSession& Session);
  void OptimizeTable(TServerSession& Session);
  void CopyTable(TServerSession& Session);
  void ImportTable(TServerSession& Session);
  void ExportTable(TServerSession& Session);
  void TextTransfer(TServerSession& Session, bool Import);
  void LoadFromStream(TServerSession& Session);
  void SaveToStream(TServerSession& Session);
  void AddPrimaryIndex(TServerSession& Session);
  void AddSecondaryIndex(TServerSession& Session);
  void AddIndex(TServerSession& Session, bool Primary);
  void DeleteIndex(TServerSession& Session);
  void DeleteAllIndexes(TServerSession& Session);
  void OpenBlob(TServerSession& Session);
  void FreeBlob(TServerSession& Session);
  void FreeAllBlobs(TServerSession& Session);
  void GetBlob(TServerSession& Session);
  void PutBlob(TServerSession& Session);
  void TruncateBlob(TServerSession& Session);
  void GetBlobSize(TServerSession& Session);
  void TextIndexParams(TServerSession& Session);
  void AddExpressionFilter(TServerSession& Session);
  void AddCallbackFilter(TServerSession& Session);
  void DropFilter(TServerSession& Session);
  void ActivateFilter(TServerSession& Session);
  void DeactivateFilter(TServerSession& Session);
  void ReadRecordBlock(TServerSession& Session);
  void RefreshRecordBlock(TServerSession& Session);
  void AddRecordBlock(TServerSession& Session);
  void UpdateRecordBlock(TServerSession& Session);
  void WriteRecordBlock(TServerSession& Session, bool Update);
  void DeleteRecordBlock(TServerSession& Session);
  // The parameter record of 1340 and 1350: per field its value, BLOBs with their bytes.
  std::vector<uint8_t> UnpackFieldValues(TDataCursor& Cursor);
  // The table name of the table-name requests: set on the (closed) cursor.
  void SetCursorTableName(TDataCursor& Cursor, const std::string& Name);

  IMainPortHost& FMainHost;
  // What an error log line of the request in progress adds (the SQL text of 800 and 810).
  std::string FAdditionalInfo;
};

}  // namespace trelsa
