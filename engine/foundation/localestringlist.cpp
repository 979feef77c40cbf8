// The locale-sorted string list: insertion at the searched place, the three binary searches and
// the prefix test of "*" entries.
#include "engine/foundation/localestringlist.h"

#include <algorithm>

#include "engine/foundation/localecompare.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

void TLocaleStringList::SetLocaleID(int32_t value) {
  if (value == FLocaleID) return;
  FLocaleID = value;
  Sort();
}

int TLocaleStringList::CompareStrings(const std::string& entry, const std::string& s, int length) const {
  // Zero characters always compare equal (the comparison routine reads a length of 0 as "whole").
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
        if (FDuplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

bool TLocaleStringList::Find(const std::string& s, int& index) const {
  return Search(0, index, [&](int i) { return CompareStrings(FItems[static_cast<size_t>(i)].Text, s, -1); });
}

bool TLocaleStringList::FindPartial(const std::string& s, int& index, uint16_t partialLength) const {
  return Search(index, index,
                [&](int i) { return CompareStrings(FItems[static_cast<size_t>(i)].Text, s, partialLength); });
}

bool TLocaleStringList::FindUsingPartials(const std::string& s, int& index) const {
  auto isPartial = [](const std::string& text) { return !text.empty() && text.back() == '*'; };
  bool found = Search(0, index, [&](int i) {
    const std::string& entry = FItems[static_cast<size_t>(i)].Text;
    return CompareStrings(entry, s, isPartial(entry) ? static_cast<int>(entry.size()) - 1 : -1);
  });
  if (found) return true;
  // A "*" entry sorts by its own text, not as the range of texts it stands for, so the halving
  // can pass it by ("CUST*" lies before "CUSTARD" while "CUSTOMERS" lies after it): test every
  // "*" entry whose text before the "*" begins the searched text.
  for (int i = 0; i < Count(); ++i) {
    const std::string& entry = FItems[static_cast<size_t>(i)].Text;
    if (!isPartial(entry)) continue;
    int prefix = static_cast<int>(entry.size()) - 1;
    if (static_cast<int>(s.size()) >= prefix && CompareStrings(entry, s, prefix) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

void TLocaleStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.Text, b.Text, -1) < 0; });
}

int TLocaleStringList::AddObject(const std::string& s, intptr_t object) {
  int index = 0;
  if (Find(s, index)) {
    if (FDuplicates == TDuplicates::dupIgnore) return index;
    if (FDuplicates == TDuplicates::dupError) throw rtl::Exception("String list does not allow duplicates");
  }
  FItems.insert(FItems.begin() + index, TItem{s, object});
  return index;
}

int TLocaleStringList::IndexOf(const std::string& s) const {
  int index = 0;
  return Find(s, index) ? index : -1;
}

void TLocaleStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
  FItems.erase(FItems.begin() + index);
}

}  // namespace trelsa
