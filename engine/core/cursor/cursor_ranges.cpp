// Key ranges of the current index: filling keys with their lowest or highest values, stepping a key
// just above or below a value, turning a comparison of the first key field into a pair of bounds,
// counting the keys between two bounds and marking their records in a bitmap.
//
// For a descending field the lowest key in index order holds the highest stored values. String bytes
// step through the locale's collation map, skipping characters that compare equal.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// The full-text key: flag and field number (3 bytes), the word (61), the record ID (4).
constexpr int kTextWordStart = 3;
constexpr int kTextIDStart = 64;
constexpr int kTextKeySize = 68;

bool IsStringType(uint8_t type) { return type == ftString; }

}  // namespace

int TDataCursor::CompareCharsLocale(uint8_t a, uint8_t b) const {
  return CompareCharLocale(static_cast<uint32_t>(FLocaleID), a, b);
}

uint8_t TDataCursor::GetKeyByteType(int position) const {
  if (FIndexPos == kTextIndexPos) {
    if (position < kTextWordStart) return ftWord;
    if (position < kTextIDStart) return ftString;
    return ftInteger;
  }
  int i = KeyFieldAt(position, nullptr);
  return i < 0 ? static_cast<uint8_t>(ftInteger) : FKeyFieldDefinitions[i]->DataType;
}

bool TDataCursor::GetKeyByteDescending(int position) const {
  if (FIndexPos == kTextIndexPos) return false;
  int i = KeyFieldAt(position, nullptr);
  return i >= 0 && FKeyDescendingFields[i];
}

bool TDataCursor::IsLowestChar(uint8_t c) const { return CompareCharsLocale(c, FTable->GetCharMap()[0]) == 0; }
bool TDataCursor::IsHighestChar(uint8_t c) const { return CompareCharsLocale(c, FTable->GetCharMap()[255]) == 0; }

int TDataCursor::CollationPosition(uint8_t c) const {
  const TLocaleCharMap& map = FTable->GetCharMap();
  for (int i = 0; i < 256; ++i)
    if (map[i] == c) return i;
  return 0;
}

uint8_t TDataCursor::PriorCollationChar(uint8_t c) const {
  const TLocaleCharMap& map = FTable->GetCharMap();
  for (int i = CollationPosition(c) - 1; i >= 0; --i)
    if (CompareCharsLocale(map[i], c) != 0) return map[i];
  return map[0];
}

uint8_t TDataCursor::NextCollationChar(uint8_t c) const {
  const TLocaleCharMap& map = FTable->GetCharMap();
  for (int i = CollationPosition(c) + 1; i < 256; ++i)
    if (CompareCharsLocale(map[i], c) != 0) return map[i];
  return map[255];
}

void TDataCursor::FillKeyMinimum(uint8_t* key, int position) const { FillKeyExtreme(key, position, false); }

void TDataCursor::FillKeyMaximum(uint8_t* key, int position) const { FillKeyExtreme(key, position, true); }

// The bytes from Position on at their lowest or (Highest) their highest in index order: a descending
// field takes the other end of its values.
void TDataCursor::FillKeyExtreme(uint8_t* key, int position, bool highest) const {
  const TLocaleCharMap& map = FTable->GetCharMap();
  const uint8_t end = highest ? 255 : 0;
  if (FIndexPos == kTextIndexPos) {
    // Position e keeps the flag, the field number and e - 1 word characters.
    int from = std::max(kTextWordStart, position + 2);
    for (int b = from; b < kTextIDStart; ++b) key[b] = map[end];
    std::memset(key + std::max(from, kTextIDStart), end, kTextKeySize - std::max(from, kTextIDStart));
    return;
  }
  // Field by field (its flag byte and its key bytes), then the bytes after the fields.
  const int first = std::max(0, position);
  const int keySize = FKeySize;
  int o = 0;
  for (int i = 0; i < FKeyFieldCount && o < keySize; ++i) {
    const int size = GetFieldKeySize(*FKeyFieldDefinitions[i]) + 1;
    const int from = std::max(o, first);
    const int to = std::min(o + size, keySize);
    if (from < to) {
      const uint8_t fieldEnd = highest != FKeyDescendingFields[i] ? 255 : 0;
      std::memset(key + from, IsStringType(FKeyFieldDefinitions[i]->DataType) ? map[fieldEnd] : fieldEnd,
                  static_cast<size_t>(to - from));
    }
    o += size;
  }
  const int rest = std::max(o, first);
  if (rest < keySize) std::memset(key + rest, end, static_cast<size_t>(keySize - rest));
}

void TDataCursor::SetLowestKey(uint8_t* key) const { SetExtremeKey(key, false); }

void TDataCursor::SetHighestKey(uint8_t* key) const { SetExtremeKey(key, true); }

// The whole key at its lowest or (Highest) its highest in index order, null flags included.
void TDataCursor::SetExtremeKey(uint8_t* key, bool highest) const {
  const TLocaleCharMap& map = FTable->GetCharMap();
  const uint8_t end = highest ? 255 : 0;
  if (FIndexPos == kTextIndexPos) {
    std::memset(key, end, kTextWordStart);
    std::memset(key + kTextWordStart, map[end], kTextIDStart - kTextWordStart);
    std::memset(key + kTextIDStart, end, kTextKeySize - kTextIDStart);
    return;
  }
  int o = 0;
  for (int i = 0; i < FKeyFieldCount; ++i) {
    int size = GetFieldKeySize(*FKeyFieldDefinitions[i]);
    const bool high = highest != FKeyDescendingFields[i];
    const uint8_t fieldEnd = high ? 255 : 0;
    key[o] = high ? 1 : 0;
    std::memset(key + o + 1, IsStringType(FKeyFieldDefinitions[i]->DataType) ? map[fieldEnd] : fieldEnd, size);
    o += size + 1;
  }
  if (o < FKeySize) std::memset(key + o, end, FKeySize - o);
}

void TDataCursor::IncrementKey(uint8_t* key, int& position, int fillLength) const {
  StepKey(key, position, fillLength, true);
}

void TDataCursor::DecrementKey(uint8_t* key, int& position, int fillLength) const {
  StepKey(key, position, fillLength, false);
}

// One step of the key image up (or down) in index order. A descending byte's value moves the other
// way; a byte at the end of its values wraps and carries into the byte before it, and a carry out
// of the first byte fills the key with its extreme.
void TDataCursor::StepKey(uint8_t* key, int& position, int fillLength, bool up) const {
  int& p = position;
  bool string = false, rising = false;
  auto atEnd = [&](int q) {
    string = IsStringType(GetKeyByteType(q));
    rising = up != GetKeyByteDescending(q);
    const uint8_t b = key[q];
    if (string) return rising ? IsHighestChar(b) : IsLowestChar(b);
    return rising ? b == 255 : b == 0;
  };
  while (p > 0 && atEnd(p)) {
    key[p] = string ? FTable->GetCharMap()[rising ? 0 : 255] : (rising ? 0 : 255);
    --p;
  }
  const bool carry = atEnd(p);
  uint8_t& b = key[p];
  if (!string) {
    if (carry)
      std::memset(key, rising ? 255 : 0, fillLength);
    else
      b = static_cast<uint8_t>(rising ? b + 1 : b - 1);
  } else if (carry) {
    if (rising)
      FillKeyMaximum(key, fillLength);
    else
      FillKeyMinimum(key, fillLength);
  } else {
    b = rising ? NextCollationChar(b) : PriorCollationChar(b);
  }
}

// Position is the fill position: the first byte after the compared part of the key, so the step
// works on the last byte of that part.
//
// Strings under a locale do not step: the collation breaks ties between texts of equal letters by
// case, so the texts just above "abc" are "abC", "Abc" and "ABC", which no byte step after the text
// reaches, and a step that walks the text itself crosses texts of other lengths. The bound is the
// value itself with every byte after the compared part at its highest (above) or lowest (below):
// keys equal to the value over that part stay on its side, every other key falls on the right side.
void TDataCursor::StepKeyAbove(uint8_t* key, const uint8_t* value, int position, uint8_t dataType) const {
  (void)value;
  StepKeyPast(key, position, dataType, true);
}

void TDataCursor::StepKeyBelow(uint8_t* key, const uint8_t* value, int position, uint8_t dataType) const {
  (void)value;
  StepKeyPast(key, position, dataType, false);
}

void TDataCursor::StepKeyPast(uint8_t* key, int position, uint8_t dataType, bool above) const {
  if (IsStringType(dataType) && FLocaleID != 0) {
    FillKeyExtreme(key, position, above);
    return;
  }
  int p = std::max(0, position - 1);
  StepKey(key, p, position, above);
}

void TDataCursor::BuildKeyRange(TKeyRangeOperator op, uint8_t dataType, bool keepNulls, bool isNull, uint8_t* upperKey,
                                uint8_t* lowerKey, int partialLength, int fieldKeySize) const {
  int size = FIndexPos == kTextIndexPos ? kTextKeySize : FKeySize;
  int e = isNull ? 1 : partialLength > 0 ? partialLength + 1 : fieldKeySize + 1;
  bool string = IsStringType(dataType);
  if (!string && isNull && (op == koGE || op == koLE)) op = koEQ;
  bool descending = GetKeyByteDescending(0);
  if (descending) {
    switch (op) {
      case koGT: op = koLT; break;
      case koLT: op = koGT; break;
      case koGE: op = koLE; break;
      case koLE: op = koGE; break;
      case koBetween:
      case koNotBetween:
        for (int b = 0; b < size; ++b) std::swap(lowerKey[b], upperKey[b]);
        break;
      default: break;
    }
  }
  // The value before the bounds change, for the steps past it (only those read it).
  std::array<uint8_t, kKeyBufferSize> value;
  if (op == koGT || op == koLT) std::memcpy(value.data(), lowerKey, size);
  switch (op) {
    case koEQ:
    case koNE:
      std::memcpy(upperKey, lowerKey, size);
      if (op == koNE && isNull) lowerKey[0] = upperKey[0] = 1;
      break;
    case koGT:
      if (isNull && !descending)
        lowerKey[0] = 1;
      else
        StepKeyAbove(lowerKey, value.data(), e, dataType);
      SetHighestKey(upperKey);
      break;
    case koLT:
      if (isNull && descending)
        lowerKey[0] = 1;
      else
        StepKeyBelow(lowerKey, value.data(), e, dataType);
      std::memcpy(upperKey, lowerKey, size);
      SetLowestKey(lowerKey);
      break;
    case koGE:
      SetHighestKey(upperKey);
      break;
    case koLE:
      std::memcpy(upperKey, lowerKey, size);
      SetLowestKey(lowerKey);
      break;
    default:  // BETWEEN and NOT BETWEEN: both bounds as given
      break;
  }
  if (!keepNulls && !string && (op == koGT || op == koLT || ((op == koGE || op == koLE) && !isNull)))
    lowerKey[0] = upperKey[0] = 1;
  // A string bound of a locale table stepped past its value keeps the fill that puts it there.
  bool collated = string && FLocaleID != 0 && !isNull;
  if (!(collated && op == koGT)) FillKeyMinimum(lowerKey, e);
  if (!(collated && op == koLT)) FillKeyMaximum(upperKey, e);
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* lowerKey, const uint8_t* upperKey) {
  if (GetIsPhysicalNavigation()) return 0;
  if (CompareKeys(lowerKey, upperKey, FKeySize) > 0) return 0;
  ReadLockTable();
  struct TUnlock {
    TDataCursor* Cursor;
    ~TUnlock() { Cursor->ReadUnlockTable(); }
  } unlock{this};
  int64_t count = RunRestartable([&](bool& restart) { return CountStep(lowerKey, upperKey, restart); });
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
}

int64_t TDataCursor::CountStep(const uint8_t* lowerKey, const uint8_t* upperKey, bool& restart) {
  int64_t lower = RankOfFirstNotBelow(lowerKey, restart);
  if (restart) return 0;
  int64_t upper = RankOfLastNotAbove(upperKey, restart);
  if (restart) return 0;
  return lower > 0 && upper > 0 ? std::max<int64_t>(0, upper - lower + 1) : 0;
}

void TDataCursor::SetKeyRangeBits(const uint8_t* lowerKey, const uint8_t* upperKey, TDataBitmap& bitmap) {
  bitmap.ClearBits();
  if (GetIsPhysicalNavigation() || CompareKeys(lowerKey, upperKey, FKeySize) > 0) return;
  ReadLockTable();
  struct TUnlock {
    TDataCursor* Cursor;
    ~TUnlock() { Cursor->ReadUnlockTable(); }
  } unlock{this};
  RunRestartable([&](bool& restart) {
    bitmap.ClearBits();
    TPage* page = nullptr;
    TPageRelease release(*this, page);
    int position = 1;
    int64_t sequence = 1;
    if (!DescendRangeBegin(lowerKey, page, position, sequence, restart)) return false;
    SetRangeBits(page, bitmap, restart, position, upperKey);
    return true;
  });
}

}  // namespace trelsa
