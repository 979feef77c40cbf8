// The remote forms of a database's operations: listing and finding tables, transactions, backup
// and restore. Each request carries the database's server handle first; the directory's exchange
// passes stepped-progress (4) and log (5) callbacks to its callbacks and ends on other types.
#include <string>
#include <vector>

#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"

namespace trelsa {

namespace {

// Start-transaction requests carry a table list only from this server version on; versions travel
// as the value times 10,000.
constexpr int64_t kTableListVersion = 40600;

// Serves the server's callbacks while one directory request runs, forwarding them to the
// directory's Do* methods; it returns true only for the two types it unpacks here.
class TDirectoryCallbacks final : public IRemoteCallbacks {
 public:
  explicit TDirectoryCallbacks(TDataDirectory& directory) : FDirectory(directory) {}
  bool ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) override {
    TUnpackBuffer& items = request.Reply();
    if (callbackType == rcSteppedProgress) {
      // The step is unpacked into a local first because C++ leaves the order of evaluating call
      // arguments unspecified, and the items must be read in the order they were packed: the
      // string, then the percentage.
      const std::string step = items.UnpackString();
      FDirectory.DoSteppedProgress(step, items.UnpackUInt16());
      return true;
    }
    if (callbackType == rcLog) {
      FDirectory.DoLog(items.UnpackString());
      return true;
    }
    return false;
  }

 private:
  TDataDirectory& FDirectory;
};

// The callbacks live on the stack for this one exchange, so a pointer to them never outlives the
// request.
void Execute(TDataDirectory& directory, TRemoteRequest& request) {
  TDirectoryCallbacks callbacks(directory);
  request.Execute(&callbacks);
}

// A 32-bit count, then each name; an empty vector sends just a count of 0.
void PackNames(TRemoteRequest& request, const std::vector<std::string>& names) {
  request.PackInt32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) request.PackString(name);
}

}  // namespace

// Execute needs a mutable directory for its callbacks, so const is cast away for the call; the
// reply fills tableNameList from a string list.
void TDataDirectory::RemoteListTableNames(rtl::TStringList& tableNameList) const {
  TRemoteRequest request(*FDataSession, REQUEST_GETTABLENAMES);
  request.PackInt32(FRemoteID);
  Execute(*const_cast<TDataDirectory*>(this), request);
  request.Reply().UnpackStringList(tableNameList);
}

bool TDataDirectory::RemoteDataTableExists(const std::string& searchTableName) {
  TRemoteRequest request(*FDataSession, REQUEST_TABLEEXISTS);
  request.PackInt32(FRemoteID);
  request.PackString(searchTableName);
  Execute(*this, request);
  return request.Reply().UnpackBool();
}

// A nullptr list goes as a zero count; to an older server nothing about tables is sent at all.
void TDataDirectory::RemoteStartTransaction(const rtl::TStringList* tablesList) {
  TRemoteRequest request(*FDataSession, REQUEST_STARTTRANS);
  request.PackInt32(FRemoteID);
  // Servers before 4.06 know only full transactions.
  if (request.GetServerVersion() >= kTableListVersion) {
    if (tablesList == nullptr)
      request.PackInt32(0);
    else
      request.Items().PackStringList(*tablesList);
  }
  Execute(*this, request);
}

// The flags go releaseLocks first, the reverse of the parameters; the server reads items by
// position, so swapping these lines would swap their meanings.
void TDataDirectory::RemoteCommitTransaction(bool forceFlush, bool releaseLocks) {
  TRemoteRequest request(*FDataSession, REQUEST_COMMITTRANS);
  request.PackInt32(FRemoteID);
  request.PackBool(releaseLocks);
  request.PackBool(forceFlush);
  Execute(*this, request);
}

void TDataDirectory::RemoteRollbackTransaction() {
  TRemoteRequest request(*FDataSession, REQUEST_ROLLBACKTRANS);
  request.PackInt32(FRemoteID);
  Execute(*this, request);
}

// Items go name, description, compression level, table names, then the two flags; the reply is a
// single bool that is returned as the result.
bool TDataDirectory::RemoteBackup(const std::string& backupName, const std::string& backupDescription,
                                  uint8_t compression, const std::vector<std::string>& backupTables, bool sendProgress,
                                  bool sendLog) {
  TRemoteRequest request(*FDataSession, REQUEST_BACKUP);
  request.PackInt32(FRemoteID);
  request.PackString(backupName);
  request.PackString(backupDescription);
  request.PackUInt8(compression);
  PackNames(request, backupTables);
  request.PackBool(sendProgress);
  request.PackBool(sendLog);
  Execute(*this, request);
  return request.Reply().UnpackBool();
}

// All outputs are overwritten from the reply whatever the returned bool says; backupTables is
// cleared first so names never pile up across calls.
bool TDataDirectory::RemoteBackupInfo(const std::string& backupName, std::string& backupDescription,
                                      double& backupDateTime, std::vector<std::string>& backupTables) {
  TRemoteRequest request(*FDataSession, REQUEST_BACKUPINFO);
  request.PackInt32(FRemoteID);
  request.PackString(backupName);
  Execute(*this, request);
  TUnpackBuffer& reply = request.Reply();
  // The reply's order is fixed: result, description, date and time as a double, count, then that
  // many names.
  const bool result = reply.UnpackBool();
  backupDescription = reply.UnpackString();
  backupDateTime = reply.UnpackDouble();
  backupTables.clear();
  const int32_t count = reply.UnpackCount();
  for (int32_t i = 0; i < count; ++i) backupTables.push_back(reply.UnpackString());
  return result;
}

// The same layout as a backup without the description and the compression level.
bool TDataDirectory::RemoteRestore(const std::string& backupName, const std::vector<std::string>& backupTables,
                                   bool sendProgress, bool sendLog) {
  TRemoteRequest request(*FDataSession, REQUEST_RESTORE);
  request.PackInt32(FRemoteID);
  request.PackString(backupName);
  PackNames(request, backupTables);
  request.PackBool(sendProgress);
  request.PackBool(sendLog);
  Execute(*this, request);
  return request.Reply().UnpackBool();
}

}  // namespace trelsa
