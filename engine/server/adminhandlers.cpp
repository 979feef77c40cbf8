// One handler per administration request: items in, the configuration's or the server's
// operation, items out; refusals become the engine error of the case.
#include "engine/server/adminhandlers.h"

#include <chrono>
#include <ctime>

#include "engine/core/remote/requestcodes.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/localecompare.h"
#include "engine/server/config.h"
#include "engine/server/serverlog.h"
#include "platform/rtl/dateutils.h"

namespace trelsa {

namespace {

// The names an administration error carries; the client fills in the server's location.
using TNames = TAdminErrorNames;

// Refuse never returns, so whatever follows it in a handler, including Done, is skipped and no
// reply is begun. The four name slots hold, in order, the user or user pattern, the database, the
// procedure and the event, as the calls below fill them.
[[noreturn]] void Refuse(TAdminRequest& R, uint16_t Code, const TNames& Names) {
  R.Server.GetEngine().RaiseError(Code, AdminErrorContext(Names));
}

// Case-insensitive equality through CompareTextNoCase, so "memory" matches "Memory"; the own-name
// checks and the reserved-name test both depend on this.
bool SameName(const std::string& A, const std::string& B) { return CompareTextNoCase(A, B) == 0; }

// A reply without items.
void Done(TAdminRequest& R) { R.BeginReply(); }

// Each flag becomes exactly 1 or 0, and the seven bytes go out as one fixed block. UnpackSchedule
// reads the same block back with UnpackFixed and treats any nonzero byte as set, so day i must
// mean the same thing on both sides.
void PackDays(TPackBuffer& P, const TConfigDays& Days) {
  uint8_t b[7];
  for (size_t i = 0; i < 7; ++i) b[i] = Days[i] ? 1 : 0;
  P.Pack(b, sizeof b);
}

// The same as PackDays but over twelve month flags; it is paired with the twelve-byte UnpackFixed
// in UnpackSchedule.
void PackMonths(TPackBuffer& P, const TConfigMonths& Months) {
  uint8_t b[12];
  for (size_t i = 0; i < 12; ++i) b[i] = Months[i] ? 1 : 0;
  P.Pack(b, sizeof b);
}

// Begins the reply and puts the whole list into it as one string-list item, so the reply carries
// nothing else.
void PackList(TAdminRequest& R, const rtl::TStringList& List) { R.BeginReply().PackStringList(List); }

// ---- Users ----

void ChangePassword(TAdminRequest& R) {
  // The items are read in the client's order: user name, then new password.
  const std::string user = R.Items.UnpackString();
  const std::string password = R.Items.UnpackString();
  // A user changes only his own password here.
  if (!SameName(user, R.UserName) || !R.Server.GetConfiguration().ModifyUserPassword(user, password))
    Refuse(R, TRELSA_REMOTENOUSER, {user, "", "", ""});
  // This line is reached only when the caller named himself and the configuration accepted the
  // change. Both failures give the same no-user error, so the client cannot tell them apart.
  Done(R);
}

// Unlike the database and procedure lists, this list is not narrowed by port or user.
void GetUserNames(TAdminRequest& R) {
  rtl::TStringList list;
  R.Server.GetConfiguration().GetUserList(list);
  PackList(R, list);
}

// The items shared by AddUser and ModifyUser. Limit starts at DefaultUserConnectionLimit and keeps
// that value when the client is too old to send a limit.
struct TUserItems {
  std::string Name, Password, Description;
  bool Administrator = false;
  uint16_t Limit = DefaultUserConnectionLimit;
};

// Reads name, password, description and administrator flag, then the connection limit only when
// ClientVersion is at least AdminClientUserLimitVersion. For an older client, ModifyUser therefore
// passes DefaultUserConnectionLimit as the limit.
TUserItems UnpackUser(TAdminRequest& R) {
  TUserItems u;
  u.Name = R.Items.UnpackString();
  u.Password = R.Items.UnpackString();
  u.Description = R.Items.UnpackString();
  u.Administrator = R.Items.UnpackBool();
  if (R.ClientVersion >= AdminClientUserLimitVersion) u.Limit = R.Items.UnpackUInt16();
  return u;
}

// An empty name is refused as invalid before the configuration is touched. After that, any false
// from AddUser is reported as a duplicate user.
void AddUser(TAdminRequest& R) {
  const TUserItems u = UnpackUser(R);
  if (u.Name.empty()) Refuse(R, TRELSA_REMOTEINVUSER, {u.Name, "", "", ""});
  if (!R.Server.GetConfiguration().AddUser(u.Name, u.Password, u.Description, u.Administrator, u.Limit))
    Refuse(R, TRELSA_REMOTEDUPUSER, {u.Name, "", "", ""});
  Done(R);
}

// There is no empty-name check here; any refusal from the configuration is reported as an unknown
// user.
void ModifyUser(TAdminRequest& R) {
  const TUserItems u = UnpackUser(R);
  if (!R.Server.GetConfiguration().ModifyUser(u.Name, u.Password, u.Description, u.Administrator, u.Limit))
    Refuse(R, TRELSA_REMOTENOUSER, {u.Name, "", "", ""});
  Done(R);
}

void DeleteUser(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  if (!R.Server.GetConfiguration().DeleteUser(name)) Refuse(R, TRELSA_REMOTENOUSER, {name, "", "", ""});
  Done(R);
}

// The reply repeats UnpackUser's layout after the name: password, description, administrator flag,
// and the limit only for clients at or above AdminClientUserLimitVersion. The client must read
// exactly these items.
void GetUser(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  std::string password, description;
  bool administrator = false;
  uint16_t limit = 0;
  if (!R.Server.GetConfiguration().GetUser(name, password, description, administrator, limit))
    Refuse(R, TRELSA_REMOTENOUSER, {name, "", "", ""});
  TPackBuffer& p = R.BeginReply();
  p.PackString(password);
  p.PackString(description);
  p.PackBool(administrator);
  if (R.ClientVersion >= AdminClientUserLimitVersion) p.PackUInt16(limit);
}

// ---- Databases ----

void GetDatabaseNames(TAdminRequest& R) {
  // On the admin port every configured database is listed; on the main port the configuration is
  // asked only for the calling user's list.
  rtl::TStringList list;
  if (R.Port == TRequestPort::Admin)
    R.Server.GetConfiguration().GetAllDatabaseList(list);
  else
    R.Server.GetConfiguration().GetDatabaseList(R.UserName, true, list);
  PackList(R, list);
}

// The comparison ignores case, so "MEMORY" or "remote_query" is refused as well.
bool IsReservedDatabaseName(const std::string& Name) {
  // The in-memory database and the server's query results go by these names.
  return SameName(Name, "Memory") || SameName(Name, "Remote_Query");
}

// The checks run in order: an empty or reserved name gives the invalid-database error. Then the
// configuration's directoryError picks the code, so a bad directory also gives the
// invalid-database error and any other refusal gives the duplicate error.
void AddDatabase(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const std::string description = R.Items.UnpackString();
  const std::string directory = R.Items.UnpackString();
  if (name.empty() || IsReservedDatabaseName(name)) Refuse(R, TRELSA_REMOTEINVDB, {"", name, "", ""});
  bool directoryError = false;
  if (!R.Server.GetConfiguration().AddDatabase(name, description, directory, directoryError))
    Refuse(R, directoryError ? TRELSA_REMOTEINVDB : TRELSA_REMOTEDUPDB, {"", name, "", ""});
  Done(R);
}

// This handler has no reserved-name check. A directory problem gives the invalid-database error;
// any other refusal means the database was not found.
void ModifyDatabase(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const std::string description = R.Items.UnpackString();
  const std::string directory = R.Items.UnpackString();
  bool directoryError = false;
  if (!R.Server.GetConfiguration().ModifyDatabase(name, description, directory, directoryError))
    Refuse(R, directoryError ? TRELSA_REMOTEINVDB : TRELSA_REMOTENODB, {"", name, "", ""});
  Done(R);
}

void DeleteDatabase(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  if (!R.Server.GetConfiguration().DeleteDatabase(name)) Refuse(R, TRELSA_REMOTENODB, {"", name, "", ""});
  Done(R);
}

// The reply holds the description and then the path, with nothing when the database is unknown,
// because Refuse has already raised.
void GetDatabase(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  std::string description, path;
  if (!R.Server.GetConfiguration().GetDatabase(name, description, path))
    Refuse(R, TRELSA_REMOTENODB, {"", name, "", ""});
  TPackBuffer& p = R.BeginReply();
  p.PackString(description);
  p.PackString(path);
}

// 11294 unless the database is configured.
void CheckDatabase(TAdminRequest& R, const std::string& Name) {
  // The lookup only tests that the database exists; the description and path are discarded.
  std::string description, path;
  if (!R.Server.GetConfiguration().GetDatabase(Name, description, path))
    Refuse(R, TRELSA_REMOTENODB, {"", Name, "", ""});
}

// A false from the configuration is read as an unknown database, never as an empty user list.
void GetDatabaseUserNames(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  rtl::TStringList list;
  if (!R.Server.GetConfiguration().GetDatabaseUserList(name, list)) Refuse(R, TRELSA_REMOTENODB, {"", name, "", ""});
  PackList(R, list);
}

// The order of checks picks the error. An empty pattern is refused first, even for a missing
// database. Next an unknown database gives the no-database error. Only then does a false from
// AddDatabaseUser mean the entry already exists.
void AddDatabaseUser(TAdminRequest& R) {
  const std::string database = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  const int32_t rights = R.Items.UnpackInt32();
  if (pattern.empty()) Refuse(R, TRELSA_REMOTEINVDBUSER, {pattern, database, "", ""});
  CheckDatabase(R, database);
  if (!R.Server.GetConfiguration().AddDatabaseUser(database, pattern, rights))
    Refuse(R, TRELSA_REMOTEDUPDBUSER, {pattern, database, "", ""});
  Done(R);
}

// Because the database is checked first, a false from ModifyDatabaseUser can only be reported as a
// missing user entry.
void ModifyDatabaseUser(TAdminRequest& R) {
  const std::string database = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  const int32_t rights = R.Items.UnpackInt32();
  CheckDatabase(R, database);
  if (!R.Server.GetConfiguration().ModifyDatabaseUser(database, pattern, rights))
    Refuse(R, TRELSA_REMOTENODBUSER, {pattern, database, "", ""});
  Done(R);
}

// As with modify, the database must exist before a failed delete is blamed on the user entry.
void DeleteDatabaseUser(TAdminRequest& R) {
  const std::string database = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  CheckDatabase(R, database);
  if (!R.Server.GetConfiguration().DeleteDatabaseUser(database, pattern))
    Refuse(R, TRELSA_REMOTENODBUSER, {pattern, database, "", ""});
  Done(R);
}

// The own-entry check runs before CheckDatabase. So on the main port, asking for another user's
// entry gives the no-entry error even when the database is also unknown.
void GetDatabaseUser(TAdminRequest& R) {
  const std::string database = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  // On the main port a user asks only after his own entry.
  if (R.Port == TRequestPort::Main && !SameName(pattern, R.UserName))
    Refuse(R, TRELSA_REMOTENODBUSER, {pattern, database, "", ""});
  CheckDatabase(R, database);
  int32_t rights = 0;
  if (!R.Server.GetConfiguration().GetDatabaseUser(database, pattern, rights))
    Refuse(R, TRELSA_REMOTENODBUSER, {pattern, database, "", ""});
  // The rights are sent as one int32; they stay 0 only when the lookup has already refused.
  R.BeginReply().PackInt32(rights);
}

// ---- Procedures ----

void GetProcedureNames(TAdminRequest& R) {
  // Mirrors GetDatabaseNames: all procedures on the admin port, only the caller's list on the main
  // port.
  rtl::TStringList list;
  if (R.Port == TRequestPort::Admin)
    R.Server.GetConfiguration().GetAllProcedureList(list);
  else
    R.Server.GetConfiguration().GetProcedureList(R.UserName, true, list);
  PackList(R, list);
}

// Only an empty name is refused as invalid; no procedure name is reserved. Any false from
// AddProcedure is reported as a duplicate.
void AddProcedure(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const std::string description = R.Items.UnpackString();
  if (name.empty()) Refuse(R, ErrInvalidProcedure, {"", "", name, ""});
  if (!R.Server.GetConfiguration().AddProcedure(name, description))
    Refuse(R, ErrDuplicateProcedure, {"", "", name, ""});
  Done(R);
}

void ModifyProcedure(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const std::string description = R.Items.UnpackString();
  if (!R.Server.GetConfiguration().ModifyProcedure(name, description)) Refuse(R, ErrNoProcedure, {"", "", name, ""});
  Done(R);
}

void DeleteProcedure(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  if (!R.Server.GetConfiguration().DeleteProcedure(name)) Refuse(R, ErrNoProcedure, {"", "", name, ""});
  Done(R);
}

void GetProcedure(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  std::string description;
  if (!R.Server.GetConfiguration().GetProcedure(name, description)) Refuse(R, ErrNoProcedure, {"", "", name, ""});
  R.BeginReply().PackString(description);
}

// An existence test like CheckDatabase; the description is discarded, and an unknown procedure
// gives the no-procedure error.
void CheckProcedure(TAdminRequest& R, const std::string& Name) {
  std::string description;
  if (!R.Server.GetConfiguration().GetProcedure(Name, description)) Refuse(R, ErrNoProcedure, {"", "", Name, ""});
}

void GetProcedureUserNames(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  rtl::TStringList list;
  if (!R.Server.GetConfiguration().GetProcedureUserList(name, list)) Refuse(R, ErrNoProcedure, {"", "", name, ""});
  PackList(R, list);
}

// The checks follow the same order as AddDatabaseUser: empty pattern, then procedure existence,
// then a false from the add taken as a duplicate entry.
void AddProcedureUser(TAdminRequest& R) {
  const std::string procedure = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  const int32_t rights = R.Items.UnpackInt32();
  if (pattern.empty()) Refuse(R, ErrInvalidProcedureUser, {pattern, "", procedure, ""});
  CheckProcedure(R, procedure);
  if (!R.Server.GetConfiguration().AddProcedureUser(procedure, pattern, rights))
    Refuse(R, ErrDuplicateProcedureUser, {pattern, "", procedure, ""});
  Done(R);
}

void ModifyProcedureUser(TAdminRequest& R) {
  const std::string procedure = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  const int32_t rights = R.Items.UnpackInt32();
  CheckProcedure(R, procedure);
  if (!R.Server.GetConfiguration().ModifyProcedureUser(procedure, pattern, rights))
    Refuse(R, ErrNoProcedureUser, {pattern, "", procedure, ""});
  Done(R);
}

void DeleteProcedureUser(TAdminRequest& R) {
  const std::string procedure = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  CheckProcedure(R, procedure);
  if (!R.Server.GetConfiguration().DeleteProcedureUser(procedure, pattern))
    Refuse(R, ErrNoProcedureUser, {pattern, "", procedure, ""});
  Done(R);
}

// This handler has no main-port own-entry check, but IsMainPortAdminRequest does not let this
// request through on the main port.
void GetProcedureUser(TAdminRequest& R) {
  const std::string procedure = R.Items.UnpackString();
  const std::string pattern = R.Items.UnpackString();
  CheckProcedure(R, procedure);
  int32_t rights = 0;
  if (!R.Server.GetConfiguration().GetProcedureUser(procedure, pattern, rights))
    Refuse(R, ErrNoProcedureUser, {pattern, "", procedure, ""});
  R.BeginReply().PackInt32(rights);
}

// ---- Scheduled events ----

void GetEventNames(TAdminRequest& R) {
  rtl::TStringList list;
  R.Server.GetConfiguration().GetEventList(list);
  PackList(R, list);
}

// The items are read in a fixed order that GetEvent packs in the same sequence. The two flag
// blocks are fixed-length byte runs, and any nonzero byte counts as set.
TEventSchedule UnpackSchedule(TAdminRequest& R) {
  TEventSchedule s;
  s.Description = R.Items.UnpackString();
  s.RunType = R.Items.UnpackUInt8();
  s.StartDate = R.Items.UnpackDouble();
  s.EndDate = R.Items.UnpackDouble();
  s.StartTime = R.Items.UnpackDouble();
  s.EndTime = R.Items.UnpackDouble();
  s.Interval = R.Items.UnpackUInt16();
  uint8_t days[7];
  R.Items.UnpackFixed(days, sizeof days);
  for (size_t i = 0; i < 7; ++i) s.Days[i] = days[i] != 0;
  s.DayOfMonth = R.Items.UnpackUInt8();
  s.DayOfWeek = R.Items.UnpackUInt8();
  uint8_t months[12];
  R.Items.UnpackFixed(months, sizeof months);
  for (size_t i = 0; i < 12; ++i) s.Months[i] = months[i] != 0;
  return s;
}

// The whole schedule is read before the name is checked, so an empty name is refused only after
// all items are consumed.
void AddEvent(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const TEventSchedule schedule = UnpackSchedule(R);
  if (name.empty()) Refuse(R, ErrInvalidEvent, {"", "", "", name});
  if (!R.Server.GetConfiguration().AddEvent(name, schedule)) Refuse(R, ErrDuplicateEvent, {"", "", "", name});
  Done(R);
}

void ModifyEvent(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  const TEventSchedule schedule = UnpackSchedule(R);
  if (!R.Server.GetConfiguration().ModifyEvent(name, schedule)) Refuse(R, ErrNoEvent, {"", "", "", name});
  Done(R);
}

void DeleteEvent(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  if (!R.Server.GetConfiguration().DeleteEvent(name)) Refuse(R, ErrNoEvent, {"", "", "", name});
  Done(R);
}

// The reply uses UnpackSchedule's layout, minus the name, with the last run time added as a final
// double.
void GetEvent(TAdminRequest& R) {
  const std::string name = R.Items.UnpackString();
  TEventSchedule s;
  TDateTime lastRun = 0;
  bool inProgress = false;
  if (!R.Server.GetConfiguration().GetEvent(name, s, lastRun, inProgress)) Refuse(R, ErrNoEvent, {"", "", "", name});
  TPackBuffer& p = R.BeginReply();
  p.PackString(s.Description);
  p.PackUInt8(s.RunType);
  p.PackDouble(s.StartDate);
  p.PackDouble(s.EndDate);
  p.PackDouble(s.StartTime);
  p.PackDouble(s.EndTime);
  p.PackUInt16(s.Interval);
  PackDays(p, s.Days);
  p.PackUInt8(s.DayOfMonth);
  p.PackUInt8(s.DayOfWeek);
  PackMonths(p, s.Months);
  p.PackDouble(lastRun);
}

// ---- Settings and log ----

void ModifyConfig(TAdminRequest& R) {
  // The items are read in the order GetConfig packs them: flag, five uint16 values, directory,
  // then the authorized and blocked address lists.
  TServerConfig c;
  c.DenyLogins = R.Items.UnpackBool();
  c.MaxConnections = R.Items.UnpackUInt16();
  c.Timeout = R.Items.UnpackUInt16();
  c.DeadSessionInterval = R.Items.UnpackUInt16();
  c.DeadSessionExpires = R.Items.UnpackUInt16();
  c.MaxDeadSessions = R.Items.UnpackUInt16();
  c.TemporaryDirectory = R.Items.UnpackString();
  rtl::TStringList authorized, blocked;
  R.Items.UnpackStringList(authorized);
  R.Items.UnpackStringList(blocked);
  // TStringList is indexed by int up to Count(). Copying it into the vectors keeps the order the
  // client sent.
  for (int i = 0; i < authorized.Count(); ++i) c.AuthorizedAddresses.push_back(authorized[i]);
  for (int i = 0; i < blocked.Count(); ++i) c.BlockedAddresses.push_back(blocked[i]);
  // Any timeout below MinConnectionTimeout is raised to it before storing, so GetConfig never
  // returns a smaller value.
  if (c.Timeout < MinConnectionTimeout) c.Timeout = MinConnectionTimeout;
  R.Server.GetConfiguration().ModifyServer(c);
  // The stored interval is also passed to the running server, after the configuration has been
  // updated.
  R.Server.SetDeadSessionInterval(c.DeadSessionInterval);
  Done(R);
}

// The reply layout must stay in step with ModifyConfig's unpack order, or a read-modify-write from
// a client would shift fields.
void GetConfig(TAdminRequest& R) {
  TServerConfig c;
  R.Server.GetConfiguration().GetServer(c);
  TPackBuffer& p = R.BeginReply();
  p.PackBool(c.DenyLogins);
  p.PackUInt16(c.MaxConnections);
  p.PackUInt16(c.Timeout);
  p.PackUInt16(c.DeadSessionInterval);
  p.PackUInt16(c.DeadSessionExpires);
  p.PackUInt16(c.MaxDeadSessions);
  p.PackString(c.TemporaryDirectory);
  rtl::TStringList authorized, blocked;
  for (const std::string& a : c.AuthorizedAddresses) authorized.Add(a);
  for (const std::string& b : c.BlockedAddresses) blocked.Add(b);
  p.PackStringList(authorized);
  p.PackStringList(blocked);
}

void GetLogCount(TAdminRequest& R) { R.BeginReply().PackInt32(R.Server.GetLogCount()); }

// The record is encoded into a buffer of exactly TLogRecordLayout::Length bytes, and the whole
// buffer is sent as one fixed block.
void GetLogRecord(TAdminRequest& R) {
  const int32_t number = R.Items.UnpackInt32();
  uint8_t record[TLogRecordLayout::Length];
  EncodeLogRecord(R.Server.GetLogRecord(number), record);
  R.BeginReply().Pack(record, sizeof record);
}

// ---- Server information and control ----

void GetSessionInfo(TAdminRequest& R) {
  // The found flag always comes first. When it is false the reply ends there, so the client must
  // read the flag before any session fields.
  const int32_t number = R.Items.UnpackInt32();
  TServerSessionInfo info;
  const bool found = R.Server.GetServerSessionInfo(number, info);
  TPackBuffer& p = R.BeginReply();
  p.PackBool(found);
  if (!found) return;
  p.PackInt32(info.SessionID);
  p.PackDouble(info.CreatedOn);
  p.PackDouble(info.LastConnectedOn);
  p.PackString(info.UserName);
  p.PackString(info.UserAddress);
  p.PackBool(info.IsEncrypted);
  p.PackString(info.LastAddress);
}

// A failed disconnect is reported as false in the reply and does not raise an error.
void DisconnectSession(TAdminRequest& R) {
  const int32_t handle = R.Items.UnpackInt32();
  const bool done = R.Server.DisconnectServerSession(handle);
  R.BeginReply().PackBool(done);
}

void RemoveSession(TAdminRequest& R) {
  const int32_t handle = R.Items.UnpackInt32();
  const bool done = R.Server.RemoveServerSession(handle);
  R.BeginReply().PackBool(done);
}

}  // namespace

// to_time_t drops sub-second precision, so the milliseconds are taken separately as epoch
// milliseconds mod 1000. tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
// localtime_r fills the caller's own tm.
rtl::TDateTime AdminLocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return rtl::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         rtl::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, ms);
}

// Epoch milliseconds divided by the 86,400,000 ms in a day give days since the epoch. For example,
// 43,200,000 ms gives 0.5, so the result is 25569.5, noon on that first day.
rtl::TDateTime AdminUTCNow() {
  // 25569 is 1 January 1970 as a date-time.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

// These eight codes are the only requests the main port may carry; every other code here is served
// only on the admin port.
bool IsMainPortAdminRequest(uint16_t RequestCode) {
  switch (RequestCode) {
    case REQUEST_CHANGEPASSWORD:
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES:
    case REQUEST_GETDBUSER:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      return true;
    default:
      return false;
  }
}

// Returns false for a code it does not serve or that the port may not carry, leaving the request
// to the caller. Refusals are raised from inside the handlers rather than returned.
bool HandleAdminRequest(uint16_t RequestCode, TAdminRequest& R) {
  // This filter runs before dispatch, so no admin-only handler ever runs for a main-port request.
  if (R.Port == TRequestPort::Main && !IsMainPortAdminRequest(RequestCode)) return false;
  IAdminRequestServer& s = R.Server;
  switch (RequestCode) {
    // The admin port passes this code through the filter, so the port must be checked again here.
    case REQUEST_CHANGEPASSWORD:
      // A user's own password change belongs to the main port.
      if (R.Port != TRequestPort::Main) return false;
      ChangePassword(R);
      return true;
    case REQUEST_GETUSERNAMES: GetUserNames(R); return true;
    case REQUEST_ADDUSER: AddUser(R); return true;
    case REQUEST_MODIFYUSER: ModifyUser(R); return true;
    case REQUEST_DELETEUSER: DeleteUser(R); return true;
    case REQUEST_GETUSER: GetUser(R); return true;
    case REQUEST_GETDBNAMES: GetDatabaseNames(R); return true;
    case REQUEST_ADDDB: AddDatabase(R); return true;
    case REQUEST_MODIFYDB: ModifyDatabase(R); return true;
    case REQUEST_DELETEDB: DeleteDatabase(R); return true;
    case REQUEST_GETDB: GetDatabase(R); return true;
    case REQUEST_GETDBUSERNAMES: GetDatabaseUserNames(R); return true;
    case REQUEST_ADDDBUSER: AddDatabaseUser(R); return true;
    case REQUEST_MODIFYDBUSER: ModifyDatabaseUser(R); return true;
    case REQUEST_DELETEDBUSER: DeleteDatabaseUser(R); return true;
    case REQUEST_GETDBUSER: GetDatabaseUser(R); return true;
    case REQUEST_GETPROCNAMES: GetProcedureNames(R); return true;
    case REQUEST_ADDPROC: AddProcedure(R); return true;
    case REQUEST_MODIFYPROC: ModifyProcedure(R); return true;
    case REQUEST_DELETEPROC: DeleteProcedure(R); return true;
    case REQUEST_GETPROC: GetProcedure(R); return true;
    case REQUEST_GETPROCUSERNAMES: GetProcedureUserNames(R); return true;
    case REQUEST_ADDPROCUSER: AddProcedureUser(R); return true;
    case REQUEST_MODIFYPROCUSER: ModifyProcedureUser(R); return true;
    case REQUEST_DELETEPROCUSER: DeleteProcedureUser(R); return true;
    case REQUEST_GETPROCUSER: GetProcedureUser(R); return true;
    case REQUEST_GETEVENTNAMES: GetEventNames(R); return true;
    case REQUEST_ADDEVENT: AddEvent(R); return true;
    case REQUEST_MODIFYEVENT: ModifyEvent(R); return true;
    case REQUEST_DELETEEVENT: DeleteEvent(R); return true;
    case REQUEST_GETEVENT: GetEvent(R); return true;
    case REQUEST_MODIFYCONFIG: ModifyConfig(R); return true;
    case REQUEST_GETCONFIG: GetConfig(R); return true;
    case REQUEST_GETLOGCOUNT: GetLogCount(R); return true;
    case REQUEST_GETLOGRECORD: GetLogRecord(R); return true;
    case REQUEST_GETSERVERNAME: R.BeginReply().PackString(s.GetServerName()); return true;
    case REQUEST_GETSERVERDESC: R.BeginReply().PackString(s.GetServerDescription()); return true;
    // Starting or stopping answers with an empty reply once the call returns.
    case REQUEST_STARTSERVER: s.StartMainServer(); Done(R); return true;
    case REQUEST_STOPSERVER: s.StopMainServer(); Done(R); return true;
    // The uptime goes out as a 64-bit integer.
    case REQUEST_GETUPTIME: R.BeginReply().PackInt64(s.GetUpTime()); return true;
    // The server keeps no memory figure.
    case REQUEST_GETMEMORYUSAGE: R.BeginReply().PackDouble(0.0); return true;
    case REQUEST_GETMAINPORT: R.BeginReply().PackInt32(s.GetMainPort()); return true;
    case REQUEST_GETADMINPORT: R.BeginReply().PackInt32(s.GetAdminPort()); return true;
    case REQUEST_GETMAINADDRESS: R.BeginReply().PackString(s.GetMainAddress()); return true;
    case REQUEST_GETMAINTHREADCACHESIZE: R.BeginReply().PackInt32(s.GetMainThreadCacheSize()); return true;
    case REQUEST_GETADMINADDRESS: R.BeginReply().PackString(s.GetAdminAddress()); return true;
    case REQUEST_GETADMINTHREADCACHESIZE: R.BeginReply().PackInt32(s.GetAdminThreadCacheSize()); return true;
    case REQUEST_GETSESSIONS: R.BeginReply().PackInt32(s.GetServerSessionCount()); return true;
    case REQUEST_GETCONNECTEDSESSIONS: R.BeginReply().PackInt32(s.GetConnectedServerSessionCount()); return true;
    case REQUEST_GETSESSIONINFO: GetSessionInfo(R); return true;
    case REQUEST_DISCONNECTSESSION: DisconnectSession(R); return true;
    case REQUEST_REMOVESESSION: RemoveSession(R); return true;
    // Both date-time requests send a double, and both may be asked on the main port.
    case REQUEST_GETDATETIME: R.BeginReply().PackDouble(AdminLocalNow()); return true;
    case REQUEST_GETUTCDATETIME: R.BeginReply().PackDouble(AdminUTCNow()); return true;
    default:
      return false;
  }
}

}  // namespace trelsa
