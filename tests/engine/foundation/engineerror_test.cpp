// Engine errors: messages filled from the context, the length cut, constant and request names,
// pending OS and socket error numbers (one per thread) and exception-to-code conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <latch>
#include <stdexcept>
#include <thread>

#include "engine/foundation/engine.h"

using namespace trelsa;

namespace {

// Raises through the engine and returns the exception.
ETRELSAEngineError Raised(TDataEngine& engine, uint16_t code, const TErrorContext& context = TErrorContext()) {
  // RaiseError is expected to throw on every call, and catching by value lets each test inspect
  // the exception afterwards.
  try {
    engine.RaiseError(code, context);
  } catch (const ETRELSAEngineError& e) {
    return e;
  }
  // If RaiseError ever returns, the test is marked failed, and an exception built from an empty
  // record is returned so the caller can go on.
  ADD_FAILURE() << "RaiseError returned";
  return ETRELSAEngineError(TErrorRecord());
}

}  // namespace

// The message is the prefix "TRELSA Engine Error #", then the code, then the template filled with
// the context's index and table names.
TEST(EngineError, DuplicateKeyMessageFromContext) {
  TDataEngine engine;
  TErrorContext context;
  context.TableName = "patient";
  context.IndexName = "By Code";
  ETRELSAEngineError e = Raised(engine, TRELSA_KEYVIOL, context);
  EXPECT_STREQ(e.what(), "TRELSA Engine Error # 9729 Duplicate key found in the index 'By Code' of the table 'patient'");
  EXPECT_EQ(e.ErrorCode(), 9729);
  EXPECT_EQ(e.ErrorIndexName(), "By Code");
  EXPECT_EQ(e.ErrorTableName(), "patient");
  // The engine keeps the context as its last error until the next RaiseError.
  TErrorRecord last = engine.GetLastError();
  EXPECT_EQ(last.ErrorNumber, 9729);
  EXPECT_EQ(last.Context.IndexName, "By Code");
  // GetErrorString gives the text for the code, filled from the kept context; it is the
  // exception's message without the prefix.
  EXPECT_EQ(engine.GetErrorString(9729), "Duplicate key found in the index 'By Code' of the table 'patient'");
  // The exception is the framework's database error, so generic handlers see it.
  EXPECT_THROW(engine.RaiseError(TRELSA_KEYVIOL, context), rtl::EDatabaseError);
}

TEST(EngineError, TemplatesTakeTheirPlaceholdersInOrder) {
  // One record with every context field set lets each template pick only the fields it names, so
  // picking the wrong field shows up as a wrong name in the text.
  TErrorRecord error;
  error.Context.RemoteName = "10.0.0.5";
  error.Context.UserName = "admin";
  error.Context.DatabaseName = "Orvex";
  error.Context.TableName = "appt";
  error.Context.FieldName = "Start";
  error.Context.IndexName = "ByDate";
  error.Context.Message = "unexpected token";
  error.Context.ProcedureName = "Nightly";
  error.Context.EventName = "Purge";
  error.Context.Line = 3;
  error.Context.Column = 17;
  error.Context.SessionID = 42;
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {10023, "Invalid field number 'Start' specified in the index 'ByDate' for the table 'appt'"},
      {10051, "Filter error for the table 'appt' - unexpected token at line 3, column 17"},
      {10243, "Cannot lock the session (ID: 42)"},
      {11279, "An unknown error ('unexpected token') occurred with the connection to the database server at "
              "'10.0.0.5', please check the server log"},
      {11297, "The database user 'admin' does not exist for the database 'Orvex' on the database server at "
              "'10.0.0.5'"},
      // The second placeholder of 11303 and 11304 is the procedure, and the text says so.
      {11303, "The procedure user 'admin' does not exist for the procedure 'Nightly' on the database server at "
              "'10.0.0.5'"},
      {11304, "The procedure user 'admin' already exists for the procedure 'Nightly' on the database server at "
              "'10.0.0.5'"},
      {11306, "The event 'Purge' does not exist on the database server at '10.0.0.5'"},
      {11315, "An error occurred during a transaction trigger on the database 'Orvex' - unexpected token"},
      {11949, "SQL parsing error - unexpected token at line 3, column 17"},
      {11016, "There is insufficient operating system memory available for the current operation"},
      {15002, "Error uncompressing data"},
      {0, "An unknown error occurred"},
      {11284, "An unknown error occurred"},
      {12345, "An unknown error occurred"},
  };
  // Codes without a template (0, 11284 and 12345) all give the unknown-error text, even though
  // 11284 has a constant name.
  for (const auto& c : cases) EXPECT_EQ(FormatErrorText(c.code, error), c.text) << c.code;
}

// Names go into the text exactly as they are, so format directives inside them are not expanded.
TEST(EngineError, NamesAreInsertedLiterally) {
  TErrorRecord error;
  error.Context.TableName = "100%s done %u";
  EXPECT_EQ(FormatErrorText(TRELSA_TABLEOPEN, error), "The table '100%s done %u' is already in use");
}

// The prefix "SQL execution error - " has 22 characters, so 232 of the 300 x's fit within the
// 254-character limit. what() then adds "TRELSA Engine Error # 11950 " in front of the cut text.
TEST(EngineError, LongTextIsCutTo254Characters) {
  TDataEngine engine;
  TErrorContext context;
  context.Message = std::string(300, 'x');
  ETRELSAEngineError e = Raised(engine, TRELSA_SQLEXEC, context);
  std::string text = "SQL execution error - " + std::string(254 - 22, 'x');
  ASSERT_EQ(text.size(), MaxErrorTextLength);
  EXPECT_EQ(engine.GetErrorString(TRELSA_SQLEXEC), text);
  EXPECT_EQ(std::string(e.what()), "TRELSA Engine Error # 11950 " + text);
  // The free message itself is kept whole.
  EXPECT_EQ(e.ErrorMessage().size(), 300u);
}

// Constant names and message texts are separate tables: 10243 has a message but no name, and 11284
// has a name but no message.
TEST(EngineError, ConstantAndRequestNames) {
  struct Case {
    uint16_t code;
    const char* name;
  } errors[] = {{0, "TRELSA_NONE"},          {8705, "TRELSA_BOF"},         {9729, "TRELSA_KEYVIOL"},
                {11047, "TRELSA_OSUNKNOWN"}, {11284, "TRELSA_REMOTECALLBACK"}, {11300, ""},
                {10243, ""},                 {15878, "TRELSA_CANNOTLOADLDDRV"}, {1, ""}};
  for (const auto& c : errors) EXPECT_EQ(TDataEngine::TranslateErrorConstant(c.code), c.name) << c.code;

  // Request codes not in the table, such as 2, 840 and 9999, give an empty name.
  Case requests[] = {{0, "REQUEST_CONNECTPARAMS"}, {1, "REQUEST_PING"},       {451, "REQUEST_TABLESIZE"},
                     {780, "REQUEST_CALLBACKRESPONSE"}, {840, ""},           {1251, "REQUEST_PROCEDURE"},
                     {1360, "REQUEST_DELETERECORDBLOCK"}, {2, ""},           {9999, ""}};
  for (const auto& c : requests) EXPECT_EQ(TDataEngine::TranslateRequestConstant(c.code), c.name) << c.code;
}

// OSError maps an errno to an engine code and records the errno as pending. The next raise takes
// it, so the first exception carries ENOENT and the second carries 0. The pending socket error is
// taken the same way.
TEST(EngineError, PendingOSErrorIsCarriedByExactlyOneException) {
  TDataEngine engine;
  EXPECT_EQ(TDataEngine::OSError(ENOENT), TRELSA_OSENOENT);
  TErrorContext context;
  context.TableName = "/data/mwpat.dat";
  ETRELSAEngineError first = Raised(engine, TRELSA_OSENOENT, context);
  EXPECT_EQ(first.OSErrorCode(), ENOENT);  // the raw errno, not the engine code
  EXPECT_EQ(engine.GetLastOSErrorNumber(), ENOENT);
  ETRELSAEngineError second = Raised(engine, TRELSA_OSENOENT, context);
  EXPECT_EQ(second.OSErrorCode(), 0);

  TDataEngine::SetPendingSocketError(104);
  EXPECT_EQ(Raised(engine, TRELSA_REMOTECOMMLOST).SocketErrorCode(), 104);
  EXPECT_EQ(Raised(engine, TRELSA_REMOTECOMMLOST).SocketErrorCode(), 0);
}

// An errno without a code of its own maps to TRELSA_OSUNKNOWN, and that message names the raw
// number 9999 beside the table name.
TEST(EngineError, UnknownOSErrorNamesTheRawNumber) {
  TDataEngine engine;
  int code = TDataEngine::OSError(9999);
  ASSERT_EQ(code, TRELSA_OSUNKNOWN);
  TErrorContext context;
  context.TableName = "x.dat";
  ETRELSAEngineError e = Raised(engine, static_cast<uint16_t>(code), context);
  EXPECT_STREQ(e.what(),
               "TRELSA Engine Error # 11047 An unknown operating system error 9999 occurred with the table or "
               "backup file 'x.dat'");
}

// Called without an argument, OSError reads the thread's errno, records it as pending and maps it
// to a code.
TEST(EngineError, OSErrorReadsTheThreadsLastError) {
  errno = EACCES;
  EXPECT_EQ(TDataEngine::OSError(), TRELSA_OSEACCES);
  EXPECT_EQ(TDataEngine::GetPendingOSError(), EACCES);
  TDataEngine engine;
  EXPECT_EQ(Raised(engine, TRELSA_OSEACCES).OSErrorCode(), EACCES);
}

// The latch holds each thread until both have recorded their errors. Pending errors shared between
// threads would therefore let one exception carry the other thread's numbers, or a zero.
TEST(EngineError, PendingErrorsBelongToTheirThread) {
  TDataEngine engine;
  // Both threads record their error before either raises; each exception must carry its own.
  std::latch bothRecorded(2);
  int osSeen[2] = {-1, -1}, socketSeen[2] = {-1, -1};
  auto worker = [&](int i, int osError, int socketError) {
    TDataEngine::OSError(osError);
    TDataEngine::SetPendingSocketError(socketError);
    bothRecorded.arrive_and_wait();
    try {
      engine.RaiseError(TRELSA_READERR);
    } catch (const ETRELSAEngineError& e) {
      osSeen[i] = e.OSErrorCode();
      socketSeen[i] = e.SocketErrorCode();
    }
  };
  // The two threads record different errno and socket numbers, so a crossed value can be told
  // apart.
  std::thread a(worker, 0, ENOENT, 111), b(worker, 1, EACCES, 222);
  a.join();
  b.join();
  EXPECT_EQ(osSeen[0], ENOENT);
  EXPECT_EQ(socketSeen[0], 111);
  EXPECT_EQ(osSeen[1], EACCES);
  EXPECT_EQ(socketSeen[1], 222);
}

// An engine error converts to its own code. A plain runtime error and the framework's database
// error both convert to TRELSA_OSUNKNOWN.
TEST(EngineError, ConvertExceptionToCode) {
  TDataEngine engine;
  EXPECT_EQ(TDataEngine::ConvertExceptionToCode(Raised(engine, TRELSA_NOCURRREC)), TRELSA_NOCURRREC);
  EXPECT_EQ(TDataEngine::ConvertExceptionToCode(std::runtime_error("x")), TRELSA_OSUNKNOWN);
  EXPECT_EQ(TDataEngine::ConvertExceptionToCode(rtl::EDatabaseError("x")), TRELSA_OSUNKNOWN);
}

TEST(EngineError, LongFormRecordsEveryName) {
  TDataEngine engine;
  try {
    // The arguments are the code, then the remote, user, database, table, field, index, message,
    // procedure and event names, then line, column and session id. The text for 11307 uses only
    // the event and remote names.
    engine.RaiseError(11307, "srv", "usr", "db", "tbl", "fld", "idx", "msg", "proc", "evt", 5, 6, 7);
    FAIL() << "RaiseError returned";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_STREQ(e.what(), "TRELSA Engine Error # 11307 The event 'evt' already exists on the database server at 'srv'");
    EXPECT_EQ(e.ErrorRemoteName(), "srv");
    EXPECT_EQ(e.ErrorUserName(), "usr");
    EXPECT_EQ(e.ErrorDatabaseName(), "db");
    EXPECT_EQ(e.ErrorFieldName(), "fld");
    EXPECT_EQ(e.ErrorProcedureName(), "proc");
    EXPECT_EQ(e.ErrorEventName(), "evt");
    EXPECT_EQ(e.ErrorLine(), 5);
    EXPECT_EQ(e.ErrorColumn(), 6);
  }
  // The session id is recorded in the engine only.
  EXPECT_EQ(engine.GetLastError().Context.SessionID, 7);
}
