// The client side of cursor requests for the handler tests: the reply blocks read item by item
// (table information, cursor information), records built from the field definitions the server
// sent, and the position block of the client's own copy of the position.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "tests/engine/server/mainport_fixture.h"

namespace servertest {

// The image of a one-field, non-unique secondary index definition as requests 600 and 610 carry it.
inline std::vector<uint8_t> OneFieldIndexImage(const std::string& Name, uint16_t FieldNum) {
  trelsa::TIndexDefinition def;
  def.IndexName = Name;
  def.KeyFieldCount = 1;
  def.KeyFields[0] = FieldNum;
  std::vector<uint8_t> image(trelsa::TIndexDefinition::kEncodedLength);
  def.EncodeTo(image.data());
  return image;
}

struct TCursorInfo {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  int32_t PhysicalRecordsUsed = 0;
  int32_t LastAutoInc = 0;
  double LastUpdated = 0;
  int32_t TotalRecordCount = 0;
  TBytes Bookmark;
  bool BOF = false;
  bool EOF_ = false;
};

inline TCursorInfo ReadCursorInfo(TItems& It) {
  TCursorInfo c;
  c.RecordNumber = It.I32();
  c.PhysicalRecordNumber = It.I32();
  c.RecordCount = It.I32();
  c.PhysicalRecordsUsed = It.I32();
  c.LastAutoInc = It.I32();
  c.LastUpdated = It.F64();
  c.TotalRecordCount = It.I32();
  c.Bookmark = It.Next();
  c.BOF = It.Bool();
  c.EOF_ = It.Bool();
  return c;
}

struct TTableInfo {
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  uint16_t RecordLength = 0;
  std::string Password;
  std::vector<trelsa::TFieldDefinition> Fields;
  std::vector<TBytes> FieldImages;
  uint8_t IndexCount = 0;
  std::vector<TBytes> IndexImages;  // positions 0 .. IndexCount, then the full-text one
};

// The table-information block, field by field as the layout lists it.
inline TTableInfo ReadTableInfo(TItems& It, int64_t Version) {
  TTableInfo t;
  t.ReadOnly = It.Bool();
  t.MarkedReadOnly = It.Bool();
  TBytes header = It.Next();
  EXPECT_EQ(header.size(), 512u);
  t.RecordLength = wire::Get16(header.data() + 45);
  const uint16_t fieldCount = wire::Get16(header.data() + 47);
  if (Version >= 41600) t.Password = It.Str();
  for (uint16_t i = 0; i < fieldCount; ++i) {
    TBytes image = It.Next();
    EXPECT_EQ(image.size(), 768u);
    trelsa::TFieldDefinition f;
    f.DecodeFrom(image.data(), image.size(), true);
    t.Fields.push_back(f);
    t.FieldImages.push_back(image);
  }
  TBytes indexHeader = It.Next();
  EXPECT_EQ(indexHeader.size(), 512u);
  t.IndexCount = indexHeader[33];
  for (int i = 0; i <= t.IndexCount + 1; ++i) {
    t.IndexImages.push_back(It.Next());
    EXPECT_EQ(t.IndexImages.back().size(), 768u);
  }
  EXPECT_EQ(It.Next().size(), 512u);
  return t;
}

// A cursor as the client keeps it.
struct TClientCursor {
  int32_t Handle = 0;
  TTableInfo Table;
  TCursorInfo Info;
  uint8_t IndexPos = 0;

  const trelsa::TFieldDefinition& Field(const std::string& Name) const {
    for (const auto& f : Table.Fields)
      if (f.FieldName == Name) return f;
    ADD_FAILURE() << "no field " << Name;
    return Table.Fields.front();
  }
  TBytes NewRecord() const { return TBytes(Table.RecordLength, 0); }
  void SetInt(TBytes& Record, const std::string& Name, int32_t Value) const {
    const auto& f = Field(Name);
    Record[f.Offset] = 1;
    std::memcpy(Record.data() + f.Offset + 1, &Value, 4);
  }
  void SetText(TBytes& Record, const std::string& Name, const std::string& Value) const {
    const auto& f = Field(Name);
    Record[f.Offset] = Value.empty() ? 0 : 1;
    std::memset(Record.data() + f.Offset + 1, 0, f.DataSize);
    std::memcpy(Record.data() + f.Offset + 1, Value.data(), std::min<size_t>(Value.size(), f.DataSize - 1u));
  }
  int32_t GetInt(const TBytes& Record, const std::string& Name) const {
    const auto& f = Field(Name);
    int32_t v = 0;
    std::memcpy(&v, Record.data() + f.Offset + 1, 4);
    return v;
  }
  std::string GetText(const TBytes& Record, const std::string& Name) const {
    const auto& f = Field(Name);
    return std::string(reinterpret_cast<const char*>(Record.data() + f.Offset + 1));
  }
  // The position block of the client's copy of the position.
  TBody& Position(TBody& B) const {
    B.Raw(Info.Bookmark.data(), Info.Bookmark.size()).U8(Info.BOF).U8(Info.EOF_);
    return B;
  }
};

// Cursor requests on top of a logged-in main-port client. A request the test does not expect to
// be refused fails the test where it is refused (with its code and message) and ends it
// (ERequestRefused); the Try and code-returning forms are for the refusals a test expects, and
// their codes must be checked.
class TCursorClient {
 public:
  explicit TCursorClient(TMainClient& Client) : C(Client) {}

  int32_t CreateCursor(int32_t Directory) {
    Last = C.Call(trelsa::REQUEST_CREATECURSOR, TBody().I32(Directory));
    RequireDone(Last, "create cursor");
    return TItems(Last.Body).I32();
  }
  // Creates and opens a cursor on a table.
  TClientCursor Open(int32_t Directory, const std::string& Table, bool ReadOnly = false, bool Exclusive = false) {
    TClientCursor cur;
    if (TryOpen(cur, Directory, Table, ReadOnly, Exclusive) != 0)
      RequireDone(Last, std::string(Exclusive ? "exclusive open" : "open") + " of table " + Table);
    return cur;
  }
  // The same for a refusal the test expects: the reply's code (the reply in Last); Cur holds the
  // cursor's handle either way, a still-closed cursor of the session when refused.
  [[nodiscard]] uint16_t TryOpen(TClientCursor& Cur, int32_t Directory, const std::string& Table,
                                 bool ReadOnly = false, bool Exclusive = false) {
    Cur = TClientCursor();
    Cur.Handle = CreateCursor(Directory);
    Last = C.Call(trelsa::REQUEST_OPENCURSOR,
                  TBody().I32(Cur.Handle).Str(Table).U8(Exclusive ? 1 : 0).U8(ReadOnly ? 1 : 0));
    if (Last.Code != 0) return Last.Code;
    TItems it(Last.Body);
    // The table-information block comes first when present: its first item is one byte long.
    if (wire::Get32(Last.Body.data()) == 1) Cur.Table = ReadTableInfo(it, C.Version_);
    Cur.Info = ReadCursorInfo(it);
    Cur.IndexPos = it.U8();
    EXPECT_TRUE(it.AtEnd());
    return 0;
  }
  // Appends a record (request 270) and takes the new cursor information; the reply's code.
  [[nodiscard]] uint16_t Append(TClientCursor& Cur, const TBytes& Record) {
    TBody b;
    b.I32(Cur.Handle);
    Cur.Position(b).Raw(Record.data(), Record.size()).U8(0).I32(0);
    Last = C.Call(trelsa::REQUEST_APPENDRECORD, b);
    if (Last.Code == 0) {
      TItems it(Last.Body);
      Cur.Info = ReadCursorInfo(it);
    }
    return Last.Code;
  }
  // Reads the next records (request 250): each entry's result and record.
  std::vector<std::pair<uint16_t, TBytes>> Next(TClientCursor& Cur, int32_t Count) {
    TBody b;
    b.I32(Cur.Handle);
    Cur.Position(b).I32(Count);
    Last = C.Call(trelsa::REQUEST_GETNEXTRECORD, b);
    RequireDone(Last, "read of the next records");
    std::vector<std::pair<uint16_t, TBytes>> entries;
    TItems it(Last.Body);
    while (!it.AtEnd()) {
      const uint16_t result = it.U16();
      Cur.Info = ReadCursorInfo(it);
      entries.emplace_back(result, it.Next());
    }
    return entries;
  }
  // A request of the cursor's handle alone; the reply's code.
  [[nodiscard]] uint16_t Simple(uint16_t Code, const TClientCursor& Cur) {
    Last = C.Call(Code, TBody().I32(Cur.Handle));
    return Last.Code;
  }
  void SetToBegin(TClientCursor& Cur) {
    Last = C.Call(trelsa::REQUEST_SETTOBEGIN, TBody().I32(Cur.Handle));
    RequireDone(Last, "set to begin");
    TItems it(Last.Body);
    Cur.Info = ReadCursorInfo(it);
  }

  TMainClient& C;
  TReply Last;
};

// A logged-in client with database "Main" open and a cursor on its table "items".
struct TOpenedItems {
  std::unique_ptr<TMainClient> Client;
  std::unique_ptr<TCursorClient> Cursors;
  int32_t Directory = 0;
  TClientCursor Items;
};
inline TOpenedItems OpenItems(int Port, const std::string& User = "bob", const std::string& Password = "secret",
                              int64_t Version = 43500) {
  TOpenedItems o;
  o.Client = TMainClient::Open(Port, User, Password, Version);
  o.Directory = o.Client->OpenDatabase("Main");
  o.Cursors = std::make_unique<TCursorClient>(*o.Client);
  o.Items = o.Cursors->Open(o.Directory, "items");
  return o;
}

using TAnswer = std::function<std::optional<TBody>(uint16_t Type, TItems& Items)>;

// Sends a request and answers the callback frames that come before its reply; the callback types
// seen, in order.
inline TReply CallAnswering(TMainClient& C, uint16_t Code, const TBody& Body, const TAnswer& Answer,
                            std::vector<uint16_t>* Types = nullptr) {
  C.Send(Code, Body);
  for (;;) {
    std::optional<TReply> r = C.Read();
    if (!r) {
      ADD_FAILURE() << "no reply to " << Code;
      return TReply();
    }
    if (r->Code != TRELSA_REMOTECALLBACK) return *r;
    TItems it(r->Body);
    const uint16_t type = it.U16();
    if (Types != nullptr) Types->push_back(type);
    if (std::optional<TBody> a = Answer(type, it)) C.Send(REQUEST_CALLBACKRESPONSE, *a);
  }
}

}  // namespace servertest
