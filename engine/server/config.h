// The database server's configuration: users, published databases and server procedures with the
// rights of user-name patterns on them, scheduled events and the server-wide settings, kept in
// memory under one lock and stored, whole, in an encrypted and compressed file after each change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/compress.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/oslayer.h"
#include "engine/server/serverlog.h"
#include "engine/sql/query.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

class TDataEngine;
using rtl::TDateTime;

// Rights of a user on a database (TDatabaseRight, bit n of an Int32 for the right of ordinal n)
// are the SQL engine's, which checks them statement by statement.
// Rights of a user on a server procedure, bits as above.
enum TProcedureRight : int { prExecute = 0 };

constexpr int32_t RightBit(int Right) { return int32_t{1} << Right; }
// Every database right, bits 0 to 10: what administrators hold.
constexpr int32_t AllDatabaseRights = 2047;

enum TEventRunType : uint8_t { rtOnce = 0, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
// Sunday first; January first.
using TConfigDays = std::array<bool, 7>;
using TConfigMonths = std::array<bool, 12>;

// Versions as Int64 = version x 10,000.
constexpr int64_t ConfigWriteVersion = 43500;        // what this writer stores
constexpr int64_t ConfigFirstBodyVersion = 40000;    // earlier files have another layout, refused here
constexpr int64_t ConfigProceduresVersion = 40500;   // the procedure section
constexpr int64_t ConfigUserLimitVersion = 40900;    // the users' connection limits
constexpr int64_t ConfigDbDescriptionVersion = 42200;
constexpr int64_t ConfigProcDescriptionVersion = 42300;

inline constexpr const char* DefaultConfigPassword = "quorlintexa";
// The password SetDefault gives the "Admin" user: published with the product, so it keeps out no
// one.
inline constexpr const char* DefaultAdminPassword = "QZHelpo";
inline constexpr const char* DefaultConfigFileName = "dbsrvr";
inline constexpr const char* ConfigFileExtension = ".scf";
inline constexpr const char* ConfigBackupExtension = ".scb";
// The most a stored body may inflate to; a configuration is far smaller.
constexpr size_t MaxConfigBodyBytes = 256u << 20;

// The file name the server uses for a configured name: trimmed, ".scf" appended unless it is
// there already, "dbsrvr.scf" for an empty name.
std::string ConfigFileNameFor(const std::string& ServerConfigFileName);
// The name of the backup copy beside the file: ".scf" replaced by ".scb", or ".scb" appended.
std::string ConfigBackupFileNameFor(const std::string& ConfigFileName);

// Orders names and patterns as the engine compares text ignoring case (no system locale), in
// which "*" comes before every letter and digit.
struct TNameLess {
  bool operator()(const std::string& A, const std::string& B) const;
};

// User-name patterns with their rights, in sorted order.
using TConfigPatterns = std::map<std::string, int32_t, TNameLess>;

struct TConfigUser {
  std::string FullName;
  std::string Password;  // compared byte for byte
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t CurConnections = 0;  // memory only
};

struct TConfigDatabase {
  std::string Description;
  std::string Path;  // as given, with '/' delimiters
  TConfigPatterns AuthorizedUsers;
};

struct TConfigProcedure {
  std::string Description;
  TConfigPatterns AuthorizedUsers;
};

// What an administrator sets of a scheduled event.
struct TEventSchedule {
  std::string Description;
  uint8_t RunType = rtOnce;  // a TEventRunType; other values are kept but never due
  TDateTime StartDate = 0;   // date part used
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;  // time of day used
  TDateTime EndTime = 0;
  uint16_t Interval = 0;  // hours, days, weeks or minutes by run type
  TConfigDays Days{};
  uint8_t DayOfMonth = 0;  // 1..31 that day; 32..35 first to fourth DayOfWeek; 36 the last one
  uint8_t DayOfWeek = 0;   // 1 = Sunday .. 7 = Saturday
  TConfigMonths Months{};
};

struct TConfigEvent {
  TEventSchedule Schedule;
  TDateTime LastRun = 0;  // 0 = never
  bool InProgress = false;  // memory only
  TDateTime StartRun = 0;   // memory only: the nominal start of the run in progress
};

// The server-wide settings as GetServer and ModifyServer hand them over.
struct TServerConfig {
  bool DenyLogins = false;
  uint16_t MaxConnections = 100;
  uint16_t Timeout = 300;
  uint16_t DeadSessionInterval = 30;
  uint16_t DeadSessionExpires = 43200;
  uint16_t MaxDeadSessions = 64;
  std::string TemporaryDirectory;
  std::vector<std::string> AuthorizedAddresses;
  std::vector<std::string> BlockedAddresses;
};

// Everything the file stores (and the memory-only counters beside it).
struct TConfigData {
  TServerConfig Server;
  std::map<std::string, TConfigUser, TNameLess> Users;
  std::map<std::string, TConfigDatabase, TNameLess> Databases;
  std::map<std::string, TConfigProcedure, TNameLess> Procedures;
  std::map<std::string, TConfigEvent, TNameLess> Events;
};

// A stored configuration that cannot be used: unreadable, damaged, keyed with another password,
// or of a layout this server does not read.
class EConfigStoreError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The plain body (before compression and encryption) of a file of the given version. Parsing
// accepts only a body that its layout covers exactly: a count, length or section running past the
// end, or bytes left over, raise EConfigStoreError. Later names equal to earlier ones ignoring
// case are dropped.
TConfigData ParseConfigBody(const uint8_t* Body, size_t Size, int64_t Version);
TByteBuffer BuildConfigBody(const TConfigData& Data);
// The configuration that a whole file holds: the version, then the body deciphered in place with
// the cipher context (made by the engine's CryptoInit) and inflated. Raises EConfigStoreError for
// a file of another layout (before 4.00 or after 4.35), one that does not decipher and inflate,
// or a body that does not parse.
TConfigData DecodeConfigFile(TDataEngine& Engine, void* Cipher, TByteBuffer FileBytes);

// The rights of the first pattern, in sorted order, that matches the user name; 0 when none does.
int32_t AuthorizePatterns(const TConfigPatterns& Patterns, const std::string& UserName);

// A date-time as day number and milliseconds of the day; False (nothing written) for a value that
// is not finite or lies outside the years 1 to 9999.
bool TryDateTimeToTimeStamp(TDateTime Value, rtl::TTimeStamp& Result);
// The nominal start of a run that begins at Now: Now itself for hourly and minute events; for the
// others the start time of day on Now's date, or on the day before when Now is earlier in the day.
TDateTime NominalEventStart(const TEventSchedule& Schedule, TDateTime Now);

// Client address text as the address lists match it: an IPv4 address mapped into IPv6
// ("::ffff:10.0.0.5") becomes its dotted IPv4 form; anything else is left as it is.
std::string NormalizeIPAddress(const std::string& Address);

class TConfiguration {
 public:
  // Records a configuration event in the server log.
  using TLogFunction = std::function<void(TLogCategory Category, TLogEventType EventType, const std::string& Text)>;

  // The defaults without the "*" address and the "Admin" user (SetDefault adds those), the
  // default password, no file name.
  explicit TConfiguration(TDataEngine& Engine, TLogFunction Log = nullptr);
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // ---- File ----
  void SetFileName(const std::string& FileName);
  std::string GetFileName();
  // A password equal to the current one ignoring case keeps the current key.
  void ApplyPassword(const std::string& Value);
  std::string GetPassword();
  // A missing file gives the defaults (SetDefault). A file that cannot be read, is damaged, is
  // keyed with another password or predates 4.00 is logged and raises EConfigStoreError; such a
  // configuration never writes its file, so the stored one is never replaced. Clears the dirty
  // flag.
  void ReadFromFile();
  // Writes when dirty: the current file is copied to the ".scb" name, the new content goes to a
  // temporary file that is flushed and then renamed over the file. A failure is logged and the
  // configuration stays dirty. False when it failed, when no file name is set, or after a failed
  // read; True when written or clean.
  bool WriteToFile();
  // Takes the store's lock file (the file name with ".lock" added) exclusively without waiting,
  // and keeps it until ReleaseStore or the end of the object: a running server holds it for its
  // lifetime, and the program's offline commands for their change, so neither writes over the
  // other. False, with the reason, when another holder has it or it cannot be had.
  bool HoldStore(std::string& Reason);
  void ReleaseStore();
  // Adds the "*" authorized address and the "Admin" user to what is there.
  void SetDefault();
  // Users whose password is still the default administrator's, which is published.
  std::vector<std::string> GetUsersWithDefaultPassword();
  // Creates the temporary directory when missing; falls back to the system's temporary path.
  void CheckTemporaryDirectory();
  bool GetIsDirty();
  // A copy of everything held, for the server's own use and for tests.
  TConfigData GetData();

  // ---- Users ----
  void GetUserList(rtl::TStringList& List);
  bool AddUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
               bool IsAdministrator, uint16_t MaxConnect);
  bool ModifyUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                  bool IsAdministrator, uint16_t MaxConnect);
  bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword);
  bool DeleteUser(const std::string& UserName);
  bool GetUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
               bool& IsAdministrator, uint16_t& MaxConnect);
  // The name ignoring case, the password byte for byte.
  bool LoginUser(const std::string& UserToLogin, const std::string& PasswordToUse);
  bool CheckForAdministrator(const std::string& UserName);
  // Counts one more connection of the user when that stays within the user's limit.
  bool CheckUserMaxConnections(const std::string& UserName);
  // One connection fewer (never below 0).
  void DisconnectUser(const std::string& UserName);
  // A session holds one count of its user, whichever port it came in by: logging in as the same
  // user again counts nothing; another user's count is taken, and the previous user's released
  // only once it is. False when the new user is at the limit (the previous count stays).
  bool MoveUserConnection(const std::string& PreviousUser, const std::string& UserName);

  // ---- Databases ----
  // With CheckForAdmin only those the user may read, unless the user is an administrator.
  void GetDatabaseList(const std::string& UserName, bool CheckForAdmin, rtl::TStringList& List);
  void GetAllDatabaseList(rtl::TStringList& List);
  bool GetDatabaseUserList(const std::string& DatabaseName, rtl::TStringList& List);
  // A non-empty path is made absolute and created when missing (DirectoryError when that fails);
  // it is stored as given with '\' turned into '/'.
  bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                   const std::string& DataPath, bool& DirectoryError);
  bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                      const std::string& DataPath, bool& DirectoryError);
  bool DeleteDatabase(const std::string& DatabaseName);
  bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& DataPath);
  bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser, int32_t RightsToAssign);
  bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                          int32_t RightsToAssign);
  bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser, int32_t& UserRights);
  // True when the database exists and the user may read it; DataPath is then its absolute path.
  bool CheckForDatabase(const std::string& UserName, const std::string& DatabaseName, std::string& DataPath);
  int32_t GetDatabaseRights(const std::string& UserName, const std::string& DatabaseName);
  static int32_t GetAdminRights() { return AllDatabaseRights; }

  // ---- Procedures ----
  void GetProcedureList(const std::string& UserName, bool CheckForAdmin, rtl::TStringList& List);
  void GetAllProcedureList(rtl::TStringList& List);
  bool GetProcedureUserList(const std::string& ProcedureName, rtl::TStringList& List);
  bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool DeleteProcedure(const std::string& ProcedureName);
  bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser, int32_t RightsToAssign);
  bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                           int32_t RightsToAssign);
  bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser, int32_t& UserRights);
  bool CheckForProcedure(const std::string& UserName, const std::string& ProcedureName);

  // ---- Events ----
  void GetEventList(rtl::TStringList& List);
  bool AddEvent(const std::string& EventName, const TEventSchedule& Schedule);
  // Replaces the schedule; the last run and the run in progress stay.
  bool ModifyEvent(const std::string& EventName, const TEventSchedule& Schedule);
  bool DeleteEvent(const std::string& EventName);
  bool GetEvent(const std::string& EventName, TEventSchedule& Schedule, TDateTime& LastRun, bool& InProgress);
  // Marks the event in progress (and fixes the nominal start of the run from Now) or idle; not
  // stored. Marking an event that is already in progress answers False and changes nothing, so
  // two starts of one event cannot both go ahead.
  bool ModifyEventInProgress(const std::string& EventName, bool EventInProgress, TDateTime Now);
  // The last run becomes the nominal start of the run; written.
  bool ModifyEventLastRun(const std::string& EventName);

  // ---- Server settings ----
  void GetServer(TServerConfig& Settings);
  // Replaces every setting; the caller applies the time-out's lower bound and restarts timers.
  void ModifyServer(const TServerConfig& Settings);
  // Refused when no authorized pattern matches (an empty list refuses all), or a blocked one does.
  bool CheckIPAddress(const std::string& RemoteIPAddress);
  bool GetDenyLogins();
  uint16_t GetMaxConnections();
  uint16_t GetTimeout();
  uint16_t GetDeadSessionInterval();
  uint16_t GetDeadSessionExpires();
  uint16_t GetMaxDeadSessions();
  std::string GetTemporaryDirectory();

 private:
  void Log(TLogCategory Category, const std::string& Text);
  // Every change: dirty, then written at once (under the lock still held).
  void Changed();
  void ReadStore();
  void WriteStore();

  TDataEngine& FEngine;
  TLogFunction FLog;
  TCriticalSection FSection;
  std::string FPassword;
  TMD5Digest FDigest;
  TCryptoContext FCipher;
  std::string FFileName;
  TConfigData FData;
  bool FIsDirty = false;
  // Set by a read that found an unusable store: nothing is written over it.
  bool FStoreRefused = false;
  // The store file as last read or written (identity, size, time), so that a write never
  // replaces a file another program changed since: its changes were never read.
  struct TStoreStamp {
    bool Exists = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TStoreStamp&) const = default;
  };
  static TStoreStamp StampOf(const std::string& FileName);
  bool FStampKnown = false;
  TStoreStamp FStamp;
  int FStoreLock = -1;
};

}  // namespace trelsa
