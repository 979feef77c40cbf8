// File mappings for reads and writes without a system call each. A mapping sees every write to the
// file at once, this process's and others', and its writes are the file's. Touching a mapped byte
// that is gone (the file was cut short under the mapping, or the disk could not deliver it) raises
// SIGBUS; the copies here catch it and fail like a read or write call would, so that no caller ever
// touches mapped bytes outside them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl {

// A shared mapping of the file's first length bytes, writable or read-only (nullptr on failure). It
// may reach past the end of the file; a byte wholly past the end is gone.
const uint8_t* MapFile(int handle, int64_t length, bool writable);
// The same mapping grown (or shrunk) to newLength; it may move. nullptr on failure, the old one
// then still mapped.
const uint8_t* RemapFile(const uint8_t* mapping, int64_t oldLength, int64_t newLength);
void UnmapFile(const uint8_t* mapping, int64_t length);
// False for a file on a network or user-space file system, whose mappings may not see other
// machines' writes the way its read calls do, and when it cannot be told.
bool MappingSeesAllWrites(int handle);
// Copy count bytes out of or into a mapping; false, with errno EIO, when the bytes are gone. The
// fault is caught on this thread only, and the other side is left as it was (a write may have
// stored part of the bytes).
bool CopyFromMapping(void* buffer, const uint8_t* source, size_t count);
bool CopyToMapping(const uint8_t* target, const void* buffer, size_t count);

}  // namespace rtl
