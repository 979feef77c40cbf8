// Cursor operations, delimited text and table streams through the engine's remote session against
// a real server on loopback, each beside the same operation done by a local session on a twin
// database: the answers, the cursor's state, the files written, the rows stored and the progress
// reported must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/foundation/oslayer.h"
#include "tests/engine/server/mainport_fixture.h"

namespace {

using namespace trelsa;

// Reads the whole file in binary mode, so line ends such as \r\n come back byte for byte for
// comparison; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one run of a job leaves: its answer, its progress, and the table and file it wrote.
struct TOutcome {
  // The job's return value, or "error <code> <message>" when the engine threw, so a failure on
  // either side is compared like any other answer.
  std::string Answer;
  // Each percentage the progress callback reported, in order.
  std::vector<uint16_t> Progress;
  // The table's stored records after the job, or the single entry "no table" once the table is
  // gone.
  std::vector<std::string> Rows;
  // The file the job wrote, read back whole; empty when the case names no file.
  std::string File;
};

// Fixture with two databases built alike: MainPath, reached through the server by a remote
// session, and LocalPath, opened directly by a session of the fixture's own engine. Each case runs
// once per side and the outcomes are compared, so the two must start with identical contents.
class RemoteJobsTest : public servertest::MainPortTest {
 protected:
  // Every table and row is written with LocalSql into both directories before Start; the client
  // engine, the remote login and the local session are then set up in that order, and the
  // destructor undoes the sessions.
  RemoteJobsTest() {
    LocalPath = Temp.File("local");
    std::filesystem::create_directories(LocalPath);
    std::filesystem::create_directories(MainPath);
    // Both paths get the same statements in the same order, which is what lets stored rows be
    // compared byte for byte later.
    for (const std::string& path : {MainPath, LocalPath}) {
      for (const char* table : {"people", "copied", "halved"})
        LocalSql(path, std::string("CREATE TABLE ") + table +
                           " (id INTEGER, name VARCHAR(30), born DATE, score FLOAT, PRIMARY KEY (id))");
      LocalSql(path, "CREATE INDEX ByName ON people (name)");
      LocalSql(path, "CREATE TABLE notes (id INTEGER, body MEMO, PRIMARY KEY (id))");
      // loose has no primary key, and its ids go in out of key order (5, 3, 9, 1, 7), so adding a
      // primary index later shows in the walk order.
      LocalSql(path, "CREATE TABLE loose (id INTEGER, name VARCHAR(10))");
      for (int id : {5, 3, 9, 1, 7})
        LocalSql(path, "INSERT INTO loose (id, name) VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
      for (int i = 1; i <= 3; ++i)
        LocalSql(path, "INSERT INTO notes (id, body) VALUES (" + std::to_string(i) + ", 'note number " +
                           std::to_string(i) + "')");
      // Sixty people whose names hold double quotes, which text export must quote. The date comes
      // from i: for i = 17 the year is 1937, the month is 0 followed by 1 + 17 % 9 = 9, and the
      // day is 1 followed by 7, giving 1937-09-17. The month always falls in 1..9 and the day in
      // 10..19; the score is i * 1.25.
      for (int i = 1; i <= 60; ++i)
        LocalSql(path, "INSERT INTO people (id, name, born, score) VALUES (" + std::to_string(i) + ", 'person \"" +
                           std::to_string(i) + "\"', '" + std::to_string(1920 + i) + "-0" +
                           std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "', " +
                           std::to_string(i * 1.25) + ")");
    }
    // Start is reached only once the MainPath tables exist.
    Start();
    // The client's engine runs beside the server's, as a second engine of one process may.
    RegisterDataSessionFactory(ClientEngine);
    // The session factory is registered on the client engine before that engine is initialized
    // with its lock file name.
    ClientEngine.Initialize("trelsa.lck");
    Remote = std::make_unique<TDataSession>(ClientEngine);
    Remote->SetAddress("127.0.0.1");
    Remote->SetPort(Port);
    Remote->SetUserName("bob");
    Remote->SetPassword("secret");
    Remote->SetTimeOut(10);
    // The session is marked remote before Connect, and Login follows Connect; the address, port,
    // user and password are set first so that these calls can use them.
    Remote->SetIsRemote(true);
    Remote->Connect();
    Remote->Login();
    // Sent to the server once logged in: its jobs report in the same steps as the local ones.
    Remote->SetProgress(20);
    // The remote side names the server's database "Main" with an empty path, while the local side
    // below gives its own directory name and LocalPath.
    RemoteDirectory = Remote->OpenDataDirectory("Main", std::string(), false, false, true);
    // The local session belongs to the fixture's engine and goes back to it through
    // CloseDataSession in the destructor; it is not deleted here.
    Local = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    Local->SetInsideEngine(true);
    // Uses the same progress step of 20 as the remote session, so the two progress lists can be
    // compared entry for entry.
    Local->SetProgress(20);
    LocalDirectory = Local->OpenDataDirectory("Local", LocalPath, false, false, false);
  }
  // Logout is sent while the remote session still exists. Resetting the pointer then ends the
  // session before ClientEngine, which is declared earlier, is destroyed.
  ~RemoteJobsTest() override {
    Remote->Logout();
    Remote.reset();
    FScope.Engine().CloseDataSession(Local);
  }

  // The job's cursor on a table of either side, its progress noted.
  TDataCursor* Open(TDataDirectory* Directory, const std::string& Table, std::vector<uint16_t>& Progress) {
    // The cursor is opened before the callback is attached, so nothing from opening is recorded.
    // The callback treats its data pointer as the given vector, which must therefore outlive the
    // cursor.
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(Table);
    c->OpenCursor();
    c->SetProgressCallback(&Progress, [](void* d, uint16_t p) { static_cast<std::vector<uint16_t>*>(d)->push_back(p); });
    return c;
  }

  // A table's records as stored (after the record header), read by a session of their own.
  std::vector<std::string> Rows(const std::string& Path, const std::string& Table) {
    // Reads through a directory from WithLocalDirectory rather than through either session, so
    // what a remote job stored is checked on disk.
    return WithLocalDirectory(Path, [&](TDataDirectory* d) -> std::vector<std::string> {
      // The "no table" entry lets a deleted or renamed table compare equal on both sides instead
      // of failing to open.
      if (!d->DataTableExists(Table, false, false)) return {"no table"};
      TDataCursor* c = TDataCursor::Create(d);
      c->SetTableName(Table);
      c->OpenCursor();
      std::vector<std::string> rows;
      std::vector<uint8_t> b(c->GetRecordSize());
      c->SetToBegin();
      while (c->GetNextRecord(b.data()) == 0) rows.emplace_back(b.begin() + kRecordHeaderSize, b.end());
      TDataCursor::Free(c);
      return rows;
    });
  }

  using TJob = std::function<std::string(TDataCursor& Cursor, const std::string& Prefix)>;
  // Runs the job on "Table" remotely and locally; File is the file it writes, if any.
  // A closed cursor (Open false) has only its table name: the job opens it as it needs.
  std::pair<TOutcome, TOutcome> Both(const std::string& Table, const TJob& Job, const std::string& File = {},
                                     bool OpenFirst = true) {
    // The remote run goes first and the local one second, each filling its own outcome.
    TOutcome remote, local;
    auto run = [&](TOutcome& o, TDataDirectory* d, const std::string& prefix, const std::string& path) {
      TDataCursor* c = nullptr;
      if (OpenFirst) {
        c = Open(d, Table, o.Progress);
      } else {
        // Without OpenFirst the cursor is only created and named. The progress callback is still
        // attached, so a job that opens or creates the table reports into the same list.
        c = TDataCursor::Create(d);
        c->SetTableName(Table);
        c->SetProgressCallback(&o.Progress,
                               [](void* d, uint16_t p) { static_cast<std::vector<uint16_t>*>(d)->push_back(p); });
      }
      // Only ETRELSAEngineError is turned into an answer; any other exception leaves Both and
      // fails the test.
      try {
        o.Answer = Job(*c, prefix);
      } catch (const ETRELSAEngineError& e) {
        o.Answer = "error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
      }
      // The cursor is freed before Rows reads the table back, so the stored rows are those left
      // once the job's cursor is gone.
      TDataCursor::Free(c);
      o.Rows = Rows(path, Table);
      // File is relative to each database's directory, so the two sides' copies are read from
      // MainPath and from LocalPath.
      if (!File.empty()) o.File = ReadFile(path + "/" + File);
    };
    // The remote job gets an empty prefix and names files relative to the server's database; the
    // local job gets LocalPath plus a slash and names them by full path.
    run(remote, RemoteDirectory, "", MainPath);
    run(local, LocalDirectory, LocalPath + "/", LocalPath);
    return {remote, local};
  }

  static void ExpectSame(const std::pair<TOutcome, TOutcome>& Runs) {
    // Compares answer, progress, rows and file pair by pair. The end-of-progress check below looks
    // only at the remote run, since the local list must already equal it.
    EXPECT_EQ(Runs.first.Answer, Runs.second.Answer);
    EXPECT_EQ(Runs.first.Progress, Runs.second.Progress);
    EXPECT_EQ(Runs.first.Rows, Runs.second.Rows);
    EXPECT_EQ(Runs.first.File, Runs.second.File);
    // Every job asked for progress: one that finished reported its end.
    if (Runs.first.Answer.rfind("error", 0) != 0) {
      // rfind("error", 0) is 0 only when the answer begins with "error", so a failed job skips
      // this check. The ASSERT stops the case on an empty list before back() could be read.
      ASSERT_FALSE(Runs.first.Progress.empty());
      EXPECT_EQ(Runs.first.Progress.back(), 100);
    }
  }

  // The same answer, progress and stored rows both ways, and no error on the way.
  static void ExpectSameWithoutError(const std::pair<TOutcome, TOutcome>& Runs) {
    // Unlike ExpectSame, this compares neither the written file nor a final 100.
    EXPECT_EQ(Runs.first.Answer, Runs.second.Answer);
    EXPECT_EQ(Runs.first.Progress, Runs.second.Progress);
    EXPECT_EQ(Runs.first.Rows, Runs.second.Rows);
    // rfind("error", 0) is npos unless the answer begins with "error". Only the remote answer is
    // tested, because the local one has to equal it.
    EXPECT_EQ(Runs.first.Answer.rfind("error", 0), std::string::npos) << Runs.first.Answer;
  }

  // A job on a table, run locally and remotely (the table opened first where OpenFirst says).
  struct TTableJob {
    const char* Name;
    const char* Table;
    bool OpenFirst;
    TJob Job;
  };
  // Cases run one after another on the same databases, so each sees what earlier cases stored;
  // SCOPED_TRACE names the failing case.
  template <size_t N>
  void ExpectEachSameWithoutError(const TTableJob (&Cases)[N]) {
    for (const TTableJob& k : Cases) {
      SCOPED_TRACE(k.Name);
      ExpectSameWithoutError(Both(k.Table, k.Job, {}, k.OpenFirst));
    }
  }

  // Binary mode writes the text exactly as given, \r\n included, to both directories. The
  // temporary stream closes, and so writes the file out, at the end of the statement.
  void WriteBoth(const std::string& File, const std::string& Text) {
    for (const std::string& path : {MainPath, LocalPath}) std::ofstream(path + "/" + File, std::ios::binary) << Text;
  }

  // A client engine of its own, apart from FScope.Engine(), which serves the local session.
  TDataEngine ClientEngine;
  std::unique_ptr<TDataSession> Remote;
  TDataDirectory* RemoteDirectory = nullptr;
  TDataSession* Local = nullptr;
  TDataDirectory* LocalDirectory = nullptr;
  std::string LocalPath;
};

// An empty name becomes nullptr; the import case with an ignored column puts one where its input's
// second column holds text meant for no field.
std::vector<const TFieldDefinition*> Fields(TDataCursor& C, const std::vector<std::string>& Names) {
  std::vector<const TFieldDefinition*> list;
  for (const std::string& n : Names) list.push_back(n.empty() ? nullptr : C.GetFieldDefinitionByName(n));
  return list;
}

TEST_F(RemoteJobsTest, TextExportAndImportWriteAndLoadWhatALocalJobDoes) {
  struct TCase {
    const char* Name;
    const char* Table;
    const char* File;  // written by the job, compared byte for byte
    const char* Input;  // given to the job in both directories
    TJob Job;
  };
  const TCase cases[] = {
      {"export with headers, in key order", "people", "people.txt", nullptr,
       [](TDataCursor& c, const std::string& prefix) {
         // The answer is the number ExportTable returns, as text; the file it wrote is compared
         // through File.
         return std::to_string(c.ExportTable(prefix + "people.txt", ';', true, Fields(c, {"name", "id", "born", "score"}),
                                             "dd/mm/yyyy", "hh:nn", ',', true));
       }},
      {"export of a range", "people", "range.txt", nullptr,
       [](TDataCursor& c, const std::string& prefix) {
         // The range keys are full record buffers with only field 1, id, filled, since PutField
         // positions are 1-based. low and high are 32-bit, like the INTEGER id that IdOf reads.
         std::vector<uint8_t> from(c.GetRecordSize()), to(c.GetRecordSize());
         const int32_t low = 10, high = 19;
         c.PutField(1, from.data(), reinterpret_cast<const uint8_t*>(&low), false, false);
         c.PutField(1, to.data(), reinterpret_cast<const uint8_t*>(&high), false, false);
         // The range is bounded on one key field by the keys 10 and 19.
         c.SetRange(false, from.data(), 1, to.data(), 1);
         return std::to_string(c.ExportTable(prefix + "range.txt", ',', false, Fields(c, {"id", "name"}), "yyyy-mm-dd",
                                             "hh:nn:ss", '.', true));
       }},
      {"import with an ignored column", "people", nullptr,
       "101,ignored,'Ann',12/03/1970,1.5\r\n102,,\"Bob \"\"B\"\"\",01/01/1980,2.75\r\n103,x,Cy,,\r\n",
       [](TDataCursor& c, const std::string& prefix) {
         // Rows 101 to 103 are new keys. The input mixes a single-quoted name, a double-quoted one
         // with doubled quotes, empty fields and \r\n line ends.
         return std::to_string(c.ImportTable(prefix + "input.txt", ',', false, Fields(c, {"id", "", "name", "born", "score"}),
                                             "dd/mm/yyyy", "hh:nn", '.', true));
       }},
      {"import naming its columns", "people", nullptr, "score;id;name\r\n9.5;201;Dee\r\n8;202;Eve",
       [](TDataCursor& c, const std::string& prefix) {
         // The header row lists score, id and name out of table order, and no field list is
         // passed; the last line has no line end.
         return std::to_string(c.ImportTable(prefix + "input.txt", ';', true, {}, "", "", '.', true));
       }},
      {"import stopping at a duplicate key", "people", nullptr, "301,Fay\r\n302,Gus\r\n5,Dup\r\n303,Hal\r\n",
       [](TDataCursor& c, const std::string& prefix) {
         // Key 5 already belongs to one of the sixty people, so the import meets a duplicate on
         // its third line; the final count expects only 301 and 302 to be stored.
         return std::to_string(c.ImportTable(prefix + "input.txt", ',', false, Fields(c, {"id", "name"}), "", "", '.',
                                             true));
       }},
      {"export naming no field", "people", nullptr, nullptr,
       [](TDataCursor& c, const std::string& prefix) {
         // The field list holds only nullptr. No file is named, so only answer, progress and rows
         // are compared.
         return std::to_string(c.ExportTable(prefix + "none.txt", ',', false, {nullptr}, "", "", '.', true));
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The input is rewritten before each import, so every case reads its own text.
    if (k.Input != nullptr) WriteBoth("input.txt", k.Input);
    const auto runs = Both(k.Table, k.Job, k.File != nullptr ? k.File : "");
    ExpectSame(runs);
    if (k.File != nullptr) {
      // Checks that the export really wrote something, so equal files cannot just be two missing
      // ones.
      EXPECT_FALSE(runs.first.File.empty());
    }
  }
  // The imports above went in: three, two and the two before the duplicate.
  EXPECT_EQ(Rows(MainPath, "people").size(), 60u + 3 + 2 + 2);
}

TEST_F(RemoteJobsTest, StreamsSavedAndLoadedAsALocalJobDoes) {
  // The stream a local job saves is the one both sides load.
  std::string saved;
  {
    std::vector<uint16_t> progress;
    // The reference stream is saved by the local session outside Both, so its progress is not
    // compared.
    TDataCursor* c = Open(LocalDirectory, "people", progress);
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    // SaveToStream allocates the buffer and sets its size; mode 0 matches the first "save" case.
    c->SaveToStream(buffer, size, 0, false);
    saved.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    // ResizeBuffer takes a void* and a 64-bit size, hence the copies b and s; the buffer is
    // resized to 0 once its bytes are in saved.
    void* b = buffer;
    int64_t s = size;
    ResizeBuffer(0, b, s, true);
    TDataCursor::Free(c);
  }
  // Builds a job for one mode whose answer is the saved bytes themselves, so the remote and local
  // streams must match byte for byte.
  auto save = [](uint8_t mode) {
    return [mode](TDataCursor& c, const std::string&) {
      uint8_t* buffer = nullptr;
      int32_t size = 0;
      c.SaveToStream(buffer, size, mode, true);
      std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
      void* b = buffer;
      int64_t s = size;
      ResizeBuffer(0, b, s, true);
      return bytes;
    };
  };
  struct TCase {
    const char* Name;
    const char* Table;
    TJob Job;
  };
  const TCase cases[] = {
      {"save, plain", "people", save(0)},
      {"save with identities", "people", save(1)},
      {"load, plain", "copied",
       [&](TDataCursor& c, const std::string&) {
         // copied starts empty with the people columns, so the answer is the record count after
         // the whole stream is loaded.
         c.LoadFromStream(reinterpret_cast<const uint8_t*>(saved.data()), static_cast<int32_t>(saved.size()), 0, true,
                          false);
         return std::to_string(c.GetRecordCount());
       }},
      {"load of a cut stream", "halved",
       [&](TDataCursor& c, const std::string&) {
         // Half the bytes, rounded down, end the stream partway. The answer is fixed, so only
         // progress and stored rows can differ.
         c.LoadFromStream(reinterpret_cast<const uint8_t*>(saved.data()), static_cast<int32_t>(saved.size() / 2), 0,
                          true, false);
         return std::string("loaded");
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const auto runs = Both(k.Table, k.Job);
    ExpectSame(runs);
    // Each job must answer with something; for the save cases that means a stream of nonzero
    // length.
    EXPECT_FALSE(runs.first.Answer.empty());
  }
  // The whole stream; of the cut one, the records before the record it cuts.
  EXPECT_EQ(Rows(MainPath, "copied").size(), 60u);
  EXPECT_GT(Rows(MainPath, "halved").size(), 0u);
  EXPECT_LT(Rows(MainPath, "halved").size(), 60u);
}

// Cached updates of a remote table: the shadow is filled through a saved stream with identities
// and its changes go back as a change load; another user's change in between is reported to the
// cache-error callback on both sides alike, and the records applied are no longer cached.
TEST_F(RemoteJobsTest, CachedUpdatesApplyAsLocally) {
  // Errors collects what the cache-error callback reported on this side, plus the "again" marker
  // between the two applies.
  struct TSide {
    TDataDirectory* Directory;
    std::string Path;
    std::vector<std::string> Errors;
  };
  TSide sides[] = {{RemoteDirectory, MainPath, {}}, {LocalDirectory, LocalPath, {}}};
  std::vector<std::vector<std::string>> rows, secondRows;
  // The remote side runs in full, with its shadow and cursor freed, before the local side starts.
  for (TSide& side : sides) {
    std::vector<uint16_t> progress;
    TDataCursor* real = Open(side.Directory, "people", progress);
    // Each report is recordNumber/operation/code, with code 0 for an exception that is not an
    // engine error; response is set to the same value on every report.
    real->SetCacheErrorCallback(&side.Errors, [](void* d, int32_t recordNumber, uint16_t, uint8_t*, uint8_t*,
                                                 const std::exception& e, uint8_t operation, bool, uint8_t& response) {
      const auto* error = dynamic_cast<const ETRELSAEngineError*>(&e);
      static_cast<std::vector<std::string>*>(d)->push_back(std::to_string(recordNumber) + "/" +
                                                           std::to_string(operation) + "/" +
                                                           std::to_string(error != nullptr ? error->ErrorCode() : 0));
      response = 3;
    });
    // Edits go to the shadow's cached copy of people, not to the table, until they are applied.
    TDataCursor* shadow = real->GetCachedUpdatesCursor();
    ASSERT_NE(shadow, nullptr);
    std::vector<uint8_t> b(shadow->GetRecordSize());
    // A field's value starts one byte past its Offset, after the flag byte, and runs DataSize
    // bytes. It is zeroed before "edited" is copied in, so the text ends in a zero.
    const TFieldDefinition& name = *shadow->GetFieldDefinitionByName("name");
    shadow->SetToBegin();
    int seen = 0;
    // The second and third records read are renamed and the fifth is deleted, counted in the
    // shadow's own order.
    while (shadow->GetNextRecord(b.data()) == 0) {
      ++seen;
      if (seen == 2 || seen == 3) {
        // The record is fetched again with the second argument true before it is modified, as the
        // other modifying jobs here also do.
        ASSERT_EQ(shadow->GetCurrentRecord(b.data(), true), 0);
        std::memset(b.data() + name.Offset + 1, 0, name.DataSize);
        std::memcpy(b.data() + name.Offset + 1, "edited", 6);
        shadow->ModifyRecord(b.data(), true, false, false);
      } else if (seen == 5) {
        shadow->DeleteRecord(b.data(), false);
      }
    }
    // Meanwhile the third record changes in the table itself.
    LocalSql(side.Path, "UPDATE people SET name = 'elsewhere' WHERE id = 3");
    // Applied after the table changed under the cache, so one cached change meets a stored record
    // that differs from its cached copy.
    shadow->ApplyCachedUpdatesToCursor(real, true);
    rows.push_back(Rows(side.Path, "people"));
    // Applied records are the table's again; the refused one stays cached and is tried again.
    side.Errors.push_back("again");
    // The second apply works only on what the first left cached.
    shadow->ApplyCachedUpdatesToCursor(real, true);
    secondRows.push_back(Rows(side.Path, "people"));
    // The shadow is freed through the cursor that made it, before that cursor itself is freed.
    real->FreeCachedUpdatesCursor();
    TDataCursor::Free(real);
  }
  EXPECT_EQ(sides[0].Errors, sides[1].Errors);
  // Record 3 is reported once on each apply, with the same operation and code both times and on
  // both sides.
  EXPECT_EQ(sides[0].Errors, (std::vector<std::string>{"3/1/8708", "again", "3/1/8708"}));
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(secondRows[0], secondRows[1]);
  // Sixty rows less the one deleted in the shadow: the deletion went through on the first apply.
  EXPECT_EQ(rows[0].size(), 59u);
}

// The cursor's own state, as a job reports it after a step.
std::string StateOf(TDataCursor& C) {
  // Builds "#<record number>/<record count>", adding " bof" and " eof" when those flags are set.
  return "#" + std::to_string(C.GetRecordNumber()) + "/" + std::to_string(C.GetRecordCount()) +
         (C.IsBOF() ? " bof" : "") + (C.IsEOF() ? " eof" : "");
}

int32_t IdOf(TDataCursor& C, const std::vector<uint8_t>& Record) {
  int32_t id = 0;
  // Copies 4 bytes from just past the id field's flag byte; memcpy avoids reading an int32 at an
  // unaligned address.
  std::memcpy(&id, Record.data() + C.GetFieldDefinitionByName("id")->Offset + 1, 4);
  return id;
}

std::string NameOf(TDataCursor& C, const std::vector<uint8_t>& Record) {
  // Reads the name as a zero-terminated string starting past its flag byte; SetName and the zeroed
  // buffers used here leave a zero after the text.
  return reinterpret_cast<const char*>(Record.data() + C.GetFieldDefinitionByName("name")->Offset + 1);
}

void SetId(TDataCursor& C, std::vector<uint8_t>& Record, int32_t Id) {
  // GetFieldPosByName is 0-based while PutField takes 1-based positions, hence the +1.
  C.PutField(static_cast<uint16_t>(C.GetFieldPosByName("id") + 1), Record.data(), reinterpret_cast<const uint8_t*>(&Id),
             false, false);
}

void SetName(TDataCursor& C, std::vector<uint8_t>& Record, const std::string& Name) {
  // The buffer is DataSize + 1 zero bytes, so the copied name is followed by zeros up to the
  // field's end.
  std::vector<uint8_t> text(C.GetFieldDefinitionByName("name")->DataSize + 1u, 0);
  std::memcpy(text.data(), Name.data(), Name.size());
  C.PutField(static_cast<uint16_t>(C.GetFieldPosByName("name") + 1), Record.data(), text.data(), false, false);
}

// Reads on from where the cursor stands: the ids met, then the state at the end.
std::string Walk(TDataCursor& C, int Limit = 1000) {
  std::string out;
  std::vector<uint8_t> b(C.GetRecordSize());
  uint16_t result = 0;
  // The Limit test comes first, so no record is read past the limit and the cursor stays on the
  // last one counted. The result printed is 0 when the limit stopped the walk, otherwise the
  // nonzero code that ended it; Walk(c, 3) from the start prints three ids, each with a comma,
  // then " 0 " and the state.
  for (int i = 0; i < Limit && (result = C.GetNextRecord(b.data())) == 0; ++i) out += std::to_string(IdOf(C, b)) + ",";
  return out + " " + std::to_string(result) + " " + StateOf(C);
}

TEST_F(RemoteJobsTest, CursorOperationsAnswerAsLocally) {
  struct TCase {
    const char* Name;
    TJob Job;
  };
  const TCase cases[] = {
      {"walk both ways and come back by bookmark",
       [](TDataCursor& c, const std::string&) {
         // Each call in a statement of its own: the operands of + are not evaluated in order.
         std::vector<uint8_t> b(c.GetRecordSize());
         // Reads three records from the start, then keeps a bookmark of where the cursor stands.
         std::string out = Walk(c, 3);
         std::vector<uint8_t> mark(static_cast<size_t>(c.GetBookmarkSize()));
         c.GetBookmark(mark.data());
         c.SetToEnd();
         // From the end, the prior record is the last one in the cursor's order.
         uint16_t result = c.GetPriorRecord(b.data());
         out += " | " + std::to_string(result) + ":" + std::to_string(IdOf(c, b)) + " " + StateOf(c);
         const bool back = c.SetToBookmark(mark.data(), false, false);
         result = c.GetCurrentRecord(b.data(), false);
         out += " | " + std::to_string(back) + " " + std::to_string(result) + ":" + std::to_string(IdOf(c, b));
         // Record number 25 is set directly, and its id is read back.
         const bool at = c.SetToRecordNumber(25);
         result = c.GetCurrentRecord(b.data(), false);
         out += " | " + std::to_string(at) + " " + std::to_string(result) + ":" + std::to_string(IdOf(c, b)) + " " +
                StateOf(c);
         c.SetToBegin();
         // At the start there is no prior record; the answer keeps the result and the state
         // reached.
         result = c.GetPriorRecord(b.data());
         return out + " | " + std::to_string(result) + " " + StateOf(c);
       }},
      {"an order chosen by its position walks as by its name",
       [](TDataCursor& c, const std::string&) {
         c.SetIndexName("ByName");
         // GetIndexPos gives ByName's position. Position 0 then walks one order and the saved
         // position walks by name, which must match choosing ByName by its name.
         const uint8_t byName = c.GetIndexPos();
         c.SetIndexPos(0);
         c.SetToBegin();
         std::string out = Walk(c, 3);
         c.SetIndexPos(byName);
         c.SetToBegin();
         return out + " | " + Walk(c, 3);
       }},
      {"secondary order, find and locate",
       [](TDataCursor& c, const std::string&) {
         c.SetIndexName("ByName");
         std::vector<uint8_t> key(c.GetRecordSize()), found(c.GetRecordSize());
         // The key is a whole record buffer with only name set, to the exact stored text person
         // "17".
         SetName(c, key, "person \"17\"");
         bool hit = c.Find(false, key.data(), 1, false, 0, found.data());
         std::string out = std::to_string(hit) + " " + std::to_string(IdOf(c, found)) + " " + StateOf(c);
         // Walk goes on from the found record in name order.
         out += " " + Walk(c, 3);
         SetName(c, key, "person \"4");
         // The partial name person "4 matches no stored name exactly. This call, marked "soft" in
         // the answer, differs from the first only in its fourth argument.
         hit = c.Find(false, key.data(), 1, true, 0, found.data());
         out += " | soft " + std::to_string(hit) + " " + NameOf(c, found);
         std::vector<uint8_t> values(c.GetRecordSize());
         // Locate takes a list of 1-based field positions and a record holding their values. Id 42
         // is stored; no case stores 4242.
         const std::vector<uint16_t> idField{static_cast<uint16_t>(c.GetFieldPosByName("id") + 1)};
         SetId(c, values, 42);
         hit = c.Locate(1, idField, values.data(), false, 0, found.data());
         out += " | " + std::to_string(hit) + " " + NameOf(c, found) + " " + StateOf(c);
         SetId(c, values, 4242);
         hit = c.Locate(1, idField, values.data(), false, 0, found.data());
         return out + " | " + std::to_string(hit);
       }},
      {"a range and back",
       [](TDataCursor& c, const std::string&) {
         std::vector<uint8_t> from(c.GetRecordSize()), to(c.GetRecordSize());
         SetId(c, from, 10);
         SetId(c, to, 14);
         // Only the first key field bounds the range. The state is read before Walk, which then
         // reads to the range's end.
         c.SetRange(false, from.data(), 1, to.data(), 1);
         std::string out = StateOf(c);
         out += " " + Walk(c);
         // ResetRange brings the whole table back, as the state at its beginning shows.
         c.ResetRange();
         c.SetToBegin();
         return out + " | " + StateOf(c);
       }},
      {"append, change and delete",
       [](TDataCursor& c, const std::string&) {
         // The cases share one people table on each side, so this case's append, change and delete
         // are what later cases read: the record-block and filter cases see id 500 present and id
         // 8 gone.
         std::vector<uint8_t> b(c.GetRecordSize());
         c.InitRecord(b.data());
         SetId(c, b, 500);
         SetName(c, b, "appended");
         c.AppendRecord(b.data(), false, true, false, false, false);
         std::string out = StateOf(c);
         std::vector<uint8_t> key(c.GetRecordSize());
         SetId(c, key, 7);
         c.Find(false, key.data(), 1, false, 0, b.data());
         // Found by key 7, then fetched again with the second argument true before ModifyRecord.
         c.GetCurrentRecord(b.data(), true);
         SetName(c, b, "changed");
         c.ModifyRecord(b.data(), true, false, false);
         out += " | " + StateOf(c);
         SetId(c, key, 8);
         c.Find(false, key.data(), 1, false, 0, b.data());
         c.DeleteRecord(b.data(), false);
         out += " | " + StateOf(c);
         // A duplicate key is refused and leaves the table as it was.
         c.InitRecord(b.data());
         // Key 9 is still stored, so the append throws, and the error code joins the answer.
         SetId(c, b, 9);
         try {
           c.AppendRecord(b.data(), false, true, false, false, false);
         } catch (const ETRELSAEngineError& e) {
           out += " | " + std::to_string(e.ErrorCode());
         }
         return out;
       }},
      {"table lock and semaphores",
       [](TDataCursor& c, const std::string&) {
         c.LockTable();
         c.UnlockTable();
         std::string out;
         // A braced list's elements are evaluated left to right, so the calls run as written: lock
         // 5, lock 6, unlock 5, unlock 5 again after it was already unlocked once, then unlock 6.
         for (const bool r : {c.LockSemaphore(5), c.LockSemaphore(6), c.UnlockSemaphore(5), c.UnlockSemaphore(5),
                              c.UnlockSemaphore(6)})
           out += std::to_string(r);
         return out;
       }},
      {"record blocks",
       [](TDataCursor& c, const std::string&) {
         // Room for ten records and ten bookmarks, the most any call here asks for.
         std::vector<uint8_t> records(10 * c.GetRecordSize()), marks(10 * static_cast<size_t>(c.GetBookmarkSize()));
         // Prints the first n records of the block, copying each out whole so IdOf can read it.
         auto ids = [&](int32_t n) {
           std::string s;
           for (int32_t i = 0; i < n; ++i) {
             std::vector<uint8_t> r(records.begin() + i * static_cast<long>(c.GetRecordSize()),
                                    records.begin() + (i + 1) * static_cast<long>(c.GetRecordSize()));
             s += std::to_string(IdOf(c, r)) + ",";
           }
           return s;
         };
         // n goes in as the count wanted and comes back as the count read, which ids then prints;
         // it is set again before each call.
         int32_t n = 4;
         uint16_t result = c.ReadFirstRecordBlock(n, records.data(), marks.data());
         std::string out = std::to_string(result) + " " + ids(n);
         n = 3;
         result = c.ReadNextRecordBlock(n, records.data(), marks.data());
         out += " | " + std::to_string(result) + " " + ids(n);
         n = 10;
         // The table has sixty records here, so from record 55 fewer than ten remain and n comes
         // back smaller.
         result = c.ReadAbsoluteRecordBlock(55, n, records.data(), marks.data());
         out += " | " + std::to_string(result) + " " + ids(n);
         n = 10;
         result = c.ReadLastRecordBlock(n, records.data(), marks.data());
         out += " | " + std::to_string(result) + " " + ids(n);
         // Rereads the first two records of the buffer by their bookmarks.
         c.RefreshRecordBlock(2, records.data(), marks.data());
         return out + " | " + ids(2) + " " + StateOf(c);
       }},
      {"an expression filter",
       [](TDataCursor& c, const std::string&) {
         // score is id * 1.25, so score > 50 needs id 41 or more; with id < 50 the filter passes
         // ids 41 to 49.
         const std::string expression = "score > 50 and id < 50";
         const int32_t handle = c.AddFilter(nullptr, &expression, nullptr, false, nullptr, false, true, false, false);
         // The handle from AddFilter names this filter when it is activated, deactivated and
         // dropped.
         c.ActivateFilter(handle);
         c.SetToBegin();
         std::string out = Walk(c);
         c.DeactivateFilter(handle);
         c.SetToBegin();
         // With the filter deactivated, two records from the start come back unfiltered.
         out += " | " + Walk(c, 2);
         c.DropFilter(handle);
         return out;
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Every case runs on people, in order, with both sides kept in step.
    const auto runs = Both("people", k.Job);
    ExpectSameWithoutError(runs);
  }
}

// Whole-table jobs and BLOB values: indexes added and dropped, a table renamed, deleted and
// emptied, and a memo read, rewritten and appended in pieces.
TEST_F(RemoteJobsTest, TableJobsAndBlobsAnswerAsLocally) {
  struct TCase {
    const char* Name;
    const char* Table;
    bool OpenFirst;
    bool CompareRows;  // BLOB fields hold block numbers and signatures of their own side
    TJob Job;
  };
  const TCase cases[] = {
      {"an index added, used and dropped", "people", false, true,
       [](TDataCursor& c, const std::string&) {
         // The cursor arrives closed, so exclusive access is set before it opens for the index
         // change.
         c.SetExclusive(true);
         c.OpenCursor();
         TIndexDefinition byScore;
         byScore.IndexName = "ByScore";
         byScore.KeyFieldCount = 1;
         // Key field positions are 1-based; the key on score is descending.
         byScore.KeyFields[0] = static_cast<uint16_t>(c.GetFieldPosByName("score") + 1);
         byScore.KeyDescendingFields[0] = true;
         c.AddSecondaryIndex(byScore, false, true, false);
         c.SetIndexName("ByScore");
         c.SetToBegin();
         std::string out = std::to_string(c.GetIndexCount()) + " " + Walk(c, 3);
         // The cursor goes back to the default order before ByScore is deleted; the answer then
         // shows the index count and the now empty index name.
         c.SetIndexName("");
         c.DeleteIndex("ByScore");
         return out + " | " + std::to_string(c.GetIndexCount()) + " " + c.GetIndexName();
       }},
      {"renamed, then deleted", "halved", false, true,
       [](TDataCursor& c, const std::string&) {
         // halved is empty and closed here. The answer packs existence flags as digits: the old
         // name after the rename, the new name, then the new name after the delete.
         TDataDirectory* d = c.GetDataDirectory();
         c.RenameTable("renamed");
         std::string out = std::to_string(d->DataTableExists("halved", false, false)) +
                           std::to_string(d->DataTableExists("renamed", false, false));
         // After the rename, the cursor is pointed at the new name before DeleteTable; Rows then
         // finds no halved and gives "no table" on both sides.
         c.SetTableName("renamed");
         c.DeleteTable();
         return out + std::to_string(d->DataTableExists("renamed", false, false));
       }},
      {"emptied", "copied", false, true,
       [](TDataCursor& c, const std::string&) {
         // copied starts empty in this test. One record is appended, then EmptyTable clears it,
         // and the walk from the start finds nothing.
         c.SetExclusive(true);
         c.OpenCursor();
         std::vector<uint8_t> b(c.GetRecordSize());
         c.InitRecord(b.data());
         SetId(c, b, 1);
         c.AppendRecord(b.data(), false, true, false, false, false);
         std::string out = StateOf(c);
         c.EmptyTable();
         c.SetToBegin();
         return out + " | " + StateOf(c) + " " + Walk(c);
       }},
      {"memos read, rewritten and appended", "notes", true, false,
       [](TDataCursor& c, const std::string&) {
         // body's 1-based position, used by every BLOB call below.
         const uint16_t body = static_cast<uint16_t>(c.GetFieldPosByName("body") + 1);
         std::vector<uint8_t> b(c.GetRecordSize());
         // Opens the BLOB in mode 1, copies all of it, frees it, and answers with the size, the
         // first 40 characters and the count GetBlob gave.
         auto read = [&]() {
           int32_t size = 0;
           c.OpenBlob(body, b.data(), 1, false, false, size);
           std::string text(static_cast<size_t>(size), '\0');
           int32_t got = 0;
           // GetBlob is called only for a nonempty value.
           if (size > 0) c.GetBlob(body, b.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, got, false);
           c.FreeBlob(body, b.data(), false, false);
           return std::to_string(size) + ":" + text.substr(0, 40) + "/" + std::to_string(got);
         };
         std::vector<uint8_t> key(c.GetRecordSize());
         SetId(c, key, 2);
         c.Find(false, key.data(), 1, false, 0, b.data());
         std::string out = read();
         c.GetCurrentRecord(b.data(), true);
         int32_t size = 0;
         c.OpenBlob(body, b.data(), 2, false, false, size);
         // Record 2 holds "note number 2". Truncated to 4 bytes it is "note", and the 19-byte tail
         // written at offset 4 makes 23, the size printed next.
         c.TruncateBlob(body, b.data(), 4, false);
         const std::string tail = " and its new ending";
         c.PutBlob(body, b.data(), 4, reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int32_t>(tail.size()),
                   false);
         c.GetBlobSize(body, b.data(), size, false);
         out += " | " + std::to_string(size);
         // The record is modified so the changed BLOB is stored, then found again and read.
         c.ModifyRecord(b.data(), true, false, false);
         c.Find(false, key.data(), 1, false, 0, b.data());
         out += " | " + read();
         // A long value written in pieces on a new record.
         c.InitRecord(b.data());
         // Key 10 belongs to no note yet; the notes have ids 1 to 3.
         SetId(c, b, 10);
         c.OpenBlob(body, b.data(), 2, false, false, size);
         std::string piece(70000, 'x');
         // Three 70000-byte pieces at offsets 0, 70000 and 140000 make 210000 bytes, with first
         // bytes 'a', 'b' and 'c', so read shows 210000 and text starting with "a".
         for (int i = 0; i < 3; ++i) {
           piece[0] = static_cast<char>('a' + i);
           c.PutBlob(body, b.data(), i * 70000, reinterpret_cast<const uint8_t*>(piece.data()), 70000, false);
         }
         // The append stores the record with its BLOB; the record is then found again by key 10.
         c.AppendRecord(b.data(), false, true, false, false, false);
         SetId(c, key, 10);
         c.Find(false, key.data(), 1, false, 0, b.data());
         out += " | " + read() + " " + StateOf(c);
         return out;
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const auto runs = Both(k.Table, k.Job, {}, k.OpenFirst);
    // Answer, progress and row count are always compared, and whole rows only where CompareRows is
    // set; no answer may begin with "error".
    EXPECT_EQ(runs.first.Answer, runs.second.Answer);
    EXPECT_EQ(runs.first.Progress, runs.second.Progress);
    EXPECT_EQ(runs.first.Rows.size(), runs.second.Rows.size());
    if (k.CompareRows) {
      EXPECT_EQ(runs.first.Rows, runs.second.Rows);
    }
    EXPECT_EQ(runs.first.Answer.rfind("error", 0), std::string::npos) << runs.first.Answer;
  }
}

// The parameter record of a block write: per field its flag byte and value.
std::vector<uint8_t> FieldValues(TDataCursor& C, const std::vector<uint8_t>& Record) {
  // Fields are taken in position order, each from its Offset for DataSize + 1 bytes. The record
  // header and any bytes outside fields are left out, so the length is the sum of DataSize + 1
  // over all fields.
  std::vector<uint8_t> values;
  for (int p = 0; p < C.GetFieldCount(); ++p) {
    const TFieldDefinition& f = *C.GetFieldDefinitionByPos(p);
    values.insert(values.end(), Record.begin() + f.Offset, Record.begin() + f.Offset + f.DataSize + 1);
  }
  return values;
}

// Upkeep jobs with their callbacks, header and size, and the writes by record block.
TEST_F(RemoteJobsTest, UpkeepAndBlockWritesAnswerAsLocally) {
  const TTableJob cases[] = {
      {"a primary index where the table had none", "loose", false,
       [](TDataCursor& c, const std::string&) {
         // loose arrives closed and is opened exclusively so that a primary index can be added.
         c.SetExclusive(true);
         c.OpenCursor();
         TIndexDefinition primary;
         primary.KeyFieldCount = 1;
         primary.KeyFields[0] = static_cast<uint16_t>(c.GetFieldPosByName("id") + 1);
         // The key is id, given by 1-based position; the walk after it shows the order the ids,
         // stored as 5, 3, 9, 1, 7, now come in.
         c.AddPrimaryIndex(primary, false, true, false);
         c.SetIndexName("");
         c.SetToBegin();
         return std::to_string(c.GetIndexCount()) + " " + Walk(c);
       }},
      {"verified with its steps and log", "people", false,
       [](TDataCursor& c, const std::string&) {
         std::vector<std::string> said;
         // Stepped progress and log lines go into one list, so the answer keeps their order
         // relative to each other.
         c.SetSteppedProgressCallback(&said, [](void* d, const std::string& step, uint16_t percent) {
           static_cast<std::vector<std::string>*>(d)->push_back(step + " " + std::to_string(percent));
         });
         c.SetLogCallback(&said, [](void* d, const std::string& line) {
           // Without the clock time of the line: the two runs are not in the same second.
           static_cast<std::vector<std::string>*>(d)->push_back(line.substr(0, line.find(" at ")));
         });
         // Exclusive is set on the still closed cursor, and RepairTable runs without OpenCursor.
         c.SetExclusive(true);
         std::string out = std::to_string(c.RepairTable(true, false, true, true, false, false));
         for (const std::string& line : said) out += " | " + line;
         return out;
       }},
      {"optimized", "people", false,
       [](TDataCursor& c, const std::string&) {
         c.SetExclusive(true);
         // Optimized on ByName while exclusive, then reopened shared and read from the start.
         c.OptimizeTable("ByName", true, true);
         c.SetExclusive(false);
         c.OpenCursor();
         c.SetToBegin();
         return Walk(c, 5);
       }},
      {"its header and size", "people", false,
       [](TDataCursor& c, const std::string&) {
         // The header is read while the cursor is still closed; the password is shown between
         // brackets so that an empty one still appears.
         TDataHeader header;
         std::string password;
         c.GetDataHeader(header, password);
         std::string out = std::to_string(header.RecordCount) + " " + std::to_string(header.FieldCount) + " " +
                           std::to_string(header.RecordLength) + " " + std::to_string(header.LastRecordID) + " [" +
                           password + "]";
         // Opened only for GetTableSize.
         c.OpenCursor();
         return out + " " + std::to_string(c.GetTableSize());
       }},
      {"records added, changed and deleted by block", "people", true,
       [](TDataCursor& c, const std::string&) {
         std::vector<uint8_t> record(c.GetRecordSize()), mark(static_cast<size_t>(c.GetBookmarkSize()));
         c.InitRecord(record.data());
         SetId(c, record, 700);
         SetName(c, record, "by block");
         int32_t added = 0;
         // The parameter values come from record, so the added record holds id 700 and "by block".
         std::vector<uint8_t> values = FieldValues(c, record);
         c.AddRecordBlock(added, values.data(), values.size(), record.data(), mark.data());
         std::string out = std::to_string(added) + " " + std::to_string(IdOf(c, record)) + " " + StateOf(c);
         // An update checks the caller's copy against the stored record's hash: the copy is read
         // back first, as a client holding a block would have it; the change travels in the
         // parameter values.
         c.RefreshRecordBlock(1, record.data(), mark.data());
         std::vector<uint8_t> changed = record;
         SetName(c, changed, "block changed");
         values = FieldValues(c, changed);
         int32_t updated = 0;
         // The parameter values carry the new name while record still holds the stored copy;
         // updated and the name read back from record show whether the change arrived.
         c.UpdateRecordBlock(updated, values.data(), values.size(), record.data(), mark.data());
         out += " | " + std::to_string(updated) + " " + NameOf(c, record);
         // An answer starting with "error" fails ExpectSameWithoutError and carries what was seen.
         if (updated != 1 || NameOf(c, record) != "block changed") return "error: the block update was refused: " + out;
         std::vector<uint8_t> records(3 * c.GetRecordSize()), marks(3 * mark.size());
         int32_t n = 3;
         // The first three records in the cursor's order are read into one block and deleted
         // together; deleted counts them.
         c.ReadFirstRecordBlock(n, records.data(), marks.data());
         int32_t deleted = 0;
         c.DeleteRecordBlock(n, deleted, records.data(), marks.data());
         return out + " | " + std::to_string(deleted) + " " + StateOf(c);
       }},
      {"a record copied, locked, let go and flushed", "people", true,
       [](TDataCursor& c, const std::string&) {
         std::vector<uint8_t> b(c.GetRecordSize()), copy(c.GetRecordSize());
         // Record 3 is chosen by number, and its clone's id is read from copy.
         c.SetToRecordNumber(3);
         c.GetCurrentRecord(b.data(), false);
         uint16_t result = c.CloneCurrentRecord(copy.data());
         std::string out = std::to_string(result) + " " + std::to_string(IdOf(c, copy));
         // Fetched again with the second argument true, then let go through UnlockRecord, with the
         // 32-bit value wire::Get32 reads at byte 1 of the record, and through CancelRecord.
         result = c.GetCurrentRecord(b.data(), true);
         c.UnlockRecord(static_cast<int32_t>(wire::Get32(b.data() + 1)));
         c.CancelRecord();
         c.FlushBuffers(true, false, true, true, false);
         return out + " | " + std::to_string(result) + " " + StateOf(c);
       }},
  };
  // The cases run in order on the same tables, so later cases see what earlier ones changed.
  ExpectEachSameWithoutError(cases);
}

// A table created from another's definitions, and a filter that the client's function decides
// while the server walks the table.
TEST_F(RemoteJobsTest, CreatedTablesAndCallbackFiltersAsLocally) {
  const TTableJob cases[] = {
      {"created like another, then filled", "made", false,
       [](TDataCursor& c, const std::string&) {
         // made does not exist yet; the cursor is closed and holds only the name.
         std::vector<TFieldDefinition> fields;
         {
           // The definitions are copied from people through a cursor of its own, freed before the
           // new table is made.
           TDataCursor* people = TDataCursor::Create(c.GetDataDirectory());
           people->SetTableName("people");
           people->OpenCursor();
           for (int p = 0; p < people->GetFieldCount(); ++p) fields.push_back(*people->GetFieldDefinitionByPos(p));
           TDataCursor::Free(people);
         }
         // Position 0 is a unique primary index on field 1, id; position 1 is ByScore, descending
         // on field 4, score; the text index slot gets its name, key size and compression.
         std::array<TIndexDefinition, kIndexPositions> indexes{};
         indexes[0].KeyFieldCount = 1;
         indexes[0].KeyFields[0] = 1;
         indexes[0].KeyUnique = true;
         indexes[1].IndexName = "ByScore";
         indexes[1].KeyFieldCount = 1;
         indexes[1].KeyFields[0] = 4;
         indexes[1].KeyDescendingFields[0] = true;
         indexes[kTextIndexPos].IndexName = kTextIndexName;
         indexes[kTextIndexPos].KeySize = 68;
         indexes[kTextIndexPos].KeyCompressionType = icFull;
         indexes[kTextIndexPos].NoKeyStatistics = true;
         c.SetExclusive(true);
         c.CreateTable(0, 2, 7, false, "", "made remotely", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                       fields, 1, indexes, false);
         c.SetExclusive(false);
         c.OpenCursor();
         std::vector<uint8_t> b(c.GetRecordSize());
         // Scores of 31.5, 10.5 and 21 go with ids 3, 1 and 2, so the descending ByScore walks 3,
         // 2, 1.
         for (int id : {3, 1, 2}) {
           c.InitRecord(b.data());
           SetId(c, b, id);
           const double score = id * 10.5;
           c.PutField(static_cast<uint16_t>(c.GetFieldPosByName("score") + 1), b.data(),
                      reinterpret_cast<const uint8_t*>(&score), false, false);
           c.AppendRecord(b.data(), false, true, false, false, false);
         }
         c.SetIndexName("ByScore");
         c.SetToBegin();
         std::string out = std::to_string(c.GetIndexCount()) + " " + Walk(c);
         // Made again without leave to replace it: refused.
         try {
           // The cursor is closed before the second CreateTable. The engine's error code joins the
           // answer, while " | made twice" would mean a second table was made.
           c.CloseCursor(false);
           c.SetExclusive(true);
           c.CreateTable(0, 2, 7, false, "", "again", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 1,
                         indexes, false);
           out += " | made twice";
         } catch (const ETRELSAEngineError& e) {
           out += " | " + std::to_string(e.ErrorCode());
         }
         return out;
       }},
      {"a filter the client's function decides", "people", true,
       [](TDataCursor& c, const std::string&) {
         // The cursor itself is the filter's data, so the callback can find id's Offset in each
         // record it is given.
         const int32_t handle = c.AddFilter(
             &c, nullptr, nullptr, false,
             [](void* data, int32_t, void* record, int32_t) {
               auto& cursor = *static_cast<TDataCursor*>(data);
               int32_t id = 0;
               std::memcpy(&id, static_cast<uint8_t*>(record) + cursor.GetFieldDefinitionByName("id")->Offset + 1, 4);
               // Passes multiples of 7: 7, 14, 21, 28, 35, 42, 49 and 56, eight of the sixty
               // people.
               return id % 7 == 0;
             },
             false, true, false, false);
         c.ActivateFilter(handle);
         c.SetToBegin();
         std::string out = Walk(c);
         // With the filter dropped, the two records from the start come back unfiltered.
         c.DropFilter(handle);
         c.SetToBegin();
         return out + " | " + Walk(c, 2);
       }},
  };
  ExpectEachSameWithoutError(cases);
}

// A table copied within its database, and one whose structure changes, with their progress.
TEST_F(RemoteJobsTest, CopiedAndAlteredTablesAsLocally) {
  const TTableJob cases[] = {
      {"copied with its indexes", "people", true,
       [](TDataCursor& c, const std::string& prefix) {
         // The destination by the name the session knows it by: the server's database name, or the
         // local directory's path.
         c.CopyTable(prefix.empty() ? "Main" : prefix.substr(0, prefix.size() - 1), "duplicate", true, true, true);
         // The copy is opened through the same directory; walking it by ByName shows the indexes
         // came along.
         TDataCursor* copy = TDataCursor::Create(c.GetDataDirectory());
         copy->SetTableName("duplicate");
         copy->OpenCursor();
         copy->SetIndexName("ByName");
         copy->SetToBegin();
         const std::string out = Walk(*copy, 4);
         TDataCursor::Free(copy);
         return out;
       }},
      {"a field made wider", "people", false,
       [](TDataCursor& c, const std::string&) {
         // The definitions are read from people itself, so only name's Length will differ.
         std::vector<TFieldDefinition> fields;
         {
           TDataCursor* people = TDataCursor::Create(c.GetDataDirectory());
           people->SetTableName("people");
           people->OpenCursor();
           for (int p = 0; p < people->GetFieldCount(); ++p) fields.push_back(*people->GetFieldDefinitionByPos(p));
           TDataCursor::Free(people);
         }
         for (TFieldDefinition& f : fields)
           if (f.FieldName == "name") {
             f.Length = 60;
             // SetFieldDataSize recomputes DataSize from the new Length, and the answer prints the
             // DataSize that results.
             SetFieldDataSize(f);
           }
         // The indexes are given again in full: the unique primary on field 1, id; ByName on field
         // 2, name; and the text index slot.
         std::array<TIndexDefinition, kIndexPositions> indexes{};
         indexes[0].KeyFieldCount = 1;
         indexes[0].KeyFields[0] = 1;
         indexes[0].KeyUnique = true;
         indexes[1].IndexName = "ByName";
         indexes[1].KeyFieldCount = 1;
         indexes[1].KeyFields[0] = 2;
         indexes[kTextIndexPos].IndexName = kTextIndexName;
         indexes[kTextIndexPos].KeySize = 68;
         indexes[kTextIndexPos].KeyCompressionType = icFull;
         indexes[kTextIndexPos].NoKeyStatistics = true;
         // Exclusive is set on the closed cursor before AlterTable and cleared again before
         // reopening.
         c.SetExclusive(true);
         c.AlterTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), true, true, false, fields, 1,
                      indexes);
         c.SetExclusive(false);
         c.OpenCursor();
         c.SetIndexName("ByName");
         c.SetToBegin();
         return std::to_string(c.GetFieldDefinitionByName("name")->DataSize) + " " + Walk(c, 3);
       }},
  };
  ExpectEachSameWithoutError(cases);
  // duplicate was copied before people was altered, so it holds all sixty rows, with the same
  // bytes on both sides.
  EXPECT_EQ(Rows(MainPath, "duplicate"), Rows(LocalPath, "duplicate"));
  EXPECT_EQ(Rows(MainPath, "duplicate").size(), 60u);
}

}  // namespace
