// The login block and the parameter block.
#include "engine/server/requestblocks.h"

#include <algorithm>
#include <cstring>

#include "engine/core/expr/exprtoken.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

bool ParseLoginBlock(const uint8_t* Block, size_t Size, std::string& User, std::string& Password) {
  User.clear();
  Password.clear();
  if (Block == nullptr || Size == 0) return false;
  const size_t userLength = Block[0];
  if (1 + userLength >= Size) return false;
  const size_t passwordLength = Block[1 + userLength];
  if (2 + userLength + passwordLength > Size) return false;
  User.assign(reinterpret_cast<const char*>(Block + 1), userLength);
  Password.assign(reinterpret_cast<const char*>(Block + 2 + userLength), passwordLength);
  return true;
}

void UnpackParameterBlock(TDataEngine& Engine, TUnpackBuffer& Items, TProcedureParams& Params) {
  const uint16_t count = Items.UnpackUInt16();
  // Refused before anything is allocated for them.
  if (count > MaxRequestParameters) Engine.RaiseError(TRELSA_REMOTEINVREQUEST);
  if (static_cast<size_t>(count) > Items.GetRemaining() / (4 + TFieldDefinition::kEncodedLength)) Items.RaiseBad();
  for (uint16_t i = 0; i < count; ++i) {
    size_t length = 0;
    const uint8_t* image = Items.UnpackView(length, TFieldDefinition::kEncodedLength);
    if (length != TFieldDefinition::kEncodedLength) Items.RaiseBad();
    auto d = std::make_unique<TFieldDefinition>();
    d->DecodeFrom(image, length, true);
    Params.Descriptors.push_back(std::move(d));
  }
  int32_t blobs = 0;
  for (auto& d : Params.Descriptors) {
    // Offsets are 16-bit: values past them cannot be described.
    if (Params.Buffer.size() > UINT16_MAX) Items.RaiseBad();
    d->Offset = static_cast<uint16_t>(Params.Buffer.size());
    if (d->DataType != ftBlob) {
      // The value item is read first: its width, not the definition, decides what is allocated.
      size_t got = 0;
      const uint8_t* value = Items.UnpackView(got, size_t{d->DataSize} + 1);
      if (got != size_t{d->DataSize} + 1) Items.RaiseBad();
      Params.Buffer.insert(Params.Buffer.end(), value, value + got);
      continue;
    }
    if (++blobs > MaxRequestBlobValues) Engine.RaiseError(TRELSA_REMOTEINVREQUEST);
    uint8_t head[9];
    Items.UnpackFixed(head, sizeof head);
    const int32_t length = DecodeInt32(head + 1);
    size_t got = 0;
    const uint8_t* bytes = Items.UnpackView(got);
    if (length < 0 || static_cast<size_t>(length) != got) Items.RaiseBad();
    Params.Blobs.push_back(std::make_unique<std::string>(reinterpret_cast<const char*>(bytes), got));
    const char* data = Params.Blobs.back()->data();
    d->DataSize = static_cast<uint16_t>(BlobParamSlotSize);
    const size_t at = Params.Buffer.size();
    Params.Buffer.resize(at + 1 + BlobParamSlotSize);
    Params.Buffer[at] = head[0];
    EncodeInt32(Params.Buffer.data() + at + 1, length);
    std::memcpy(Params.Buffer.data() + at + 5, &data, sizeof data);
  }
  for (auto& d : Params.Descriptors) Params.Pointers.push_back(d.get());
}

void PackParameterBlock(TPackBuffer& Pack, const TProcedureParams& Params) {
  Pack.PackUInt16(Params.Count());
  uint8_t image[TFieldDefinition::kEncodedLength];
  for (const auto& d : Params.Descriptors) {
    d->EncodeTo(image, true);
    Pack.Pack(image, sizeof image);
  }
  for (const auto& d : Params.Descriptors) {
    const size_t at = d->Offset;
    if (d->DataType != ftBlob) {
      if (at + d->DataSize + 1u > Params.Buffer.size()) throw rtl::Exception("Parameter value outside its block");
      Pack.Pack(Params.Buffer.data() + at, d->DataSize + 1u);
      continue;
    }
    if (at + 1 + BlobParamSlotSize > Params.Buffer.size()) throw rtl::Exception("Parameter value outside its block");
    const int32_t length = DecodeInt32(Params.Buffer.data() + at + 1);
    const char* data = nullptr;
    std::memcpy(&data, Params.Buffer.data() + at + 5, sizeof data);
    uint8_t head[9] = {};
    head[0] = Params.Buffer[at];
    EncodeInt32(head + 1, length);
    Pack.Pack(head, sizeof head);
    Pack.Pack(data, data == nullptr || length < 0 ? 0 : static_cast<size_t>(length));
  }
}

}  // namespace trelsa
