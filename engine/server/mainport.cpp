// The main port's dispatch, its connection requests (connect, reconnect, login, logout) and the
// item blocks its requests share.
#include "engine/server/mainport.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprpack.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "engine/server/adminhandlers.h"
#include "engine/server/config.h"
#include "engine/server/remotecallbacks.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Longest login block accepted: two length bytes, two names of at most 255 bytes, padding.
constexpr size_t MaxLoginBlock = 1024;
// Highest handle a cursor gives its open BLOB buffers.
constexpr int32_t MaxBlobHandle = 32767;

// The cursor's open BLOB buffer of that handle, or null.
TBlobBuffer* FindOpenBlob(TDataCursor& Cursor, int32_t Handle) {
  // A handle of 0 or less, or a cursor with no open buffers, gives null without asking the cursor.
  // An engine error from the lookup also gives null, so each caller picks the error it raises.
  if (Handle <= 0 || Cursor.GetOpenBlobCount() == 0) return nullptr;
  try {
    return Cursor.FindBlobBuffer(Handle);
  } catch (const ETRELSAEngineError&) {
    return nullptr;
  }
}

// The main port's server object as the administration handlers see it: only what the main port's
// share of them asks for; the rest is never reached from this port.
class TMainPortAdminServer final : public IAdminRequestServer {
 public:
  // The adapter only holds the host reference. HandleReceive builds it on the stack for the length
  // of one request.
  explicit TMainPortAdminServer(IMainPortHost& Host) : H(Host) {}
  TDataEngine& GetEngine() override { return H.GetEngine(); }
  TConfiguration& GetConfiguration() override { return H.GetConfiguration(); }
  std::string GetServerName() override { return H.GetServerName(); }
  std::string GetServerDescription() override { return H.GetServerDescription(); }
  // Each refused member calls Refuse, which is noreturn. This is why members with a return type
  // need no return statement.
  void StartMainServer() override { Refuse(); }
  void StopMainServer() override { Refuse(); }
  int64_t GetUpTime() override { Refuse(); }
  int32_t GetMainPort() override { Refuse(); }
  int32_t GetAdminPort() override { Refuse(); }
  std::string GetMainAddress() override { Refuse(); }
  std::string GetAdminAddress() override { Refuse(); }
  int32_t GetMainThreadCacheSize() override { Refuse(); }
  int32_t GetAdminThreadCacheSize() override { Refuse(); }
  int32_t GetServerSessionCount() override { Refuse(); }
  int32_t GetConnectedServerSessionCount() override { Refuse(); }
  bool GetServerSessionInfo(int32_t, TServerSessionInfo&) override { Refuse(); }
  bool DisconnectServerSession(int32_t) override { Refuse(); }
  bool RemoveServerSession(int32_t) override { Refuse(); }
  int32_t GetLogCount() override { Refuse(); }
  TDataLogRecord GetLogRecord(int32_t) override { Refuse(); }
  void SetDeadSessionInterval(uint16_t) override { Refuse(); }

 private:
  // Raises TRELSA_REMOTEINVREQUEST, which HandleReceive turns into an error reply like any other
  // handler failure.
  [[noreturn]] void Refuse() { H.GetEngine().RaiseError(TRELSA_REMOTEINVREQUEST); }
  IMainPortHost& H;
};

}  // namespace

TServerThread::TServerThread(IMainPortHost& Host, net::TSocket Socket)
    : TBaseThread(Host, std::move(Socket)), FMainHost(Host) {}

TServerThread::~TServerThread() = default;

void TServerThread::Reset() {
  TBaseThread::Reset();
  // The session stays, dead, when logged in; only its connection ends here.
  FMainHost.GetSessions().DisconnectServerSession(GetSessionHandle(), this);
}

// ---- Dispatch ----

void TServerThread::HandleReceive(uint16_t RequestCode, bool Callback) {
  // The connection requests and ping are handled before any session is acquired. Connect and
  // reconnect have no session yet, and logout removes the session itself.
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
    case REQUEST_RECONNECT:
      // Only the first request of a connection binds it to a session: a second one would leave
      // the first session bound to nothing that ever ends it.
      if (GetSessionHandle() != 0) {
        // The connection stays open; only this request is answered as invalid.
        InvalidRequest();
      } else if (RequestCode == REQUEST_CONNECTPARAMS) {
        Connect();
      } else {
        Reconnect();
      }
      return;
    case REQUEST_PING:
      // Nothing is packed for a ping.
      return;
    case REQUEST_LOGOUT:
      Logout();
      return;
    default:
      break;
  }
  TServerSessions& sessions = FMainHost.GetSessions();
  // A session busy past the wait raises 10243 here, uncaught: no reply, the connection closes.
  TServerSession* session = sessions.AcquireServerSession(GetSessionHandle(), !Callback);
  // No session for this connection's handle, including handle 0 before any connect, makes the
  // request invalid.
  if (session == nullptr) {
    InvalidRequest();
    return;
  }
  // The guard unlocks the session on every return and on any exception that leaves this function.
  struct TUnlock {
    TServerSessions& S;
    TServerSession* Session;
    bool Locked;
    ~TUnlock() {
      if (Locked) S.UnlockSession(Session);
    }
  } unlock{sessions, session, !Callback};
  // Login is the one session request accepted before a user name is set. Each later request needs
  // a logged-in user.
  if (RequestCode == REQUEST_LOGIN) {
    Login(*session);
    return;
  }
  if (session->GetUserName().empty()) {
    InvalidRequest();
    return;
  }
  // Cleared for each request, so an error reply never carries statement text left by an earlier
  // one.
  FAdditionalInfo.clear();
  if (IsMainPortAdminRequest(RequestCode)) {
    // The user's own share of the administration: the administration port's handlers, by the
    // main port's rules.
    try {
      TMainPortAdminServer server(FMainHost);
      // The reply is begun only when a handler asks for its buffer. The same request carries the
      // user name, the main port as its origin and the client version, so the handlers apply the
      // main port's rules.
      TAdminRequest request{server, Items(), [this]() -> TPackBuffer& {
                              BeginPack();
                              return Reply();
                            },
                            session->GetUserName(), TRequestPort::Main, FClientVersion};
      // False means the code is not one the admin handlers take; the reply then reports an invalid
      // request.
      if (!HandleAdminRequest(RequestCode, request)) {
        InvalidRequest();
        return;
      }
      EndPack();
    } catch (const std::exception& e) {
      // A handler's exception becomes an error reply naming the user and any additional text. The
      // connection stays open.
      ReplyException(e, session->GetUserName(), FAdditionalInfo);
    }
    return;
  }
  // Unknown request codes map to null and are answered as invalid without calling anything.
  const THandler handler = HandlerFor(RequestCode);
  if (handler == nullptr) {
    InvalidRequest();
    return;
  }
  try {
    (this->*handler)(*session);
  } catch (const std::exception& e) {
    ReplyException(e, session->GetUserName(), FAdditionalInfo);
  }
}

// Each request code maps to one member handler, and every handler takes the locked session.
TServerThread::THandler TServerThread::HandlerFor(uint16_t RequestCode) {
  switch (RequestCode) {
    case REQUEST_SESSIONPARAMS: return &TServerThread::SessionParams;
    case REQUEST_DELALLMEMTABLES: return &TServerThread::DeleteAllMemoryTables;
    case REQUEST_GETTABLENAMES: return &TServerThread::GetTableNames;
    case REQUEST_OPENDATADIR: return &TServerThread::OpenDataDirectory;
    case REQUEST_CLOSEDATADIR: return &TServerThread::CloseDataDirectory;
    case REQUEST_ADDPASSWORD: return &TServerThread::AddPassword;
    case REQUEST_DELPASSWORD: return &TServerThread::DeletePassword;
    case REQUEST_DELALLPASSWORDS: return &TServerThread::DeleteAllPasswords;
    case REQUEST_STARTTRANS: return &TServerThread::StartTransaction;
    case REQUEST_COMMITTRANS: return &TServerThread::CommitTransaction;
    case REQUEST_ROLLBACKTRANS: return &TServerThread::RollbackTransaction;
    case REQUEST_BACKUP: return &TServerThread::Backup;
    case REQUEST_BACKUPINFO: return &TServerThread::BackupInfo;
    case REQUEST_RESTORE: return &TServerThread::Restore;
    case REQUEST_CREATECURSOR: return &TServerThread::CreateCursor;
    case REQUEST_OPENCURSOR: return &TServerThread::OpenCursor;
    case REQUEST_CLOSECURSOR: return &TServerThread::CloseCursor;
    case REQUEST_FREECURSOR: return &TServerThread::FreeCursor;
    case REQUEST_SETINDEXNAME: return &TServerThread::SetIndexName;
    case REQUEST_SETTOBEGIN: return &TServerThread::SetToBegin;
    case REQUEST_SETTOEND: return &TServerThread::SetToEnd;
    case REQUEST_SETTORECNO: return &TServerThread::SetToRecordNumber;
    case REQUEST_SETTOCURSOR: return &TServerThread::SetToCursor;
    case REQUEST_GETCURRECORD: return &TServerThread::GetCurrentRecord;
    case REQUEST_CLONECURRECORD: return &TServerThread::CloneCurrentRecord;
    case REQUEST_GETNEXTRECORD: return &TServerThread::GetNextRecord;
    case REQUEST_GETPRIORRECORD: return &TServerThread::GetPriorRecord;
    case REQUEST_APPENDRECORD: return &TServerThread::AppendRecord;
    case REQUEST_MODIFYRECORD: return &TServerThread::ModifyRecord;
    case REQUEST_DELETERECORD: return &TServerThread::DeleteRecord;
    case REQUEST_CANCELRECORD: return &TServerThread::CancelRecord;
    case REQUEST_FLUSHBUFFERS: return &TServerThread::FlushBuffers;
    case REQUEST_FLUSHOSBUFFERS: return &TServerThread::FlushOSBuffers;
    case REQUEST_REFRESH: return &TServerThread::Refresh;
    case REQUEST_SETTOBOOKMARK: return &TServerThread::SetToBookmark;
    case REQUEST_FIND: return &TServerThread::Find;
    case REQUEST_LOCATE: return &TServerThread::Locate;
    case REQUEST_SETRANGE: return &TServerThread::SetRange;
    case REQUEST_RESETRANGE: return &TServerThread::ResetRange;
    case REQUEST_LOCKTABLE: return &TServerThread::LockTable;
    case REQUEST_UNLOCKTABLE: return &TServerThread::UnlockTable;
    case REQUEST_UNLOCKRECORD: return &TServerThread::UnlockRecord;
    case REQUEST_LOCKSEMAPHORE: return &TServerThread::LockSemaphore;
    case REQUEST_UNLOCKSEMAPHORE: return &TServerThread::UnlockSemaphore;
    case REQUEST_GETDATAHEADER: return &TServerThread::GetDataHeader;
    case REQUEST_TABLEEXISTS: return &TServerThread::TableExists;
    case REQUEST_TABLESIZE: return &TServerThread::TableSize;
    case REQUEST_CREATETABLE: return &TServerThread::CreateTable;
    case REQUEST_ALTERTABLE: return &TServerThread::AlterTable;
    case REQUEST_REPAIRTABLE: return &TServerThread::RepairTable;
    case REQUEST_UPGRADETABLE: return &TServerThread::UpgradeTable;
    case REQUEST_EMPTYTABLE: return &TServerThread::EmptyTable;
    case REQUEST_DELETETABLE: return &TServerThread::DeleteTable;
    case REQUEST_RENAMETABLE: return &TServerThread::RenameTable;
    case REQUEST_OPTIMIZETABLE: return &TServerThread::OptimizeTable;
    case REQUEST_COPYTABLE: return &TServerThread::CopyTable;
    case REQUEST_IMPORTTABLE: return &TServerThread::ImportTable;
    case REQUEST_EXPORTTABLE: return &TServerThread::ExportTable;
    case REQUEST_LOADFROMSTREAM: return &TServerThread::LoadFromStream;
    case REQUEST_SAVETOSTREAM: return &TServerThread::SaveToStream;
    case REQUEST_ADDPRIMARYINDEX: return &TServerThread::AddPrimaryIndex;
    case REQUEST_ADDSECONDARYINDEX: return &TServerThread::AddSecondaryIndex;
    case REQUEST_DELETEINDEX: return &TServerThread::DeleteIndex;
    case REQUEST_DELETEALLINDEXES: return &TServerThread::DeleteAllIndexes;
    case REQUEST_OPENBLOB: return &TServerThread::OpenBlob;
    case REQUEST_FREEBLOB: return &TServerThread::FreeBlob;
    case REQUEST_FREEALLBLOBS: return &TServerThread::FreeAllBlobs;
    case REQUEST_GETBLOB: return &TServerThread::GetBlob;
    case REQUEST_PUTBLOB: return &TServerThread::PutBlob;
    case REQUEST_TRUNCATEBLOB: return &TServerThread::TruncateBlob;
    case REQUEST_GETBLOBSIZE: return &TServerThread::GetBlobSize;
    case REQUEST_TEXTINDEXPARAMS: return &TServerThread::TextIndexParams;
    case REQUEST_ADDEXPRFILTER: return &TServerThread::AddExpressionFilter;
    case REQUEST_ADDCALLBACKFILTER: return &TServerThread::AddCallbackFilter;
    case REQUEST_DROPFILTER: return &TServerThread::DropFilter;
    case REQUEST_ACTIVATEFILTER: return &TServerThread::ActivateFilter;
    case REQUEST_DEACTIVATEFILTER: return &TServerThread::DeactivateFilter;
    case REQUEST_CREATESTMT: return &TServerThread::CreateStatement;
    case REQUEST_PREPARESTMT: return &TServerThread::PrepareStatement;
    case REQUEST_EXECUTESTMT: return &TServerThread::ExecuteStatement;
    case REQUEST_FREESTMT: return &TServerThread::FreeStatement;
    case REQUEST_SAVERESULT: return &TServerThread::SaveResult;
    case REQUEST_PROCEDURE: return &TServerThread::RunProcedure;
    // All six record-block reads share one handler.
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK:
      return &TServerThread::ReadRecordBlock;
    case REQUEST_REFRESHRECORDBLOCK: return &TServerThread::RefreshRecordBlock;
    case REQUEST_ADDRECORDBLOCK: return &TServerThread::AddRecordBlock;
    case REQUEST_UPDATERECORDBLOCK: return &TServerThread::UpdateRecordBlock;
    case REQUEST_DELETERECORDBLOCK: return &TServerThread::DeleteRecordBlock;
    default:
      return nullptr;
  }
}

// ---- Connection requests ----

void TServerThread::Refuse(uint16_t Code, TLogEventType EventType, const std::string& Text, const std::string& User,
                           int32_t Session) {
  // The reply carries only the refusal code.
  BeginPack(Code);
  EndPack();
  Log(lcWarning, EventType, Text, User, Session);
  // The connection closes once the refusal has been sent.
  FCloseAfterSend = true;
}

// The engine session's password and procedure-progress callbacks are pointed at this connection.
// Reconnect runs this again, so callbacks reach the client's current connection.
void TServerThread::InstallSessionCallbacks(TServerSession& Session) {
  TDataSession* engineSession = Session.GetDataSession();
  void* self = static_cast<TBaseThread*>(this);
  engineSession->SetPasswordCallback(self, RemotePassword);
  engineSession->SetProcedureProgressCallback(self, RemoteProcedureProgress);
}

void TServerThread::Connect() {
  try {
    // The items are read in the client's packing order: version, encrypted flag, process string of
    // at most 255 bytes, thread.
    FClientVersion = Items().UnpackInt64();
    FClientEncrypted = Items().UnpackBool();
    FClientProcess = Items().UnpackString(255);
    FClientThread = Items().UnpackInt32();
    TServerSessions& sessions = FMainHost.GetSessions();
    // The version divided by 10000 must be 4. For example, 40012 gives 4 and passes, while 50000
    // gives 5 and is refused.
    if (FClientVersion / 10000 != 4) {
      Refuse(TRELSA_REMOTEVERSION, leVersionMismatch, "Connection rejected, incorrect client version");
      return;
    }
    // Encryption, then the connection limit, then the client address are checked in turn. The
    // first to fail refuses the connection and closes it.
    if (FMainHost.GetEncryptedOnly() && !FClientEncrypted) {
      Refuse(TRELSA_REMOTEENCRYPTREQ, leEncryptionMismatch, "Connection rejected, encrypted connection required");
      return;
    }
    if (!sessions.CheckMaxConnections()) {
      Refuse(TRELSA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached");
      return;
    }
    if (!FMainHost.GetConfiguration().CheckIPAddress(FClientAddress)) {
      Refuse(TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked");
      return;
    }
    // The session returned is unlocked by the guard on every path out of this block, including a
    // failing reply.
    TServerSession* session = sessions.ConnectServerSession(shared_from_this());
    struct TUnlock {
      TServerSessions& S;
      TServerSession* Session;
      ~TUnlock() { S.UnlockSession(Session); }
    } unlock{sessions, session};
    InstallSessionCallbacks(*session);
    BeginPack();
    Reply().PackInt32(session->GetHandle());
    Reply().PackInt64(ServerVersion);
    // The build number is sent only to clients at clientversion::BuildNumber or later.
    if (FClientVersion >= clientversion::BuildNumber) Reply().PackInt32(ServerBuildNumber);
    Reply().PackString(ServerBuildText);
    EndPack();
    Log(lcInformation, leConnect, "Connection accepted");
  } catch (const std::exception& e) {
    // A failure here sends an error reply with no user name and then closes the connection.
    ReplyException(e, std::string());
    FCloseAfterSend = true;
  }
}

void TServerThread::Reconnect() {
  int32_t handle = 0;
  try {
    // Here the version is only stored, and the session handle comes second among the items.
    FClientVersion = Items().UnpackInt64();
    handle = Items().UnpackInt32();
    FClientEncrypted = Items().UnpackBool();
    FClientProcess = Items().UnpackString(255);
    FClientThread = Items().UnpackInt32();
    TServerSessions& sessions = FMainHost.GetSessions();
    if (FMainHost.GetEncryptedOnly() && !FClientEncrypted) {
      Refuse(TRELSA_REMOTEENCRYPTREQ, leEncryptionMismatch, "Re-connection rejected, encrypted connection required",
             std::string(), handle);
      return;
    }
    if (!sessions.CheckMaxConnections()) {
      Refuse(TRELSA_REMOTEMAXCONNECT, leMaxConnect, "Re-connection rejected, max connections reached", std::string(),
             handle);
      return;
    }
    if (!FMainHost.GetConfiguration().CheckIPAddress(FClientAddress)) {
      Refuse(TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Re-connection rejected, address is blocked", std::string(),
             handle);
      return;
    }
    std::string user;
    // The session may be asked for a password or procedure progress on this connection now.
    const TReconnectResult result = sessions.ReconnectServerSession(
        shared_from_this(), handle, user, [this](TServerSession& Session) { InstallSessionCallbacks(Session); });
    switch (result) {
      case TReconnectResult::NotFound:
        Refuse(TRELSA_REMOTECONNECT, leNoSession, "Re-connection rejected, session not found", std::string(), handle);
        return;
      case TReconnectResult::UserLimit:
        Refuse(TRELSA_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max user connections reached", user,
               handle);
        return;
      case TReconnectResult::Accepted:
        break;
    }
    // A session that was logged in before counts as identified on this connection too.
    FIdentified = !user.empty();
    BeginPack();
    EndPack();
    Log(lcInformation, leReconnect, "Re-connection accepted", user);
  } catch (const std::exception& e) {
    ReplyException(e, std::string());
    FCloseAfterSend = true;
  }
}

void TServerThread::Login(TServerSession& Session) {
  std::string user;
  try {
    // The declared size is compared with the block's length only after decryption.
    const int32_t size = Items().UnpackInt32();
    // The login block is bounded at MaxLoginBlock bytes.
    TByteBuffer block = Items().UnpackBytes(MaxLoginBlock);
    // The block is enciphered on every connection, so that only a client holding the server's
    // encryption password can log in.
    GetEngine().Decrypt(GetCipherData(), reinterpret_cast<char*>(block.data()), static_cast<int32_t>(block.size()));
    std::string password;
    // A block whose declared size differs from its length, or that does not parse, counts as an
    // invalid login, not as a malformed request.
    const bool readable = size >= 0 && static_cast<size_t>(size) == block.size() &&
                          ParseLoginBlock(block.data(), block.size(), user, password);
    TConfiguration& config = FMainHost.GetConfiguration();
    // Denied logins are checked after parsing, so the warning logged names whatever user the block
    // held.
    if (config.GetDenyLogins()) {
      BeginPack(TRELSA_REMOTENOLOGIN);
      EndPack();
      Log(lcWarning, leLoginDenied, "Login denied", user);
      return;
    }
    if (!readable || !config.LoginUser(user, password)) {
      BeginPack(TRELSA_REMOTEINVLOGIN);
      EndPack();
      Log(lcWarning, leInvalidLogin, "Invalid login", user);
      return;
    }
    // Failure is answered as max user connections reached, with the new user in the log.
    if (!config.MoveUserConnection(Session.GetUserName(), user)) {
      BeginPack(TRELSA_REMOTEMAXCONNECT);
      EndPack();
      Log(lcWarning, leMaxConnect, "Connection rejected, max user connections reached", user);
      return;
    }
    // The session takes the user name only after every check has passed.
    FMainHost.GetSessions().LoginServerSession(&Session, user);
    FIdentified = true;
    BeginPack();
    EndPack();
    Log(lcInformation, leLogin, "Login", user);
  } catch (const std::exception& e) {
    // The attempted user name goes with the error reply of a failing login.
    ReplyException(e, user);
  }
}

void TServerThread::Logout() {
  // Closes this connection with the session: no reply.
  FMainHost.GetSessions().RemoveServerSession(GetSessionHandle(), this);
  CloseConnection();
}

// ---- Look-ups ----

void TServerThread::RaiseInvalid() { GetEngine().RaiseError(TRELSA_REMOTEINVREQUEST); }
// Reports the request's item block as malformed.
void TServerThread::RaiseItems() { Items().RaiseBad(); }

TDataDirectory* TServerThread::DirectoryByHandle(TServerSession& Session, int32_t Handle) {
  // Handles are looked up in this session only, so another session's handle is an invalid request.
  TDataDirectory* directory = Session.FindDataDirectory(Handle);
  if (directory == nullptr) RaiseInvalid();
  return directory;
}

TDataCursor* TServerThread::CursorByHandle(TServerSession& Session, int32_t Handle) {
  TDataCursor* cursor = Session.FindDataCursor(Handle);
  if (cursor == nullptr) RaiseInvalid();
  return cursor;
}

TQueryStatement* TServerThread::StatementByHandle(TServerSession& Session, int32_t Handle) {
  TQueryStatement* statement = Session.FindQueryStatement(Handle);
  if (statement == nullptr) RaiseInvalid();
  return statement;
}

void TServerThread::LogInfo(TServerSession& Session, const std::string& Text) {
  Log(lcInformation, leNone, Text, Session.GetUserName());
}

// ---- Shared blocks ----

TServerThread::TPosition TServerThread::UnpackPosition(TDataCursor& Cursor) {
  TPosition pos;
  // The bookmark is read as a fixed block of the cursor's bookmark size, followed by the BOF and
  // EOF flags.
  pos.Bookmark.resize(static_cast<size_t>(Cursor.GetBookmarkSize()));
  Items().UnpackFixed(pos.Bookmark.data(), pos.Bookmark.size());
  pos.WasBOF = Items().UnpackBool();
  pos.WasEOF = Items().UnpackBool();
  return pos;
}

void TServerThread::Position(TServerSession& Session, TDataCursor& Cursor, const TPosition& Pos) {
  // A cursor already marked as synchronised keeps its position, and the client's block is ignored.
  if (Session.GetServerSynched(Cursor.GetHandle())) return;
  // Whatever happens below, the server cursor counts as where the client's is from now on.
  Session.SetServerSynched(Cursor.GetHandle(), true);
  Cursor.FBOF = Pos.WasBOF;
  Cursor.FEOF = Pos.WasEOF;
  // A closed cursor, or a bookmark of another size, takes over only the two flags.
  if (!Cursor.GetIsOpen() || static_cast<int>(Pos.Bookmark.size()) != Cursor.GetBookmarkSize()) return;
  std::vector<uint8_t> own(Pos.Bookmark.size());
  Cursor.GetBookmark(own.data());
  // The cursor moves only when its own bookmark differs, so an unchanged position costs no seek.
  if (own != Pos.Bookmark) Cursor.SetToBookmark(Pos.Bookmark.data(), true, false);
}

std::vector<uint8_t> TServerThread::UnpackRecord(TDataCursor& Cursor) {
  // The record is read as a fixed block of the cursor's record size.
  std::vector<uint8_t> record(Cursor.GetRecordSize());
  Items().UnpackFixed(record.data(), record.size());
  return record;
}

void TServerThread::PackCursorInfo(TDataCursor& Cursor) {
  TPackBuffer& p = Reply();
  std::vector<uint8_t> bookmark(static_cast<size_t>(Cursor.GetBookmarkSize()));
  // A closed cursor sends the same layout as an open one, filled with zeros, a zero bookmark and
  // BOF and EOF both true. The client always reads the same items.
  if (!Cursor.GetIsOpen()) {
    for (int i = 0; i < 5; ++i) p.PackInt32(0);
    p.PackDouble(0);
    p.PackInt32(0);
    p.Pack(bookmark.data(), bookmark.size());
    p.PackBool(true);
    p.PackBool(true);
    return;
  }
  // Record number and count are narrowed to 32 bits for the wire.
  p.PackInt32(static_cast<int32_t>(Cursor.GetRecordNumber()));
  p.PackInt32(Cursor.GetPhysicalRecordNumber());
  p.PackInt32(static_cast<int32_t>(Cursor.GetRecordCount()));
  p.PackInt32(Cursor.GetPhysicalRecordsUsed());
  p.PackInt32(Cursor.GetLastAutoIncID());
  p.PackDouble(Cursor.GetLastUpdated());
  p.PackInt32(Cursor.GetTotalRecordCount());
  Cursor.GetBookmark(bookmark.data());
  p.Pack(bookmark.data(), bookmark.size());
  p.PackBool(Cursor.IsBOF());
  p.PackBool(Cursor.IsEOF());
}

void TServerThread::PackTableInfo(TDataCursor& Cursor) {
  TPackBuffer& p = Reply();
  TDataTable* table = Cursor.GetDataTable();
  if (table == nullptr) RaiseInvalid();
  const int32_t rights = Cursor.GetDataDirectory()->GetServerRights();
  // Without insert, update or delete rights, the table is reported read-only whatever its own flag
  // says.
  const bool mayWrite = (rights & (RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete))) != 0;
  p.PackBool(mayWrite ? table->GetReadOnly() : true);
  p.PackBool(table->GetMarkedReadOnly());
  uint8_t image[TFieldDefinition::kEncodedLength];
  TDataHeader dataHeader;
  table->GetDataHeader(dataHeader);
  dataHeader.EncodeTo(image);
  p.Pack(image, TDataHeader::kEncodedLength);
  if (FClientVersion >= clientversion::TablePassword) p.PackString(table->GetPassword());
  // Field numbers run from 1 to FieldCount. A number with no definition sends a zeroed image, so
  // the count of images still matches FieldCount.
  for (uint16_t n = 1; n <= dataHeader.FieldCount; ++n) {
    std::memset(image, 0, sizeof image);
    if (const TFieldDefinition* f = table->GetFieldDefinitionByNumber(n)) f->EncodeTo(image, true);
    p.Pack(image, TFieldDefinition::kEncodedLength);
  }
  TIndexHeader indexHeader;
  table->GetIndexHeader(indexHeader);
  indexHeader.EncodeTo(image);
  p.Pack(image, TIndexHeader::kEncodedLength);
  auto packIndex = [&](int position) {
    std::memset(image, 0, sizeof image);
    if (const TIndexDefinition* d = table->GetIndexDefinition(position)) d->EncodeTo(image);
    p.Pack(image, TIndexDefinition::kEncodedLength);
  };
  // Positions 0 through IndexCount are sent, stopping before the text index position, and the text
  // index follows in every case. For example, IndexCount 2 sends positions 0, 1 and 2, then the
  // text index: four images.
  for (int position = 0; position <= indexHeader.IndexCount && position < kTextIndexPos; ++position) packIndex(position);
  packIndex(kTextIndexPos);
  TBlobHeader blobHeader;
  table->GetBlobHeader(blobHeader);
  blobHeader.EncodeTo(image);
  p.Pack(image, TBlobHeader::kEncodedLength);
}

void TServerThread::PackResultSetInfo(TDataCursor& Cursor) {
  TPackBuffer& p = Reply();
  p.PackInt32(Cursor.GetHandle());
  p.PackString(Cursor.GetTableName());
  p.PackBool(Cursor.GetExclusive());
  p.PackBool(Cursor.GetTemporary());
  p.PackBool(Cursor.GetResultSet());
  p.PackBool(Cursor.GetSourceTable());
}

void TServerThread::PackResultSetFields(TDataCursor& Cursor) {
  TPackBuffer& p = Reply();
  const uint16_t count = Cursor.GetFieldCount();
  p.PackUInt16(count);
  uint8_t image[TFieldDefinition::kEncodedLength];
  for (int i = 0; i < count; ++i) {
    const TFieldDefinition* f = Cursor.GetFieldDefinitionByPos(i);
    f->EncodeTo(image, true);
    p.Pack(image, sizeof image);
    // An expression field is followed by its token size and its tokens, packed for the client's
    // version.
    if (f->ExpressionField) {
      std::vector<uint8_t> packed;
      const int32_t size = PackExpTokensForPeer(f->ExpressionTokens, static_cast<int32_t>(FClientVersion), packed);
      p.PackInt32(size);
      p.Pack(packed.data(), packed.size());
    }
  }
}

void TServerThread::PackTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& Space,
                                        const TCharSet& Include) {
  TPackBuffer& p = Reply();
  // A missing stop-word list is sent as -1, which keeps "no list" apart from an empty list sent as
  // 0.
  if (StopWords == nullptr) {
    p.PackInt32(-1);
  } else {
    p.PackInt32(static_cast<int32_t>(StopWords->size()));
    for (const std::string& word : *StopWords) p.PackString(word);
  }
  // Only characters 1 through 255 can appear, so character 0 is never part of a set on the wire.
  auto members = [](const TCharSet& set) {
    std::string text;
    for (int c = 1; c < 256; ++c)
      if (set.test(static_cast<size_t>(c))) text += static_cast<char>(c);
    return text;
  };
  p.PackString(members(Space));
  p.PackString(members(Include));
}

TServerThread::TTextParams TServerThread::UnpackTextIndexParams() {
  TTextParams t;
  const int32_t count = Items().UnpackInt32();
  // -1 means no list. A count above a quarter of the remaining bytes is refused before any string
  // is read; for example, 40 bytes left allow at most 10.
  if (count < -1 || (count > 0 && static_cast<size_t>(count) > Items().GetRemaining() / 4)) RaiseItems();
  t.HasStopWords = count >= 0;
  for (int32_t i = 0; i < count; ++i) t.StopWords.push_back(Items().UnpackString());
  for (TCharSet* set : {&t.Space, &t.Include}) {
    // Each set arrives as a string of at most 255 bytes, one byte per member.
    const std::string members = Items().UnpackString(255);
    for (char c : members) set->set(static_cast<uint8_t>(c));
  }
  return t;
}

void TServerThread::UnpackParameters(TProcedureParams& Params) { UnpackServerParameters(GetEngine(), Items(), Params); }

std::vector<TServerThread::TChangedBlob> TServerThread::UnpackBlobBuffers(TDataCursor& Cursor) {
  std::vector<TChangedBlob> blobs;
  const int32_t count = Items().UnpackInt32();
  // A negative count is a malformed item block, while a count above MaxRequestBlobValues is an
  // invalid request.
  if (count < 0) RaiseItems();
  if (count > MaxRequestBlobValues) RaiseInvalid();
  for (int32_t i = 0; i < count; ++i) {
    TChangedBlob b;
    b.Handle = Items().UnpackInt32();
    // An unknown handle is refused before its bytes are taken in.
    if (FindOpenBlob(Cursor, b.Handle) == nullptr) RaiseInvalid();
    b.EngineAllocated = Items().UnpackBool();
    const int32_t size = Items().UnpackInt32();
    if (size < 0) RaiseItems();
    if (size > 0) {
      size_t got = 0;
      const uint8_t* bytes = Items().UnpackView(got);
      // The view must hold exactly the declared size, otherwise the items are malformed.
      if (got != static_cast<size_t>(size)) RaiseItems();
      b.Bytes.assign(bytes, bytes + got);
    }
    blobs.push_back(std::move(b));
  }
  return blobs;
}

void TServerThread::ApplyBlobBuffers(TDataCursor& Cursor, const std::vector<TChangedBlob>& Blobs, uint8_t* Record) {
  for (const TChangedBlob& b : Blobs) {
    TBlobBuffer* buffer = FindOpenBlob(Cursor, b.Handle);
    if (buffer == nullptr || buffer->FFieldDefinition == nullptr) RaiseInvalid();
    buffer->FEngineAllocated = b.EngineAllocated;
    // The buffer is emptied before it is sized to the new length, and then the client's bytes are
    // copied in.
    buffer->SetSize(0);
    buffer->SetSize(static_cast<int32_t>(b.Bytes.size()));
    if (!b.Bytes.empty()) std::memcpy(buffer->Data(), b.Bytes.data(), b.Bytes.size());
    uint8_t value[4];
    // The record field gets the negated handle as its value; for example, buffer 3 is written as
    // -3.
    EncodeInt32(value, -b.Handle);
    // The field of the record that the buffer belongs to, as the cursor presents it.
    const TFieldDefinition* own = buffer->FFieldDefinition;
    bool written = false;
    // The search takes the first cursor field that is the buffer's own definition, or a blob field
    // at the same offset.
    for (int i = 0; i < Cursor.GetFieldCount() && !written; ++i) {
      const TFieldDefinition* f = Cursor.GetFieldDefinitionByPos(i);
      if (f == own || (f->DataType == ftBlob && f->Offset == own->Offset)) {
        // Field numbers are positions plus one. An empty blob is written as null.
        Cursor.PutField(static_cast<uint16_t>(i + 1), Record, value, true, b.Bytes.empty());
        written = true;
      }
    }
    // When no visible field matched, the value goes into the record by the physical field number.
    if (!written) Cursor.PutPhysicalField(own->FieldNum, Record, value, b.Bytes.empty());
    buffer->FIsDirty = true;
  }
}

void TServerThread::PackBlobBuffers(TDataCursor& Cursor) {
  // Open buffers in handle order.
  const int count = Cursor.GetOpenBlobCount();
  // Handles 1 through MaxBlobHandle are scanned, stopping once count buffers have been found. For
  // example, two open buffers at handles 1 and 5 end the loop at handle 5.
  for (int32_t handle = 1, found = 0; handle <= MaxBlobHandle && found < count; ++handle) {
    TBlobBuffer* buffer = FindOpenBlob(Cursor, handle);
    if (buffer == nullptr) continue;
    ++found;
    Reply().PackInt32(buffer->GetSize());
    if (buffer->GetSize() > 0) Reply().Pack(buffer->Data(), static_cast<size_t>(buffer->GetSize()));
  }
}

std::string TServerThread::ConfinedFileName(TDataDirectory& Directory, const std::string& Name) {
  const std::string name = NormalizePathDelimiters(TrimText(Name));
  // An empty name, a leading delimiter or any colon counts as leaving the directory.
  bool escapes = name.empty() || name[0] == '/' || name.find(':') != std::string::npos;
  // Each segment between delimiters is compared as a whole. For example, "a/../b" is refused,
  // while "a..b" is allowed.
  for (size_t start = 0; !escapes && start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) escapes = true;
    start = end + 1;
  }
  if (escapes) {
    // Files of the server's machine outside the database are not the client's to read or write.
    TErrorContext context;
    context.TableName = Name;
    context.DatabaseName = Directory.GetName();
    GetEngine().RaiseError(TRELSA_OSEACCES, context);
  }
  // An in-memory database has no directory of its own, so its files go under the session's private
  // directory.
  const std::string base = Directory.GetInMemory() ? Directory.GetDataSession()->GetPrivateDirectory()
                                                   : Directory.GetDirectory();
  return IncludeTrailingDelimiter(base) + name;
}

std::vector<TFieldDefinition> TServerThread::UnpackFieldDefinitions(int32_t Count) {
  if (Count < 0) RaiseItems();
  if (Count > MaxRequestFields) RaiseInvalid();
  // Each definition takes at least 4 plus kEncodedLength bytes, so a count beyond what remains is
  // refused before any vector is sized.
  if (static_cast<size_t>(Count) > Items().GetRemaining() / (4 + TFieldDefinition::kEncodedLength)) RaiseItems();
  std::vector<TFieldDefinition> fields(static_cast<size_t>(Count));
  for (TFieldDefinition& f : fields) {
    size_t length = 0;
    const uint8_t* image = Items().UnpackView(length, TFieldDefinition::kEncodedLength);
    // A shorter view than one encoded definition means the items ran out.
    if (length != TFieldDefinition::kEncodedLength) RaiseItems();
    f.DecodeFrom(image, length, true);
  }
  return fields;
}

TServerThread::TTableParams TServerThread::UnpackTableParams() {
  TTableParams p;
  // The items are read in the client's packing order, ending with the text index parameters.
  p.Locale = Items().UnpackInt32();
  p.Major = Items().UnpackUInt16();
  p.Minor = Items().UnpackUInt16();
  p.Encrypted = Items().UnpackBool();
  p.Password = Items().UnpackString();
  p.Description = Items().UnpackString();
  p.PageSize = Items().UnpackInt32();
  p.BlockSize = Items().UnpackInt32();
  p.LastAutoInc = Items().UnpackInt32();
  p.Text = UnpackTextIndexParams();
  return p;
}

std::array<TIndexDefinition, kIndexPositions> TServerThread::UnpackTableIndexes(uint8_t& IndexCount) {
  IndexCount = Items().UnpackUInt8();
  // Positions 0 through IndexCount are read, so IndexCount plus one must stay within
  // MaxRequestIndexes. For example, IndexCount 3 needs four places.
  if (IndexCount + 1 > MaxRequestIndexes) RaiseInvalid();
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  uint8_t image[TIndexDefinition::kEncodedLength];
  for (int i = 0; i <= IndexCount; ++i) {
    Items().UnpackFixed(image, sizeof image);
    indexes[static_cast<size_t>(i)].DecodeFrom(image, sizeof image);
  }
  // The text index image always follows the numbered ones and goes to its own position.
  Items().UnpackFixed(image, sizeof image);
  indexes[kTextIndexPos].DecodeFrom(image, sizeof image);
  return indexes;
}

std::vector<std::string> TServerThread::UnpackNameList() {
  // The count's bounds are left to UnpackCount; each name is then read in turn.
  const int32_t count = Items().UnpackCount();
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) names.push_back(Items().UnpackString());
  return names;
}

}  // namespace trelsa
