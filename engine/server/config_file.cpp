// The configuration file: its plain body, and reading and writing the file around it.
//
// | offset | size        | field                                                              |
// |      0 |           8 | version, Int64 = version x 10,000 (written: 43500)                  |
// |      8 | to the end  | the plain body compressed (level 9 when written), then enciphered  |
// |        |             | over its whole 8-byte blocks with the key of the configuration's   |
// |        |             | password; a trailing part block stays as it is                     |
//
// Plain body (little-endian; a string is an Int32 byte count and the bytes):
//   authorized address patterns: Int32 count, strings
//   blocked address patterns:    Int32 count, strings
//   deny logins (1 byte); UInt16 connection limit, time-out, dead-session interval, dead-session
//   expiry, dead-session limit; string temporary directory
//   users: Int32 count; each name, full name, password, description, administrator (1 byte),
//          UInt16 connection limit (4.09 and later; 100 before)
//   databases: Int32 count; each name, description (4.22 and later), path, Int32 pattern count,
//          each pattern string and Int32 rights
//   procedures (4.05 and later): Int32 count; each name, description (4.23 and later), Int32
//          pattern count, each pattern string and Int32 rights
//   events: Int32 count; each name, description, run type (1 byte), Double start date, end date,
//          start time, end time, UInt16 interval followed by the Sunday and Monday flags again,
//          7 day flags, day of month, day of week, 12 month flags, Double last run
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/server/config.h"

namespace trelsa {

namespace {

// Reads the body and refuses anything its layout does not cover.
class TBodyReader {
 public:
  TBodyReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  uint8_t Byte(const char* What) {
    Need(1, What);
    return FData[FPos++];
  }
  bool Flag(const char* What) { return Byte(What) != 0; }
  uint16_t Word(const char* What) {
    Need(2, What);
    uint16_t v = DecodeFixed16(FData + FPos);
    FPos += 2;
    return v;
  }
  int32_t Int(const char* What) {
    Need(4, What);
    int32_t v = DecodeInt32(FData + FPos);
    FPos += 4;
    return v;
  }
  double Double(const char* What) {
    Need(8, What);
    double v = DecodeDouble(FData + FPos);
    FPos += 8;
    return v;
  }
  std::string String(const char* What) {
    int32_t length = Int(What);
    if (length < 0) Fail(What, "has a negative length");
    Need(static_cast<size_t>(length), What);
    std::string s(reinterpret_cast<const char*>(FData + FPos), static_cast<size_t>(length));
    FPos += static_cast<size_t>(length);
    return s;
  }
  // A count of entries that each take at least EntryBytes: more than the bytes left can hold is
  // damage, found before anything is allocated for it.
  int32_t Count(const char* What, size_t EntryBytes) {
    int32_t count = Int(What);
    if (count < 0) Fail(What, "has a negative count");
    if (static_cast<size_t>(count) > Left() / EntryBytes) Fail(What, "counts more entries than the body holds");
    return count;
  }
  void Skip(size_t Bytes, const char* What) {
    Need(Bytes, What);
    FPos += Bytes;
  }
  size_t Left() const { return FSize - FPos; }

  [[noreturn]] void Fail(const char* What, const char* How) {
    throw EConfigStoreError(std::string("the stored ") + What + " " + How + " (body offset " + std::to_string(FPos) +
                            ")");
  }

 private:
  void Need(size_t Bytes, const char* What) {
    if (Left() < Bytes) Fail(What, "runs past the end of the body");
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

class TBodyWriter {
 public:
  void Byte(uint8_t V) { FBuffer.push_back(V); }
  void Flag(bool V) { Byte(V ? 1 : 0); }
  void Word(uint16_t V) {
    uint8_t b[2];
    EncodeFixed16(b, V);
    FBuffer.insert(FBuffer.end(), b, b + 2);
  }
  void Int(int32_t V) {
    uint8_t b[4];
    EncodeInt32(b, V);
    FBuffer.insert(FBuffer.end(), b, b + 4);
  }
  void Double(double V) {
    uint8_t b[8];
    EncodeDouble(b, V);
    FBuffer.insert(FBuffer.end(), b, b + 8);
  }
  void String(const std::string& S) {
    if (S.size() > static_cast<size_t>(INT32_MAX)) throw rtl::Exception("a configuration text is too long to store");
    Int(static_cast<int32_t>(S.size()));
    FBuffer.insert(FBuffer.end(), S.begin(), S.end());
  }
  void Count(size_t N) {
    if (N > static_cast<size_t>(INT32_MAX)) throw rtl::Exception("too many configuration entries to store");
    Int(static_cast<int32_t>(N));
  }
  TByteBuffer Take() { return std::move(FBuffer); }

 private:
  TByteBuffer FBuffer;
};

void ReadAddresses(TBodyReader& R, std::vector<std::string>& List, const char* What) {
  int32_t count = R.Count(What, 4);
  List.clear();
  List.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) List.push_back(R.String(What));
}

void ReadPatterns(TBodyReader& R, TConfigPatterns& Patterns) {
  int32_t count = R.Count("user patterns", 8);
  for (int32_t i = 0; i < count; ++i) {
    std::string pattern = R.String("user pattern");
    int32_t rights = R.Int("user rights");
    Patterns.emplace(std::move(pattern), rights);
  }
}

void WritePatterns(TBodyWriter& W, const TConfigPatterns& Patterns) {
  W.Count(Patterns.size());
  for (const auto& [pattern, rights] : Patterns) {
    W.String(pattern);
    W.Int(rights);
  }
}

}  // namespace

TConfigData ParseConfigBody(const uint8_t* Body, size_t Size, int64_t Version) {
  TBodyReader r(Body, Size);
  TConfigData data;
  TServerConfig& server = data.Server;
  ReadAddresses(r, server.AuthorizedAddresses, "authorized addresses");
  ReadAddresses(r, server.BlockedAddresses, "blocked addresses");
  server.DenyLogins = r.Flag("server settings");
  server.MaxConnections = r.Word("server settings");
  server.Timeout = r.Word("server settings");
  server.DeadSessionInterval = r.Word("server settings");
  server.DeadSessionExpires = r.Word("server settings");
  server.MaxDeadSessions = r.Word("server settings");
  server.TemporaryDirectory = r.String("temporary directory");

  int32_t users = r.Count("users", 17);
  for (int32_t i = 0; i < users; ++i) {
    std::string name = r.String("user");
    TConfigUser user;
    user.FullName = r.String("user");
    user.Password = r.String("user");
    user.Description = r.String("user");
    user.Administrator = r.Flag("user");
    user.MaxConnections = Version >= ConfigUserLimitVersion ? r.Word("user") : 100;
    data.Users.emplace(std::move(name), std::move(user));
  }

  int32_t databases = r.Count("databases", 12);
  for (int32_t i = 0; i < databases; ++i) {
    std::string name = r.String("database");
    TConfigDatabase db;
    if (Version >= ConfigDbDescriptionVersion) db.Description = r.String("database");
    db.Path = r.String("database");
    ReadPatterns(r, db.AuthorizedUsers);
    data.Databases.emplace(std::move(name), std::move(db));
  }

  if (Version >= ConfigProceduresVersion) {
    int32_t procedures = r.Count("procedures", 8);
    for (int32_t i = 0; i < procedures; ++i) {
      std::string name = r.String("procedure");
      TConfigProcedure proc;
      if (Version >= ConfigProcDescriptionVersion) proc.Description = r.String("procedure");
      ReadPatterns(r, proc.AuthorizedUsers);
      data.Procedures.emplace(std::move(name), std::move(proc));
    }
  }

  int32_t events = r.Count("events", 74);
  for (int32_t i = 0; i < events; ++i) {
    std::string name = r.String("event");
    TConfigEvent event;
    TEventSchedule& s = event.Schedule;
    s.Description = r.String("event");
    s.RunType = r.Byte("event");
    s.StartDate = r.Double("event");
    s.EndDate = r.Double("event");
    s.StartTime = r.Double("event");
    s.EndTime = r.Double("event");
    s.Interval = r.Word("event");
    r.Skip(2, "event");  // the first two day flags again
    for (bool& day : s.Days) day = r.Flag("event");
    s.DayOfMonth = r.Byte("event");
    s.DayOfWeek = r.Byte("event");
    for (bool& month : s.Months) month = r.Flag("event");
    event.LastRun = r.Double("event");
    data.Events.emplace(std::move(name), std::move(event));
  }

  if (r.Left() != 0) r.Fail("body", "has bytes after its last section");
  return data;
}

TByteBuffer BuildConfigBody(const TConfigData& Data) {
  TBodyWriter w;
  const TServerConfig& server = Data.Server;
  w.Count(server.AuthorizedAddresses.size());
  for (const std::string& a : server.AuthorizedAddresses) w.String(a);
  w.Count(server.BlockedAddresses.size());
  for (const std::string& a : server.BlockedAddresses) w.String(a);
  w.Flag(server.DenyLogins);
  w.Word(server.MaxConnections);
  w.Word(server.Timeout);
  w.Word(server.DeadSessionInterval);
  w.Word(server.DeadSessionExpires);
  w.Word(server.MaxDeadSessions);
  w.String(server.TemporaryDirectory);

  w.Count(Data.Users.size());
  for (const auto& [name, user] : Data.Users) {
    w.String(name);
    w.String(user.FullName);
    w.String(user.Password);
    w.String(user.Description);
    w.Flag(user.Administrator);
    w.Word(user.MaxConnections);
  }

  w.Count(Data.Databases.size());
  for (const auto& [name, db] : Data.Databases) {
    w.String(name);
    w.String(db.Description);
    w.String(db.Path);
    WritePatterns(w, db.AuthorizedUsers);
  }

  w.Count(Data.Procedures.size());
  for (const auto& [name, proc] : Data.Procedures) {
    w.String(name);
    w.String(proc.Description);
    WritePatterns(w, proc.AuthorizedUsers);
  }

  w.Count(Data.Events.size());
  for (const auto& [name, event] : Data.Events) {
    const TEventSchedule& s = event.Schedule;
    w.String(name);
    w.String(s.Description);
    w.Byte(s.RunType);
    w.Double(s.StartDate);
    w.Double(s.EndDate);
    w.Double(s.StartTime);
    w.Double(s.EndTime);
    w.Word(s.Interval);
    w.Flag(s.Days[0]);
    w.Flag(s.Days[1]);
    for (bool day : s.Days) w.Flag(day);
    w.Byte(s.DayOfMonth);
    w.Byte(s.DayOfWeek);
    for (bool month : s.Months) w.Flag(month);
    w.Double(event.LastRun);
  }
  return w.Take();
}

TConfigData DecodeConfigFile(TDataEngine& Engine, void* Cipher, TByteBuffer FileBytes) {
  TByteBuffer& bytes = FileBytes;
  if (bytes.size() < 8) throw EConfigStoreError("too short to hold a configuration");
  int64_t version = DecodeInt64(bytes.data());
  if (version < ConfigFirstBodyVersion) {
    throw EConfigStoreError("written before version 4.00, whose layout is not read here");
  }
  if (version > ConfigWriteVersion) {
    throw EConfigStoreError("version number " + std::to_string(version) + ", later than this server writes");
  }
  size_t bodyBytes = bytes.size() - 8;
  if (bodyBytes > static_cast<size_t>(INT32_MAX)) throw EConfigStoreError("too large");
  TByteBuffer plain;
  try {
    Engine.Decrypt(Cipher, reinterpret_cast<char*>(bytes.data() + 8), static_cast<int32_t>(bodyBytes));
    plain = Engine.Decompress(bytes.data() + 8, static_cast<int32_t>(bodyBytes), MaxConfigBodyBytes);
  } catch (const std::exception&) {
    throw EConfigStoreError("cannot be deciphered and inflated: damaged, or keyed with another password");
  }
  return ParseConfigBody(plain.data(), plain.size(), version);
}

namespace {

// The largest file read; far beyond any real configuration.
constexpr int64_t MaxConfigFileBytes = 64 << 20;

std::string SystemReason() { return std::strerror(errno); }

// The whole file; raises rtl::Exception with the system's reason.
TByteBuffer ReadWholeFile(const std::string& Name) {
  TDiskFileHandle h = OpenDiskFile(Name, true, true, false, false);
  if (h < 0) throw rtl::Exception("cannot open " + Name + ": " + SystemReason());
  struct TCloser {
    TDiskFileHandle H;
    ~TCloser() { CloseDiskFile(H); }
  } closer{h};
  int64_t size = GetDiskFileSize(h);
  if (size < 0) throw rtl::Exception("cannot read " + Name + ": " + SystemReason());
  if (size > MaxConfigFileBytes) throw rtl::Exception(Name + " is larger than any configuration");
  TByteBuffer bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    int32_t n = ReadDiskFileAt(h, static_cast<int64_t>(done), bytes.data() + done,
                               static_cast<int32_t>(bytes.size() - done));
    if (n < 0) throw rtl::Exception("cannot read " + Name + ": " + SystemReason());
    if (n == 0) throw rtl::Exception("cannot read " + Name + ": it became shorter while being read");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

// Replaces the file with the bytes so that a reader finds the old content or the new, never a
// part: a temporary file beside it is written and flushed, then renamed over it.
void ReplaceFile(const std::string& Name, const TByteBuffer& Bytes) {
  std::string temp = Name + ".tmp";
  DeleteDiskFile(temp);  // left over from a write that was cut short
  TDiskFileHandle h = CreateNewDiskFile(temp, false, false);
  if (h < 0) throw rtl::Exception("cannot create " + temp + ": " + SystemReason());
  std::string failure;
  size_t done = 0;
  while (failure.empty() && done < Bytes.size()) {
    int32_t n = WriteDiskFile(h, Bytes.data() + done, static_cast<int32_t>(Bytes.size() - done));
    if (n <= 0) {
      failure = "cannot write " + temp + ": " + (n < 0 ? SystemReason() : std::string("nothing written"));
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (failure.empty() && !FlushDiskFile(h)) failure = "cannot flush " + temp + ": " + SystemReason();
  if (!CloseDiskFile(h) && failure.empty()) failure = "cannot close " + temp + ": " + SystemReason();
  if (failure.empty()) {
    std::error_code ec;
    std::filesystem::rename(temp, Name, ec);
    if (ec) failure = "cannot rename " + temp + " to " + Name + ": " + ec.message();
  }
  if (!failure.empty()) {
    DeleteDiskFile(temp);
    throw rtl::Exception(failure);
  }
}

}  // namespace

TConfiguration::TStoreStamp TConfiguration::StampOf(const std::string& FileName) {
  TStoreStamp stamp;
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0) return stamp;
  stamp.Exists = true;
  stamp.Device = static_cast<uint64_t>(st.st_dev);
  stamp.Inode = static_cast<uint64_t>(st.st_ino);
  stamp.Size = static_cast<int64_t>(st.st_size);
  stamp.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool TConfiguration::HoldStore(std::string& Reason) {
  std::lock_guard<TCriticalSection> lock(FSection);
  if (FStoreLock >= 0) return true;
  const std::string name = FFileName + ".lock";
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    Reason = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    Reason = error == EWOULDBLOCK ? "the store " + FFileName + " is in use by a running server"
                                  : "cannot lock " + name + ": " + std::strerror(error);
    return false;
  }
  FStoreLock = fd;
  return true;
}

void TConfiguration::ReleaseStore() {
  std::lock_guard<TCriticalSection> lock(FSection);
  if (FStoreLock < 0) return;
  ::close(FStoreLock);  // the lock goes with the descriptor
  FStoreLock = -1;
}

void TConfiguration::ReadStore() {
  // Taken before the read: a change while reading is a change not read.
  FStamp = StampOf(FFileName);
  FStampKnown = true;
  if (!DiskFileExists(FFileName)) {
    std::error_code ec;
    // Something that is there but is no plain file (a folder, a dangling link) is no missing file.
    if (std::filesystem::symlink_status(FFileName, ec).type() != std::filesystem::file_type::not_found) {
      throw EConfigStoreError(FFileName + " is not a readable file");
    }
    SetDefault();
    return;
  }
  TByteBuffer bytes;
  try {
    bytes = ReadWholeFile(FFileName);
  } catch (const rtl::Exception& e) {
    throw EConfigStoreError(e.Message());
  }
  try {
    FData = DecodeConfigFile(FEngine, FCipher.Data(), std::move(bytes));
  } catch (const EConfigStoreError& e) {
    throw EConfigStoreError(FFileName + ": " + e.Message());
  }
}

void TConfiguration::ReadFromFile() {
  std::lock_guard<TCriticalSection> lock(FSection);
  try {
    ReadStore();
  } catch (const std::exception& e) {
    FStoreRefused = true;
    FIsDirty = false;
    std::string reason = e.what();
    Log(lcError, "Configuration file corrupted or invalid, server not started - " + reason);
    throw EConfigStoreError("Configuration file corrupted or invalid: " + reason);
  }
  FIsDirty = false;
}

void TConfiguration::WriteStore() {
  TByteBuffer body = BuildConfigBody(FData);
  if (body.size() > static_cast<size_t>(INT32_MAX)) throw rtl::Exception("the configuration is too large to store");
  TByteBuffer packed = FEngine.Compress(body.data(), static_cast<int32_t>(body.size()), 9);
  FEngine.Encrypt(FCipher.Data(), reinterpret_cast<char*>(packed.data()), static_cast<int32_t>(packed.size()));
  TByteBuffer file(8 + packed.size());
  EncodeInt64(file.data(), ConfigWriteVersion);
  std::memcpy(file.data() + 8, packed.data(), packed.size());

  if (FStampKnown && !(StampOf(FFileName) == FStamp))
    throw rtl::Exception("the store " + FFileName + " was changed by another program since it was read; it is "
                         "kept as it is");
  if (DiskFileExists(FFileName)) ReplaceFile(ConfigBackupFileNameFor(FFileName), ReadWholeFile(FFileName));
  ReplaceFile(FFileName, file);
  if (FStampKnown) FStamp = StampOf(FFileName);
}

bool TConfiguration::WriteToFile() {
  std::lock_guard<TCriticalSection> lock(FSection);
  if (!FIsDirty) return true;
  if (FFileName.empty()) return false;
  if (FStoreRefused) {
    Log(lcError, "Server could not save configuration file to disk - the stored configuration could not be read "
                 "and is kept as it is");
    return false;
  }
  try {
    WriteStore();
  } catch (const std::exception& e) {
    Log(lcError, std::string("Server could not save configuration file to disk - ") + e.what());
    return false;
  }
  FIsDirty = false;
  return true;
}

}  // namespace trelsa
