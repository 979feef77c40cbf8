// Upgrading a table of file version 0 to 5 to the current version: the data, index and BLOB files
// are converted into temporaries beside them, and only when all three are complete do the old
// files step aside under the upgrade extensions; the repair then rebuilds indexes and counts.
//
// Old data file: | 0 | 127-byte header | 127 | FieldCount definitions (265 bytes each for versions
// 0-2, 768 for 3-5) | record slots of the old record length, NextEndingRecord - 1 of them |.
// The header is drawn in cursor_upkeep.cpp. Old field definition:
// | content                 | v0-2 off (size) | v3-5 off (size) |
// | field number            | 0 (2)           | 0 (2)           |
// | name (short string)     | 2 (31)          | 2 (31)          |
// | description             | 33 (51)         | 33 (51)         |
// | type, sub-type          | 84, 85          | 84, 85          |
// | length, decimals        | 86, 87          | 86, 87          |
// | offset in old record    | 88 (2)          | 90 (2)          |
// | required                | 90              | 92              |
// | character case          | -               | 93 (v4, v5)     |
// | minimum, maximum        | 92, 143 (51)    | 94, 145 (51)    |
// | default                 | 194 (51)        | 196 (51)        |
//
// Old index file: header of 2560 (v0-2) or 4096 (v3-5) bytes, then 4096-byte pages, page p at
// p x 4096. Header: | 0 update stamp (4) | 13 secondary index count (1) | 14 definitions of positions
// 0..count, 76 (v0-2) or 120 (v3-5) bytes each | v3-5: 3891 text field count (1), 3908 text field
// numbers (16 x 2), 3950 first text page (4, v5), 3978 no own primary index (1) |. Definition:
// | content           | v0-2 off (size) | v3-5 off (size) |
// | name              | 0 (31)          | 0 (31)          |
// | key size          | 31 (1)          | 31 (2)          |
// | descending        | 32              | 33              |
// | case-insensitive  | 33              | 34              |
// | unique            | 34              | 35              |
// | compression       | -               | 36              |
// | field count       | 35              | 37              |
// | 16 field numbers  | 36 (32)         | 54 (32)         |
//
// Old BLOB file: | 0 update stamp (4) | 9 next free block (4) | 13 next ending block (4) | blocks of
// the old block size from 512 |. Versions 0-4 refer to blocks by byte offset, 5 by number from 1.
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/maint/upgrade.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/maint/progress.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/locales.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/formats.h"

namespace trelsa {

namespace {

constexpr int32_t kOldDataHeaderSize = 127;
constexpr int32_t kOldPageSize = 4096;
constexpr int32_t kOldBlobHeaderSize = 512;
constexpr int32_t kNewIndexPageSize = 4096;
constexpr int32_t kOldRecordHeaderSize = 9;
// Bytes of records or BLOB blocks read or written at once.
constexpr size_t kTransferBytes = size_t{1} << 20;
constexpr int kOldKeyFields = 16;

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <class F>
bool Valid(F parse) {
  try {
    parse();
    return true;
  } catch (const rtl::EConvertError&) {
    return false;
  }
}

// What one old version lays out where.
struct TOldLayout {
  int32_t FieldDefSize, FieldOffset, FieldRequired, FieldCharCase, FieldMinimum, FieldMaximum, FieldDefault;
  int32_t IndexHeaderSize, IndexDefSize, KeySizeWidth, KeyDescending, KeyCaseInsensitive, KeyUnique,
      KeyCompression, KeyFieldCount, KeyFields;
};

TOldLayout LayoutOf(uint8_t version) {
  if (version <= 2) return {265, 88, 90, -1, 92, 143, 194, 2560, 76, 1, 32, 33, 34, -1, 35, 36};
  return {768, 90, 92, version >= 4 ? 93 : -1, 94, 145, 196, 4096, 120, 2, 33, 34, 35, 36, 37, 54};
}

// The block size of the upgraded BLOB file: the old size rounded up to a multiple of 8. A size that
// is one already stays: chains are read with every block but the last full, so a block that grew
// would cut every BLOB longer than one block.
int32_t NewBlockSize(int32_t oldSize) { return oldSize < 0 ? 0 : RoundUpTo8(oldSize); }

// A short string of an old layout (Capacity + 1 bytes); a length beyond it is damage.
bool OldShortString(const uint8_t* src, size_t capacity, std::string& text) {
  if (src[0] > capacity) return false;
  text.assign(reinterpret_cast<const char*>(src + 1), src[0]);
  return true;
}

// A name beside Path that no file has yet.
std::string FreeNameBeside(const std::string& path, bool inMemory) {
  for (int n = 0;; ++n) {
    const std::string candidate = path + ".upg" + std::to_string(n) + "~";
    if (!GetFileTable().FileExists(candidate, inMemory, false)) return candidate;
  }
}

// The engine's locale settings replaced by a table locale's defaults while definitions convert.
class TLocaleSwap {
 public:
  TLocaleSwap(TDataEngine& engine, int32_t localeID) : FEngine(engine) {
    FEngine.LockLocaleSettings();
    FSaved = TDataEngine::GetLocaleSettings();
    TDataEngine::SetLocaleSettings(TDataEngine::GetDefaultLocaleSettings(localeID));
  }
  ~TLocaleSwap() {
    TDataEngine::SetLocaleSettings(FSaved);
    FEngine.UnlockLocaleSettings();
  }
  TLocaleSwap(const TLocaleSwap&) = delete;
  TLocaleSwap& operator=(const TLocaleSwap&) = delete;

 private:
  TDataEngine& FEngine;
  TLocaleSettings FSaved;
};

// One converted file waiting to take the place of the old one.
struct TConverted {
  std::string Final;    // the table's file
  std::string Temp;     // the converted file beside it
  std::string Upgrade;  // where the old file goes
  bool Placed = false;
};

}  // namespace

std::string UpgradeDefaultText(const std::string& text, uint8_t dataType) {
  if (text.empty()) return text;
  switch (dataType) {
    case ftDate:
      if (SameText(text, "DATE")) return "CURRENT_DATE";
      if (Valid([&] { rtl::StrToDate(text); })) return FormatAnsiDate(rtl::StrToDate(text));
      return text;
    case ftFloat:
      return FormatAnsiFloat(rtl::StrToFloat(text));
    case ftBCD:
      return FormatAnsiCurrency(rtl::StrToCurr(text));
    case ftTime:
      if (SameText(text, "TIME")) return "CURRENT_TIME";
      if (Valid([&] { rtl::StrToTime(text); })) return FormatAnsiTime(true, rtl::StrToTime(text));
      return text;
    case ftTimeStamp:
      if (SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
      if (SameText(text, "DATE")) return "CURRENT_DATE";
      if (SameText(text, "TIME")) return "CURRENT_TIME";
      if (Valid([&] { rtl::StrToDateTime(text); })) return FormatAnsiDateTime(true, rtl::StrToDateTime(text));
      if (Valid([&] { rtl::StrToDate(text); })) return FormatAnsiDate(rtl::StrToDate(text));
      if (Valid([&] { rtl::StrToTime(text); })) return FormatAnsiTime(true, rtl::StrToTime(text));
      return text;
    default:
      return text;
  }
}

class TTableUpgrade {
 public:
  explicit TTableUpgrade(TDataCursor& cursor)
      : C(cursor),
        FEngine(cursor.GetDataSession()->GetDataEngine()),
        FDirectory(*cursor.GetDataDirectory()),
        FInMemory(FDirectory.GetInMemory()),
        FBase(FDirectory.GetDirectory() + cursor.GetTableName()),
        FName(cursor.GetProperTableName()),
        FVersionText(TDataEngine::VersionToStr(kTableVersionNum)) {}

  ~TTableUpgrade() {
    // A stopped upgrade leaves no half-converted file behind; the old files were never touched.
    for (const TConverted& c : FConverted)
      if (!c.Placed && GetFileTable().FileExists(c.Temp, FInMemory, false)) GetFileTable().DeleteFile(c.Temp, FInMemory);
  }

  // False when the table was at the current version (or above) and nothing was done.
  bool Run() {
    const std::string dataName = FBase + FEngine.GetDataExtension();
    {
      TEngineFile old;
      OpenOld(old, dataName);
      TCloser closeOld{old};
      FDataFileSize = old.GetSize();
      uint8_t header[kOldDataHeaderSize] = {};
      if (old.ReadAt(0, header, kOldDataHeaderSize, true) < 9) Corrupt();
      FVersion = header[8];
      if (FVersion == kTableVersionNum) {
        C.DoLog(FName + " is already at the highest " + "table version of " + FVersionText + ", upgrade aborted");
        return false;
      }
      if (FVersion > kTableVersionNum) {
        C.DoLog(FName + " is already at a higher " + "table version then the current engine version" +
                ", upgrade aborted");
        return false;
      }
      if (FDataFileSize < kOldDataHeaderSize) Corrupt();
      C.DoLog("Upgrade of table " + FName + " to version " + FVersionText + " started at " + LogTimeNow());
      // Old encrypted tables were scrambled with starting bytes this engine does not have.
      if (header[86] != 0) Raise(TRELSA_OLDVERSION);
      FLayout = LayoutOf(FVersion);
      ReadOldHeader(header);
      ConvertDataFile(old, dataName);
    }
    const std::string indexName = FBase + FEngine.GetIndexExtension();
    if (GetFileTable().FileExists(indexName, FInMemory, false)) ConvertIndexFile(indexName);
    if (FBlobFieldCount > 0) ConvertBlobFile(FBase + FEngine.GetBlobExtension());
    SwapAll();
    return true;
  }

 private:
  struct TCloser {
    TEngineFile& F;
    ~TCloser() {
      try {
        if (F.GetIsOpen()) F.CloseFile();
      } catch (const std::exception&) {
        // Closing after reading drops nothing; the job's own outcome is reported.
      }
    }
  };

  [[noreturn]] void Corrupt() const { Raise(TRELSA_HEADERCORRUPT); }

  [[noreturn]] void Raise(uint16_t code) const {
    TErrorContext context;
    context.TableName = FName;
    context.DatabaseName = FDirectory.GetProperDataDirectoryName();
    RaiseTableError(code, context);
  }

  void OpenOld(TEngineFile& file, const std::string& name) {
    file.SetFileName(name);
    file.SetInMemory(FInMemory);
    file.SetExclusive(true);
    file.OpenFile();
  }

  void CreateTemp(TEngineFile& file, const std::string& finalName, const std::string& upgradeExtension) {
    TConverted c;
    c.Final = finalName;
    c.Temp = FreeNameBeside(finalName, FInMemory);
    c.Upgrade = FBase + upgradeExtension;
    FConverted.push_back(c);
    file.SetFileName(c.Temp);
    file.SetInMemory(FInMemory);
    file.SetExclusive(true);
    file.SetMustNotExist(true);
    file.CreateFile();
  }

  static void Finish(TEngineFile& file) {
    file.Flush();
    file.CloseFile();
  }

  void ReadAtLeast(TEngineFile& file, int64_t position, uint8_t* buffer, int32_t size) {
    if (file.ReadAt(position, buffer, size, true) != size) Corrupt();
  }

  TJobProgress Progress(const std::string& step) {
    TDataCursor* cursor = &C;
    return TJobProgress([cursor, step](uint16_t percent) { cursor->DoSteppedProgress(step, percent); },
                        C.GetProgressPercent());
  }

  // ---- Data file ----

  void ReadOldHeader(const uint8_t* old) {
    FUpdateStamp = DecodeInt32(old + 0);
    FOldBlockSize = DecodeInt32(old + 4);
    FNextFreeRecord = DecodeInt32(old + 9);
    FNextEndingRecord = DecodeInt32(old + 13);
    FLastRecordID = DecodeInt32(old + 17);
    FOldRecordLength = DecodeFixed16(old + 21);
    FFieldCount = DecodeFixed16(old + 23);
    FBlobFieldCount = DecodeFixed16(old + 25);
    std::memcpy(&FLastUpdated, old + 27, sizeof FLastUpdated);
    if (!OldShortString(old + 35, 50, FDescription)) Corrupt();
    FLocaleID = static_cast<int32_t>((static_cast<uint32_t>(DecodeFixed16(old + 105)) << 16) | DecodeFixed16(old + 103));
    FUserMajor = DecodeFixed16(old + 107);
    FUserMinor = DecodeFixed16(old + 109);
    FLastBlobSignature = DecodeInt32(old + 112);

    if (FFieldCount < 1 || FFieldCount > kMaxFieldCount || FBlobFieldCount > FFieldCount ||
        FBlobFieldCount > kMaxBlobFieldCount)
      Corrupt();
    if (FOldRecordLength < kOldRecordHeaderSize || FNextEndingRecord < 1 || FNextFreeRecord < 0 ||
        FNextFreeRecord > FNextEndingRecord)
      Corrupt();
    // The slots the header claims must be in the file.
    FRecordsStart = kOldDataHeaderSize + static_cast<int64_t>(FFieldCount) * FLayout.FieldDefSize;
    const int64_t slots = FNextEndingRecord - 1;
    if (FRecordsStart + slots * FOldRecordLength > FDataFileSize) Corrupt();
    const int64_t blockSize = NewBlockSize(FOldBlockSize);
    if (blockSize < kMinBlobBlockSize || blockSize > kMaxBlobBlockSize || FOldBlockSize < static_cast<int32_t>(kBlockHeaderSize)) {
      if (FBlobFieldCount > 0) Corrupt();
      // A table without BLOB fields never used the size: it gets the usual one.
      FOldBlockSize = 512;
    }
    FNewBlockSize = NewBlockSize(FOldBlockSize);
    if (FVersion <= 3) FLastBlobSignature = static_cast<int32_t>(FBlobFieldCount * slots);
  }

  // A block reference of the old files as a block number.
  int32_t BlockNumber(int32_t reference) const {
    if (FVersion >= 5 || reference == 0) return reference;
    // An offset before the first block names none; the repair finds the value that pointed there.
    if (reference < kOldBlobHeaderSize) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(reference) - kOldBlobHeaderSize) / FOldBlockSize + 1);
  }

  void ConvertFields(TEngineFile& old) {
    std::vector<uint8_t> image(static_cast<size_t>(FFieldCount) * FLayout.FieldDefSize);
    ReadAtLeast(old, kOldDataHeaderSize, image.data(), static_cast<int32_t>(image.size()));
    TJobProgress progress = Progress("Upgrading field definitions for " + FName);
    TLocaleSwap locale(FEngine, FLocaleID);
    int32_t running = kRecordHeaderSize;
    for (int i = 0; i < FFieldCount; ++i) {
      const uint8_t* d = image.data() + static_cast<size_t>(i) * FLayout.FieldDefSize;
      TFieldDefinition f;
      f.FieldNum = DecodeFixed16(d + 0);
      if (!OldShortString(d + 2, 30, f.FieldName) || !OldShortString(d + 33, 50, f.Description)) Corrupt();
      f.DataType = d[84];
      f.SubType = d[85];
      f.Length = d[86];
      f.Decimals = d[87];
      f.Required = d[FLayout.FieldRequired] != 0;
      f.CharCase = FLayout.FieldCharCase >= 0 ? d[FLayout.FieldCharCase] : 0;
      if (!OldShortString(d + FLayout.FieldMinimum, 50, f.Minimum) ||
          !OldShortString(d + FLayout.FieldMaximum, 50, f.Maximum) ||
          !OldShortString(d + FLayout.FieldDefault, 50, f.Default))
        Corrupt();
      if (f.DataType == ftBlob && f.SubType != stMemo && f.SubType != stGraphic) f.SubType = stNone;
      if (FVersion <= 4) {
        f.Minimum = UpgradeDefaultText(f.Minimum, f.DataType);
        f.Maximum = UpgradeDefaultText(f.Maximum, f.DataType);
        f.Default = UpgradeDefaultText(f.Default, f.DataType);
      }
      if (SameText(f.FieldName, "RecordID") || SameText(f.FieldName, "RecordHash")) {
        const std::string renamed = ("_" + f.FieldName).substr(0, 60);
        C.DoLog("Field name '" + f.FieldName + "'" + " is a reserved field name and has been changed to " + "'" +
                renamed + "'");
        f.FieldName = renamed;
      }
      SetFieldDataSize(f);
      SetFieldDataDecimals(f);
      f.Offset = static_cast<uint16_t>(running);
      running += f.DataSize + 1;
      if (running > kMaxRecordLength) Corrupt();
      // Where the value lies in the old record, and how many bytes of it are read.
      const int32_t oldOffset = DecodeFixed16(d + FLayout.FieldOffset);
      int32_t oldSize = f.DataSize + 1;
      if (f.DataType == ftInteger && f.SubType == stAutoInc) oldSize = f.DataSize;
      else if (f.DataType == ftBCD) oldSize = 1 + 8;
      else if (f.DataType == ftBlob) oldSize = 1 + (FVersion <= 3 ? 4 : 8);
      if (oldOffset < kOldRecordHeaderSize || oldOffset + oldSize > FOldRecordLength) Corrupt();
      FFields.push_back(f);
      FOldOffsets.push_back(oldOffset);
      progress.Advance(i + 1, FFieldCount);
    }
    FRecordLength = RoundUpTo8(running);
    if (FRecordLength > kMaxRecordLength) Corrupt();
    progress.Finish();
  }

  void ConvertDataFile(TEngineFile& old, const std::string& dataName) {
    ConvertFields(old);
    TDataHeader h;
    h.UpdateStamp = FUpdateStamp;
    h.VersionNum = kTableVersionNum;
    h.FileSignature = EngineSignatureDigest();
    h.NextFreeRecord = FNextFreeRecord;
    h.NextEndingRecord = FNextEndingRecord;
    h.LastRecordID = FLastRecordID;
    h.LastAutoIncID = FLastRecordID;
    h.RecordCount = 0;
    h.RecordLength = static_cast<uint16_t>(FRecordLength);
    h.FieldCount = FFieldCount;
    h.BlobFieldCount = FBlobFieldCount;
    h.BlobBlockSize = FNewBlockSize;
    h.LastBlobSignature = FLastBlobSignature;
    h.IndexPageSize = kNewIndexPageSize;
    h.LastUpdated = FLastUpdated;
    h.Description = FDescription;
    h.LocaleID = FLocaleID;
    h.UserMajorVersion = FUserMajor;
    h.UserMinorVersion = FUserMinor;

    TEngineFile out;
    CreateTemp(out, dataName, FEngine.GetDataUpgradeExtension());
    TCloser closeOut{out};
    std::vector<uint8_t> image(TDataHeader::kEncodedLength + FFields.size() * kDefinitionSize, 0);
    h.EncodeTo(image.data());
    for (size_t i = 0; i < FFields.size(); ++i) FFields[i].EncodeTo(image.data() + 512 + i * kDefinitionSize);
    out.Write(image.data(), static_cast<int32_t>(image.size()));
    C.DoLog("Field definitions of " + FName + " upgraded to " + "latest table version " + FVersionText);

    const int32_t slots = FNextEndingRecord - 1;
    TJobProgress progress = Progress("Upgrading records for " + FName);
    std::vector<uint8_t> hashImage(static_cast<size_t>(FRecordLength));
    // The records travel a run of them at a time, read and written in large transfers.
    const int32_t perRun = std::max<int32_t>(1, static_cast<int32_t>(kTransferBytes / static_cast<size_t>(
                                                    std::max(FOldRecordLength, FRecordLength))));
    std::vector<uint8_t> oldRun, newRun;
    int32_t runFirst = 1, runCount = 0;
    for (int32_t n = 1; n <= slots; ++n) {
      if (n == runFirst + runCount) {
        if (runCount > 0) out.Write(newRun.data(), static_cast<int32_t>(newRun.size()));
        runFirst = n;
        runCount = std::min(perRun, slots - n + 1);
        oldRun.resize(static_cast<size_t>(runCount) * static_cast<size_t>(FOldRecordLength));
        newRun.assign(static_cast<size_t>(runCount) * static_cast<size_t>(FRecordLength), 0);
        ReadAtLeast(old, FRecordsStart + static_cast<int64_t>(n - 1) * FOldRecordLength, oldRun.data(),
                    static_cast<int32_t>(oldRun.size()));
      }
      const uint8_t* oldRecord =
          oldRun.data() + static_cast<size_t>(n - runFirst) * static_cast<size_t>(FOldRecordLength);
      uint8_t* record = newRun.data() + static_cast<size_t>(n - runFirst) * static_cast<size_t>(FRecordLength);
      std::fill(hashImage.begin(), hashImage.end(), 0);
      std::memcpy(record, oldRecord, kOldRecordHeaderSize);
      std::memcpy(hashImage.data(), oldRecord, kOldRecordHeaderSize);
      int32_t blobOrdinal = 0;
      for (size_t i = 0; i < FFields.size(); ++i) {
        const TFieldDefinition& f = FFields[i];
        const uint8_t* src = oldRecord + FOldOffsets[i];
        uint8_t* dst = record + f.Offset;
        uint8_t* hashDst = hashImage.data() + f.Offset;
        if (f.DataType == ftInteger && f.SubType == stAutoInc) {
          dst[0] = hashDst[0] = 1;
          std::memcpy(dst + 1, src, f.DataSize);
          std::memcpy(hashDst + 1, src, f.DataSize);
        } else if (f.DataType == ftBCD) {
          dst[0] = hashDst[0] = src[0];
          // A null value keeps zero bytes; a value beyond the currency range is damage.
          if (src[0] != 0) {
            TBcd bcd;
            try {
              CurrencyToBCD(bcd, UpgradeBCDValue(DecodeInt64(src + 1)));
            } catch (const rtl::EConvertError&) {
              Corrupt();
            }
            static_assert(sizeof bcd == 34, "a BCD value is stored byte for byte");
            const size_t size = std::min<size_t>(f.DataSize, sizeof bcd);
            std::memcpy(dst + 1, &bcd, size);
            std::memcpy(hashDst + 1, &bcd, size);
          }
        } else if (f.DataType == ftBlob) {
          ++blobOrdinal;
          dst[0] = src[0];
          const int32_t first = BlockNumber(DecodeInt32(src + 1));
          EncodeInt32(dst + 1, first);
          if (FVersion >= 4)
            std::memcpy(dst + 5, src + 5, 4);
          else
            EncodeInt32(dst + 5, static_cast<int32_t>((n - 1) * FBlobFieldCount + blobOrdinal));
        } else {
          std::memcpy(dst, src, static_cast<size_t>(f.DataSize) + 1);
          std::memcpy(hashDst, src, static_cast<size_t>(f.DataSize) + 1);
        }
      }
      TMD5Digest hash;
      MD5Buffer(hashImage.data() + kRecordHeaderSize, hashImage.size() - kRecordHeaderSize, hash);
      TDataCursor::PutRecordHash(hash, record);
      progress.Advance(n, slots);
    }
    if (runCount > 0) out.Write(newRun.data(), static_cast<int32_t>(newRun.size()));
    progress.Finish();
    C.DoLog(std::to_string(slots) + " records of " + FName + " upgraded to " + "latest table version " + FVersionText);
    Finish(out);
  }

  // ---- Index file ----

  TIndexDefinition OldIndexDefinition(const uint8_t* d) {
    TIndexDefinition x;
    if (!OldShortString(d, 30, x.IndexName)) Corrupt();
    x.KeySize = FLayout.KeySizeWidth == 1 ? d[31] : DecodeFixed16(d + 31);
    x.KeyDescending = d[FLayout.KeyDescending] != 0;
    x.KeyDescendingFields.fill(x.KeyDescending);
    x.KeyCaseInsensitive = d[FLayout.KeyCaseInsensitive] != 0;
    x.KeyUnique = d[FLayout.KeyUnique] != 0;
    x.KeyCompressionType = FLayout.KeyCompression >= 0 ? d[FLayout.KeyCompression] : 0;
    x.KeyFieldCount = d[FLayout.KeyFieldCount];
    if (x.KeyFieldCount > kOldKeyFields || x.KeyCompressionType > icFull || x.KeySize > kMaxStoredKeySize) Corrupt();
    for (int k = 0; k < kOldKeyFields; ++k) x.KeyFields[static_cast<size_t>(k)] = DecodeFixed16(d + FLayout.KeyFields + 2 * k);
    return x;
  }

  void ConvertIndexFile(const std::string& indexName) {
    TEngineFile old;
    OpenOld(old, indexName);
    TCloser closeOld{old};
    const int64_t oldSize = old.GetSize();
    std::vector<uint8_t> oldHeader(static_cast<size_t>(FLayout.IndexHeaderSize));
    ReadAtLeast(old, 0, oldHeader.data(), FLayout.IndexHeaderSize);

    TIndexHeader h;
    h.UpdateStamp = DecodeInt32(oldHeader.data());
    h.VersionNum = kTableVersionNum;
    h.FileSignature = EngineSignatureDigest();
    h.NextFreePage = 0;
    h.NextEndingPage = 1;
    const uint8_t indexCount = oldHeader[13];
    if (indexCount > kMaxSecondaryIndexes) Corrupt();
    h.IndexCount = indexCount;

    std::array<TIndexDefinition, kIndexPositions> defs{};
    TJobProgress progress = Progress("Upgrading index definitions for " + FName);
    for (int p = 0; p <= indexCount; ++p) {
      defs[static_cast<size_t>(p)] = OldIndexDefinition(oldHeader.data() + 14 + p * FLayout.IndexDefSize);
      progress.Advance(p + 1, indexCount + 1);
    }
    if (FVersion >= 3 && oldHeader[3978] != 0) defs[0] = MakeAutoPrimaryIndex();
    TIndexDefinition& text = defs[kTextIndexPos];
    CompleteTextIndexDefinition(text);
    int32_t firstTextPage = 0;
    if (FVersion == 5) {
      text.KeyFieldCount = oldHeader[3891];
      if (text.KeyFieldCount > kOldKeyFields) Corrupt();
      for (int k = 0; k < text.KeyFieldCount; ++k)
        text.KeyFields[static_cast<size_t>(k)] = DecodeFixed16(oldHeader.data() + 3908 + 2 * k);
      firstTextPage = DecodeInt32(oldHeader.data() + 3950);
    }

    TEngineFile out;
    CreateTemp(out, indexName, FEngine.GetIndexUpgradeExtension());
    TCloser closeOut{out};
    std::vector<uint8_t> image(static_cast<size_t>(kIndexHeaderAreaSize), 0);
    auto writeHeader = [&] {
      h.EncodeTo(image.data());
      for (int p = 0; p < kIndexPositions; ++p)
        defs[static_cast<size_t>(p)].EncodeTo(image.data() + 512 + static_cast<size_t>(p) * kDefinitionSize);
      out.WriteAt(0, image.data(), static_cast<int32_t>(image.size()));
    };
    writeHeader();
    progress.Finish();
    C.DoLog("Index definitions of " + FName + " upgraded to " + "latest table version " + FVersionText);

    if (firstTextPage != 0) {
      // The full-text pages are the only ones kept; a chain that leaves the file or comes back
      // to a page it passed is damage.
      const int64_t pagesInFile = oldSize / kOldPageSize - 1;
      std::unordered_set<int32_t> seen;
      std::vector<uint8_t> page(kOldPageSize);
      int32_t copied = 0;
      for (int32_t p = firstTextPage; p != 0;) {
        if (p < 1 || p > pagesInFile || !seen.insert(p).second) Corrupt();
        ReadAtLeast(old, static_cast<int64_t>(p) * kOldPageSize, page.data(), kOldPageSize);
        const int32_t next = DecodeInt32(page.data() + 7);
        ++copied;
        out.WriteAt(kIndexHeaderAreaSize + static_cast<int64_t>(copied - 1) * kNewIndexPageSize, page.data(),
                    kOldPageSize);
        p = next;
      }
      h.NextEndingPage = copied + 1;
      h.DataRootPages[kTextIndexPos] = 1;
      writeHeader();
    }
    Finish(out);
  }

  // ---- BLOB file ----

  void ConvertBlobFile(const std::string& blobName) {
    TEngineFile old;
    OpenOld(old, blobName);
    TCloser closeOld{old};
    const int64_t oldSize = old.GetSize();
    uint8_t oldHeader[kOldBlobHeaderSize];
    ReadAtLeast(old, 0, oldHeader, kOldBlobHeaderSize);
    TBlobHeader h;
    h.UpdateStamp = DecodeInt32(oldHeader + 0);
    h.VersionNum = kTableVersionNum;
    h.FileSignature = EngineSignatureDigest();
    h.NextFreeBlock = BlockNumber(DecodeInt32(oldHeader + 9));
    h.NextEndingBlock = BlockNumber(DecodeInt32(oldHeader + 13));
    const int64_t blocksInFile = (oldSize - kOldBlobHeaderSize) / FOldBlockSize;
    if (h.NextEndingBlock < 1 || h.NextEndingBlock - 1 > blocksInFile || h.NextFreeBlock < 0 ||
        h.NextFreeBlock > h.NextEndingBlock)
      Corrupt();
    C.DoLog("BLOB header of " + FName + " upgraded to " + "latest table version " + FVersionText);

    TEngineFile out;
    CreateTemp(out, blobName, FEngine.GetBlobUpgradeExtension());
    TCloser closeOut{out};
    uint8_t image[TBlobHeader::kEncodedLength] = {};
    h.EncodeTo(image);
    out.Write(image, static_cast<int32_t>(sizeof image));

    const int32_t blocks = h.NextEndingBlock - 1;
    TJobProgress progress = Progress("Upgrading BLOB blocks for " + FName);
    // Blocks travel a run at a time: one read of the old blocks, one write of the new ones.
    const int32_t perRun = std::max<int32_t>(
        1, static_cast<int32_t>(kTransferBytes / static_cast<size_t>(std::max(FOldBlockSize, FNewBlockSize))));
    std::vector<uint8_t> oldRun, newRun;
    for (int32_t b = 1; b <= blocks;) {
      const int32_t count = std::min(perRun, blocks - b + 1);
      oldRun.resize(static_cast<size_t>(count) * static_cast<size_t>(FOldBlockSize));
      newRun.assign(static_cast<size_t>(count) * static_cast<size_t>(FNewBlockSize), 0);
      ReadAtLeast(old, kOldBlobHeaderSize + static_cast<int64_t>(b - 1) * FOldBlockSize, oldRun.data(),
                  static_cast<int32_t>(oldRun.size()));
      for (int32_t i = 0; i < count; ++i) {
        uint8_t* block = newRun.data() + static_cast<size_t>(i) * static_cast<size_t>(FNewBlockSize);
        std::memcpy(block, oldRun.data() + static_cast<size_t>(i) * static_cast<size_t>(FOldBlockSize),
                    static_cast<size_t>(std::min(FOldBlockSize, FNewBlockSize)));
        EncodeInt32(block + 0, BlockNumber(DecodeInt32(block + 0)));
        EncodeInt32(block + 4, BlockNumber(DecodeInt32(block + 4)));
        progress.Advance(b + i, blocks);
      }
      out.Write(newRun.data(), static_cast<int32_t>(newRun.size()));
      b += count;
    }
    progress.Finish();
    C.DoLog(std::to_string(blocks) + " BLOB blocks of " + FName + " upgraded to " + "latest table version " +
            FVersionText);
    Finish(out);
  }

  // ---- Swap ----

  // Every file was converted whole: the old ones step aside under the upgrade extensions (older
  // upgrade copies go first), the converted ones take their names; a failing step puts back what
  // moved.
  void SwapAll() {
    TFileTable& files = GetFileTable();
    auto rename = [&](const std::string& from, const std::string& to) {
      const int32_t result = files.RenameFile(from, FInMemory, to);
      if (result < 0) {
        TErrorContext context;
        context.TableName = to;
        RaiseTableError(static_cast<uint16_t>(-result), context);
      }
    };
    size_t moved = 0;
    try {
      for (; moved < FConverted.size(); ++moved) {
        TConverted& c = FConverted[moved];
        if (files.FileExists(c.Upgrade, FInMemory, false)) {
          const int32_t result = files.DeleteFile(c.Upgrade, FInMemory);
          if (result < 0) {
            TErrorContext context;
            context.TableName = c.Upgrade;
            RaiseTableError(static_cast<uint16_t>(-result), context);
          }
        }
        rename(c.Final, c.Upgrade);
        try {
          rename(c.Temp, c.Final);
        } catch (...) {
          files.RenameFile(c.Upgrade, FInMemory, c.Final);
          throw;
        }
        c.Placed = true;
      }
    } catch (...) {
      while (moved-- > 0) {
        TConverted& c = FConverted[moved];
        files.RenameFile(c.Final, FInMemory, c.Temp);
        files.RenameFile(c.Upgrade, FInMemory, c.Final);
        c.Placed = false;
      }
      throw;
    }
  }

  TDataCursor& C;
  TDataEngine& FEngine;
  TDataDirectory& FDirectory;
  bool FInMemory;
  std::string FBase;
  std::string FName;
  std::string FVersionText;
  TOldLayout FLayout{};
  uint8_t FVersion = 0;
  int64_t FDataFileSize = 0;
  int64_t FRecordsStart = 0;
  int32_t FUpdateStamp = 0, FOldBlockSize = 0, FNewBlockSize = 0, FNextFreeRecord = 0, FNextEndingRecord = 0,
          FLastRecordID = 0, FLastBlobSignature = 0, FLocaleID = 0, FRecordLength = 0;
  int32_t FOldRecordLength = 0;
  uint16_t FFieldCount = 0, FBlobFieldCount = 0, FUserMajor = 0, FUserMinor = 0;
  double FLastUpdated = 0;
  std::string FDescription;
  std::vector<TFieldDefinition> FFields;
  std::vector<int32_t> FOldOffsets;
  std::vector<TConverted> FConverted;
};

void TDataCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteUpgradeTable(sendProgress, sendLog);
  bool upgraded = false;
  {
    TTableUpgrade run(*this);
    upgraded = run.Run();
  }
  if (!upgraded) return;
  // Closing the cursor at the end of the repair drops its callbacks; the completion line is the
  // upgrade's own, so they are kept across it. Afterwards they are cleared either way.
  const TMaintenanceCallbacks callbacks = FCallbacks;
  struct TClearCallbacks {
    TDataCursor& C;
    ~TClearCallbacks() { C.FCallbacks = TMaintenanceCallbacks(); }
  } clear{*this};
  RepairTable(false, true, sendProgress, sendLog, false, false);
  FCallbacks = callbacks;
  DoLog("Upgrade of table " + GetProperTableName() + " to version " + TDataEngine::VersionToStr(kTableVersionNum) +
        " completed at " + LogTimeNow());
}

}  // namespace trelsa
