// TDataBitmap: sizing, word-at-a-time searches and whole-set operations.
#include "engine/foundation/databitmap.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace trelsa {

// Sizes the set to Value bits, numbered from 1 and held in 32-bit words rounded up. For 70 bits: 6
// edge bits, 96 allocated bits, 3 words. The vector only grows here; a shrink keeps its storage.
// Negative counts become 0.
void TDataBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  const int32_t oldWords = FNumOfWords;
  const bool shrinks = Value < FBitCount;
  FBitCount = Value;
  FEdgeBits = Value % 32;
  FAllocatedBits = FEdgeBits != 0 ? (Value / 32) * 32 + 32 : Value;
  FNumOfWords = FAllocatedBits / 32;
  // New words come in as 0, so growing adds only clear bits.
  if (static_cast<size_t>(FNumOfWords) > FBitmap.size()) FBitmap.resize(static_cast<size_t>(FNumOfWords), 0);
  // After a shrink the bits above the new count must read clear when the count grows again.
  for (int32_t i = FNumOfWords; i < oldWords; ++i) FBitmap[static_cast<size_t>(i)] = 0;
  // The last word's bits above the new count go clear, since searches and counts read whole words.
  MaskEdge();
  // Growing adds clear bits only; a shrink may have dropped set ones.
  if (shrinks) Recount();
}

// Counts set bits over the live words only; the bits above the count stay clear, so each popcount
// is exact.
void TDataBitmap::Recount() {
  int32_t total = 0;
  for (int32_t i = 0; i < FNumOfWords; ++i) total += std::popcount(FBitmap[static_cast<size_t>(i)]);
  FSetCount = total;
}

// Keeps the low FEdgeBits bits of the last word. With 6 edge bits, the mask is 0x3F. A count that
// is a multiple of 32 has no partial word, so nothing is masked.
void TDataBitmap::MaskEdge() {
  if (FEdgeBits != 0 && FNumOfWords > 0) FBitmap[static_cast<size_t>(FNumOfWords - 1)] &= (1u << FEdgeBits) - 1;
}

// Out of range leaves the set unchanged and gives false, instead of indexing past the words.
bool TDataBitmap::SetBitChecked(int64_t Value) {
  if (!InRange(Value)) return false;
  SetBit(static_cast<int32_t>(Value));
  return true;
}

bool TDataBitmap::ClearBitChecked(int64_t Value) {
  if (!InRange(Value)) return false;
  ClearBit(static_cast<int32_t>(Value));
  return true;
}

// Finds the n-th bit equal to set at or after start, scanning whole words by popcount. A word with
// fewer matches than still wanted is skipped. Example: start 1, n 3, word 0 = 0b10110. Its
// popcount is 3; two drops leave 0b10000, so found = 0*32+4+1 = 5.
bool TDataBitmap::FindUp(int32_t start, int32_t n, bool set, int32_t& found) const {
  if (n < 1 || start > FBitCount) return false;
  if (start < 1) start = 1;
  int32_t remaining = n;
  for (int32_t w = static_cast<int32_t>(Word(start)); w < FNumOfWords; ++w) {
    uint32_t bits = FBitmap[static_cast<size_t>(w)];
    // A clear search inverts the word, which turns the padding past the count into ones.
    if (!set) bits = ~bits;
    if (w == static_cast<int32_t>(Word(start))) bits &= ~0u << ((start - 1) & 31);
    // Needed for clear searches in particular: the inverted padding would otherwise count as
    // matches.
    if (w == FNumOfWords - 1 && FEdgeBits != 0) bits &= (1u << FEdgeBits) - 1;  // clear bits past the count
    int32_t count = std::popcount(bits);
    if (count < remaining) {
      remaining -= count;
      continue;
    }
    // Each x &= x-1 drops the lowest match; the match left lowest is the wanted one.
    for (int32_t k = 1; k < remaining; ++k) bits &= bits - 1;  // drop the lower matches
    found = w * 32 + std::countr_zero(bits) + 1;
    return true;
  }
  return false;
}

// Value is the current position; the search starts after it, and a negative Value starts at bit 1.
// With NumBits above 1, it returns the NumBits-th set bit after Value, not a run of them.
bool TDataBitmap::NextBitsSet(int32_t& Value, int32_t NumBits) const {
  // The next set bit alone is what every record-by-record pass asks: no counting.
  if (NumBits == 1) {
    if (Value >= FBitCount) return false;
    const int32_t start = Value < 0 ? 1 : Value + 1;
    size_t w = Word(start);
    // Hides the bits below start. With Value 5, start is 6 and the shift is 5, so positions 1 to 5
    // of the word are dropped.
    uint32_t bits = FBitmap[w] & (~0u << ((start - 1) & 31));
    // Bits past the count are clear: every operation keeps the last word masked.
    while (bits == 0) {
      if (++w >= static_cast<size_t>(FNumOfWords)) return false;
      bits = FBitmap[w];
    }
    Value = static_cast<int32_t>(w) * 32 + std::countr_zero(bits) + 1;
    return true;
  }
  int32_t found = 0;
  if (Value >= FBitCount || !FindUp(Value + 1, NumBits, true, found)) return false;
  Value = found;
  return true;
}

bool TDataBitmap::NextBitsClear(int32_t& Value, int32_t NumBits) const {
  if (NumBits == 1) {
    if (Value >= FBitCount) return false;
    const int32_t start = Value < 0 ? 1 : Value + 1;
    size_t w = Word(start);
    uint32_t bits = ~FBitmap[w] & (~0u << ((start - 1) & 31));
    for (;;) {
      // The bits past the count are not clear bits of the set.
      if (w + 1 == static_cast<size_t>(FNumOfWords) && FEdgeBits != 0) bits &= (1u << FEdgeBits) - 1;
      if (bits != 0) break;
      if (++w >= static_cast<size_t>(FNumOfWords)) return false;
      bits = ~FBitmap[w];
    }
    Value = static_cast<int32_t>(w) * 32 + std::countr_zero(bits) + 1;
    return true;
  }
  int32_t found = 0;
  if (Value >= FBitCount || !FindUp(Value + 1, NumBits, false, found)) return false;
  Value = found;
  return true;
}

// An empty range (First > Last, First at least 1) counts as set. A nonempty range that reaches
// outside 1..FBitCount does not.
bool TDataBitmap::RangeSet(int32_t First, int32_t Last) const {
  if (First < 1 || Last > FBitCount || First > Last) return First > Last && First >= 1;
  const size_t firstWord = Word(First), lastWord = Word(Last);
  for (size_t w = firstWord; w <= lastWord; ++w) {
    uint32_t want = ~0u;
    if (w == firstWord) want &= ~0u << ((First - 1) & 31);
    // Keeps the positions up to Last. With Last 40, (39&31)=7, so the mask is 0xFF and covers
    // positions 33 to 40 in word 1.
    if (w == lastWord) want &= ~0u >> (31 - ((Last - 1) & 31));
    if ((FBitmap[w] & want) != want) return false;
  }
  return true;
}

// Searches backward from Value-1, capped at the count. Value 1 or less has nothing before it.
bool TDataBitmap::PriorBitsSet(int32_t& Value, int32_t NumBits) const {
  if (NumBits < 1 || Value <= 1 || FBitCount == 0) return false;
  int32_t start = Value - 1 > FBitCount ? FBitCount : Value - 1;
  if (NumBits == 1) {
    size_t w = Word(start);
    const int shift = (start - 1) & 31;
    // Keeps the positions at or below start. With start 5, the shift is 4 and the mask is 0x1F.
    uint32_t bits = FBitmap[w] & (shift == 31 ? ~0u : (2u << shift) - 1);
    while (bits == 0) {
      if (w == 0) return false;
      bits = FBitmap[--w];
    }
    // The highest set bit is the nearest one below Value.
    Value = static_cast<int32_t>(w) * 32 + (31 - std::countl_zero(bits)) + 1;
    return true;
  }
  int32_t remaining = NumBits;
  for (int32_t w = static_cast<int32_t>(Word(start)); w >= 0; --w) {
    uint32_t bits = FBitmap[static_cast<size_t>(w)];
    if (w == static_cast<int32_t>(Word(start))) {
      int shift = (start - 1) & 31;
      bits &= shift == 31 ? ~0u : (2u << shift) - 1;  // bits up to start
    }
    int32_t count = std::popcount(bits);
    if (count < remaining) {
      remaining -= count;
      continue;
    }
    // Clears the highest set bit each time, so the highest bit left is the NumBits-th match going
    // down.
    for (int32_t k = 1; k < remaining; ++k) bits &= ~(0x80000000u >> std::countl_zero(bits));  // drop the higher
    Value = w * 32 + (31 - std::countl_zero(bits)) + 1;
    return true;
  }
  return false;
}

// Words past the source's count are ANDed with 0, so bits the source lacks go clear.
void TDataBitmap::AndBits(const TDataBitmap& Source) {
  for (int32_t i = 0; i < FNumOfWords; ++i)
    FBitmap[static_cast<size_t>(i)] &= i < Source.FNumOfWords ? Source.FBitmap[static_cast<size_t>(i)] : 0u;
  MaskEdge();
  Recount();
}

void TDataBitmap::OrBits(const TDataBitmap& Source) {
  // Only the shared words change; the source may carry bits beyond this count in the last shared
  // word, which MaskEdge drops.
  int32_t n = std::min(FNumOfWords, Source.FNumOfWords);
  for (int32_t i = 0; i < n; ++i) FBitmap[static_cast<size_t>(i)] |= Source.FBitmap[static_cast<size_t>(i)];
  MaskEdge();
  Recount();
}

void TDataBitmap::XorBits(const TDataBitmap& Source) {
  int32_t n = std::min(FNumOfWords, Source.FNumOfWords);
  for (int32_t i = 0; i < n; ++i) FBitmap[static_cast<size_t>(i)] ^= Source.FBitmap[static_cast<size_t>(i)];
  MaskEdge();
  Recount();
}

// Inverting sets the padding bits, so MaskEdge must follow before any count or search.
void TDataBitmap::NotBits() {
  for (int32_t i = 0; i < FNumOfWords; ++i) FBitmap[static_cast<size_t>(i)] = ~FBitmap[static_cast<size_t>(i)];
  MaskEdge();
  Recount();
}

void TDataBitmap::ClearBits() {
  // Fills the whole vector, including any words kept from a larger size.
  std::fill(FBitmap.begin(), FBitmap.end(), 0u);
  FSetCount = 0;
}

void TDataBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.begin() + FNumOfWords, ~0u);
  MaskEdge();
  FSetCount = FBitCount;
}

// Sizes the set to Value bits the same way SetBitCount does, but with every bit set.
void TDataBitmap::SetAllBits(int32_t Value) {
  if (Value < 0) Value = 0;
  FBitCount = Value;
  FEdgeBits = Value % 32;
  FAllocatedBits = FEdgeBits != 0 ? (Value / 32) * 32 + 32 : Value;
  const int32_t oldWords = FNumOfWords;
  FNumOfWords = FAllocatedBits / 32;
  const auto words = static_cast<size_t>(FNumOfWords);
  if (words > FBitmap.size()) {
    // A fresh allocation is filled once, not cleared first.
    FBitmap.clear();
    FBitmap.resize(words, ~0u);
  } else {
    std::fill(FBitmap.begin(), FBitmap.begin() + FNumOfWords, ~0u);
    // Words above the count read clear when it grows again.
    for (int32_t i = FNumOfWords; i < oldWords; ++i) FBitmap[static_cast<size_t>(i)] = 0;
  }
  MaskEdge();
  FSetCount = FBitCount;
}

// SetBitCount sizes this set first; Recount then replaces the set count it kept from the old bits.
void TDataBitmap::Assign(const TDataBitmap& Source) {
  if (&Source == this) return;
  SetBitCount(Source.FBitCount);
  size_t n = std::min(FBitmap.size(), Source.FBitmap.size());
  std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + static_cast<std::ptrdiff_t>(n), FBitmap.begin());
  Recount();
}

}  // namespace trelsa
