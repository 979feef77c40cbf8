// Shared pieces of the window tests: a temporary Orvex home, the dataset components for one test,
// a fake data module for the wizard, and screenshots for people.
#pragma once

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"
#include "app/ui/dmloadwell.h"
#include "tests/app/ui/modal_watcher.h"
#include "tests/support/import/cursor_dest_table.h"
#include "tests/support/temp_dir.h"

namespace uitest {

// ORVEX_HOME points at a new temporary folder for the scope's life.
class THomeScope {
 public:
  THomeScope();
  ~THomeScope();
  THomeScope(const THomeScope&) = delete;
  THomeScope& operator=(const THomeScope&) = delete;
  // The home folder, ending in "/".
  std::string Home() const;
  std::string File(const std::string& name) const { return FTemp.File(name); }
  std::string MapsFolder() const;
  // Writes the map as "<maps folder>/<name>.ifm".
  void WriteMap(orvex::TfmImportMap& map, const std::string& name) const;

 private:
  testsupport::TempDir FTemp;
  std::string FPrevious;
  bool FHadPrevious = false;
};

// The global engine component and "Default" session for the scope's life.
class TComponentsScope {
 public:
  TComponentsScope();
  ~TComponentsScope();
  TComponentsScope(const TComponentsScope&) = delete;
  TComponentsScope& operator=(const TComponentsScope&) = delete;
};

// The data module the wizard sees in its tests: a scripted database listing, a source folder
// accepted when it holds the practice table, and a destination known by one alias.
class TFakeDataModule : public orvex::IMainDataModule {
 public:
  struct TListing {
    bool Listed = true;
    std::vector<std::string> Names;
  };
  // One per call, the last repeating.
  std::vector<TListing> Listings = {TListing{true, {"Practice"}}};
  int ListingCalls = 0;
  std::string DestinationPath;
  testsupport::TCursorDestDatabase* Database = nullptr;
  std::string Alias = "Practice";
  std::vector<std::string> SourcePathsAsked;

  bool LoadOrvexDatabases(std::vector<std::string>& dbList) override;
  std::string GetDestinationOrvexPath() override { return DestinationPath; }
  bool SetSourceOrvexPath(const std::string& dataPath) override {
    DestinationPath = dataPath;
    return true;
  }
  std::vector<std::string> GetDestTableFieldNames(const std::string& tableName) override;
  std::string SetSourceADTPath(const std::string& dataPath, const std::string& user,
                               const std::string& password) override;
  bool SetSourceByAlias(const std::string& alias) override { return alias == Alias; }
  ads::TAdsConnection& GetAdsConnection() override { return FConnection; }
  orvex::IDestDatabase& GetDestDatabase() override;

 private:
  ads::TAdsConnection FConnection;
};

// Chooses in an open file dialog: a folder (folder dialogs) or a file, then confirms as the
// user's OK does.
void ChooseFolder(QFileDialog* dialog, const std::string& folder);
void ChooseFile(QFileDialog* dialog, const std::string& fileName);

// The folder the screenshots for people go to (under the build tree).
std::string ScreenshotFolder();
// Saves the window as "<folder>/<name>.png"; true when written.
bool Screenshot(QWidget* window, const std::string& name);

// The whole content of a file.
std::string ReadFile(const std::string& fileName);

}  // namespace uitest
