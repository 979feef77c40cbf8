// The process-wide file table: create, open, close, rename, delete, find and list files through
// one shared object per name.
#include "engine/foundation/filetable.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "engine/foundation/locales.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

namespace {

// Returns the directory part with its trailing slash, so "/data/a.tbl" gives "/data/". A name with
// no '/' gives an empty string.
std::string ExtractFilePath(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Returns what follows the last '/', or the whole name when there is none.
std::string ExtractFileName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Forks since the process started: a child shares its parent's descriptors, with their shares
// and locks, so what was put aside idle before a fork is never taken back after it.
std::atomic<uint64_t> GForks{0};
std::once_flag GForkWatch;

uint64_t ForkGeneration() {
  // The first call registers a handler that bumps the counter in each forked child. Every idle
  // entry is stamped through this call, so registration always comes before any stamp.
  std::call_once(GForkWatch, [] { ::pthread_atfork(nullptr, nullptr, [] { GForks.fetch_add(1); }); });
  return GForks.load(std::memory_order_relaxed);
}

}  // namespace

TFileTable::TFileTable() = default;

TFileTable::~TFileTable() { Reset(); }

// Binary search over a list kept sorted by CompareFileNames. On a miss, indexPos is the insertion
// point that keeps the order: for [a, c, e], searching for b gives 1. Callers hold the list's
// section.
bool TFileTable::FindFile(const std::string& value, bool isMemory, int& indexPos) {
  const TFileList& list = List(isMemory);
  int lo = 0;
  int hi = static_cast<int>(list.size()) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareFileNames(list[static_cast<size_t>(mid)]->GetFileName(), value);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      indexPos = mid;
      return true;
    }
  }
  indexPos = lo;
  return false;
}

// Linear search by object identity, returning -1 when the object is not listed.
int TFileTable::FindObject(TBaseFile* file, bool isMemory) {
  const TFileList& list = List(isMemory);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == file) return static_cast<int>(i);
  }
  return -1;
}

bool TFileTable::FileExists(const std::string& value, bool isMemory, bool /*isHidden*/) {
  {
    std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
    int pos = 0;
    // A file held only by idle handles may have gone from the disk meanwhile.
    if (FindFile(value, isMemory, pos) && (isMemory || List(isMemory)[static_cast<size_t>(pos)]->GetActiveCount() > 0))
      return true;
  }
  // The disk lookup runs after the section has been released.
  return !isMemory && DiskFileExists(value);  // looks the name up ignoring case itself
}

void TFileTable::GetFileNames(bool isMemory, const std::string& dirMask, bool includePath,
                              bool includeExtensions, std::vector<std::string>& list) {
  list.clear();
  if (!isMemory) {
    rtl::TStringList names;
    ListDiskFiles(names, dirMask, includeExtensions);
    for (int i = 0; i < names.GetCount(); ++i) list.push_back(names[i]);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(FMemoryFileListSection);
  for (const auto& file : FMemoryFileList) {
    const std::string& full = file->GetFileName();
    // Memory names are matched against the mask in full, path included, and only then split into
    // path and name.
    if (!IsWildcardMatch(full, dirMask, false, false, std::string())) continue;
    const std::string path = ExtractFilePath(full);
    const std::string name = ExtractFileName(full);
    if (includeExtensions) {
      list.push_back(includePath ? IncludeTrailingDelimiter(path) + name : name);
    } else {
      list.push_back(includePath ? IncludeTrailingDelimiter(path) + RemoveFileExtension(name)
                                 : RemoveFileExtension(name));
    }
  }
}

std::string TFileTable::GetTempFileName(const std::string& tempDirectory,
                                        const std::string& extension, bool isMemory,
                                        bool isHidden) {
  // Linux thread ids run to 7 digits, so the whole id and the process id make the prefix.
  const std::string base = IncludeTrailingDelimiter(tempDirectory) + std::to_string(GetProcessID()) +
                           "_" + std::to_string(GetThreadID()) + "_";
  // Counts up from 0 until FileExists reports the name free. Memory names are checked only against
  // the memory list.
  for (uint64_t i = 0;; ++i) {
    std::string candidate = base + std::to_string(i) + extension;
    if (!FileExists(candidate, isMemory, isHidden)) return candidate;
  }
}

void TFileTable::DropIfUnused(TBaseFile* file) {
  // Searches only the disk list; callers hold its section.
  if (file->GetUseCount() != 0) return;
  const int index = FindObject(file, false);
  if (index >= 0) FPhysicalFileList.erase(FPhysicalFileList.begin() + index);
}

void TFileTable::CountIdle(TBaseFile* file, int delta) {
  std::lock_guard<std::recursive_mutex> fileGuard(file->FFileSection);
  // Changes the idle count by plus or minus one under the file's own section.
  file->FIdleCount = static_cast<uint16_t>(file->FIdleCount + delta);
}

void TFileTable::CloseIdleHandle(TBaseFile* file, int32_t fileHandle) {
  CountIdle(file, -1);
  file->Close(fileHandle);
}

void TFileTable::RevokeIdleHandles(TBaseFile* file) {
  // Closes and erases every idle entry for this file, then drops the file from the list if nothing
  // uses it any more.
  for (auto it = FIdleHandles.begin(); it != FIdleHandles.end();) {
    if (it->second.File != file) {
      ++it;
      continue;
    }
    CloseIdleHandle(file, it->second.Handle);
    it = FIdleHandles.erase(it);
  }
  DropIfUnused(file);
}

bool TFileTable::SettleIdleHandles(TBaseFile* file, bool suitsOpener) {
  // Applies only to a disk file held solely by idle handles. When the opener suits and the share
  // is taken again, the handles stay for reuse; otherwise they are revoked. The result is true
  // only when the file has left the list.
  if (file->IsMemory() || file->GetUseCount() == 0 || file->GetActiveCount() != 0) return false;
  if (suitsOpener && file->RetakeShare() == 0) return false;
  RevokeIdleHandles(file);
  return FindObject(file, false) < 0;
}

bool TFileTable::FindSettled(const std::string& value, bool isMemory, int& pos, bool isExclusive, bool wantsReadOnly) {
  if (!FindFile(value, isMemory, pos)) return false;
  // A shared opener idle handles suit shares their descriptor once its share is taken again;
  // anyone else makes them go.
  TBaseFile* held = List(isMemory)[static_cast<size_t>(pos)].get();
  // A read-write opener does not suit idle handles on a descriptor that was opened read-only on
  // request rather than forced read-only.
  const bool suits = !isExclusive && !(held->GetReadOnly() && !held->GetForcedReadOnly() && !wantsReadOnly);
  // Once the entry has been erased, pos is stale, so the name is searched for afresh.
  return !SettleIdleHandles(held, suits) || FindFile(value, isMemory, pos);
}

bool TFileTable::ReleaseIdleShare(TBaseFile* file, bool isMemory) {
  // After the last active handle closes, a share that cannot be released makes the idle handles
  // go. The result is true only in that case.
  if (isMemory || file->GetUseCount() == 0 || file->GetActiveCount() != 0 || file->ReleaseShare()) return false;
  RevokeIdleHandles(file);
  return true;
}

uint64_t TFileTable::IdleFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle) {
  if (isMemory || existingFile == nullptr || existingFile->IsMemory()) return 0;
  std::lock_guard<std::recursive_mutex> guard(FPhysicalFileListSection);
  if (FindObject(existingFile, false) < 0 || !existingFile->HasHandle(fileHandle)) return 0;
  if (existingFile->GetExclusive() || existingFile->GetTemporary()) return 0;
  // When this handle is the last active one, its share is released first, and a failure there
  // refuses the idle.
  if (existingFile->GetActiveCount() == 1 && !existingFile->ReleaseShare()) return 0;
  CountIdle(existingFile, 1);
  // Tickets start at 1, so 0 is never a valid ticket.
  const uint64_t ticket = ++FLastTicket;
  FIdleHandles[ticket] = TIdleHandle{existingFile, fileHandle, ForkGeneration()};
  return ticket;
}

int32_t TFileTable::ResumeFile(uint64_t ticket, TBaseFile*& file, int32_t& fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(FPhysicalFileListSection);
  const auto it = FIdleHandles.find(ticket);
  if (it == FIdleHandles.end()) return -11010;
  TBaseFile* idle = it->second.File;
  const int32_t handle = it->second.Handle;
  // A child forked since shares the descriptor's share and locks with its parent: it opens afresh.
  if (it->second.Forks != ForkGeneration()) {
    RevokeIdleHandles(idle);
    return -11010;
  }
  if (idle->GetActiveCount() == 0) {
    const int32_t taken = idle->RetakeShare();
    if (taken != 0) {
      RevokeIdleHandles(idle);
      // Negative codes from retaking the share pass through; any other nonzero result becomes
      // -11010. The caller then opens afresh.
      return taken < 0 ? taken : -11010;
    }
  }
  FIdleHandles.erase(it);
  CountIdle(idle, -1);
  file = idle;
  fileHandle = handle;
  return 0;
}

void TFileTable::CloseIdleFile(uint64_t ticket) {
  std::lock_guard<std::recursive_mutex> guard(FPhysicalFileListSection);
  const auto it = FIdleHandles.find(ticket);
  // An unknown ticket is ignored, so closing twice does nothing more.
  if (it == FIdleHandles.end()) return;
  TBaseFile* file = it->second.File;
  const int32_t handle = it->second.Handle;
  FIdleHandles.erase(it);
  CloseIdleHandle(file, handle);
  DropIfUnused(file);
}

size_t TFileTable::GetIdleFileCount() {
  std::lock_guard<std::recursive_mutex> guard(FPhysicalFileListSection);
  return FIdleHandles.size();
}

int32_t TFileTable::CreateFile(const std::string& value, bool isMemory, TBaseFile*& newFile,
                               bool isTemporary, bool isHidden, bool mustNotExist) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  int pos = 0;
  TFileList& list = List(isMemory);
  if (FindSettled(value, isMemory, pos, true, false)) {
    newFile = list[static_cast<size_t>(pos)].get();
    // A listed file that is in use is refused with -11013. An unused entry is created anew in
    // place.
    if (newFile->GetUseCount() > 0) return -11013;
    newFile->SetExclusive(true);
    newFile->SetTemporary(isTemporary);
    newFile->SetHidden(isHidden);
    newFile->SetMustNotExist(mustNotExist && !isMemory);
    return newFile->CreateNew();
  }
  std::unique_ptr<TBaseFile> file;
  if (isMemory) {
    file = std::make_unique<TMemoryFile>(value);
  } else if (isTemporary) {
    // Nobody else opens a temporary file: its bytes stay in memory while they are few.
    file = std::make_unique<TSpillFile>(value);
  } else {
    file = std::make_unique<TPhysicalFile>(value);
  }
  file->SetExclusive(true);
  file->SetTemporary(isTemporary);
  file->SetHidden(isHidden);
  file->SetMustNotExist(mustNotExist && !isMemory);
  // Cleared first so a failed create hands back no file. The unique_ptr then frees the object, and
  // the list is untouched.
  newFile = nullptr;
  const int32_t result = file->CreateNew();
  if (result < 0) return result;
  newFile = file.get();
  // pos is the insertion point left by FindSettled, so the list stays sorted.
  list.insert(list.begin() + pos, std::move(file));
  return result;
}

int32_t TFileTable::OpenFile(const std::string& value, bool isMemory, TBaseFile*& newFile,
                             bool& isMarkedReadOnly, bool& isReadOnly, bool isExclusive,
                             bool isTemporary, bool isHidden) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  int pos = 0;
  TFileList& list = List(isMemory);
  // Saved before isReadOnly is overwritten as the result.
  const bool wantsReadOnly = isReadOnly;
  if (FindSettled(value, isMemory, pos, isExclusive, wantsReadOnly)) {
    newFile = list[static_cast<size_t>(pos)].get();
    if (newFile->GetUseCount() > 0) {
      if (newFile->GetExclusive() || isExclusive) return -11013;
      // The descriptor is shared with the first opener: a writer is not served by one opened for
      // reading only at that opener's request (alone it would have been given a writable one).
      if (newFile->GetReadOnly() && !newFile->GetForcedReadOnly() && !wantsReadOnly) return -11013;
    } else {
      // The options apply only when nobody holds the file open; a later opener shares the settings
      // of the first one.
      newFile->SetExclusive(isExclusive);
      newFile->SetTemporary(isTemporary);
      newFile->SetHidden(isHidden);
      newFile->SetReadOnly(wantsReadOnly);
    }
    const int32_t result = newFile->Open();
    if (result >= 0) {
      isMarkedReadOnly = newFile->GetMarkedReadOnly();
      isReadOnly = wantsReadOnly || newFile->GetReadOnly();
    } else {
      // A failed open may leave a file held only by idle handles whose share cannot be kept.
      ReleaseIdleShare(newFile, isMemory);
    }
    return result;
  }
  if (isMemory) {
    // A memory file can be opened only after it has been created, so an unknown name gives -11010.
    newFile = nullptr;
    return -11010;
  }
  auto file = std::make_unique<TPhysicalFile>(value);
  file->SetExclusive(isExclusive);
  file->SetTemporary(isTemporary);
  file->SetHidden(isHidden);
  file->SetReadOnly(wantsReadOnly);
  newFile = nullptr;
  const int32_t result = file->Open();
  if (result < 0) return result;
  isMarkedReadOnly = file->GetMarkedReadOnly();
  isReadOnly = file->GetReadOnly();
  newFile = file.get();
  list.insert(list.begin() + pos, std::move(file));
  return result;
}

int32_t TFileTable::CloseFile(TBaseFile* existingFile, bool isMemory, int32_t fileHandle) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  const int index = FindObject(existingFile, isMemory);
  // An unlisted object or a handle it does not hold gives -11010.
  if (index < 0 || !existingFile->HasHandle(fileHandle)) return -11010;
  existingFile->Close(fileHandle);
  if (ReleaseIdleShare(existingFile, isMemory)) return 0;
  if (existingFile->GetUseCount() == 0) {
    TFileList& list = List(isMemory);
    // When the last use goes, a temporary file is deleted and unlisted, and a disk file is
    // unlisted. A memory file stays listed, so its bytes remain for a later open.
    if (existingFile->GetTemporary()) {
      existingFile->Delete();
      list.erase(list.begin() + index);
    } else if (!isMemory) {
      list.erase(list.begin() + index);
    }
  }
  return 0;
}

int32_t TFileTable::RenameFile(const std::string& value, bool isMemory, const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  TFileList& list = List(isMemory);
  int newPos = 0;
  // A listed target name is refused with -11013 even when nobody has it open.
  if (FindSettled(newName, isMemory, newPos, true, false)) return -11013;
  int pos = 0;
  if (FindSettled(value, isMemory, pos, true, false)) {
    TBaseFile* file = list[static_cast<size_t>(pos)].get();
    if (file->GetUseCount() > 0) return -11013;
    const int32_t result = file->Rename(newName);
    if (result < 0) return result;
    std::unique_ptr<TBaseFile> owned = std::move(list[static_cast<size_t>(pos)]);
    list.erase(list.begin() + pos);
    // Searched after the erase, so the insertion index fits the shortened list.
    FindFile(newName, isMemory, newPos);
    list.insert(list.begin() + newPos, std::move(owned));
    return result;
  }
  if (isMemory) return -11010;
  TPhysicalFile temporary(value);
  // An unlisted disk name is renamed through a throwaway object that is never entered in the
  // table.
  return temporary.Rename(newName);
}

int32_t TFileTable::DeleteFile(const std::string& value, bool isMemory) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  TFileList& list = List(isMemory);
  int pos = 0;
  if (FindSettled(value, isMemory, pos, true, false)) {
    TBaseFile* file = list[static_cast<size_t>(pos)].get();
    if (file->GetUseCount() > 0) return -11013;
    const int32_t result = file->Delete();
    // The entry is erased whatever Delete returns, and that result is passed on.
    list.erase(list.begin() + pos);
    return result;
  }
  if (isMemory) return -11010;
  TPhysicalFile temporary(value);
  return temporary.Delete();
}

void TFileTable::Reset() {
  {
    std::lock_guard<std::recursive_mutex> guard(FPhysicalFileListSection);
    // Idle entries point into the file list, so they are dropped before the files they name.
    FIdleHandles.clear();
    FPhysicalFileList.clear();
  }
  std::lock_guard<std::recursive_mutex> guard(FMemoryFileListSection);
  FMemoryFileList.clear();
}

bool TFileTable::AddFile(std::unique_ptr<TBaseFile> file) {
  const bool isMemory = file->IsMemory();
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  int pos = 0;
  // A duplicate name returns false, and the file is destroyed with its unique_ptr.
  if (FindFile(file->GetFileName(), isMemory, pos)) return false;
  List(isMemory).insert(List(isMemory).begin() + pos, std::move(file));
  return true;
}

size_t TFileTable::GetFileCount(bool isMemory) {
  std::lock_guard<std::recursive_mutex> guard(Section(isMemory));
  return List(isMemory).size();
}

TFileTable& GetFileTable() {
  // Built on first use and destroyed at exit, when its destructor runs Reset.
  static TFileTable table;
  return table;
}

}  // namespace trelsa
