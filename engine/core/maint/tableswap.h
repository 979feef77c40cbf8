// Moving a rebuilt table into the place of the table it replaces, and the name it is built under.
#pragma once

#include <string>

namespace trelsa {

class TDataCursor;
class TDataDirectory;

// A table name of the directory whose data, index and BLOB files are all free.
std::string FreeWorkTableName(TDataDirectory& directory);

// Table and Rebuilt are closed cursors; Rebuilt's table (in any directory) takes Table's name and
// place. The old files first take their backup names (KeepBackup) or a free name beside them; a
// move that fails puts them back and passes its error on; without a backup they are deleted last.
void SwapInRebuiltTable(TDataCursor& table, TDataCursor& rebuilt, bool keepBackup);

// Deletes the files of a rebuilt table that is not wanted (a stopped or failed job); its cursor
// is closed first. A failure here does not hide the job's own error.
void DiscardRebuiltTable(TDataCursor& rebuilt);

}  // namespace trelsa
