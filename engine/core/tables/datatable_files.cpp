// The table file layer as the shared table object drives it: the data, index and BLOB file
// classes, the index page size and BLOB block size taken from the data header, and the table's
// cipher for encrypted tables.
#include <atomic>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/session.h"
#include "engine/core/files/tabledefs.h"

namespace trelsa {

namespace {

// Sizes the index and BLOB files get until the data header gives theirs.
constexpr int32_t DefaultIndexPageSize = 4096;
// DefaultIndexPageSize and DefaultBlobBlockSize only size the files between construction and
// DataFileOpened.
constexpr int32_t DefaultBlobBlockSize = 512;

// The built-in ITableFileKinds. It builds the engine's data, index and BLOB files and answers
// per-file questions by casting to those concrete classes.
class TTableFiles : public ITableFileKinds {
 public:
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override {
    auto file = std::make_unique<TDataFile>(&table);
    TDataTable* owner = &table;
    // The callback captures a raw pointer to the table, so the data file must not outlive it. It
    // checks the digest first, then hands back the table's cipher.
    file->SetVerifyDigest([owner](const TMD5Digest& digest) -> const TTableCipher* {
      owner->VerifyDigest(digest);
      return &owner->GetCipher();
    });
    return file;
  }
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override {
    // Index and BLOB files start with a default size and no cipher. DataFileOpened replaces both
    // once the data header is known.
    return std::make_unique<TIndexFile>(&table, DefaultIndexPageSize, nullptr);
  }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override {
    return std::make_unique<TBlobFile>(&table, DefaultBlobBlockSize, nullptr);
  }
  void DataFileOpened(TDataTable& table) override {
    // The static_casts assume the table's files were made by this class. DataFileOpened must run
    // after the data header is loaded and before the index or BLOB file is used.
    auto& data = static_cast<TDataFile&>(*table.GetDataFile());
    const TDataHeader& header = data.GetHeader();
    // Both the index and BLOB files get the same cipher pointer, or null when the table is not
    // encrypted.
    const TTableCipher* cipher = header.Encrypted ? &table.GetCipher() : nullptr;
    auto& index = static_cast<TIndexFile&>(*table.GetIndexFile());
    index.SetPageSize(header.IndexPageSize);
    index.SetCipher(cipher);
    index.SetFieldDefinitions(&data.FieldDefinitions());
    auto& blob = static_cast<TBlobFile&>(*table.GetBlobFile());
    blob.SetBlockSize(header.BlobBlockSize);
    blob.SetCipher(cipher);
  }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override {
    return static_cast<TDataFile&>(dataFile).GetHeader().BlobFieldCount;
  }
  bool WriteDefinitions(TBufferedFile& file, bool force) override {
    if (auto* data = dynamic_cast<TDataFile*>(&file)) {
      // Forcing marks the fields dirty so WriteFieldDefinitions writes them even if unchanged. The
      // index file takes force directly, and a BLOB file returns false.
      if (force) data->SetFieldsAreDirty(true);
      return data->WriteFieldDefinitions();
    }
    if (auto* index = dynamic_cast<TIndexFile*>(&file)) return index->WriteIndexDefinitions(force);
    return false;
  }
  void ReadIndexDefinitions(TBufferedFile& indexFile) override {
    static_cast<TIndexFile&>(indexFile).ReadIndexDefinitions();
  }
  // The header is the first 512 bytes of each file; the definitions follow it (data and index).
  void GetHeaderRanges(TBufferedFile& file, bool withDefinitions,
                       std::vector<std::pair<int64_t, int64_t>>& ranges) override {
    // The header range is always added, whatever the file kind.
    ranges.emplace_back(0, kJournalTableHeaderBytes);
    bool definitions = withDefinitions;
    if (auto* data = dynamic_cast<TDataFile*>(&file))
      definitions = definitions || data->GetFieldsAreDirty();
    else if (auto* index = dynamic_cast<TIndexFile*>(&file))
      definitions = definitions || index->GetIndexesAreDirty();
    else
      definitions = false;
    // Each pair is offset and length. If kJournalTableHeaderBytes is 512 and GetHeaderSize is
    // 4096, the second range is (512, 3584). BLOB files never get it.
    const int64_t area = file.GetHeaderSize();
    if (definitions && area > kJournalTableHeaderBytes)
      ranges.emplace_back(kJournalTableHeaderBytes, area - kJournalTableHeaderBytes);
  }
  bool GetHeaderDirty(TBufferedFile& file) override {
    if (auto* data = dynamic_cast<TDataFile*>(&file)) return data->GetHeader().IsDirty;
    if (auto* index = dynamic_cast<TIndexFile*>(&file)) return index->GetHeader().IsDirty;
    if (auto* blob = dynamic_cast<TBlobFile*>(&file)) return blob->GetHeader().IsDirty;
    // A file of unknown kind is reported as dirty, so callers treat its header as needing a write.
    return true;
  }
  void ReadFieldDefinitions(TBufferedFile& dataFile) override {
    static_cast<TDataFile&>(dataFile).ReadFieldDefinitions();
  }
  TTableFileStore* GetStore(TBufferedFile& file) override {
    if (auto* data = dynamic_cast<TDataFile*>(&file)) return data->Store();
    if (auto* index = dynamic_cast<TIndexFile*>(&file)) return index->Store();
    if (auto* blob = dynamic_cast<TBlobFile*>(&file)) return blob->Store();
    // Files of any other kind have no store, and null is returned.
    return nullptr;
  }
};

TTableFiles GTableFiles;
// The hook is not owned. Storing nullptr makes GetTableFileKinds fall back to GTableFiles.
std::atomic<ITableFileKinds*> GTableFileKinds{nullptr};

}  // namespace

void SetTableFileKinds(ITableFileKinds* kinds) { GTableFileKinds.store(kinds); }

ITableFileKinds* GetTableFileKinds() {
  ITableFileKinds* kinds = GTableFileKinds.load();
  return kinds != nullptr ? kinds : &GTableFiles;
}

// ---- Creating the files of a new table ----

void TDataTable::CreateTable(const TTableParams& params, uint16_t newUserMajorVersion,
                             uint16_t newUserMinorVersion, const std::string& newDescription, bool isResultSet,
                             bool useTemporaryFlag) {
  // The use count and open flag are set before anything else. A remote table stops here with no
  // local files created.
  IncUseCount();
  FIsOpen = true;
  if (GetIsRemote()) return;
  // Lets the rollback delete only a journal that this call created.
  bool journalMade = false;
  try {
    AssignTableParams(useTemporaryFlag, isResultSet);
    // Data() and Index() can throw inside the try block, so a wrong file kind also triggers the
    // rollback.
    TDataFile& data = Data();
    TIndexFile& index = Index();
    data.CreateFile();
    if (UsesJournal()) {
      // A journal left by an earlier table of this name must never be played over the new one: it
      // is emptied while the new data file is still held exclusively.
      TEngineFile journal;
      journal.SetFileName(JournalFileName(data.GetFileName()));
      journal.CreateFile();
      journal.CloseFile();
      journalMade = true;
    }
    TMD5Digest digest;
    if (params.Encrypted) {
      // The password is registered with the session before its digest is derived.
      GetDataSession()->AddPassword(params.Password);
      digest = GetDigestForPassword(params.Password);
      // Everything after the data header is enciphered with the table's password.
      data.SetCipher(&GetCipher());
    }
    // Order matters: header values, then field definitions, then both are written and the buffers
    // initialized. DataFileOpened then sizes and ciphers the index and BLOB files before they are
    // created.
    data.UpdateHeader(params.LocaleID, newUserMajorVersion, newUserMinorVersion, params.Encrypted, digest,
                      newDescription, params.IndexPageSize, params.BlobBlockSize, params.LastAutoIncValue);
    data.SetFieldDefinitions(params.FieldDefinitions);
    data.WriteHeader(true);
    data.WriteFieldDefinitions();
    data.InitializeBuffers();
    Kinds().DataFileOpened(*this);

    index.CreateFile();
    // Entry 0 is the primary index and entries 1 to IndexCount are secondary. For example, an
    // IndexCount of 2 uses entries 0, 1 and 2. kTextIndexPos is set directly without
    // AddSecondaryIndex.
    index.AddPrimaryIndex(params.IndexDefinitions[0], data.FieldDefinitions());
    for (int i = 1; i <= params.IndexCount; ++i)
      index.AddSecondaryIndex(params.IndexDefinitions[static_cast<size_t>(i)], data.FieldDefinitions());
    index.SetIndexDefinition(kTextIndexPos, params.IndexDefinitions[kTextIndexPos]);
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    index.InitializeBuffers();

    // The BLOB file is created only when the header counts BLOB fields. It goes through FBlobFile
    // rather than Blob().
    if (data.GetHeader().BlobFieldCount > 0) {
      FBlobFile->CreateFile();
      FBlobFile->WriteHeader(true);
      FBlobFile->InitializeBuffers();
    }
    // The journal is opened only after every file exists.
    if (UsesJournal()) OpenJournal();
  } catch (...) {
    // Rollback closes the journal and deletes any journal made here. It then closes the files in
    // BLOB, index, data order, undoes the use count and open flag, and rethrows the original
    // error.
    CloseJournal();
    if (journalMade) {
      try {
        TEngineFile journal;
        journal.SetFileName(JournalFileName(FDataFile->GetFileName()));
        journal.DeleteFile();
      } catch (const std::exception&) {
      }
    }
    for (TBufferedFile* file : {FBlobFile.get(), FIndexFile.get(), FDataFile.get()}) {
      try {
        // A file deleted here must have been open before closing. A BLOB file never created, or
        // any existing file of that name, is left alone.
        const bool made = file->GetIsOpen();
        file->CloseFile();
        if (made && file->Exists()) file->DeleteFile();
      } catch (const std::exception&) {
        // The creation's own error is the one to report.
      }
    }
    DecUseCount();
    FIsOpen = false;
    throw;
  }
}

}  // namespace trelsa
