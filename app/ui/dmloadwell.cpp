// The data module.
#include "app/ui/dmloadwell.h"

#include <QApplication>
#include <QFileDialog>
#include <filesystem>

#include "app/model/orvexpaths.h"
#include "app/run/componentdest.h"
#include "app/ui/uitext.h"
#include "engine/components/table.h"
#include "engine/foundation/charcase.h"
#include "platform/db/db.h"
#include "platform/rtl/stringlist.h"

namespace orvex {

using trelsa::components::stRemote;
using trelsa::components::TTRELSATable;

const char* const kOrvexDataDescription = "OVX: Orvex Data";
const char* const kNotValidSourceFolderText = "The folder \"%s\" is not a valid source data folder.";

// Starts null; nothing here assigns it, so a caller must set it before any window reads it.
IMainDataModule* dmImport = nullptr;

// One settings object for the program, created on first use. The constructor and
// LoadOrvexDatabases read it on each call, so changes made before those calls take effect.
TAdminSessionSettings& AdminSessionSettings() {
  static TAdminSessionSettings settings;
  return settings;
}

void KeepOrvexDatabases(std::vector<std::string>& dbList, const TDescribeDatabase& describe,
                        std::vector<std::string>& orvexDataList) {
  orvexDataList.clear();
  // Walks from the last index down so that erasing entry i never shifts an entry not yet visited.
  // The kept names therefore keep the server's order, while orvexDataList is filled from last to
  // first.
  for (size_t i = dbList.size(); i-- > 0;) {
    std::string description;
    std::string path;
    describe(dbList[i], description, path);
    if (description == kOrvexDataDescription) {
      orvexDataList.push_back(dbList[i] + "\t" + path);
    } else {
      dbList.erase(dbList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

std::string FindOrvexDataPath(const std::vector<std::string>& orvexDataList, const std::string& alias) {
  std::string path;
  for (const std::string& line : orvexDataList) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Both tests together require the text before the tab to be the whole alias; for example,
    // "Main" matches "Main\t/data/main" but not "Mainx\t/data/x". The loop does not stop on a
    // match, so a later match replaces an earlier one.
    if (line.compare(0, tab, alias) == 0 && tab == alias.size()) path = line.substr(tab + 1);
  }
  return path;
}

std::string FindFileInFolder(const std::string& folder, const std::string& fileName) {
  namespace fs = std::filesystem;
  // An empty folder returns empty rather than looking the name up relative to the current
  // directory.
  if (folder.empty()) return std::string();
  // Errors go into this code instead of being thrown, so a missing or unreadable folder ends in an
  // empty result.
  std::error_code error;
  const fs::path exact = fs::path(folder) / fileName;
  // The exact name is tried first, so the directory scan runs only when the case differs or the
  // file is absent.
  if (fs::is_regular_file(exact, error)) return exact.string();
  const std::string wanted = trelsa::AnsiUpperCase(fileName);
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // Both names are upper-cased before comparing. The regular-file test comes after the name
    // test, so only an entry whose name matches is checked.
    if (trelsa::AnsiUpperCase(entry.path().filename().string()) == wanted && entry.is_regular_file(error)) {
      return entry.path().string();
    }
  }
  return std::string();
}

TdmImport::TdmImport()
    : AdminSession(nullptr),
      OrvexDatabase(nullptr),
      FDestDatabase(std::make_unique<TComponentDestDatabase>("OrvexDB")) {
  const TAdminSessionSettings& s = AdminSessionSettings();
  // The session is set up for remote access to the configured address, with encryption and ping.
  // LoadOrvexDatabases sets these again before each listing, so later changes to the settings
  // reach it there.
  AdminSession.SetSessionType(stRemote);
  AdminSession.SetRemoteAddress(s.Address);
  AdminSession.SetRemotePort(s.Port);
  AdminSession.SetRemoteEncryption(true);
  AdminSession.SetRemoteEncryptionPassword(s.EncryptionPassword);
  AdminSession.SetRemoteUser(s.User);
  AdminSession.SetRemotePassword(s.Password);
  AdminSession.SetRemotePing(true);
  AdminSession.SetKeepConnections(false);
  // "OrvexDB" is the same name passed to the destination database and used by
  // GetDestTableFieldNames to open its tables.
  OrvexDatabase.SetDatabaseName("OrvexDB");
  OrvexDatabase.SetSessionName("Default");
  OrvexDatabase.SetDirectory(OrvexHomeFolder() + "OVX Data");
}

TdmImport::~TdmImport() {
  // Exceptions are caught so that disconnecting during destruction cannot throw out of the
  // destructor.
  try {
    OrvexDatabase.SetConnected(false);
    AdminSession.SetActive(false);
  } catch (const std::exception&) {
    // A logout refused by a server that went away leaves nothing to undo at exit.
  }
}

void TdmImport::ClosaAllDB() {
  AdminSession.SetActive(false);
  AdsConnection.Disconnect();
}

std::string TdmImport::GetDestinationOrvexPath() { return OrvexDatabase.GetDirectory(); }

bool TdmImport::LoadOrvexDatabases(std::vector<std::string>& dbList) {
  // The session is deactivated before its settings change. It is then reconfigured from the
  // current settings and given the name "Loadwell".
  if (AdminSession.GetActive()) AdminSession.SetActive(false);
  const TAdminSessionSettings& s = AdminSessionSettings();
  AdminSession.SetRemoteAddress(s.Address);
  AdminSession.SetRemoteEncryption(true);
  AdminSession.SetRemoteEncryptionPassword(s.EncryptionPassword);
  AdminSession.SetRemoteUser(s.User);
  AdminSession.SetRemotePassword(s.Password);
  AdminSession.SetSessionType(stRemote);
  AdminSession.SetSessionName("Loadwell");
  AdminSession.SetRemotePort(s.Port);
  AdminSession.SetKeepConnections(false);
  AdminSession.SetForceBufferFlush(true);
  try {
    AdminSession.SetActive(true);
    // Activation that leaves the session inactive without raising still counts as failure. In that
    // case dbList and FOrvexDataList are left as they were.
    if (!AdminSession.GetActive()) return false;
    std::vector<std::string> names;
    RemoteDatabaseNames(names);
    // FOrvexDataList is cleared and refilled with the name and path of each kept database, which
    // SetSourceByAlias later searches. The callback asks the server for each name's description in
    // turn.
    KeepOrvexDatabases(
        names, [this](const std::string& name, std::string& description, std::string& path) {
          RemoteDatabase(name, description, path);
        },
        FOrvexDataList);
    dbList = names;
    return true;
  } catch (const std::exception&) {
    // Every failure of the listing (no server, a refused login, a failed request) means the
    // same to the user: this is not the database server computer.
    return false;
  }
}

void TdmImport::RemoteDatabaseNames(std::vector<std::string>& names) {
  rtl::TStringList list;
  AdminSession.GetRemoteDatabaseNames(list);
  names.clear();
  for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
}

void TdmImport::RemoteDatabase(const std::string& name, std::string& description, std::string& path) {
  AdminSession.GetRemoteDatabase(name, description, path);
}

// Disconnects before changing the directory, then reconnects. The result is always true, so a
// failure can only surface as an exception from the reconnect.
bool TdmImport::SetSourceOrvexPath(const std::string& dataPath) {
  OrvexDatabase.SetConnected(false);
  OrvexDatabase.SetDirectory(dataPath);
  OrvexDatabase.SetConnected(true);
  return true;
}

bool TdmImport::SetSourceByAlias(const std::string& alias) {
  const std::string path = FindOrvexDataPath(FOrvexDataList, alias);
  // Needs a listing from LoadOrvexDatabases first. An unknown alias returns false without touching
  // the current connection.
  if (path.empty()) return false;
  OrvexDatabase.SetConnected(false);
  OrvexDatabase.SetDirectory(path);
  OrvexDatabase.SetConnected(true);
  return true;
}

IDestDatabase& TdmImport::GetDestDatabase() { return *FDestDatabase; }

std::vector<std::string> TdmImport::GetDestTableFieldNames(const std::string& tableName) {
  // A temporary table on the database named "OrvexDB", opened only to read its field definitions
  // in order and closed before the names are returned.
  TTRELSATable DatTableDefs(nullptr);
  DatTableDefs.SetDatabaseName("OrvexDB");
  DatTableDefs.SetTableName(tableName);
  DatTableDefs.Open();
  std::vector<std::string> names;
  for (int i = 0; i < DatTableDefs.GetFieldCount(); ++i) names.push_back(DatTableDefs.GetField(i)->GetFieldName());
  DatTableDefs.Close();
  return names;
}

std::string TdmImport::SetSourceADTPath(const std::string& dataPath, const std::string& user,
                                        const std::string& password) {
  std::string path = dataPath;
  // Loops until the folder holds mwpra.adt (its name matched without regard to case) or the user
  // gives up. Each folder chosen in the dialog is tested again.
  for (;;) {
    if (FolderHoldsFile(path, "mwpra.adt")) {
      AdsConnection.Disconnect();
      AdsConnection.SetConnectPath(path);
      AdsConnection.SetAdsServerTypes(ads::stADS_LOCAL);
      // The dictionary's login is the map's, as it is, even when empty.
      if (const std::string dictionary = FindFileInFolder(path, "mwddf.add"); !dictionary.empty()) {
        AdsConnection.SetUsername(user);
        AdsConnection.SetPassword(password);
        AdsConnection.SetLoginPrompt(false);
        AdsConnection.SetConnectPath(dictionary);
      }
      try {
        AdsConnection.Connect();
      } catch (const std::exception& e) {
        // A failed connect shows the error text and returns empty, the same result as a cancelled
        // search.
        ShowPlainBox(nullptr, e.what());
        return std::string();
      }
      return path;
    }
    QFileDialog dialog(QApplication::activeWindow(), "Browse for Folder", QPath(path));
    dialog.setObjectName("dlgSelectFolder");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Accepting with a chosen folder restarts the loop with that folder; cancelling falls through
    // to the warning.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      path = PathOf(dialog.selectedFiles().first());
      continue;
    }
    std::string text = kNotValidSourceFolderText;
    // The text's one "%s" is replaced by the last folder tried.
    text.replace(text.find("%s"), 2, path);
    ShowWarningBox(nullptr, text);
    return std::string();
  }
}

}  // namespace orvex
