// TStringList: a list of 8-bit strings, each with an optional object pointer, kept in insertion
// order or sorted under a replaceable comparison.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace rtl {

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// What Add does with a string already in a sorted list.
enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  // Compares two strings: < 0, 0 or > 0.
  using TCompareFunction = std::function<int(const std::string& s1, const std::string& s2)>;
  // Compares the entries at two indexes (for CustomSort).
  using TListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  int Count() const { return GetCount(); }

  // A sorted list inserts at the sorted position and applies the duplicates policy; Add then
  // returns the index of the string (the existing one when ignored).
  int Add(const std::string& s);
  int AddObject(const std::string& s, void* object);
  void AddStrings(const TStringList& other);
  // Not allowed on a sorted list.
  void Insert(int index, const std::string& s);
  void InsertObject(int index, const std::string& s, void* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);

  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  // Replacing a string of a sorted list is not allowed.
  void PutString(int index, const std::string& s);
  void* Objects(int index) const;
  void PutObject(int index, void* object);

  // First index of the string (binary search when sorted), -1 when absent.
  virtual int IndexOf(const std::string& s) const;
  int IndexOfObject(const void* object) const;
  // Binary search of a sorted list: true when found; index is the match (the first one when
  // duplicates are accepted) or where s would be inserted.
  virtual bool Find(const std::string& s, int& index) const;
  virtual void Sort();
  void CustomSort(const TListSortCompare& compare);

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  // Replaces the comparison of strings (nullptr restores the default); a sorted list is re-sorted.
  void SetCompareFunction(TCompareFunction compare);

  // Lines joined by "\n" (each line ends with one); SetText splits at CR, LF and CR LF.
  std::string GetText() const;
  void SetText(const std::string& text);
  // Comma-separated, items with spaces, commas, quotes or control characters in double quotes.
  std::string GetCommaText() const;
  void SetCommaText(const std::string& text);

 protected:
  // Default: bytes when case-sensitive, else bytes with ASCII letters folded to upper case.
  virtual int CompareStrings(const std::string& s1, const std::string& s2) const;
  void InsertItem(int index, const std::string& s, void* object);
  void CheckIndex(int index) const;

 private:
  struct TItem {
    std::string FString;
    void* FObject = nullptr;
  };
  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  TCompareFunction FCompare;
};

}  // namespace rtl
