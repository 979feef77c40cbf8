// The database server's log record in its 416-byte wire form, the filling of a record from an
// event, and a log keeper that the engine's log hooks can point at: each record goes to stderr or
// a log file as a line, and the most recent ones stay in memory for requests 1070 and 1080.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "engine/foundation/hooks.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

class TDataEngine;

enum TLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

enum TLogEventType : uint8_t {
  leNone = 0,
  leServerStart,
  leServerStop,
  leConnect,
  leReconnect,
  leDisconnect,
  leLogin,
  leLogout,
  leDeadSession,
  leNoSession,
  leAddressBlock,
  leMaxConnect,
  leInvalidLogin,
  leLoginDenied,
  leConfiguration,
  leScheduledEvent,
  leEncryptionMismatch,
  leVersionMismatch
};
constexpr int LogEventTypeCount = 18;

// The version every record carries as the server's: 4.35 as currency.
constexpr int64_t ServerLogVersion = 43500;

// Wire layout of TDataLogRecord (little-endian; string slots are a length byte, the text, zeros):
// | offset | size | field             |
// |      0 |    8 | DateTime (Double) |
// |      8 |    1 | Category          |
// |      9 |    1 | EventType         |
// |     10 |  256 | Text              |
// |    266 |    8 | ServerVersion     |
// |    274 |    8 | ClientVersion     |
// |    282 |   61 | ClientAddress     |
// |    343 |    1 | ClientEncrypted   |
// |    344 |   31 | ClientUser        |
// |    375 |    2 | ClientRequest     |
// |    377 |   31 | ClientRequestName |
// |    408 |    4 | ClientThread      |
// |    412 |    4 | ClientSession     |
struct TLogRecordLayout {
  static constexpr size_t DateTime = 0;
  static constexpr size_t Category = 8;
  static constexpr size_t EventType = 9;
  static constexpr size_t Text = 10;
  static constexpr size_t TextCapacity = 255;
  static constexpr size_t ServerVersion = 266;
  static constexpr size_t ClientVersion = 274;
  static constexpr size_t ClientAddress = 282;
  static constexpr size_t ClientAddressCapacity = 60;
  static constexpr size_t ClientEncrypted = 343;
  static constexpr size_t ClientUser = 344;
  static constexpr size_t ClientUserCapacity = 30;
  static constexpr size_t ClientRequest = 375;
  static constexpr size_t ClientRequestName = 377;
  static constexpr size_t ClientRequestNameCapacity = 30;
  static constexpr size_t ClientThread = 408;
  static constexpr size_t ClientSession = 412;
  static constexpr size_t Length = 416;
};
static_assert(TLogRecordLayout::Length == TDataLogRecord::EncodedLength, "one layout of the log record");

// Writes the record into Out (416 bytes); texts longer than their slots are cut.
void EncodeLogRecord(const TDataLogRecord& Record, uint8_t* Out);
// Reads 416 bytes; a length byte beyond its slot is trusted only up to the slot.
TDataLogRecord DecodeLogRecord(const uint8_t* In);

// The client side of an event; all empty or zero for events of the server itself.
struct TLogClient {
  int64_t Version = 0;  // currency
  std::string Address;
  bool Encrypted = false;
  std::string User;
  uint16_t Request = 0;
  int32_t Thread = 0;
  int32_t Session = 0;
};

// A record of one event: texts cut to their slots, the request's constant name looked up, the
// server version 4.35.
TDataLogRecord MakeLogRecord(rtl::TDateTime LogTime, TLogCategory Category, TLogEventType EventType,
                             const std::string& Text, const TLogClient& Client = TLogClient());

// Names for people: "Information", "Warning", "Error"; "ServerStart", "Login", ...
std::string LogCategoryName(uint8_t Category);
std::string LogEventTypeName(uint8_t EventType);

// One line of text for a record: local time, category, event type, the text, then the client
// fields that are set. The texts of the record are Windows-1252; the line is UTF-8.
std::string FormatLogLine(const TDataLogRecord& Record);

// Keeps the server's log: writes every record as a line (to stderr, or appended to a log file)
// and keeps the most recent records, numbered from 1 for the oldest kept. Any thread may call.
class TServerLogHook {
 public:
  static constexpr size_t DefaultKeepCount = 1000;

  explicit TServerLogHook(size_t KeepCount = DefaultKeepCount);
  ~TServerLogHook();
  TServerLogHook(const TServerLogHook&) = delete;
  TServerLogHook& operator=(const TServerLogHook&) = delete;

  // Lines go to the file from now on, appended (created when missing). Raises rtl::Exception with
  // the system's reason when the file cannot be opened; the previous target stays then.
  void OpenLogFile(const std::string& FileName);
  // Lines go to stderr again.
  void CloseLogFile();
  const std::string& GetLogFileName() const { return FLogFileName; }

  void LogEvent(const TDataLogRecord& Record);
  // The number of records kept (at most KeepCount).
  int32_t GetLogCount();
  // The Number-th record kept, 1 for the oldest; an empty record outside 1..count.
  TDataLogRecord GetLogRecord(int32_t Number);
  // Lines that could not be written (full disk and the like); the records are kept regardless.
  uint64_t GetWriteFailures();

  // Points the engine's log-event, log-count and log-record hooks at this keeper.
  void Install(TDataEngine& Engine);
  // Clears those three hooks of the engine.
  void Uninstall(TDataEngine& Engine);

 private:
  std::mutex FSection;
  size_t FKeepCount;
  std::deque<TDataLogRecord> FRecords;
  std::FILE* FFile = nullptr;
  std::string FLogFileName;
  uint64_t FWriteFailures = 0;
};

}  // namespace trelsa
