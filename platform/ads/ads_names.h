// Name matching of the Advantage reader: case-insensitive file look-up in a folder, and the
// Windows-1252 case folding that CiCharacter fields, field names and index names compare with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ads {

// Upper case of one Windows-1252 byte (own table: the platform layer cannot use the engine's).
uint8_t AdsUpperChar(uint8_t c);
std::string AdsUpperCase(const std::string& text);

// Equal ignoring the case of Windows-1252 letters (field, index and table names).
bool AdsSameText(const std::string& a, const std::string& b);

// A hash of a name that is the same for names AdsSameText finds equal (for look-ups by name).
uint64_t AdsNameHash(const char* text, size_t length);
inline uint64_t AdsNameHash(const std::string& text) { return AdsNameHash(text.data(), text.size()); }

// The path of the entry of `folder` named `name`, found with its exact name first and otherwise
// ignoring the case of ASCII letters (tables written on Windows mix "MWPAT.ADT" and "mwpat.adt").
// Several entries differing only in case: the first in byte order wins, so a look-up is stable.
// Empty when there is none. `name` may not hold a "/".
std::string FindFileNoCase(const std::string& folder, const std::string& name);

// Whether the path names a regular file, or a folder.
bool AdsFileExists(const std::string& path);
bool AdsFolderExists(const std::string& path);

// The part of a path after its last "/" or "\".
std::string AdsExtractFileName(const std::string& path);

}  // namespace ads
