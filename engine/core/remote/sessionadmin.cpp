// Remote administration of a database server and server procedures: one request each, nothing
// on a local session.
#include <algorithm>
#include <cstring>

#include "engine/core/remote/remoteconnection.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// Where the parameter layout lives in a definition record (the field definition format).
constexpr size_t DefDataType = 164;
// DefDataSize and DefOffset each mark a two-byte field read with DecodeFixed16. UnpackParameters
// rewrites both of them in every received definition, so these positions must match the record as
// it travels.
constexpr size_t DefDataSize = 169;
constexpr size_t DefOffset = 172;
// A definition whose type byte equals this value goes through the BLOB path in PackParameters and
// UnpackParameters, not the flat copy of its value bytes.
constexpr uint8_t BlobDataType = 3;
// A BLOB value in the value buffer: its length and a slot that travels as 0.
constexpr uint16_t BlobSlotSize = 8;

// These accessors read layout fields straight out of a definition record, with no check on the
// values they return; PackParameters and UnpackParameters do the range checks themselves.
uint8_t DataTypeOf(const std::array<uint8_t, ProcedureDefinitionSize>& d) { return d[DefDataType]; }
uint16_t DataSizeOf(const std::array<uint8_t, ProcedureDefinitionSize>& d) { return DecodeFixed16(&d[DefDataSize]); }
uint16_t OffsetOf(const std::array<uint8_t, ProcedureDefinitionSize>& d) { return DecodeFixed16(&d[DefOffset]); }

// A name-list request: the list is cleared first, also on a local session.
void GetNames(TDataSession& session, uint16_t code, const std::string* argument, rtl::TStringList& list) {
  // Clearing comes before the remote check, so a local session returns an empty list and not the
  // caller's old contents.
  list.Clear();
  if (!session.GetIsRemote()) return;
  TRemoteRequest request(session, code);
  // A null argument sends the bare request code; the database and procedure user lists pass the
  // owner's name here as the one string.
  if (argument != nullptr) request.PackString(*argument);
  request.Execute();
  // UnpackStringList appends, as GetRemoteConfig notes, so the Clear above is what makes the list
  // hold only this reply.
  request.Reply().UnpackStringList(list);
}

// A request of strings (and maybe a rights value) without reply items.
void Change(TDataSession& session, uint16_t code, std::initializer_list<std::string> strings,
            const int32_t* rights = nullptr) {
  // Unlike GetNames, nothing is touched on a local session, so the call does nothing and reports
  // nothing.
  if (!session.GetIsRemote()) return;
  TRemoteRequest request(session, code);
  // Strings go out in the order of the braces at each call site, and the rights value, when given,
  // always follows the last string.
  for (const std::string& s : strings) request.PackString(s);
  if (rights != nullptr) request.PackInt32(*rights);
  request.Execute();
}

}  // namespace

// ---- Users ----

void TDataSession::GetRemoteUserNames(rtl::TStringList& userNamesList) {
  GetNames(*this, REQUEST_GETUSERNAMES, nullptr, userNamesList);
}

void TDataSession::GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                                 bool& isAdministrator, uint16_t& maxConnections) {
  // On a local session the out-parameters keep whatever values the caller passed in.
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETUSER);
  request.PackString(userName);
  request.Execute();
  // The reply is read in a fixed order: password, description, admin flag, then the limit if the
  // server sends it.
  TUnpackBuffer& reply = request.Reply();
  userPassword = reply.UnpackString();
  userDescription = reply.UnpackString();
  isAdministrator = reply.UnpackBool();
  // Servers reporting a version below 40900 send no connection limit, so 100 is returned in its
  // place; PackUser uses the same cut-off when writing.
  maxConnections = request.GetServerVersion() >= 40900 ? reply.UnpackUInt16() : 100;
}

// Add and modify share this so both requests carry the same fields in the same order. For servers
// below 40900 the limit is left out of the request.
static void PackUser(TRemoteRequest& request, const std::string& userName, const std::string& userPassword,
                     const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) {
  request.PackString(userName);
  request.PackString(userPassword);
  request.PackString(userDescription);
  request.PackBool(isAdministrator);
  if (request.GetServerVersion() >= 40900) request.PackUInt16(maxConnections);
}

void TDataSession::AddRemoteUser(const std::string& userName, const std::string& userPassword,
                                 const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_ADDUSER);
  PackUser(request, userName, userPassword, userDescription, isAdministrator, maxConnections);
  request.Execute();
}

void TDataSession::ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                                    const std::string& userDescription, bool isAdministrator,
                                    uint16_t maxConnections) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_MODIFYUSER);
  PackUser(request, userName, userPassword, userDescription, isAdministrator, maxConnections);
  request.Execute();
}

void TDataSession::ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword) {
  // Only the name and the new password are packed; the description, admin flag and limit are not
  // sent.
  Change(*this, REQUEST_CHANGEPASSWORD, {userName, userPassword});
}

void TDataSession::DeleteRemoteUser(const std::string& userName) { Change(*this, REQUEST_DELETEUSER, {userName}); }

// ---- Databases ----

void TDataSession::GetRemoteDatabaseNames(rtl::TStringList& databaseNamesList) {
  GetNames(*this, REQUEST_GETDBNAMES, nullptr, databaseNamesList);
}

void TDataSession::GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                                     std::string& serverPath) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETDB);
  request.PackString(databaseName);
  request.Execute();
  // Both strings come from the same reply buffer, read in order: description first, then server
  // path.
  databaseDescription = request.Reply().UnpackString();
  serverPath = request.Reply().UnpackString();
}

void TDataSession::AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                     const std::string& serverPath) {
  Change(*this, REQUEST_ADDDB, {databaseName, databaseDescription, serverPath});
}

void TDataSession::ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                        const std::string& serverPath) {
  Change(*this, REQUEST_MODIFYDB, {databaseName, databaseDescription, serverPath});
}

void TDataSession::DeleteRemoteDatabase(const std::string& databaseName) {
  Change(*this, REQUEST_DELETEDB, {databaseName});
}

void TDataSession::GetRemoteDatabaseUserNames(const std::string& databaseName, rtl::TStringList& list) {
  // The database name is packed as the request's single string.
  GetNames(*this, REQUEST_GETDBUSERNAMES, &databaseName, list);
}

void TDataSession::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                         int32_t& userRights) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETDBUSER);
  request.PackString(databaseName);
  request.PackString(authorizedUser);
  request.Execute();
  // On a local session userRights keeps its incoming value, since the early return skips this
  // assignment.
  userRights = request.Reply().UnpackInt32();
}

void TDataSession::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                         int32_t rightsToAssign) {
  // Rights travel as an int32 after the two names. Passing the address of the by-value parameter
  // works because Change reads it before returning.
  Change(*this, REQUEST_ADDDBUSER, {databaseName, authorizedUser}, &rightsToAssign);
}

void TDataSession::ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                            int32_t rightsToAssign) {
  Change(*this, REQUEST_MODIFYDBUSER, {databaseName, authorizedUser}, &rightsToAssign);
}

void TDataSession::DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
  Change(*this, REQUEST_DELETEDBUSER, {databaseName, authorizedUser});
}

// ---- Procedures ----

void TDataSession::GetRemoteProcedureNames(rtl::TStringList& procedureNamesList) {
  GetNames(*this, REQUEST_GETPROCNAMES, nullptr, procedureNamesList);
}

void TDataSession::GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETPROC);
  request.PackString(procedureName);
  request.Execute();
  // Only the description is read back for a procedure; the name is the lookup key that was sent.
  procedureDescription = request.Reply().UnpackString();
}

void TDataSession::AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  Change(*this, REQUEST_ADDPROC, {procedureName, procedureDescription});
}

void TDataSession::ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  Change(*this, REQUEST_MODIFYPROC, {procedureName, procedureDescription});
}

void TDataSession::DeleteRemoteProcedure(const std::string& procedureName) {
  Change(*this, REQUEST_DELETEPROC, {procedureName});
}

void TDataSession::GetRemoteProcedureUserNames(const std::string& procedureName, rtl::TStringList& list) {
  GetNames(*this, REQUEST_GETPROCUSERNAMES, &procedureName, list);
}

void TDataSession::GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                          int32_t& userRights) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETPROCUSER);
  request.PackString(procedureName);
  request.PackString(authorizedUser);
  request.Execute();
  // Rights are a single int32 in the reply, read the same way as GetRemoteDatabaseUser.
  userRights = request.Reply().UnpackInt32();
}

void TDataSession::AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                          int32_t rightsToAssign) {
  Change(*this, REQUEST_ADDPROCUSER, {procedureName, authorizedUser}, &rightsToAssign);
}

void TDataSession::ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                             int32_t rightsToAssign) {
  Change(*this, REQUEST_MODIFYPROCUSER, {procedureName, authorizedUser}, &rightsToAssign);
}

void TDataSession::DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
  Change(*this, REQUEST_DELETEPROCUSER, {procedureName, authorizedUser});
}

// ---- Events ----

void TDataSession::GetRemoteEventNames(rtl::TStringList& eventNamesList) {
  GetNames(*this, REQUEST_GETEVENTNAMES, nullptr, eventNamesList);
}

void TDataSession::GetRemoteEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                                  double& eventStartDate, double& eventEndDate, double& eventStartTime,
                                  double& eventEndTime, uint16_t& eventInterval, TConfigDays& eventDays,
                                  uint8_t& eventDayOfMonth, uint8_t& eventDayOfWeek, TConfigMonths& eventMonths,
                                  double& eventLastRun) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETEVENT);
  request.PackString(eventName);
  request.Execute();
  // PackEvent writes the same fields in this order, but eventLastRun, the last field here, is only
  // read and is never sent.
  TUnpackBuffer& r = request.Reply();
  eventDescription = r.UnpackString();
  eventRunType = r.UnpackUInt8();
  eventStartDate = r.UnpackDouble();
  eventEndDate = r.UnpackDouble();
  eventStartTime = r.UnpackDouble();
  eventEndTime = r.UnpackDouble();
  eventInterval = r.UnpackUInt16();
  uint8_t days[7];
  // Days arrive as seven bytes and months below as twelve; any nonzero byte becomes true.
  r.UnpackFixed(days, 7);
  for (size_t i = 0; i < 7; ++i) eventDays[i] = days[i] != 0;
  eventDayOfMonth = r.UnpackUInt8();
  eventDayOfWeek = r.UnpackUInt8();
  uint8_t months[12];
  r.UnpackFixed(months, 12);
  for (size_t i = 0; i < 12; ++i) eventMonths[i] = months[i] != 0;
  eventLastRun = r.UnpackDouble();
}

// Each day and month flag is flattened to one byte, 1 or 0, giving the same seven- and twelve-byte
// blocks that GetRemoteEvent reads.
static void PackEvent(TRemoteRequest& request, const std::string& eventName, const std::string& eventDescription,
                      uint8_t eventRunType, double eventStartDate, double eventEndDate, double eventStartTime,
                      double eventEndTime, uint16_t eventInterval, const TConfigDays& eventDays,
                      uint8_t eventDayOfMonth, uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) {
  request.PackString(eventName);
  request.PackString(eventDescription);
  request.PackUInt8(eventRunType);
  request.PackDouble(eventStartDate);
  request.PackDouble(eventEndDate);
  request.PackDouble(eventStartTime);
  request.PackDouble(eventEndTime);
  request.PackUInt16(eventInterval);
  uint8_t days[7];
  for (size_t i = 0; i < 7; ++i) days[i] = eventDays[i] ? 1 : 0;
  request.Pack(days, 7);
  request.PackUInt8(eventDayOfMonth);
  request.PackUInt8(eventDayOfWeek);
  uint8_t months[12];
  for (size_t i = 0; i < 12; ++i) months[i] = eventMonths[i] ? 1 : 0;
  request.Pack(months, 12);
}

void TDataSession::AddRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                  uint8_t eventRunType, double eventStartDate, double eventEndDate,
                                  double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                  const TConfigDays& eventDays, uint8_t eventDayOfMonth, uint8_t eventDayOfWeek,
                                  const TConfigMonths& eventMonths) {
  // On a local session neither add nor modify sends anything.
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_ADDEVENT);
  PackEvent(request, eventName, eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
            eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek, eventMonths);
  request.Execute();
}

void TDataSession::ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                     uint8_t eventRunType, double eventStartDate, double eventEndDate,
                                     double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                     const TConfigDays& eventDays, uint8_t eventDayOfMonth, uint8_t eventDayOfWeek,
                                     const TConfigMonths& eventMonths) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_MODIFYEVENT);
  PackEvent(request, eventName, eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
            eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek, eventMonths);
  request.Execute();
}

void TDataSession::DeleteRemoteEvent(const std::string& eventName) { Change(*this, REQUEST_DELETEEVENT, {eventName}); }

// ---- Configuration and log ----

void TDataSession::GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                                   uint16_t& deadSessionInterval, uint16_t& deadSessionExpires,
                                   uint16_t& maxDeadSessions, std::string& tempDirectory,
                                   rtl::TStringList& authorizedAddresses, rtl::TStringList& blockedAddresses) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_GETCONFIG);
  // No items are packed: the request code alone asks for the whole configuration.
  request.Execute();
  TUnpackBuffer& r = request.Reply();
  denyLogins = r.UnpackBool();
  maxConnections = r.UnpackUInt16();
  connectTimeout = r.UnpackUInt16();
  deadSessionInterval = r.UnpackUInt16();
  deadSessionExpires = r.UnpackUInt16();
  maxDeadSessions = r.UnpackUInt16();
  tempDirectory = r.UnpackString();
  // Appended: the caller's lists are not cleared.
  r.UnpackStringList(authorizedAddresses);
  r.UnpackStringList(blockedAddresses);
}

void TDataSession::ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                                      uint16_t deadSessionInterval, uint16_t deadSessionExpires,
                                      uint16_t maxDeadSessions, const std::string& tempDirectory,
                                      const rtl::TStringList& authorizedAddresses,
                                      const rtl::TStringList& blockedAddresses) {
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_MODIFYCONFIG);
  request.PackBool(denyLogins);
  request.PackUInt16(maxConnections);
  request.PackUInt16(connectTimeout);
  request.PackUInt16(deadSessionInterval);
  request.PackUInt16(deadSessionExpires);
  request.PackUInt16(maxDeadSessions);
  request.PackString(tempDirectory);
  // The address lists are written through Items(), the packing buffer that PackParameters also
  // writes to, after the scalar fields above.
  request.Items().PackStringList(authorizedAddresses);
  request.Items().PackStringList(blockedAddresses);
  request.Execute();
}

int32_t TDataSession::GetRemoteLogCount() {
  // A local session reports zero records and does not fail.
  if (!FIsRemote) return 0;
  TRemoteRequest request(*this, REQUEST_GETLOGCOUNT);
  request.Execute();
  return request.Reply().UnpackInt32();
}

TDataLogRecord TDataSession::GetRemoteLogRecord(int32_t number) {
  TDataLogRecord record;
  // On a local session the default-constructed record is returned unchanged.
  if (!FIsRemote) return record;
  TRemoteRequest request(*this, REQUEST_GETLOGRECORD);
  request.PackInt32(number);
  request.Execute();
  uint8_t b[TDataLogRecord::EncodedLength];
  // The whole record arrives as one fixed block of EncodedLength bytes and is decoded by offset
  // below, so the offsets must stay in step with the layout listed here.
  request.Reply().UnpackFixed(b, sizeof b);
  // Packed: date-time 0, category 8, event type 9, text 10 (256), server version 266, client
  // version 274, client address 282 (61), encrypted 343, user 344 (31), request 375, request name
  // 377 (31), thread 408, session 412.
  record.DateTime = DecodeDouble(b);
  record.Category = b[8];
  record.EventType = b[9];
  // Each text field is read with a limit one below the width listed above: 255 from the 256-byte
  // text field at 10, and 60 from the 61-byte address field at 282.
  record.Text = DecodeShortString(b + 10, 255);
  record.ServerVersion = DecodeInt64(b + 266);
  record.ClientVersion = DecodeInt64(b + 274);
  record.ClientAddress = DecodeShortString(b + 282, 60);
  record.ClientEncrypted = b[343] != 0;
  record.ClientUser = DecodeShortString(b + 344, 30);
  record.ClientRequest = DecodeFixed16(b + 375);
  record.ClientRequestName = DecodeShortString(b + 377, 30);
  record.ClientThread = DecodeInt32(b + 408);
  record.ClientSession = DecodeInt32(b + 412);
  return record;
}

// ---- Server control and information ----

namespace {

// Plain is for request codes that carry no items and whose reply is not read.
void Plain(TDataSession& session, uint16_t code) {
  if (!session.GetIsRemote()) return;
  TRemoteRequest request(session, code);
  request.Execute();
}

// Ask sends a bare request and hands the reply to read. On a local session it returns a
// value-initialised T, so the wrappers below give 0, 0.0 or an empty string.
template <typename T, typename TRead>
T Ask(TDataSession& session, uint16_t code, TRead read) {
  if (!session.GetIsRemote()) return T();
  TRemoteRequest request(session, code);
  request.Execute();
  return read(request.Reply());
}

// Each wrapper fixes T and makes the single Unpack call its reply needs.
int32_t AskInt(TDataSession& s, uint16_t code) {
  return Ask<int32_t>(s, code, [](TUnpackBuffer& r) { return r.UnpackInt32(); });
}
std::string AskString(TDataSession& s, uint16_t code) {
  return Ask<std::string>(s, code, [](TUnpackBuffer& r) { return r.UnpackString(); });
}
double AskDouble(TDataSession& s, uint16_t code) {
  return Ask<double>(s, code, [](TUnpackBuffer& r) { return r.UnpackDouble(); });
}

// Packs the session id and reads back one bool; a local session gets false with no request sent.
bool AskSession(TDataSession& session, uint16_t code, int32_t sessionID) {
  if (!session.GetIsRemote()) return false;
  TRemoteRequest request(session, code);
  request.PackInt32(sessionID);
  request.Execute();
  return request.Reply().UnpackBool();
}

}  // namespace

// Start and stop send only the request code and read nothing back; both do nothing on a local
// session.
void TDataSession::StartRemoteServer() { Plain(*this, REQUEST_STARTSERVER); }
void TDataSession::StopRemoteServer() { Plain(*this, REQUEST_STOPSERVER); }
int64_t TDataSession::GetRemoteUpTime() {
  // Up time is the one 64-bit reply, so it calls Ask with its own reader and no wrapper.
  return Ask<int64_t>(*this, REQUEST_GETUPTIME, [](TUnpackBuffer& r) { return r.UnpackInt64(); });
}
double TDataSession::GetRemoteMemoryUsage() { return AskDouble(*this, REQUEST_GETMEMORYUSAGE); }
std::string TDataSession::GetRemoteServerName() { return AskString(*this, REQUEST_GETSERVERNAME); }
std::string TDataSession::GetRemoteServerDescription() { return AskString(*this, REQUEST_GETSERVERDESC); }
std::string TDataSession::GetRemoteMainAddress() { return AskString(*this, REQUEST_GETMAINADDRESS); }
int32_t TDataSession::GetRemoteMainPort() { return AskInt(*this, REQUEST_GETMAINPORT); }
int32_t TDataSession::GetRemoteMainThreadCacheSize() { return AskInt(*this, REQUEST_GETMAINTHREADCACHESIZE); }
std::string TDataSession::GetRemoteAdminAddress() { return AskString(*this, REQUEST_GETADMINADDRESS); }
int32_t TDataSession::GetRemoteAdminPort() { return AskInt(*this, REQUEST_GETADMINPORT); }
int32_t TDataSession::GetRemoteAdminThreadCacheSize() { return AskInt(*this, REQUEST_GETADMINTHREADCACHESIZE); }
int32_t TDataSession::GetRemoteSessionCount() { return AskInt(*this, REQUEST_GETSESSIONS); }
int32_t TDataSession::GetRemoteConnectedSessionCount() { return AskInt(*this, REQUEST_GETCONNECTEDSESSIONS); }
double TDataSession::GetRemoteDateTime() { return AskDouble(*this, REQUEST_GETDATETIME); }
double TDataSession::GetRemoteUTCDateTime() { return AskDouble(*this, REQUEST_GETUTCDATETIME); }
bool TDataSession::DisconnectRemoteSession(int32_t sessionID) {
  return AskSession(*this, REQUEST_DISCONNECTSESSION, sessionID);
}
bool TDataSession::RemoveRemoteSession(int32_t sessionID) { return AskSession(*this, REQUEST_REMOVESESSION, sessionID); }

bool TDataSession::GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                        double& lastConnectedOn, std::string& userName, std::string& userAddress,
                                        bool& isEncryptedSession, std::string& lastAddress) {
  // A local session returns false and leaves every out-parameter unchanged.
  if (!FIsRemote) return false;
  TRemoteRequest request(*this, REQUEST_GETSESSIONINFO);
  request.PackInt32(sessionNum);
  request.Execute();
  TUnpackBuffer& r = request.Reply();
  // When the leading bool is false the call returns false before anything else is read, leaving
  // the out-parameters as they were.
  if (!r.UnpackBool()) return false;
  sessionID = r.UnpackInt32();
  createdOn = r.UnpackDouble();
  lastConnectedOn = r.UnpackDouble();
  userName = r.UnpackString();
  userAddress = r.UnpackString();
  isEncryptedSession = r.UnpackBool();
  lastAddress = r.UnpackString();
  return true;
}

// ---- Server procedures ----

void PackParameters(TPackBuffer& items, const TProcedureParams& params) {
  // The wire layout is the count, then every definition record, then every value in definition
  // order; UnpackParameters reads it back in that order.
  items.PackUInt16(static_cast<uint16_t>(params.Count()));
  for (const auto& definition : params.Definitions) items.Pack(definition.data(), definition.size());
  size_t blob = 0;
  for (const auto& definition : params.Definitions) {
    // A flat parameter sends its data size plus one byte. For example, size 4 at offset 10 sends
    // Values[10..14], so Values must hold at least 15 bytes or the exception below is thrown.
    const size_t offset = OffsetOf(definition);
    const bool isBlob = DataTypeOf(definition) == BlobDataType;
    // A BLOB is measured as 1 + BlobSlotSize = 9 bytes whatever its recorded data size, so only
    // that slot has to fit in Values.
    const size_t size = (isBlob ? BlobSlotSize : DataSizeOf(definition)) + size_t{1};
    if (offset + size > params.Values.size()) throw rtl::Exception("Parameter value beyond its buffer");
    if (!isBlob) {
      items.Pack(params.Values.data() + offset, size);
      continue;
    }
    // The slot as it travels: the null flag, the length, and 0 where a pointer once went.
    uint8_t slot[1 + BlobSlotSize] = {};
    // Only the first value byte is taken from Values. The length then goes into bytes 1 to 4, and
    // bytes 5 to 8 stay zero from the initialiser.
    slot[0] = params.Values[offset];
    const TByteBuffer empty;
    // BLOB parameters take BlobBuffers in order, so the nth BLOB uses the nth buffer. If there are
    // fewer buffers than BLOB parameters, the rest send length 0 and no bytes.
    const TByteBuffer& bytes = blob < params.BlobBuffers.size() ? params.BlobBuffers[blob] : empty;
    ++blob;
    EncodeInt32(slot + 1, static_cast<int32_t>(bytes.size()));
    // The BLOB's own bytes follow the 9-byte slot as a separate item, and UnpackParameters checks
    // that item against the slot length.
    items.Pack(slot, sizeof slot);
    items.Pack(bytes.data(), bytes.size());
  }
}

void UnpackParameters(TUnpackBuffer& items, TProcedureParams& params) {
  // Clearing first makes the BlobBuffers pushed below start at index 0, so they line up with the
  // BLOB definitions in order.
  params.Clear();
  const uint16_t count = items.UnpackUInt16();
  // Each parameter brings at least a definition item and a value item.
  if (count > MaxProcedureParams || size_t{count} * (4 + ProcedureDefinitionSize + 4) > items.GetRemaining())
    items.RaiseBad();
  // With count 2, the reply must still hold at least 2 * (8 + ProcedureDefinitionSize) bytes. The
  // check above runs before this resize, so resize is reached only for counts the remaining bytes
  // could cover.
  params.Definitions.resize(count);
  for (auto& definition : params.Definitions) items.UnpackFixed(definition.data(), definition.size());
  // Lay the values out anew, in order.
  size_t position = 0;
  for (auto& definition : params.Definitions) {
    // A received BLOB definition is rewritten to size 8, so its local slot is 9 bytes whatever
    // size the sender recorded.
    if (DataTypeOf(definition) == BlobDataType) EncodeFixed16(&definition[DefDataSize], BlobSlotSize);
    // Offsets are reassigned here, not taken from the sender: each value starts where the previous
    // one ended. For example, a size-4 value followed by a BLOB gets offsets 0 and 5, for a total
    // of 14.
    EncodeFixed16(&definition[DefOffset], static_cast<uint16_t>(position));
    position += size_t{DataSizeOf(definition)} + 1;
    // Offsets are stored in 16 bits, so a running end above 65535 rejects the reply before any
    // later offset could wrap.
    if (position > 65535) items.RaiseBad();
  }
  // Values is zero-filled to exactly the laid-out length, so every offset plus its size falls
  // inside it.
  params.Values.assign(position, 0);
  for (const auto& definition : params.Definitions) {
    uint8_t* at = params.Values.data() + OffsetOf(definition);
    if (DataTypeOf(definition) != BlobDataType) {
      // A flat value is read as its size plus one byte, straight into its new place.
      items.UnpackFixed(at, size_t{DataSizeOf(definition)} + 1);
      continue;
    }
    uint8_t slot[1 + BlobSlotSize];
    items.UnpackFixed(slot, sizeof slot);
    // The length is taken from bytes 1 to 4 of the slot.
    const int32_t length = DecodeInt32(slot + 1);
    // The bytes must be exactly as long as the slot says; the slot's pointer is not read.
    if (length < 0 || items.PeekLength() != static_cast<size_t>(length)) items.RaiseBad();
    // The BLOB bytes become the next BlobBuffers entry, so the buffer index matches the BLOB's
    // position among BLOB parameters, which is the pairing PackParameters relies on.
    params.BlobBuffers.push_back(items.UnpackBytes());
    // The local slot is rebuilt from the checked values: the first byte copied, the length, and
    // zero in the last four bytes.
    at[0] = slot[0];
    EncodeInt32(at + 1, length);
    EncodeInt32(at + 5, 0);
  }
}

void TDataSession::CallRemoteProcedure(const std::string& procedureName, const TProcedureParams& params,
                                       TProcedureParams& results) {
  // Results are cleared before the remote check, so a local session gets an empty result set.
  results.Clear();
  if (!FIsRemote) return;
  TRemoteRequest request(*this, REQUEST_PROCEDURE);
  request.PackString(procedureName);
  // The parameters follow the name in the same request. Results are read back with
  // UnpackParameters, so their offsets are the freshly laid-out ones and not those in params.
  PackParameters(request.Items(), params);
  request.Execute();
  UnpackParameters(request.Reply(), results);
}

void TDataSession::ServerProcedure(const std::string& procedureName, const TProcedureParams& params,
                                   TProcedureParams& results) {
  results.Clear();
  // Unlike CallRemoteProcedure, this has no FIsRemote check: after results are cleared, the call
  // always goes to FDataEngine with this session.
  FDataEngine.ServerProcedure(this, procedureName, params, results);
}

}  // namespace trelsa
