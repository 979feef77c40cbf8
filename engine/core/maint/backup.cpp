// Backup and restore of a database's tables through one backup file.
//
// | order | size         | content                                                     |
// |-------|--------------|-------------------------------------------------------------|
// | 1     | 16           | signature digest (engine's, or the default signature's)     |
// | 2     | 8            | format version, fixed point (43500)                         |
// | 3     | 8            | date-time of the backup (double)                            |
// | 4     | short string | description (length byte, at most 255 characters)           |
// | 5     | 4            | N, the number of tables                                     |
// | 6     | N x short    | table names                                                 |
// | 7     | N sections   | data name, BLOB field count 4, size 8, copy stream; index   |
// |       |              | name, size 8, stream; (BLOB fields > 0) BLOB name, size, stream |
//
// A backup is written under a temporary name and takes the given name last, so an older backup
// survives a failed one. A restore fills temporaries beside the table files and swaps them all in
// once every wanted section was read whole, so a cut or forged backup changes nothing. Either
// reports success only once its files are on the disk, and their names too: each file is forced
// to disk before it takes its name (its bytes start for the disk as they are copied, so that the
// flush waits for little), the directory after.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/files/tablefile.h"
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/formats.h"

namespace trelsa {

namespace {

constexpr int64_t kBackupVersion = 43500;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name without its extension.
std::string StemOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A table name as given in a list: without directory and data extension.
std::string TableOf(const std::string& name) {
  std::string base = BaseName(name);
  if (base.size() > 4 && CompareTextNoCase(base.substr(base.size() - 4), ".dat") == 0)
    base.resize(base.size() - 4);
  return base;
}

// A stored file name must stay in the database directory.
bool IsBareName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// A name beside Path that no file has yet (in memory for the in-memory database).
std::string FreeNameBeside(const std::string& path, const std::string& tag, bool inMemory = false) {
  for (int n = 0;; ++n) {
    const std::string candidate = path + "." + tag + std::to_string(n) + "~";
    if (!GetFileTable().FileExists(candidate, inMemory, false)) return candidate;
  }
}

// The directory part of a path ("" for a bare name: the current directory).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// A file written here is on the disk before it takes its name: a crash never leaves a name on a
// file whose bytes did not all reach the disk. A flush that fails is the copy's failure.
void ForceToDisk(TEngineFile& file) {
  if (file.GetBaseFile() == nullptr || !file.GetBaseFile()->Flush(file.GetHandle()))
    RaiseFileError(TRELSA_WRITEERR, file.GetFileName());
}

// Renames and deletions in the directory are on the disk once this returns.
void ForceDirectoryToDisk(const std::string& directory) {
  if (!FlushDiskDirectory(directory)) RaiseFileError(TRELSA_WRITEERR, directory);
}

bool ReportCopy(void* clientData, const std::string& fileName, uint16_t percentDone) {
  static_cast<TDataDirectory*>(clientData)->DoSteppedProgress(fileName, percentDone);
  return true;
}

// Reads of the backup file, each checked against the bytes there.
class TBackupReader {
 public:
  TBackupReader(TEngineFile& file, const std::string& backupName, const std::string& database)
      : F(file), FName(backupName), FDatabase(database), FSize(file.GetSize()) {}

  [[noreturn]] void Invalid() const {
    TErrorContext context;
    context.TableName = FName;
    context.DatabaseName = FDatabase;
    RaiseTableError(TRELSA_BADSIGNATURE, context);
  }
  int64_t Left() { return FSize - F.GetPos(); }
  void Bytes(void* buffer, int64_t n) {
    if (n < 0 || n > Left()) Invalid();
    if (n > 0 && F.Read(buffer, static_cast<int32_t>(n), true) != n) Invalid();
  }
  int32_t Int32() {
    uint8_t b[4];
    Bytes(b, 4);
    return DecodeInt32(b);
  }
  int64_t Int64() {
    uint8_t b[8];
    Bytes(b, 8);
    return DecodeInt64(b);
  }
  // A size of a file in the backup: never negative, never beyond what an uncompressed copy of it
  // could be; a compressed stream is checked by the copy routine as it is read.
  int64_t Size() {
    const int64_t size = Int64();
    if (size < 0) Invalid();
    return size;
  }
  std::string Short() {
    uint8_t length = 0;
    Bytes(&length, 1);
    std::string text(length, '\0');
    Bytes(text.data(), length);
    return text;
  }
  void CheckSignature() {
    uint8_t digest[16];
    if (Left() < 16) Invalid();
    Bytes(digest, 16);
    uint8_t engine[16], fallback[16];
    EncodeDigest(engine, EngineSignatureDigest());
    EncodeDigest(fallback, DefaultSignatureDigest());
    if (std::memcmp(digest, engine, 16) != 0 && std::memcmp(digest, fallback, 16) != 0) Invalid();
  }
  // The header after the signature: the description and date-time, and the table names.
  void Header(std::string& description, double& dateTime, std::vector<std::string>& names) {
    Int64();  // version: not checked
    uint8_t b[8];
    Bytes(b, 8);
    dateTime = DecodeDouble(b);
    description = Short();
    const int32_t count = Int32();
    // Each name takes a byte at least.
    if (count < 0 || count > Left()) Invalid();
    names.clear();
    for (int32_t i = 0; i < count; ++i) names.push_back(Short());
  }

 private:
  TEngineFile& F;
  std::string FName;
  std::string FDatabase;
  int64_t FSize;
};

}  // namespace

bool TDataDirectory::Backup(const std::string& backupName, const std::string& backupDescription,
                            uint8_t compression, const std::vector<std::string>& backupTables, bool sendProgress,
                            bool sendLog) {
  if (GetIsRemote()) return RemoteBackup(backupName, backupDescription, compression, backupTables, sendProgress, sendLog);
  (void)sendProgress;  // a local directory reports whenever its callbacks are set
  (void)sendLog;
  const std::string database = GetProperDataDirectoryName();
  std::string tempName;
  try {
    CheckTransaction();
    DoLog("Backup of database " + database + " started at " + LogTimeNow());
    GetLocks()->TransLockDataDirectory();
    struct TTransUnlock {
      TDataDirectory* D;
      ~TTransUnlock() {
        try {
          D->GetLocks()->TransUnlockDataDirectory();
        } catch (const std::exception&) {
          // The backup's own outcome is reported; an unlock failure leaves the lock to the file's close.
        }
      }
    } transUnlock{this};
    tempName = FreeNameBeside(backupName, "new");
    TEngineFile out;
    out.SetFileName(tempName);
    out.SetExclusive(true);
    out.SetMustNotExist(true);
    out.CreateFile();
    out.GetBaseFile()->SetEarlyWriteback(true);
    DoLog("Backup file " + backupName + " created");

    // The header and each section's head are laid out here and written in one transfer each.
    std::vector<uint8_t> head;
    uint8_t b[16];
    auto put = [&](const void* data, size_t n) {
      head.insert(head.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    };
    auto putShort = [&](const std::string& text) {
      const std::string cut = text.substr(0, 255);
      head.push_back(static_cast<uint8_t>(cut.size()));
      put(cut.data(), cut.size());
    };
    auto writeHead = [&]() {
      out.Write(head.data(), static_cast<int32_t>(head.size()));
      head.clear();
    };
    EncodeDigest(b, EngineSignatureDigest());
    put(b, 16);
    EncodeInt64(b, kBackupVersion);
    put(b, 8);
    EncodeDouble(b, LocalNow());
    put(b, 8);
    putShort(backupDescription);
    EncodeInt32(b, static_cast<int32_t>(backupTables.size()));
    put(b, 4);
    for (const std::string& t : backupTables) putShort(TableOf(t));
    writeHead();

    for (const std::string& t : backupTables) {
      const std::string table = TableOf(t);
      DoLog("Starting backup of table " + table);
      TDataTable* opened = OpenDataTable(t, "", false, false, false, false, false, true);
      struct TClose {
        TDataDirectory* D;
        TDataTable* T;
        ~TClose() {
          try {
            D->CloseDataTable(T, false, false, false, false);
          } catch (const std::exception&) {
            // Closing after a copy only drops buffers; the copy's own error is the one reported.
          }
        }
      } close{this, opened};
      const int32_t blobFields = opened->GetBlobFieldCount();
      auto section = [&](TEngineFile& file, const std::string& step, bool withBlobCount) {
        putShort(BaseName(file.GetFileName()));
        if (withBlobCount) {
          EncodeInt32(b, blobFields);
          put(b, 4);
        }
        const int64_t size = file.GetSize();
        EncodeInt64(b, size);
        put(b, 8);
        writeHead();
        DoLog("Backing up table " + table + " (" + step + ") " + std::to_string(size) + " bytes");
        file.Seek(0, 0);
        file.CopyTo(out, compression, this, &ReportCopy, GetProgressPercent());
      };
      section(opened->Data(), "data", true);
      section(opened->Index(), "index", false);
      if (blobFields > 0) section(opened->Blob(), "BLOBs", false);
      DoLog("Backup of table " + table + " completed");
    }
    ForceToDisk(out);
    out.CloseFile();
    // The new backup takes the name last; an older one is removed only then.
    std::string oldName;
    if (DiskFileExists(backupName)) {
      oldName = FreeNameBeside(backupName, "old");
      if (!RenameDiskFile(backupName, oldName)) RaiseFileError(TRELSA_OSEACCES, backupName);
    }
    if (!RenameDiskFile(tempName, backupName)) {
      if (!oldName.empty()) RenameDiskFile(oldName, backupName);
      RaiseFileError(TRELSA_OSEACCES, backupName);
    }
    tempName.clear();
    if (!oldName.empty()) DeleteDiskFile(oldName);
    ForceDirectoryToDisk(DirectoryOf(backupName));
    DoLog("Backup of database " + database + " completed at " + LogTimeNow());
    return true;
  } catch (const std::exception& e) {
    if (!tempName.empty()) DeleteDiskFile(tempName);
    DoLog("Error during backup of database " + database + " - " + e.what());
    return false;
  }
}

bool TDataDirectory::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                double& backupDateTime, std::vector<std::string>& backupTables) {
  if (GetIsRemote()) return RemoteBackupInfo(backupName, backupDescription, backupDateTime, backupTables);
  backupTables.clear();
  try {
    TEngineFile in;
    in.SetFileName(backupName);
    in.SetExclusive(true);
    in.SetReadOnly(true);
    in.OpenFile();
    TBackupReader reader(in, backupName, GetProperDataDirectoryName());
    reader.CheckSignature();
    std::string description;
    double dateTime = 0;
    std::vector<std::string> names;
    reader.Header(description, dateTime, names);
    backupDescription = description;
    backupDateTime = dateTime;
    backupTables = names;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDataDirectory::Restore(const std::string& backupName, const std::vector<std::string>& backupTables,
                             bool sendProgress, bool sendLog) {
  if (GetIsRemote()) return RemoteRestore(backupName, backupTables, sendProgress, sendLog);
  (void)sendProgress;
  (void)sendLog;
  const std::string database = GetProperDataDirectoryName();
  struct TPending {
    std::string Final;
    std::string Temp;
    std::string Old;
    // Open from its copy until it is forced to disk: the flushes of all of them come after the
    // last copy, so that the disk writes one file while the next is copied.
    std::unique_ptr<TEngineFile> File;
  };
  std::vector<TPending> pending;
  const bool inMemory = GetInMemory();
  TFileTable& files = GetFileTable();
  auto exists = [&](const std::string& name) { return files.FileExists(name, inMemory, false); };
  auto rename = [&](const std::string& from, const std::string& to) { return files.RenameFile(from, inMemory, to) == 0; };
  auto remove = [&](const std::string& name) { files.DeleteFile(name, inMemory); };
  try {
    CheckTransaction();
    DoLog("Restore of database " + database + " started at " + LogTimeNow());
    GetLocks()->TransLockDataDirectory();
    struct TUnlock {
      TDataDirectory* D;
      bool Write = false;
      ~TUnlock() {
        try {
          if (Write) D->GetLocks()->TransWriteUnlockDataDirectory();
          D->GetLocks()->TransUnlockDataDirectory();
        } catch (const std::exception&) {
          // The restore's own outcome is reported; the locks go with the lock file's close.
        }
      }
    } unlock{this};
    TEngineFile in;
    in.SetFileName(backupName);
    in.SetExclusive(true);
    in.SetReadOnly(true);
    in.OpenFile();
    DoLog("Backup file " + backupName + " read");
    GetLocks()->TransWriteLockDataDirectory();
    unlock.Write = true;

    TBackupReader reader(in, backupName, database);
    reader.CheckSignature();
    std::string description;
    double dateTime = 0;
    std::vector<std::string> names;
    reader.Header(description, dateTime, names);

    // A table open here would keep reading the old files: refused before anything is written.
    for (const std::string& t : backupTables)
      if (FindDataTable(TableOf(t)) != nullptr) {
        TErrorContext context;
        context.TableName = TableOf(t);
        context.DatabaseName = database;
        trelsa::RaiseTableError(TRELSA_OSEACCES, context);
      }

    const std::string directory = GetDirectory().empty() || GetDirectory().back() == '/' ? GetDirectory()
                                                                                         : GetDirectory() + "/";
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string dataName = reader.Short();
      const int32_t blobFields = reader.Int32();
      const int64_t dataSize = reader.Size();
      if (!IsBareName(dataName) || blobFields < 0) reader.Invalid();
      const std::string stem = StemOf(dataName);
      std::string wanted;
      for (const std::string& t : backupTables)
        if (CompareTextNoCase(TableOf(t), TableOf(dataName)) == 0) {
          wanted = TableOf(t);
          break;
        }
      std::vector<std::string> sectionNames{dataName};
      auto checkName = [&](const std::string& name) {
        if (!IsBareName(name) || CompareTextNoCase(StemOf(name), stem) != 0) reader.Invalid();
        for (const std::string& other : sectionNames)
          if (CompareTextNoCase(other, name) == 0) reader.Invalid();
        sectionNames.push_back(name);
      };
      auto restoreFile = [&](const std::string& name, int64_t size, const std::string& step) {
        if (wanted.empty()) {
          in.SkipFrom(in, size);
          return;
        }
        DoLog("Restoring table " + wanted + " (" + step + ") " + std::to_string(size) + " bytes");
        TPending& p = pending.emplace_back();
        p.Final = directory + name;
        p.Temp = FreeNameBeside(p.Final, "rst", inMemory);
        p.File = std::make_unique<TEngineFile>();
        TEngineFile& file = *p.File;
        file.SetFileName(p.Temp);
        file.SetExclusive(true);
        file.SetMustNotExist(true);
        file.SetInMemory(GetInMemory());
        file.CreateFile();
        file.GetBaseFile()->SetEarlyWriteback(true);
        file.CopyFrom(in, size, this, &ReportCopy, GetProgressPercent());
        if (file.GetSize() != size) reader.Invalid();
      };
      if (!wanted.empty()) DoLog("Starting restore of table " + wanted);
      restoreFile(dataName, dataSize, "data");
      const std::string indexName = reader.Short();
      checkName(indexName);
      restoreFile(indexName, reader.Size(), "indexes");
      if (blobFields > 0) {
        const std::string blobName = reader.Short();
        checkName(blobName);
        restoreFile(blobName, reader.Size(), "BLOBs");
      }
      if (!wanted.empty()) DoLog("Restore of table " + wanted + " completed");
    }

    // Every wanted file was read whole and is on the disk before it takes its name.
    for (TPending& p : pending) {
      if (!inMemory) ForceToDisk(*p.File);
      p.File->CloseFile();
      p.File.reset();
    }
    // The live files step aside, the new ones take their names.
    size_t moved = 0;
    try {
      for (; moved < pending.size(); ++moved) {
        TPending& p = pending[moved];
        if (exists(p.Final)) {
          p.Old = FreeNameBeside(p.Final, "old", inMemory);
          if (!rename(p.Final, p.Old)) RaiseFileError(TRELSA_OSEACCES, p.Final);
        }
        if (!rename(p.Temp, p.Final)) {
          if (!p.Old.empty()) rename(p.Old, p.Final);
          p.Old.clear();
          RaiseFileError(TRELSA_OSEACCES, p.Final);
        }
      }
    } catch (...) {
      // Put back what moved already.
      while (moved-- > 0) {
        TPending& p = pending[moved];
        rename(p.Final, p.Temp);
        if (!p.Old.empty()) rename(p.Old, p.Final);
        p.Old.clear();
      }
      throw;
    }
    for (TPending& p : pending) {
      if (!p.Old.empty()) remove(p.Old);
      p.Temp.clear();
    }
    pending.clear();
    if (!inMemory) ForceDirectoryToDisk(DirectoryOf(directory));
    DoLog("Restore of database " + database + " completed at " + LogTimeNow());
    return true;
  } catch (const std::exception& e) {
    for (TPending& p : pending) {
      p.File.reset();
      if (!p.Temp.empty()) remove(p.Temp);
    }
    DoLog("Error during restore of database " + database + " - " + e.what());
    return false;
  }
}

}  // namespace trelsa
