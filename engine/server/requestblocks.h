// Blocks of main-port requests read outside a connection: the login block and the parameter
// block. Everything they read is checked against the bytes received and the readers' limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/remote/remoterequest.h"

namespace trelsa {

// Most parameters and BLOB values one parameter block may carry.
constexpr int32_t MaxRequestParameters = 1024;
constexpr int32_t MaxRequestBlobValues = 1024;

// A parameter block as received: descriptors, one value buffer, the BLOB bytes beside it.
struct TProcedureParams {
  std::vector<std::unique_ptr<TFieldDefinition>> Descriptors;
  std::vector<const TFieldDefinition*> Pointers;
  std::vector<uint8_t> Buffer;
  std::vector<std::unique_ptr<std::string>> Blobs;
  uint16_t Count() const { return static_cast<uint16_t>(Descriptors.size()); }
};

// The deciphered login block: a length byte and the user name, a length byte and the password,
// padding. False (nothing read beyond the block) when a length runs past it.
bool ParseLoginBlock(const uint8_t* Block, size_t Size, std::string& User, std::string& Password);

// Reads a parameter block: the count, the definitions, then each value laid into one buffer (a
// BLOB as indicator, length and a pointer to its bytes kept in Blobs). Too many parameters or
// BLOB values raise 11308 before anything is allocated for them; item faults raise 15002.
void UnpackParameterBlock(TDataEngine& Engine, TUnpackBuffer& Items, TProcedureParams& Params);
// Writes a parameter block in the same layout.
void PackParameterBlock(TPackBuffer& Pack, const TProcedureParams& Params);

}  // namespace trelsa
