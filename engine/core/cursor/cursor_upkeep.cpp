// The cursor's side of table upkeep: the headers of a table whether open or closed (older file
// versions converted), deleting and renaming the table through its database, and moving a table
// into its backup names or a rebuilt table into place.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// Data header of file versions below 6: the first 127 bytes of the data file.
// | off | size | field                | off | size | field                          |
// | 0   | 4    | UpdateStamp          | 35  | 51   | Description (short string)     |
// | 4   | 4    | BlobBlockSize        | 86  | 1    | Encrypted                      |
// | 8   | 1    | VersionNum           | 87  | 16   | Password (short string)        |
// | 9   | 4    | NextFreeRecord       | 103 | 2    | LanguageID                     |
// | 13  | 4    | NextEndingRecord     | 105 | 2    | SortID                         |
// | 17  | 4    | LastRecordID         | 107 | 2    | UserMajorVersion               |
// | 21  | 2    | RecordLength         | 109 | 2    | UserMinorVersion               |
// | 23  | 2    | FieldCount           | 112 | 4    | LastBlobSignature              |
// | 25  | 2    | BlobFieldCount       |     |      |                                |
// | 27  | 8    | LastUpdated          |     |      |                                |
constexpr size_t kOldHeaderSize = 127;

std::string ShortString(const uint8_t* src, size_t capacity) {
  const size_t length = std::min<size_t>(src[0], capacity - 1);
  return std::string(reinterpret_cast<const char*>(src + 1), length);
}

TDataHeader ConvertOldHeader(const uint8_t* old) {
  TDataHeader header;
  header.UpdateStamp = DecodeInt32(old + 0);
  header.BlobBlockSize = DecodeInt32(old + 4);
  header.VersionNum = old[8];
  header.FileSignature = EngineSignatureDigest();
  header.NextFreeRecord = DecodeInt32(old + 9);
  header.NextEndingRecord = DecodeInt32(old + 13);
  header.LastRecordID = DecodeInt32(old + 17);
  header.LastAutoIncID = header.LastRecordID;
  header.RecordCount = 0;
  header.RecordLength = DecodeFixed16(old + 21);
  header.FieldCount = DecodeFixed16(old + 23);
  header.BlobFieldCount = DecodeFixed16(old + 25);
  std::memcpy(&header.LastUpdated, old + 27, sizeof header.LastUpdated);
  header.Description = ShortString(old + 35, 51);
  header.Encrypted = old[86] != 0;
  header.LocaleID = static_cast<int32_t>((static_cast<uint32_t>(DecodeFixed16(old + 105)) << 16) |
                                         DecodeFixed16(old + 103));
  header.UserMajorVersion = DecodeFixed16(old + 107);
  header.UserMinorVersion = DecodeFixed16(old + 109);
  header.LastBlobSignature = DecodeInt32(old + 112);
  header.IndexPageSize = 4096;
  return header;
}

// The three file names of a table: base path plus each extension.
std::vector<std::string> TableFileExtensions(TDataEngine& engine) {
  return {engine.GetDataExtension(), engine.GetIndexExtension(), engine.GetBlobExtension()};
}

[[noreturn]] void RaiseFileResult(int32_t result, const std::string& name) {
  TErrorContext context;
  context.TableName = name;
  RaiseTableError(static_cast<uint16_t>(-result), context);
}

}  // namespace

// ---- Headers ----

void TDataCursor::GetDataHeader(TDataHeader& header, std::string& password) {
  password.clear();
  if (FIsOpen) {
    Table().GetDataHeader(header);
    password = FDataTable->GetPassword();
    return;
  }
  if (FDataDirectory == nullptr) return;
  if (GetIsRemote()) return RemoteGetDataHeader(header, password);
  TDataSession* session = GetDataSession();
  TDataEngine& engine = session->GetDataEngine();
  TEngineFile file;
  file.SetFileName(FDataDirectory->GetDirectory() + FTableName + engine.GetDataExtension());
  file.SetInMemory(FDataDirectory->GetInMemory());
  file.OpenFile();
  struct TClose {
    TEngineFile& F;
    ~TClose() {
      try {
        F.CloseFile();
      } catch (const std::exception&) {  // nothing was written; the header's own error is reported
      }
    }
  } close{file};
  uint8_t image[TDataHeader::kEncodedLength] = {};
  int32_t got = 0;
  {
    file.LockFile();
    struct TUnlock {
      TEngineFile& F;
      ~TUnlock() { F.UnlockFile(); }
    } unlock{file};
    file.Seek(0, soFromBeginning);
    got = file.Read(image, static_cast<int32_t>(sizeof image), true);
  }
  if (got < 9) RaiseError(TRELSA_READERR);
  const uint8_t version = image[8];
  if (version >= 7) RaiseError(TRELSA_BADSIGNATURE);
  TDataHeader read;
  if (version == kTableVersionNum) {
    if (got < static_cast<int32_t>(sizeof image)) RaiseError(TRELSA_READERR);
    read.DecodeFrom(image, sizeof image);
    if (!MD5DigestsEqual(read.FileSignature, EngineSignatureDigest()) &&
        !MD5DigestsEqual(read.FileSignature, DefaultSignatureDigest()))
      RaiseError(TRELSA_BADSIGNATURE);
  } else {
    if (got < static_cast<int32_t>(kOldHeaderSize)) RaiseError(TRELSA_READERR);
    read = ConvertOldHeader(image);
    // An old encrypted table scrambles its password and description with starting bytes this
    // engine does not know: only the upgrade can read it.
    if (read.Encrypted) RaiseError(TRELSA_OLDVERSION);
  }
  if (read.Encrypted) {
    for (;;) {
      if (TDataPassword* known = session->GetDataPasswordForDigest(read.Digest)) {
        password = known->GetPassword();
        break;
      }
      // A callback that answers yes without giving a new password would be asked for ever.
      const size_t count = session->GetPasswordCount();
      if (!session->AskForPassword() || session->GetPasswordCount() == count) RaiseError(TRELSA_NOTSUFFTABLERIGHTS);
    }
  }
  header = read;
}

TDataHeader TDataCursor::ClosedDataHeader() const {
  TDataHeader header;
  std::string password;
  const_cast<TDataCursor*>(this)->GetDataHeader(header, password);
  return header;
}

void TDataCursor::GetIndexHeader(TIndexHeader& header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->GetIndexHeader(header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->GetBlobHeader(header);
}

uint16_t TDataCursor::GetUserMajorVersion() const {
  return FIsOpen ? Table().GetUserMajorVersion() : ClosedDataHeader().UserMajorVersion;
}

uint16_t TDataCursor::GetUserMinorVersion() const {
  return FIsOpen ? Table().GetUserMinorVersion() : ClosedDataHeader().UserMinorVersion;
}

std::string TDataCursor::GetVersionNum() const {
  return TDataEngine::VersionToStr(FIsOpen ? Table().GetVersionNum() : ClosedDataHeader().VersionNum);
}

std::string TDataCursor::GetDescription() const {
  return FIsOpen ? Table().GetDescription() : ClosedDataHeader().Description;
}

double TDataCursor::GetLastUpdated() const {
  return FIsOpen ? Table().GetLastUpdated() : ClosedDataHeader().LastUpdated + kLastUpdatedBias;
}

bool TDataCursor::GetEncrypted() const { return FIsOpen ? Table().GetEncrypted() : ClosedDataHeader().Encrypted; }

std::string TDataCursor::GetPassword() const {
  if (FIsOpen) return Table().GetPassword();
  TDataHeader header;
  std::string password;
  const_cast<TDataCursor*>(this)->GetDataHeader(header, password);
  return password;
}

void TDataCursor::RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid) {
  Table().RepairHeaders(this, verifyOnly, dataValid, indexValid, blobValid);
}

void TDataCursor::UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                   bool newEncrypted, const std::string& newPassword,
                                   const std::string& newDescription, int32_t newIndexPageSize,
                                   int32_t newBlobBlockSize, int32_t newLastAutoIncID) {
  Table().UpdateDataHeader(newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted, newPassword,
                           newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncID);
}

// ---- Deleting and renaming ----

void TDataCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  if (GetIsRemote()) return RemoteDeleteTable();
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  FDataDirectory->DeleteDataTable(FTableName);
}

void TDataCursor::RenameTable(const std::string& newTableName) {
  CheckTransaction();
  CheckNotOpen();
  if (GetIsRemote()) return RemoteRenameTable(newTableName);
  TDataHeader header;
  std::string password;
  GetDataHeader(header, password);
  FDataDirectory->RenameDataTable(FTableName, FDataDirectory, newTableName, false);
}

void TDataCursor::InternalBackupTable() {
  FDataDirectory->RenameDataTable(FTableName, FDataDirectory, FTableName, true);
}

void TDataCursor::InternalRestoreTable(TDataDirectory* actualDataDirectory, const std::string& actualTableName) {
  try {
    FDataDirectory->RenameDataTable(FTableName, actualDataDirectory, actualTableName, false);
    return;
  } catch (const ETRELSAEngineError& e) {
    // Only a move to another file system is done another way; every other failure stands.
    if (e.ErrorCode() != TRELSA_OSENOTSAM) throw;
  }
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  TFileTable& files = GetFileTable();
  const bool fromMemory = FDataDirectory->GetInMemory();
  const bool toMemory = actualDataDirectory->GetInMemory();
  const std::vector<std::string> extensions = TableFileExtensions(engine);
  const std::string fromBase = FDataDirectory->GetDirectory() + FTableName;
  const std::string toBase =
      actualDataDirectory->GetDirectory() + BareTableName(actualTableName, engine.GetDataExtension());
  // A name free for all three files in the destination, for the copies until they are complete.
  std::string copyBase;
  for (int attempt = 0;; ++attempt) {
    copyBase = actualDataDirectory->GetDirectory() +
               BareTableName(actualDataDirectory->GetTempDataTableName(), engine.GetDataExtension()) + "_" +
               std::to_string(attempt);
    bool taken = false;
    for (const std::string& extension : extensions) taken = taken || files.FileExists(copyBase + extension, toMemory, false);
    if (!taken) break;
  }
  std::vector<std::string> copies;
  std::vector<std::string> placed;
  try {
    for (const std::string& extension : extensions) {
      if (!files.FileExists(fromBase + extension, fromMemory, false)) continue;
      TEngineFile source;
      source.SetFileName(fromBase + extension);
      source.SetInMemory(fromMemory);
      source.SetExclusive(true);
      source.OpenFile();
      try {
        copies.push_back(copyBase + extension);
        source.CopyToFile(copyBase + extension, 0, nullptr, nullptr, GetProgressPercent());
      } catch (...) {
        source.CloseFile();
        throw;
      }
      source.CloseFile();
      // The copy is on the disk before it takes the table's name.
      TEngineFile copy;
      copy.SetFileName(copyBase + extension);
      copy.SetInMemory(toMemory);
      copy.SetExclusive(true);
      copy.OpenFile();
      try {
        copy.Flush();
      } catch (...) {
        copy.CloseFile();
        throw;
      }
      copy.CloseFile();
    }
    for (const std::string& copyName : copies) {
      const std::string extension = copyName.substr(copyBase.size());
      const int32_t result = files.RenameFile(copyName, toMemory, toBase + extension);
      if (result < 0) RaiseFileResult(result, toBase + extension);
      placed.push_back(toBase + extension);
    }
  } catch (...) {
    // Nothing of a half-made move stays: the names taken and the copies go again. A file that
    // cannot be removed stays; the move's own error is the one to report.
    for (const std::string& name : placed) files.DeleteFile(name, toMemory);
    for (const std::string& name : copies)
      if (files.FileExists(name, toMemory, false)) files.DeleteFile(name, toMemory);
    throw;
  }
  FDataDirectory->DeleteDataTable(FTableName);
}

}  // namespace trelsa
