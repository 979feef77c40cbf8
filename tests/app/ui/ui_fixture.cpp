// Shared pieces of the window tests.
#include "tests/app/ui/ui_fixture.h"

#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/model/orvexpaths.h"
#include "engine/components/engineinstance.h"
#include "tests/support/import/import_harness.h"

namespace uitest {

// Remembers any existing ORVEX_HOME so that the destructor can put it back, then points the
// variable at a fresh home folder in the temporary folder.
THomeScope::THomeScope() {
  if (const char* previous = std::getenv("ORVEX_HOME")) {
    FPrevious = previous;
    FHadPrevious = true;
  }
  std::filesystem::create_directories(FTemp.Path() / "home");
  setenv("ORVEX_HOME", (FTemp.Path() / "home").c_str(), 1);
}

// Unsets the variable when it was not set before, so later tests see the same environment as
// before this scope.
THomeScope::~THomeScope() {
  if (FHadPrevious) {
    setenv("ORVEX_HOME", FPrevious.c_str(), 1);
  } else {
    unsetenv("ORVEX_HOME");
  }
}

// Both read through the application's path functions, so they follow the variable set above.
std::string THomeScope::Home() const { return orvex::OrvexHomeFolder(); }
std::string THomeScope::MapsFolder() const { return orvex::ImportMapsFolder(); }

void THomeScope::WriteMap(orvex::TfmImportMap& map, const std::string& name) const {
  // The temporary home starts empty, so the maps folder is created before saving.
  std::filesystem::create_directories(MapsFolder());
  map.SaveMapToFile(orvex::ImportMapFileName(name));
}

TComponentsScope::TComponentsScope() { trelsa::components::initialize(); }
TComponentsScope::~TComponentsScope() { trelsa::components::finalize(); }

bool TFakeDataModule::LoadOrvexDatabases(std::vector<std::string>& dbList) {
  // Each call takes the next listing, with the last one repeating: with 2 listings, calls 0, 1, 2
  // and 3 use listings 0, 1, 1 and 1.
  const TListing& listing = Listings.at(std::min(static_cast<size_t>(ListingCalls), Listings.size() - 1));
  ++ListingCalls;
  // When the listing is not listed, dbList is left as the caller passed it.
  if (listing.Listed) dbList = listing.Names;
  return listing.Listed;
}

std::vector<std::string> TFakeDataModule::GetDestTableFieldNames(const std::string& tableName) {
  (void)tableName;
  return {};
}

std::string TFakeDataModule::SetSourceADTPath(const std::string& dataPath, const std::string& user,
                                              const std::string& password) {
  (void)user;
  (void)password;
  // Every asked path is recorded, including those that are refused.
  SourcePathsAsked.push_back(dataPath);
  // Only a folder holding mwpra.adt counts as a source; for any other the empty string is returned
  // and the connection is left as it was.
  if (!orvex::FolderHoldsFile(dataPath, "mwpra.adt")) return {};
  FConnection.Disconnect();
  FConnection.SetConnectPath(dataPath);
  FConnection.SetAdsServerTypes(ads::stADS_LOCAL);
  // Reconnects the local connection to the new folder, so the later reads go to this source.
  FConnection.Connect();
  return dataPath;
}

orvex::IDestDatabase& TFakeDataModule::GetDestDatabase() {
  if (Database == nullptr) throw std::runtime_error("the test gave the fake data module no database");
  return *Database;
}

void ChooseFolder(QFileDialog* dialog, const std::string& folder) {
  dialog->setDirectory(QString::fromStdString(folder));
  static_cast<QDialog*>(dialog)->accept();
}

void ChooseFile(QFileDialog* dialog, const std::string& fileName) {
  // Typed as a user types it: the folder, then the name in the dialog's name field (selectFile
  // leaves a focused name field alone).
  const std::filesystem::path path(fileName);
  dialog->setDirectory(QString::fromStdString(path.parent_path().string()));
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (name != nullptr) {
    name->setText(QString::fromStdString(path.filename().string()));
  } else {
    dialog->selectFile(QString::fromStdString(fileName));
  }
  static_cast<QDialog*>(dialog)->accept();
}

std::string ScreenshotFolder() { return ORVEX_SCREENSHOT_DIR; }

bool Screenshot(QWidget* window, const std::string& name) {
  // Creates the screenshot folder on every call, so the first picture needs no setup.
  QDir().mkpath(QString::fromStdString(ScreenshotFolder()));
  const QPixmap picture = window->grab();
  // Returns whether the PNG was saved, which Take asserts.
  return picture.save(QString::fromStdString(ScreenshotFolder() + "/" + name + ".png"), "PNG");
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  // Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace uitest
