// The import run over the sample practice and a real destination database in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run/importrun.h"
#include "platform/rtl/dateutils.h"
#include "tests/support/import/cursor_dest_table.h"
#include "tests/support/import/import_harness.h"
#include "tests/support/import/orvex_tables.h"
#include "tests/support/import/sample_practice.h"
#include "tests/support/temp_dir.h"

namespace importtest {

using namespace testsupport;

class ImportFixture : public ::testing::Test {
 protected:
  ImportFixture() {
    std::filesystem::create_directories(Source());
    std::filesystem::create_directories(Dest());
    Database = std::make_unique<TCursorDestDatabase>(Dest());
    CreateOrvexTables(*Database);
    DataModule = std::make_unique<TTestDataModule>(*Database, "Practice DB");
  }

  std::string Source() const { return Temp.File("practice"); }
  std::string Dest() const { return Temp.File("db"); }
  std::string MapFile() const { return Temp.File("Sample.ifm"); }

  // Starts over on a new destination database whose tables have the layouts given in place of
  // the standard ones of the same names.
  void RecreateDatabase(const std::vector<TDestTableLayout>& overrides) {
    const std::string folder = Temp.File("db" + std::to_string(++FDatabases));
    std::filesystem::create_directories(folder);
    DataModule.reset();
    Database.reset();  // one engine at a time
    Database = std::make_unique<TCursorDestDatabase>(folder);
    for (const TDestTableLayout& layout : OrvexTableLayouts()) {
      const TDestTableLayout* use = &layout;
      for (const TDestTableLayout& o : overrides)
        if (o.Name == layout.Name) use = &o;
      Database->CreateTable(use->Name, use->Fields, use->Indexes);
    }
    DataModule = std::make_unique<TTestDataModule>(*Database, "Practice DB");
  }

  // Saves the map, runs the import as the window's timer does and gives the log.
  std::vector<std::string> Run(orvex::TfmImportMap& map, const std::string& alias = "Practice DB") {
    map.SaveMapToFile(MapFile());
    orvex::TImportRun run(*DataModule, View);
    run.SetClock([] { return rtl::EncodeDate(2026, 12, 3) + rtl::EncodeTime(14, 5, 0, 0); });
    run.Setup(MapFile(), Source(), alias);
    run.StartImport();
    Running = run.GetRunning();
    return run.GetLog();
  }

  // The log without its five heading lines.
  static std::vector<std::string> Body(const std::vector<std::string>& log) {
    return log.size() < 5 ? std::vector<std::string>{} : std::vector<std::string>(log.begin() + 5, log.end());
  }

  std::vector<TDestRow> Rows(const std::string& table, const std::string& index = "") {
    return Database->ReadRows(table, index);
  }

  // Each record as "Field=value; ..." in field-name order, NULL fields and the fields named in
  // skip left out.
  std::vector<std::string> Lines(const std::string& table, const std::vector<std::string>& skip = {"Key"}) {
    std::vector<std::string> lines;
    for (const TDestRow& row : Rows(table)) {
      std::string line;
      for (const auto& [name, value] : row)
        if (std::find(skip.begin(), skip.end(), name) == skip.end()) line += name + "=" + value + "; ";
      lines.push_back(line);
    }
    return lines;
  }

  TempDir Temp;
  std::unique_ptr<TCursorDestDatabase> Database;
  std::unique_ptr<TTestDataModule> DataModule;
  TRecordingView View;
  bool Running = false;

 private:
  int FDatabases = 0;
};

// A map of one map-driven table.
inline std::unique_ptr<orvex::TfmImportMap> OneTableMap(const std::string& source, const std::string& dest,
                                                        orvex::TfmImportMapType type = orvex::imtAppend) {
  auto map = std::make_unique<orvex::TfmImportMap>();
  map->SetMapName("One");
  map->SetSourceTableType(orvex::istADT);
  map->SetImportMapType(type);
  auto def = std::make_unique<orvex::TfmTableDef>(map.get());
  def->SetSourceTableName(source);
  def->SetDestTableName(dest);
  map->GetTableDefList().Add(std::move(def));
  return map;
}

inline orvex::TfmTableDef& FirstTable(orvex::TfmImportMap& map) { return *map.GetTableDefList().GetDef(0); }

}  // namespace importtest
