// The engine of the SQL tests: a session with one database in a temporary folder on real table
// files, statements made on it, and the parse errors and results they give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"
#include "tests/support/temp_dir.h"

namespace sqltest {

using namespace trelsa;

// What a failing action raised.
struct TRaised {
  int Code = 0;  // 0: nothing was raised
  std::string Text;
  std::string Message;
  int Line = 0;
  int Column = 0;
};

inline TRaised Raised(const std::function<void()>& action) {
  TRaised r;
  try {
    action();
  } catch (const ETRELSAEngineError& e) {
    r.Code = e.ErrorCode();
    r.Text = e.what();
    r.Message = e.ErrorMessage();
    r.Line = e.ErrorLine();
    r.Column = e.ErrorColumn();
  }
  return r;
}

// A parameter block of descriptors and one value buffer.
class TParams {
 public:
  void Add(uint8_t type, uint8_t subType, uint16_t size, const void* value, bool isNull = false) {
    auto d = std::make_unique<TFieldDefinition>();
    d->FieldNum = static_cast<uint16_t>(FDescriptors.size() + 1);
    d->FieldName = "p" + std::to_string(d->FieldNum);
    d->DataType = type;
    d->SubType = subType;
    d->DataSize = size;
    d->Offset = static_cast<uint16_t>(FBuffer.size());
    FBuffer.push_back(isNull ? 0 : 1);
    const auto* bytes = static_cast<const uint8_t*>(value);
    FBuffer.insert(FBuffer.end(), bytes, bytes + size);
    FDescriptors.push_back(std::move(d));
  }
  void AddInteger(int32_t v, bool isNull = false) { Add(ftInteger, 0, 4, &v, isNull); }
  void AddString(const std::string& text) { Add(ftString, 0, static_cast<uint16_t>(text.size() + 1), text.c_str()); }
  void AddBlob(uint8_t subType, const std::string& bytes) {
    uint8_t slot[kBlobParamSlotSize] = {};
    // The bytes live beside the block, as a caller's BLOB memory does.
    FBlobs.push_back(std::make_unique<std::string>(bytes));
    const int32_t length = static_cast<int32_t>(bytes.size());
    const char* data = FBlobs.back()->data();
    std::memcpy(slot, &length, 4);
    std::memcpy(slot + 4, &data, sizeof data);
    Add(ftBlob, subType, kBlobParamSlotSize, slot);
  }
  uint16_t Count() const { return static_cast<uint16_t>(FDescriptors.size()); }
  std::vector<const TFieldDefinition*> Pointers() const {
    std::vector<const TFieldDefinition*> p;
    for (const auto& d : FDescriptors) p.push_back(d.get());
    return p;
  }
  const uint8_t* Buffer() const { return FBuffer.data(); }

 private:
  std::vector<std::unique_ptr<TFieldDefinition>> FDescriptors;
  std::vector<uint8_t> FBuffer;
  std::vector<std::unique_ptr<std::string>> FBlobs;
};

class SqlTest : public ::testing::Test {
 protected:
  SqlTest() {
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    Session = NewSession();
    Directory = Session->OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  }
  ~SqlTest() override { FScope.Engine().Reset(); }

  TDataEngine& Engine() { return FScope.Engine(); }
  TDataSession* NewSession() {
    auto* session = static_cast<TDataSession*>(Engine().StartDataSession());
    session->SetLockRetries(1);
    session->SetLockWait(1);
    // Jobs keep work files (an altered table's index backup, say) there by the table's name: each
    // test its own, so that tests running side by side never share one.
    session->SetPrivateDirectory(Private.Path().string());
    return session;
  }

  TQueryStatement* Statement() { return TQueryStatement::Create(Directory); }

  // Prepares and runs a statement without parameters, in another database when one is given;
  // returns its rows affected.
  int32_t Run(const std::string& sql, TDataDirectory* database = nullptr) {
    TQueryStatement* s = TQueryStatement::Create(database != nullptr ? database : Directory);
    struct TFree {
      TQueryStatement* S;
      ~TFree() { TQueryStatement::Free(S); }
    } free{s};
    s->PrepareStatement(sql);
    Execute(*s);
    return s->GetRowsAffected();
  }
  // The plan of one execution as one text, the wrapping's line breaks removed.
  std::string PlanText(const std::string& sql) {
    TQueryStatement* s = Statement();
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
    std::string text;
    for (int i = 0; i < s->GetPlan().GetCount(); ++i) text += s->GetPlan()[i] + "\n";
    TQueryStatement::Free(s);
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
    return text;
  }


  // Runs a prepared statement with parameter values; its rows affected.
  static int32_t ExecuteWith(TQueryStatement& s, const TParams& params, TDataCursor** result = nullptr) {
    TDataCursor* cursor = nullptr;
    std::string plan;
    const std::vector<const TFieldDefinition*> pointers = params.Pointers();
    s.ExecuteStatement(cursor, params.Count(), pointers.data(), params.Buffer(), false, plan, false, false, false);
    if (result != nullptr) *result = cursor;
    return s.GetRowsAffected();
  }

  static void Execute(TQueryStatement& s) {
    TDataCursor* result = nullptr;
    std::string plan;
    s.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
  }

 public:
  // A cursor's records in its current order: each visible field as text ("NULL" for no value;
  // numbers in the engine's text form, BLOBs as their bytes).
  using TRows = std::vector<std::vector<std::string>>;
  static TRows Rows(TDataCursor& c) {
    TRows rows;
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      std::vector<std::string> row;
      for (int i = 0; i < c.GetFieldCount(); ++i) {
        const TFieldDefinition* f = c.GetFieldDefinitionByPos(i);
        if (f->Hidden) continue;
        row.push_back(FieldText(c, *f, record));
      }
      rows.push_back(row);
    }
    return rows;
  }
  static std::string FieldText(TDataCursor& c, const TFieldDefinition& f, std::vector<uint8_t>& record) {
    if (record[f.Offset] == 0) return "NULL";
    if (f.DataType == ftBlob) {
      std::vector<uint8_t> copy = record;
      int32_t size = 0;
      c.OpenBlob(f.FieldNum, copy.data(), 1, false, false, size);
      std::string value(static_cast<size_t>(size), '\0');
      int32_t got = 0;
      if (size > 0) c.GetBlob(f.FieldNum, copy.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, false);
      c.FreeBlob(f.FieldNum, copy.data(), false, false);
      value.resize(static_cast<size_t>(got));
      return value;
    }
    std::vector<uint8_t> buffer(std::max<size_t>(f.DataSize, 64) + 600, 0);
    std::memcpy(buffer.data(), record.data() + f.Offset + 1, f.DataSize);
    if (f.DataType == ftString) return std::string(reinterpret_cast<const char*>(buffer.data()));
    if (!ConvertFieldValue(f.DataType, f.DataSize, f.DataDecimals, ftString, 600, 0, buffer.data())) return "?";
    return std::string(reinterpret_cast<const char*>(buffer.data()));
  }

 protected:
  // Prepares and runs a SELECT; its result rows.
  TRows Query(const std::string& sql, bool live = false) {
    TQueryStatement* s = Statement();
    s->SetWantLiveResult(live);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    TRows rows = Rows(*result);
    TQueryStatement::Free(s);
    return rows;
  }

  // An executed SELECT kept open: its statement, result cursor and records.
  struct TResult {
    TQueryStatement* Statement = nullptr;
    TDataCursor* Cursor = nullptr;
    std::vector<std::vector<uint8_t>> Records;
    TResult() = default;
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;
    ~TResult() { TQueryStatement::Free(Statement); }
    // The definition of a visible column (0-based among the visible ones).
    const TFieldDefinition& Column(size_t column) const {
      size_t seen = 0;
      for (int i = 0; i < Cursor->GetFieldCount(); ++i) {
        const TFieldDefinition* f = Cursor->GetFieldDefinitionByPos(i);
        if (f->Hidden) continue;
        if (seen++ == column) return *f;
      }
      throw std::out_of_range("no such column");
    }
    bool IsNull(size_t row, size_t column) const { return Records.at(row)[Column(column).Offset] == 0; }
    int64_t Int(size_t row, size_t column) const {
      const TFieldDefinition& f = Column(column);
      const uint8_t* value = Records.at(row).data() + f.Offset + 1;
      if (f.DataType == ftDate || f.DataType == ftTime) {
        int32_t v = 0;
        std::memcpy(&v, value, 4);
        return v;
      }
      return ValueAsLargeInt(f.DataType, value);
    }
    double Float(size_t row, size_t column) const {
      const TFieldDefinition& f = Column(column);
      return ValueAsFloat(f.DataType, Records.at(row).data() + f.Offset + 1);
    }
    std::string Text(size_t row, size_t column) const {
      std::vector<uint8_t> record = Records.at(row);
      return FieldText(*Cursor, Column(column), record);
    }
  };
  std::unique_ptr<TResult> Open(const std::string& sql, const TParams* params = nullptr, bool live = false) {
    auto r = std::make_unique<TResult>();
    r->Statement = Statement();
    r->Statement->SetWantLiveResult(live);
    r->Statement->PrepareStatement(sql);
    if (params != nullptr)
      ExecuteWith(*r->Statement, *params, &r->Cursor);
    else
      ExecuteWith(*r->Statement, TParams(), &r->Cursor);
    std::vector<uint8_t> record(r->Cursor->GetRecordSize());
    r->Cursor->SetToBegin();
    while (r->Cursor->GetNextRecord(record.data()) == 0) r->Records.push_back(record);
    return r;
  }

  // The error of preparing a text (code 0 when it prepared).
  TRaised PrepareError(const std::string& sql, int line = 1, int column = 1) {
    TQueryStatement* s = Statement();
    TRaised r = Raised([&] { s->PrepareStatement(sql, line, column); });
    TQueryStatement::Free(s);
    return r;
  }
  TRaised ParseError(const std::string& sql, int line = 1, int column = 1) {
    TQueryStatement* s = Statement();
    TRaised r = Raised([&] { s->ParseStatement(sql, line, column); });
    TQueryStatement::Free(s);
    return r;
  }

  // The table as a new session sees it: fields and index definitions read from its files.
  struct TTableImage {
    std::vector<TFieldDefinition> Fields;
    std::vector<TIndexDefinition> Indexes;  // 0 primary, then the secondary ones
    TIndexDefinition Text;
    int32_t Records = 0;
  };
  TTableImage Reopen(const std::string& table) {
    TDataSession* session = NewSession();
    TDataDirectory* d = session->OpenDataDirectory("Check", Temp.Path().string(), false, false, false);
    TDataCursor* c = TDataCursor::Create(d);
    c->SetTableName(table);
    c->OpenCursor();
    TTableImage image;
    for (int i = 0; i < c->GetFieldCount(); ++i) image.Fields.push_back(*c->GetFieldDefinitionByPos(i));
    for (int p = 0; p <= c->GetIndexCount(); ++p)
      image.Indexes.push_back(*c->GetTable()->GetIndexDefinition(static_cast<uint8_t>(p)));
    if (const TIndexDefinition* text = c->GetTable()->GetIndexDefinition(kTextIndexPos)) image.Text = *text;
    image.Records = static_cast<int32_t>(c->GetRecordCount());
    TDataCursor::Free(c);
    Engine().CloseDataSession(session);
    return image;
  }

  testsupport::TempDir Temp;
  testsupport::TempDir Private;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;

 private:
  TEngineInstanceScope FScope;
};

}  // namespace sqltest
