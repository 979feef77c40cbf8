// Opening and checking Advantage table and memo files, and reading their records and memo values.
#include "platform/ads/adt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ads/ads_names.h"

namespace ads {

namespace {

constexpr const char* kTableSignature = "Advantage Table";
constexpr const char* kDictionarySignature = "ADS Data Dictionary";

bool IsMemoType(TAdtFieldType type) {
  return type == aftMemo || type == aftBinary || type == aftImage || type == aftNMemo;
}

// Whether `width` bytes suit the type with declared length `length`.
bool WidthFits(TAdtFieldType type, uint32_t width, uint16_t length) {
  switch (type) {
    case aftLogical: return width == 1 && length == 1;
    case aftNumeric: return width >= 2 && width <= 32 && width == length;
    case aftDate:
    case aftInteger:
    case aftTime:
    case aftAutoInc: return width == 4 && width == length;
    case aftShortInt: return width == 2 && width == length;
    case aftDouble:
    case aftTimeStamp:
    case aftCurDouble:
    case aftMoney:
    case aftLongInt:
    case aftRowVersion:
    case aftModTime: return width == 8 && width == length;
    case aftGuid: return width == 16 && width == length;
    case aftCharacter:
    case aftCiCharacter:
    case aftRaw:
    case aftVarCharOld: return width >= 1 && width <= TAdtHeader::kMaxRecordLength && width == length;
    case aftMemo:
    case aftBinary:
    case aftNMemo: return (width == 9 || width == 16) && width == length;
    case aftImage: return width == 9 && width == length;
    case aftVarCharFox:
    case aftVarBinaryFox: return width >= 3 && (width == length || width == length + 2u);
    case aftNChar: return width >= 2 && width % 2 == 0 && (width == length || width == 2u * length);
    case aftNVarChar: return width >= 4 && width % 2 == 0 && (width == length || width == 2u * length + 2u);
  }
  return false;
}

bool KnownType(uint16_t code) {
  return (code >= 1 && code <= 8) || (code >= 10 && code <= 24) || (code >= 26 && code <= 29);
}

// "1 record", "5 records", "no records".
std::string Count(uint64_t n, const char* noun) {
  if (n == 0) return std::string("no ") + noun + "s";
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Hex2(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[(value >> 4) & 15], digits[value & 15]};
}

}  // namespace

const char* AdtFieldTypeName(TAdtFieldType type) {
  switch (type) {
    case aftLogical: return "Logical";
    case aftNumeric: return "Numeric";
    case aftDate: return "Date";
    case aftCharacter: return "Character";
    case aftMemo: return "Memo";
    case aftBinary: return "Binary";
    case aftImage: return "Image";
    case aftVarCharOld: return "VarChar";
    case aftDouble: return "Double";
    case aftInteger: return "Integer";
    case aftShortInt: return "ShortInt";
    case aftTime: return "Time";
    case aftTimeStamp: return "TimeStamp";
    case aftAutoInc: return "AutoInc";
    case aftRaw: return "Raw";
    case aftCurDouble: return "CurDouble";
    case aftMoney: return "Money";
    case aftLongInt: return "LongInt";
    case aftCiCharacter: return "CiCharacter";
    case aftRowVersion: return "RowVersion";
    case aftModTime: return "ModTime";
    case aftVarCharFox: return "VarCharFox";
    case aftVarBinaryFox: return "VarBinaryFox";
    case aftNChar: return "NChar";
    case aftNVarChar: return "NVarChar";
    case aftNMemo: return "NMemo";
    case aftGuid: return "GUID";
  }
  return "unknown";
}

void TAdtHeader::DecodeFrom(const uint8_t* data) {
  const char* text = reinterpret_cast<const char*>(data);
  Signature.assign(text, strnlen(text, 20));
  TableKind = data[20];
  RecordCount = GetU32(data + 24);
  HeaderLength = GetU32(data + 32);
  RecordLength = GetU32(data + 36);
  DeletedCount = GetU32(data + 48);
  Flags = GetU16(data + 88);
  Marker356 = GetU16(data + 356);
  FieldCount = GetU16(data + 358);
}

TAdtFile::TAdtFile(const std::string& path, TAdtFileKind kind) : FPath(path) {
  FHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) throw EADSDatabaseError("cannot open the table " + path + ": " + std::strerror(errno));
  try {
    struct stat st{};
    if (::fstat(FHandle, &st) != 0) throw EADSDatabaseError("cannot read the size of " + path);
    if (!S_ISREG(st.st_mode)) throw EADSDatabaseError(path + " is not a file");
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize < TAdtHeader::kEncodedLength) RaiseDamaged("the file is shorter than a table header");
    uint8_t raw[TAdtHeader::kEncodedLength];
    ReadAt(FHandle, 0, raw, sizeof raw, FPath);
    FHeader.DecodeFrom(raw);
    const char* expected = kind == afkDictionary ? kDictionarySignature : kTableSignature;
    bool signatureOk = FHeader.Signature == expected;
    for (size_t i = FHeader.Signature.size(); signatureOk && i < 20; ++i) signatureOk = raw[i] == 0;
    if (!signatureOk)
      throw EADSDatabaseError(path + (kind == afkDictionary ? " is not an Advantage data dictionary"
                                                            : " is not an Advantage table"));
    CheckHeader(fileSize);
    ReadDescriptors();
    CheckRecordsFit(fileSize);
    OpenMemoFile(kind);
  } catch (...) {
    if (FMemoHandle >= 0) ::close(FMemoHandle);
    ::close(FHandle);
    throw;
  }
}

namespace {

// Reads length bytes at offset: 0, -1 when the file ends first, else the errno of the failed read.
int ReadFully(int fd, uint64_t offset, uint8_t* out, size_t length) {
  for (size_t done = 0; done < length;) {
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno != 0 ? errno : EIO;
    if (got == 0) return -1;
    done += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

// Reads one window ahead into a buffer of its own on its own thread, so that the copy out of the
// page cache (or the disk read) of the next window overlaps the decoding of the current one. The
// window is read in chunks that either thread claims: when the reader reaches a window that is
// not read yet (its thread had no processor meanwhile, as on a busy machine), it reads the
// chunks not begun itself and waits only for those in hand, so no chunk is read twice and a
// slow thread costs no more than the reading it did not do. An error of the read (the file cut
// short meanwhile) is raised when the reader takes the window, where reading it then would have
// raised it.
class TAdtFile::TReadAhead {
 public:
  explicit TReadAhead(int handle) : FHandle(handle), FThread([this] { Run(); }) {}
  ~TReadAhead() {
    if (FStarted) Finish(false);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Starts reading `bytes` at `offset`, records `first` on, in place of the read before (which
  // the reader has taken, or drops now).
  void Start(uint32_t first, uint32_t count, uint64_t offset, size_t bytes) {
    if (FStarted) Finish(false);
    if (bytes > FCapacity) {
      FBuffer.reset();
      FBuffer.reset(new uint8_t[bytes + kWindowSlack]);
      std::memset(FBuffer.get() + bytes, 0, kWindowSlack);  // past the records; a shorter last window leaves older ones
      FCapacity = bytes;
    }
    FFirst = first;
    FCount = count;
    FOffset = offset;
    FBytes = bytes;
    FChunks = static_cast<uint32_t>((bytes + kChunkBytes - 1) / kChunkBytes);
    FFinished.store(0, std::memory_order_relaxed);
    FError.store(0, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStartedGeneration = ++FGeneration;
      // Released: a thread that claims a chunk of this read sees the fields above.
      FClaims.store(static_cast<uint64_t>(FGeneration) << 32 | static_cast<uint64_t>(FChunks) << 16,
                    std::memory_order_release);
    }
    FWake.notify_one();
    FStarted = true;
  }

  // When the read started is of records first..first+count-1: completes it (see the class) and
  // swaps its buffer with `window` (and their capacities); the error of the read is given in
  // `error` (-1 for an early end of the file, else errno), 0 when there is none, and the buffers
  // are then left as they are. False for any other records, whose read is dropped.
  bool Take(uint32_t first, uint32_t count, std::unique_ptr<uint8_t[]>& window, size_t& capacity, int& error) {
    if (!FStarted) return false;
    const bool wanted = FFirst == first && FCount == count;
    Finish(wanted);
    if (!wanted) return false;
    error = FError.load(std::memory_order_relaxed);
    if (error == 0) {
      std::swap(FBuffer, window);
      std::swap(FCapacity, capacity);
    }
    return true;
  }

 private:
  static constexpr size_t kChunkBytes = 128 * 1024;
  static_assert(kWindowBytes / kChunkBytes < 0xFFFF, "a window's chunks are counted in 16 bits");

  // Claims the next chunk of read `generation`: its index, or -1 when that read has none left
  // (or is no longer the current one). Generation, chunk count and next chunk are one word, so
  // that a claim never mistakes one read's chunks for another's.
  int Claim(uint32_t generation, uint32_t& chunks) {
    uint64_t claims = FClaims.load(std::memory_order_acquire);
    for (;;) {
      chunks = static_cast<uint32_t>(claims >> 16) & 0xFFFF;
      const uint32_t next = static_cast<uint32_t>(claims) & 0xFFFF;
      if (static_cast<uint32_t>(claims >> 32) != generation || next >= chunks) return -1;
      if (FClaims.compare_exchange_weak(claims, claims + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        return static_cast<int>(next);
    }
  }

  // Reads a claimed chunk; the first error of the read is kept.
  void ReadChunk(int index) {
    const size_t from = static_cast<size_t>(index) * kChunkBytes, to = std::min(FBytes, from + kChunkBytes);
    int error = ReadFully(FHandle, FOffset + from, FBuffer.get() + from, to - from);
    int none = 0;
    if (error != 0) FError.compare_exchange_strong(none, error, std::memory_order_relaxed);
  }

  // The reader's end of the current read: the chunks not begun are read here (or, for a read
  // dropped, left unread), then those the thread has in hand are waited for.
  void Finish(bool read) {
    FStarted = false;
    uint32_t chunks;
    for (int index; (index = Claim(FStartedGeneration, chunks)) >= 0;) {
      if (read) ReadChunk(index);
      FFinished.fetch_add(1, std::memory_order_acq_rel);
    }
    if (FFinished.load(std::memory_order_acquire) == FChunks) return;
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [&] { return FFinished.load(std::memory_order_acquire) == FChunks; });
  }

  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    uint32_t seen = 0;  // the first read may be started before this thread waits for it
    for (;;) {
      FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
      lock.unlock();
      bool last = false;
      uint32_t chunks;
      for (int index; (index = Claim(seen, chunks)) >= 0;) {
        ReadChunk(index);
        last = FFinished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks;
      }
      lock.lock();
      if (last) FDone.notify_all();  // under the lock: a reader about to wait sees the count first
    }
  }

  const int FHandle;
  std::mutex FLock;
  std::condition_variable FWake;  // a read to do, or the end
  std::condition_variable FDone;  // the last chunk of a read was read by the thread
  bool FStop = false;
  uint32_t FGeneration = 0;  // of the current read; changed under FLock
  uint32_t FStartedGeneration = 0;  // the same, the reader's copy
  // The current read: set by Start before the read is published, unchanged while any chunk of it
  // is claimed and not finished.
  bool FStarted = false;  // the reader's: a read started and not yet taken or dropped
  uint32_t FFirst = 0;
  uint32_t FCount = 0;
  uint64_t FOffset = 0;
  size_t FBytes = 0;
  uint32_t FChunks = 0;
  std::atomic<uint64_t> FClaims{0};      // generation << 32 | chunk count << 16 | next chunk
  std::atomic<uint32_t> FFinished{0};    // chunks of the current read finished
  std::atomic<int> FError{0};
  std::unique_ptr<uint8_t[]> FBuffer;
  size_t FCapacity = 0;
  std::thread FThread;  // last: it runs once the members above are made
};

TAdtFile::~TAdtFile() {
  FReadAhead.reset();  // its read uses the handle
  if (FMemoHandle >= 0) ::close(FMemoHandle);
  if (FHandle >= 0) ::close(FHandle);
}

void TAdtFile::RaiseDamaged(const std::string& what) const {
  throw EADSDatabaseError("table " + FPath + " is damaged: " + what);
}

void TAdtFile::RaiseUnreadable(const std::string& what) const {
  throw EADSDatabaseError("table " + FPath +
                          " is encrypted (or uses a newer format) and cannot be read without the Advantage engine (" +
                          what + ")");
}

void TAdtFile::ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length, const std::string& fileName) const {
  if (const int error = ReadFully(fd, offset, out, length)) RaiseReadError(error, fileName);
}

void TAdtFile::RaiseReadError(int error, const std::string& fileName) const {
  if (error < 0) throw EADSDatabaseError(fileName + " is damaged: it ends early (it was truncated)");
  throw EADSDatabaseError("cannot read " + fileName + ": " + std::strerror(error));
}

// Only the version bytes tell a newer format; a header that is merely inconsistent is damage.
void TAdtFile::CheckHeader(uint64_t fileSize) {
  const TAdtHeader& h = FHeader;
  if ((h.TableKind != 1 && h.TableKind != 2) || h.Marker356 != 4)
    RaiseUnreadable("unknown table version " + std::to_string(h.TableKind) + "/" + std::to_string(h.Marker356));
  if (h.HeaderLength < TAdtHeader::kEncodedLength + TAdtHeader::kDescriptorLength ||
      (h.HeaderLength - TAdtHeader::kEncodedLength) % TAdtHeader::kDescriptorLength != 0 ||
      (h.HeaderLength - TAdtHeader::kEncodedLength) / TAdtHeader::kDescriptorLength != h.FieldCount)
    RaiseDamaged("the header length " + std::to_string(h.HeaderLength) + " does not match its " +
                 Count(h.FieldCount, "field") + " (400 bytes and 200 per field)");
  if (h.FieldCount > TAdtHeader::kMaxFieldCount)
    RaiseDamaged("the header counts " + Count(h.FieldCount, "field") + ", more than " +
                 std::to_string(TAdtHeader::kMaxFieldCount));
  if (h.RecordLength < 6 || h.RecordLength > TAdtHeader::kMaxRecordLength)
    RaiseDamaged("the record length " + std::to_string(h.RecordLength) + " is outside 6 to " +
                 std::to_string(TAdtHeader::kMaxRecordLength));
  if (h.HeaderLength > fileSize) RaiseDamaged("the file ends inside its field descriptors (it was truncated)");
}

// A body that ends inside a record was cut short; whole records fewer than the header counts
// may as well be a wrong count, so that is said as it is. Bytes past the counted records are
// not read.
void TAdtFile::CheckRecordsFit(uint64_t fileSize) {
  const TAdtHeader& h = FHeader;
  const uint64_t body = fileSize - h.HeaderLength;
  const uint64_t whole = body / h.RecordLength;
  if (h.RecordCount > whole) {
    if (body % h.RecordLength != 0)
      RaiseDamaged("the file ends inside record " + std::to_string(whole + 1) + " of the " +
                   std::to_string(h.RecordCount) + " its header counts (it was truncated)");
    RaiseDamaged("the header counts " + Count(h.RecordCount, "record") + " of " + std::to_string(h.RecordLength) +
                 " bytes, but the file holds " + Count(whole, "record") +
                 ": the record count and the file size disagree");
  }
  if (h.DeletedCount > h.RecordCount)
    RaiseDamaged("the header counts " + Count(h.DeletedCount, "deleted record") + " among " +
                 Count(h.RecordCount, "record"));
}

void TAdtFile::ReadDescriptors() {
  const uint32_t count = FHeader.FieldCount;
  std::vector<uint8_t> raw(static_cast<size_t>(count) * TAdtHeader::kDescriptorLength);
  ReadAt(FHandle, TAdtHeader::kEncodedLength, raw.data(), raw.size(), FPath);
  // A dictionary may encrypt the descriptors of its tables, which then show no readable names or
  // types; a free table's descriptors are always plain, so there they are damage.
  auto unreadableDescriptor = [&](const std::string& what) {
    if (FHeader.TableKind == 2) RaiseUnreadable(what);
    RaiseDamaged(what);
  };
  FFields.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* d = raw.data() + static_cast<size_t>(i) * TAdtHeader::kDescriptorLength;
    TAdtFieldDef& f = FFields[i];
    const char* name = reinterpret_cast<const char*>(d);
    f.Name.assign(name, strnlen(name, 128));
    const std::string where = "field " + std::to_string(i + 1);
    if (f.Name.empty()) unreadableDescriptor(where + " has no name");
    for (unsigned char ch : f.Name)
      if (ch < 0x20 || ch == 0x7F || ch == ';' || ch == ',') unreadableDescriptor(where + " has an unreadable name");
    uint16_t code = GetU16(d + 129);
    if (!KnownType(code)) unreadableDescriptor("field \"" + f.Name + "\" has the unknown type code " + std::to_string(code));
    f.FieldType = static_cast<TAdtFieldType>(code);
    f.Offset = GetU32(d + 131);
    f.Length = GetU16(d + 135);
    f.Decimals = d[139];
  }
  // The layout rule: the first field at 5, each next one where the previous ends, the last
  // ending at the record's end. Widths come from the offsets and must match the declared lengths.
  const uint32_t recordLength = FHeader.RecordLength;
  for (uint32_t i = 0; i < count; ++i) {
    TAdtFieldDef& f = FFields[i];
    const std::string name = "field \"" + f.Name + "\"";
    const uint32_t expectedStart = i == 0 ? 5u : FFields[i - 1].Offset + FFields[i - 1].Width;
    if (f.Offset != expectedStart)
      RaiseDamaged(name + " starts at byte " + std::to_string(f.Offset) + " of the record, not at " +
                   std::to_string(expectedStart) + (i == 0 ? "" : " where the field before it ends"));
    if (f.Offset >= recordLength)
      RaiseDamaged(name + " starts at byte " + std::to_string(f.Offset) + ", past the record length " +
                   std::to_string(recordLength));
    const bool last = i + 1 == count;
    const uint32_t end = last ? recordLength : FFields[i + 1].Offset;
    if (end <= f.Offset || end > recordLength)
      RaiseDamaged("field \"" + FFields[i + 1].Name + "\" starts at byte " + std::to_string(end) + ", " +
                   (end > recordLength ? "past the record length " + std::to_string(recordLength)
                                       : "not after " + name + " at byte " + std::to_string(f.Offset)));
    f.Width = end - f.Offset;
    if (!WidthFits(f.FieldType, f.Width, f.Length))
      RaiseDamaged(name + " of type " + AdtFieldTypeName(f.FieldType) + " has the length " + std::to_string(f.Length) +
                   " but " + std::to_string(f.Width) + " bytes up to " +
                   (last ? "the record length " + std::to_string(recordLength) : "the next field"));
    for (uint32_t j = 0; j < i; ++j)
      if (AdsSameText(FFields[j].Name, f.Name)) RaiseDamaged("the field name \"" + f.Name + "\" occurs twice");
  }
}

void TAdtFile::OpenMemoFile(TAdtFileKind kind) {
  bool hasMemoFields = std::any_of(FFields.begin(), FFields.end(), [](const TAdtFieldDef& f) { return IsMemoType(f.FieldType); });
  if (!hasMemoFields && (FHeader.Flags & 0x01) == 0) return;
  std::string fileName = AdsExtractFileName(FPath);
  std::string folder = FPath.substr(0, FPath.size() - fileName.size());
  size_t dot = fileName.find_last_of('.');
  std::string memoName = (dot == std::string::npos ? fileName : fileName.substr(0, dot)) +
                         (kind == afkDictionary ? ".am" : ".adm");
  FMemoPath = FindFileNoCase(folder.empty() ? "." : folder.substr(0, folder.size() - 1), memoName);
  if (FMemoPath.empty() || !AdsFileExists(FMemoPath))
    RaiseDamaged("its memo file " + memoName + " is missing");
  FMemoHandle = ::open(FMemoPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (FMemoHandle < 0) throw EADSDatabaseError("cannot open the memo file " + FMemoPath + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(FMemoHandle, &st) != 0) throw EADSDatabaseError("cannot read the size of " + FMemoPath);
  FMemoSize = static_cast<uint64_t>(st.st_size);
  if (FMemoSize < 8) throw EADSDatabaseError("memo file " + FMemoPath + " is damaged: it is shorter than its header");
  uint8_t head[8];
  ReadAt(FMemoHandle, 0, head, sizeof head, FMemoPath);
  FMemoBlockSize = GetU32BE(head + 4);
  if (FMemoBlockSize < 8 || FMemoBlockSize > 32768)
    throw EADSDatabaseError("memo file " + FMemoPath + " is damaged: its block size " + std::to_string(FMemoBlockSize) +
                            " is outside 8 to 32768");
}

void TAdtFile::PreferWholeFile() {
  const uint64_t bytes = static_cast<uint64_t>(FHeader.RecordCount) * FHeader.RecordLength;
  if (FHeader.RecordCount == 0 || bytes > kWholeFileBytes) return;
  if (FWindowFirst == 1 && FWindowCount == FHeader.RecordCount) return;
  DropWindow();
  ReadAt(FHandle, FHeader.HeaderLength, WindowOfSize(static_cast<size_t>(bytes)), static_cast<size_t>(bytes), FPath);
  FWindowFirst = 1;
  FWindowCount = FHeader.RecordCount;
}

const uint8_t* TAdtFile::ReadRecordFromDisk(uint32_t recNo) {
  if (recNo < 1 || recNo > FHeader.RecordCount)
    throw EADSDatabaseError("record " + std::to_string(recNo) + " is outside the table " + FPath);
  const uint32_t rl = FHeader.RecordLength;
  // Reading on from the window fills a large one, each way; a jump reads the one record.
  const uint32_t span = std::max<uint32_t>(1, static_cast<uint32_t>(kWindowBytes / rl));
  uint32_t first = recNo, n = 1;
  const bool forward = (FWindowCount > 0 && recNo == FWindowFirst + FWindowCount) || recNo == 1;
  if (forward) {
    n = std::min(span, FHeader.RecordCount - recNo + 1);
  } else if (FWindowCount > 0 && recNo + 1 == FWindowFirst) {
    first = recNo >= span ? recNo - span + 1 : 1;
    n = recNo - first + 1;
  }
  DropWindow();
  const size_t bytes = static_cast<size_t>(n) * rl;
  int error = 0;
  if (FReadAhead && FReadAhead->Take(first, n, FWindow, FWindowCapacity, error)) {
    if (error != 0) RaiseReadError(error, FPath);
  } else {
    ReadAt(FHandle, FHeader.HeaderLength + static_cast<uint64_t>(first - 1) * rl, WindowOfSize(bytes), bytes, FPath);
  }
  FWindowFirst = first;
  FWindowCount = n;
  // Reading on from here, the next window is read meanwhile.
  const uint32_t next = first + n;
  if (forward && n > 1 && next <= FHeader.RecordCount) {
    const uint32_t count = std::min(span, FHeader.RecordCount - next + 1);
    if (!FReadAhead) {
      try {
        FReadAhead = std::make_unique<TReadAhead>(FHandle);
      } catch (const std::system_error&) {
        return FWindow.get() + static_cast<size_t>(recNo - first) * rl;  // no thread to be had: read as it comes
      }
    }
    FReadAhead->Start(next, count, FHeader.HeaderLength + static_cast<uint64_t>(next - 1) * rl, static_cast<size_t>(count) * rl);
  }
  return FWindow.get() + static_cast<size_t>(recNo - first) * rl;
}

uint8_t* TAdtFile::WindowOfSize(size_t bytes) {
  if (bytes > FWindowCapacity) {
    FWindow.reset();
    FWindow.reset(new uint8_t[bytes + kWindowSlack]);
    std::memset(FWindow.get() + bytes, 0, kWindowSlack);
    FWindowCapacity = bytes;
  }
  return FWindow.get();
}

bool TAdtFile::CheckRecordFlags(uint8_t flags, uint32_t recNo) const {
  if (flags & ~0x07u)
    RaiseUnreadable("record " + std::to_string(recNo) + " has the unknown flags 0x" + Hex2(flags));
  if (flags & 0x01) return false;
  if (flags & 0x02) RaiseUnreadable("record " + std::to_string(recNo) + " is encrypted");
  return true;
}

std::string TAdtFile::ReadMemo(const TAdtFieldDef& field, const uint8_t* reference) {
  uint32_t block = GetU32(reference);
  uint32_t length = GetU32(reference + 4);
  if (length == 0) return {};
  if (FMemoHandle < 0) RaiseDamaged("field \"" + field.Name + "\" refers to a memo file that is missing");
  uint64_t start = static_cast<uint64_t>(block) * FMemoBlockSize;
  if (block == 0 || length > kMaxMemoLength || start + length > FMemoSize)
    throw EADSDatabaseError("memo file " + FMemoPath + " is damaged: a value of field \"" + field.Name +
                            "\" of " + FPath + " lies past its end (block " + std::to_string(block) + ", " +
                            std::to_string(length) + " bytes)");
  std::string out(length, '\0');
  ReadAt(FMemoHandle, start, reinterpret_cast<uint8_t*>(out.data()), length, FMemoPath);
  return out;
}

}  // namespace ads
