// Fixtures of the remote cursor, directory and statement tests: a client session attached to the
// scripted server, a small table description, and builders of the reply blocks (table-info block,
// cursor information) from their item layouts. Headers and definitions inside the blocks are the
// table files' own 512- and 768-byte images; the frames around them are built by wire.h.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "tests/engine/core/remote/fake_server.h"
#include "tests/support/error_code.h"

namespace remotetest {

using namespace trelsa;
using fake::TConnection;
using fake::TRequest;
using fake::TServer;
using wire::TBody;
using wire::TBytes;

using testsupport::CodeOf;

// A session logged in to the fake server, with one database whose server handle is 5.
struct TClient {
  TDataEngine engine;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;

  explicit TClient(int port) {
    session = std::make_unique<TDataSession>(engine);
    session->SetAddress("127.0.0.1");
    session->SetPort(port);
    session->SetUserName("Admino");
    session->SetPassword("kxw4719R350964");
    session->SetTimeOut(5);
    session->SetIsRemote(true);
    session->Connect();
    session->Login();
    directory = session->OpenDataDirectory("MAIN", "", false, true, false);
    directory->SetRemoteID(5);
  }
  ~TClient() {
    try {
      if (directory != nullptr) session->CloseDataDirectory(directory, true);
    } catch (const std::exception&) {
    }
    session->Disconnect();
  }
  TDataSession& S() { return *session; }
};

// Connect and login of a client of a server of this version.
inline void Attach(TConnection& c, int64_t version = 43500) {
  c.Handshake(version);
  c.Expect(20);
  c.Answer(0);
}

// The table the tests open: ID integer, NAME string(20), NOTE memo; primary index on ID.
struct TTableShape {
  std::vector<TFieldDefinition> fields;
  TDataHeader data;
  TIndexHeader index;
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  TBlobHeader blob;
  uint16_t recordSize = 0;
  uint16_t keySize = 0;
};

inline TTableShape SampleTable(bool withBlob = false) {
  TTableShape t;
  auto add = [&](const char* name, uint8_t type, uint16_t length, uint8_t subType = 0) {
    TFieldDefinition f;
    f.FieldNum = static_cast<uint16_t>(t.fields.size() + 1);
    f.FieldName = name;
    f.DataType = type;
    f.SubType = subType;
    f.Length = length;
    SetFieldDataSize(f);
    t.fields.push_back(f);
  };
  add("ID", ftInteger, 0);
  add("NAME", ftString, 20);
  if (withBlob) add("NOTE", ftBlob, 0, 22);
  uint16_t offset = kRecordHeaderSize;
  for (TFieldDefinition& f : t.fields) {
    f.Offset = offset;
    offset = static_cast<uint16_t>(offset + f.DataSize + 1);
  }
  t.recordSize = static_cast<uint16_t>((offset + 7) / 8 * 8);
  t.data.VersionNum = 6;
  t.data.RecordLength = t.recordSize;
  t.data.FieldCount = static_cast<uint16_t>(t.fields.size());
  t.data.BlobFieldCount = withBlob ? 1 : 0;
  t.data.IndexPageSize = 1024;
  t.data.BlobBlockSize = 512;
  t.data.NextEndingRecord = 4;
  t.data.RecordCount = 3;
  t.index.VersionNum = 6;
  t.index.NextEndingPage = 2;
  t.index.IndexCount = 0;
  t.index.RootPages[0] = 1;
  TIndexDefinition& primary = t.indexes[0];
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeyUnique = true;
  primary.KeySize = 5;
  t.keySize = 5;
  TIndexDefinition& text = t.indexes[kTextIndexPos];
  text.IndexName = kTextIndexName;
  text.KeySize = 68;
  text.KeyCompressionType = icFull;
  text.NoKeyStatistics = true;
  t.blob.VersionNum = 6;
  t.blob.NextEndingBlock = 1;
  return t;
}

// The table-info block: read-only flags, headers, password (servers from 4.16) and definitions.
inline void PackTableInfo(TBody& b, const TTableShape& t, int64_t serverVersion = 43500, bool readOnly = false,
                          const std::string& password = "") {
  b.U8(readOnly ? 1 : 0).U8(0);
  TBytes image(512);
  t.data.EncodeTo(image.data());
  b.Raw(image.data(), image.size());
  if (serverVersion >= 41600) b.Str(password);
  TBytes def(768);
  for (const TFieldDefinition& f : t.fields) {
    f.EncodeTo(def.data());
    b.Raw(def.data(), def.size());
  }
  t.index.EncodeTo(image.data());
  b.Raw(image.data(), image.size());
  for (int p = 0; p <= t.index.IndexCount; ++p) {
    t.indexes[static_cast<size_t>(p)].EncodeTo(def.data());
    b.Raw(def.data(), def.size());
  }
  t.indexes[kTextIndexPos].EncodeTo(def.data());
  b.Raw(def.data(), def.size());
  t.blob.EncodeTo(image.data());
  b.Raw(image.data(), image.size());
}

// The server's view of a position: what the cursor information carries.
struct TInfo {
  int32_t sequence = 1;
  int32_t recordNumber = 1;
  int32_t recordCount = 3;
  int32_t slotsUsed = 3;
  int32_t lastAutoInc = 0;
  double lastUpdated = 45000.5;
  int32_t tableRecordCount = 3;
  TBytes bookmark = TBytes(5, 0);
  bool bof = false;
  bool eof = false;
};

inline void PackCursorInfo(TBody& b, const TInfo& i) {
  b.I32(i.sequence).I32(i.recordNumber).I32(i.recordCount);
  b.I32(i.slotsUsed).I32(i.lastAutoInc).F64(i.lastUpdated).I32(i.tableRecordCount);
  b.Raw(i.bookmark.data(), i.bookmark.size());
  b.U8(i.bof).U8(i.eof);
}

// A key image of the primary index for an ID: flag byte 1, then the order-preserving integer.
inline TBytes KeyOf(int32_t id) {
  const uint32_t u = static_cast<uint32_t>(id) ^ 0x80000000u;
  return TBytes{1, uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// A record of the sample table with ID and NAME set.
inline TBytes RecordOf(const TTableShape& t, int32_t id, const std::string& name) {
  TBytes r(t.recordSize, 0);
  const TFieldDefinition& fid = t.fields[0];
  r[fid.Offset] = 1;
  wire::TBytes v;
  wire::Put32(v, static_cast<uint32_t>(id));
  std::copy(v.begin(), v.end(), r.begin() + fid.Offset + 1);
  const TFieldDefinition& fname = t.fields[1];
  r[fname.Offset] = 1;
  std::copy(name.begin(), name.end(), r.begin() + fname.Offset + 1);
  return r;
}

// Serves 140 (cursor handle 9) and 150 (with or without the table-info block).
// The table-info block follows the server's version (the password item from 4.16).
inline void ServeOpen(TConnection& c, const TTableShape& t, bool withInfo = true, const TInfo& info = TInfo(),
                      uint8_t indexPos = 0, int64_t serverVersion = 43500) {
  c.Expect(140);
  c.Answer(0, TBody().I32(9));
  c.Expect(150);
  TBody b;
  if (withInfo) PackTableInfo(b, t, serverVersion);
  PackCursorInfo(b, info);
  b.U8(indexPos);
  c.Answer(0, b);
}

// An open remote cursor on the sample table.
inline TDataCursor* OpenCursor(TClient& client, const std::string& name = "CUSTOMER") {
  TDataCursor* cursor = TDataCursor::Create(client.directory);
  cursor->SetTableName(name);
  cursor->OpenCursor();
  return cursor;
}

// Answers every further request with result 0 until the client stops sending.
inline void AnswerRest(TConnection& c) {
  for (;;) {
    TRequest r;
    if (!c.Read(r, 3000)) break;
    c.Answer(0);
  }
}

}  // namespace remotetest
