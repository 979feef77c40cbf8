// Text helpers of the engine on 8-bit Windows-1252 text: the SQL LIKE matcher, the wildcard
// matcher, path and file-name helpers, SQL quoting, splitting, padding, character classes and sets.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelsa {

// ---- LIKE and wildcards ------------------------------------------------------------------------

// True when the NUL-terminated text matches the NUL-terminated SQL pattern: "%" any run of
// characters, "_" one character; Escape 0 means none, and an escape at the end of the pattern
// matches nothing. Locale 0 compares bytes; other locales compare accent-blind, case-sensitive.
bool MatchLike(uint32_t Locale, const char* Text, const char* Pattern, char Escape);

// Steps one character; never past a terminating NUL.
void NextLikeChar(uint32_t Locale, const char*& P);
// 0 when the first characters of both compare equal under the locale; else -1 or 1.
int CompareLikeChar(uint32_t Locale, const char* T, const char* P);

// Wildcard match of a whole name: "*" (or "%" with SQLWildcards) matches any run of characters,
// also none; with SQLWildcards "_" matches one character. The first character of EscapeCharacter,
// when given, makes the pattern character after it literal. Runs in one pass with a single
// backtrack point, so patterns full of wildcards cost no more than plain ones.
bool IsWildcardMatch(const std::string& Name, const std::string& Pattern, bool SQLWildcards, bool CaseSensitive,
                     const std::string& EscapeCharacter);
// 0 when the two characters are equal (ignoring case unless CaseSensitive) under the user's locale.
int CompareWildcardChar(char C1, char C2, bool CaseSensitive);

// ---- Paths and file names ("/" is the delimiter here) ------------------------------------------

std::string NormalizePathDelimiters(const std::string& Path);
std::string IncludeTrailingDelimiter(const std::string& Path);
std::string ExcludeTrailingDelimiter(const std::string& Path);
std::string ExcludeLeadingDelimiter(const std::string& Path);
std::string StripLeadingDelimiters(const std::string& Path);
std::string StripTrailingDelimiters(const std::string& Path);
std::string StripDelimiters(const std::string& Path);
// True when the name contains a drive (":") or directory delimiter.
bool HasPathInfo(const std::string& Name);
// The name of the in-memory database, "Memory", without leading and trailing delimiters, any case.
bool IsMemoryDirectory(const std::string& Name);
// Without Extension: cut before the last "." of the file part. With one (given with its dot):
// only when the file's extension equals it ignoring case.
std::string RemoveFileExtension(const std::string& Name, const std::string& Extension = std::string());
std::string ReplaceFileExtension(const std::string& Name, const std::string& OldExtension,
                                 const std::string& NewExtension);
std::string ExtractTableName(const std::string& FileName, const std::string& Extension);

// ---- Text routines -----------------------------------------------------------------------------

// Trims blanks and control characters at both ends; the view form copies nothing.
std::string TrimText(const std::string& Text);
std::string_view TrimTextView(std::string_view Text);
std::string PadLeft(const std::string& Text, size_t Length, char C);
std::string PadRight(const std::string& Text, size_t Length, char C);
std::string RepeatString(const std::string& Text, int N);
// At least one copy.
std::string RepeatPChar(const char* Text, int N);
// First N, last N (the whole text when shorter), N from a 1-based position.
std::string LeftString(const std::string& Text, int N);
std::string RightString(const std::string& Text, int N);
std::string CopyString(const std::string& Text, int Start, int Count);
// 1-based position of the first / last occurrence; 0 when absent or SubStr is empty.
int PosString(const std::string& SubStr, const std::string& Text);
int LastPos(const std::string& SubStr, const std::string& Text);

// In place on NUL-terminated text: remove C from both ends, the start or the end.
void TrimCharPChar(char* Text, char C);
void TrimLeftCharPChar(char* Text, char C);
void TrimRightCharPChar(char* Text, char C);
std::string LeftPChar(const char* Text, int N);
// Empty when the text is shorter than N.
std::string RightPChar(const char* Text, int N);
int PosPChar(const char* SubStr, const char* Text);

// Non-overlapping, left to right, case-sensitive; an empty SubStr occurs nowhere.
int CountSubStrings(const std::string& Text, const std::string& SubStr);
size_t ReplacedLength(const std::string& Text, const std::string& OldSub, const std::string& NewSub);
std::string ReplaceSubStrings(const std::string& Text, const std::string& OldSub, const std::string& NewSub);

std::string StripCRLF(const std::string& Text);
// Collapses doubled quotes, scanning from the end: "'" pairs for Quote "'", '"' pairs for '"',
// both kinds for any other Quote.
std::string UnquoteDoubled(char Quote, const std::string& Text);
// The text as an SQL literal: single quotes, "'" doubled, characters below a blank spliced in
// as '+#<code>+'.
std::string QuoteSQLString(const std::string& Text);

// Head := the text before the first separator, Text := the rest after it; without a separator
// Head := the whole text and Text := "". True when a separator was found.
bool SplitHead(std::string& Text, const std::string& Separator, std::string& Head);
// The list is cleared; a trailing empty piece is not added, leading and inner ones are.
void SplitToStrings(const std::string& Text, const std::string& Separator, std::vector<std::string>& List);

// ---- Sets ----------------------------------------------------------------------------------------

using TCharSet = std::bitset<256>;
std::string CharSetToString(const TCharSet& Set);
TCharSet StringToCharSet(const std::string& Text);

bool IsBitInSet(uint32_t Set, int Bit);
void SetBitInSet(uint32_t& Set, int Bit, bool Value);

void CopyPointerList(const std::vector<void*>& Source, std::vector<void*>& Target);
// False when only one list is given or the counts differ; else every pair equal ignoring case
// under the locale.
bool LocaleStringListsEqual(uint32_t Locale, const std::vector<std::string>* List1,
                            const std::vector<std::string>* List2);

// ---- Character classes -------------------------------------------------------------------------

bool IsIdentStartChar(char C);
bool IsDigitChar(char C);
bool IsIdentChar(char C);
bool IsSpecialIdentChar(char C);
bool IsDefaultSpaceChar(char C);

// Byte i ^= (A + i) mod 256 ^ (B - i) mod 256; applying it twice restores the data.
void ScrambleBuffer(void* Buffer, size_t Length, uint8_t A, uint8_t B);

}  // namespace trelsa
