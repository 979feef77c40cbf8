// The login block and the parameter blocks.
#include "engine/server/requestblocks.h"

#include <cstring>

#include "engine/core/expr/exprtoken.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

// Reads a length byte and that many user bytes, then a length byte and that many password bytes.
// Both outputs are cleared first, so a false return never leaves values from an earlier call.
bool ParseLoginBlock(const uint8_t* Block, size_t Size, std::string& User, std::string& Password) {
  User.clear();
  Password.clear();
  if (Block == nullptr || Size == 0) return false;
  const size_t userLength = Block[0];
  // The test is >= rather than >, because the password's length byte must also lie inside the
  // block. With Size 5 and a user length of 4, 1 + 4 is 5, so the block is refused.
  if (1 + userLength >= Size) return false;
  // The user is known once its part is whole, so that a refusal's log line can name it.
  User.assign(reinterpret_cast<const char*>(Block + 1), userLength);
  const size_t passwordLength = Block[1 + userLength];
  // Here > is enough, since a password may end exactly at the block's end. With a user length of 3
  // and a password length of 2, bytes 0 to 6 are needed, so Size 7 passes.
  if (2 + userLength + passwordLength > Size) return false;
  Password.assign(reinterpret_cast<const char*>(Block + 2 + userLength), passwordLength);
  return true;
}

void UnpackServerParameters(TDataEngine& Engine, TUnpackBuffer& Items, TProcedureParams& Params) {
  // The count is looked at first, on a copy of the reader, then the shared reader reads it all.
  TUnpackBuffer peek = Items;
  if (peek.UnpackUInt16() > MaxProcedureParams) Engine.RaiseError(TRELSA_REMOTEINVREQUEST);
  UnpackParameters(Items, Params);
}

TEngineParams ToEngineParams(const TProcedureParams& Params) {
  TEngineParams out;
  size_t blob = 0;
  // Each definition's Offset points into Params.Values. The value is copied to the end of
  // out.Buffer, and the descriptor's Offset is rewritten to that new place.
  for (const auto& image : Params.Definitions) {
    auto d = std::make_unique<TFieldDefinition>();
    d->DecodeFrom(image.data(), image.size(), true);
    const size_t from = d->Offset;
    const size_t at = out.Buffer.size();
    if (d->DataType != ftBlob) {
      // A non-BLOB value takes DataSize bytes plus one more, and the copy carries all of them.
      if (from + d->DataSize + 1u > Params.Values.size()) throw rtl::Exception("Parameter value beyond its buffer");
      out.Buffer.insert(out.Buffer.end(), Params.Values.begin() + static_cast<std::ptrdiff_t>(from),
                        Params.Values.begin() + static_cast<std::ptrdiff_t>(from + d->DataSize + 1u));
    } else {
      if (from + 1 > Params.Values.size() || blob >= Params.BlobBuffers.size())
        throw rtl::Exception("Parameter value beyond its buffer");
      const TByteBuffer& bytes = Params.BlobBuffers[blob++];
      const uint8_t* data = bytes.data();
      // A BLOB slot holds the flag byte from Values, a 4-byte length at at + 1 and the address of
      // the BlobBuffers entry's bytes at at + 5. BLOBs take BlobBuffers entries in definition
      // order.
      out.Buffer.resize(at + 1 + BlobParamSlotSize);
      out.Buffer[at] = Params.Values[from];
      EncodeInt32(out.Buffer.data() + at + 1, static_cast<int32_t>(bytes.size()));
      std::memcpy(out.Buffer.data() + at + 5, &data, sizeof data);
      d->DataSize = static_cast<uint16_t>(BlobParamSlotSize);
    }
    // Offsets are 16-bit, so a value starting past 65535 refuses the whole block.
    if (at > UINT16_MAX) throw rtl::Exception("Parameter block too large");
    d->Offset = static_cast<uint16_t>(at);
    out.Descriptors.push_back(std::move(d));
  }
  // Pointers are taken only after every descriptor is in place. The unique_ptrs own the objects,
  // so the pointers stay valid when the vector moves out with the result.
  for (auto& d : out.Descriptors) out.Pointers.push_back(d.get());
  return out;
}

}  // namespace trelsa
