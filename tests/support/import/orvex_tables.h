// The destination tables the import writes, as an Orvex database holds them: every field and index
// the run and the built-in converters name ("By Code" unique, "By Phone" and the resources'
// "By Description" not; auto-increment "Number" where the converters read it back).
#pragma once

#include <string>
#include <vector>

#include "tests/support/import/cursor_dest_table.h"

namespace testsupport {

struct TDestTableLayout {
  std::string Name;
  std::vector<TDestField> Fields;
  std::vector<TDestIndex> Indexes;
};

// Every destination table of the import, by name ("Patient.dat", "Encounter.dat", ...).
const std::vector<TDestTableLayout>& OrvexTableLayouts();
const TDestTableLayout& OrvexTableLayout(const std::string& tableName);

// Creates every table of OrvexTableLayouts in the database.
void CreateOrvexTables(TCursorDestDatabase& database);

}  // namespace testsupport
