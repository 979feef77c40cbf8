// Item blocks that several requests share, for both ends of the protocol.
//
// Text-index parameters: stop-word count (4; -1 when no list is given); that many words (s each);
// the space characters (s) and the include characters (s), each the set's members 1 to 255 in
// code order.
#pragma once

#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/files/textindexparams.h"
#include "engine/core/remote/remoterequest.h"

namespace trelsa {

// Stop words up to this many are taken from a peer; a word is at most a page's data area long.
constexpr int32_t kMaxRemoteStopWords = 65536;
constexpr size_t kMaxRemoteStopWordLength = 16384;

// StopWords null sends the count -1 (no list).
void PackTextIndexParams(TPackBuffer& items, const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars);
// HasStopWords is false when the count was -1 (the list is then left empty).
void UnpackTextIndexParams(TUnpackBuffer& items, TTextIndexParams& params, bool& hasStopWords);

// Field definitions: their count (2), then each one's image.
void PackFieldDefinitions(TPackBuffer& items, const std::vector<TFieldDefinition>& fields);
// A table's indexes: the count of secondary indexes (1), the primary's image and theirs, then the
// text index's.
void PackTableIndexes(TPackBuffer& items, uint8_t indexCount,
                      const std::array<TIndexDefinition, kIndexPositions>& indexes);

}  // namespace trelsa
