// The server log record's wire form and the log keeper behind the engine's log hooks.
#include "engine/server/serverlog.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "platform/rtl/dateutils.h"

namespace trelsa {

using L = TLogRecordLayout;

void EncodeLogRecord(const TDataLogRecord& Record, uint8_t* Out) {
  // Zeroing first leaves every byte that no field writes at zero, such as the tail of a string
  // slot.
  std::memset(Out, 0, L::Length);
  EncodeDouble(Out + L::DateTime, Record.DateTime);
  Out[L::Category] = Record.Category;
  Out[L::EventType] = Record.EventType;
  EncodeShortString(Out + L::Text, L::TextCapacity, Record.Text);
  EncodeInt64(Out + L::ServerVersion, Record.ServerVersion);
  EncodeInt64(Out + L::ClientVersion, Record.ClientVersion);
  EncodeShortString(Out + L::ClientAddress, L::ClientAddressCapacity, Record.ClientAddress);
  Out[L::ClientEncrypted] = Record.ClientEncrypted ? 1 : 0;
  EncodeShortString(Out + L::ClientUser, L::ClientUserCapacity, Record.ClientUser);
  EncodeFixed16(Out + L::ClientRequest, Record.ClientRequest);
  EncodeShortString(Out + L::ClientRequestName, L::ClientRequestNameCapacity, Record.ClientRequestName);
  EncodeInt32(Out + L::ClientThread, Record.ClientThread);
  EncodeInt32(Out + L::ClientSession, Record.ClientSession);
}

// Reads each field from its fixed offset in TLogRecordLayout, mirroring EncodeLogRecord.
TDataLogRecord DecodeLogRecord(const uint8_t* In) {
  TDataLogRecord r;
  r.DateTime = DecodeDouble(In + L::DateTime);
  r.Category = In[L::Category];
  r.EventType = In[L::EventType];
  r.Text = DecodeShortString(In + L::Text, L::TextCapacity);
  r.ServerVersion = DecodeInt64(In + L::ServerVersion);
  r.ClientVersion = DecodeInt64(In + L::ClientVersion);
  r.ClientAddress = DecodeShortString(In + L::ClientAddress, L::ClientAddressCapacity);
  r.ClientEncrypted = In[L::ClientEncrypted] != 0;
  r.ClientUser = DecodeShortString(In + L::ClientUser, L::ClientUserCapacity);
  r.ClientRequest = DecodeFixed16(In + L::ClientRequest);
  r.ClientRequestName = DecodeShortString(In + L::ClientRequestName, L::ClientRequestNameCapacity);
  r.ClientThread = DecodeInt32(In + L::ClientThread);
  r.ClientSession = DecodeInt32(In + L::ClientSession);
  return r;
}

namespace {

// Keeps at most Capacity bytes and returns shorter text unchanged.
std::string Cut(const std::string& Text, size_t Capacity) {
  return Text.size() > Capacity ? Text.substr(0, Capacity) : Text;
}

}  // namespace

TDataLogRecord MakeLogRecord(rtl::TDateTime LogTime, TLogCategory Category, TLogEventType EventType,
                             const std::string& Text, const TLogClient& Client) {
  TDataLogRecord r;
  r.DateTime = LogTime;
  r.Category = Category;
  r.EventType = EventType;
  // Texts are cut here so that the record already fits its wire slots. For example, a 300-byte
  // text keeps its first 255 bytes.
  r.Text = Cut(Text, L::TextCapacity);
  r.ServerVersion = ServerLogVersion;
  r.ClientVersion = Client.Version;
  r.ClientAddress = Cut(Client.Address, L::ClientAddressCapacity);
  r.ClientEncrypted = Client.Encrypted;
  r.ClientUser = Cut(Client.User, L::ClientUserCapacity);
  r.ClientRequest = Client.Request;
  // Request 0 means the event came from no request, so the name stays empty.
  if (Client.Request != 0) {
    r.ClientRequestName = Cut(TDataEngine::TranslateRequestConstant(Client.Request), L::ClientRequestNameCapacity);
  }
  r.ClientThread = Client.Thread;
  r.ClientSession = Client.Session;
  return r;
}

std::string LogCategoryName(uint8_t Category) {
  switch (Category) {
    case lcInformation: return "Information";
    case lcWarning: return "Warning";
    case lcError: return "Error";
    // Unknown codes keep their number, so 7 gives "Category 7".
    default: return "Category " + std::to_string(Category);
  }
}

std::string LogEventTypeName(uint8_t EventType) {
  static const char* const names[LogEventTypeCount] = {
      "None",          "ServerStart",  "ServerStop",     "Connect",     "Reconnect",     "Disconnect",
      "Login",         "Logout",       "DeadSession",    "NoSession",   "AddressBlock",  "MaxConnect",
      "InvalidLogin",  "LoginDenied",  "Configuration",  "ScheduledEvent", "EncryptionMismatch",
      "VersionMismatch"};
  // The names follow the order of TLogEventType, so the code indexes the array directly. A code of
  // 18 or more gives a name like "Event 18".
  if (EventType < LogEventTypeCount) return names[EventType];
  return "Event " + std::to_string(EventType);
}

namespace {

// Windows-1252 to UTF-8, for log lines that people read. The five codes that 1252 leaves unused
// become U+FFFD.
std::string AnsiToUtf8(const std::string& Text) {
  static const uint16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(Text.size());
  for (unsigned char c : Text) {
    // Bytes below 0x80 and from 0xA0 up keep their value as the code point. Only 0x80 to 0x9F go
    // through the table.
    uint32_t cp = c < 0x80 ? c : (c < 0xA0 ? high[c - 0x80] : c);
    if (cp < 0x20 && cp != '\t') cp = ' ';  // a record never breaks its line
    // For example, 0xE9 stays code point 0xE9. That is at least 0x80 and below 0x800, so it
    // becomes the two bytes 0xC3 0xA9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string FormatTime(rtl::TDateTime Value) {
  // Decoding raises outside the years 1 to 9999; a record from elsewhere may hold anything.
  if (std::isfinite(Value) && Value > -693593.0 && Value < 2958466.0) {
    try {
      int y, mo, d, h, mi, s, ms;
      rtl::DecodeDate(Value, y, mo, d);
      rtl::DecodeTime(Value, h, mi, s, ms);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
      return buf;
    } catch (const rtl::Exception&) {
    }
  }
  // This is the fallback for values outside the range or ones the decoders reject; the raw number
  // is shown instead of a date.
  return "(time " + std::to_string(Value) + ")";
}

}  // namespace

// Each client bracket is added only when its field is set, so a server event shows just time,
// category, event type and text.
std::string FormatLogLine(const TDataLogRecord& Record) {
  std::string line = FormatTime(Record.DateTime) + " " + LogCategoryName(Record.Category) + " " +
                     LogEventTypeName(Record.EventType) + ": " + AnsiToUtf8(Record.Text);
  if (Record.ClientSession != 0) line += " [session " + std::to_string(Record.ClientSession) + "]";
  if (!Record.ClientUser.empty()) line += " [user " + AnsiToUtf8(Record.ClientUser) + "]";
  if (!Record.ClientAddress.empty()) {
    line += " [address " + AnsiToUtf8(Record.ClientAddress) + (Record.ClientEncrypted ? ", encrypted]" : "]");
  }
  if (Record.ClientRequest != 0) {
    line += " [request " + std::to_string(Record.ClientRequest);
    // A record decoded from elsewhere may carry a request number without a name, and then only the
    // number is shown.
    if (!Record.ClientRequestName.empty()) line += " " + AnsiToUtf8(Record.ClientRequestName);
    line += "]";
  }
  if (Record.ClientThread != 0) line += " [thread " + std::to_string(Record.ClientThread) + "]";
  return line;
}

TServerLogHook::TServerLogHook(size_t KeepCount) : FKeepCount(KeepCount) {}

TServerLogHook::~TServerLogHook() { CloseLogFile(); }

void TServerLogHook::OpenLogFile(const std::string& FileName) {
  // The file is opened before the lock is taken, so a failure raises with the old target untouched
  // and the lock never held.
  std::FILE* f = std::fopen(FileName.c_str(), "ae");
  if (f == nullptr) {
    throw rtl::Exception("Cannot open the log file " + FileName + ": " + std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(FSection);
  // The previous file is closed under the lock, so no LogEvent can still be writing to it.
  if (FFile != nullptr) std::fclose(FFile);
  FFile = f;
  FLogFileName = FileName;
}

void TServerLogHook::CloseLogFile() {
  std::lock_guard<std::mutex> lock(FSection);
  if (FFile != nullptr) std::fclose(FFile);
  FFile = nullptr;
  FLogFileName.clear();
}

void TServerLogHook::LogEvent(const TDataLogRecord& Record) {
  // The line is built outside the lock, so formatting does not hold up other threads.
  std::string line = FormatLogLine(Record) + "\n";
  std::lock_guard<std::mutex> lock(FSection);
  // With KeepCount 0 nothing is kept, and only the line is written.
  if (FKeepCount > 0) {
    // The oldest record is dropped. For example, with KeepCount 3, after the fourth record number
    // 1 is the former second one.
    if (FRecords.size() == FKeepCount) FRecords.pop_front();
    FRecords.push_back(Record);
  }
  std::FILE* out = FFile != nullptr ? FFile : stderr;
  // Written and flushed line by line under the lock, so lines from different threads never
  // interleave. A short write or a failed flush is only counted, never raised.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) ++FWriteFailures;
}

int32_t TServerLogHook::GetLogCount() {
  std::lock_guard<std::mutex> lock(FSection);
  return static_cast<int32_t>(FRecords.size());
}

TDataLogRecord TServerLogHook::GetLogRecord(int32_t Number) {
  std::lock_guard<std::mutex> lock(FSection);
  // A number out of range gives a default-constructed record rather than an error.
  if (Number < 1 || static_cast<size_t>(Number) > FRecords.size()) return TDataLogRecord();
  return FRecords[static_cast<size_t>(Number) - 1];
}

uint64_t TServerLogHook::GetWriteFailures() {
  std::lock_guard<std::mutex> lock(FSection);
  return FWriteFailures;
}

namespace {

// ClientData is the keeper that Install passed. Each hook returns true.
bool LogEventCallback(void* ClientData, const TDataLogRecord& LogRecord) {
  static_cast<TServerLogHook*>(ClientData)->LogEvent(LogRecord);
  return true;
}

bool LogCountCallback(void* ClientData, int32_t& LogCount) {
  LogCount = static_cast<TServerLogHook*>(ClientData)->GetLogCount();
  return true;
}

bool LogRecordCallback(void* ClientData, int32_t Number, TDataLogRecord& LogRecord) {
  LogRecord = static_cast<TServerLogHook*>(ClientData)->GetLogRecord(Number);
  return true;
}

}  // namespace

void TServerLogHook::Install(TDataEngine& Engine) {
  // The keeper passes itself as client data, so it must stay alive until Uninstall.
  Engine.SetServerLogEventCallback(this, LogEventCallback);
  Engine.SetServerLogCountCallback(this, LogCountCallback);
  Engine.SetServerLogRecordCallback(this, LogRecordCallback);
}

void TServerLogHook::Uninstall(TDataEngine& Engine) {
  // All three hooks get null client data and null callbacks.
  Engine.SetServerLogEventCallback(nullptr, nullptr);
  Engine.SetServerLogCountCallback(nullptr, nullptr);
  Engine.SetServerLogRecordCallback(nullptr, nullptr);
}

}  // namespace trelsa
