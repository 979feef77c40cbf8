// Blocks of main-port requests read outside a connection: the login block, the parameter block
// with the server's limits, and the parameter block laid out as the SQL engine takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/dataserver.h"

namespace trelsa {

class TDataEngine;

// The deciphered login block: a length byte and the user name, a length byte and the password,
// padding. False (nothing read beyond the block) when a length runs past it; the user is filled
// in already when only the password part runs past.
bool ParseLoginBlock(const uint8_t* Block, size_t Size, std::string& User, std::string& Password);

// The shared reader of parameter blocks, with the server's answer to more parameters than its
// arrays hold: 11308, before anything is allocated for them.
void UnpackServerParameters(TDataEngine& Engine, TUnpackBuffer& Items, TProcedureParams& Params);

// A parameter block as the SQL engine takes it: descriptors and one value buffer in which a BLOB
// is a null flag, its length and a pointer to its bytes.
struct TEngineParams {
  std::vector<std::unique_ptr<TFieldDefinition>> Descriptors;
  std::vector<const TFieldDefinition*> Pointers;
  std::vector<uint8_t> Buffer;
  uint16_t Count() const { return static_cast<uint16_t>(Descriptors.size()); }
};

// The received block for the SQL engine; the BLOB pointers point into Params, which must outlive
// the result.
TEngineParams ToEngineParams(const TProcedureParams& Params);

}  // namespace trelsa
