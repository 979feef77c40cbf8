// Text, path, wildcard and LIKE helpers on 8-bit Windows-1252 text.
#include "engine/foundation/strutils.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/charcase.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// The characters of the operating-system layer's PathDelimiter, AltPathDelimiter and
// DriveDelimiter, as chars for the scanning loops below.
constexpr char kPathDelimiter = '/';
// NormalizePathDelimiters rewrites this one to kPathDelimiter, so the other path helpers here only
// need to look for '/'.
constexpr char kAltPathDelimiter = '\\';
constexpr char kDriveDelimiter = ':';

// The byte is read unsigned so Windows-1252 bytes 128 to 255 are kept. Only NUL through blank (0
// to 32) count as trimmable.
bool IsTrimmed(char c) { return static_cast<uint8_t>(c) <= ' '; }

}  // namespace

// ---- LIKE and wildcards ------------------------------------------------------------------------

void NextLikeChar(uint32_t /*Locale*/, const char*& P) {
  // Windows-1252 is a single-byte code page: no byte leads a two-byte character.
  if (*P != '\0') ++P;
}

int CompareLikeChar(uint32_t Locale, const char* T, const char* P) {
  // Only the first byte of each side is compared. The casts pass high bytes as 128 to 255, not as
  // negative values.
  return CompareCharLocale(Locale, static_cast<uint8_t>(*T), static_cast<uint8_t>(*P));
}

// Keeps a single backtrack point at the most recent "%". For example, "abc" against "a%c": "a"
// matches and "%" is recorded with the text at "b". "b" fails against "c", so the match resumes at
// "%" with the text at "c", then "c" matches and both ends are reached.
bool MatchLike(uint32_t Locale, const char* Text, const char* Pattern, char Escape) {
  const char* t = Text;
  const char* p = Pattern;
  const char* backPattern = nullptr;  // the last "%" seen
  const char* backText = nullptr;     // where the text stood when it was seen

  // Returns to the recorded "%" with the text one character further on. Clearing backPattern
  // matters: once the text is used up, the next pass reaches the end-of-text check before "%" can
  // be recorded again, so the loop stops instead of retrying forever.
  auto backtrack = [&]() {
    if (backPattern == nullptr) return false;
    p = backPattern;
    t = backText;
    NextLikeChar(Locale, t);
    backPattern = nullptr;
    return true;
  };

  for (;;) {
    // A pattern whose remainder LocaleCompareText reports equal to a lone "%" matches whatever
    // text is left, including none.
    if (LocaleCompareText(Locale, "%", p, 0, false) == 0) return true;
    if (*t == '\0' && *p != '\0') {
      if (!backtrack()) return false;
      continue;
    }
    if (*t == '\0' && *p == '\0') return true;
    if (*p == '\0') {
      // Text left over, pattern used up.
      if (!backtrack()) return false;
      continue;
    }
    bool literal = false;
    if (Escape != '\0' && *p == Escape) {
      ++p;
      // An escape with nothing after it can match no character.
      if (*p == '\0') return false;
      literal = true;
    }
    // The point saved is the "%" itself, not the character after it, so each backtrack re-reads it
    // and records the advanced text position.
    if (!literal && *p == '%') {
      backPattern = p;
      backText = t;
      ++p;
      continue;
    }
    // The text is not empty here, since the end-of-text case was handled above. "_" therefore
    // always consumes a real character.
    if (!literal && *p == '_') {
      NextLikeChar(Locale, t);
      NextLikeChar(Locale, p);
      continue;
    }
    if (CompareLikeChar(Locale, t, p) == 0) {
      NextLikeChar(Locale, t);
      NextLikeChar(Locale, p);
      continue;
    }
    if (!backtrack()) return false;
  }
}

int CompareWildcardChar(char C1, char C2, bool CaseSensitive) {
  uint8_t a = static_cast<uint8_t>(C1);
  uint8_t b = static_cast<uint8_t>(C2);
  // AnsiUpperChar folds both bytes only when the caller asked for a case-insensitive match. The
  // ordering result compares the bytes as unsigned.
  if (!CaseSensitive) {
    a = AnsiUpperChar(a);
    b = AnsiUpperChar(b);
  }
  return a == b ? 0 : (a < b ? -1 : 1);
}

// Worked through for "abc" against "*c": "*" is saved with starName 0. "c" fails on "a" and then
// on "b", each failure moving starName on by one. It then matches "c", and the pattern is fully
// used. Worst-case cost still grows with name length times pattern length.
bool IsWildcardMatch(const std::string& Name, const std::string& Pattern, bool SQLWildcards, bool CaseSensitive,
                     const std::string& EscapeCharacter) {
  const char wildcard = SQLWildcards ? '%' : '*';
  const bool hasEscape = !EscapeCharacter.empty();
  const char escape = hasEscape ? EscapeCharacter[0] : '\0';
  const size_t nameLen = Name.size();
  const size_t patLen = Pattern.size();
  size_t n = 0;
  size_t p = 0;
  bool haveStar = false;
  size_t starPattern = 0;  // pattern position just after the last wildcard
  size_t starName = 0;     // name position that wildcard is currently taken to reach

  while (n < nameLen) {
    if (p < patLen) {
      char pc = Pattern[p];
      // An escape as the last pattern character has nothing to protect, so it falls through and is
      // compared as an ordinary character. An escaped character that differs from the name goes
      // straight to the mismatch path and is never treated as a wildcard.
      if (hasEscape && pc == escape && p + 1 < patLen) {
        if (CompareWildcardChar(Pattern[p + 1], Name[n], CaseSensitive) == 0) {
          p += 2;
          ++n;
          continue;
        }
      } else if (pc == wildcard) {
        haveStar = true;
        starPattern = ++p;
        starName = n;
        continue;
      } else if ((SQLWildcards && pc == '_') || CompareWildcardChar(pc, Name[n], CaseSensitive) == 0) {
        ++p;
        ++n;
        continue;
      }
    }
    // Mismatch: let the last wildcard swallow one more character and retry after it.
    if (!haveStar) return false;
    p = starPattern;
    n = ++starName;
  }
  while (p < patLen && Pattern[p] == wildcard) ++p;
  return p == patLen;
}

// ---- Paths and file names ----------------------------------------------------------------------

std::string NormalizePathDelimiters(const std::string& Path) {
  std::string result = Path;
  std::replace(result.begin(), result.end(), kAltPathDelimiter, kPathDelimiter);
  return result;
}

// Built on the view form, so the trimmed text is copied only once.
std::string TrimText(const std::string& Text) { return std::string(TrimTextView(Text)); }

// The returned view points into the caller's buffer and must not outlive it. An all-blank text
// gives an empty view.
std::string_view TrimTextView(std::string_view Text) {
  size_t first = 0;
  size_t last = Text.size();
  while (first < last && IsTrimmed(Text[first])) ++first;
  while (last > first && IsTrimmed(Text[last - 1])) --last;
  return Text.substr(first, last - first);
}

// The text is trimmed first, and an empty result stays empty rather than becoming "/". For
// example, " a/b " becomes "a/b/".
std::string IncludeTrailingDelimiter(const std::string& Path) {
  std::string result = TrimText(Path);
  if (!result.empty() && result.back() != kPathDelimiter) result += kPathDelimiter;
  return result;
}

// Removes at most one delimiter, so "a//" becomes "a/". StripTrailingDelimiters removes all of
// them but does not trim blanks.
std::string ExcludeTrailingDelimiter(const std::string& Path) {
  std::string result = TrimText(Path);
  if (!result.empty() && result.back() == kPathDelimiter) result.pop_back();
  return result;
}

std::string ExcludeLeadingDelimiter(const std::string& Path) {
  std::string result = TrimText(Path);
  if (!result.empty() && result.front() == kPathDelimiter) result.erase(0, 1);
  return result;
}

// A text made only of delimiters yields an empty string.
std::string StripLeadingDelimiters(const std::string& Path) {
  size_t first = Path.find_first_not_of(kPathDelimiter);
  return first == std::string::npos ? std::string() : Path.substr(first);
}

std::string StripTrailingDelimiters(const std::string& Path) {
  size_t last = Path.find_last_not_of(kPathDelimiter);
  return last == std::string::npos ? std::string() : Path.substr(0, last + 1);
}

std::string StripDelimiters(const std::string& Path) { return StripTrailingDelimiters(StripLeadingDelimiters(Path)); }

// Only "/" and ":" are checked. A backslash counts only after NormalizePathDelimiters has turned
// it into "/".
bool HasPathInfo(const std::string& Name) {
  return Name.find(kDriveDelimiter) != std::string::npos || Name.find(kPathDelimiter) != std::string::npos;
}

bool IsMemoryDirectory(const std::string& Name) { return CompareTextNoCase(StripDelimiters(Name), "Memory") == 0; }

std::string RemoveFileExtension(const std::string& Name, const std::string& Extension) {
  size_t dot = Name.rfind('.');
  size_t delim = Name.rfind(kPathDelimiter);
  // A dot before the last "/" belongs to a directory name, so "a.b/c" is returned unchanged.
  if (dot == std::string::npos || (delim != std::string::npos && dot < delim)) return Name;
  // The file's extension is taken with its dot. For example, "data/t.DAT" with ".dat" gives
  // "data/t", and with ".txt" it is returned as is.
  if (!Extension.empty() && CompareTextNoCase(Name.substr(dot), Extension) != 0) return Name;
  return Name.substr(0, dot);
}

std::string ReplaceFileExtension(const std::string& Name, const std::string& OldExtension,
                                 const std::string& NewExtension) {
  std::string name = TrimText(Name);
  size_t dot = name.rfind('.');
  // Unlike RemoveFileExtension, a drive ":" also ends the directory part here.
  size_t delim = name.find_last_of(std::string{kPathDelimiter, kDriveDelimiter});
  if (dot != std::string::npos && delim != std::string::npos && dot < delim) dot = std::string::npos;
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // When the current extension is not OldExtension, NewExtension is appended instead of replacing
  // it. For example, "t.txt" with ".tmp" and ".dat" gives "t.txt.dat", while "t.tmp" gives
  // "t.dat".
  if (CompareTextNoCase(extension, OldExtension) == 0) {
    return (dot == std::string::npos ? name : name.substr(0, dot)) + NewExtension;
  }
  return name + NewExtension;
}

std::string ExtractTableName(const std::string& FileName, const std::string& Extension) {
  size_t delim = FileName.find_last_of(std::string{kPathDelimiter, kDriveDelimiter});
  // Keeps only the part after the last "/" or ":". For example, "c:/db/Orders.dat" with ".dat"
  // gives "Orders".
  std::string name = delim == std::string::npos ? FileName : FileName.substr(delim + 1);
  return RemoveFileExtension(name, Extension);
}

// ---- Text routines -----------------------------------------------------------------------------

std::string PadLeft(const std::string& Text, size_t Length, char C) {
  // Length is the total width wanted; a longer text is returned whole, not cut.
  return Text.size() >= Length ? Text : std::string(Length - Text.size(), C) + Text;
}

std::string PadRight(const std::string& Text, size_t Length, char C) {
  return Text.size() >= Length ? Text : Text + std::string(Length - Text.size(), C);
}

std::string RepeatString(const std::string& Text, int N) {
  std::string result;
  if (N <= 0) return result;
  result.reserve(Text.size() * static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) result += Text;
  return result;
}

// N below 1 still yields one copy. Text must not be null, as it is converted to std::string.
std::string RepeatPChar(const char* Text, int N) { return RepeatString(Text, std::max(N, 1)); }

std::string LeftString(const std::string& Text, int N) {
  return N <= 0 ? std::string() : Text.substr(0, static_cast<size_t>(N));
}

std::string RightString(const std::string& Text, int N) {
  if (N <= 0) return std::string();
  size_t n = static_cast<size_t>(N);
  return n >= Text.size() ? Text : Text.substr(Text.size() - n);
}

// Start is 1-based and raised to 1 when smaller. For example, CopyString("abcdef", 2, 3) gives
// "bcd", and a Count running past the end is clamped by substr.
std::string CopyString(const std::string& Text, int Start, int Count) {
  if (Start < 1) Start = 1;
  if (Count <= 0 || static_cast<size_t>(Start) > Text.size()) return std::string();
  return Text.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Count));
}

int PosString(const std::string& SubStr, const std::string& Text) {
  if (SubStr.empty()) return 0;
  size_t pos = Text.find(SubStr);
  // One is added to turn the 0-based find position into a 1-based one, leaving 0 free to mean
  // absent.
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

int LastPos(const std::string& SubStr, const std::string& Text) {
  if (SubStr.empty()) return 0;
  size_t pos = Text.rfind(SubStr);
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

void TrimLeftCharPChar(char* Text, char C) {
  size_t len = std::strlen(Text);
  size_t first = 0;
  while (first < len && Text[first] == C) ++first;
  // The ranges overlap, so memmove is needed. The length moved includes the terminating NUL.
  if (first > 0) std::memmove(Text, Text + first, len - first + 1);
}

void TrimRightCharPChar(char* Text, char C) {
  size_t len = std::strlen(Text);
  while (len > 0 && Text[len - 1] == C) Text[--len] = '\0';
}

void TrimCharPChar(char* Text, char C) {
  // Trimming the right end first shortens the text, so the left trim's memmove moves fewer bytes.
  TrimRightCharPChar(Text, C);
  TrimLeftCharPChar(Text, C);
}

std::string LeftPChar(const char* Text, int N) { return LeftString(Text, N); }

std::string RightPChar(const char* Text, int N) {
  size_t len = std::strlen(Text);
  // Unlike RightString, an N larger than the text gives an empty result. For example, "abc" with 5
  // gives "".
  if (N <= 0 || static_cast<size_t>(N) > len) return std::string();
  return std::string(Text + len - static_cast<size_t>(N));
}

int PosPChar(const char* SubStr, const char* Text) { return PosString(SubStr, Text); }

int CountSubStrings(const std::string& Text, const std::string& SubStr) {
  if (SubStr.empty()) return 0;
  int count = 0;
  // The next search starts after the whole match, so "aaaa" counted for "aa" gives 2, not 3.
  for (size_t pos = Text.find(SubStr); pos != std::string::npos; pos = Text.find(SubStr, pos + SubStr.size())) {
    ++count;
  }
  return count;
}

size_t ReplacedLength(const std::string& Text, const std::string& OldSub, const std::string& NewSub) {
  size_t count = static_cast<size_t>(CountSubStrings(Text, OldSub));
  // Occurrences do not overlap, so count times OldSub.size() never exceeds Text.size() and the
  // subtraction cannot wrap.
  return Text.size() - count * OldSub.size() + count * NewSub.size();
}

std::string ReplaceSubStrings(const std::string& Text, const std::string& OldSub, const std::string& NewSub) {
  if (OldSub.empty() || OldSub == NewSub) return Text;
  std::string result;
  result.reserve(ReplacedLength(Text, OldSub, NewSub));
  size_t from = 0;
  // Searching continues in Text, not in the result, so a NewSub that contains OldSub is never
  // replaced again. For example, "a.b" with "." and ".." gives "a..b".
  for (size_t pos = Text.find(OldSub); pos != std::string::npos; pos = Text.find(OldSub, from)) {
    result.append(Text, from, pos - from);
    result += NewSub;
    from = pos + OldSub.size();
  }
  result.append(Text, from, std::string::npos);
  return result;
}

std::string StripCRLF(const std::string& Text) {
  std::string result;
  result.reserve(Text.size());
  for (char c : Text) {
    if (c != '\r' && c != '\n') result += c;
  }
  return result;
}

std::string UnquoteDoubled(char Quote, const std::string& Text) {
  auto collapses = [Quote](char c) {
    if (Quote == '\'' || Quote == '"') return c == Quote;
    return c == '\'' || c == '"';
  };
  std::string reversed;
  reversed.reserve(Text.size());
  size_t i = Text.size();
  while (i > 0) {
    char c = Text[i - 1];
    // Pairs are taken from the right, so in an odd run the unpaired quote left over is the
    // leftmost one. For example, "a''b" gives "a'b".
    if (i >= 2 && collapses(c) && Text[i - 2] == c) {
      reversed += c;
      i -= 2;
    } else {
      reversed += c;
      i -= 1;
    }
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string QuoteSQLString(const std::string& Text) {
  std::string result = "'";
  for (char c : Text) {
    if (static_cast<uint8_t>(c) < ' ') {
      // Closes the literal, concatenates the character code and reopens it. For example, a tab
      // inside "a\tb" gives 'a'+#9+'b'.
      result += "'+#" + std::to_string(static_cast<int>(static_cast<uint8_t>(c))) + "+'";
    } else if (c == '\'') {
      result += "''";
    } else {
      result += c;
    }
  }
  result += '\'';
  return result;
}

bool SplitHead(std::string& Text, const std::string& Separator, std::string& Head) {
  // An empty separator is treated as not found, so the whole text becomes Head.
  size_t pos = Separator.empty() ? std::string::npos : Text.find(Separator);
  if (pos == std::string::npos) {
    Head = Text;
    Text.clear();
    return false;
  }
  Head = Text.substr(0, pos);
  Text.erase(0, pos + Separator.size());
  return true;
}

void SplitToStrings(const std::string& Text, const std::string& Separator, std::vector<std::string>& List) {
  List.clear();
  std::string rest = Text;
  std::string head;
  // Stops once the rest is empty, so "a,b," gives "a" and "b", ",a" gives "" and "a", and an empty
  // text gives an empty list.
  while (!rest.empty()) {
    SplitHead(rest, Separator, head);
    List.push_back(head);
  }
}

// ---- Sets --------------------------------------------------------------------------------------

std::string CharSetToString(const TCharSet& Set) {
  std::string result;
  // Starts at 1, so a set NUL bit is never emitted. Characters come out in ascending byte order.
  for (int c = 1; c < 256; ++c) {
    if (Set.test(static_cast<size_t>(c))) result += static_cast<char>(c);
  }
  return result;
}

TCharSet StringToCharSet(const std::string& Text) {
  TCharSet set;
  // Duplicates collapse into one bit, and high bytes map to positions 128 to 255.
  for (char c : Text) set.set(static_cast<uint8_t>(c));
  return set;
}

// The range check also keeps the shift below 32, where shifting a 32-bit value would be undefined.
// Bits out of range read as false.
bool IsBitInSet(uint32_t Set, int Bit) { return Bit >= 0 && Bit < 32 && (Set & (1u << Bit)) != 0; }

void SetBitInSet(uint32_t& Set, int Bit, bool Value) {
  if (Bit < 0 || Bit >= 32) return;
  if (Value) {
    Set |= 1u << Bit;
  } else {
    Set &= ~(1u << Bit);
  }
}

void CopyPointerList(const std::vector<void*>& Source, std::vector<void*>& Target) {
  Target.clear();
  // The target gets at least the source's capacity. Only the pointers are copied, not what they
  // point to.
  Target.reserve(Source.capacity());
  Target.assign(Source.begin(), Source.end());
}

bool LocaleStringListsEqual(uint32_t Locale, const std::vector<std::string>* List1,
                            const std::vector<std::string>* List2) {
  // Two null lists count as equal, while a single null list never equals anything.
  if (List1 == nullptr || List2 == nullptr) return List1 == List2;
  if (List1->size() != List2->size()) return false;
  for (size_t i = 0; i < List1->size(); ++i) {
    if (LocaleCompareText(Locale, (*List1)[i].c_str(), (*List2)[i].c_str(), 0, true) != 0) return false;
  }
  return true;
}

// ---- Character classes -------------------------------------------------------------------------

bool IsIdentStartChar(char C) {
  uint8_t c = static_cast<uint8_t>(C);
  // Bytes 128 to 254 count as letters; 255 does not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

bool IsIdentChar(char C) { return IsIdentStartChar(C) || IsDigitChar(C); }

bool IsSpecialIdentChar(char C) { return C == '!' || C == '$' || C == '@'; }

bool IsDefaultSpaceChar(char C) {
  // Covers "*+,-./", ":;<=>", backslash and backtick.
  return (C >= '*' && C <= '/') || (C >= ':' && C <= '>') || C == '\\' || C == '`';
}

void ScrambleBuffer(void* Buffer, size_t Length, uint8_t A, uint8_t B) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  for (size_t i = 0; i < Length; ++i) {
    // Both keys are reduced modulo 256 by the casts, so positions past 255 repeat the same key
    // bytes. Because XOR undoes itself, a second call with the same A and B restores the data.
    p[i] ^= static_cast<uint8_t>(A + i);
    p[i] ^= static_cast<uint8_t>(B - i);
  }
}

}  // namespace trelsa
