// The table of the upkeep tests: an auto-increment primary key, a unique and a plain secondary
// index, a memo and a binary BLOB in small blocks (so that values span chains of blocks) and a
// full-text index over a name and the memo; with helpers that fill it, take a snapshot of every
// record, run verify and repair, and damage the closed files byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "tests/engine/core/core_test_support.h"
#include "tests/engine/core/cursor_write_fixture.h"
#include "tests/support/temp_dir.h"

namespace mainttest {

using namespace trelsa;

// Field numbers of the people table.
enum : uint16_t { fID = 1, fCode = 2, fName = 3, fQty = 4, fMemo = 5, fPic = 6 };
// Pages of the index file are this many bytes; PageOffset steps through the file by it, so page 3
// starts at 25088 + 2 * 1024 = 27136.
constexpr int32_t kPageSize = 1024;
// Kept small so that most memos and pictures written by RowFor take more than one block and are
// stored as linked chains.
constexpr int32_t kBlockSize = 64;
constexpr int32_t kBlockData = kBlockSize - 18;

// One row of the people table as plain values; ID 0, an empty string or an empty BLOB stand for a
// field left blank, both when writing with PutRow and when reading with ReadRow.
struct TRow {
  int32_t ID = 0;
  std::string Code;
  std::string Name;
  int32_t Qty = 0;
  std::string Memo;
  std::string Pic;
  bool operator==(const TRow& other) const {
    return ID == other.ID && Code == other.Code && Name == other.Name && Qty == other.Qty && Memo == other.Memo &&
           Pic == other.Pic;
  }
};

// Prints only the sizes of the memo and picture: the picture holds arbitrary bytes, zeros
// included, that would garble a test failure message.
inline std::ostream& operator<<(std::ostream& out, const TRow& r) {
  return out << "{" << r.ID << ", " << r.Code << ", " << r.Name << ", " << r.Qty << ", memo " << r.Memo.size()
             << " bytes, pic " << r.Pic.size() << " bytes}";
}

using writetest::Field;

// Collects a job's log lines.
struct TLog {
  std::vector<std::string> Lines;
  // Static so it can be passed to SetLogCallback as a plain function pointer; the clientData given
  // with it must be the TLog that collects the lines.
  static void Callback(void* clientData, const std::string& line) {
    static_cast<TLog*>(clientData)->Lines.push_back(line);
  }
  bool Has(const std::string& line) const { return std::find(Lines.begin(), Lines.end(), line) != Lines.end(); }
  // Matches a line that begins with start, since rfind from position 0 can only find a match at
  // the front.
  bool HasStart(const std::string& start) const {
    for (const std::string& l : Lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  // Joins every line with a newline, for streaming into a failed expectation.
  std::string Text() const {
    std::string all;
    for (const std::string& l : Lines) all += l + "\n";
    return all;
  }
};

struct TRepairOutcome {
  bool Result = false;
  TLog Log;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class MaintTest : public coretest::CoreTest {
 public:
  MaintTest() {
    // Installs a null file-kinds object before the session opens, so a test starts from the kinds
    // that GetTableFileKinds returns after that reset rather than any kinds a previous test left
    // installed.
    SetTableFileKinds(nullptr);
    Session = &NewSession();
    Directory = Session->OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  // Resets the engine after each test, so sessions and tables do not carry over into the next one.
  ~MaintTest() override { Engine().Reset(); }

  std::string Path(const std::string& table, const std::string& extension) const {
    return Temp.File(table + extension);
  }

  // ---- The people table ----

  static std::vector<TFieldDefinition> PeopleFields() {
    std::vector<TFieldDefinition> fields = {Field(fID, "ID", ftInteger, 0, stAutoInc), Field(fCode, "Code", ftString, 10),
                                            Field(fName, "Name", ftString, 30), Field(fQty, "Qty", ftInteger),
                                            Field(fMemo, "Memo", ftBlob, 0, stMemo), Field(fPic, "Pic", ftBlob)};
    // Element 1 is the Code field; making it required means every appended row must supply a code.
    fields[1].Required = true;
    return fields;
  }

  // Position 0 is unique on ID, 1 is unique on Code and 2 is the name index that the locale tests
  // walk; the full-text index goes at kTextIndexPos, and all other positions keep a default
  // definition.
  static std::array<TIndexDefinition, kIndexPositions> PeopleIndexes() {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = writetest::Index("", {fID}, true, false);
    indexes[1] = writetest::Index("ByCode", {fCode}, true, false);
    indexes[2] = writetest::Index("ByName", {fName}, false, true);
    TIndexDefinition text = writetest::Index("Sys Text", {fName, fMemo}, false, false);
    indexes[kTextIndexPos] = text;
    return indexes;
  }

  void CreatePeople(const std::string& name, TDataDirectory* directory = nullptr) {
    TDataCursor* c = TDataCursor::Create(directory ? directory : Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 2, false, "", "people", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                   PeopleFields(), 2, PeopleIndexes(), false);
    TDataCursor::Free(c);
  }

  TDataCursor* Open(const std::string& name, bool exclusive = false, TDataDirectory* directory = nullptr) {
    TDataCursor* c = TDataCursor::Create(directory ? directory : Directory);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    c->OpenCursor();
    return c;
  }

  static std::string MemoFor(int i) {
    std::string memo = "memo of row " + std::to_string(i) + " with words alpha beta";
    while (memo.size() < static_cast<size_t>(60 + (i * 37) % 200)) memo += " more text " + std::to_string(i);
    return memo;
  }
  static std::string PicFor(int i) {
    std::string pic;
    // Length 20 + (i * 53) % 150, so for i = 3 it is 20 + 9 = 29 bytes; each byte is (i * 31 + k *
    // 7) & 0xFF, so zero bytes occur and the value must be handled as binary.
    for (int k = 0; k < 20 + (i * 53) % 150; ++k) pic.push_back(static_cast<char>((i * 31 + k * 7) & 0xFF));
    return pic;
  }
  static TRow RowFor(int i) {
    TRow row;
    // Codes are 1000 + i, so they stay unique for distinct i, as the unique ByCode index requires;
    // names share the i % 17 prefix but end in i.
    row.Code = "C" + std::to_string(1000 + i);
    row.Name = "Person " + std::to_string(i % 17) + " number" + std::to_string(i);
    row.Qty = i * 3;
    // Every fifth row (i = 4, 9, ...) has no memo and every fourth (i = 3, 7, ...) has no picture;
    // i = 19 has neither.
    row.Memo = i % 5 == 4 ? std::string() : MemoFor(i);
    row.Pic = i % 4 == 3 ? std::string() : PicFor(i);
    return row;
  }

  static void PutRow(TDataCursor& c, std::vector<uint8_t>& record, const TRow& row) {
    // An ID of 0 is not written, leaving the auto-increment field for the table to assign.
    if (row.ID != 0) c.PutField(fID, record.data(), reinterpret_cast<const uint8_t*>(&row.ID), false, false);
    // Text goes through a zeroed 64-byte buffer, so the value handed to PutField is NUL-terminated
    // after the string's own bytes.
    std::vector<uint8_t> text(64, 0);
    std::memcpy(text.data(), row.Code.data(), row.Code.size());
    c.PutField(fCode, record.data(), text.data(), false, false);
    text.assign(64, 0);
    std::memcpy(text.data(), row.Name.data(), row.Name.size());
    c.PutField(fName, record.data(), text.data(), false, false);
    c.PutField(fQty, record.data(), reinterpret_cast<const uint8_t*>(&row.Qty), false, false);
    // Empty strings leave the BLOB field as InitRecord set it, so ReadRow reads them back as
    // empty.
    if (!row.Memo.empty()) writetest::WriteTest::SetBlob(c, record, fMemo, row.Memo);
    if (!row.Pic.empty()) writetest::WriteTest::SetBlob(c, record, fPic, row.Pic);
  }

  static void AppendRow(TDataCursor& c, const TRow& row) {
    // The buffer is sized by the open table's record size and initialised by the cursor before any
    // field is put.
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.InitRecord(record.data());
    PutRow(c, record, row);
    c.AppendRecord(record.data(), true, true, false, false, false);
    // The application's BLOB buffers stay open until it lets them go.
    c.ReleaseRecordBlobs(record.data(), false);
  }

  void Fill(const std::string& name, int count, int first = 1) {
    TDataCursor* c = Open(name);
    // Appends RowFor(first) through RowFor(first + count - 1); Fill(name, 5, 20) writes rows 20 to
    // 24.
    for (int i = first; i < first + count; ++i) AppendRow(*c, RowFor(i));
    TDataCursor::Free(c);
  }

  static TRow ReadRow(TDataCursor& c, const std::vector<uint8_t>& record) {
    TRow row;
    bool blank = false;
    std::vector<uint8_t> value(64, 0);
    c.GetField(fID, record.data(), value.data(), blank);
    row.ID = blank ? 0 : DecodeInt32(value.data());
    c.GetField(fCode, record.data(), value.data(), blank);
    row.Code = blank ? "" : std::string(reinterpret_cast<const char*>(value.data()));
    // Cleared again so that a name shorter than the code just read is not followed by leftover
    // code bytes.
    value.assign(64, 0);
    c.GetField(fName, record.data(), value.data(), blank);
    row.Name = blank ? "" : std::string(reinterpret_cast<const char*>(value.data()));
    c.GetField(fQty, record.data(), value.data(), blank);
    row.Qty = blank ? 0 : DecodeInt32(value.data());
    // A nonzero first byte at the field's offset is taken as a stored BLOB; otherwise the memo or
    // picture stays empty.
    if (record[c.GetFieldDefinition(fMemo)->Offset] != 0) row.Memo = writetest::WriteTest::ReadBlob(c, record, fMemo);
    if (record[c.GetFieldDefinition(fPic)->Offset] != 0) row.Pic = writetest::WriteTest::ReadBlob(c, record, fPic);
    return row;
  }

  // Every live record by its code, read in physical order.
  std::map<std::string, TRow> Snapshot(const std::string& name) {
    TDataCursor* c = Open(name);
    std::map<std::string, TRow> rows;
    // Walks physical order, but the result is ordered by code, and a later record with the same
    // code replaces an earlier one.
    for (const std::vector<uint8_t>& record : writetest::WriteTest::Walk(*c, kPhysicalOrderPos)) {
      TRow row = ReadRow(*c, record);
      rows[row.Code] = row;
    }
    TDataCursor::Free(c);
    return rows;
  }

  TRepairOutcome Repair(const std::string& name, bool verifyOnly, bool fixSignatures = false, bool force = false,
                        bool recover = false) {
    TRepairOutcome outcome;
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->SetLogCallback(&outcome.Log, &TLog::Callback);
    // With verifyOnly true the table is only checked, with false it is repaired; either way every
    // log line lands in outcome.Log, and the outcome is kept after the cursor is freed.
    outcome.Result = c->RepairTable(verifyOnly, fixSignatures, false, true, force, recover);
    TDataCursor::Free(c);
    return outcome;
  }

  // Every tree of the table walked page by page (on a cursor of its own: the walk reads pages
  // outside the read gate).
  void CheckTrees(const std::string& name, TDataDirectory* directory = nullptr) {
    TDataCursor* c = Open(name, true, directory);
    writetest::WriteTest::CheckTrees(*c);
    TDataCursor::Free(c);
  }

  // ---- The files on disk (the table closed) ----

  struct TLayout {
    int64_t DataHeader = 0;
    int32_t RecordLength = 0;
    std::map<uint16_t, uint16_t> Offsets;
    std::array<int32_t, kIndexPositions> Roots{};
    std::array<uint16_t, kIndexPositions> KeySizes{};
  };

  // Reads the on-disk geometry through an open cursor, to be used once the table is closed; index
  // positions without a definition keep a key size of 0.
  TLayout Layout(const std::string& name) {
    TLayout layout;
    TDataCursor* c = Open(name);
    layout.DataHeader = c->GetDataTable()->Data().HeaderSize();
    layout.RecordLength = c->GetDataTable()->GetRecordSize();
    for (uint16_t f = 1; f <= c->GetFieldCount(); ++f) layout.Offsets[f] = c->GetFieldDefinition(f)->Offset;
    for (int p = 0; p < kIndexPositions; ++p) {
      layout.Roots[static_cast<size_t>(p)] = c->GetDataTable()->GetRootPageNumber(p);
      if (const TIndexDefinition* d = c->GetDataTable()->GetIndexDefinition(p))
        layout.KeySizes[static_cast<size_t>(p)] = d->KeySize;
    }
    TDataCursor::Free(c);
    return layout;
  }

  int64_t RecordOffset(const TLayout& layout, int32_t slot) const {
    // Slots count from 1: with a header of 100 bytes and records of 50, slot 3 starts at 100 + 2 *
    // 50 = 200.
    return layout.DataHeader + static_cast<int64_t>(slot - 1) * layout.RecordLength;
  }
  static int64_t PageOffset(int32_t page) { return 25088 + static_cast<int64_t>(page - 1) * kPageSize; }
  // Blocks count from 1 in the BLOB file: block 2 starts at 512 + 64 = 576.
  static int64_t BlockOffset(int32_t block) { return 512 + static_cast<int64_t>(block - 1) * kBlockSize; }

  // Each of these helpers reads the whole file; the Put helpers then rewrite all of it, truncating
  // first.
  int32_t Get32At(const std::string& path, int64_t offset) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return DecodeInt32(bytes.data() + offset);
  }
  void Put32At(const std::string& path, int64_t offset, int32_t value) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    EncodeInt32(bytes.data() + offset, value);
    WriteBytes(path, bytes);
  }
  void Put16At(const std::string& path, int64_t offset, uint16_t value) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    EncodeFixed16(bytes.data() + offset, value);
    WriteBytes(path, bytes);
  }
  void CutFile(const std::string& path, int64_t bytesOff) {
    // Shortens the file by bytesOff bytes from its end.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - static_cast<uintmax_t>(bytesOff));
  }

  // The first block of a BLOB field of a record slot.
  int32_t FirstBlock(const std::string& name, const TLayout& layout, int32_t slot, uint16_t field) {
    // Reads the 32-bit value that follows the byte ReadRow tests to decide whether a BLOB is
    // stored.
    return Get32At(Path(name, ".dat"), RecordOffset(layout, slot) + layout.Offsets.at(field) + 1);
  }
  // The blocks of a chain as the file links them (bounded).
  std::vector<int32_t> Chain(const std::string& name, int32_t first) {
    std::vector<int32_t> blocks;
    const std::vector<uint8_t> bytes = ReadBytes(Path(name, ".blb"));
    // Follows the link stored 4 bytes into each block; it stops at a link of 0 or below, at a
    // block that would run past the end of the file, or after 10000 blocks, so a damaged looping
    // chain still ends.
    for (int32_t b = first; b > 0 && blocks.size() < 10000;) {
      if (BlockOffset(b) + kBlockSize > static_cast<int64_t>(bytes.size())) break;
      blocks.push_back(b);
      b = DecodeInt32(bytes.data() + BlockOffset(b) + 4);
    }
    return blocks;
  }

  std::vector<std::vector<uint8_t>> TableFiles(const std::string& name) {
    // Data, index and BLOB files in that order, for comparing a table's bytes before and after an
    // operation.
    return {ReadBytes(Path(name, ".dat")), ReadBytes(Path(name, ".idx")), ReadBytes(Path(name, ".blb"))};
  }

  testsupport::TempDir Temp;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;
};

}  // namespace mainttest

namespace mainttest {

// The engine's table files, with a data file that can die in the middle of a flush (after the
// index and BLOB files were written, before its own header) and one whose renames can fail.
struct TFileFaults {
  // Counters are shared by every table in the process; each counts down on its own calls, and only
  // the call that brings it to 0 fails.
  std::atomic<int> DieAtHeaderWrite{0};  // the data header write that ends the process (counting down)
  std::atomic<int> FailRename{0};        // the data file rename that fails (counting down)
};

inline TFileFaults& FileFaults() {
  static TFileFaults faults;
  return faults;
}

class TFaultyDataFile : public TDataFile {
 public:
  using TDataFile::TDataFile;
  bool WriteHeader(bool forceHeader) override {
    // With the counter at 2, the first header write lowers it to 1 and goes ahead; the second
    // brings it to 0 and ends the process at once with code 42, skipping destructors and any
    // further writes.
    if (FileFaults().DieAtHeaderWrite.load() > 0 && --FileFaults().DieAtHeaderWrite == 0) ::_exit(42);
    return TDataFile::WriteHeader(forceHeader);
  }
  void RenameFile(const std::string& newName) override {
    // The call that brings the counter to 0 raises a table error with TRELSA_OSEACCES for the
    // target name.
    if (FileFaults().FailRename.load() > 0 && --FileFaults().FailRename == 0)
      RaiseTableError(TRELSA_OSEACCES, newName);
    TDataFile::RenameFile(newName);
  }
};

class TFaultyKinds : public ITableFileKinds {
 public:
  TFaultyKinds() {
    // Resets the installed kinds before capturing them, so FBase holds what GetTableFileKinds
    // returns after that reset rather than an earlier faulty instance.
    SetTableFileKinds(nullptr);
    FBase = GetTableFileKinds();
  }
  std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) override {
    // Only the data file is replaced; its digest check is forwarded to the owning table, which
    // also supplies the cipher that is returned.
    auto file = std::make_unique<TFaultyDataFile>(&table);
    TDataTable* owner = &table;
    file->SetVerifyDigest([owner](const TMD5Digest& digest) -> const TTableCipher* {
      owner->VerifyDigest(digest);
      return &owner->GetCipher();
    });
    return file;
  }
  // The index and BLOB files and the definition handling come unchanged from the base kinds.
  std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) override { return FBase->NewIndexFile(table); }
  std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) override { return FBase->NewBlobFile(table); }
  void DataFileOpened(TDataTable& table) override { FBase->DataFileOpened(table); }
  uint16_t GetBlobFieldCount(TBufferedFile& dataFile) override { return FBase->GetBlobFieldCount(dataFile); }
  bool WriteDefinitions(TBufferedFile& file, bool force) override { return FBase->WriteDefinitions(file, force); }
  void ReadIndexDefinitions(TBufferedFile& indexFile) override { FBase->ReadIndexDefinitions(indexFile); }

 private:
  ITableFileKinds* FBase;
};

}  // namespace mainttest
