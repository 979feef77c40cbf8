// Streams: the shared buffer helpers of TStream, the memory stream and the POSIX file stream.
#include "platform/rtl/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rtl {

// Gets the size by seeking to the end and then seeking back. It relies on Seek returning the new
// absolute position. TMemoryStream overrides this with its buffer length.
int64_t TStream::GetSize() {
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  // Restores the caller's position. Without this, any GetSize call, such as the one in CopyFrom,
  // would leave the stream at its end.
  Seek(position, soBeginning);
  return size;
}

// Loops because Read may return fewer bytes than asked. A result of zero or less means no
// progress, so it raises instead of spinning. For example, asking 10 bytes from a memory stream
// with 4 left copies those 4, moves the position, then gets 0 and raises EReadError.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

// Same loop as ReadBuffer. TFileStream::Write returns -1 when nothing at all could be written, and
// that ends here as EWriteError.
void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source. The source is rewound first, so its earlier position is
  // lost. A negative count returns 0 and touches neither stream.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  // Copies in chunks of at most kChunk bytes, and the buffer is only as large as the first chunk
  // needs. For count 100000 the chunks are 61440 and then 38560 bytes.
  constexpr int64_t kChunk = 61440;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  int64_t copied = 0;
  while (copied < count) {
    int64_t n = std::min(count - copied, kChunk);
    // If the source runs short, ReadBuffer raises EReadError. Chunks written before that stay
    // written in this stream.
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    copied += n;
  }
  return copied;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Returns 0 at or beyond the end. This includes a position that Seek placed past the buffer.
  int64_t size = GetSize();
  if (count <= 0 || FPosition >= size) return 0;
  int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing beyond the end grows FData, and the vector fills the new bytes with zeros. For
  // example, with size 4 and position 10, a 2-byte write resizes to 12 and bytes 4 to 9 become 0.
  int64_t end = FPosition + count;
  if (end > GetSize()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // soCurrent and soEnd accept negative offsets; only the resulting absolute position is checked.
  int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : GetSize());
  int64_t position = base + offset;
  // A position before the start is refused; one past the end is allowed (a write there fills
  // the gap with zeros).
  if (position < 0) throw EStreamError("Invalid stream position");
  FPosition = position;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  FData.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end. Growing leaves it where it was.
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Always reads the whole source from its start, whatever its position was, and replaces this
  // stream's contents.
  source.SetPosition(0);
  int64_t size = source.GetSize();
  // Sizing FData first lets ReadBuffer fill the vector in place, with no temporary copy.
  SetSize(size);
  if (size > 0) source.ReadBuffer(FData.data(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  // Writes all of FData at dest's current position, ignoring FPosition. An empty buffer writes
  // nothing.
  if (!FData.empty()) dest.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // The file stream's destructor closes the descriptor at the end of the scope, also when loading
  // throws.
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  // fmCreate truncates an existing file, so saving replaces its contents rather than appending.
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName) {
  // fmCreate is compared as a whole value. Every other mode is decoded from its low two bits.
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  // In the low two bits, 1 selects write-only and 2 read-write; 0 and 3 both open read-only.
  int access = (mode & 3) == fmOpenWrite ? O_WRONLY : ((mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY);
  FHandle = ::open(fileName.c_str(), access | O_CLOEXEC);
  if (FHandle >= 0) {
    struct stat st {};
    // A directory can be opened read-only. Closing it and setting EISDIR makes the EFOpenError
    // below give a directory reason.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      errno = EISDIR;
    }
  }
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

// Only a valid descriptor is closed. Copying is deleted, so each descriptor has one owner.
TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < count) {
    // Loops because read may return fewer bytes than asked. It retries on EINTR and stops at end
    // of file (0).
    ssize_t n = ::read(FHandle, p + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    // After a later error, the bytes already read are reported. -1 is returned only when nothing
    // was read, and ReadBuffer turns it into EReadError.
    if (n < 0) return total > 0 ? total : -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (total < count) {
    ssize_t n = ::write(FHandle, p + total, static_cast<size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return total > 0 ? total : -1;
    total += n;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  // lseek allows positions past the end of the file. A negative target or a failed call comes back
  // negative and raises.
  off_t position = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (position < 0) throw EStreamError("Invalid stream position");
  return position;
}

void TFileStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  // ftruncate either cuts the file or extends it with zero bytes.
  if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
    throw EStreamError("Cannot set the size of file \"" + FFileName + "\". " + std::strerror(errno));
  // Matches TMemoryStream by clamping the position when the file shrinks below it.
  if (GetPosition() > size) Seek(size, soBeginning);
}

}  // namespace rtl
