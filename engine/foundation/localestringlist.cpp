// The locale-sorted string list: the locale comparison, the two prefix searches and the test of
// "*" entries that the halving cannot find.
#include "engine/foundation/localestringlist.h"

#include <algorithm>

#include "engine/foundation/localecompare.h"

namespace trelsa {

TLocaleStringList::TLocaleStringList() {
  SetDuplicates(rtl::dupIgnore);
  SetSorted(true);
}

void TLocaleStringList::SetLocaleID(int32_t value) {
  if (value == FLocaleID) return;
  FLocaleID = value;
  Sort();
}

int TLocaleStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  return ComparePrefix(s1, s2, -1);
}

int TLocaleStringList::ComparePrefix(const std::string& entry, const std::string& s, int length) const {
  // The comparison routine reads a length of 0 as "whole texts"; zero characters are equal.
  if (length == 0) return 0;
  return LocaleCompareText(static_cast<uint32_t>(FLocaleID), entry.c_str(), s.c_str(), length < 0 ? 0 : length,
                           true);
}

template <typename TCompare>
bool TLocaleStringList::Search(int start, int& index, TCompare compare) const {
  bool found = false;
  int lo = std::clamp(start, 0, Count());
  int hi = Count() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = compare(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (GetDuplicates() != rtl::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

bool TLocaleStringList::FindPartial(const std::string& s, int& index, uint16_t partialLength) const {
  return Search(index, index, [&](int i) { return ComparePrefix(Strings(i), s, partialLength); });
}

bool TLocaleStringList::FindUsingPartials(const std::string& s, int& index) const {
  auto isPartial = [](const std::string& text) { return !text.empty() && text.back() == '*'; };
  bool found = Search(0, index, [&](int i) {
    const std::string& entry = Strings(i);
    return ComparePrefix(entry, s, isPartial(entry) ? static_cast<int>(entry.size()) - 1 : -1);
  });
  if (found) return true;
  // A "*" entry sorts by its own text, not as the range of texts it stands for, so the halving
  // can pass it by ("CUST*" lies before "CUSTARD" while "CUSTOMERS" lies after it): test every
  // "*" entry whose text before the "*" begins the searched text.
  for (int i = 0; i < Count(); ++i) {
    const std::string& entry = Strings(i);
    if (!isPartial(entry)) continue;
    int prefix = static_cast<int>(entry.size()) - 1;
    if (static_cast<int>(s.size()) >= prefix && ComparePrefix(entry, s, prefix) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

}  // namespace trelsa
