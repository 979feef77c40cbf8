// The engine file: opens, creates, copies, reads and writes through the file table and raises
// every failure as an engine error naming the file.
#include "engine/foundation/enginefile.h"

#include <algorithm>

#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"

namespace trelsa {

// Looks up the published engine and passes it the code with the file's name as the table name.
// When no engine is active it throws a database error instead. Either way control does not come
// back to the caller.
void RaiseFileError(int32_t code, const std::string& tableName, const std::string& databaseName) {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not active");
  TErrorContext context;
  context.TableName = tableName;
  context.DatabaseName = databaseName;
  engine->RaiseError(static_cast<uint16_t>(code), context);
}

TEngineFile::TEngineFile() = default;

// Only an open object is closed, so destroying one that never opened leaves the file table alone.
// The qualified call runs this class's CloseFile even where a subclass overrides it.
TEngineFile::~TEngineFile() {
  if (FIsOpen) TEngineFile::CloseFile();
}

void TEngineFile::OpenFile() {
  // No look for the file first: the open itself fails with 11010 for a name that is missing (or
  // names a directory), and the look cost a stat of the name and a search of the file table.
  FMarkedReadOnly = false;
  TBaseFile* file = nullptr;
  // Goes to the table as the request and comes back as what was granted. A read-write request can
  // come back true when the table hands out a shared descriptor that is already read-only.
  bool readOnly = FReadOnly;
  bool markedReadOnly = false;
  const int32_t result = GetFileTable().OpenFile(FFileName, FInMemory, file, markedReadOnly,
                                                 readOnly, FExclusive, FTemporary, FHidden);
  // The table returns a positive handle or a negated error code, so a result of -11010 is raised
  // as 11010.
  if (result < 0) RaiseFileError(-result, GetProperFileName());
  // Members are set only after a successful open, so a failed open leaves the object closed, apart
  // from the read-only mark already cleared above.
  FBaseFile = file;
  FHandle = result;
  FReadOnly = readOnly;
  FMarkedReadOnly = markedReadOnly;
  FIsOpen = true;
}

bool TEngineFile::IdleFile() {
  // Only an open, in-use file with a positive handle and no ticket yet is offered to the table. A
  // ticket of 0 means the table refused, and the file stays usable as before.
  if (!FIsOpen || FBaseFile == nullptr || FHandle <= 0 || FIdleTicket != 0) return false;
  const uint64_t ticket = GetFileTable().IdleFile(FBaseFile, FInMemory, FHandle);
  if (ticket == 0) return false;
  FIdleTicket = ticket;
  // Clearing the base file and handle makes every transfer raise as on a closed file, while
  // FIsOpen stays true so CloseFile still hands the ticket back.
  FBaseFile = nullptr;
  FHandle = 0;
  return true;
}

bool TEngineFile::ResumeFile() {
  // A file that is not idle just reports whether it is in use.
  if (FIdleTicket == 0) return FIsOpen && FBaseFile != nullptr;
  TBaseFile* file = nullptr;
  int32_t handle = 0;
  const int32_t result = GetFileTable().ResumeFile(FIdleTicket, file, handle);
  // The ticket is cleared even when the table refuses. A later CloseFile then finds no ticket and
  // no handle, and only clears FIsOpen.
  FIdleTicket = 0;
  if (result != 0) return false;
  FBaseFile = file;
  FHandle = handle;
  return true;
}

void TEngineFile::CloseFile() {
  // The idle ticket and the active handle are each given back only if present, and FIsOpen is
  // cleared in every case, so a second CloseFile does nothing more.
  if (FIdleTicket != 0) {
    GetFileTable().CloseIdleFile(FIdleTicket);
    FIdleTicket = 0;
  }
  if (FHandle > 0 && FBaseFile != nullptr) {
    GetFileTable().CloseFile(FBaseFile, FInMemory, FHandle);
    FBaseFile = nullptr;
    FHandle = 0;
  }
  FIsOpen = false;
}

void TEngineFile::CreateFile() {
  TBaseFile* file = nullptr;
  const int32_t result =
      GetFileTable().CreateFile(FFileName, FInMemory, file, FTemporary, FHidden, FMustNotExist);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
  FBaseFile = file;
  FHandle = result;
  // A created file always comes back writable and open, whatever the read-only setting was before.
  FReadOnly = false;
  FMarkedReadOnly = false;
  FIsOpen = true;
}

void TEngineFile::DeleteFile() {
  const int32_t result = GetFileTable().DeleteFile(FFileName, FInMemory);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
}

void TEngineFile::RenameFile(const std::string& newName) {
  const int32_t result = GetFileTable().RenameFile(FFileName, FInMemory, newName);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
  // The name changes only after the table has renamed the file, so a failed rename keeps the old
  // name.
  FFileName = newName;
}

void TEngineFile::CopyToFile(const std::string& newName, uint8_t compression, void* clientData,
                             pCopyFileCallback callback, uint16_t progressPercent) {
  // Raises 9217 before the table is touched when nothing is open, or while the file is idle.
  if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t result = trelsa::CopyToFile(GetFileTable(), FBaseFile, FHandle, FInMemory, newName,
                                            compression, clientData, callback, progressPercent);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
}

void TEngineFile::CopyFromFile(const std::string& fromName, void* clientData,
                               pCopyFileCallback callback, uint16_t progressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(9218, FFileName);
  const int32_t result = trelsa::CopyFromFile(GetFileTable(), FBaseFile, FHandle, FInMemory,
                                              fromName, clientData, callback, progressPercent);
  if (result < 0) RaiseFileError(-result, FFileName);
}

void TEngineFile::CopyTo(TEngineFile& engineFile, uint8_t compression, void* clientData,
                         pCopyFileCallback callback, uint16_t progressPercent) {
  // The source must be open or 9217 is raised; the destination must be open or 9218 is raised.
  // Both errors name this file, even when the other file is the one at fault.
  if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  if (engineFile.FBaseFile == nullptr) RaiseFileError(9218, GetProperFileName());
  const int32_t result = CopyToHandle(FBaseFile, FHandle, engineFile.FBaseFile, engineFile.FHandle,
                                      compression, clientData, callback, progressPercent);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
}

void TEngineFile::CopyFrom(TEngineFile& engineFile, int64_t totalBytes, void* clientData,
                           pCopyFileCallback callback, uint16_t progressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(9218, GetProperFileName());
  if (engineFile.FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t result = CopyFromHandle(FBaseFile, FHandle, engineFile.FBaseFile, engineFile.FHandle,
                                        totalBytes, clientData, callback, progressPercent);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
}

void TEngineFile::SkipFrom(TEngineFile& engineFile, int64_t totalBytes) {
  // Reads past totalBytes of the other file without writing here, so only the other file needs to
  // be open.
  if (engineFile.FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t result = SkipFromHandle(engineFile.FBaseFile, engineFile.FHandle, totalBytes);
  if (result < 0) RaiseFileError(-result, GetProperFileName());
}

// With ignoreLessBytes a short count is returned; for example 40 of 100 bytes at end of file
// returns 40. Without it, the same read raises 9217.
int32_t TEngineFile::Read(void* buffer, int32_t numBytes, bool ignoreLessBytes) {
  if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t count = FBaseFile->Read(FHandle, buffer, numBytes);
  // A failed read is never a short count the caller may accept.
  if (count < 0 || (count != numBytes && !ignoreLessBytes)) RaiseFileError(9217, GetProperFileName());
  return count;
}

int32_t TEngineFile::ReadString(std::string& buffer, bool ignoreLessBytes) {
  // Strings are stored as one length byte followed by the bytes, so a stored string holds at most
  // 255 characters.
  uint8_t length = 0;
  Read(&length, 1, false);
  buffer.assign(length, '\0');
  if (length == 0) return 0;
  const int32_t count = Read(buffer.data(), length, ignoreLessBytes);
  // Trims the buffer to what was read, so a short read gives 40 bytes rather than 40 bytes padded
  // with 60 zeros.
  buffer.resize(static_cast<size_t>(count));
  return count;
}

void TEngineFile::Write(const void* buffer, int32_t numBytes) {
  if (FBaseFile == nullptr) RaiseFileError(9218, GetProperFileName());
  // Any short write raises, so callers never see a partial count.
  if (FBaseFile->Write(FHandle, buffer, numBytes) != numBytes) RaiseFileError(9218, GetProperFileName());
}

int32_t TEngineFile::ReadAt(int64_t position, void* buffer, int32_t numBytes, bool ignoreLessBytes) {
  if (FBaseFile == nullptr) RaiseFileError(9217, GetProperFileName());
  const int32_t count = FBaseFile->ReadAt(FHandle, position, buffer, numBytes);
  if (count < 0 || (count != numBytes && !ignoreLessBytes)) RaiseFileError(9217, GetProperFileName());
  return count;
}

void TEngineFile::WriteAt(int64_t position, const void* buffer, int32_t numBytes) {
  if (FBaseFile == nullptr) RaiseFileError(9218, GetProperFileName());
  if (FBaseFile->WriteAt(FHandle, position, buffer, numBytes) != numBytes) RaiseFileError(9218, GetProperFileName());
}

void TEngineFile::SetSize(int64_t size) {
  if (FBaseFile == nullptr || FBaseFile->SetSize(FHandle, size) != 0) RaiseFileError(9218, GetProperFileName());
}

void TEngineFile::WriteString(const std::string& buffer) {
  // Longer strings are cut to their first 255 bytes to fit the one-byte prefix. A 300-byte string
  // writes the byte 255 and then 255 bytes.
  const auto length = static_cast<uint8_t>(std::min<size_t>(255, buffer.size()));
  Write(&length, 1);
  if (length > 0) Write(buffer.data(), length);
}

void TEngineFile::Flush() {
  if (FBaseFile != nullptr) FBaseFile->Flush(FHandle);
}

int64_t TEngineFile::Seek(int64_t position, uint16_t from) {
  // A closed or idle file reports 0 instead of raising, so GetPos and GetSize also give 0 for it.
  if (FBaseFile == nullptr) return 0;
  return FBaseFile->Seek(FHandle, position, from);
}

int64_t TEngineFile::GetPos() { return Seek(0, soFromCurrent); }

int64_t TEngineFile::GetSize() {
  const int64_t position = GetPos();
  // The guard seeks back to the saved position once the end seek has produced the size. A file at
  // position 100 with 500 bytes returns 500 and is left at 100.
  struct TRestore {
    TEngineFile* File;
    int64_t Position;
    ~TRestore() { File->Seek(Position, soFromBeginning); }
  } restore{this, position};
  return Seek(0, soFromEnd);
}

bool TEngineFile::Exists() { return GetFileTable().FileExists(FFileName, FInMemory, FHidden); }

// Does nothing without a base file. Calls must be paired with UnlockFile, as TFileSectionGuard
// does.
void TEngineFile::LockFile() {
  if (FBaseFile != nullptr) FBaseFile->LockFileSection();
}

void TEngineFile::UnlockFile() {
  if (FBaseFile != nullptr) FBaseFile->UnlockFileSection();
}

bool TEngineFile::LockRegion(int64_t offset, int64_t lockLength, bool lockIt) {
  if (FBaseFile == nullptr) return false;
  // lockIt chooses between locking and unlocking the byte range. The result is false also while
  // the file is closed or idle.
  return lockIt ? FBaseFile->Lock(offset, lockLength) : FBaseFile->Unlock(offset, lockLength);
}

}  // namespace trelsa
