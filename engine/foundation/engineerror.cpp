// The error table (code, constant name, message template and the context values that fill it),
// the request-code names, and the engine exception built from a recorded error.
#include "engine/foundation/engineerror.h"

#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"

#include <algorithm>
#include <iterator>

namespace trelsa {
namespace {

// The context value that fills one placeholder of a template.
enum TErrorPlaceholder : uint8_t {
  // Must stay first so its value is zero: a Placeholders list shorter than four, such as
  // {epTable}, has its remaining slots zero-filled, so every list ends in epNone or fills all four
  // slots.
  epNone,  // no more placeholders
  // The entries from here through epMessage each name a text field of TErrorContext that TextValue
  // copies unchanged into the message.
  epTable,
  epDatabase,
  epIndex,
  epField,
  epUser,
  epRemote,
  epProcedure,
  epEvent,
  epMessage,
  // This entry and the three after it are numbers; TextValue turns them into unsigned decimal text
  // for a "%u".
  epLine,
  epColumn,
  // Only the session-lock message, code 10243, uses this entry.
  epSessionID,
  // Unlike the other entries, this one reads the record's OSErrorNumber rather than a context
  // field, so 11047 shows the raw number that OSError stored.
  epOSError,
};

// Four is the most any template needs: TRELSA_INVALIDFILTER uses epTable, epMessage, epLine and
// epColumn. A template with more formats would need this raised, or PlaceholdersMatchTemplates
// fails the build.
constexpr size_t kMaxPlaceholders = 4;

// One row of kErrors: a code, its optional constant name, its optional message template, and the
// placeholders that fill the template's formats from left to right.
struct TErrorEntry {
  // This is the search key for FindError, and must rise strictly from row to row.
  uint16_t Code;
  const char* Constant;  // nullptr: the code has no constant name
  const char* Template;  // nullptr: "An unknown error occurred"
  // Slot i fills the i-th "%s" or "%u" of Template. Unused slots are epNone, and the first epNone
  // ends the list.
  TErrorPlaceholder Placeholders[kMaxPlaceholders];
};

// Sorted by code. "%s" takes a text, "%u" an unsigned decimal number, in the order of Placeholders.
constexpr TErrorEntry kErrors[] = {
    {0, "TRELSA_NONE", nullptr, {}},
    {8705, "TRELSA_BOF", "Beginning of table '%s' unexpectedly encountered", {epTable}},
    {8706, "TRELSA_EOF", "End of table '%s' unexpectedly encountered", {epTable}},
    {8708, "TRELSA_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {epTable}},
    {8709, "TRELSA_NOCURRREC", "No current record in the table '%s'", {epTable}},
    {8710, "TRELSA_RECNOTFOUND", "Record not found in the table '%s'", {epTable}},
    {8711, "TRELSA_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {epTable}},
    {8961, "TRELSA_HEADERCORRUPT", "Header information corrupt in the table '%s'", {epTable}},
    {8962, "TRELSA_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {epTable}},
    {8963, "TRELSA_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {epTable}},
    {8965, "TRELSA_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {epTable}},
    {9217, "TRELSA_READERR", "Error reading from the table or backup file '%s'", {epTable}},
    {9218, "TRELSA_WRITEERR", "Error writing to the table or backup file '%s'", {epTable}},
    {9477, "TRELSA_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {epTable}},
    {9479, "TRELSA_TABLEFULL", "The table '%s' is full and cannot contain any more data", {epTable}},
    {9480, "TRELSA_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {epDatabase}},
    {9482, "TRELSA_INTERNALLIMIT", "Too many filters defined for the table '%s'", {epTable}},
    {9487, "TRELSA_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {epTable}},
    {9492, "TRELSA_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {epTable}},
    {9494, "TRELSA_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {epTable}},
    {9498, "TRELSA_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {epTable}},
    {9729, "TRELSA_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {epIndex, epTable}},
    {9730, "TRELSA_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {epField, epTable}},
    {9731, "TRELSA_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {epField, epTable}},
    {9732, "TRELSA_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {epField, epTable}},
    {9985, "TRELSA_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {epField, epTable}},
    {9993, "TRELSA_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {epTable}},
    {9998, "TRELSA_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {epTable}},
    {10000, "TRELSA_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {epField, epTable}},
    {10006, "TRELSA_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {epField, epTable}},
    {10010, "TRELSA_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {epTable}},
    {10015, "TRELSA_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {epTable}},
    {10022, "TRELSA_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {epIndex, epTable}},
    {10023, "TRELSA_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {epField, epIndex, epTable}},
    {10026, "TRELSA_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {epIndex, epTable}},
    {10027, "TRELSA_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {epIndex, epTable}},
    {10029, "TRELSA_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {epTable}},
    {10030, "TRELSA_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {epTable}},
    {10031, "TRELSA_TABLEOPEN", "The table '%s' is already in use", {epTable}},
    {10038, "TRELSA_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {epField, epTable}},
    {10050, "TRELSA_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {epTable}},
    {10051, "TRELSA_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {epTable, epMessage, epLine, epColumn}},
    {10221, "TRELSA_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {epDatabase}},
    {10222, "TRELSA_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {epDatabase}},
    {10223, "TRELSA_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {epDatabase}},
    {10224, "TRELSA_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {epDatabase}},
    {10225, "TRELSA_READLOCK", "Cannot read lock the table '%s'", {epTable}},
    {10226, "TRELSA_READUNLOCK", "Cannot read unlock the table '%s'", {epTable}},
    {10227, "TRELSA_WRITELOCK", "Cannot write lock the table '%s'", {epTable}},
    {10228, "TRELSA_WRITEUNLOCK", "Cannot write unlock the table '%s'", {epTable}},
    {10229, "TRELSA_TRANSLOCK", "Transaction cannot lock the database '%s'", {epDatabase}},
    {10230, "TRELSA_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {epDatabase}},
    {10241, "TRELSA_LOCKED", "Cannot lock the table '%s'", {epTable}},
    {10242, "TRELSA_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {epTable}},
    {10243, nullptr, "Cannot lock the session (ID: %u)", {epSessionID}},
    {10253, "TRELSA_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {epTable}},
    {10258, "TRELSA_RECLOCKFAILED", "Cannot lock record in the table '%s'", {epTable}},
    {10498, "TRELSA_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {epTable}},
    {10753, "TRELSA_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {epField, epTable}},
    {11010, "TRELSA_OSENOENT", "Table or backup file '%s' does not exist", {epTable}},
    {11012, "TRELSA_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {epTable}},
    {11013, "TRELSA_OSEACCES", "Access denied to table or backup file '%s'", {epTable}},
    {11014, "TRELSA_OSEBADF", "Invalid operating system file handle for the table '%s'", {epTable}},
    {11016, "TRELSA_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "TRELSA_OSENODEV", "Access denied to logical operating system device for the table '%s'", {epTable}},
    {11025, "TRELSA_OSENOTSAM", "The table or backup file '%s' has been moved", {epTable}},
    {11047, "TRELSA_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {epOSError, epTable}},
    {11276, "TRELSA_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {epRemote}},
    {11277, "TRELSA_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {epRemote}},
    {11279, "TRELSA_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {epMessage, epRemote}},
    {11280, "TRELSA_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {epRemote}},
    {11281, "TRELSA_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {epRemote}},
    {11282, "TRELSA_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {epRemote}},
    {11283, "TRELSA_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {epRemote}},
    {11284, "TRELSA_REMOTECALLBACK", nullptr, {}},
    {11285, "TRELSA_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {epRemote}},
    {11286, "TRELSA_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {epRemote}},
    {11287, "TRELSA_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {epRemote}},
    {11288, "TRELSA_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {epUser, epDatabase, epRemote}},
    {11289, "TRELSA_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {epUser, epRemote}},
    {11290, "TRELSA_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "TRELSA_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {epUser, epRemote}},
    {11292, "TRELSA_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {epUser, epRemote}},
    {11293, "TRELSA_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "TRELSA_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {epDatabase, epRemote}},
    {11295, "TRELSA_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {epDatabase, epRemote}},
    {11296, "TRELSA_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "TRELSA_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {epUser, epDatabase, epRemote}},
    {11298, "TRELSA_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {epUser, epDatabase, epRemote}},
    {11299, nullptr, "The procedure name is either invalid or blank", {}},
    {11300, nullptr, "The procedure '%s' does not exist on the database server at '%s'", {epProcedure, epRemote}},
    {11301, nullptr, "The procedure '%s' already exists on the database server at '%s'", {epProcedure, epRemote}},
    {11302, nullptr, "The procedure user name is either invalid or blank", {}},
    {11303, nullptr, "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'", {epUser, epProcedure, epRemote}},
    {11304, nullptr, "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'", {epUser, epProcedure, epRemote}},
    {11305, nullptr, "The event name is either invalid or blank", {}},
    {11306, nullptr, "The event '%s' does not exist on the database server at '%s'", {epEvent, epRemote}},
    {11307, nullptr, "The event '%s' already exists on the database server at '%s'", {epEvent, epRemote}},
    {11308, "TRELSA_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {epRemote}},
    {11309, "TRELSA_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {epTable, epMessage}},
    {11310, "TRELSA_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {epTable, epMessage}},
    {11312, "TRELSA_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {epTable, epMessage}},
    {11313, "TRELSA_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {epTable, epMessage}},
    {11314, "TRELSA_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {epTable, epMessage}},
    {11315, nullptr, "An error occurred during a transaction trigger on the database '%s' - %s", {epDatabase, epMessage}},
    {11949, "TRELSA_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {epMessage, epLine, epColumn}},
    {11950, "TRELSA_SQLEXEC", "SQL execution error - %s", {epMessage}},
    {12035, "TRELSA_OLDVERSION", "The table '%s' is not the correct version", {epTable}},
    {12036, "TRELSA_BADSIGNATURE", "The table or backup file '%s' is not valid", {epTable}},
    {12292, "TRELSA_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {epField, epIndex, epTable}},
    {13060, "TRELSA_TABLEEXISTS", "The table '%s' already exists", {epTable}},
    {15001, "TRELSA_COMPRESS", "Error compressing data", {}},
    {15002, "TRELSA_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "TRELSA_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {epTable}},
};

// One row of kRequests, mapping a client/server request code to its "REQUEST_" name for
// RequestConstantName.
struct TRequestEntry {
  uint16_t Code;
  // Never null here; a code with no name is simply left out of the table.
  const char* Name;
};

// Sorted by code; 840 (a user's change of his own password) has no name.
constexpr TRequestEntry kRequests[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

// Both tables are searched by halving.
constexpr bool ErrorsSorted() {
  // Each row is compared with the one before it, so a table of zero or one rows passes. Using ">="
  // also rejects two rows with the same code, since lower_bound would only ever find the first of
  // them.
  for (size_t i = 1; i < std::size(kErrors); ++i)
    if (kErrors[i - 1].Code >= kErrors[i].Code) return false;
  // Reached only when every neighbouring pair rises strictly.
  return true;
}
// Same check as ErrorsSorted, for the request table that RequestConstantName searches.
constexpr bool RequestsSorted() {
  // A code that falls between two rows, such as 840 between 830 and 850, is allowed. Only the
  // order is checked here.
  for (size_t i = 1; i < std::size(kRequests); ++i)
    if (kRequests[i - 1].Code >= kRequests[i].Code) return false;
  return true;
}
// Every "%s" and "%u" of a template has its placeholder, and no placeholder is left over.
constexpr bool PlaceholdersMatchTemplates() {
  // Checks, row by row, that the number of formats equals the number of placeholders, so
  // FormatErrorText never runs out of values and never leaves one unused.
  for (const TErrorEntry& e : kErrors) {
    // For example, TRELSA_KEYVIOL has two "%s" and the list {epIndex, epTable}, giving 2 and 2.
    size_t formats = 0, values = 0;
    // A null template counts zero formats, so a row like 11284 must have an empty list {}.
    if (e.Template != nullptr)
      for (const char* p = e.Template; *p != '\0'; ++p)
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) ++formats;
    while (values < kMaxPlaceholders && e.Placeholders[values] != epNone) ++values;
    // The check does not look at whether a "%s" or "%u" meets a text or a number; only the counts
    // must agree.
    if (formats != values) return false;
  }
  // Reached only when every row's counts agree.
  return true;
}
// These run at compile time, so a misordered or mismatched row added to either table stops the
// build instead of failing a lookup at run time.
static_assert(ErrorsSorted(), "the error table is sorted by code");
// For example, adding a "%s" to a template without adding its placeholder fails here.
static_assert(PlaceholdersMatchTemplates(), "each template has as many placeholders as formats");
static_assert(RequestsSorted(), "the request names are sorted by code");

// The text returned for code 0, for 11284, and for every code missing from kErrors.
const char* const kUnknownError = "An unknown error occurred";

// Error numbers waiting for the next RaiseError of the same thread. They are per thread so that an
// error number recorded by one thread never lands in another thread's exception.
thread_local int tPendingOSError = 0;
// Set by SetPendingSocketError. No template shows it; it reaches the caller only as the
// exception's SocketErrorCode.
thread_local int tPendingSocketError = 0;

// Binary search over kErrors, relying on the order that ErrorsSorted asserts.
const TErrorEntry* FindError(uint16_t code) {
  // lower_bound returns the first row whose Code is not below the one sought. For 8707 that is the
  // 8708 row, and for anything above 15878 it is the end.
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                             [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
  // The equality test turns a near miss (8707 landing on 8708) or the end into nullptr, which
  // callers treat as an unknown code.
  return it != std::end(kErrors) && it->Code == code ? &*it : nullptr;
}

// Returns the text that one placeholder puts in place of its "%s" or "%u". Text fields are
// returned as stored, so an empty name gives '' in the message.
std::string TextValue(TErrorPlaceholder p, const TErrorRecord& error) {
  // Every placeholder except epOSError reads the context; epOSError reads the record itself.
  const TErrorContext& c = error.Context;
  switch (p) {
    case epTable: return c.TableName;
    case epDatabase: return c.DatabaseName;
    case epIndex: return c.IndexName;
    case epField: return c.FieldName;
    case epUser: return c.UserName;
    case epRemote: return c.RemoteName;
    case epProcedure: return c.ProcedureName;
    case epEvent: return c.EventName;
    case epMessage: return c.Message;
    // A "%u" reads its number as unsigned 32 bits, as the message formatter always has.
    case epLine: return std::to_string(static_cast<uint32_t>(c.Line));
    case epColumn: return std::to_string(static_cast<uint32_t>(c.Column));
    case epSessionID: return std::to_string(static_cast<uint32_t>(c.SessionID));
    case epOSError: return std::to_string(static_cast<uint32_t>(error.OSErrorNumber));
    // epNone never reaches here from FormatErrorText, which stops at the first epNone; it falls
    // through to the empty text.
    case epNone: break;
  }
  // Also covers any enumerator that has no case above.
  return std::string();
}

}  // namespace

// Builds the message of errorCode from error's context by copying the template one character at a
// time and putting in values at each format. errorCode need not be error.ErrorNumber;
// GetErrorString relies on this.
std::string FormatErrorText(uint16_t errorCode, const TErrorRecord& error) {
  const TErrorEntry* entry = FindError(errorCode);
  std::string text;
  // Codes 0 and 11284 have rows but no template, so they share this branch with codes that are not
  // in the table.
  if (entry == nullptr || entry->Template == nullptr) {
    text = kUnknownError;
  } else {
    // Each "%s" or "%u" takes the next placeholder's value; the values are inserted as they are,
    // so a "%" inside a name is never read as a format.
    size_t next = 0;
    // A '%' followed by any other character, or standing last, is copied as it is.
    for (const char* p = entry->Template; *p != '\0'; ++p) {
      // The slot checks keep the index inside Placeholders. Because of PlaceholdersMatchTemplates,
      // they hold at every format of a table template.
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next < kMaxPlaceholders &&
          entry->Placeholders[next] != epNone) {
        // next moves on only when a value is used, so the placeholders are consumed in the order
        // the formats appear.
        text += TextValue(entry->Placeholders[next++], error);
        // Skips the 's' or 'u' after '%'; the loop's own ++p then moves past it.
        ++p;
      } else {
        text += *p;
      }
    }
  }
  // Applies after the values are put in, so long names can push the end of the template past 254
  // chars and cut it off. The exception's prefix is added outside this limit.
  if (text.size() > MaxErrorTextLength) text.resize(MaxErrorTextLength);
  return text;
}

// Looks up the "TRELSA_" name through the same search as the message text.
std::string ErrorConstantName(uint16_t errorCode) {
  const TErrorEntry* entry = FindError(errorCode);
  // Gives empty text both for unknown codes and for known codes without a name, such as 10243 or
  // 11299 to 11307, so callers cannot tell the two apart by this result.
  return entry != nullptr && entry->Constant != nullptr ? entry->Constant : std::string();
}

// Same binary search as FindError, over kRequests, relying on RequestsSorted.
std::string RequestConstantName(uint16_t requestCode) {
  auto it = std::lower_bound(std::begin(kRequests), std::end(kRequests), requestCode,
                             [](const TRequestEntry& e, uint16_t c) { return e.Code < c; });
  // For 840, lower_bound stops at 850, the codes differ, and empty text results.
  return it != std::end(kRequests) && it->Code == requestCode ? it->Name : std::string();
}

// The message is formatted once, here, from the record's own ErrorNumber. The context fields are
// then copied one by one so that handlers can read them through the accessors.
ETRELSAEngineError::ETRELSAEngineError(const TErrorRecord& error)
    : rtl::EDatabaseError("TRELSA Engine Error # " + std::to_string(error.ErrorNumber) + " " +
                          FormatErrorText(error.ErrorNumber, error)),
      FErrorCode(error.ErrorNumber),
      FOSErrorCode(error.OSErrorNumber),
      FSocketErrorCode(error.SocketErrorNumber),
      FErrorRemoteName(error.Context.RemoteName),
      FErrorUserName(error.Context.UserName),
      FErrorDatabaseName(error.Context.DatabaseName),
      FErrorTableName(error.Context.TableName),
      FErrorFieldName(error.Context.FieldName),
      FErrorIndexName(error.Context.IndexName),
      FErrorMessage(error.Context.Message),
      FErrorProcedureName(error.Context.ProcedureName),
      FErrorEventName(error.Context.EventName),
      FErrorLine(error.Context.Line),
      FErrorColumn(error.Context.Column) {}

// Kept apart from RaiseError so that the throw is a single [[noreturn]] call made while RaiseError
// still holds its lock.
void RaiseEngineError(const TErrorRecord& error) { throw ETRELSAEngineError(error); }

// Records an error for this engine and throws it; it never returns. Any OS or socket numbers this
// thread stored before the call are attached to the error.
void TDataEngine::RaiseError(uint16_t errorCode, const TErrorContext& context) {
  TErrorRecord error;
  error.ErrorNumber = errorCode;
  // These values were left by OSError or SetPendingSocketError on this same thread, or are 0 if
  // neither was called since the last raise.
  error.OSErrorNumber = tPendingOSError;
  error.SocketErrorNumber = tPendingSocketError;
  error.Context = context;
  // The pending numbers are cleared before the throw, so a later error on this thread without a
  // fresh OSError call reports 0 rather than this number.
  tPendingOSError = 0;
  tPendingSocketError = 0;
  // The exception is built while the section is held, so the context it carries is the one this
  // call recorded.
  std::lock_guard<TCriticalSection> guard(FErrorSection);
  // Each raise overwrites the previous record, so GetLastError returns the most recent error from
  // any thread.
  FLastError = error;
  // The throw leaves the function while guard is alive; unwinding destroys guard, which frees the
  // section after the exception object has been built.
  RaiseEngineError(FLastError);
}

// Positional form of RaiseError for callers that pass every name directly; unused ones are passed
// as empty text or 0.
void TDataEngine::RaiseError(uint16_t errorCode, const std::string& errorRemoteName, const std::string& errorUserName,
                             const std::string& errorDatabaseName, const std::string& errorTableName,
                             const std::string& errorFieldName, const std::string& errorIndexName,
                             const std::string& errorMessage, const std::string& errorProcedureName,
                             const std::string& errorScheduledEventName, int32_t errorLine, int32_t errorColumn,
                             int32_t errorSessionID) {
  // Starts from a default context, so any field not set below would stay empty or 0.
  TErrorContext context;
  context.RemoteName = errorRemoteName;
  context.UserName = errorUserName;
  context.DatabaseName = errorDatabaseName;
  context.TableName = errorTableName;
  context.FieldName = errorFieldName;
  context.IndexName = errorIndexName;
  context.Message = errorMessage;
  context.ProcedureName = errorProcedureName;
  // The scheduled-event name fills EventName, which epEvent shows in the event templates, codes
  // 11306 and 11307.
  context.EventName = errorScheduledEventName;
  context.Line = errorLine;
  context.Column = errorColumn;
  // Only code 10243 shows this value. The exception keeps no field for it, so it survives only in
  // the message text.
  context.SessionID = errorSessionID;
  // The pending OS and socket numbers are read and cleared by this call, not by the overload
  // itself.
  RaiseError(errorCode, context);
}

// Formats errorCode using the context of the last error recorded by any thread. For example,
// TRELSA_TABLEEXISTS gets the last error's TableName, even if that error had another code.
std::string TDataEngine::GetErrorString(uint16_t errorCode) const { return FormatErrorText(errorCode, GetLastError()); }

// Returns a copy taken under the section, so the caller never sees a record that RaiseError is
// half-way through writing.
TErrorRecord TDataEngine::GetLastError() const {
  std::lock_guard<TCriticalSection> guard(FErrorSection);
  return FLastError;
}

// Takes the number from GetLastOSError of the OS layer at this moment, so it must be called before
// any other system call can replace that number.
int TDataEngine::OSError() { return OSError(GetLastOSError()); }

// Stores the raw OS number for the next RaiseError on this thread and returns the engine code to
// raise with. A second call before that raise replaces the stored number.
int TDataEngine::OSError(int osErrorNumber) {
  // The raw number is kept, not the code: the message of 11047 names the number itself.
  tPendingOSError = osErrorNumber;
  // The engine code comes from the OS layer's mapping; the raw number stays in tPendingOSError
  // until RaiseError copies it into OSErrorNumber.
  return OSErrorToEngineError(osErrorNumber);
}

// Like OSError, this only stores the number. It reaches an error only when this thread next calls
// RaiseError, which then clears it.
void TDataEngine::SetPendingSocketError(int socketErrorNumber) { tPendingSocketError = socketErrorNumber; }

// Reads without clearing, so the number is still there for the next RaiseError on this thread.
int TDataEngine::GetPendingOSError() { return tPendingOSError; }

// Reads without clearing, like GetPendingOSError.
int TDataEngine::GetPendingSocketError() { return tPendingSocketError; }

// Maps a caught exception to an engine code, for example to pass a failure on as a number.
uint16_t TDataEngine::ConvertExceptionToCode(const std::exception& e) {
  // The pointer form of dynamic_cast gives nullptr for any other exception type rather than
  // throwing, so the fallback below is reached.
  if (const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&e)) return engineError->ErrorCode();
  // Every exception that is not an engine error becomes 11047. Its message then shows whatever OS
  // number is pending on this thread when it is raised.
  return TRELSA_OSUNKNOWN;
}

}  // namespace trelsa
