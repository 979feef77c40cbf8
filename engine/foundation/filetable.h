// The process-wide file table: every shared file object of the process, one per file name and
// kind, kept in two sorted lists (disk files, memory files), and the temporary names.
#pragma once

#include <cstdint>
#include <map>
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

  // Puts an open handle of a disk file aside idle: its owner keeps the descriptor and whatever it
  // read, but uses neither until ResumeFile. While no open of the process uses the file its share
  // goes, so that it holds nobody out (see TBaseFile::ReleaseShare), and anyone who would be held
  // out by the idle handles makes them go. Returns the ticket the handle is taken back by, or 0
  // when it cannot be put aside (the handle stays in use; the caller closes it).
  uint64_t IdleFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle);
  // Takes an idle handle back: 0 with the file and handle in use again, or a negative code when
  // the handle is gone (made to go, or the file was changed while nobody here used it): the
  // caller opens the file afresh. Either way the ticket is spent.
  int32_t ResumeFile(uint64_t ticket, TBaseFile*& file, int32_t& fileHandle);
  // Closes an idle handle that is no longer wanted; nothing when it went already.
  void CloseIdleFile(uint64_t ticket);
  size_t GetIdleFileCount();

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
  // Closes every idle handle of a disk file and drops the object when nothing else has it open;
  // under the disk list's section.
  void RevokeIdleHandles(TBaseFile* file);
  // A disk file held only by idle handles: they go unless its share could be taken again for an
  // opener they suit. True when the object is gone from the list.
  bool SettleIdleHandles(TBaseFile* file, bool suitsOpener);
  // FindFile, once idle handles alone holding the file have been settled for an opener that
  // wants it so (a create, rename or delete wants it exclusively).
  bool FindSettled(const std::string& value, bool isMemory, int& pos, bool isExclusive, bool wantsReadOnly);
  // An open of the file ended or failed, and idle handles alone hold it now: its share goes, or
  // they go with it (true then). Under the list's section.
  bool ReleaseIdleShare(TBaseFile* file, bool isMemory);
  void DropIfUnused(TBaseFile* file);
  // Closes one idle handle, its ticket already gone; the object stays in the list.
  void CloseIdleHandle(TBaseFile* file, int32_t fileHandle);
  // Counts handles of the file put aside idle (delta 1) or taken back or closed (-1).
  void CountIdle(TBaseFile* file, int delta);

  struct TIdleHandle {
    TBaseFile* File = nullptr;
    int32_t Handle = 0;
    uint64_t Forks = 0;  // the fork generation it was put aside in
  };
  std::map<uint64_t, TIdleHandle> FIdleHandles;
  uint64_t FLastTicket = 0;

  TFileList FPhysicalFileList;
  TFileList FMemoryFileList;
  std::recursive_mutex FPhysicalFileListSection;
  std::recursive_mutex FMemoryFileListSection;
};

// The one file table of the process.
TFileTable& GetFileTable();

}  // namespace trelsa
