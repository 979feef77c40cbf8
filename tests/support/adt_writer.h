// Writes Advantage ".ADT" tables with their ".ADM" memo files (and ".ADD" dictionaries) for tests
// and benchmarks of the source reader. Header-only so that a benchmark can include it directly.
// Test code only: the product never writes these files.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// Type codes of the descriptors.
enum AdtType : uint16_t {
  adtLogical = 1, adtNumeric = 2, adtDate = 3, adtCharacter = 4, adtMemo = 5, adtBinary = 6, adtImage = 7,
  adtVarCharOld = 8, adtDouble = 10, adtInteger = 11, adtShortInt = 12, adtTime = 13, adtTimeStamp = 14,
  adtAutoInc = 15, adtRaw = 16, adtCurDouble = 17, adtMoney = 18, adtLongInt = 19, adtCiCharacter = 20,
  adtRowVersion = 21, adtModTime = 22, adtVarCharFox = 23, adtVarBinaryFox = 24, adtNChar = 26,
  adtNVarChar = 27, adtNMemo = 28, adtGuid = 29,
};

// Columns sit one after another in declaration order, after the 5-byte record prefix laid out in
// AdtWriter's constructor.
struct AdtField {
  std::string Name;
  uint16_t Type = adtCharacter;
  uint16_t Length = 0;  // bytes in the record
  uint8_t Decimals = 0;
};

// Julian day number of a Gregorian date.
inline int32_t AdtJulianDay(int year, int month, int day) {
  // The integer Julian day formula counts months from March, so the leap day falls at the end of
  // the shifted year. For 2000-01-01: a=1, y=6799, m=10, and the sum is 2451545.
  int a = (14 - month) / 12;
  int y = year + 4800 - a;
  int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Little-endian: low byte first. AdtPut32BE below writes the high byte first and is used only for
// the memo file header.
inline void AdtPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void AdtPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AdtPut64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AdtPut32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

class AdtWriter;

// One record being built. Every field starts with its type's NULL form.
class AdtRow {
 public:
  // Flag overrides the record's first byte. Delete sets it to 0x05 and marks the row for the
  // deleted-record chain that WriteStreaming builds.
  AdtRow& Flag(uint8_t flagByte) { FBytes[0] = flagByte; return *this; }
  AdtRow& Delete() { FDeleted = true; FBytes[0] = 0x05; return *this; }
  AdtRow& Bytes(const std::string& field, const std::string& bytes, size_t at = 0) {
    const Slot& s = Find(field);
    // Fields are adjacent in FBytes, so a write past the width would spill into the next field; it
    // throws instead.
    if (at + bytes.size() > s.Width) throw std::logic_error("bytes past the field " + field);
    std::memcpy(FBytes.data() + s.Offset + at, bytes.data(), bytes.size());
    return *this;
  }
  // Character, CiCharacter, Raw: the text padded with blanks (Raw: with zeros).
  AdtRow& Text(const std::string& field, const std::string& text) {
    const Slot& s = Find(field);
    if (text.size() > s.Width) throw std::logic_error("text longer than " + field);
    // Filling the whole width first replaces the NULL bytes left by NewRow, even when the text is
    // shorter.
    std::memset(FBytes.data() + s.Offset, s.Type == adtRaw ? 0 : ' ', s.Width);
    std::memcpy(FBytes.data() + s.Offset, text.data(), text.size());
    return *this;
  }
  AdtRow& Logical(const std::string& field, char stored) { return Bytes(field, std::string(1, stored)); }
  // Numeric: right-aligned text.
  AdtRow& Numeric(const std::string& field, const std::string& text) {
    const Slot& s = Find(field);
    if (text.size() > s.Width) throw std::logic_error("number wider than " + field);
    std::memset(FBytes.data() + s.Offset, ' ', s.Width);
    // The text is right-aligned: "42" in a width of 5 lands at offsets 3 and 4 after three blanks.
    std::memcpy(FBytes.data() + s.Offset + s.Width - text.size(), text.data(), text.size());
    return *this;
  }
  // At requires the exact width, so Int32 on a 2-byte field throws rather than overwriting the
  // next field.
  AdtRow& Int32(const std::string& field, int32_t v) { AdtPut32(At(field, 4), static_cast<uint32_t>(v)); return *this; }
  AdtRow& Int16(const std::string& field, int16_t v) { AdtPut16(At(field, 2), static_cast<uint16_t>(v)); return *this; }
  AdtRow& Int64(const std::string& field, int64_t v) { AdtPut64(At(field, 8), static_cast<uint64_t>(v)); return *this; }
  AdtRow& Float(const std::string& field, double v) {
    uint64_t bits;
    // memcpy moves the double's bit pattern into an integer, which is then stored little-endian.
    std::memcpy(&bits, &v, 8);
    AdtPut64(At(field, 8), bits);
    return *this;
  }
  AdtRow& Date(const std::string& field, int y, int m, int d) { return Int32(field, AdtJulianDay(y, m, d)); }
  // TimeStamp and ModTime: Julian day, then milliseconds since midnight.
  AdtRow& TimeStamp(const std::string& field, int32_t julianDay, int32_t ms) {
    uint8_t* p = At(field, 8);
    AdtPut32(p, static_cast<uint32_t>(julianDay));
    AdtPut32(p + 4, static_cast<uint32_t>(ms));
    return *this;
  }
  // Memo, Binary, Image, NMemo: the value goes to the memo file.
  AdtRow& Memo(const std::string& field, const std::string& value) {
    // Find only checks the name here. The field keeps its NULL bytes until WriteStreaming replaces
    // them with the block reference.
    Find(field);
    FMemos[field] = value;
    return *this;
  }
  // VarCharFox, VarBinaryFox: the bytes, and their length in the field's last two bytes.
  AdtRow& VarText(const std::string& field, const std::string& text) {
    const Slot& s = Find(field);
    // The last two bytes hold the length: a width of 10 takes 8 bytes of text.
    if (text.size() > s.Width - 2) throw std::logic_error("text longer than " + field);
    std::memset(FBytes.data() + s.Offset, 0, s.Width);
    std::memcpy(FBytes.data() + s.Offset, text.data(), text.size());
    AdtPut16(FBytes.data() + s.Offset + s.Width - 2, static_cast<uint16_t>(text.size()));
    return *this;
  }
  // NChar: UTF-16LE padded with blanks; NVarChar: UTF-16LE and the count of characters last.
  AdtRow& Unicode(const std::string& field, const std::u16string& text) {
    const Slot& s = Find(field);
    bool var = s.Type == adtNVarChar;
    // NChar holds Width/2 characters. NVarChar keeps its last two bytes for the count, so a width
    // of 12 holds 5 characters. Unused slots are blanks for NChar and zeros for NVarChar.
    size_t room = (s.Width - (var ? 2 : 0)) / 2;
    if (text.size() > room) throw std::logic_error("text longer than " + field);
    uint8_t* p = FBytes.data() + s.Offset;
    std::memset(p, 0, s.Width);
    for (size_t i = 0; i < room; ++i) AdtPut16(p + 2 * i, i < text.size() ? text[i] : (var ? 0 : u' '));
    if (var) AdtPut16(p + s.Width - 2, static_cast<uint16_t>(text.size()));
    return *this;
  }
  AdtRow& Null(const std::string& field) {
    const Slot& s = Find(field);
    WriteNull(s);
    return *this;
  }

 private:
  friend class AdtWriter;
  // Slot is a field's type and place in the record. Rows hold a pointer to the writer's map, so a
  // row works only while its AdtWriter lives.
  struct Slot {
    uint16_t Type;
    size_t Offset;
    size_t Width;
  };
  const Slot& Find(const std::string& field) const {
    auto it = FSlots->find(field);
    if (it == FSlots->end()) throw std::logic_error("no field " + field);
    return it->second;
  }
  uint8_t* At(const std::string& field, size_t width) {
    const Slot& s = Find(field);
    if (s.Width != width) throw std::logic_error("field " + field + " is not " + std::to_string(width) + " bytes");
    return FBytes.data() + s.Offset;
  }
  // The field becomes all zeros unless its type writes its own NULL pattern over them. The
  // variable-length types mark NULL with 0xFFFF in their trailing length bytes.
  void WriteNull(const Slot& s) {
    uint8_t* p = FBytes.data() + s.Offset;
    std::memset(p, 0, s.Width);
    switch (s.Type) {
      case adtLogical: p[0] = ' '; break;
      case adtDouble:
      case adtCurDouble: p[0] = 0x20; p[7] = 0x80; break;
      case adtInteger: AdtPut32(p, 0x80000000u); break;
      case adtShortInt: AdtPut16(p, 0x8000); break;
      case adtTime: AdtPut32(p, 0xFFFFFFFFu); break;
      case adtMoney:
      case adtLongInt: AdtPut64(p, 0x8000000000000000ull); break;
      case adtVarCharFox:
      case adtVarBinaryFox:
      case adtNVarChar: AdtPut16(p + s.Width - 2, 0xFFFF); break;
      default: break;
    }
  }

  const std::map<std::string, Slot>* FSlots = nullptr;
  std::vector<uint8_t> FBytes;
  // FMemos is keyed by field name, so memo values reach the memo file in name order, not column
  // order.
  std::map<std::string, std::string> FMemos;
  bool FDeleted = false;
};

// A table: its fields, then rows; Write puts the ".ADT" and, with memo fields, the memo file.
class AdtWriter {
 public:
  struct Options {
    std::string Signature = "Advantage Table";
    uint8_t TableKind = 1;
    uint32_t MemoBlockSize = 8;
    // The live flag is the first byte of every new record until Flag or Delete changes it.
    uint8_t LiveFlag = 0x04;           // 0x00 for records of older engines
    std::string MemoExtension = ".ADM";  // as written on disk, case included
  };

  explicit AdtWriter(std::vector<AdtField> fields) : AdtWriter(std::move(fields), Options()) {}
  AdtWriter(std::vector<AdtField> fields, Options options) : FFields(std::move(fields)), FOptions(std::move(options)) {
    // Offset 5 leaves byte 0 for the flag and bytes 1-4 for the deleted-record link. Fields of 4
    // and 10 bytes get offsets 5 and 9, and a record length of 19.
    size_t offset = 5;
    for (const AdtField& f : FFields) {
      FSlots[f.Name] = {f.Type, offset, f.Length};
      offset += f.Length;
    }
    FRecordLength = static_cast<uint32_t>(offset);
  }

  uint32_t RecordLength() const { return FRecordLength; }
  // The header is 400 fixed bytes plus a 200-byte descriptor per field: 3 fields give 1000.
  size_t HeaderLength() const { return 400 + 200 * FFields.size(); }

  AdtRow NewRow() const {
    AdtRow row;
    row.FSlots = &FSlots;
    // A new row is zeroed, then gets the live flag and every field's NULL form. The fields never
    // overlap, so the map's name order does not matter.
    row.FBytes.assign(FRecordLength, 0);
    row.FBytes[0] = FOptions.LiveFlag;
    for (const auto& entry : FSlots) row.WriteNull(entry.second);
    return row;
  }
  // The row is copied, so later changes to the caller's row are not kept.
  void Add(const AdtRow& row) { FRows.push_back(row); }

  // Writes the table at `path`; the memo file gets the same base name and Options::MemoExtension.
  void Write(const std::string& path) {
    uint32_t count = static_cast<uint32_t>(FRows.size());
    // Stored rows go through WriteStreaming, so both ways of writing share one file layout.
    WriteStreaming(path, count, [&](uint32_t i, AdtRow& row) { row = FRows[i]; });
  }

  // Writes `count` rows that `fill` builds one at a time (for tables too large to keep).
  void WriteStreaming(const std::string& path, uint32_t count, const std::function<void(uint32_t, AdtRow&)>& fill) {
    bool hasMemo = false;
    for (const AdtField& f : FFields)
      hasMemo = hasMemo || f.Type == adtMemo || f.Type == adtBinary || f.Type == adtImage || f.Type == adtNMemo;
    std::ofstream adt(path, std::ios::binary | std::ios::trunc);
    if (!adt) throw std::runtime_error("cannot write " + path);
    std::ofstream adm;
    // Memo data begins at the first block at or after byte 1024. A block size of 8 gives block
    // 128; a block size of 1000 gives block 2, with 2000 bytes reserved.
    uint32_t nextBlock = (1024 + FOptions.MemoBlockSize - 1) / FOptions.MemoBlockSize;
    std::string memoPath = std::filesystem::path(path).replace_extension(FOptions.MemoExtension).string();
    if (hasMemo) {
      adm.open(memoPath, std::ios::binary | std::ios::trunc);
      std::vector<uint8_t> header(static_cast<size_t>(nextBlock) * FOptions.MemoBlockSize, 0);
      adm.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    // The header is written as zeros to hold its place. Counts, the first deleted record and the
    // AutoInc maximum are known only after the rows, so the header is rewritten at the end.
    std::vector<uint8_t> header(HeaderLength(), 0);
    adt.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // Deleted records are chained from the header through bytes 1-4 of each one.
    uint32_t firstDeleted = 0, deleted = 0, lastDeleted = 0;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // (record, next) patched after writing
    bool hasAutoInc = false;
    uint32_t maxAutoInc = 0;
    AdtRow row = NewRow();
    for (uint32_t i = 0; i < count; ++i) {
      // A fresh NewRow each time keeps values from the previous fill out of this record.
      row = NewRow();
      fill(i, row);
      // Each memo leaves an 8-byte reference in its field: the starting block, then the byte
      // length. An empty value leaves zeros. A 10-byte value with 8-byte blocks takes 2 blocks, is
      // padded to 16 bytes, and advances nextBlock by 2.
      for (const auto& [name, value] : row.FMemos) {
        const AdtRow::Slot& s = row.Find(name);
        uint8_t* ref = row.FBytes.data() + s.Offset;
        std::memset(ref, 0, s.Width);
        if (value.empty()) continue;
        AdtPut32(ref, nextBlock);
        AdtPut32(ref + 4, static_cast<uint32_t>(value.size()));
        uint32_t blocks = static_cast<uint32_t>((value.size() + FOptions.MemoBlockSize - 1) / FOptions.MemoBlockSize);
        std::string padded = value;
        padded.resize(static_cast<size_t>(blocks) * FOptions.MemoBlockSize, '\0');
        adm.write(padded.data(), static_cast<std::streamsize>(padded.size()));
        nextBlock += blocks;
      }
      // The largest AutoInc value over all rows is tracked so the header can hold the next one,
      // the maximum plus 1.
      for (const auto& entry : FSlots)
        if (entry.second.Type == adtAutoInc) {
          hasAutoInc = true;
          uint32_t v;
          std::memcpy(&v, row.FBytes.data() + entry.second.Offset, 4);
          maxAutoInc = std::max(maxAutoInc, v);
        }
      // Records are numbered from 1, so 0 in firstDeleted means none. With rows 2, 5 and 7
      // deleted, first is 2, the links are (2,5) and (5,7), and record 7 keeps a zero link.
      if (row.FDeleted) {
        ++deleted;
        if (firstDeleted == 0) firstDeleted = i + 1;
        if (lastDeleted != 0) links.push_back({lastDeleted, i + 1});
        lastDeleted = i + 1;
      }
      adt.write(reinterpret_cast<const char*>(row.FBytes.data()), static_cast<std::streamsize>(row.FBytes.size()));
    }
    // The signature is cut to 20 bytes; a shorter one leaves zeros after it.
    std::memcpy(header.data(), FOptions.Signature.data(), std::min<size_t>(FOptions.Signature.size(), 20));
    header[20] = FOptions.TableKind;
    AdtPut32(&header[24], count);
    AdtPut32(&header[32], static_cast<uint32_t>(HeaderLength()));
    AdtPut32(&header[36], FRecordLength);
    AdtPut32(&header[40], firstDeleted);
    AdtPut32(&header[48], deleted);
    if (hasAutoInc) AdtPut32(&header[80], maxAutoInc + 1);
    // The flags word has bit 0 set for a memo file and bit 1 for an AutoInc field.
    AdtPut16(&header[88], static_cast<uint16_t>((hasMemo ? 0x01 : 0) | (hasAutoInc ? 0x02 : 0)));
    AdtPut16(&header[356], 4);
    AdtPut16(&header[358], static_cast<uint16_t>(FFields.size()));
    for (size_t i = 0; i < FFields.size(); ++i) {
      // Each descriptor holds the name (at most 128 bytes), the type at 129, the record offset at
      // 131, the length at 135 and the decimals at 139.
      uint8_t* d = &header[400 + 200 * i];
      const AdtField& f = FFields[i];
      std::memcpy(d, f.Name.data(), std::min<size_t>(f.Name.size(), 128));
      AdtPut16(d + 129, f.Type);
      AdtPut32(d + 131, static_cast<uint32_t>(FSlots.at(f.Name).Offset));
      AdtPut16(d + 135, f.Length);
      d[139] = f.Decimals;
    }
    adt.seekp(0);
    adt.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (const auto& [rec, next] : links) {
      uint8_t link[4];
      AdtPut32(link, next);
      // A link goes into bytes 1-4 of record rec: the header length, plus (rec - 1) record
      // lengths, plus 1.
      adt.seekp(static_cast<std::streamoff>(HeaderLength() + static_cast<size_t>(rec - 1) * FRecordLength + 1));
      adt.write(reinterpret_cast<const char*>(link), 4);
    }
    if (hasMemo) {
      uint8_t memoHeader[8];
      // The memo header is big-endian: the next free block, then the block size.
      AdtPut32BE(memoHeader, nextBlock);
      AdtPut32BE(memoHeader + 4, FOptions.MemoBlockSize);
      adm.seekp(0);
      adm.write(reinterpret_cast<const char*>(memoHeader), 8);
      if (!adm) throw std::runtime_error("cannot write " + memoPath);
    }
    // A failed write leaves the stream failed, so this single check at the end covers every write
    // to the table.
    if (!adt) throw std::runtime_error("cannot write " + path);
  }

 private:
  std::vector<AdtField> FFields;
  Options FOptions;
  std::map<std::string, AdtRow::Slot> FSlots;
  uint32_t FRecordLength = 0;
  std::vector<AdtRow> FRows;
};

// A data dictionary naming tables by the paths written in it (".\MWPAT.ADT").
inline void WriteAdtDictionary(const std::string& path, const std::vector<std::pair<std::string, std::string>>& tables) {
  // The dictionary is itself a table, with its own signature and the ".AM" memo extension. Row 1
  // is the database object, and each table is a row with Parent ID 1.
  AdtWriter::Options options;
  options.Signature = "ADS Data Dictionary";
  options.MemoExtension = ".AM";
  AdtWriter writer({{"Object ID", adtAutoInc, 4},
                    {"Parent ID", adtInteger, 4},
                    {"Object Type", adtCharacter, 10},
                    {"Object Name", adtCharacter, 200},
                    {"Property", adtRaw, 275},
                    {"More Property", adtBinary, 9},
                    {"Info1", adtInteger, 4},
                    {"Info2", adtInteger, 4},
                    {"Comment", adtMemo, 9}},
                   options);
  int32_t id = 1;
  AdtRow database = writer.NewRow();
  database.Int32("Object ID", id++).Int32("Parent ID", 0).Text("Object Type", "Database").Text("Object Name", "mwddf");
  writer.Add(database);
  for (const auto& [name, file] : tables) {
    AdtRow row = writer.NewRow();
    // Property starts with a 2-byte little-endian count, the path length plus 1, followed by the
    // path. The rest of the 275 bytes keeps the Raw NULL zeros, and Bytes throws for a path longer
    // than 273 bytes.
    std::string property(2, '\0');
    AdtPut16(reinterpret_cast<uint8_t*>(property.data()), static_cast<uint16_t>(file.size() + 1));
    property += file;
    row.Int32("Object ID", id++).Int32("Parent ID", 1).Text("Object Type", "Table").Text("Object Name", name);
    row.Bytes("Property", property);
    writer.Add(row);
  }
  writer.Write(path);
}

// Changes bytes of a written file, for tests of damaged files.
inline void PatchAdtFile(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Opening with in|out keeps the existing content. A missing file fails to open, and the state
  // check below catches it.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + path);
}

}  // namespace testsupport
