// Delimited text export and import: the file format both ways, headers, and hostile files (long,
// cut, NUL, UTF-16, bare CR) that must fail with the import error and leave exactly the records
// before the fault.
#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/engine/core/maint/maint_fixture.h"
#include "tests/support/temp_dir.h"

namespace mainttest {
namespace {

// goods: ID auto-increment (primary), Name string(20), Qty integer, Price float, Born date, Memo BLOB.
enum : uint16_t { gID = 1, gName = 2, gQty = 3, gPrice = 4, gBorn = 5, gMemo = 6 };

struct TGood {
  std::string Name;
  std::string Qty;    // as exported ("" blank)
  std::string Price;  // as exported with ',' decimals ("" blank)
  std::string Born;   // yyyy-mm-dd ("" blank)
};

// Makes the goods table in the directory.
void CreateGoodsIn(TDataDirectory* directory, const std::string& name) {
  std::vector<TFieldDefinition> fields = {Field(gID, "ID", ftInteger, 0, stAutoInc), Field(gName, "Name", ftString, 20),
                                          Field(gQty, "Qty", ftInteger), Field(gPrice, "Price", ftFloat),
                                          Field(gBorn, "Born", ftDate), Field(gMemo, "Memo", ftBlob, 0, stMemo)};
  fields[2].Default = "7";
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = writetest::Index("", {gID}, true, false);
  indexes[1] = writetest::Index("ByName", {gName}, true, false);
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(name);
  c->SetExclusive(true);
  c->CreateTable(0, 1, 0, false, "", "goods", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                 fields, 1, indexes, false);
  TDataCursor::Free(c);
}

class TextIOTest : public MaintTest {
 public:
  void CreateGoods(const std::string& name) {
    std::vector<TFieldDefinition> fields = {Field(gID, "ID", ftInteger, 0, stAutoInc), Field(gName, "Name", ftString, 20),
                                            Field(gQty, "Qty", ftInteger), Field(gPrice, "Price", ftFloat),
                                            Field(gBorn, "Born", ftDate), Field(gMemo, "Memo", ftBlob, 0, stMemo)};
    fields[2].Default = "7";
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = writetest::Index("", {gID}, true, false);
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "goods", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                   fields, 0, indexes, false);
    TDataCursor::Free(c);
  }

  // The cursor's definitions of the named fields ("" leaves a column without a field).
  static std::vector<const TFieldDefinition*> Fields(TDataCursor& c, const std::vector<std::string>& names) {
    std::vector<const TFieldDefinition*> list;
    for (const std::string& n : names) list.push_back(n.empty() ? nullptr : c.GetFieldDefinitionByName(n));
    return list;
  }

  int32_t Export(TDataCursor& c, const std::string& file, const std::vector<std::string>& names, bool headers) {
    return c.ExportTable(file, ';', headers, Fields(c, names), "yyyy-mm-dd", "hh:nn:ss", ',', false);
  }
  int32_t Import(TDataCursor& c, const std::string& file, const std::vector<std::string>& names, bool headers) {
    return c.ImportTable(file, ';', headers, Fields(c, names), "yyyy-mm-dd", "hh:nn:ss", ',', false);
  }

  void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // Every record's Name;Qty;Price;Born;Memo as exported (the export under test by its other cases).
  std::vector<std::string> Lines(const std::string& table) {
    TDataCursor* c = Open(table);
    const std::string file = Temp.File("dump.txt");
    Export(*c, file, {"Name", "Qty", "Price", "Born", "Memo"}, false);
    TDataCursor::Free(c);
    std::vector<std::string> lines;
    const std::string text = ReadText(file);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // Runs an import of Text into a fresh goods table; the error caught, if any.
  struct TOutcome {
    int32_t Count = -1;
    int Code = 0;
    std::string Message;
    int32_t Line = 0;
    int32_t Column = 0;
    std::vector<std::string> Rows;
  };
  TOutcome RunImport(const std::string& text, const std::vector<std::string>& names, bool headers = false) {
    static int n = 0;
    const std::string table = "imp" + std::to_string(++n);
    CreateGoods(table);
    const std::string file = Temp.File(table + ".txt");
    WriteText(file, text);
    TOutcome outcome;
    TDataCursor* c = Open(table);
    try {
      outcome.Count = Import(*c, file, names, headers);
    } catch (const ETRELSAEngineError& e) {
      outcome.Code = e.ErrorCode();
      outcome.Message = e.ErrorMessage();
      outcome.Line = e.ErrorLine();
      outcome.Column = e.ErrorColumn();
    }
    TDataCursor::Free(c);
    outcome.Rows = Lines(table);
    return outcome;
  }
};

TEST_F(TextIOTest, ExportWritesTheFormatAndImportRestoresIt) {
  CreateGoods("src");
  TDataCursor* c = Open("src");
  const std::string file = Temp.File("goods.txt");
  WriteText(file, "He said \"\"hi\"\";3;2,5;2024-02-29;ignored\r\n;;;;\r\nplain;;;1999-12-31;\r\n");
  ASSERT_EQ(Import(*c, file, {"Name", "Qty", "Price", "Born", "Memo"}, false), 3);

  const std::string out = Temp.File("out.txt");
  EXPECT_EQ(Export(*c, out, {"Name", "Qty", "Price", "Born", "Memo"}, true), 3);
  TDataCursor::Free(c);
  // Inner quotes doubled, a blank field empty, defaults kept (Qty 7), the BLOB column empty.
  EXPECT_EQ(ReadText(out),
            "Name;Qty;Price;Born;Memo\r\n"
            "\"He said \"\"hi\"\"\";3;2,5;2024-02-29;\r\n"
            ";7;;;\r\n"
            "\"plain\";7;;1999-12-31;\r\n");

  // The exported file, headers and all, loads back to the same records.
  CreateGoods("dst");
  TDataCursor* d = Open("dst");
  EXPECT_EQ(d->ImportTable(out, ';', true, {}, "yyyy-mm-dd", "hh:nn:ss", ',', false), 3);
  TDataCursor::Free(d);
  EXPECT_EQ(Lines("dst"), Lines("src"));
  EXPECT_EQ(Lines("dst")[0], "\"He said \"\"hi\"\"\";3;2,5;2024-02-29;");
}

TEST_F(TextIOTest, ExportFollowsTheOrderAndReportsProgress) {
  CreateGoods("src");
  TDataCursor* c = Open("src");
  const std::string file = Temp.File("goods.txt");
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "n" + std::to_string(i) + ";" + std::to_string(i) + "\r\n";
  WriteText(file, text);
  ASSERT_EQ(Import(*c, file, {"Name", "Qty"}, false), 50);
  std::vector<uint16_t> reports;
  struct TSink {
    static void Progress(void* data, uint16_t percent) {
      static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
    }
  };
  c->SetProgressCallback(&reports, &TSink::Progress);
  const std::string out = Temp.File("out.txt");
  EXPECT_EQ(c->ExportTable(out, ',', false, Fields(*c, {"Qty"}), "", "", '.', true), 50);
  TDataCursor::Free(c);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(ReadText(out).substr(0, 9), "1\r\n2\r\n3\r\n");
}

TEST_F(TextIOTest, ExportWithoutFieldsFails) {
  CreateGoods("src");
  TDataCursor* c = Open("src");
  try {
    c->ExportTable(Temp.File("x.txt"), ',', false, {}, "", "", '.', false);
    ADD_FAILURE() << "no error";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_EXPORTERROR);
    EXPECT_EQ(e.ErrorMessage(), "No fields specified for export data");
  }
  TDataCursor::Free(c);
}

TEST_F(TextIOTest, ImportLines) {
  const std::vector<std::string> cols = {"Name", "Qty"};
  struct TCase {
    const char* What;
    std::string Text;
    std::vector<std::string> Rows;
  };
  const std::vector<TCase> cases = {
      {"a line of delimiters gives defaults", ";\r\n", {";7;;;"}},
      {"an empty line appends nothing", "\r\n\r\na;1\r\n", {"\"a\";1;;;"}},
      {"a last line without CR LF", "a;1\r\nb;2", {"\"a\";1;;;", "\"b\";2;;;"}},
      {"bare LF ends a line", "a;1\nb;2\n", {"\"a\";1;;;", "\"b\";2;;;"}},
      {"single quotes and blanks before a value", "  'it''s';  4\r\n", {"\"it's\";4;;;"}},
      {"an empty quoted value keeps the default", "\"\";\"\"\r\n", {";7;;;"}},
      {"an empty file imports nothing", "", {}},
      {"a BLOB column is ignored", "x;1;blob data\r\n", {"\"x\";1;;;"}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    std::vector<std::string> names = cols;
    if (std::string(t.What).find("BLOB") != std::string::npos) names.push_back("Memo");
    const TOutcome o = RunImport(t.Text, names);
    EXPECT_EQ(o.Code, 0) << o.Message;
    EXPECT_EQ(o.Count, static_cast<int32_t>(t.Rows.size()));
    EXPECT_EQ(o.Rows, t.Rows);
  }
}

TEST_F(TextIOTest, ImportErrorsKeepTheRecordsBefore) {
  struct TCase {
    const char* What;
    std::string Text;
    int Code;
    std::string Message;
    int32_t Line;
    size_t RowsKept;
  };
  const std::string utf16 = std::string("\xFF\xFE" "a\0;\0" "1\0\r\0\n\0", 12);
  const std::vector<TCase> cases = {
      {"an extra value", "a;1\r\nb;2;3\r\n", TRELSA_IMPORTERROR, "Invalid number of fields in import data", 2, 1},
      {"a value that does not convert", "a;1\r\nb;x\r\n", TRELSA_IMPORTERROR,
       "Invalid expression x found  in import data", 2, 1},
      {"CR without LF", "a;1\r\nb;2\rc;3\r\n", TRELSA_IMPORTERROR, "Expected \n but instead found c in import data", 2,
       1},
      {"an unclosed quote", "a;1\r\n\"b;2\r\n", TRELSA_IMPORTERROR, "Missing \" in import data", 2, 1},
      {"a NUL inside the data", std::string("a;1\r\nb;\0" "2\r\n", 10), TRELSA_IMPORTERROR,
       "Invalid expression  found  in import data", 2, 1},
      {"UTF-16 text", utf16, TRELSA_IMPORTERROR, "Invalid expression  found  in import data", 1, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    const TOutcome o = RunImport(t.Text, {"Name", "Qty"});
    EXPECT_EQ(o.Code, t.Code);
    if (!t.Message.empty()) {
      EXPECT_EQ(o.Message, t.Message);
    }
    EXPECT_EQ(o.Line, t.Line);
    EXPECT_EQ(o.Rows.size(), t.RowsKept);
  }
}

TEST_F(TextIOTest, ImportHeaders) {
  TOutcome o = RunImport("Qty;Name\r\n5;x\r\n", {}, true);
  EXPECT_EQ(o.Count, 1) << o.Message;
  EXPECT_EQ(o.Rows, std::vector<std::string>{"\"x\";5;;;"});

  o = RunImport("Qty;Colour\r\n5;x\r\n", {}, true);
  EXPECT_EQ(o.Code, TRELSA_OUTOFRANGE);
  EXPECT_TRUE(o.Rows.empty());

  // A byte-order mark is part of the first name.
  o = RunImport("\xEF\xBB\xBFName\r\nx\r\n", {}, true);
  EXPECT_EQ(o.Code, TRELSA_OUTOFRANGE);

  o = RunImport("\r\nx\r\n", {}, true);
  EXPECT_EQ(o.Code, TRELSA_IMPORTERROR);
  EXPECT_EQ(o.Message, "No fields specified in import data");

  o = RunImport("x\r\n", {}, false);
  EXPECT_EQ(o.Code, TRELSA_IMPORTERROR);
  EXPECT_EQ(o.Message, "No fields specified in import data");
}

TEST_F(TextIOTest, ImportPiecesOf64KB) {
  // 12-byte lines: 5461 whole lines fill the first piece, the 5462nd is carried into the second.
  auto line = [](int i) {
    std::string n = std::to_string(i);
    return "n" + std::string(7 - n.size(), '0') + n + ";1\r\n";
  };
  std::string text;
  for (int i = 1; i <= 6000; ++i) text += line(i);
  ASSERT_EQ(line(1).size(), 12u);
  text += "bad;x\r\n";
  TOutcome o = RunImport(text, {"Name", "Qty"});
  EXPECT_EQ(o.Code, TRELSA_IMPORTERROR);
  EXPECT_EQ(o.Line, 6001 - 5461);  // counted within its piece
  EXPECT_EQ(o.Column, 5);
  EXPECT_EQ(o.Rows.size(), 6000u);

  // A line longer than a piece.
  o = RunImport("a;1\r\n" + std::string(70000, 'z') + ";2\r\n", {"Name", "Qty"});
  EXPECT_EQ(o.Code, TRELSA_IMPORTERROR);
  EXPECT_EQ(o.Message.rfind("Invalid expression", 0), 0u) << o.Message;
  EXPECT_EQ(o.Rows.size(), 1u);

  // A CR LF split by the end of a piece still ends its line.
  o = RunImport("a;1\n" + std::string(65529, 'q') + ";2\r\nb;3\r\n", {"Name", "Qty"});
  EXPECT_EQ(o.Code, 0) << o.Message;
  EXPECT_EQ(o.Count, 3);
}

// ---- Imports into a table that another process reads ----

// An engine of the process's own, made after the fork, so that its lock file and table files are
// its own open files and its locks exclude the other process's.
class TProcessEngine {
 public:
  explicit TProcessEngine(const std::string& path) {
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    // Ample: a writer that held the table for the whole import would still run into this.
    FScope.Engine().SetReadLockRetries(3000);
    FScope.Engine().SetWriteLockRetries(3000);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    session->SetLockRetries(200);
    session->SetLockWait(1);
    Directory = session->OpenDataDirectory("Data", path, false, false, false);
  }
  ~TProcessEngine() { FScope.Engine().Reset(); }
  TProcessEngine(const TProcessEngine&) = delete;
  TProcessEngine& operator=(const TProcessEngine&) = delete;
  TDataCursor* Open(const std::string& table) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(table);
    c->OpenCursor();
    return c;
  }
  TDataDirectory* Directory = nullptr;

 private:
  TEngineInstanceScope FScope;
};

int32_t ImportNameQty(TDataCursor& c, const std::string& file) {
  return c.ImportTable(file, ';', false, {c.GetFieldDefinitionByName("Name"), c.GetFieldDefinitionByName("Qty")},
                       "yyyy-mm-dd", "hh:nn:ss", ',', false);
}

// 12-byte lines: 5461 whole lines fill the first 64 KB piece of the file.
std::string NameOf(int i) {
  const std::string n = std::to_string(i);
  return "n" + std::string(7 - n.size(), '0') + n;
}
std::string LineOf(int i) { return NameOf(i) + ";1\r\n"; }
constexpr int kFirstPiece = 5461;

// Under the table's read lock: the record count, and whether the records are exactly the first
// that many lines of the file, each whole, in order.
bool ReadWholePrefix(TDataCursor& c, int64_t& count) {
  c.ReadLockTable();
  count = c.GetRecordCount();
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  std::vector<uint8_t> value(64, 0);
  int64_t seen = 0;
  bool whole = true;
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    ++seen;
    bool blank = true;
    value.assign(64, 0);
    c.GetField(gName, record.data(), value.data(), blank);
    const std::string name = blank ? "" : reinterpret_cast<const char*>(value.data());
    c.GetField(gQty, record.data(), value.data(), blank);
    if (name != NameOf(static_cast<int>(seen)) || blank || DecodeInt32(value.data()) != 1) whole = false;
  }
  c.ReadUnlockTable();
  return whole && seen == count;
}

TEST(TextImportProcesses, AReaderBesideASharedImportSeesWholeBatchesOnly) {
  testsupport::TempDir temp;
  constexpr int kLines = 12000;
  {
    TProcessEngine engine(temp.Path().string());
    CreateGoodsIn(engine.Directory, "goods");
  }
  std::string text;
  for (int i = 1; i <= kLines; ++i) text += LineOf(i);
  const std::string file = temp.File("goods.txt");
  WriteBytes(file, std::vector<uint8_t>(text.begin(), text.end()));

  // The reader reads the table over and over until the import is complete. Told that the import
  // reported progress, it must find exactly the first piece's records.
  coretest::TPartner reader([&](coretest::TPartner& self) {
    TProcessEngine engine(temp.Path().string());
    TDataCursor* c = engine.Open("goods");
    self.Signal();
    if (!self.Wait()) return 3;
    int64_t count = 0;
    if (!ReadWholePrefix(*c, count)) return 4;
    if (count != kFirstPiece) return 5;
    self.Signal();
    // Bounded: the importer could stop without this process noticing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (count < kLines) {
      // A moment between reads leaves the writer room to take its lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!ReadWholePrefix(*c, count)) return 6;
      if (std::chrono::steady_clock::now() > deadline) return 7;
    }
    TDataCursor::Free(c);
    return count == kLines ? 0 : 8;
  });
  ASSERT_TRUE(reader.Wait());

  TProcessEngine engine(temp.Path().string());
  TDataCursor* c = engine.Open("goods");
  struct TPause {
    coretest::TPartner* Reader;
    bool Asked = false;
    bool Answered = false;
    static void Progress(void* data, uint16_t percent) {
      auto* self = static_cast<TPause*>(data);
      if (self->Asked || percent == 0 || percent >= 100) return;
      self->Asked = true;
      self->Reader->Signal();
      self->Answered = self->Reader->Wait();
    }
  } pause{&reader};
  c->SetProgressCallback(&pause, &TPause::Progress);
  EXPECT_EQ(ImportNameQty(*c, file), kLines);
  TDataCursor::Free(c);
  EXPECT_TRUE(pause.Asked);
  EXPECT_TRUE(pause.Answered);
  EXPECT_EQ(reader.Join(), 0);
}

TEST(TextImportProcesses, AFailureInsideABatchLeavesExactlyTheRecordsBeforeIt) {
  struct TCase {
    const char* What;
    std::string Fault;  // the line after the good ones
    int Code;
  };
  const std::vector<TCase> cases = {
      {"a value that does not convert", "bad;x\r\n", TRELSA_IMPORTERROR},
      {"a key already in the table", NameOf(5) + ";1\r\n", TRELSA_KEYVIOL},
  };
  constexpr int kGood = 150;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    testsupport::TempDir temp;
    {
      TProcessEngine engine(temp.Path().string());
      CreateGoodsIn(engine.Directory, "goods");
    }
    std::string text;
    for (int i = 1; i <= kGood; ++i) text += LineOf(i);
    text += t.Fault + LineOf(kGood + 1);
    const std::string file = temp.File("goods.txt");
    WriteBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string more = temp.File("more.txt");
    const std::string moreText = LineOf(kGood + 1);
    WriteBytes(more, std::vector<uint8_t>(moreText.begin(), moreText.end()));

    // Another process finds the records before the fault, and can write at once: the importer's
    // cursor, still open, holds no lock.
    coretest::TPartner other([&](coretest::TPartner& self) {
      if (!self.Wait()) return 3;
      TProcessEngine engine(temp.Path().string());
      TDataCursor* c = engine.Open("goods");
      int64_t count = 0;
      if (!ReadWholePrefix(*c, count)) return 4;
      if (count != kGood) return 5;
      if (ImportNameQty(*c, more) != 1) return 6;
      TDataCursor::Free(c);
      self.Signal();
      return 0;
    });
    TProcessEngine engine(temp.Path().string());
    TDataCursor* c = engine.Open("goods");
    EXPECT_EQ(coretest::RaisedCode([&] { ImportNameQty(*c, file); }), t.Code);
    other.Signal();
    EXPECT_TRUE(other.Wait());
    EXPECT_EQ(other.Join(), 0);
    int64_t count = 0;
    EXPECT_TRUE(ReadWholePrefix(*c, count));
    EXPECT_EQ(count, kGood + 1);
    TDataCursor::Free(c);
  }
}

}  // namespace
}  // namespace mainttest
