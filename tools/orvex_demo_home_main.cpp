// orvex-demo-home: writes the demo Orvex home of the run command into a folder: the sample
// practice's import map, the practice itself in "ZazuVudo", and an empty Orvex database in
// "OVX Data" with every destination table of the import. Only what is missing is written, so a
// second run keeps the rows an earlier import put in the database.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/import/orvex_tables.h"
#include "tests/support/import/sample_practice.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMapName = "Sample Practice";

int Usage() {
  std::fputs("Usage: orvex-demo-home FOLDER\n"
             "Writes into FOLDER (the Orvex home) what is missing of: \"Import Maps/Sample Practice.ifm\",\n"
             "the sample practice in \"ZazuVudo\" and an empty Orvex database in \"OVX Data\".\n",
             stderr);
  return 2;
}

// Whether the folder holds the file, its name compared without regard to case as the program
// looks names up.
bool HasFile(const fs::path& folder, const std::string& name) {
  auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (upper(entry.path().filename().string()) == upper(name)) return true;
  return false;
}

void Say(const std::string& line) { std::printf("%s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).empty() || std::string(argv[1]).rfind("-", 0) == 0) return Usage();
  const fs::path home = fs::absolute(argv[1]);
  try {
    const fs::path maps = home / "Import Maps";
    const fs::path map = maps / (std::string(kMapName) + ".ifm");
    if (!fs::exists(map)) {
      fs::create_directories(maps);
      testsupport::SamplePracticeMap()->SaveMapToFile(map.string());
      Say("wrote " + map.string());
    }
    const fs::path practice = home / "ZazuVudo";
    if (!HasFile(practice, "mwpra.adt")) {
      fs::create_directories(practice);
      testsupport::WriteSamplePractice(practice.string());
      Say("wrote the sample practice in " + practice.string());
    }
    const fs::path data = home / "OVX Data";
    fs::create_directories(data);
    int created = 0;
    {
      testsupport::TCursorDestDatabase database(data.string());
      for (const testsupport::TDestTableLayout& layout : testsupport::OrvexTableLayouts()) {
        if (HasFile(data, layout.Name)) continue;
        database.CreateTable(layout.Name, layout.Fields, layout.Indexes);
        ++created;
      }
    }
    if (created > 0) Say("created " + std::to_string(created) + " tables in " + data.string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvex-demo-home: %s\n", e.what());
    return 1;
  }
  return 0;
}
