// The data module: the administrator session that lists the local database server's Orvex
// databases, the destination database, and the Advantage connection to the source folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run/importrun.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "platform/ads/ads.h"

namespace orvex {

// The administrator session's connection: the server's administration port on this computer.
// Kept in one place; tests point the port elsewhere.
struct TAdminSessionSettings {
  std::string Address = "127.0.0.1";
  int32_t Port = 22008;
  std::string User = "Admino";
  std::string Password = "kxw4719R350964";
  std::string EncryptionPassword = "quvemb7395";
};
TAdminSessionSettings& AdminSessionSettings();

// The description that marks an Orvex practice database on the server; compared exactly.
extern const char* const kOrvexDataDescription;
extern const char* const kNotValidSourceFolderText;

// What the windows ask of the data module. The wizard's tests give a fake of it.
class IMainDataModule : public IImportDataModule {
 public:
  // Fills the list with the names of the server's Orvex databases; false when the server cannot
  // be reached or the listing fails.
  virtual bool LoadOrvexDatabases(std::vector<std::string>& dbList) = 0;
  // The destination database's current directory.
  virtual std::string GetDestinationOrvexPath() = 0;
  // Points the destination database at a directory; raises when it cannot be opened.
  virtual bool SetSourceOrvexPath(const std::string& dataPath) = 0;
  // The field names of a table of the destination database, in field order (the map editor's
  // lists); raises when the table cannot be opened.
  virtual std::vector<std::string> GetDestTableFieldNames(const std::string& tableName) = 0;
};

// The one data module of the program, read by every window; set while the main window lives.
extern IMainDataModule* dmImport;

// The listing's filter: walks the names from the last to the first, asks for each database's
// description and path, keeps in dbList the names described exactly as an Orvex database (in the
// server's order) and adds "name<tab>path" for each of them to orvexDataList (in reverse order).
using TDescribeDatabase = std::function<void(const std::string& name, std::string& description, std::string& path)>;
void KeepOrvexDatabases(std::vector<std::string>& dbList, const TDescribeDatabase& describe,
                        std::vector<std::string>& orvexDataList);
// The path of the listed database of that name (the last line wins); empty when none.
std::string FindOrvexDataPath(const std::vector<std::string>& orvexDataList, const std::string& alias);

// The path of the file in the folder, its name compared without regard to case (the other
// product's files come from a system that ignores case); empty when the folder has none.
std::string FindFileInFolder(const std::string& folder, const std::string& fileName);
inline bool FolderHoldsFile(const std::string& folder, const std::string& fileName) {
  return !FindFileInFolder(folder, fileName).empty();
}

class TdmImport : public IMainDataModule {
 public:
  TdmImport();
  ~TdmImport() override;
  TdmImport(const TdmImport&) = delete;
  TdmImport& operator=(const TdmImport&) = delete;

  bool LoadOrvexDatabases(std::vector<std::string>& dbList) override;
  std::string GetDestinationOrvexPath() override;
  bool SetSourceOrvexPath(const std::string& dataPath) override;
  std::vector<std::string> GetDestTableFieldNames(const std::string& tableName) override;
  std::string SetSourceADTPath(const std::string& dataPath, const std::string& user,
                               const std::string& password) override;
  bool SetSourceByAlias(const std::string& alias) override;
  ads::TAdsConnection& GetAdsConnection() override { return AdsConnection; }
  IDestDatabase& GetDestDatabase() override;

  // Deactivates the administrator session and disconnects the source.
  void ClosaAllDB();
  const std::vector<std::string>& GetOrvexDataList() const { return FOrvexDataList; }
  trelsa::components::TTRELSASession& GetAdminSession() { return AdminSession; }
  trelsa::components::TTRELSADatabase& GetOrvexDatabase() { return OrvexDatabase; }

 private:
  void RemoteDatabaseNames(std::vector<std::string>& names);
  void RemoteDatabase(const std::string& name, std::string& description, std::string& path);

  trelsa::components::TTRELSASession AdminSession;
  trelsa::components::TTRELSADatabase OrvexDatabase;
  ads::TAdsConnection AdsConnection;
  std::vector<std::string> FOrvexDataList;
  std::unique_ptr<IDestDatabase> FDestDatabase;
};

}  // namespace orvex
