// The questions the block cache and the lock file ask of the table, cursor and database directory
// objects above them. The engine core implements these; the foundation never includes its headers.
#pragma once

#include <string>
#include <vector>

namespace trelsa {

class TBufferedFile;

// The table that owns a buffered file.
class IBufferTable {
 public:
  virtual ~IBufferTable() = default;
  // A remote table keeps no cache.
  virtual bool GetIsRemote() const = 0;
  // The table has written to its files (a short read-ahead is then tolerated, see the cache).
  virtual bool GetWrittenTo() const = 0;
  virtual void SetWrittenTo(bool value) = 0;
  // The table is inside a transaction: dirty blocks of an exclusive file must stay in the cache
  // until commit, since a rollback only drops buffers.
  virtual bool GetInTransaction() const = 0;
  // The table's session asks for an OS flush after the file is cut after its header.
  virtual bool GetForceBufferFlush() const = 0;
  virtual std::string GetTableName() const = 0;
  // The database's name for messages.
  virtual std::string GetDatabaseName() const = 0;
  // Called right before the cache writes the blocks of the file's write list in place, so that the
  // table can keep their old bytes first and roll a torn write back.
  virtual void BeforeBlocksWritten(TBufferedFile& file) { (void)file; }
};

// The cursor on whose behalf a block is fetched.
class IBufferCursor {
 public:
  virtual ~IBufferCursor() = default;
  // The cursor's session detects changes strictly (the cache then takes no read lock on a miss).
  virtual bool GetStrictChangeDetection() const = 0;
  // Takes the table's read lock and runs change detection. True when another process changed the
  // table: its cached buffers have been dropped and its headers re-read.
  virtual bool ReadLockForBuffer() = 0;
  // Blocks to read in one miss on the file of the given kind, moving in the direction (1 forward,
  // 2 backward).
  virtual int32_t GetReadAheadCount(int32_t readAheadBuffers, unsigned direction) const = 0;
};

// The database directory whose lock file a lock manager keeps.
class ILockDirectory {
 public:
  virtual ~ILockDirectory() = default;
  // The directory's path, ending in "/".
  virtual std::string GetDirectoryPath() const = 0;
  virtual bool GetInMemory() const = 0;
  // The directory's tables, in the order that gives them their ids in a new lock file.
  virtual std::vector<std::string> GetTableNames() const = 0;
  // The database's name for messages.
  virtual std::string GetDatabaseName() const = 0;
};

}  // namespace trelsa
