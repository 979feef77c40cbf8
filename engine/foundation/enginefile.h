// The engine file: one open of a file through the process's file table, which turns every
// failure into a raised engine error naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/copystream.h"
#include "engine/foundation/sharedfile.h"

namespace trelsa {

// Raises engine error Code through the published engine, with the table (and database) name of
// its message.
[[noreturn]] void RaiseFileError(int32_t code, const std::string& tableName,
                                 const std::string& databaseName = std::string());

class TEngineFile {
 public:
  TEngineFile();
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name used in error messages.
  virtual std::string GetProperFileName() const { return FFileName; }

  virtual void OpenFile();
  virtual void CloseFile();
  // Puts the open aside idle between uses (see TFileTable::IdleFile): false when it cannot be,
  // and the file stays in use. While idle nothing may be read or written through it (a transfer
  // raises as on a closed file); CloseFile closes it as any open.
  bool IdleFile();
  // Takes an idle open back; false when the file must be opened afresh: the caller closes it
  // (which drops whatever the file kind holds of it) and opens it again.
  bool ResumeFile();
  bool GetIdle() const { return FIdleTicket != 0; }
  virtual void CreateFile();
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& newName);
  virtual void CopyToFile(const std::string& newName, uint8_t compression, void* clientData,
                          pCopyFileCallback callback, uint16_t progressPercent);
  virtual void CopyFromFile(const std::string& fromName, void* clientData,
                            pCopyFileCallback callback, uint16_t progressPercent);
  virtual void CopyTo(TEngineFile& engineFile, uint8_t compression, void* clientData,
                      pCopyFileCallback callback, uint16_t progressPercent);
  virtual void CopyFrom(TEngineFile& engineFile, int64_t totalBytes, void* clientData,
                        pCopyFileCallback callback, uint16_t progressPercent);
  virtual void SkipFrom(TEngineFile& engineFile, int64_t totalBytes);
  virtual int32_t Read(void* buffer, int32_t numBytes, bool ignoreLessBytes);
  virtual int32_t ReadString(std::string& buffer, bool ignoreLessBytes);
  virtual void Write(const void* buffer, int32_t numBytes);
  virtual void Flush();

  // At an absolute position, leaving the file's position alone: no seek, and no section to hold.
  // Failures raise as Read and Write do.
  int32_t ReadAt(int64_t position, void* buffer, int32_t numBytes, bool ignoreLessBytes);
  void WriteAt(int64_t position, const void* buffer, int32_t numBytes);
  // Ends the file at size bytes (9218 when it cannot).
  void SetSize(int64_t size);

  bool LockRegion(int64_t offset, int64_t lockLength, bool lockIt);
  void WriteString(const std::string& buffer);
  int64_t Seek(int64_t position, uint16_t from);
  int64_t GetPos();
  int64_t GetSize();
  bool Exists();
  void LockFile();
  void UnlockFile();

  const std::string& GetFileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetHidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  // The next CreateFile fails with 11013 when a disk file of the name exists already.
  bool GetMustNotExist() const { return FMustNotExist; }
  void SetMustNotExist(bool value) { FMustNotExist = value; }
  bool GetIsOpen() const { return FIsOpen; }
  TBaseFile* GetBaseFile() const { return FBaseFile; }
  int32_t GetHandle() const { return FHandle; }

 protected:
  bool FInMemory = false;
  TBaseFile* FBaseFile = nullptr;
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
  bool FMustNotExist = false;
  uint64_t FIdleTicket = 0;
};

// Holds an engine file's section around a seek and the read or write that follows it (ReadAt and
// WriteAt need none).
class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TEngineFile& file) : FFile(file.GetBaseFile()) {
    if (FFile != nullptr) FFile->LockFileSection();
  }
  ~TFileSectionGuard() {
    if (FFile != nullptr) FFile->UnlockFileSection();
  }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TBaseFile* FFile;
};

}  // namespace trelsa
