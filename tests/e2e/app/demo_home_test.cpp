// The run command's demo home writer: the map, the practice and an empty Orvex database with every
// destination table; a second run writes nothing and keeps the rows an import put in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "app/model/importfieldmap.h"
#include "platform/ads/ads.h"
#include "tests/support/import/orvex_tables.h"
#include "tests/support/temp_dir.h"

namespace apptest {
namespace {

// Runs the demo writer with the argument; its exit code and what it printed.
int RunDemoWriter(const std::string& argument, std::string& output) {
  const std::string command = "'" + std::string(ORVEX_DEMO_HOME_PROGRAM) + "' '" + argument + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  output.clear();
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoHome, WritesTheMapThePracticeAndAnEmptyDatabaseThenKeepsThem) {
  testsupport::TempDir temp;
  const std::string home = temp.File("home");
  std::string output;
  ASSERT_EQ(RunDemoWriter(home, output), 0) << output;
  EXPECT_EQ(output, "wrote " + home + "/Import Maps/Sample Practice.ifm\n" +
                        "wrote the sample practice in " + home + "/ZazuVudo\n" + "created " +
                        std::to_string(testsupport::OrvexTableLayouts().size()) + " tables in " + home +
                        "/OVX Data\n");

  orvex::TfmImportMap map;
  ASSERT_TRUE(map.LoadMapFromFile(home + "/Import Maps/Sample Practice.ifm"));
  EXPECT_EQ(map.GetMapName(), "Sample Practice");
  EXPECT_EQ(map.GetSourceTableType(), orvex::istADT);
  EXPECT_EQ(map.GetTableDefList().Count(), 6);

  {
    // The practice is one the source connection accepts and reads.
    ads::TAdsConnection connection;
    connection.SetConnectPath(home + "/ZazuVudo");
    connection.SetAdsServerTypes(ads::stADS_LOCAL);
    connection.Connect();
    ads::TAdsTable patients;
    patients.SetAdsConnection(&connection);
    patients.SetTableName("MWPAT.ADT");
    patients.Open();
    EXPECT_EQ(patients.GetRecordCount(), 5);
  }
  {
    testsupport::TCursorDestDatabase database(home + "/OVX Data");
    for (const auto& layout : testsupport::OrvexTableLayouts())
      EXPECT_TRUE(database.ReadRows(layout.Name).empty()) << layout.Name;
    auto staff = database.OpenTable("Staff.dat", "");
    staff->Append();
    staff->SetFieldText("Code", "KEPT");
    staff->Post();
  }

  // Run again: nothing is missing, nothing is written, the row stays.
  ASSERT_EQ(RunDemoWriter(home, output), 0) << output;
  EXPECT_EQ(output, "");
  testsupport::TCursorDestDatabase database(home + "/OVX Data");
  const auto rows = database.ReadRows("Staff.dat");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("Code"), "KEPT");
}

TEST(DemoHome, WithoutAFolderItSaysHowToUseIt) {
  std::string output;
  EXPECT_EQ(RunDemoWriter("", output), 2);
  EXPECT_EQ(output.rfind("Usage: orvex-demo-home FOLDER\n", 0), 0u) << output;
}

}  // namespace
}  // namespace apptest
