// A sorted, duplicate-free string list whose order and searches follow an engine locale's
// collation, ignoring case; used for the word lists of full-text indexes and lists of names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/stringlist.h"

namespace trelsa {

// The class library's string list, always sorted, duplicates ignored. Every comparison takes both
// texts under the list's locale, ignoring case (LocaleCompareText); Find, Add, IndexOf and Sort of
// the base list follow it through CompareStrings.
class TLocaleStringList : public rtl::TStringList {
 public:
  TLocaleStringList();

  // 0 until set: upper-cased byte order. Changing it re-sorts the list.
  int32_t GetLocaleID() const { return FLocaleID; }
  void SetLocaleID(int32_t value);

  // Like Find, but an entry ending in "*" matches every text that starts with the entry's text
  // before the "*".
  virtual bool FindUsingPartials(const std::string& s, int& index) const;
  // Binary search from Index to the end comparing at most PartialLength characters of each entry
  // and of S.
  virtual bool FindPartial(const std::string& s, int& index, uint16_t partialLength) const;

 protected:
  int CompareStrings(const std::string& s1, const std::string& s2) const override;
  // The locale comparison of an entry with a text over at most length characters (length < 0:
  // the whole texts; 0 characters always compare equal).
  int ComparePrefix(const std::string& entry, const std::string& s, int length) const;

 private:
  // The list's binary search from start; compare(i) compares entry i with the searched text.
  template <typename TCompare>
  bool Search(int start, int& index, TCompare compare) const;

  int32_t FLocaleID = 0;
};

}  // namespace trelsa
