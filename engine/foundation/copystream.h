// Copies of one file into another, optionally as a compressed copy stream, and back. They carry
// the table files of backups, table streams and upgrades.
//
// Compressed copy stream (a copy at level 0 is the source's bytes unchanged, with no marker):
// | Offset | Size | Field                                                              |
// |--------|------|--------------------------------------------------------------------|
// | 0      | 16   | marker: MD5 digest of "TRELSA_COMP"                                |
// | 16     | 1    | compression level (not 0)                                          |
// | 17     | ...  | chunks: 4-byte signed length L (little-endian), then L bytes: one  |
// |        |      | zlib stream of at most 65,536 bytes of the source                  |
// The stream has no end marker; a reader inside a larger file is told the uncompressed total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/filetable.h"
#include "engine/foundation/sharedfile.h"

namespace trelsa {

// Progress of a copy; FileName is the source when writing a copy, the destination when reading
// one. The result is ignored.
using pCopyFileCallback = bool (*)(void* ClientData, const std::string& FileName, uint16_t PercentDone);

constexpr int32_t CopyChunkSize = 65536;
// Copies move bytes between the files in transfers of this size (a multiple of the chunk size):
// a few large system calls instead of one per chunk.
constexpr size_t CopyTransferSize = 1048576;
// The largest stored chunk a reader accepts: a compressed 64 KB chunk can exceed 65,536 bytes.
constexpr int32_t MaxStoredChunkSize = 131072;
constexpr int32_t CopyMarkerSize = 16;

// Results: 0, or a negative engine code: the create or open failure of the copy's own file,
// -9217 for a failed or short read or input that ends before its total, -9218 for a failed or
// short write, -12036 for a stream whose structure is damaged. Compression and decompression
// failures raise 15001 and 15002.
int32_t CopyToFile(TFileTable& table, TBaseFile* fromFile, int32_t fromHandle, bool toIsMemory,
                   const std::string& toName, uint8_t compression, void* clientData,
                   pCopyFileCallback callback, uint16_t progressPercent);
int32_t CopyFromFile(TFileTable& table, TBaseFile* toFile, int32_t toHandle, bool fromIsMemory,
                     const std::string& fromName, void* clientData, pCopyFileCallback callback,
                     uint16_t progressPercent);
int32_t CopyToHandle(TBaseFile* fromFile, int32_t fromHandle, TBaseFile* toFile, int32_t toHandle,
                     uint8_t compression, void* clientData, pCopyFileCallback callback,
                     uint16_t progressPercent);
int32_t CopyFromHandle(TBaseFile* toFile, int32_t toHandle, TBaseFile* fromFile, int32_t fromHandle,
                       int64_t totalBytes, void* clientData, pCopyFileCallback callback,
                       uint16_t progressPercent);
int32_t SkipFromHandle(TBaseFile* fromFile, int32_t fromHandle, int64_t totalBytes);

}  // namespace trelsa
