// TStringList: insertion, sorted search, sorting and the text forms.
#include "platform/rtl/stringlist.h"

#include <algorithm>
#include <numeric>

namespace rtl {
namespace {

// Folds only a to z. Bytes above 127 are unchanged, so 8-bit letters stay case-distinct in the
// default comparison.
uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool NeedsQuotes(const std::string& s) {
  // The empty string is quoted as "". Otherwise a list holding one empty string would give empty
  // text, which SetCommaText reads as no items.
  if (s.empty()) return true;
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    // Space, control bytes, quotes and commas all end an unquoted item in SetCommaText, so they
    // force quoting.
    if (c <= ' ' || c == '"' || c == ',') return true;
  }
  return false;
}

}  // namespace

// A custom comparison wins over everything, then case-sensitive byte order. Otherwise it uses the
// folded bytes, where a shorter prefix sorts first. For example, "abc" against "ABD" compares ABC
// with ABD and gives -1, and "ab" against "abc" also gives -1.
int TStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  if (FCompare) return FCompare(s1, s2);
  // std::string::compare may return any negative or positive value, not only -1 or 1.
  if (FCaseSensitive) return s1.compare(s2);
  size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = AsciiUpper(static_cast<uint8_t>(s1[i])), b = AsciiUpper(static_cast<uint8_t>(s2[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return s1.size() == s2.size() ? 0 : (s1.size() < s2.size() ? -1 : 1);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStringList::InsertItem(int index, const std::string& s, void* object) {
  // Has no bounds check; every caller validates or computes the index first.
  FItems.insert(FItems.begin() + index, TItem{s, object});
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, void* object) {
  // An unsorted list appends. On a sorted list, Find overwrites index with the match or the
  // insertion point.
  int index = GetCount();
  if (FSorted) {
    if (Find(s, index)) {
      // A duplicate under dupIgnore returns the existing index without inserting. Under dupAccept,
      // Find's index is the first equal entry, so the new string goes before the existing equal
      // ones.
      if (FDuplicates == dupIgnore) return index;
      if (FDuplicates == dupError) throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Goes through AddObject, so a sorted target applies its own order and duplicates policy to the
  // added strings.
  for (int i = 0; i < other.GetCount(); ++i) AddObject(other.Strings(i), other.Objects(i));
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  // index equal to the count is allowed and appends.
  if (index < 0 || index > GetCount())
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  InsertItem(index, s, object);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

void TStringList::Clear() { FItems.clear(); }

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[index1], FItems[index2]);
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[index].FString;
}

void TStringList::PutString(int index, const std::string& s) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  FItems[index].FString = s;
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[index].FObject;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  FItems[index].FObject = object;
}

int TStringList::IndexOf(const std::string& s) const {
  if (FSorted) {
    int index = 0;
    // Both branches compare with CompareStrings, so case folding and a custom comparison apply to
    // lookups too.
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(FItems[i].FString, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const void* object) const {
  for (int i = 0; i < GetCount(); ++i)
    if (FItems[i].FObject == object) return i;
  return -1;
}

// A lower-bound search that is only meaningful while the list is sorted under the current
// comparison. For example, searching A,C,E for D: mid 1 (C) sets lo to 2, mid 2 (E) sets hi to 1,
// and index 2 is returned.
bool TStringList::Find(const std::string& s, int& index) const {
  bool found = false;
  int lo = 0, hi = GetCount() - 1;
  while (lo <= hi) {
    // Computing from lo avoids the overflow that lo + hi could reach.
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FItems[mid].FString, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Outside dupAccept, setting lo to mid ends the loop at once (lo > hi), so index is this
        // match. Under dupAccept the search keeps moving left, so lo ends on the first equal
        // entry.
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  // Goes through CompareStrings, so the case setting, a custom comparison and subclass overrides
  // all decide the order.
  CustomSort([](TStringList& list, int i1, int i2) {
    return list.CompareStrings(list.FItems[i1].FString, list.FItems[i2].FString);
  });
}

void TStringList::CustomSort(const TListSortCompare& compare) {
  if (GetCount() < 2) return;
  // Sort a permutation so that the comparison sees the entries at their original indexes.
  std::vector<int> order(FItems.size());
  std::iota(order.begin(), order.end(), 0);
  // FItems stays untouched during the sort, so compare sees each entry at its original index.
  // stable_sort keeps equal entries in their previous order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<TItem> sorted;
  sorted.reserve(FItems.size());
  // Moving leaves the old slots empty, but FItems is replaced as a whole just below.
  for (int i : order) sorted.push_back(std::move(FItems[i]));
  FItems = std::move(sorted);
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  // Turning sorting on sorts first. Turning it off keeps the current order.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // The order depends on case folding, so a sorted list must be re-sorted or Find would search a
  // wrongly ordered list.
  if (FSorted) Sort();
}

void TStringList::SetCompareFunction(TCompareFunction compare) {
  FCompare = std::move(compare);
  // Re-sorts on every call, even when the same function is set again.
  if (FSorted) Sort();
}

std::string TStringList::GetText() const {
  std::string text;
  for (const TItem& item : FItems) {
    text += item.FString;
    // Every string ends with a newline. An empty list gives "", and one empty string gives "\n".
    text += '\n';
  }
  return text;
}

// Goes through Add, so a sorted list sorts and filters the lines. A final line break adds no empty
// line, while "\n\n" gives two empty strings.
void TStringList::SetText(const std::string& text) {
  Clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t start = i;
    while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    Add(text.substr(start, i - start));
    // CR is checked before LF, so CR LF counts as one break. LF CR instead gives an empty line
    // between the two.
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
  }
}

std::string TStringList::GetCommaText() const {
  std::string text;
  for (int i = 0; i < GetCount(); ++i) {
    if (i > 0) text += ',';
    const std::string& s = FItems[i].FString;
    if (!NeedsQuotes(s)) {
      text += s;
      continue;
    }
    text += '"';
    for (char c : s) {
      // A quote inside a quoted item is doubled, so a"b is written as "a""b".
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Whitespace and commas both separate unquoted items, so "a b" reads as the two items a and b. A
// quoted item with no closing quote takes the rest of the text.
void TStringList::SetCommaText(const std::string& text) {
  Clear();
  size_t i = 0, n = text.size();
  auto isSpace = [&](size_t k) { return static_cast<uint8_t>(text[k]) <= ' '; };
  while (i < n && isSpace(i)) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted item stands for one quote. A single quote closes the
          // item.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !isSpace(i)) item += text[i++];
    }
    Add(item);
    while (i < n && isSpace(i)) ++i;
    if (i < n && text[i] == ',') {
      ++i;
      while (i < n && isSpace(i)) ++i;
      // For example, "a," gives the items a and "".
      if (i == n) Add("");  // a trailing comma ends with an empty item
    }
  }
}

}  // namespace rtl
