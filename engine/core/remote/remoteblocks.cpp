// Item blocks shared by several requests.
#include "engine/core/remote/remoteblocks.h"

#include "engine/foundation/strutils.h"

namespace trelsa {

void PackTextIndexParams(TPackBuffer& items, const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars) {
  if (stopWords == nullptr) {
    // -1 tells a missing list apart from an empty one (0), which the unpacking side reports
    // through hasStopWords.
    items.PackInt32(-1);
  } else {
    items.PackInt32(static_cast<int32_t>(stopWords->size()));
    for (const std::string& word : *stopWords) items.PackString(word);
  }
  items.PackString(CharSetToString(spaceChars));
  items.PackString(CharSetToString(includeChars));
}

void UnpackTextIndexParams(TUnpackBuffer& items, TTextIndexParams& params, bool& hasStopWords) {
  params.StopWords.clear();
  const int32_t count = items.UnpackInt32();
  hasStopWords = count != -1;
  // Each string needs at least its 4-byte length, so a count beyond remaining / 4 cannot be
  // genuine and is refused before anything is allocated.
  if (count < -1 || count > kMaxRemoteStopWords || (count > 0 && static_cast<size_t>(count) > items.GetRemaining() / 4))
    items.RaiseBad();
  for (int32_t i = 0; i < count; ++i) params.StopWords.push_back(items.UnpackString(kMaxRemoteStopWordLength));
  params.SpaceChars = StringToCharSet(items.UnpackString(256));
  params.IncludeChars = StringToCharSet(items.UnpackString(256));
}

void PackFieldDefinitions(TPackBuffer& items, const std::vector<TFieldDefinition>& fields) {
  // A 16-bit count, then one fixed-size image per field.
  items.PackUInt16(static_cast<uint16_t>(fields.size()));
  uint8_t image[kDefinitionSize];
  for (const TFieldDefinition& f : fields) {
    f.EncodeTo(image);
    items.Pack(image, sizeof image);
  }
}

void PackTableIndexes(TPackBuffer& items, uint8_t indexCount,
                      const std::array<TIndexDefinition, kIndexPositions>& indexes) {
  items.PackUInt8(indexCount);
  uint8_t image[kDefinitionSize];
  // The loop includes both ends, so indexCount + 1 images are written, followed by the text
  // index's image.
  for (int position = 0; position <= indexCount; ++position) {
    indexes[static_cast<size_t>(position)].EncodeTo(image);
    items.Pack(image, sizeof image);
  }
  indexes[kTextIndexPos].EncodeTo(image);
  items.Pack(image, sizeof image);
}

}  // namespace trelsa
