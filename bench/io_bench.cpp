// Moving tables in and out against plain baselines on the same rows: delimited-text export and
// import (on an exclusive and on a shared cursor) against the sqlite3 shell's CSV output and its
// ".import --csv" into a table with the same three indexes (skipped without the shell); a backup at compression 0 against copying the table's files,
// at 6 against zlib level 6 over the same bytes; a restore against copying the files back (each
// also against a copy forced to disk, as the backup and restore are).
// --records=N sets the rows (default 1000000). Pairs and ratios follow the Google Benchmark table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

// Rows in every table and in the SQLite seed CSV. main sets it from --records= before any
// benchmark runs, and Trelsa() and Sqlite() read it when they first build.
int GRecords = 1000000;

// Seconds keyed by label. Report fills it, and main reads it after all benchmarks to print the
// ratios; a second report under the same label overwrites the first.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}
double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }
// Stores the time under name for main's pair table and shows it as the benchmark's "seconds"
// counter.
void Report(benchmark::State& state, const std::string& name, double seconds) {
  Seconds()[name] = seconds;
  state.counters["seconds"] = seconds;
}

// One distinct code per id, as the unique ByCode index needs.
std::string CodeOf(int32_t id) { return "C" + std::to_string(id); }
// id 1 gives "name 919" and id 2 "name 838"; many ids share a name, so the non-unique ByName index
// holds repeated keys.
std::string NameOf(int32_t id) { return "name " + std::to_string((id * 7919) % 1000); }

TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.Length = length;
  return f;
}
TIndexDefinition Index(const std::string& name, uint16_t field, bool unique) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyFields[0] = field;
  d.KeyFieldCount = 1;
  d.KeyUnique = unique;
  return d;
}

// The two files a table occupies, .dat and .idx; the copy baselines move exactly these.
std::vector<std::string> TableFiles(const std::string& directory, const std::string& table) {
  return {directory + "/" + table + ".dat", directory + "/" + table + ".idx"};
}

// ---- TRELSA: one engine, the source table and the files written from it ----

class TTrelsa {
 public:
  // Initializes the engine, opens the directory in Dir, creates "rows" and fills it with GRecords
  // rows through an exclusive cursor, then frees the cursor.
  TTrelsa() {
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    Directory = session->OpenDataDirectory("Bench", Dir.Path(), false, false, false);
    Create("rows");
    TDataCursor* c = Cursor("rows", true);
    c->OpenCursor();
    std::vector<uint8_t> b(c->GetRecordSize());
    for (int32_t id = 1; id <= GRecords; ++id) {
      c->InitRecord(b.data());
      // PutField takes a field number and a pointer to the value; integers are passed as their 4
      // bytes.
      c->PutField(1, b.data(), reinterpret_cast<const uint8_t*>(&id), false, false);
      for (uint16_t field : {uint16_t(2), uint16_t(3)}) {
        std::string text = field == 2 ? CodeOf(id) : NameOf(id);
        // Strings are passed with their terminator.
        text.push_back('\0');
        c->PutField(field, b.data(), reinterpret_cast<const uint8_t*>(text.data()), false, false);
      }
      // qty cycles 0..996.
      const int32_t qty = id % 997;
      c->PutField(4, b.data(), reinterpret_cast<const uint8_t*>(&qty), false, false);
      c->AppendRecord(b.data(), false, true, false, false, false);
    }
    TDataCursor::Free(c);
  }
  ~TTrelsa() { FScope.Engine().Reset(); }

  // Creates a table of four fields with three indexes: position 0 unique on id, 1 unique on code,
  // 2 non-unique on name.
  void Create(const std::string& name) {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", 1, true);
    indexes[1] = Index("ByCode", 2, true);
    indexes[2] = Index("ByName", 3, false);
    TDataCursor* c = Cursor(name, true);
    c->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "id", ftInteger), Field(2, "code", ftString, 12), Field(3, "name", ftString, 20),
                    Field(4, "qty", ftInteger)},
                   2, indexes, false);
    TDataCursor::Free(c);
  }
  // Returns an unopened cursor on the table; the caller opens it and frees it.
  TDataCursor* Cursor(const std::string& name, bool exclusive) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(exclusive);
    return c;
  }
  // Field definitions in position order, used as the column list for both export and import.
  static std::vector<const TFieldDefinition*> Fields(TDataCursor& c) {
    std::vector<const TFieldDefinition*> fields;
    for (int i = 0; i < c.GetFieldCount(); ++i) fields.push_back(c.GetFieldDefinitionByPos(i));
    return fields;
  }

  benchsupport::TBenchDir Dir;
  benchsupport::TBenchDir Work;  // copies, backups, exports
  TDataDirectory* Directory = nullptr;

 private:
  TEngineInstanceScope FScope;
};

// Built lazily, so the table is filled by the first benchmark that needs it, after main has read
// --records.
TTrelsa& Trelsa() {
  static std::unique_ptr<TTrelsa> t;
  if (!t) t = std::make_unique<TTrelsa>();
  return *t;
}

// Exports through a shared cursor to rows.csv, which both TRELSA imports read, so this benchmark
// must run before them, as its registration order gives.
void BM_TrelsaExport(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    TDataCursor* c = t.Cursor("rows", false);
    c->OpenCursor();
    const auto start = TClock::now();
    const int32_t written =
        c->ExportTable(t.Work.File("rows.csv"), ',', true, TTrelsa::Fields(*c), "yyyy-mm-dd", "hh:nn:ss", '.', false);
    Report(state, "TRELSA export", Since(start));
    TDataCursor::Free(c);
    // A row count short of GRecords marks the benchmark as errored; its time is already reported.
    if (written != GRecords) state.SkipWithError("rows missing from the export");
  }
}
BENCHMARK(BM_TrelsaExport)->Iterations(1)->Unit(benchmark::kSecond);

// Each iteration creates the table, then times only the import of rows.csv; label is the key under
// which main looks up the time.
void ImportInto(benchmark::State& state, const std::string& table, bool exclusive, const std::string& label) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    t.Create(table);
    TDataCursor* c = t.Cursor(table, exclusive);
    c->OpenCursor();
    const auto start = TClock::now();
    const int32_t read =
        c->ImportTable(t.Work.File("rows.csv"), ',', true, TTrelsa::Fields(*c), "yyyy-mm-dd", "hh:nn:ss", '.', false);
    Report(state, label, Since(start));
    TDataCursor::Free(c);
    if (read != GRecords) state.SkipWithError("rows missing from the import");
  }
}
void BM_TrelsaImportExclusive(benchmark::State& state) { ImportInto(state, "imported_x", true, "TRELSA import exclusive"); }
BENCHMARK(BM_TrelsaImportExclusive)->Iterations(1)->Unit(benchmark::kSecond);
void BM_TrelsaImportShared(benchmark::State& state) { ImportInto(state, "imported_s", false, "TRELSA import shared"); }
BENCHMARK(BM_TrelsaImportShared)->Iterations(1)->Unit(benchmark::kSecond);

// Copies each file into toDirectory under its own name, overwriting any file already there.
void CopyFiles(const std::vector<std::string>& from, const std::string& toDirectory) {
  for (const std::string& f : from)
    std::filesystem::copy_file(f, toDirectory + "/" + std::filesystem::path(f).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
}

// Opens a folder read-only with O_DIRECTORY, or a file read-write, then fsyncs it; a failed open
// or fsync throws.
void ForceToDisk(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot force " + path + " to disk");
}

// What a careful copy does (cp, then sync of the copies and their folder): a backup and a restore
// must be on the disk when they report success, so their plain peers are set beside this one too.
void CopyFilesToDisk(const std::vector<std::string>& from, const std::string& toDirectory) {
  CopyFiles(from, toDirectory);
  for (const std::string& f : from) ForceToDisk(toDirectory + "/" + std::filesystem::path(f).filename().string(), false);
  // The folder is synced too, so the new entries in it reach the disk along with the file
  // contents.
  ForceToDisk(toDirectory, true);
}

// range(0) is the compression level, 0 or 6. backup0.bak, written at level 0, is the file
// BM_Restore reads, so this benchmark runs first.
void BM_Backup(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  const uint8_t level = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    const std::string name = t.Work.File("backup" + std::to_string(level) + ".bak");
    const auto start = TClock::now();
    const bool ok = t.Directory->Backup(name, "bench", level, {"rows"}, false, false);
    Report(state, "TRELSA backup " + std::to_string(level), Since(start));
    if (!ok) state.SkipWithError("backup failed");
  }
}
BENCHMARK(BM_Backup)->Arg(0)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FileCopy(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    std::filesystem::create_directories(t.Work.File("copy"));
    const auto start = TClock::now();
    // Writes the "copy" folder that BM_CopyBack and BM_CopyBackToDisk read from.
    CopyFiles(TableFiles(t.Dir.Path(), "rows"), t.Work.File("copy"));
    Report(state, "copy backup 0", Since(start));
  }
}
BENCHMARK(BM_FileCopy)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FileCopyToDisk(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    std::filesystem::create_directories(t.Work.File("copy_forced"));
    const auto start = TClock::now();
    CopyFilesToDisk(TableFiles(t.Dir.Path(), "rows"), t.Work.File("copy_forced"));
    Report(state, "forced copy backup 0", Since(start));
  }
}
BENCHMARK(BM_FileCopyToDisk)->Iterations(1)->Unit(benchmark::kSecond);

// Deflates each table file at level 6 in 1 MiB chunks. zlib.out is truncated for each file, so
// only the last file's output remains, but the time covers both files.
void BM_Zlib6(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    const auto start = TClock::now();
    // The output buffer is allocated inside the timed section.
    std::vector<unsigned char> out(1 << 20);
    for (const std::string& f : TableFiles(t.Dir.Path(), "rows")) {
      std::ifstream in(f, std::ios::binary);
      std::vector<unsigned char> chunk(1 << 20);
      z_stream z{};
      deflateInit(&z, 6);
      std::ofstream sink(t.Work.File("zlib.out"), std::ios::binary | std::ios::trunc);
      int flush = Z_NO_FLUSH;
      do {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        z.next_in = chunk.data();
        z.avail_in = static_cast<uInt>(in.gcount());
        // Z_FINISH goes with the chunk read at end of file, so each stream ends after its file's
        // last bytes.
        flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
        do {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, flush);
          // Writes only the bytes deflate produced: the buffer size less what remains free.
          sink.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() - z.avail_out));
        } while (z.avail_out == 0);
      } while (flush != Z_FINISH);
      deflateEnd(&z);
    }
    Report(state, "copy backup 6", Since(start));
  }
}
BENCHMARK(BM_Zlib6)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Restore(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    const auto start = TClock::now();
    // Restores "rows" from the level-0 backup written by BM_Backup.
    const bool ok = t.Directory->Restore(t.Work.File("backup0.bak"), {"rows"}, false, false);
    Report(state, "TRELSA restore", Since(start));
    if (!ok) state.SkipWithError("restore failed");
  }
}
BENCHMARK(BM_Restore)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CopyBack(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    std::filesystem::create_directories(t.Work.File("back"));
    const auto start = TClock::now();
    // Reads the "copy" folder that BM_FileCopy wrote.
    CopyFiles(TableFiles(t.Work.File("copy"), "rows"), t.Work.File("back"));
    Report(state, "copy restore", Since(start));
  }
}
BENCHMARK(BM_CopyBack)->Iterations(1)->Unit(benchmark::kSecond);

// A restore replaces the live files: the careful copy back writes over files that are there.
void BM_CopyBackToDisk(benchmark::State& state) {
  TTrelsa& t = Trelsa();
  for (auto _ : state) {
    const std::string live = t.Work.File("back_forced");
    std::filesystem::create_directories(live);
    // An untimed first copy puts the files in place, so the timed copy below writes over existing
    // files.
    CopyFilesToDisk(TableFiles(t.Work.File("copy"), "rows"), live);
    const auto start = TClock::now();
    CopyFilesToDisk(TableFiles(t.Work.File("copy"), "rows"), live);
    Report(state, "forced copy restore", Since(start));
  }
}
BENCHMARK(BM_CopyBackToDisk)->Iterations(1)->Unit(benchmark::kSecond);

// ---- SQLite: the shell when installed, else the C API doing the same text work ----

bool HaveShell() { return std::system("sqlite3 -version > /dev/null 2>&1") == 0; }

// The constructor writes the same rows as a header-less seed CSV, then creates the schema and
// imports the CSV into t through the shell. It is built only after HaveShell has succeeded.
struct TSqlite {
  TSqlite() {
    const std::string csv = Dir.File("seed.csv");
    {
      std::ofstream out(csv, std::ios::binary);
      for (int32_t id = 1; id <= GRecords; ++id)
        out << id << "," << CodeOf(id) << "," << NameOf(id) << "," << id % 997 << "\n";
    }
    Db = Dir.File("bench.db");
    Run(std::string(kSchema) + ".import --csv " + csv + " t\n");
  }
  // The three indexes match TRELSA's: unique on id, unique on code, non-unique on name.
  static constexpr const char* kSchema =
      "CREATE TABLE t(id INTEGER NOT NULL, code TEXT NOT NULL, name TEXT, qty INTEGER);"
      "CREATE UNIQUE INDEX ti ON t(id); CREATE UNIQUE INDEX tc ON t(code); CREATE INDEX tn ON t(name);\n";
  // Feeds a script to the shell on the database.
  void Run(const std::string& script) {
    const std::string file = Dir.File("script.sql");
    // The temporary stream is closed at the end of this statement, so the script is on disk before
    // the shell reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << script;
    const std::string command = "sqlite3 " + Db + " < " + file + " > /dev/null";
    // A nonzero exit status from the shell throws.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
  }
  benchsupport::TBenchDir Dir;
  std::string Db;
};

TSqlite& Sqlite() {
  static std::unique_ptr<TSqlite> s;
  if (!s) s = std::make_unique<TSqlite>();
  return *s;
}

void BM_SqliteExport(benchmark::State& state) {
  if (!HaveShell()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  TSqlite& s = Sqlite();
  for (auto _ : state) {
    const auto start = TClock::now();
    // .headers on writes a header row, which BM_SqliteImport skips with --skip 1; out.csv is that
    // benchmark's input.
    s.Run(".headers on\n.mode csv\n.once " + s.Dir.File("out.csv") + "\nSELECT * FROM t;\n");
    Report(state, "SQLite export", Since(start));
  }
}
BENCHMARK(BM_SqliteExport)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SqliteImport(benchmark::State& state) {
  if (!HaveShell()) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  TSqlite& s = Sqlite();
  for (auto _ : state) {
    // Creates the target table u with its three indexes outside the timed section; only the
    // .import below is timed.
    s.Run("CREATE TABLE u(id INTEGER NOT NULL, code TEXT NOT NULL, name TEXT, qty INTEGER);"
          "CREATE UNIQUE INDEX ui ON u(id); CREATE UNIQUE INDEX uc ON u(code); CREATE INDEX un ON u(name);\n");
    const auto start = TClock::now();
    s.Run(".import --csv --skip 1 " + s.Dir.File("out.csv") + " u\n");
    Report(state, "SQLite import", Since(start));
  }
}
BENCHMARK(BM_SqliteImport)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Reads --records= into GRecords and passes the remaining arguments on to Google Benchmark.
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--records=", GRecords);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Unrecognized arguments end the program with status 1 before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  std::printf("rows: %d, three indexes\n", GRecords);
  // Each entry holds a TRELSA label, a baseline label and a caption; the labels must match the
  // names given to Report exactly.
  const std::tuple<const char*, const char*, const char*> pairs[] = {
      {"TRELSA export", "SQLite export", "export / sqlite3 CSV output"},
      {"TRELSA import exclusive", "SQLite import", "import exclusive / .import --csv"},
      {"TRELSA import shared", "SQLite import", "import shared / .import --csv"},
      {"TRELSA backup 0", "copy backup 0", "backup level 0 / file copy"},
      {"TRELSA backup 0", "forced copy backup 0", "backup level 0 / copy forced to disk"},
      {"TRELSA backup 6", "copy backup 6", "backup level 6 / zlib 6"},
      {"TRELSA restore", "copy restore", "restore / copying back"},
      {"TRELSA restore", "forced copy restore", "restore / copying back forced to disk"}};
  for (const auto& [ours, theirs, label] : pairs) {
    auto t = s.find(ours);
    auto q = s.find(theirs);
    // A pair is left out if either time is missing (a skipped or filtered benchmark, for example
    // without the sqlite3 shell) or the baseline time is not positive.
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    // The ratio is TRELSA time over baseline time: 2.0 s against 1.0 s prints 2.00, and values
    // above 1 mean TRELSA took longer.
    std::printf("%-40s TRELSA %8.3f s  baseline %8.3f s  ratio %6.2f\n", label, t->second, q->second,
                t->second / q->second);
  }
  return 0;
}
