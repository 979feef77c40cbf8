// The harness's data module.
#include "tests/support/import/import_harness.h"

#include <filesystem>

#include "engine/foundation/charcase.h"

namespace testsupport {

// User and password are ignored. Every path asked for is recorded, even ones that are refused.
std::string TTestDataModule::SetSourceADTPath(const std::string& dataPath, const std::string& user,
                                              const std::string& password) {
  (void)user;
  (void)password;
  SourcePathsAsked.push_back(dataPath);
  std::error_code error;
  bool practice = false;
  // A folder that cannot be read gives no entries, so it is refused. The file name is compared in
  // upper case.
  for (const auto& entry : std::filesystem::directory_iterator(dataPath, error))
    practice = practice || trelsa::AnsiUpperCase(entry.path().filename().string()) == "MWPRA.ADT";
  if (!practice) return {};
  // The connection is closed before it is pointed at the folder as a local server.
  FConnection.Disconnect();
  FConnection.SetConnectPath(dataPath);
  FConnection.SetAdsServerTypes(ads::stADS_LOCAL);
  FConnection.Connect();
  return dataPath;
}

}  // namespace testsupport
