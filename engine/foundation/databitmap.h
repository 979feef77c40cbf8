// TDataBitmap: a bit set over numbers counted from 1 (record numbers, handles, locks) with
// searches for the k-th set or clear bit and whole-set AND, OR, XOR and NOT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelsa {

class TDataBitmap {
 public:
  TDataBitmap() = default;

  int32_t GetBitCount() const { return FBitCount; }
  // Grows zero-filled; shrinking clears the bits above the new count (memory is kept).
  void SetBitCount(int32_t Value);

  // Bit Value from 1 to BitCount. Unchecked for speed: callers keep to the range.
  bool BitSet(int32_t Value) const { return (FBitmap[Word(Value)] & Mask(Value)) != 0; }
  void SetBit(int32_t Value) {
    uint32_t& word = FBitmap[Word(Value)];
    if ((word & Mask(Value)) != 0) return;
    word |= Mask(Value);
    ++FSetCount;
  }
  void ClearBit(int32_t Value) {
    uint32_t& word = FBitmap[Word(Value)];
    if ((word & Mask(Value)) == 0) return;
    word &= ~Mask(Value);
    --FSetCount;
  }

  // Checked forms for numbers that come from outside (files, the wire): a number outside 1 to
  // BitCount reads as clear and is not changed; the setters return whether it was in range.
  bool InRange(int64_t Value) const { return Value >= 1 && Value <= FBitCount; }
  bool BitSetChecked(int64_t Value) const { return InRange(Value) && BitSet(static_cast<int32_t>(Value)); }
  bool SetBitChecked(int64_t Value);
  bool ClearBitChecked(int64_t Value);

  // Kept up to date by every change: asked after each record written to a filtered cursor.
  int32_t TotalBitsSet() const { return FSetCount; }

  // The NumBits-th set (clear) bit above Value, at most BitCount: true with Value moved to it,
  // else false with Value unchanged. Start from 0 to search from bit 1.
  bool NextBitsSet(int32_t& Value, int32_t NumBits) const;
  bool NextBitSet(int32_t& Value) const { return NextBitsSet(Value, 1); }
  bool NextBitsClear(int32_t& Value, int32_t NumBits) const;
  bool NextBitClear(int32_t& Value) const { return NextBitsClear(Value, 1); }
  // Every bit from First to Last is set (false when any lies outside 1 to BitCount).
  bool RangeSet(int32_t First, int32_t Last) const;
  // The NumBits-th set bit below Value, at least 1. Start from BitCount + 1 to search from the end.
  bool PriorBitsSet(int32_t& Value, int32_t NumBits) const;
  bool PriorBitSet(int32_t& Value) const { return PriorBitsSet(Value, 1); }

  // Combine a bitmap of the same bit count into this one (words missing from a shorter source
  // count as 0).
  void AndBits(const TDataBitmap& Source);
  void OrBits(const TDataBitmap& Source);
  void XorBits(const TDataBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  // SetBitCount(Value) then SetBits(), in one pass over the words.
  void SetAllBits(int32_t Value);
  void Assign(const TDataBitmap& Source);

 private:
  static std::size_t Word(int32_t Value) { return static_cast<std::size_t>(Value - 1) >> 5; }
  static uint32_t Mask(int32_t Value) { return 1u << ((Value - 1) & 31); }
  // Clears the bits above the count in the last word (the invariant every operation keeps).
  void MaskEdge();
  // Counts the set bits again after a whole-set operation.
  void Recount();
  // Finds the n-th bit of the given polarity in the words, from bit start (1-based) upwards.
  bool FindUp(int32_t start, int32_t n, bool set, int32_t& found) const;

  std::vector<uint32_t> FBitmap;  // size() is the allocation; never shrinks
  int32_t FBitCount = 0;
  int32_t FAllocatedBits = 0;
  int32_t FEdgeBits = 0;
  int32_t FNumOfWords = 0;
  int32_t FSetCount = 0;
};

}  // namespace trelsa
