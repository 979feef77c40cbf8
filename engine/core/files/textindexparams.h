// Full-text index parameters (stop words, word-separating and word-keeping characters) stored as a
// stream of items in a chain of data pages (type 4) of the index file, starting at the data-root
// page of position 31 and linked through RightNumber.
//
// Stream: | Int32 N | N x (Int32 length L, L bytes) | Int32 32, 32-byte space set | Int32 32, 32-byte include set |
// Before a length, when fewer than 4 bytes remain in the page's data area, the stream goes on at
// offset 0 of the next page; after a length, when fewer than L bytes remain, the item's bytes go
// there. An item is never split; a word longer than the data area is stored cut to it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/files/indexfile.h"
#include "engine/foundation/hooks.h"

namespace trelsa {

// The stored form of a character set: bit c % 8 of byte c / 8 for character c.
void CharSetToBytes(const TCharSet& set, uint8_t* bytes32);
TCharSet CharSetFromBytes(const uint8_t* bytes, size_t size);

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
};

// Reads the parameters from the chain; Defaults when the table has no data page. A damaged chain
// (wrong page type, negative count, a length beyond the data area, a missing or looping next page)
// raises 8965.
TTextIndexParams ReadTextIndexParams(TIndexFile& indexFile, const TTextIndexParams& defaults);
// Writes the stream, allocating the first page (and further pages) as needed. Pages beyond the last
// one used stay linked; the count bounds what is read.
void WriteTextIndexParams(TIndexFile& indexFile, const TTextIndexParams& params);

}  // namespace trelsa
