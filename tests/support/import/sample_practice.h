// The sample practice: the other product's tables as ".ADT" files (patients AB-12, ab12, X.Y, X-Y
// and XY with their cases, charges, claims, carriers and providers; single, recurring and template
// appointments with exceptions, rooms, reasons, the wait list and multilinks), and an import map
// built from the map layout with map-driven tables and the four converters.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model/importfieldmap.h"

namespace testsupport {

// One column: Type 'C' text of Length bytes, 'L' logical, 'D' date ("yyyy-mm-dd"), 'T' time of
// day ("hh:mm"), 'I' integer, 'N' double. Values are given as text; a column left out is NULL.
struct TAdtColumn {
  std::string Name;
  char Type = 'C';
  uint16_t Length = 0;
};

struct TAdtTable {
  std::string File;
  std::vector<TAdtColumn> Columns;
  std::vector<std::map<std::string, std::string>> Rows;

  TAdtTable& Row(std::map<std::string, std::string> values) {
    Rows.push_back(std::move(values));
    return *this;
  }
};

void WriteAdtTable(const std::string& folder, const TAdtTable& table);

// The tables of the practice by file name ("MWPAT.ADT", ...), to change before writing.
std::map<std::string, TAdtTable> SamplePracticeTables();
void WriteSamplePractice(const std::string& folder, const std::map<std::string, TAdtTable>& tables);
inline void WriteSamplePractice(const std::string& folder) { WriteSamplePractice(folder, SamplePracticeTables()); }

// The practice's map: Staff.dat from MWPHY.ADT and Diagnosis.dat from MWDIA.ADT (with its category
// through SAVECATEGORY), then -MSPATIENT, -MSENCOUNTER, -MSAPPOINTMENT and -MSMULTILINK.
std::unique_ptr<orvex::TfmImportMap> SamplePracticeMap();

}  // namespace testsupport
