// Raising table errors, the password cipher and the in-memory file store.
#include "engine/core/files/tablefile.h"

#include <cstring>

namespace trelsa {

// Raises table errors, keys the table cipher and stores table files. RaiseTableError hands the
// error to the published engine first and otherwise raises the record itself. TPasswordCipher keys
// the engine's crypto with the password's MD5 digest. TEngineFileStore moves bytes under the
// file's section and keeps a copy of the 512-byte header after any whole-header transfer at offset
// 0, dropping that copy when a write or truncation touches the header. TMemoryFileStore keeps a
// zero-filled, growable byte vector.
void RaiseTableError(uint16_t code, const TErrorContext& context) {
  if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(code, context);
  // Reached when no engine is published or its RaiseError returned, so the function still never
  // returns normally.
  TErrorRecord record;
  record.ErrorNumber = code;
  record.Context = context;
  RaiseEngineError(record);
}

void RaiseTableError(uint16_t code, const std::string& tableName) {
  TErrorContext context;
  context.TableName = tableName;
  RaiseTableError(code, context);
}

void EncodeDigest(uint8_t* dst, const TMD5Digest& digest) { MD5DigestToBytes(digest, dst); }
TMD5Digest DecodeDigest(const uint8_t* src) { return MD5DigestFromBytes(src); }

TPasswordCipher::TPasswordCipher(TDataEngine& engine, const std::string& password)
    : FEngine(engine), FDigest(MD5String(password)) {
  // The key is the digest's 16 stored bytes.
  uint8_t key[16];
  EncodeDigest(key, FDigest);
  FContext = FEngine.CryptoInit(key, sizeof key);
}

void TPasswordCipher::Encrypt(uint8_t* buffer, size_t size) const {
  FEngine.Encrypt(FContext.Data(), reinterpret_cast<char*>(buffer), static_cast<int32_t>(size));
}

void TPasswordCipher::Decrypt(uint8_t* buffer, size_t size) const {
  FEngine.Decrypt(FContext.Data(), reinterpret_cast<char*>(buffer), static_cast<int32_t>(size));
}

TMD5Digest TPasswordCipher::GetEncryptedDigest() const {
  uint8_t bytes[16];
  EncodeDigest(bytes, FDigest);
  // One call over both 8-byte blocks, so the digest is enciphered as a single chain.
  Encrypt(bytes, sizeof bytes);
  return DecodeDigest(bytes);
}

int64_t TEngineFileStore::GetSize() const {
  TFileSectionGuard section(FFile);
  return FFile.GetSize();
}

bool TEngineFileStore::ReadAt(int64_t offset, uint8_t* buffer, size_t size) const {
  // Larger sizes are refused because the engine file counts bytes in int32.
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  // Transfers are positional; the section guards only the kept header image.
  TFileSectionGuard section(FFile);
  if (FFile.ReadAt(offset, buffer, static_cast<int32_t>(size), true) != static_cast<int32_t>(size)) return false;
  NoteHeader(offset, buffer, size);
  return true;
}

void TEngineFileStore::WriteAt(int64_t offset, const uint8_t* buffer, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) RaiseFileError(TRELSA_WRITEERR, FFile.GetProperFileName());
  TFileSectionGuard section(FFile);
  // Whatever happens to the write, the header bytes may have changed.
  if (offset < static_cast<int64_t>(kTableHeaderBytes)) FHeaderKnown = false;
  FFile.WriteAt(offset, buffer, static_cast<int32_t>(size));
  NoteHeader(offset, buffer, size);
}

void TEngineFileStore::Truncate(int64_t size) {
  TFileSectionGuard section(FFile);
  // A file cut below 512 bytes no longer holds the header the copy describes.
  if (size < static_cast<int64_t>(kTableHeaderBytes)) FHeaderKnown = false;
  FFile.SetSize(size);
}

void TEngineFileStore::NoteHeader(int64_t offset, const uint8_t* buffer, size_t size) const {
  // Only the first 512 bytes are kept: a 768-byte read at 0 is noted, while a 50-byte write at 100
  // leaves the copy unknown.
  if (!FKeepHeader || offset != 0 || size < kTableHeaderBytes) return;
  std::memcpy(FHeaderImage.data(), buffer, kTableHeaderBytes);
  FHeaderKnown = true;
}

bool TEngineFileStore::GetHeaderImage(uint8_t* image) const {
  if (!FHeaderKnown) return false;
  std::memcpy(image, FHeaderImage.data(), kTableHeaderBytes);
  return true;
}

bool TMemoryFileStore::ReadAt(int64_t offset, uint8_t* buffer, size_t size) const {
  // Written as a subtraction so offset plus size cannot overflow: with 10 bytes, offset 8 and size
  // 4, 2 < 4 fails.
  if (offset < 0 || static_cast<uint64_t>(offset) > FBytes.size() || FBytes.size() - offset < size) return false;
  if (size > 0) std::memcpy(buffer, FBytes.data() + offset, size);
  return true;
}

void TMemoryFileStore::WriteAt(int64_t offset, const uint8_t* buffer, size_t size) {
  if (offset < 0) throw rtl::Exception("negative file offset");
  size_t end = static_cast<size_t>(offset) + size;
  // A write past the end grows the file: 4 bytes at 20 of a 10-byte file give 24 bytes, with
  // 10..19 zero.
  if (FBytes.size() < end) FBytes.resize(end, 0);
  if (size > 0) std::memcpy(FBytes.data() + offset, buffer, size);
}

void TMemoryFileStore::Truncate(int64_t size) {
  if (size < 0) throw rtl::Exception("negative file size");
  // A larger size extends the file with zeros.
  FBytes.resize(static_cast<size_t>(size), 0);
}

}  // namespace trelsa
