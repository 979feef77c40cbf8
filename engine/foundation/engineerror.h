// The engine's one exception class, the error codes with their constant names and message
// templates, and the names of the client/server request codes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "engine/foundation/oslayer.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

// Engine error codes that have a constant name. Codes without one (10243, 11299 to 11307, 11315)
// are raised by number (the administration's below). The operating-system codes (TRELSA_OSENOENT 11010 to TRELSA_OSUNKNOWN
// 11047) are declared with the OS layer's error mapping in oslayer.h.
constexpr uint16_t TRELSA_NONE = 0;
constexpr uint16_t TRELSA_BOF = 8705;
constexpr uint16_t TRELSA_EOF = 8706;
constexpr uint16_t TRELSA_KEYORRECDELETED = 8708;
constexpr uint16_t TRELSA_NOCURRREC = 8709;
constexpr uint16_t TRELSA_RECNOTFOUND = 8710;
constexpr uint16_t TRELSA_ENDOFBLOB = 8711;
constexpr uint16_t TRELSA_HEADERCORRUPT = 8961;
constexpr uint16_t TRELSA_FILECORRUPT = 8962;
constexpr uint16_t TRELSA_MEMOCORRUPT = 8963;
constexpr uint16_t TRELSA_INDEXCORRUPT = 8965;
constexpr uint16_t TRELSA_READERR = 9217;
constexpr uint16_t TRELSA_WRITEERR = 9218;
constexpr uint16_t TRELSA_RECTOOBIG = 9477;
constexpr uint16_t TRELSA_TABLEFULL = 9479;
constexpr uint16_t TRELSA_DATABASEFULL = 9480;
constexpr uint16_t TRELSA_INTERNALLIMIT = 9482;
constexpr uint16_t TRELSA_INDEXLIMIT = 9487;
constexpr uint16_t TRELSA_FLDLIMIT = 9492;
constexpr uint16_t TRELSA_OPENBLOBLIMIT = 9494;
constexpr uint16_t TRELSA_BLOBLIMIT = 9498;
constexpr uint16_t TRELSA_KEYVIOL = 9729;
constexpr uint16_t TRELSA_MINVALERR = 9730;
constexpr uint16_t TRELSA_MAXVALERR = 9731;
constexpr uint16_t TRELSA_REQDERR = 9732;
constexpr uint16_t TRELSA_OUTOFRANGE = 9985;
constexpr uint16_t TRELSA_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t TRELSA_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t TRELSA_INVALIDFLDTYPE = 10000;
constexpr uint16_t TRELSA_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t TRELSA_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t TRELSA_INVALIDPASSWORD = 10015;
constexpr uint16_t TRELSA_INVALIDINDEXNAME = 10022;
constexpr uint16_t TRELSA_INVALIDIDXDESC = 10023;
constexpr uint16_t TRELSA_INVALIDKEY = 10026;
constexpr uint16_t TRELSA_INDEXEXISTS = 10027;
constexpr uint16_t TRELSA_INVALIDBLOBLEN = 10029;
constexpr uint16_t TRELSA_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t TRELSA_TABLEOPEN = 10031;
constexpr uint16_t TRELSA_INVALIDFIELDNAME = 10038;
constexpr uint16_t TRELSA_NOSUCHFILTER = 10050;
constexpr uint16_t TRELSA_INVALIDFILTER = 10051;
constexpr uint16_t TRELSA_LOCKREADLOCK = 10221;
constexpr uint16_t TRELSA_LOCKREADUNLOCK = 10222;
constexpr uint16_t TRELSA_LOCKWRITELOCK = 10223;
constexpr uint16_t TRELSA_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t TRELSA_READLOCK = 10225;
constexpr uint16_t TRELSA_READUNLOCK = 10226;
constexpr uint16_t TRELSA_WRITELOCK = 10227;
constexpr uint16_t TRELSA_WRITEUNLOCK = 10228;
constexpr uint16_t TRELSA_TRANSLOCK = 10229;
constexpr uint16_t TRELSA_TRANSUNLOCK = 10230;
constexpr uint16_t TRELSA_LOCKED = 10241;
constexpr uint16_t TRELSA_UNLOCKFAILED = 10242;
constexpr uint16_t TRELSA_NEEDEXCLACCESS = 10253;
constexpr uint16_t TRELSA_RECLOCKFAILED = 10258;
constexpr uint16_t TRELSA_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t TRELSA_NOTABLOB = 10753;
constexpr uint16_t TRELSA_REMOTECOMMLOST = 11276;
constexpr uint16_t TRELSA_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t TRELSA_REMOTEUNKNOWN = 11279;
constexpr uint16_t TRELSA_REMOTECONNECT = 11280;
constexpr uint16_t TRELSA_REMOTENOLOGIN = 11281;
constexpr uint16_t TRELSA_REMOTEMAXCONNECT = 11282;
constexpr uint16_t TRELSA_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t TRELSA_REMOTECALLBACK = 11284;
constexpr uint16_t TRELSA_REMOTECALLBACKERR = 11285;
constexpr uint16_t TRELSA_REMOTEVERSION = 11286;
constexpr uint16_t TRELSA_REMOTEINVLOGIN = 11287;
constexpr uint16_t TRELSA_REMOTENOTAUTH = 11288;
constexpr uint16_t TRELSA_REMOTENOTADMIN = 11289;
constexpr uint16_t TRELSA_REMOTEINVUSER = 11290;
constexpr uint16_t TRELSA_REMOTENOUSER = 11291;
constexpr uint16_t TRELSA_REMOTEDUPUSER = 11292;
constexpr uint16_t TRELSA_REMOTEINVDB = 11293;
constexpr uint16_t TRELSA_REMOTENODB = 11294;
constexpr uint16_t TRELSA_REMOTEDUPDB = 11295;
constexpr uint16_t TRELSA_REMOTEINVDBUSER = 11296;
constexpr uint16_t TRELSA_REMOTENODBUSER = 11297;
constexpr uint16_t TRELSA_REMOTEDUPDBUSER = 11298;
constexpr uint16_t TRELSA_REMOTEINVREQUEST = 11308;
constexpr uint16_t TRELSA_IMPORTERROR = 11309;
constexpr uint16_t TRELSA_EXPORTERROR = 11310;
constexpr uint16_t TRELSA_LOADSTREAMERROR = 11312;
constexpr uint16_t TRELSA_SAVESTREAMERROR = 11313;
constexpr uint16_t TRELSA_TRIGGERERROR = 11314;
constexpr uint16_t TRELSA_SQLPARSE = 11949;
constexpr uint16_t TRELSA_SQLEXEC = 11950;
constexpr uint16_t TRELSA_OLDVERSION = 12035;
constexpr uint16_t TRELSA_BADSIGNATURE = 12036;
constexpr uint16_t TRELSA_SEARCHCOLREQD = 12292;
constexpr uint16_t TRELSA_TABLEEXISTS = 13060;
constexpr uint16_t TRELSA_COMPRESS = 15001;
constexpr uint16_t TRELSA_UNCOMPRESS = 15002;
constexpr uint16_t TRELSA_CANNOTLOADLDDRV = 15878;

// Longest message text of a code, without the exception's "TRELSA Engine Error # n " prefix.
constexpr size_t MaxErrorTextLength = 254;

// The names of the objects involved in an error. Callers fill only what applies.
struct TErrorContext {
  std::string RemoteName;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Message;
  std::string ProcedureName;
  std::string EventName;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t SessionID = 0;
};

// The administration's codes that have no constant name of their own.
constexpr uint16_t ErrInvalidProcedure = 11299;
constexpr uint16_t ErrNoProcedure = 11300;
constexpr uint16_t ErrDuplicateProcedure = 11301;
constexpr uint16_t ErrInvalidProcedureUser = 11302;
constexpr uint16_t ErrNoProcedureUser = 11303;
constexpr uint16_t ErrDuplicateProcedureUser = 11304;
constexpr uint16_t ErrInvalidEvent = 11305;
constexpr uint16_t ErrNoEvent = 11306;
constexpr uint16_t ErrDuplicateEvent = 11307;

// The names an administration error carries.
struct TAdminErrorNames {
  std::string User, Database, Procedure, Event;
};

inline TErrorContext AdminErrorContext(const TAdminErrorNames& Names) {
  TErrorContext context;
  context.UserName = Names.User;
  context.DatabaseName = Names.Database;
  context.ProcedureName = Names.Procedure;
  context.EventName = Names.Event;
  return context;
}

// One recorded error: its code, the error numbers pending when it was raised and its context.
// OSErrorNumber is the raw operating-system error number (errno), not the engine code it maps to.
struct TErrorRecord {
  uint16_t ErrorNumber = 0;
  int32_t OSErrorNumber = 0;
  int32_t SocketErrorNumber = 0;
  TErrorContext Context;
};

// The message text of a code filled from an error record, cut to MaxErrorTextLength characters;
// codes without a template (0, 11284 and every unknown code) read "An unknown error occurred".
std::string FormatErrorText(uint16_t errorCode, const TErrorRecord& error);

// "TRELSA_" name of a code, or the empty text for a code without a constant name.
std::string ErrorConstantName(uint16_t errorCode);

// "REQUEST_" name of a client/server request code, or the empty text (840 and unknown codes).
std::string RequestConstantName(uint16_t requestCode);

// The engine's exception. Raised only through TDataEngine::RaiseError, which records the context
// first; the message is "TRELSA Engine Error # <code> <text>".
class ETRELSAEngineError : public rtl::EDatabaseError {
 public:
  explicit ETRELSAEngineError(const TErrorRecord& error);

  uint16_t ErrorCode() const { return FErrorCode; }
  // The raw operating-system error number (errno on this system) pending when the error was raised.
  int32_t OSErrorCode() const { return FOSErrorCode; }
  int32_t SocketErrorCode() const { return FSocketErrorCode; }
  const std::string& ErrorRemoteName() const { return FErrorRemoteName; }
  const std::string& ErrorUserName() const { return FErrorUserName; }
  const std::string& ErrorDatabaseName() const { return FErrorDatabaseName; }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  const std::string& ErrorFieldName() const { return FErrorFieldName; }
  const std::string& ErrorIndexName() const { return FErrorIndexName; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  const std::string& ErrorProcedureName() const { return FErrorProcedureName; }
  const std::string& ErrorEventName() const { return FErrorEventName; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  uint16_t FErrorCode;
  int32_t FOSErrorCode;
  int32_t FSocketErrorCode;
  std::string FErrorRemoteName;
  std::string FErrorUserName;
  std::string FErrorDatabaseName;
  std::string FErrorTableName;
  std::string FErrorFieldName;
  std::string FErrorIndexName;
  std::string FErrorMessage;
  std::string FErrorProcedureName;
  std::string FErrorEventName;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

// Builds the exception for a recorded error and raises it: the last step of RaiseError.
[[noreturn]] void RaiseEngineError(const TErrorRecord& error);

}  // namespace trelsa
