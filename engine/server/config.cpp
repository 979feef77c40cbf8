// The configuration's operations on users, databases, procedures, events and server settings.
// Every public operation holds the configuration's lock for its whole run, the write included.
#include "engine/server/config.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/dateutils.h"

namespace trelsa {

namespace {

using TLock = std::lock_guard<TCriticalSection>;

// Clears the list, then adds the keys in the map's iteration order.
template <typename TMap>
void KeysToList(const TMap& Map, rtl::TStringList& List) {
  List.Clear();
  for (const auto& entry : Map) List.Add(entry.first);
}

// Lists only the patterns; their rights are dropped.
void PatternsToList(const TConfigPatterns& Patterns, rtl::TStringList& List) { KeysToList(Patterns, List); }

// The directory as stored: '\' delimiters become '/'.
std::string StoredPath(const std::string& DataPath) {
  // For example, "data\db1" is stored as "data/db1".
  std::string path = DataPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The absolute form of a stored path ("." and ".." resolved); empty stays empty.
std::string ExpandPath(const std::string& Path) {
  // An empty path stays empty: no directory is set.
  if (Path.empty()) return Path;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(StoredPath(Path)), ec);
  // When the absolute path cannot be formed, the stored form is returned unchanged.
  if (ec) return StoredPath(Path);
  // Lexical normalizing resolves "a/./b/../c" to "a/c" without touching the disk.
  return full.lexically_normal().string();
}

// Creates the directory of a non-empty path with every missing parent; False when it is not
// there afterwards.
bool EnsureDirectory(const std::string& DataPath) {
  // An empty path needs no directory, so it counts as present.
  if (DataPath.empty()) return true;
  std::string full = ExpandPath(DataPath);
  std::error_code ec;
  if (std::filesystem::is_directory(full, ec)) return true;
  // Errors are not checked here; the is_directory test that follows decides the result.
  std::filesystem::create_directories(full, ec);
  return std::filesystem::is_directory(full, ec);
}

bool IsDottedIPv4(const std::string& Text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    // At most three digits are read per part; a fourth digit is then not a dot, so the text is
    // refused.
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < 3) {
      value = value * 10 + (Text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return false;
    ++parts;
    if (i == Text.size()) return parts == 4;
    // A dot after the fourth part, or any other character, refuses the text.
    if (Text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

}  // namespace

// Compares without regard to case, so maps that use it treat "admin" and "Admin" as the same key.
bool TNameLess::operator()(const std::string& A, const std::string& B) const { return CompareTextNoCase(A, B) < 0; }

// Returns the rights of the first pattern, in the map's order, that matches the user name; 0 when
// none matches, so an unlisted user has no rights.
int32_t AuthorizePatterns(const TConfigPatterns& Patterns, const std::string& UserName) {
  for (const auto& [pattern, rights] : Patterns) {
    if (IsWildcardMatch(UserName, pattern, false, false, std::string())) return rights;
  }
  return 0;
}

std::string NormalizeIPAddress(const std::string& Address) {
  static const std::string mapped = "::ffff:";
  if (Address.size() > mapped.size() && CompareTextNoCase(Address.substr(0, mapped.size()), mapped) == 0) {
    std::string v4 = Address.substr(mapped.size());
    if (IsDottedIPv4(v4)) return v4;
  }
  return Address;
}

bool TryDateTimeToTimeStamp(TDateTime Value, rtl::TTimeStamp& Result) {
  // The range check keeps the conversion from raising; values come from files and requests.
  if (!std::isfinite(Value) || Value <= -693594.0 || Value >= 2958466.0) return false;
  try {
    Result = rtl::DateTimeToTimeStamp(Value);
    return true;
  } catch (const rtl::Exception&) {
    return false;
  }
}

TDateTime NominalEventStart(const TEventSchedule& Schedule, TDateTime Now) {
  // Hourly and minute events start when they are claimed.
  if (Schedule.RunType == rtHourly || Schedule.RunType == rtMinute) return Now;
  rtl::TTimeStamp now, start;
  // A time that cannot be converted falls back to Now.
  if (!TryDateTimeToTimeStamp(Now, now) || !TryDateTimeToTimeStamp(Schedule.StartTime, start)) return Now;
  rtl::TTimeStamp nominal;
  nominal.Time = start.Time;
  // The run is dated to the latest occurrence of the start time-of-day at or before Now: with a
  // start at 02:00, Now at 01:30 on day D gives 02:00 on D-1, and Now at 03:00 gives 02:00 on D.
  nominal.Date = now.Time < start.Time ? now.Date - 1 : now.Date;
  // The day before the first date cannot be formed, so Now is used.
  if (nominal.Date < 1) return Now;
  return rtl::TimeStampToDateTime(nominal);
}

std::string ConfigFileNameFor(const std::string& ServerConfigFileName) {
  std::string name = TrimText(ServerConfigFileName);
  // A blank name gets the default name with the extension.
  if (name.empty()) return std::string(DefaultConfigFileName) + ConfigFileExtension;
  const std::string ext = ConfigFileExtension;
  // A name already ending with the extension, in any case, is kept; any other name gets the
  // extension appended.
  if (name.size() >= ext.size() && CompareTextNoCase(name.substr(name.size() - ext.size()), ext) == 0) return name;
  return name + ext;
}

std::string ConfigBackupFileNameFor(const std::string& ConfigFileName) {
  const std::string ext = ConfigFileExtension;
  const std::string& name = ConfigFileName;
  // The configuration extension is replaced by the backup one; a name without it gets the backup
  // extension appended.
  if (name.size() >= ext.size() && CompareTextNoCase(name.substr(name.size() - ext.size()), ext) == 0) {
    return name.substr(0, name.size() - ext.size()) + ConfigBackupExtension;
  }
  return name + ConfigBackupExtension;
}

TConfiguration::TConfiguration(TDataEngine& Engine, TLogFunction Log) : FEngine(Engine), FLog(std::move(Log)) {
  // The cipher starts from the default password: its MD5 digest, as 16 bytes, is the key.
  FPassword = DefaultConfigPassword;
  FDigest = MD5String(FPassword);
  uint8_t key[16];
  MD5DigestToBytes(FDigest, key);
  FCipher = FEngine.CryptoInit(key, sizeof key);
  // The temporary directory starts at the system's one until the settings replace it.
  FData.Server.TemporaryDirectory = GetTempDirectoryPath();
}

TConfiguration::~TConfiguration() { ReleaseStore(); }

void TConfiguration::Log(TLogCategory Category, const std::string& Text) {
  // Does nothing when no log function was given.
  if (FLog) FLog(Category, leConfiguration, Text);
}

// Callers hold FSection, so the write runs under the same lock as the change it saves.
void TConfiguration::Changed() {
  FIsDirty = true;
  WriteToFile();
}

void TConfiguration::SetFileName(const std::string& FileName) {
  TLock lock(FSection);
  FFileName = FileName;
}

std::string TConfiguration::GetFileName() {
  TLock lock(FSection);
  return FFileName;
}

void TConfiguration::ApplyPassword(const std::string& Value) {
  TLock lock(FSection);
  // A password equal to the current one, ignoring case, leaves the key and cipher unchanged.
  if (CompareTextNoCase(Value, FPassword) == 0) return;
  FPassword = Value;
  FDigest = MD5String(FPassword);
  uint8_t key[16];
  MD5DigestToBytes(FDigest, key);
  // A new password makes a new key the same way as the constructor.
  FCipher = FEngine.CryptoInit(key, sizeof key);
}

std::string TConfiguration::GetPassword() {
  TLock lock(FSection);
  return FPassword;
}

void TConfiguration::SetDefault() {
  TLock lock(FSection);
  // Appends to the existing lists rather than replacing them; the "*" pattern admits every address
  // in CheckIPAddress.
  FData.Server.AuthorizedAddresses.push_back("*");
  TConfigUser admin;
  admin.FullName = "Server Administrator";
  admin.Password = DefaultAdminPassword;
  admin.Description =
      "Default Administrator - For security reasons please remove after establishing existing users and "
      "administrators";
  admin.Administrator = true;
  admin.MaxConnections = 100;
  // emplace leaves an existing "Admin" entry unchanged.
  FData.Users.emplace("Admin", admin);
}

void TConfiguration::CheckTemporaryDirectory() {
  TLock lock(FSection);
  std::string& dir = FData.Server.TemporaryDirectory;
  std::error_code ec;
  // A set directory that exists is kept; a missing one is created with its parents, and only when
  // that fails is the system's temporary directory used instead.
  if (!dir.empty() && std::filesystem::is_directory(dir, ec)) return;
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (std::filesystem::is_directory(dir, ec)) return;
  }
  dir = GetTempDirectoryPath();
}

bool TConfiguration::GetIsDirty() {
  TLock lock(FSection);
  return FIsDirty;
}

TConfigData TConfiguration::GetData() {
  TLock lock(FSection);
  // Returns a copy, so the caller reads it without holding the lock.
  return FData;
}

// ---- Users ----

void TConfiguration::GetUserList(rtl::TStringList& List) {
  TLock lock(FSection);
  KeysToList(FData.Users, List);
}

bool TConfiguration::AddUser(const std::string& UserName, const std::string& UserPassword,
                             const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnect) {
  TLock lock(FSection);
  // A duplicate name returns false and writes nothing.
  if (FData.Users.count(UserName) != 0) return false;
  TConfigUser user;
  user.Password = UserPassword;
  user.Description = UserDescription;
  user.Administrator = IsAdministrator;
  user.MaxConnections = MaxConnect;
  FData.Users.emplace(UserName, user);
  Changed();
  return true;
}

bool TConfiguration::ModifyUser(const std::string& UserName, const std::string& UserPassword,
                                const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnect) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  if (it == FData.Users.end()) return false;
  it->second.Password = UserPassword;
  it->second.Description = UserDescription;
  it->second.Administrator = IsAdministrator;
  // All four fields are replaced; the user's current connection count is kept.
  it->second.MaxConnections = MaxConnect;
  Changed();
  return true;
}

bool TConfiguration::ModifyUserPassword(const std::string& UserName, const std::string& UserPassword) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  if (it == FData.Users.end()) return false;
  it->second.Password = UserPassword;
  Changed();
  return true;
}

bool TConfiguration::DeleteUser(const std::string& UserName) {
  TLock lock(FSection);
  if (FData.Users.erase(UserName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                             bool& IsAdministrator, uint16_t& MaxConnect) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  if (it == FData.Users.end()) return false;
  UserPassword = it->second.Password;
  UserDescription = it->second.Description;
  IsAdministrator = it->second.Administrator;
  MaxConnect = it->second.MaxConnections;
  return true;
}

bool TConfiguration::LoginUser(const std::string& UserToLogin, const std::string& PasswordToUse) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserToLogin);
  // The name is looked up by the map, while the password must match exactly, case included.
  return it != FData.Users.end() && it->second.Password == PasswordToUse;
}

std::vector<std::string> TConfiguration::GetUsersWithDefaultPassword() {
  TLock lock(FSection);
  std::vector<std::string> names;
  for (const auto& [name, user] : FData.Users)
    if (user.Password == DefaultAdminPassword) names.push_back(name);
  return names;
}

bool TConfiguration::CheckForAdministrator(const std::string& UserName) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  return it != FData.Users.end() && it->second.Administrator;
}

bool TConfiguration::CheckUserMaxConnections(const std::string& UserName) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  if (it == FData.Users.end()) return false;
  TConfigUser& user = it->second;
  // A user at the limit is refused: with a maximum of 2 and 2 connections, 3 > 2 fails. A limit of
  // 0 refuses every connection, and an unknown user is refused too.
  if (user.CurConnections + 1 > user.MaxConnections) return false;
  // On success the caller holds a count, which DisconnectUser gives back.
  ++user.CurConnections;
  return true;
}

void TConfiguration::DisconnectUser(const std::string& UserName) {
  TLock lock(FSection);
  auto it = FData.Users.find(UserName);
  // The count never drops below zero, so an extra disconnect does nothing.
  if (it != FData.Users.end() && it->second.CurConnections > 0) --it->second.CurConnections;
}

bool TConfiguration::MoveUserConnection(const std::string& PreviousUser, const std::string& UserName) {
  TLock lock(FSection);
  // The same user, ignoring case, keeps the count it already holds.
  if (!PreviousUser.empty() && CompareTextNoCase(PreviousUser, UserName) == 0) return true;
  // The nested calls take FSection again while it is held, so this relies on the section admitting
  // re-entry by its holder. The new count is taken before the old one is released, so a refusal
  // leaves the previous user's count in place.
  if (!CheckUserMaxConnections(UserName)) return false;
  if (!PreviousUser.empty()) DisconnectUser(PreviousUser);
  return true;
}

// ---- Databases ----

void TConfiguration::GetDatabaseList(const std::string& UserName, bool CheckForAdmin, rtl::TStringList& List) {
  TLock lock(FSection);
  List.Clear();
  // Without CheckForAdmin, or for an administrator, every database is listed; otherwise only those
  // whose first matching pattern grants read.
  bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, db] : FData.Databases) {
    if (all || (AuthorizePatterns(db.AuthorizedUsers, UserName) & RightBit(drRead)) != 0) List.Add(name);
  }
}

void TConfiguration::GetAllDatabaseList(rtl::TStringList& List) {
  TLock lock(FSection);
  KeysToList(FData.Databases, List);
}

bool TConfiguration::GetDatabaseUserList(const std::string& DatabaseName, rtl::TStringList& List) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  PatternsToList(it->second.AuthorizedUsers, List);
  return true;
}

bool TConfiguration::AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                 const std::string& DataPath, bool& DirectoryError) {
  TLock lock(FSection);
  DirectoryError = false;
  if (FData.Databases.count(DatabaseName) != 0) return false;
  // A directory that cannot be created returns false with DirectoryError set, and nothing is
  // added.
  if (!EnsureDirectory(DataPath)) {
    DirectoryError = true;
    return false;
  }
  TConfigDatabase db;
  db.Description = DatabaseDescription;
  // The path is stored with '/' delimiters and as given, relative or not; CheckForDatabase expands
  // it when it is used.
  db.Path = StoredPath(DataPath);
  FData.Databases.emplace(DatabaseName, std::move(db));
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                    const std::string& DataPath, bool& DirectoryError) {
  TLock lock(FSection);
  DirectoryError = false;
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  // On a directory failure the existing entry keeps its old description and path.
  if (!EnsureDirectory(DataPath)) {
    DirectoryError = true;
    return false;
  }
  it->second.Description = DatabaseDescription;
  it->second.Path = StoredPath(DataPath);
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabase(const std::string& DatabaseName) {
  TLock lock(FSection);
  if (FData.Databases.erase(DatabaseName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                 std::string& DataPath) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  DatabaseDescription = it->second.Description;
  DataPath = it->second.Path;
  return true;
}

bool TConfiguration::AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                     int32_t RightsToAssign) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  // A pattern already present returns false and keeps its rights.
  if (!it->second.AuthorizedUsers.emplace(AuthorizedUser, RightsToAssign).second) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                        int32_t RightsToAssign) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  auto pattern = it->second.AuthorizedUsers.find(AuthorizedUser);
  if (pattern == it->second.AuthorizedUsers.end()) return false;
  pattern->second = RightsToAssign;
  Changed();
  return true;
}

bool TConfiguration::DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  if (it->second.AuthorizedUsers.erase(AuthorizedUser) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                     int32_t& UserRights) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  auto pattern = it->second.AuthorizedUsers.find(AuthorizedUser);
  if (pattern == it->second.AuthorizedUsers.end()) return false;
  UserRights = pattern->second;
  return true;
}

bool TConfiguration::CheckForDatabase(const std::string& UserName, const std::string& DatabaseName,
                                      std::string& DataPath) {
  TLock lock(FSection);
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return false;
  // Administrators pass without any pattern; others need read in their first matching pattern.
  if (!CheckForAdministrator(UserName) &&
      (AuthorizePatterns(it->second.AuthorizedUsers, UserName) & RightBit(drRead)) == 0) {
    return false;
  }
  // The path is given back absolute, resolved against the current directory.
  DataPath = ExpandPath(it->second.Path);
  return true;
}

int32_t TConfiguration::GetDatabaseRights(const std::string& UserName, const std::string& DatabaseName) {
  TLock lock(FSection);
  // An administrator gets the administrator's rights even for a database that does not exist.
  if (CheckForAdministrator(UserName)) return GetAdminRights();
  auto it = FData.Databases.find(DatabaseName);
  if (it == FData.Databases.end()) return 0;
  return AuthorizePatterns(it->second.AuthorizedUsers, UserName);
}

// ---- Procedures ----

void TConfiguration::GetProcedureList(const std::string& UserName, bool CheckForAdmin, rtl::TStringList& List) {
  TLock lock(FSection);
  List.Clear();
  // The same rule as the database list, with execute in place of read.
  bool all = !CheckForAdmin || CheckForAdministrator(UserName);
  for (const auto& [name, proc] : FData.Procedures) {
    if (all || (AuthorizePatterns(proc.AuthorizedUsers, UserName) & RightBit(prExecute)) != 0) List.Add(name);
  }
}

void TConfiguration::GetAllProcedureList(rtl::TStringList& List) {
  TLock lock(FSection);
  KeysToList(FData.Procedures, List);
}

bool TConfiguration::GetProcedureUserList(const std::string& ProcedureName, rtl::TStringList& List) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  PatternsToList(it->second.AuthorizedUsers, List);
  return true;
}

bool TConfiguration::AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  TLock lock(FSection);
  if (FData.Procedures.count(ProcedureName) != 0) return false;
  TConfigProcedure proc;
  proc.Description = ProcedureDescription;
  FData.Procedures.emplace(ProcedureName, std::move(proc));
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  it->second.Description = ProcedureDescription;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedure(const std::string& ProcedureName) {
  TLock lock(FSection);
  if (FData.Procedures.erase(ProcedureName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  ProcedureDescription = it->second.Description;
  return true;
}

bool TConfiguration::AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                      int32_t RightsToAssign) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  if (!it->second.AuthorizedUsers.emplace(AuthorizedUser, RightsToAssign).second) return false;
  Changed();
  return true;
}

bool TConfiguration::ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                         int32_t RightsToAssign) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  auto pattern = it->second.AuthorizedUsers.find(AuthorizedUser);
  if (pattern == it->second.AuthorizedUsers.end()) return false;
  pattern->second = RightsToAssign;
  Changed();
  return true;
}

bool TConfiguration::DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  if (it->second.AuthorizedUsers.erase(AuthorizedUser) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                      int32_t& UserRights) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  auto pattern = it->second.AuthorizedUsers.find(AuthorizedUser);
  if (pattern == it->second.AuthorizedUsers.end()) return false;
  UserRights = pattern->second;
  return true;
}

bool TConfiguration::CheckForProcedure(const std::string& UserName, const std::string& ProcedureName) {
  TLock lock(FSection);
  auto it = FData.Procedures.find(ProcedureName);
  if (it == FData.Procedures.end()) return false;
  // The name must exist even for an administrator; then an administrator passes, and others need
  // execute in their first matching pattern.
  return CheckForAdministrator(UserName) ||
         (AuthorizePatterns(it->second.AuthorizedUsers, UserName) & RightBit(prExecute)) != 0;
}

// ---- Events ----

void TConfiguration::GetEventList(rtl::TStringList& List) {
  TLock lock(FSection);
  KeysToList(FData.Events, List);
}

bool TConfiguration::AddEvent(const std::string& EventName, const TEventSchedule& Schedule) {
  TLock lock(FSection);
  // An existing event returns false; a new one starts with its other fields at their defaults.
  if (FData.Events.count(EventName) != 0) return false;
  TConfigEvent event;
  event.Schedule = Schedule;
  FData.Events.emplace(EventName, std::move(event));
  Changed();
  return true;
}

bool TConfiguration::ModifyEvent(const std::string& EventName, const TEventSchedule& Schedule) {
  TLock lock(FSection);
  auto it = FData.Events.find(EventName);
  if (it == FData.Events.end()) return false;
  // Only the schedule is replaced; last run and in-progress state stay.
  it->second.Schedule = Schedule;
  Changed();
  return true;
}

bool TConfiguration::DeleteEvent(const std::string& EventName) {
  TLock lock(FSection);
  if (FData.Events.erase(EventName) == 0) return false;
  Changed();
  return true;
}

bool TConfiguration::GetEvent(const std::string& EventName, TEventSchedule& Schedule, TDateTime& LastRun,
                              bool& InProgress) {
  TLock lock(FSection);
  auto it = FData.Events.find(EventName);
  if (it == FData.Events.end()) return false;
  Schedule = it->second.Schedule;
  LastRun = it->second.LastRun;
  InProgress = it->second.InProgress;
  return true;
}

bool TConfiguration::ModifyEventInProgress(const std::string& EventName, bool EventInProgress, TDateTime Now) {
  TLock lock(FSection);
  auto it = FData.Events.find(EventName);
  if (it == FData.Events.end()) return false;
  TConfigEvent& event = it->second;
  // Clearing the flag succeeds even when it was not set, and nothing is written to the file.
  if (!EventInProgress) {
    event.InProgress = false;
    return true;
  }
  // Claiming an event already in progress fails, so a run is started by only one claimer at a
  // time.
  if (event.InProgress) return false;
  event.InProgress = true;
  // The nominal start is saved here and becomes the last run only through ModifyEventLastRun.
  event.StartRun = NominalEventStart(event.Schedule, Now);
  return true;
}

bool TConfiguration::ModifyEventLastRun(const std::string& EventName) {
  TLock lock(FSection);
  auto it = FData.Events.find(EventName);
  if (it == FData.Events.end()) return false;
  // The last run is the nominal start saved when the run was claimed, not the time it finished;
  // only this change is written to the file.
  it->second.LastRun = it->second.StartRun;
  Changed();
  return true;
}

// ---- Server settings ----

void TConfiguration::GetServer(TServerConfig& Settings) {
  TLock lock(FSection);
  Settings = FData.Server;
}

void TConfiguration::ModifyServer(const TServerConfig& Settings) {
  TLock lock(FSection);
  // The whole settings block is replaced, address lists included.
  FData.Server = Settings;
  Changed();
}

bool TConfiguration::CheckIPAddress(const std::string& RemoteIPAddress) {
  TLock lock(FSection);
  std::string address = NormalizeIPAddress(RemoteIPAddress);
  auto matches = [&address](const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
      if (IsWildcardMatch(address, pattern, false, false, std::string())) return true;
    }
    return false;
  };
  // An address must match some authorized pattern and no blocked pattern; with an empty authorized
  // list every address is refused.
  return matches(FData.Server.AuthorizedAddresses) && !matches(FData.Server.BlockedAddresses);
}

bool TConfiguration::GetDenyLogins() {
  TLock lock(FSection);
  return FData.Server.DenyLogins;
}

uint16_t TConfiguration::GetMaxConnections() {
  TLock lock(FSection);
  // The getters below each take the lock for a single read; use GetServer for a consistent set.
  return FData.Server.MaxConnections;
}

uint16_t TConfiguration::GetTimeout() {
  TLock lock(FSection);
  return FData.Server.Timeout;
}

uint16_t TConfiguration::GetDeadSessionInterval() {
  TLock lock(FSection);
  return FData.Server.DeadSessionInterval;
}

uint16_t TConfiguration::GetDeadSessionExpires() {
  TLock lock(FSection);
  return FData.Server.DeadSessionExpires;
}

uint16_t TConfiguration::GetMaxDeadSessions() {
  TLock lock(FSection);
  return FData.Server.MaxDeadSessions;
}

std::string TConfiguration::GetTemporaryDirectory() {
  TLock lock(FSection);
  return FData.Server.TemporaryDirectory;
}

}  // namespace trelsa
