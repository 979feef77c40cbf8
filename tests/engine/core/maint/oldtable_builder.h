// Writes table files of the older versions (0 to 5) byte by byte from their layouts, for the
// upgrade tests: a data file with its 127-byte header, old field definitions and record slots; an
// index file with its old header and definitions (and full-text pages for version 5); a BLOB file
// whose links are byte offsets (versions 0 to 4) or block numbers (5).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/coding.h"

namespace mainttest {

struct TOldField {
  uint16_t Num = 0;
  std::string Name;
  uint8_t Type = 0;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t Offset = 0;  // in the old record
  std::string Minimum, Maximum, Default;
};

struct TOldIndex {
  std::string Name;
  uint16_t KeySize = 0;
  bool Descending = false, CaseInsensitive = false, Unique = false;
  std::vector<uint16_t> Fields;
};

struct TOldTable {
  uint8_t Version = 4;
  int32_t BlockSize = 512;
  uint16_t Language = 0, Sort = 0;
  bool Encrypted = false;
  std::string Description = "old table";
  uint16_t RecordLength = 0;
  int32_t LastRecordID = 0;
  std::vector<TOldField> Fields;
  std::vector<std::vector<uint8_t>> Records;  // slots of RecordLength bytes
  // Index file; absent when HasIndex is false.
  bool HasIndex = true;
  std::vector<TOldIndex> Indexes;  // position 0 (primary) first
  bool NoOwnPrimary = false;
  std::vector<uint16_t> TextFields;         // version 5
  std::vector<std::vector<uint8_t>> Pages;  // old pages 1.. (4096 bytes each)
  int32_t FirstTextPage = 0;
  // BLOB file: blocks 1.. of BlockSize bytes, links as the version stores them.
  std::vector<std::vector<uint8_t>> Blocks;
  int32_t NextFreeBlock = 0;  // 0: none free (the head is the end of the file)
};

inline bool OldUsesOffsets(uint8_t version) { return version <= 4; }

// A block reference as the version writes it.
inline int32_t OldBlockRef(const TOldTable& t, int32_t block) {
  if (block == 0 || !OldUsesOffsets(t.Version)) return block;
  return 512 + (block - 1) * t.BlockSize;
}

inline void PutShort(uint8_t* dst, const std::string& text) {
  dst[0] = static_cast<uint8_t>(text.size());
  std::memcpy(dst + 1, text.data(), text.size());
}

inline std::vector<uint8_t> OldDataFile(const TOldTable& t) {
  const bool small = t.Version <= 2;
  const size_t defSize = small ? 265 : 768;
  std::vector<uint8_t> file(127 + t.Fields.size() * defSize, 0);
  uint8_t* h = file.data();
  using trelsa::EncodeFixed16;
  using trelsa::EncodeInt32;
  EncodeInt32(h + 0, 7);
  EncodeInt32(h + 4, t.BlockSize);
  h[8] = t.Version;
  // No free slot: the free chain's head is the end of the file.
  EncodeInt32(h + 9, static_cast<int32_t>(t.Records.size()) + 1);
  EncodeInt32(h + 13, static_cast<int32_t>(t.Records.size()) + 1);
  EncodeInt32(h + 17, t.LastRecordID);
  EncodeFixed16(h + 21, t.RecordLength);
  EncodeFixed16(h + 23, static_cast<uint16_t>(t.Fields.size()));
  uint16_t blobs = 0;
  for (const TOldField& f : t.Fields) blobs += f.Type == 3 ? 1 : 0;
  EncodeFixed16(h + 25, blobs);
  PutShort(h + 35, t.Description);
  h[86] = t.Encrypted ? 1 : 0;
  EncodeFixed16(h + 103, t.Language);
  EncodeFixed16(h + 105, t.Sort);
  EncodeFixed16(h + 107, 3);
  EncodeFixed16(h + 109, 4);
  if (t.Version >= 4) EncodeInt32(h + 112, blobs * static_cast<int32_t>(t.Records.size()));
  for (size_t i = 0; i < t.Fields.size(); ++i) {
    const TOldField& f = t.Fields[i];
    uint8_t* d = file.data() + 127 + i * defSize;
    EncodeFixed16(d + 0, f.Num);
    PutShort(d + 2, f.Name);
    PutShort(d + 33, "about " + f.Name);
    d[84] = f.Type;
    d[85] = f.SubType;
    d[86] = f.Length;
    d[87] = f.Decimals;
    EncodeFixed16(d + (small ? 88 : 90), f.Offset);
    PutShort(d + (small ? 92 : 94), f.Minimum);
    PutShort(d + (small ? 143 : 145), f.Maximum);
    PutShort(d + (small ? 194 : 196), f.Default);
  }
  for (const std::vector<uint8_t>& r : t.Records) file.insert(file.end(), r.begin(), r.end());
  return file;
}

inline std::vector<uint8_t> OldIndexFile(const TOldTable& t) {
  const bool small = t.Version <= 2;
  const size_t headerSize = small ? 2560 : 4096;
  const size_t defSize = small ? 76 : 120;
  std::vector<uint8_t> file(headerSize, 0);
  uint8_t* h = file.data();
  trelsa::EncodeInt32(h + 0, 9);
  h[13] = static_cast<uint8_t>(t.Indexes.empty() ? 0 : t.Indexes.size() - 1);
  for (size_t p = 0; p < t.Indexes.size(); ++p) {
    const TOldIndex& x = t.Indexes[p];
    uint8_t* d = h + 14 + p * defSize;
    PutShort(d, x.Name);
    if (small)
      d[31] = static_cast<uint8_t>(x.KeySize);
    else
      trelsa::EncodeFixed16(d + 31, x.KeySize);
    d[small ? 32 : 33] = x.Descending;
    d[small ? 33 : 34] = x.CaseInsensitive;
    d[small ? 34 : 35] = x.Unique;
    d[small ? 35 : 37] = static_cast<uint8_t>(x.Fields.size());
    for (size_t k = 0; k < x.Fields.size(); ++k) trelsa::EncodeFixed16(d + (small ? 36 : 54) + 2 * k, x.Fields[k]);
  }
  if (!small) {
    h[3891] = static_cast<uint8_t>(t.TextFields.size());
    for (size_t k = 0; k < t.TextFields.size(); ++k) trelsa::EncodeFixed16(h + 3908 + 2 * k, t.TextFields[k]);
    if (t.Version == 5) trelsa::EncodeInt32(h + 3950, t.FirstTextPage);
    h[3978] = t.NoOwnPrimary;
  }
  for (const std::vector<uint8_t>& page : t.Pages) file.insert(file.end(), page.begin(), page.end());
  return file;
}

inline std::vector<uint8_t> OldBlobFile(const TOldTable& t) {
  std::vector<uint8_t> file(512, 0);
  trelsa::EncodeInt32(file.data() + 0, 11);
  const int32_t end = static_cast<int32_t>(t.Blocks.size()) + 1;
  trelsa::EncodeInt32(file.data() + 9, OldBlockRef(t, t.NextFreeBlock == 0 ? end : t.NextFreeBlock));
  trelsa::EncodeInt32(file.data() + 13, OldBlockRef(t, static_cast<int32_t>(t.Blocks.size()) + 1));
  for (const std::vector<uint8_t>& b : t.Blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

// One BLOB stored in consecutive blocks from First on: block headers (previous, next, length,
// then signature and total length in the first) with links as the version writes them.
inline void AddOldBlob(TOldTable& t, const std::string& value, int32_t signature) {
  const size_t room = static_cast<size_t>(t.BlockSize) - 18;
  const int32_t first = static_cast<int32_t>(t.Blocks.size()) + 1;
  const size_t count = value.empty() ? 1 : (value.size() + room - 1) / room;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> block(static_cast<size_t>(t.BlockSize), 0);
    const int32_t number = first + static_cast<int32_t>(i);
    trelsa::EncodeInt32(block.data() + 0, i == 0 ? 0 : OldBlockRef(t, number - 1));
    trelsa::EncodeInt32(block.data() + 4, i + 1 == count ? 0 : OldBlockRef(t, number + 1));
    const size_t part = std::min(room, value.size() - i * room);
    trelsa::EncodeFixed16(block.data() + 8, static_cast<uint16_t>(part));
    if (i == 0) {
      trelsa::EncodeInt32(block.data() + 10, signature);
      trelsa::EncodeInt32(block.data() + 14, static_cast<int32_t>(value.size()));
    }
    std::memcpy(block.data() + 18, value.data() + i * room, part);
    t.Blocks.push_back(block);
  }
}

}  // namespace mainttest
