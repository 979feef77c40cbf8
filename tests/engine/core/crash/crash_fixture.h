// The table of the crash tests and what checks it: a stock table with an auto-increment primary
// key, a unique and a non-unique index, a full-text index and two BLOB fields; its rows and their
// BLOB values made from seeds; append, modify and delete as an application does them; and the
// checks that a table holds exactly a model's rows, that every index holds each record once in
// order and finds it, and that the next appends continue the numbering.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "tests/engine/core/cursor_write_fixture.h"

namespace crashtest {

using namespace trelsa;

// ---- The table ----------------------------------------------------------------------------------

constexpr const char* kTable = "stock";
// Field numbers (1-based) and positions (0-based) of stock.
enum : uint16_t { fnID = 1, fnCode, fnName, fnQty, fnNote, fnMemo, fnData };
constexpr int kPosID = 0, kPosCode = 1, kPosName = 2, kPosQty = 3, kPosNote = 4;
constexpr uint8_t kByID = 0, kByCode = 1, kByName = 2;

inline const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = {"APPLE", "COPPER", "RIVER",  "FALCON", "MEADOW",  "VIOLET",
                                                 "HARBOR", "CINDER", "QUARTZ", "WILLOW", "LANTERN", "EMBER"};
  return words;
}

using writetest::Field;
using writetest::Index;

// stock: ID auto-increment (primary), Code (unique "ByCode"), Name (non-unique, case-insensitive
// "ByName"), Qty, Note (full-text), Memo (memo BLOB), Data (binary BLOB). Small pages and blocks, so
// that trees split often and BLOBs span chains of blocks.
inline void CreateStock(TDataDirectory* directory, const std::string& name = kTable) {
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {fnID}, true, false);
  indexes[1] = Index("ByCode", {fnCode}, true, false);
  indexes[2] = Index("ByName", {fnName}, false, true);
  TIndexDefinition text = Index("Sys Text", {fnNote}, false, false);
  text.KeySize = 68;
  text.KeyCompressionType = 3;
  text.NoKeyStatistics = true;
  indexes[kTextIndexPos] = text;
  std::vector<TFieldDefinition> fields = {Field(fnID, "ID", ftInteger, 0, 29), Field(fnCode, "Code", ftString, 14),
                                          Field(fnName, "Name", ftString, 12), Field(fnQty, "Qty", ftInteger),
                                          Field(fnNote, "Note", ftString, 40), Field(fnMemo, "Memo", ftBlob, 0, 22),
                                          Field(fnData, "Data", ftBlob)};
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(name);
  c->SetExclusive(true);
  c->CreateTable(0, 1, 0, false, "", "kill harness", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields,
                 2, indexes, false);
  TDataCursor::Free(c);
}

// ---- Rows and their BLOB values -----------------------------------------------------------------

struct TRowValue {
  int32_t ID = 0;
  std::string Code;
  std::string Name;
  int32_t Qty = 0;
  std::string Note;
  uint32_t MemoSeed = 0;
  int32_t MemoLength = 0;
  uint32_t DataSeed = 0;
  int32_t DataLength = 0;
};

inline TRowValue WithID(int32_t id) {
  TRowValue row;
  row.ID = id;
  return row;
}

inline std::string Describe(const TRowValue& r) {
  return "{ID " + std::to_string(r.ID) + ", " + r.Code + ", " + r.Name + ", " + std::to_string(r.Qty) + ", '" +
         r.Note + "', memo " + std::to_string(r.MemoSeed) + "/" + std::to_string(r.MemoLength) + ", data " +
         std::to_string(r.DataSeed) + "/" + std::to_string(r.DataLength) + "}";
}

inline std::string MemoText(uint32_t seed, int32_t length) {
  std::string s(static_cast<size_t>(length), ' ');
  uint32_t x = seed * 2654435761u + 1;
  for (int32_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t v = (x >> 16) % 28;
    s[static_cast<size_t>(i)] = v >= 26 ? ' ' : static_cast<char>('a' + v);
  }
  return s;
}

inline std::string DataBytes(uint32_t seed, int32_t length) {
  std::string s(static_cast<size_t>(length), '\0');
  uint32_t x = seed ^ 0x9e3779b9u;
  for (int32_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[static_cast<size_t>(i)] = static_cast<char>(x & 0xff);
  }
  return s;
}

// The record's RecordID (internal, unique per record) from a record buffer.
inline int32_t RecordIDOf(const std::vector<uint8_t>& record) { return TDataCursor::GetRecordID(record.data()); }

inline int32_t IntAt(TDataCursor& c, const std::vector<uint8_t>& r, int pos) {
  return DecodeInt32(r.data() + c.GetFieldDefinitionByPos(pos)->Offset + 1);
}

inline std::string TextAt(TDataCursor& c, const std::vector<uint8_t>& r, int pos) {
  const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
  if (r[f->Offset] == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(r.data() + f->Offset + 1));
}

inline void PutInt(TDataCursor& c, std::vector<uint8_t>& r, int pos, int32_t v) {
  const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
  r[f->Offset] = 1;
  EncodeInt32(r.data() + f->Offset + 1, v);
}

inline void PutText(TDataCursor& c, std::vector<uint8_t>& r, int pos, const std::string& s) {
  const TFieldDefinition* f = c.GetFieldDefinitionByPos(pos);
  std::memset(r.data() + f->Offset, 0, static_cast<size_t>(f->DataSize) + 1);
  if (s.empty()) return;
  r[f->Offset] = 1;
  std::memcpy(r.data() + f->Offset + 1, s.data(), std::min<size_t>(s.size(), f->DataSize - 1));
}

inline void SetBlob(TDataCursor& c, std::vector<uint8_t>& record, uint16_t field, const std::string& value) {
  int32_t size = 0;
  c.OpenBlob(field, record.data(), 2, false, false, size);
  c.TruncateBlob(field, record.data(), 0, false);
  if (!value.empty())
    c.PutBlob(field, record.data(), 0, reinterpret_cast<const uint8_t*>(value.data()),
              static_cast<int32_t>(value.size()), false);
}

inline std::string ReadBlob(TDataCursor& c, std::vector<uint8_t> record, uint16_t field) {
  int32_t size = 0;
  c.OpenBlob(field, record.data(), 1, false, false, size);
  std::string value(static_cast<size_t>(std::max(size, 0)), '\0');
  int32_t got = 0;
  if (size > 0)
    c.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, false);
  c.FreeBlob(field, record.data(), false, false);
  value.resize(static_cast<size_t>(got));
  return value;
}

// Fills a record buffer with a row's plain fields (ID left blank for the table to number).
inline std::vector<uint8_t> RecordOf(TDataCursor& c, const TRowValue& row) {
  std::vector<uint8_t> b(c.GetRecordSize(), 0);
  if (row.ID != 0) PutInt(c, b, kPosID, row.ID);
  PutText(c, b, kPosCode, row.Code);
  PutText(c, b, kPosName, row.Name);
  PutInt(c, b, kPosQty, row.Qty);
  PutText(c, b, kPosNote, row.Note);
  return b;
}

// Positions the cursor on the record of a code through ByCode; false when there is none.
inline bool FindByCode(TDataCursor& c, const std::string& code) {
  c.SetIndexPos(kByCode);
  TRowValue probe;
  probe.Code = code;
  std::vector<uint8_t> key = RecordOf(c, probe);
  return c.Find(false, key.data(), 1, false, 0, nullptr);
}

// Appends a row with its BLOBs; returns the ID the table gave it.
inline int32_t AppendRow(TDataCursor& c, const TRowValue& row) {
  std::vector<uint8_t> b = RecordOf(c, row);
  SetBlob(c, b, fnMemo, MemoText(row.MemoSeed, row.MemoLength));
  SetBlob(c, b, fnData, DataBytes(row.DataSeed, row.DataLength));
  // The application closes its BLOB streams once the record is posted, or the post failed.
  try {
    c.AppendRecord(b.data(), true, true, false, false, false);
  } catch (...) {
    c.FreeBlob(fnMemo, b.data(), false, false);
    c.FreeBlob(fnData, b.data(), false, false);
    throw;
  }
  c.FreeBlob(fnMemo, b.data(), false, false);
  c.FreeBlob(fnData, b.data(), false, false);
  return IntAt(c, c.GetCurrentRecord(), kPosID);
}

// Rewrites every value but the code (and the ID) of the record of row.Code.
inline void ModifyRow(TDataCursor& c, const TRowValue& row) {
  if (!FindByCode(c, row.Code)) throw std::runtime_error("modify: no record of code " + row.Code);
  std::vector<uint8_t> edit(c.GetCurrentRecord());
  if (c.GetCurrentRecord(edit.data(), true) != 0) throw std::runtime_error("modify: record not read");
  PutText(c, edit, kPosName, row.Name);
  PutInt(c, edit, kPosQty, row.Qty);
  PutText(c, edit, kPosNote, row.Note);
  SetBlob(c, edit, fnMemo, MemoText(row.MemoSeed, row.MemoLength));
  SetBlob(c, edit, fnData, DataBytes(row.DataSeed, row.DataLength));
  try {
    c.ModifyRecord(edit.data(), true, true, false);
  } catch (...) {
    c.FreeBlob(fnMemo, edit.data(), false, false);
    c.FreeBlob(fnData, edit.data(), false, false);
    throw;
  }
  c.FreeBlob(fnMemo, edit.data(), false, false);
  c.FreeBlob(fnData, edit.data(), false, false);
}

inline void DeleteRow(TDataCursor& c, const std::string& code) {
  if (!FindByCode(c, code)) throw std::runtime_error("delete: no record of code " + code);
  std::vector<uint8_t> current(c.GetCurrentRecord());
  c.DeleteRecord(current.data(), true);
}

// ---- An engine of one process -------------------------------------------------------------------

// An engine of its own, with a session maker and the engine's table files: one per process, made
// after a fork (never copied across one), or one per round in the test's own process.
class THarnessEngine {
 public:
  // Kinds: the table file layer to use (the engine's own when null).
  explicit THarnessEngine(const std::string& path, bool smallCache = false, ITableFileKinds* kinds = nullptr)
      : FPath(path) {
    TDataEngine& engine = FScope.Engine();
    engine.Initialize("trelsa.lck");
    RegisterDataSessionFactory(engine);
    SetTableFileKinds(kinds);
    engine.SetWriteLockRetries(60000);
    engine.SetReadLockRetries(60000);
    engine.SetTransLockRetries(60000);
    if (smallCache) {
      // Few buffers: an exclusive writer's cache must write blocks to make room between flushes.
      engine.SetMaxDataBufferCount(8);
      engine.SetMaxIndexBufferCount(6);
      engine.SetMaxBlobBufferCount(6);
    }
  }
  ~THarnessEngine() {
    FScope.Engine().Reset();
    SetTableFileKinds(nullptr);
  }
  THarnessEngine(const THarnessEngine&) = delete;
  THarnessEngine& operator=(const THarnessEngine&) = delete;

  // A new session with the database open (by default the engine's own folder).
  TDataDirectory* NewDirectory(const std::string& path = std::string()) {
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    session->SetLockRetries(255);
    session->SetLockWait(1);
    return session->OpenDataDirectory("Data", path.empty() ? FPath : path, false, false, false);
  }
  TDataEngine& Engine() { return FScope.Engine(); }

 private:
  std::string FPath;
  TEngineInstanceScope FScope;
};

inline TDataCursor* OpenStock(TDataDirectory* directory, bool exclusive) {
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(kTable);
  c->SetExclusive(exclusive);
  c->OpenCursor();
  return c;
}

struct TCursorFree {
  void operator()(TDataCursor* c) const { TDataCursor::Free(c); }
};
using TCursorPtr = std::unique_ptr<TDataCursor, TCursorFree>;

inline std::vector<std::vector<uint8_t>> Walk(TDataCursor& c, uint8_t indexPos) {
  c.SetIndexPos(indexPos);
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint8_t> buffer(c.GetRecordSize());
  c.SetToBegin();
  while (c.GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
  return records;
}

inline std::vector<std::string> LiveCodes(TDataCursor& c) {
  std::vector<std::string> codes;
  for (const auto& r : Walk(c, kByCode)) codes.push_back(TextAt(c, r, kPosCode));
  return codes;
}

enum : uint32_t { opAppend = 1, opModify, opDelete };

using TModel = std::map<std::string, TRowValue>;

inline void Apply(TModel& model, uint32_t op, const TRowValue& row) {
  if (op == opDelete)
    model.erase(row.Code);
  else if (op == opAppend)
    model[row.Code] = row;
  else
  {
    const int32_t id = model[row.Code].ID;
    model[row.Code] = row;
    model[row.Code].ID = id;
  }
}

// Whether the table's journal holds a valid journal (its header's state word), read straight from
// the file as the dead writer left it.
inline bool JournalIsValid(const std::string& path, const std::string& table = kTable) {
  std::FILE* f = std::fopen((path + table + ".dat-journal").c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t header[12] = {};
  const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  return read && header[8] == 1;
}

// Reads a stock table back and checks it against a model of its rows.
class TStockChecker {
 public:
  // The table as it is: every record of the physical order by code, with its BLOBs read back.
  // Duplicate codes, unreadable BLOBs and records in the wrong state are failures.
  TModel ReadTable(TDataCursor& c) {
    // Without strict change detection a session sees other writers' work once it looks for it.
    c.Refresh();
    TModel rows;
    for (const auto& r : Walk(c, kPhysicalOrderPos)) {
      TRowValue row;
      row.ID = IntAt(c, r, kPosID);
      row.Code = TextAt(c, r, kPosCode);
      row.Name = TextAt(c, r, kPosName);
      row.Qty = IntAt(c, r, kPosQty);
      row.Note = TextAt(c, r, kPosNote);
      const std::string memo = ReadBlob(c, r, fnMemo);
      const std::string data = ReadBlob(c, r, fnData);
      // The BLOB values are known only through the expected rows: kept here as their lengths and a
      // digest-free comparison below.
      row.MemoLength = static_cast<int32_t>(memo.size());
      row.DataLength = static_cast<int32_t>(data.size());
      FMemo[row.Code] = memo;
      FData[row.Code] = data;
      if (!rows.emplace(row.Code, row).second) ADD_FAILURE() << "code " << row.Code << " twice in the physical order";
    }
    return rows;
  }

  // Whether the table's rows are those of the model, BLOB contents included; lists the differences.
  bool Matches(const TModel& table, const TModel& model, std::string* differences) {
    int listed = 0;
    auto note = [&](const std::string& line) {
      if (differences != nullptr && listed++ < 12) *differences += "  " + line + "\n";
    };
    bool same = true;
    for (const auto& [code, expected] : model) {
      auto it = table.find(code);
      if (it == table.end()) {
        note("missing " + Describe(expected));
        same = false;
        continue;
      }
      const TRowValue& got = it->second;
      const bool values = got.ID == expected.ID && got.Name == expected.Name && got.Qty == expected.Qty &&
                          got.Note == expected.Note;
      const bool blobs = FMemo[code] == MemoText(expected.MemoSeed, expected.MemoLength) &&
                         FData[code] == DataBytes(expected.DataSeed, expected.DataLength);
      if (!values || !blobs) {
        note("differs: expected " + Describe(expected) + (blobs ? "" : " (BLOBs differ)") + ", found ID " +
             std::to_string(got.ID) + ", " + got.Name + ", " + std::to_string(got.Qty) + ", '" + got.Note + "'");
        same = false;
      }
    }
    for (const auto& [code, got] : table) {
      if (model.count(code) == 0) {
        note("unexpected " + code + " ID " + std::to_string(got.ID));
        same = false;
      }
    }
    return same;
  }

  // Every index holds every record once, in key order, and finds each record of the model; the
  // full-text index holds each record's words and no other words of the vocabulary.
  void CheckIndexes(TDataCursor& c, const TModel& model) {
    c.Refresh();
    std::vector<uint8_t> a(kKeyBufferSize), b(kKeyBufferSize);
    for (uint8_t p : {kByID, kByCode, kByName}) {
      const auto records = Walk(c, p);
      EXPECT_EQ(records.size(), model.size()) << "records in index " << int(p);
      std::set<int32_t> ids;
      for (size_t i = 0; i < records.size(); ++i) {
        if (!ids.insert(RecordIDOf(records[i])).second) ADD_FAILURE() << "a record twice in index " << int(p);
        if (i == 0) continue;
        c.GetKeyValues(records[i - 1].data(), a.data());
        c.GetKeyValues(records[i].data(), b.data());
        if (c.CompareKeys(a.data(), b.data(), c.GetKeySize()) >= 0) ADD_FAILURE() << "keys out of order in index " << int(p);
      }
    }
    EXPECT_EQ(c.GetDataTable()->GetRecordCount(), static_cast<int32_t>(model.size()));
    std::map<std::string, int32_t> recordIDs;
    for (const auto& [code, row] : model) {
      c.SetIndexPos(kByID);
      std::vector<uint8_t> key = RecordOf(c, WithID(row.ID));
      if (!c.Find(false, key.data(), 1, false, 0, nullptr) || TextAt(c, c.GetCurrentRecord(), kPosCode) != code) {
        ADD_FAILURE() << "ID " << row.ID << " (" << code << ") not found through the primary index";
        continue;
      }
      recordIDs[code] = RecordIDOf(c.GetCurrentRecord());
      if (!FindByCode(c, code) || IntAt(c, c.GetCurrentRecord(), kPosID) != row.ID)
        ADD_FAILURE() << code << " not found through ByCode";
      c.SetIndexPos(kByName);
      TRowValue probe;
      probe.Name = row.Name;
      key = RecordOf(c, probe);
      bool found = false;
      if (c.Find(false, key.data(), 1, false, 0, nullptr)) {
        std::vector<uint8_t> current = c.GetCurrentRecord();
        std::vector<uint8_t> next(c.GetRecordSize());
        while (!found && TextAt(c, current, kPosName) == row.Name) {
          found = IntAt(c, current, kPosID) == row.ID;
          if (found || c.GetNextRecord(next.data()) != 0) break;
          current = next;
        }
      }
      if (!found) ADD_FAILURE() << code << " not found through ByName (" << row.Name << ")";
    }
    c.SelectIndexPos(kTextIndexPos);
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    const std::vector<std::string>& words = Vocabulary();
    for (const auto& [code, row] : model) {
      if (recordIDs.count(code) == 0) continue;
      // The record's own words, and the two after them in the vocabulary, which a modify may have
      // left behind.
      std::vector<std::string> probe;
      for (size_t w = 0; w < words.size(); ++w) {
        const size_t next = (w + words.size() - 1) % words.size();
        const size_t second = (w + words.size() - 2) % words.size();
        if (row.Note.find(words[w]) != std::string::npos || row.Note.find(words[next]) != std::string::npos ||
            row.Note.find(words[second]) != std::string::npos)
          probe.push_back(words[w]);
      }
      for (const std::string& word : probe) {
        const bool expected = row.Note.find(word) != std::string::npos;
        TDataCursor::BuildTextKey(fnNote, word, recordIDs[code], key.data());
        if (c.SearchKey(key.data()) != expected)
          ADD_FAILURE() << "word " << word << (expected ? " missing for " : " left over for ") << code;
      }
    }
    c.SetIndexPos(kByID);
  }

  // Appends rows after the checks: they succeed, continue the auto-increment values and record IDs,
  // and are found again.
  void AppendAfter(TDataCursor& c, TModel& model, int32_t& maxID, const std::string& prefix, std::mt19937& random) {
    int32_t maxRecordID = 0;
    for (const auto& r : Walk(c, kPhysicalOrderPos)) maxRecordID = std::max(maxRecordID, RecordIDOf(r));
    for (int i = 0; i < 2; ++i) {
      TRowValue row;
      row.Code = prefix + "_" + std::to_string(i);
      row.Name = "N" + std::to_string(random() % 17);
      row.Qty = 7;
      row.Note = Vocabulary()[random() % Vocabulary().size()];
      row.MemoSeed = static_cast<uint32_t>(random());
      row.MemoLength = 700;
      row.DataSeed = static_cast<uint32_t>(random());
      row.DataLength = 1100;
      try {
        row.ID = AppendRow(c, row);
      } catch (const ETRELSAEngineError& e) {
        ADD_FAILURE() << "append after the kill failed with " << e.ErrorCode() << ": " << e.what();
        return;
      }
      EXPECT_GT(row.ID, maxID) << "auto-increment value reused";
      EXPECT_GT(RecordIDOf(c.GetCurrentRecord()), maxRecordID) << "record ID reused";
      maxRecordID = RecordIDOf(c.GetCurrentRecord());
      maxID = std::max(maxID, row.ID);
      model[row.Code] = row;
      EXPECT_TRUE(FindByCode(c, row.Code)) << row.Code;
    }
  }


 private:
  std::map<std::string, std::string> FMemo;
  std::map<std::string, std::string> FData;
};

}  // namespace crashtest
