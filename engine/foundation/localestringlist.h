// A sorted, duplicate-free string list whose order and searches follow an engine locale's
// collation, ignoring case; used for the word lists of full-text indexes and lists of names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trelsa {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TLocaleStringList {
 public:
  TLocaleStringList() = default;
  virtual ~TLocaleStringList() = default;

  // 0 until set: upper-cased byte order. Changing it re-sorts the list.
  int32_t GetLocaleID() const { return FLocaleID; }
  void SetLocaleID(int32_t value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& GetString(int index) const { return FItems.at(static_cast<size_t>(index)).Text; }
  // The object of an entry: a number the owner keeps with it (a word's count or offset).
  intptr_t GetObject(int index) const { return FItems.at(static_cast<size_t>(index)).Object; }
  void SetObject(int index, intptr_t value) { FItems.at(static_cast<size_t>(index)).Object = value; }
  void SetCapacity(int capacity) { FItems.reserve(capacity > 0 ? static_cast<size_t>(capacity) : 0); }

  // Inserts the text at its place and returns its index. When an equal entry exists, the list
  // keeps that entry and returns its index (a duplicate is ignored), or raises when duplicates are
  // errors.
  int Add(const std::string& s) { return AddObject(s, 0); }
  int AddObject(const std::string& s, intptr_t object);
  int IndexOf(const std::string& s) const;
  void Delete(int index);
  void Clear() { FItems.clear(); }

  // Binary search over the whole list; Index is the position of the match or where S would go.
  virtual bool Find(const std::string& s, int& index) const;
  virtual void Sort();
  // Like Find, but an entry ending in "*" matches every text that starts with the entry's text
  // before the "*".
  virtual bool FindUsingPartials(const std::string& s, int& index) const;
  // Binary search from Index to the end comparing at most PartialLength characters of each entry
  // and of S.
  virtual bool FindPartial(const std::string& s, int& index, uint16_t partialLength) const;

 protected:
  // The locale comparison of an entry with a text, ignoring case, over at most length characters
  // (length < 0: whole texts).
  int CompareStrings(const std::string& entry, const std::string& s, int length) const;

 private:
  struct TItem {
    std::string Text;
    intptr_t Object;
  };
  // The shared search loop; compare(entryIndex) compares the entry with the searched text.
  template <typename TCompare>
  bool Search(int start, int& index, TCompare compare) const;

  std::vector<TItem> FItems;
  int32_t FLocaleID = 0;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

}  // namespace trelsa
