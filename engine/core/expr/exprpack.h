// Packed form of expression trees, as they cross the client/server protocol.
//
// A node record is a sequence of fields, each a 32-bit little-endian length L and L bytes:
// | #  | field               | L           | content                                         |
// | 1  | TokenLiteral        | text length | the text, no terminator                          |
// | 2  | TokenType           | 1           | node kind (old codes for old peers)              |
// | 3  | TokenOperator       | 1           | operator code                                    |
// | 4  | OptimizeLevel       | 1           |                                                  |
// | 5  | FieldName           | text length |                                                  |
// | 6  | FieldNumber         | 2           | unsigned                                         |
// | 7  | DataSize            | 4           | signed                                           |
// | 8  | value               | DataSize    | first DataSize bytes of the value buffer         |
// | 9  | IsNull              | 1           | 0 or 1                                           |
// | 10 | PartialLength       | 4           |                                                  |
// | 11 | CaseInsensitive     | 1           | 0 or 1                                           |
// | 12 | Descending          | 1           | 0 or 1                                           |
// | 13 | DataType            | 1           |                                                  |
// | 14 | SubType             | 1           |                                                  |
// | 15 | DataDecimals        | 1           |                                                  |
// | 16 | LeftPackOffset      | 4           | offset of the left operand's record, 0 = none    |
// | 17 | RightPackOffset     | 4           | offset of the right operand's record, 0 = none   |
// | 18 | argument count      | 4           |                                                  |
// | 19 | ArgumentsPackOffset | 4           | offset of the first argument's record, 0 = none  |
// A record is 111 bytes plus its literal, field name and value. The tree is laid out in pre-order:
// a node's record, then its left subtree, its right subtree and its arguments in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/expr/exprerror.h"
#include "engine/core/expr/exprtoken.h"

namespace trelsa {

constexpr int32_t PackedNodeFixedSize = 111;
// Largest packed tree accepted, and most argument slots of one node.
constexpr size_t MaxPackedTreeSize = 64u * 1024u * 1024u;
constexpr int32_t MaxPackedArguments = 4096;
// Peers of this engine version or older number the node kinds differently.
constexpr int32_t OldTokenTypesVersion = 40500;

// Packs a whole tree into Buffer (replaced) and returns its size; a nil tree gives 0 and an empty
// buffer. Every argument slot must hold a node: a nil slot (which the format cannot express) raises
// ErrorCode.
int32_t PackExpTokens(const TExpToken* Token, std::vector<uint8_t>& Buffer,
                      uint16_t ErrorCode = TRELSA_INVALIDFILTER);

// Packs for a peer of the given engine version. For an old peer a copy of the tree is converted
// to the old node kinds, so the caller's tree is never changed and can be sent again.
int32_t PackExpTokensForPeer(const TExpToken* Token, int32_t PeerVersion,
                             std::vector<uint8_t>& Buffer,
                             uint16_t ErrorCode = TRELSA_INVALIDFILTER);

struct TUnpackOptions {
  uint16_t ErrorCode = TRELSA_UNCOMPRESS;  // 15002 for the wire, 10051 for a filter
  bool OldPeer = false;                    // node kinds in the old numbering
  uint16_t MaxFieldNumber = 0xFFFF;        // field numbers above it are refused
};

// Rebuilds a tree from Size bytes and stores its root in Token (the caller owns it); returns the
// end position of the tree. Size 0 (or a nil buffer) gives 0 and leaves Token as it was. Every
// length is checked against the bytes left and the field's width, the argument count and depth
// are bounded, and codes are checked; bad input raises Options.ErrorCode and leaves Token as it
// was.
int32_t UnpackExpTokens(const uint8_t* Buffer, size_t Size, TExpToken*& Token,
                        const TUnpackOptions& Options = TUnpackOptions());

// Size of one node's own record.
int32_t GetTotalPackSize(const TExpToken* Token);

// Rewrite the node kinds of a whole tree in place between the current and the old numbering.
void ToWireTokenTypes(TExpToken* Token);
void FromWireTokenTypes(TExpToken* Token);

}  // namespace trelsa
