// The server log record's 416 wire bytes and the log keeper behind the engine's log hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/engine.h"
#include "engine/server/serverlog.h"
#include "tests/engine/server/config_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa;
using configtest::At;

// A warning record with every client field set, so the layout and file tests can check each slot;
// request code 900 is later shown by its name.
TDataLogRecord Sample() {
  TLogClient client;
  client.Version = 43500;
  client.Address = "127.0.0.1";
  client.Encrypted = true;
  client.User = "Admino";
  client.Request = 900;
  client.Thread = 0x01020304;
  client.Session = 7;
  return MakeLogRecord(At(2024, 3, 5, 2, 0, 40), lcWarning, leInvalidLogin, "Invalid admin login", client);
}

// Reads four bytes little-endian; the top byte is widened before the 24-bit shift so it cannot
// overflow an int, e.g. bytes 04 03 02 01 give 0x01020304.
uint32_t U32At(const uint8_t* b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Slots as checked: time double at 0, category 8, event 9, text length 10 with 255 bytes from 11,
// server version 266 as two 32-bit words, client version 274, address length 282 with 60 bytes,
// encrypted flag 343, user length 344 with 30 bytes, request code 375, name length 377, thread
// 408, session 412.
TEST(LogRecord, IsLaidOutFieldByFieldIn416Bytes) {
  uint8_t b[416 + 1];
  b[416] = 0xAB;  // a guard byte: nothing is written past the record
  EncodeLogRecord(Sample(), b);
  EXPECT_EQ(b[416], 0xAB);
  double when;
  std::memcpy(&when, b, 8);
  EXPECT_EQ(when, At(2024, 3, 5, 2, 0, 40));
  EXPECT_EQ(b[8], lcWarning);
  EXPECT_EQ(b[9], 12);  // leInvalidLogin
  EXPECT_EQ(b[10], 19);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 11), 19), "Invalid admin login");
  // Unused text bytes are zero up to 266, so the text slot is 255 bytes wide.
  for (size_t i = 11 + 19; i < 266; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(U32At(b, 266), 43500u);  // server version 4.35, low word
  EXPECT_EQ(U32At(b, 270), 0u);
  EXPECT_EQ(U32At(b, 274), 43500u);  // client version
  EXPECT_EQ(b[282], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 283), 9), "127.0.0.1");
  EXPECT_EQ(b[343], 1);
  EXPECT_EQ(b[344], 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 345), 6), "Admino");
  for (size_t i = 351; i < 375; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[375] | (b[376] << 8), 900);
  EXPECT_EQ(b[377], 18);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 378), 18), "REQUEST_GETDBNAMES");
  EXPECT_EQ(U32At(b, 408), 0x01020304u);
  EXPECT_EQ(U32At(b, 412), 7u);

  // Decoding and encoding again must reproduce the same 416 bytes.
  TDataLogRecord back = DecodeLogRecord(b);
  uint8_t again[416];
  EncodeLogRecord(back, again);
  EXPECT_EQ(std::memcmp(b, again, 416), 0);
  EXPECT_EQ(back.ClientUser, "Admino");
  EXPECT_EQ(back.ClientSession, 7);
}

TEST(LogRecord, LongTextsAreCutToTheirSlotsAndLengthBytesAreNotTrusted) {
  TLogClient client;
  client.User = std::string(40, 'u');
  client.Address = std::string(70, 'a');
  // MakeLogRecord cuts text to 255, user to 30 and address to 60 characters, and fills in the
  // server version itself.
  TDataLogRecord r = MakeLogRecord(0, lcError, leConfiguration, std::string(300, 't'), client);
  EXPECT_EQ(r.Text.size(), 255u);
  EXPECT_EQ(r.ClientUser.size(), 30u);
  EXPECT_EQ(r.ClientAddress.size(), 60u);
  EXPECT_EQ(r.ServerVersion, 43500);
  EXPECT_EQ(r.ClientRequestName, "");  // no request

  uint8_t b[416] = {};
  EncodeLogRecord(r, b);
  EXPECT_EQ(b[344], 30);
  // 345 plus 30 is 375, so a full user slot stops right at the request code.
  EXPECT_EQ(b[375], 0);  // the user's slot ends before the request code
  // A length byte larger than its slot reads only the slot.
  b[344] = 200;
  b[10] = 255;
  TDataLogRecord back = DecodeLogRecord(b);
  EXPECT_EQ(back.ClientUser.size(), 30u);
  EXPECT_EQ(back.Text.size(), 255u);
}

// With room for three, five events leave 3, 4 and 5; index 1 is the oldest kept, and indexes 0, 4
// and -1 give a default record with ServerVersion 0.
TEST(ServerLogHook, KeepsTheLastRecordsNumberedFromTheOldest) {
  TServerLogHook hook(3);
  testsupport::TempDir dir;
  hook.OpenLogFile(dir.File("server.log"));
  for (int i = 1; i <= 5; ++i) {
    hook.LogEvent(MakeLogRecord(0, lcInformation, leConnect, "event " + std::to_string(i)));
  }
  EXPECT_EQ(hook.GetLogCount(), 3);
  EXPECT_EQ(hook.GetLogRecord(1).Text, "event 3");
  EXPECT_EQ(hook.GetLogRecord(3).Text, "event 5");
  EXPECT_EQ(hook.GetLogRecord(0).Text, "");
  EXPECT_EQ(hook.GetLogRecord(4).Text, "");
  EXPECT_EQ(hook.GetLogRecord(-1).ServerVersion, 0);
}

// The earlier line survives, so the file is opened for appending; each line shows the text
// converted from Windows-1252 to UTF-8 with its line break turned into a space, then only the
// client parts that were set, and the thread in decimal (0x01020304 is 16909060).
TEST(ServerLogHook, WritesOneUtf8LinePerRecordToItsFile) {
  testsupport::TempDir dir;
  std::string file = dir.File("server.log");
  {
    std::ofstream(file) << "earlier line\n";
  }
  TServerLogHook hook;
  hook.OpenLogFile(file);
  TDataLogRecord r = Sample();
  r.Text = "Caf\xE9 \x80 5\nsecond";  // Windows-1252 e-acute and euro sign, and a line break
  hook.LogEvent(r);
  hook.LogEvent(MakeLogRecord(At(2024, 3, 5, 2, 1), lcInformation, leServerStart, "Starting"));
  hook.CloseLogFile();

  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(),
            "earlier line\n"
            "2024-03-05 02:00:40.000 Warning InvalidLogin: Caf\xC3\xA9 \xE2\x82\xAC 5 second [session 7] [user Admino] "
            "[address 127.0.0.1, encrypted] [request 900 REQUEST_GETDBNAMES] [thread 16909060]\n"
            "2024-03-05 02:01:00.000 Information ServerStart: Starting\n");
  EXPECT_EQ(hook.GetWriteFailures(), 0u);

  // Opening a file in a directory that does not exist throws.
  EXPECT_THROW(hook.OpenLogFile(dir.File("missing/server.log")), rtl::Exception);
}

// Install routes the engine's log calls to the hook; after Uninstall the engine reports no records
// while the hook keeps its one.
TEST(ServerLogHook, AnswersTheEnginesLogHooks) {
  TEngineInstanceScope scope;
  TDataEngine& engine = scope.Engine();
  engine.SetIsServer(true);
  TServerLogHook hook(10);
  testsupport::TempDir dir;
  hook.OpenLogFile(dir.File("server.log"));
  hook.Install(engine);
  engine.LogServerEvent(Sample());
  EXPECT_EQ(engine.GetServerLogCount(), 1);
  EXPECT_EQ(engine.GetServerLogRecord(1).ClientUser, "Admino");
  EXPECT_EQ(engine.GetServerLogRecord(2).ClientUser, "");
  hook.Uninstall(engine);
  engine.LogServerEvent(Sample());
  EXPECT_EQ(engine.GetServerLogCount(), 0);
  EXPECT_EQ(hook.GetLogCount(), 1);
}

}  // namespace
