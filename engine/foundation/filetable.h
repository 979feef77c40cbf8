// The process-wide file table: every shared file object of the process, one per file name and
// kind, kept in two sorted lists (disk files, memory files), and the temporary names.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/sharedfile.h"

namespace trelsa {

// Results: a handle (open, create), 0 for success, or a negative engine code (-11010 missing
// file or handle, -11013 in use or name taken, or the negated OS code). Nothing here raises.
class TFileTable {
 public:
  TFileTable();
  ~TFileTable();
  TFileTable(const TFileTable&) = delete;
  TFileTable& operator=(const TFileTable&) = delete;

  // Search by halving. IndexPos: the entry, or where the name would be inserted. The caller
  // holds the table's section.
  bool FindFile(const std::string& value, bool isMemory, int& indexPos);
  bool FileExists(const std::string& value, bool isMemory, bool isHidden);
  void GetFileNames(bool isMemory, const std::string& dirMask, bool includePath,
                    bool includeExtensions, std::vector<std::string>& list);
  // Chooses, but does not create, a name that no file has yet: directory + process id + "_" +
  // thread id + "_" + counter + extension.
  std::string GetTempFileName(const std::string& tempDirectory, const std::string& extension,
                              bool isMemory, bool isHidden);

  // MustNotExist: a disk file is created only when no file of that name exists (O_EXCL).
  int32_t CreateFile(const std::string& value, bool isMemory, TBaseFile*& newFile,
                     bool isTemporary, bool isHidden, bool mustNotExist = false);
  int32_t OpenFile(const std::string& value, bool isMemory, TBaseFile*& newFile,
                   bool& isMarkedReadOnly, bool& isReadOnly, bool isExclusive, bool isTemporary,
                   bool isHidden);
  int32_t CloseFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle);
  int32_t RenameFile(const std::string& value, bool isMemory, const std::string& newName);
  int32_t DeleteFile(const std::string& value, bool isMemory);

  // Frees every object of both lists (the engine's reset). No handle may be in use.
  void Reset();

  // Puts an object made by the caller into its list (a file kind of its own, test doubles).
  // False when the name is taken.
  bool AddFile(std::unique_ptr<TBaseFile> file);
  // Objects in one list (for diagnostics and tests).
  size_t GetFileCount(bool isMemory);

 private:
  using TFileList = std::vector<std::unique_ptr<TBaseFile>>;
  TFileList& List(bool isMemory) { return isMemory ? FMemoryFileList : FPhysicalFileList; }
  std::recursive_mutex& Section(bool isMemory) {
    return isMemory ? FMemoryFileListSection : FPhysicalFileListSection;
  }
  int FindObject(TBaseFile* file, bool isMemory);

  TFileList FPhysicalFileList;
  TFileList FMemoryFileList;
  std::recursive_mutex FPhysicalFileListSection;
  std::recursive_mutex FMemoryFileListSection;
};

// The one file table of the process.
TFileTable& GetFileTable();

}  // namespace trelsa
