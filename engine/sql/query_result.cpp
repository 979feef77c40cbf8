// Where the result or target table of a query lives: the session's private directory for a
// temporary result, or the database that the INTO or statement table name says.
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

void TDataQuery::OpenResultTable() {
  TDataSession* session = GetDataSession();
  const std::string extension = session->GetDataEngine().GetDataExtension();
  const std::string name = NormalizePathDelimiters(FResultTableName);
  const bool server = session->GetIsServer();

  if (name.empty()) {
    FResultDataDirectory =
        session->OpenDataDirectory(std::string(), session->GetPrivateDirectory(), false, false, false);
    FResultTable = TDataCursor::Create(FResultDataDirectory);
    const std::string tableName = RemoveFileExtension(FResultDataDirectory->GetTempDataTableName(), extension);
    FResultTable->SetTableName(tableName);
    FResultTable->SetErrorTableName("query (" + tableName + ")");
    return;
  }

  // A server's database: its path and the user's rights come from the server, and the statement's
  // right is checked on it.
  auto openServerDatabase = [&](const std::string& databaseName) {
    std::string path;
    session->DoGetPath(databaseName, path);
    FResultDataDirectory = session->OpenDataDirectory(databaseName, path, false, false, true);
    int32_t rights = 0;
    session->DoGetRights(databaseName, rights);
    FResultDataDirectory->SetServerRights(rights);
    CheckStatementRights(FResultDataDirectory);
  };

  if (HasPathInfo(name)) {
    const std::string path = name.substr(0, name.find_last_of("/:") + 1);
    if (server) {
      openServerDatabase(StripDelimiters(path));
    } else if (IsMemoryDirectory(path)) {
      const std::string memoryName = StripDelimiters(path);
      std::string memoryPath;
      session->DoGetPath(memoryName, memoryPath);
      FResultDataDirectory = session->OpenDataDirectory(memoryName, memoryPath, false, false, false);
    } else {
      std::string directory = StripTrailingDelimiters(path);
      if (directory.empty()) directory = path;  // the root keeps its delimiter
      FResultDataDirectory = session->OpenDataDirectory(std::string(), directory, false, false, false);
    }
  } else {
    TDataDirectory* own = GetDataDirectory();
    if (server)
      openServerDatabase(own->GetName());
    else
      FResultDataDirectory =
          session->OpenDataDirectory(own->GetName(), own->GetDirectory(), own->GetKeepTablesOpen(), false, false);
  }
  FResultTable = TDataCursor::Create(FResultDataDirectory);
  FResultTable->SetTableName(ExtractTableName(name, extension));
}

}  // namespace trelsa
