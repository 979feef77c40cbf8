// The connection to a source folder and the data dictionary it may be opened through.
#include <algorithm>
#include <cstring>

#include "platform/ads/ads.h"
#include "platform/ads/ads_names.h"

namespace ads {

namespace {

// Name of the dictionary file that Connect looks for, ignoring case, inside a connect path that is
// a folder.
constexpr const char* kSourceDictionaryName = "mwddf.add";

// Turns backslashes into slashes and drops trailing slashes but keeps a lone "/". For example,
// "C:\data\" becomes "C:/data". The rest of this file splits paths on '/' only.
std::string Normalize(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Parent folder of a normalized path: "a/b.add" gives "a", "/b.add" gives "/", and a bare name
// gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Case-insensitive suffix test. The size check keeps substr from being given a start beyond the
// end of text.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && AdsSameText(text.substr(text.size() - tail.size()), tail);
}

std::string WithoutAdtExtension(const std::string& name) {
  // The 4 is the length of ".adt", so "Cust.ADT" gives "Cust" and "Cust.dbf" is returned
  // unchanged.
  return EndsWithNoCase(name, ".adt") ? name.substr(0, name.size() - 4) : name;
}

bool IsLetters(const std::string& text) {
  // True only for a non-empty run of ASCII letters. Open treats an object type that fails this as
  // unreadable.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool IsPrintable(const std::string& text) {
  // Rejects control characters and DEL. An empty string passes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// A relative path below `folder`, each part found ignoring case; empty when a part is missing.
std::string ResolveBelow(const std::string& folder, const std::string& relative) {
  // Parts are taken in order from folder. Empty parts and "." are skipped, and ".." is appended as
  // written rather than resolved. Any other part must be found by FindFileNoCase in the folder
  // reached so far. For example, "Data/cust.adt" below "/x" may find "/x/DATA" and then
  // "/x/DATA/Cust.ADT".
  std::string current = folder;
  size_t start = 0;
  // Using "<=" lets a path ending in '/' produce one last empty part, which is skipped before the
  // npos break ends the loop.
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") {
      if (part == "..") {
        current += "/..";
      } else {
        std::string found = FindFileNoCase(current, part);
        if (found.empty()) return {};
        current = found;
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

}  // namespace

// ---- TAdsDictionary ----

void TAdsDictionary::Open(const std::string& path) {
  // Clearing first means a throw further down leaves this dictionary empty, not holding the tables
  // of a previous one.
  Close();
  TAdtFile file(path, afkDictionary);
  const auto& fields = file.GetFields();
  auto find = [&](const char* name) -> const TAdtFieldDef* {
    for (const auto& f : fields)
      if (AdsSameText(f.Name, name)) return &f;
    return nullptr;
  };
  const TAdtFieldDef* typeField = find("Object Type");
  const TAdtFieldDef* nameField = find("Object Name");
  const TAdtFieldDef* propertyField = find("Property");
  // Property must be at least 2 bytes wide so that the 16-bit length prefix read below always lies
  // inside the field.
  if (!typeField || !nameField || !propertyField || typeField->FieldType != aftCharacter ||
      nameField->FieldType != aftCharacter || propertyField->FieldType != aftRaw || propertyField->Width < 2)
    throw EADSDatabaseError("data dictionary " + path + " has an unknown layout");
  const std::string encrypted =
      "data dictionary " + path + " is encrypted and cannot be read without the Advantage engine";
  std::vector<TTableEntry> tables;
  // Record numbers start at 1. Records rejected by IsLiveRecord are skipped before any check.
  for (uint32_t recNo = 1; recNo <= file.GetRecordCount(); ++recNo) {
    const uint8_t* record = file.ReadRecord(recNo);
    if (!file.IsLiveRecord(record, recNo)) continue;
    TAdsValue type = AdtFieldValue(file, *typeField, record, recNo);
    const std::string* typeText = std::get_if<std::string>(&type);
    if (!typeText || !IsLetters(*typeText)) throw EADSDatabaseError(encrypted);
    // Every live record's type is checked first. Only "Table" entries then go on to be read.
    if (!AdsSameText(*typeText, "Table")) continue;
    TAdsValue name = AdtFieldValue(file, *nameField, record, recNo);
    const std::string* nameText = std::get_if<std::string>(&name);
    if (!nameText || !IsPrintable(*nameText)) throw EADSDatabaseError(encrypted);
    // Property of a table: a 16-bit length, then the file's path relative to the dictionary.
    const uint8_t* property = record + propertyField->Offset;
    uint16_t length = GetU16(property);
    // A stored length wider than the field is reported as damage. The text itself is read up to
    // its first zero byte, at most Width - 2 bytes after the prefix.
    if (length > propertyField->Width)
      throw EADSDatabaseError("data dictionary " + path + " is damaged: the entry of table \"" + *nameText +
                              "\" is longer than its field");
    const char* text = reinterpret_cast<const char*>(property + 2);
    std::string relative(text, strnlen(text, propertyField->Width - 2));
    if (relative.empty() || !IsPrintable(relative)) throw EADSDatabaseError(encrypted);
    tables.push_back({*nameText, Normalize(relative)});
  }
  // The members are assigned only after every record has passed, so a throw inside the loop leaves
  // the state that Close set.
  FTables = std::move(tables);
  FPath = path;
  // The dictionary's own folder is the base that FindTablePath resolves relative table paths from.
  FFolder = FolderOf(Normalize(path));
}

void TAdsDictionary::Close() {
  FPath.clear();
  FFolder.clear();
  FTables.clear();
}

std::vector<std::string> TAdsDictionary::GetTableNames() const {
  std::vector<std::string> names;
  for (const auto& t : FTables) names.push_back(t.Name);
  return names;
}

std::string TAdsDictionary::FindTablePath(const std::string& name) const {
  // Only the last component of name is used. It matches an entry by the table name or by the
  // entry's file name, each with or without ".adt". For example, "cust.adt" matches a table named
  // "Cust" or a file "Cust.ADT".
  std::string base = AdsExtractFileName(Normalize(name));
  std::string bare = WithoutAdtExtension(base);
  for (const auto& t : FTables) {
    std::string fileName = AdsExtractFileName(t.RelativePath);
    if (!AdsSameText(t.Name, base) && !AdsSameText(t.Name, bare) && !AdsSameText(fileName, base) &&
        !AdsSameText(WithoutAdtExtension(fileName), bare))
      continue;
    // A path with a drive letter or from the root belongs to the machine the dictionary was
    // made on: the table is looked for beside the dictionary.
    bool absolute = t.RelativePath.starts_with("/") || (t.RelativePath.size() > 1 && t.RelativePath[1] == ':');
    // Only the first matching entry is tried. If its file is missing, empty is returned without
    // looking at later entries.
    std::string path = absolute ? FindFileNoCase(FFolder, fileName) : ResolveBelow(FFolder, t.RelativePath);
    return !path.empty() && AdsFileExists(path) ? path : std::string();
  }
  return {};
}

// ---- TAdsConnection ----

TAdsConnection::~TAdsConnection() {
  // Every dataset still attached is closed and then has Detached called. FDataSets itself is not
  // emptied here.
  for (TAdsDataSet* dataSet : FDataSets) {
    dataSet->Close();
    dataSet->Detached();
  }
}

void TAdsConnection::SetConnectPath(const std::string& value) {
  if (FConnected) throw EADSDatabaseError("the connect path cannot change while the connection is connected");
  FConnectPath = value;
}

void TAdsConnection::Connect() {
  if (FConnected) return;
  // The stADS_LOCAL bit must be set in FServerTypes, whatever other bits are present.
  if ((FServerTypes & stADS_LOCAL) == 0)
    throw EADSDatabaseError("only a local server is available: the connection's server types must include it");
  std::string path = Normalize(FConnectPath);
  if (path.empty()) throw EADSDatabaseError("the connection has no connect path");
  std::string dictionaryPath;
  // A path ending in ".add" that is not a folder is taken as a dictionary. A folder is searched
  // for kSourceDictionaryName. Anything else reaches the plain-folder branch, which throws. For
  // example, "C:\data\app.add" becomes "C:/data/app.add".
  if (EndsWithNoCase(path, ".add") && !AdsFolderExists(path)) {
    dictionaryPath = path;
  } else if (AdsFolderExists(path)) {
    // A source folder with the source product's dictionary is read through it.
    std::string found = FindFileNoCase(path, kSourceDictionaryName);
    if (!found.empty() && AdsFileExists(found)) dictionaryPath = found;
  }
  if (!dictionaryPath.empty()) {
    std::string folder = FolderOf(dictionaryPath);
    // The file name is looked up again, ignoring case, so a path written as "APP.ADD" can still
    // open "app.add".
    std::string found = FindFileNoCase(folder, AdsExtractFileName(dictionaryPath));
    if (found.empty() || !AdsFileExists(found))
      throw EADSDatabaseError("the data dictionary " + FConnectPath + " does not exist");
    auto dictionary = std::make_unique<TAdsDictionary>();
    // The user name and password are handed on as given: the dictionary cannot check them here.
    dictionary->SetUserName(FUsername);
    dictionary->SetPassword(FPassword);
    dictionary->Open(found);
    // FDictionary and FDataFolder change only after Open succeeds, so a failing dictionary leaves
    // the connection unconnected.
    FDictionary = std::move(dictionary);
    FDataFolder = folder;
  } else {
    if (!AdsFolderExists(path)) throw EADSDatabaseError("the folder " + FConnectPath + " does not exist");
    FDataFolder = path;
  }
  FConnected = true;
}

void TAdsConnection::Disconnect() {
  // Datasets are closed but stay attached, so a later Open on any of them connects again.
  for (TAdsDataSet* dataSet : FDataSets) dataSet->Close();
  FDictionary.reset();
  FDataFolder.clear();
  FConnected = false;
}

std::string TAdsConnection::FindTable(const std::string& name) const {
  if (!FConnected) return {};
  std::string path = Normalize(name);
  if (path.empty()) return {};
  // Dictionary entries are tried first. When nothing matches, the name is looked up as a file.
  if (FDictionary) {
    std::string found = FDictionary->FindTablePath(path);
    if (!found.empty()) return found;
  }
  std::string fileName = AdsExtractFileName(path);
  std::string folder = FDataFolder;
  // A name with a folder part is split. For example, "sub/cust" gives the folder "sub", resolved
  // below FDataFolder, and the file "cust". A folder part starting with '/' is used as it stands.
  if (fileName.size() != path.size()) {
    std::string dir = path.substr(0, path.size() - fileName.size() - 1);
    folder = dir.starts_with("/") ? dir : ResolveBelow(FDataFolder, dir);
    if (folder.empty()) return {};
  }
  std::string found = FindFileNoCase(folder, fileName);
  // A name with no dot that was not found is retried with ".adt", so "cust" can find "CUST.ADT".
  if ((found.empty() || !AdsFileExists(found)) && fileName.find('.') == std::string::npos)
    found = FindFileNoCase(folder, fileName + ".adt");
  return !found.empty() && AdsFileExists(found) ? found : std::string();
}

// No duplicate check is made. A dataset attached twice is listed twice, and Detach removes every
// copy.
void TAdsConnection::Attach(TAdsDataSet* dataSet) { FDataSets.push_back(dataSet); }

void TAdsConnection::Detach(TAdsDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

}  // namespace ads
