// Item blocks shared by several requests.
#include "engine/core/remote/remoteblocks.h"

namespace trelsa {

std::string CharSetToText(const TCharSet& set) {
  std::string text;
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) text += static_cast<char>(c);
  return text;
}

TCharSet CharSetFromText(const std::string& text) {
  TCharSet set;
  for (char c : text) set.set(static_cast<uint8_t>(c));
  return set;
}

void PackTextIndexParams(TPackBuffer& items, const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars) {
  if (stopWords == nullptr) {
    items.PackInt32(-1);
  } else {
    items.PackInt32(static_cast<int32_t>(stopWords->size()));
    for (const std::string& word : *stopWords) items.PackString(word);
  }
  items.PackString(CharSetToText(spaceChars));
  items.PackString(CharSetToText(includeChars));
}

void UnpackTextIndexParams(TUnpackBuffer& items, TTextIndexParams& params, bool& hasStopWords) {
  params.StopWords.clear();
  const int32_t count = items.UnpackInt32();
  hasStopWords = count != -1;
  if (count < -1 || count > kMaxRemoteStopWords || (count > 0 && static_cast<size_t>(count) > items.GetRemaining() / 4))
    items.RaiseBad();
  for (int32_t i = 0; i < count; ++i) params.StopWords.push_back(items.UnpackString(kMaxRemoteStopWordLength));
  params.SpaceChars = CharSetFromText(items.UnpackString(256));
  params.IncludeChars = CharSetFromText(items.UnpackString(256));
}

void PackFieldDefinitions(TPackBuffer& items, const std::vector<TFieldDefinition>& fields) {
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
  for (int position = 0; position <= indexCount; ++position) {
    indexes[static_cast<size_t>(position)].EncodeTo(image);
    items.Pack(image, sizeof image);
  }
  indexes[kTextIndexPos].EncodeTo(image);
  items.Pack(image, sizeof image);
}

}  // namespace trelsa
