// The engine of the SQL tests: a session with one database in a temporary folder on real table
// files, statements made on it, and the parse errors and results they give.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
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
    return session;
  }

  TQueryStatement* Statement() { return TQueryStatement::Create(Directory); }

  // Prepares and runs a statement without parameters; returns its rows affected.
  int32_t Run(const std::string& sql) {
    TQueryStatement* s = Statement();
    struct TFree {
      TQueryStatement* S;
      ~TFree() { TQueryStatement::Free(S); }
    } free{s};
    s->PrepareStatement(sql);
    Execute(*s);
    return s->GetRowsAffected();
  }

  static void Execute(TQueryStatement& s) {
    TDataCursor* result = nullptr;
    std::string plan;
    s.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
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
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;

 private:
  TEngineInstanceScope FScope;
};

}  // namespace sqltest
