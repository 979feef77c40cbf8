// What travels inside an exchange: server callbacks and their answers, progress and trace
// reports, hostile replies, session settings and databases on the server, administration
// requests and server procedures.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "tests/engine/core/remote/fake_server.h"
#include "tests/support/error_code.h"

namespace {

using namespace trelsa;
using fake::TConnection;
using fake::TRequest;
using fake::TServer;

using testsupport::CodeOf;

// Sets up a remote session for the scripted server but does not connect. Open connects and logs
// in, so a test can install callbacks or settings before the first exchange.
struct TExchangeClient {
  TDataEngine engine;
  std::unique_ptr<TDataSession> session;
  explicit TExchangeClient(int port) {
    session = std::make_unique<TDataSession>(engine);
    session->SetAddress("127.0.0.1");
    session->SetPort(port);
    session->SetUserName("u");
    session->SetPassword("p");
    session->SetTimeOut(5);
    session->SetIsRemote(true);
  }
  TDataSession& S() { return *session; }
  void Open() {
    S().Connect();
    S().Login();
  }
};

// Plays the server side of Connect and Login: a handshake at the given version, then it expects
// request 20 and answers it with result 0.
void Attach(TConnection& c, int64_t version = 43500) {
  c.Handshake(version);
  c.Expect(20);
  c.Answer(0);
}

// A callback message: result 11284, the type, then the items.
wire::TBody Callback(uint16_t type) { return wire::TBody().U16(type); }

// ---- Server callbacks ----

struct TCallbackLog {
  // Counts password callbacks. progress holds status:percent entries in arrival order.
  int passwordAsked = 0;
  std::vector<std::string> progress;
};

// The returned true is what the client sends back, seen by the server as the single item 1.
bool GivePassword(void* data) {
  ++static_cast<TCallbackLog*>(data)->passwordAsked;
  return true;
}

void ProcedureProgress(void* data, const std::string& status, uint16_t percent, bool& abort) {
  static_cast<TCallbackLog*>(data)->progress.push_back(status + ":" + std::to_string(percent));
  // Asks to abort once progress reaches 50 percent, so the report at exactly 50 is answered with
  // 1.
  abort = percent >= 50;
}

// A directory or cursor stand-in that serves stepped progress and logs.
struct TServing : IRemoteCallbacks {
  std::vector<std::string> seen;
  // Serves log and data-lost callbacks itself and returns false for any other type. The test shows
  // that the session then serves those types through its own registered callbacks.
  bool ServeRemoteCallback(TRemoteRequest& request, uint16_t type) override {
    if (type == rcLog) {
      // A log callback gets no answer, and the server sends its next message straight away.
      seen.push_back("log " + request.Reply().UnpackString());
      return true;
    }
    if (type == rcDataLost) {
      const uint8_t cause = request.Reply().UnpackUInt8();
      const std::string context = request.Reply().UnpackString();
      bool cont = request.Reply().UnpackBool();
      bool stop = request.Reply().UnpackBool();
      seen.push_back("lost " + std::to_string(cause) + " " + context);
      // Flips continue and forces stop, so the server's 1 and 0 come back as 0 then 1.
      cont = !cont;
      stop = true;
      request.BeginAnswer();
      request.Answer().PackBool(cont);
      request.Answer().PackBool(stop);
      request.SendAnswer();
      return true;
    }
    return false;
  }
};

TEST(RemoteExchange, CallbacksAreServedAndAnsweredInsideTheExchange) {
  std::vector<TRequest> answers;
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(REQUEST_GETDBNAMES);
    c.Answer(TRELSA_REMOTECALLBACK, Callback(rcPassword));
    answers.push_back(c.Expect(REQUEST_CALLBACKRESPONSE));
    c.Answer(TRELSA_REMOTECALLBACK, Callback(rcProcedureProgress).Str("half").U16(50).U8(0));
    answers.push_back(c.Expect(REQUEST_CALLBACKRESPONSE));
    c.Answer(TRELSA_REMOTECALLBACK, Callback(rcLog).Str("line"));
    // A log callback and a data-lost callback follow each other, and only the second waits for a
    // response.
    c.Answer(TRELSA_REMOTECALLBACK, Callback(rcDataLost).U8(2).Str("ctx").U8(1).U8(0));
    answers.push_back(c.Expect(REQUEST_CALLBACKRESPONSE));
    c.Answer(0, wire::TBody().I32(1).Str("MAIN"));
    // Without a server: a log callback nobody serves is handed back to the caller.
    c.Expect(REQUEST_GETDBNAMES);
    // Execute without a callbacks object returns with this callback still pending. The caller
    // reads its items and calls ReceiveNext to get the final reply.
    c.Answer(TRELSA_REMOTECALLBACK, Callback(rcLog).Str("to caller"));
    c.Answer(0, wire::TBody().I32(0));
  }});
  TExchangeClient client(server.Port());
  TCallbackLog log;
  client.S().SetPasswordCallback(&log, GivePassword);
  client.S().SetProcedureProgressCallback(&log, ProcedureProgress);
  client.Open();
  TServing serving;
  {
    TRemoteRequest request(client.S(), REQUEST_GETDBNAMES);
    request.Execute(&serving);
    rtl::TStringList names;
    request.Reply().UnpackStringList(names);
    EXPECT_EQ(names.Count(), 1);
  }
  EXPECT_EQ(log.passwordAsked, 1);
  EXPECT_EQ(log.progress, std::vector<std::string>{"half:50"});
  EXPECT_EQ(serving.seen, (std::vector<std::string>{"log line", "lost 2 ctx"}));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].items, std::vector<wire::TBytes>{{1}});
  EXPECT_EQ(answers[1].items, std::vector<wire::TBytes>{{1}});  // abort at 50 %
  EXPECT_EQ(answers[2].items, (std::vector<wire::TBytes>{{0}, {1}}));
  {
    TRemoteRequest request(client.S(), REQUEST_GETDBNAMES);
    request.Execute();
    EXPECT_EQ(request.GetResultCode(), TRELSA_REMOTECALLBACK);
    EXPECT_EQ(request.GetCallbackType(), rcLog);
    EXPECT_EQ(request.Reply().UnpackString(), "to caller");
    request.ReceiveNext();
    EXPECT_EQ(request.GetResultCode(), 0);
  }
}

// Servers before 41900 leave out the retrying byte of the cached-update error callback, so the
// client must read the item layout that matches the version.
TEST(RemoteExchange, CursorCallbacksReadExactRecordsAndAnswer) {
  struct TCase {
    int64_t version;
    bool retryingItem;
  } cases[] = {{41900, true}, {41800, false}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.version);
    std::vector<TRequest> answers;
    // Sixteen-byte records match RecordSize below. A filter callback must carry exactly that many
    // bytes.
    const std::string record(16, 'r'), old(16, 'o');
    TServer server({[&](TConnection& c) {
      Attach(c, t.version);
      c.Expect(REQUEST_REFRESH);
      c.Answer(TRELSA_REMOTECALLBACK, Callback(rcFilter).Str(record).I32(5));
      answers.push_back(c.Expect(REQUEST_CALLBACKRESPONSE));
      // Progress callbacks, plain or stepped, carry no answer, so the next message follows
      // directly.
      c.Answer(TRELSA_REMOTECALLBACK, Callback(rcProgress).U16(40));
      c.Answer(TRELSA_REMOTECALLBACK, Callback(rcSteppedProgress).Str("step").U16(60));
      wire::TBody cached = Callback(rcCachedUpdateError).Str(record).Str(old).I32(9).U8(2);
      if (t.retryingItem) cached.U8(1);
      // These strings fill the error's context. The sixth is what ErrorMessage returns in the
      // handler below.
      cached.Str("u").Str("d").Str("t").Str("f").Str("i").Str("duplicate").Str("p").Str("e").I32(0).I32(0);
      c.Answer(TRELSA_REMOTECALLBACK, cached);
      answers.push_back(c.Expect(REQUEST_CALLBACKRESPONSE));
      c.Answer(0);
      // A record of the wrong width is refused.
      c.Expect(REQUEST_REFRESH);
      // A 5-byte record where 16 are expected. The client fails with TRELSA_UNCOMPRESS and never
      // answers.
      c.Answer(TRELSA_REMOTECALLBACK, Callback(rcFilter).Str("short").I32(5));
    }});
    TExchangeClient client(server.Port());
    client.Open();
    TRemoteCallbackHandlers cursor;
    std::vector<std::string> seen;
    cursor.RecordSize = [] { return size_t{16}; };
    cursor.FilterTest = [&](uint8_t* buffer, int32_t recordNumber) {
      seen.push_back("filter " + std::string(reinterpret_cast<char*>(buffer), 16) + " " + std::to_string(recordNumber));
      // The filter's false goes back to the server as a single 0 item.
      return false;  // a cursor without a callback filter answers false
    };
    cursor.Progress = [&](uint16_t p) { seen.push_back("progress " + std::to_string(p)); };
    cursor.SteppedProgress = [&](const std::string& s, uint16_t p) { seen.push_back(s + " " + std::to_string(p)); };
    cursor.CachedUpdateError = [&](int32_t n, uint8_t* rec, uint8_t* oldRec, const std::exception& e, uint8_t op,
                                   bool retrying, uint8_t& response) {
      // The cached-update error arrives as an ETRELSAEngineError built from the callback's items.
      const auto& err = dynamic_cast<const ETRELSAEngineError&>(e);
      seen.push_back("cached " + std::to_string(n) + " " + std::string(reinterpret_cast<char*>(rec), 1) +
                     std::string(reinterpret_cast<char*>(oldRec), 1) + " " + std::to_string(op) + " " +
                     (retrying ? "retrying " : "") + err.ErrorMessage());
      // This response byte is sent back as the answer item 2.
      response = 2;
    };
    {
      TRemoteRequest request(client.S(), REQUEST_REFRESH);
      request.Execute(&cursor);
      EXPECT_EQ(request.GetResultCode(), 0);
    }
    const std::string retry = t.retryingItem ? "retrying " : "";
    EXPECT_EQ(seen, (std::vector<std::string>{"filter " + record + " 5", "progress 40", "step 60",
                                              "cached 9 ro 2 " + retry + "duplicate"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].items, std::vector<wire::TBytes>{{0}});
    EXPECT_EQ(answers[1].items, std::vector<wire::TBytes>{{2}});
    // Refusing the record leaves the server waiting for an answer, so the client must drop the
    // link rather than carry on out of step.
    EXPECT_EQ(CodeOf([&] {
                TRemoteRequest request(client.S(), REQUEST_REFRESH);
                request.Execute(&cursor);
              }),
              TRELSA_UNCOMPRESS);
    // The server still waits for that callback's answer: the link is dropped, not left out of step.
    EXPECT_FALSE(client.S().GetConnected());
  }
}

// ---- Progress and trace ----

struct TReports {
  std::vector<std::pair<int32_t, uint16_t>> sent, received;
  std::vector<TDataTraceRecord> traces;
};

void OnSend(void* data, int32_t bytes, uint16_t percent) { static_cast<TReports*>(data)->sent.push_back({bytes, percent}); }
void OnReceive(void* data, int32_t bytes, uint16_t percent) {
  static_cast<TReports*>(data)->received.push_back({bytes, percent});
}
void OnTrace(void* data, const TDataTraceRecord& r) {
  static_cast<TReports*>(data)->traces.push_back(r);
  // Throws on purpose: a failing trace callback is ignored, so the exchange below must still
  // succeed.
  throw std::runtime_error("a failing trace is ignored");
}

TEST(RemoteExchange, ProgressStepsTraceRecordsAndIdleBuffers) {
  // A 300000-byte reply spans several receive chunks, which gives progress reports between 0 and
  // 100.
  const std::string big(300000, 'x');
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(REQUEST_GETDBNAMES);
    c.Answer(0, wire::TBody().I32(1).Str(big));
    c.Expect(30);
  }});
  TExchangeClient client(server.Port());
  TReports reports;
  client.S().SetTracing(true);
  client.S().SetTraceCallback(&reports, OnTrace);
  // A step of 4 gives a report every quarter, so adjacent inner receive reports differ by at least
  // 25 points.
  client.S().SetProgress(4);  // a report every 25 %
  client.Open();
  // The send and receive callbacks are installed after Open, so only the GETDBNAMES exchange is
  // reported.
  client.S().SetSendCallback(&reports, OnSend);
  client.S().SetReceiveCallback(&reports, OnReceive);
  rtl::TStringList names;
  client.S().GetRemoteDatabaseNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], big);

  // A 32-byte request goes in one piece.
  EXPECT_EQ(reports.sent, (std::vector<std::pair<int32_t, uint16_t>>{{0, 0}, {32, 100}}));
  // At least the start, one intermediate step and the end.
  ASSERT_GE(reports.received.size(), 3u);
  EXPECT_EQ(reports.received.front(), (std::pair<int32_t, uint16_t>{0, 0}));
  EXPECT_EQ(reports.received.back().second, 100);
  for (size_t i = 1; i + 1 < reports.received.size(); ++i) {
    EXPECT_GE(reports.received[i].second - reports.received[i - 1].second, 25);
  }

  std::vector<int> types;
  for (const TDataTraceRecord& r : reports.traces) types.push_back(r.EventType);
  // Three request and reply pairs follow the connect event. The first two come from Open, and
  // GETDBNAMES sits at indexes 5 and 6.
  EXPECT_EQ(types, (std::vector<int>{teConnect, teRequest, teReply, teRequest, teReply, teRequest, teReply}));
  const TDataTraceRecord& request = reports.traces[5];
  EXPECT_EQ(request.RemoteRequestID, REQUEST_GETDBNAMES);
  EXPECT_EQ(request.RemoteRequestName, "REQUEST_GETDBNAMES");
  EXPECT_EQ(request.RemoteRequestSize, 32);
  // The reply size grows with the string's length on top of a fixed 39 bytes: for 300000 bytes
  // that is 300039.
  EXPECT_EQ(reports.traces[6].RemoteReplySize, int32_t(27 + 4 + 4 + 4 + big.size()));

  // Idle again: the receive buffer, grown for the big reply, is back to 64 KB; the send buffer
  // never needed more.
  EXPECT_LE(client.S().GetSendBufferSize(), 65536u);
  // The larger buffer lasts only for the exchange. Once idle, the receive buffer is back to 64 KB.
  EXPECT_EQ(client.S().GetReceiveBufferSize(), 65536u);
  // Logout ends the trace with a disconnect event.
  client.S().Logout();
  std::vector<int> last;
  for (const TDataTraceRecord& r : reports.traces) last.push_back(r.EventType);
  EXPECT_EQ(last.back(), teDisconnect);
}

// ---- Hostile replies ----

TEST(RemoteExchange, HostileRepliesFailCleanlyAndTheSessionRecovers) {
  struct TCase {
    const char* name;
    std::function<wire::TBytes(TConnection&)> reply;
    uint16_t expected;
  };
  // Builds a frame whose total-length field is forced to the given value while the body stays
  // valid, so only the length check can reject it.
  auto withTotal = [](int32_t total) {
    return [total](TConnection&) {
      wire::TMessage m;
      m.overrideTotal = true;
      m.total = total;
      m.body = wire::TBody().I32(0).bytes;
      return m.Build();
    };
  };
  std::vector<TCase> cases = {
      {"truncated", [](TConnection& c) {
         wire::TBytes r = c.Reply(0, wire::TBody().I32(1).Str("abcdefghijkl"));
         // Cut to 30 bytes, the reply ends before its declared length, and the client treats that
         // as a lost link.
         r.resize(30);
         return r;
       }, TRELSA_REMOTECOMMLOST},
      {"total 0", withTotal(0), TRELSA_REMOTECOMMLOST},
      {"total 19", withTotal(19), TRELSA_REMOTECOMMLOST},
      {"total 31", withTotal(31), TRELSA_REMOTECOMMLOST},
      {"total huge", withTotal(0x7FFFFFF8), TRELSA_REMOTECOMMLOST},
      {"total negative", withTotal(-8), TRELSA_REMOTECOMMLOST},
      {"wrong signature", [](TConnection&) {
         wire::TMessage m;
         m.signature = "not ours";
         m.body = wire::TBody().I32(0).bytes;
         return m.Build();
       }, TRELSA_REMOTECOMMLOST},
      {"body size beyond the frame", [](TConnection&) {
         wire::TMessage m;
         // The body size claims 4000 bytes inside a frame that holds far fewer. That fails
         // unpacking, not the link.
         m.overrideBodySize = true;
         m.bodySize = 4000;
         m.body = wire::TBody().I32(0).bytes;
         return m.Build();
       }, TRELSA_UNCOMPRESS},
      {"not zlib", [](TConnection&) {
         wire::TMessage m;
         m.body = wire::TBody().I32(0).Str("plain").bytes;
         wire::TBytes b = m.Build();
         // Overwriting byte 20 leaves the frame parseable, but its body no longer decodes.
         b[20] = 6;
         return b;
       }, TRELSA_UNCOMPRESS},
      {"zip bomb", [](TConnection&) {
         wire::TMessage m;
         // Three MB of zeros compress to very little but expand beyond the 1 MB cap set below.
         m.compression = 9;
         m.body = wire::TBytes(3 * 1024 * 1024, 0);
         return m.Build();
       }, TRELSA_UNCOMPRESS},
      {"count beyond the items", [](TConnection& c) { return c.Reply(0, wire::TBody().I32(100000000)); },
       TRELSA_UNCOMPRESS},
      {"item longer than the message", [](TConnection& c) { return c.Reply(0, wire::TBody().I32(1).Length(1 << 30)); },
       TRELSA_UNCOMPRESS},
      {"item of the wrong width", [](TConnection& c) { return c.Reply(0, wire::TBody().U16(1)); }, TRELSA_UNCOMPRESS},
  };
  // Lowers the frame-size cap to 1 MB for the loop and restores the saved value when the test
  // returns.
  struct TCapScope {
    int64_t saved = GetMaxFrameSize();
    TCapScope() { SetMaxFrameSize(1024 * 1024); }
    ~TCapScope() { SetMaxFrameSize(saved); }
  } cap;
  for (TCase& t : cases) {
    SCOPED_TRACE(t.name);
    // Framing faults break the link, while content faults leave the same connection usable.
    const bool linkLost = t.expected == TRELSA_REMOTECOMMLOST;
    auto recover = [](TConnection& c) {
      c.Expect(REQUEST_GETDBNAMES);
      c.Answer(0, wire::TBody().I32(1).Str("MAIN"));
    };
    // The second script runs only in the lost-link cases, when the client reconnects.
    TServer server({[&](TConnection& c) {
                      Attach(c);
                      // A request that may not run twice: nothing hides the failure.
                      c.Expect(REQUEST_ADDDB);
                      c.Send(t.reply(c));
                      // After a framing fault the client must close the connection itself.
                      if (linkLost)
                        EXPECT_TRUE(c.WaitClosed());
                      else
                        recover(c);
                    },
                    [&](TConnection& c) {
                      c.Rehandshake();
                      recover(c);
                    }});
    TExchangeClient client(server.Port());
    client.Open();
    // ADDDB is not repeated after the loss, so the error reaches the caller.
    EXPECT_EQ(CodeOf([&] {
                TRemoteRequest request(client.S(), REQUEST_ADDDB);
                request.Execute();
                rtl::TStringList names;
                request.Reply().UnpackStringList(names);
              }),
              t.expected);
    // The session goes on: after the reconnect that the loss caused, or on the same link.
    EXPECT_EQ(client.S().GetConnected(), true);
    rtl::TStringList names;
    client.S().GetRemoteDatabaseNames(names);
    EXPECT_EQ(names.Count(), 1);
    // Two connections appear only in the lost-link cases, the second coming from the reconnect.
    EXPECT_EQ(server.ConnectionCount(), linkLost ? 2u : 1u);
    // Each case gets a fresh server, so the link to this one is closed before the next round.
    client.S().Disconnect();
  }
}

// ---- Settings and databases ----

TEST(RemoteExchange, ChangedSettingsReachTheServerAtOnce) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    TRequest r = c.Expect(REQUEST_SESSIONPARAMS);
    // Item 3 of the session-parameters request carries the lock wait.
    EXPECT_EQ(r.U16(3), 250);
    c.Answer(0);
    c.Expect(REQUEST_SESSIONPARAMS);
    c.Answer(0);
  }});
  TExchangeClient client(server.Port());
  client.S().SetLockWait(100);  // not logged in: stored only
  client.Open();
  client.S().SetLockWait(100);  // unchanged: nothing sent
  client.S().SetLockWait(250);
  // The progress setting is sent in a session-parameters request as well, which gives the second
  // 40 in the codes below.
  client.S().SetProgress(10);
  server.WaitScriptsDone();
  // Only a real change after login sends a request: the value set before Open and the repeated 100
  // send nothing.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 40}));
  EXPECT_EQ(client.S().GetLockWait(), 250);
}

TEST(RemoteExchange, DatabasesOpenAndCloseOnTheServer) {
  struct TCase {
    int64_t version;
    size_t openItems;
  } cases[] = {{43500, 2}, {41600, 1}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.version);
    std::vector<TRequest> opens;
    TRequest close;
    TServer server({[&](TConnection& c) {
      Attach(c, t.version);
      opens.push_back(c.Expect(REQUEST_OPENDATADIR));
      // Handle 31, with read-only flag 1.
      c.Answer(0, wire::TBody().I32(31).U8(1));
      opens.push_back(c.Expect(REQUEST_OPENDATADIR));
      c.Answer(0, wire::TBody().I32(99).U8(0));
      close = c.Expect(REQUEST_CLOSEDATADIR);
      c.AnswerError(11294, "gone");  // a failing close is swallowed
    }});
    TExchangeClient client(server.Port());
    client.Open();
    TDataDirectory* d = client.S().OpenDataDirectory("MAIN", "", true, false, false);
    EXPECT_EQ(d->GetRemoteID(), 31);
    EXPECT_TRUE(d->GetReadOnly());
    EXPECT_EQ(d->GetDirectory(), "");
    // The lookup ignores case, so main finds MAIN and only the use count grows, although a second
    // open request still reaches the server.
    TDataDirectory* again = client.S().OpenDataDirectory("main", "", false, false, false);
    EXPECT_EQ(again, d);
    EXPECT_EQ(d->GetUseCount(), 2);
    EXPECT_EQ(d->GetRemoteID(), 31);  // the second reply's handle is ignored
    client.S().CloseDataDirectory(d, false);
    // The first close only lowers the use count, and the directory stays listed.
    EXPECT_EQ(client.S().GetDataDirectories().size(), 1u);
    client.S().CloseDataDirectory(d, false);
    EXPECT_FALSE(client.S().HasOpenDirectories());
    server.WaitScriptsDone();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].items.size(), t.openItems);
    EXPECT_EQ(opens[0].Str(0), "MAIN");
    // The close sends the handle from the first open.
    EXPECT_EQ(close.I32(0), 31);
  }
}

// Servers from 40900 send the error's line, and older ones leave it at 0.
TEST(RemoteExchange, ServerErrorsCarryTheirContext) {
  struct TCase {
    int64_t version;
    int32_t line;
  } cases[] = {{43500, 3}, {40800, 0}};
  for (const TCase& t : cases) {
    TServer server({[&](TConnection& c) {
      Attach(c, t.version);
      c.Expect(REQUEST_GETDB);
      c.AnswerError(TRELSA_REMOTENODB, "no such", t.version >= 40900);
    }});
    TExchangeClient client(server.Port());
    client.Open();
    try {
      std::string d, p;
      client.S().GetRemoteDatabase("X", d, p);
      FAIL();
    } catch (const ETRELSAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), TRELSA_REMOTENODB);
      // The remote name is the session's address. The user and database names come from the error
      // reply, not from the session's own settings.
      EXPECT_EQ(e.ErrorRemoteName(), "127.0.0.1");
      EXPECT_EQ(e.ErrorUserName(), "usr");
      EXPECT_EQ(e.ErrorDatabaseName(), "db");
      EXPECT_EQ(e.ErrorLine(), t.line);
    }
  }
}

// ---- Administration ----

TEST(RemoteExchange, AdministrationFollowsTheServersVersion) {
  struct TCase {
    int64_t version;
    size_t addUserItems;
    uint16_t reportedMax;
    // At 40800, AddUser sends one fewer item and GetUser has no maximum field, so the client
    // reports 100. RemoveAllRemoteMemoryTables sends nothing.
    bool sendsDelAllMem;
  } cases[] = {{43500, 5, 7, true}, {40800, 4, 100, false}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.version);
    TRequest add;
    TServer server({[&](TConnection& c) {
      Attach(c, t.version);
      add = c.Expect(REQUEST_ADDUSER);
      c.Answer(0);
      c.Expect(REQUEST_GETUSER);
      wire::TBody b;
      b.Str("pw").Str("desc").U8(1);
      if (t.version >= 40900) b.U16(7);
      c.Answer(0, b);
      if (t.sendsDelAllMem) {
        c.Expect(REQUEST_DELALLMEMTABLES);
        c.Answer(0);
      }
      c.Expect(REQUEST_GETCONFIG);
      // The configuration reply: a deny flag, five counters, the temporary path, one allowed
      // address appended to the caller's list, and an empty blocked list.
      c.Answer(0, wire::TBody().U8(0).U16(1).U16(2).U16(3).U16(4).U16(5).Str("/tmp").I32(1).Str("10.0.0.1").I32(0));
    }});
    TExchangeClient client(server.Port());
    client.Open();
    client.S().AddRemoteUser("new", "pw", "desc", true, 7);
    std::string pw, desc;
    bool admin = false;
    uint16_t max = 0;
    client.S().GetRemoteUser("new", pw, desc, admin, max);
    client.S().RemoveAllRemoteMemoryTables();
    rtl::TStringList allowed, blocked;
    allowed.Add("kept");
    bool deny;
    uint16_t a, b2, c2, d, e;
    std::string temp;
    client.S().GetRemoteConfig(deny, a, b2, c2, d, e, temp, allowed, blocked);
    EXPECT_EQ(add.items.size(), t.addUserItems);
    EXPECT_TRUE(admin);
    EXPECT_EQ(max, t.reportedMax);
    EXPECT_EQ(allowed.Count(), 2);  // appended to what the list held
    EXPECT_EQ(temp, "/tmp");
    EXPECT_EQ(e, 5);
  }
}

// A session that is not remote sends nothing: the list is cleared and the counts are 0.
TEST(RemoteExchange, LocalSessionAdministrationSendsNothing) {
  TDataEngine engine;
  TDataSession session(engine);
  rtl::TStringList names;
  names.Add("stale");
  session.GetRemoteDatabaseNames(names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(session.GetRemoteLogCount(), 0);
  EXPECT_FALSE(session.GetConnected());
}

// ---- Server procedures ----

std::array<uint8_t, ProcedureDefinitionSize> Definition(uint8_t dataType, uint16_t dataSize, uint16_t offset) {
  // Writes the data type, then the data size and offset in little-endian order, into a zeroed
  // procedure definition. The tests leave all other bytes 0.
  std::array<uint8_t, ProcedureDefinitionSize> d{};
  d[164] = dataType;
  d[169] = uint8_t(dataSize);
  d[170] = uint8_t(dataSize >> 8);
  d[172] = uint8_t(offset);
  d[173] = uint8_t(offset >> 8);
  return d;
}

TEST(RemoteExchange, ProcedureWithALargeBlobTravelsAsSlotAndBytes) {
  const std::string blob(1024 * 1024, 'B');
  TRequest call;
  TServer server({[&](TConnection& c) {
    Attach(c);
    call = c.Expect(REQUEST_PROCEDURE);
    // The reply: one integer and one BLOB; the BLOB slot's pointer is nonsense and ignored.
    auto d1 = Definition(6, 4, 500), d2 = Definition(3, 8, 7);
    wire::TBody b;
    b.U16(2).Raw(d1.data(), d1.size()).Raw(d2.data(), d2.size());
    // The integer's value image: flag byte 1, then 42 in little-endian order.
    const uint8_t v[5] = {1, 42, 0, 0, 0};
    b.Raw(v, 5);
    // The BLOB slot: flag 1, length 3, then four ignored bytes. The three BLOB bytes follow as
    // their own item.
    const uint8_t slot[9] = {1, 3, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    b.Raw(slot, 9).Str("abc");
    c.Answer(0, b);
  }});
  TExchangeClient client(server.Port());
  client.Open();
  TProcedureParams params;
  params.Definitions.push_back(Definition(3, 8, 0));
  // Nine bytes: the flag plus the 8-byte BLOB slot.
  params.Values.assign(9, 0);
  params.Values[0] = 1;
  params.Values[1] = 0;  // length and slot are filled from the BLOB buffer when packing
  params.BlobBuffers.push_back(TByteBuffer(blob.begin(), blob.end()));
  TProcedureParams results;
  client.S().CallRemoteProcedure("Proc", params, results);

  ASSERT_EQ(call.items.size(), 5u);  // name, count, definition, slot, bytes
  EXPECT_EQ(call.Str(0), "Proc");
  EXPECT_EQ(call.U16(1), 1);
  EXPECT_EQ(call.items[2].size(), 768u);
  ASSERT_EQ(call.items[3].size(), 9u);
  // The slot's length field is filled from the buffer's size, and its second field is sent as 0.
  EXPECT_EQ(wire::Get32(call.items[3].data() + 1), uint32_t(blob.size()));
  EXPECT_EQ(wire::Get32(call.items[3].data() + 5), 0u);
  EXPECT_EQ(call.items[4].size(), blob.size());

  ASSERT_EQ(results.Count(), 2u);
  // Laid out anew: the integer at 0 (5 bytes), the BLOB slot at 5.
  EXPECT_EQ(results.Definitions[0][172], 0);
  // The 5-byte integer (flag plus 4 bytes) puts the BLOB slot at offset 5, whatever offsets the
  // server sent.
  EXPECT_EQ(results.Definitions[1][172], 5);
  EXPECT_EQ(results.Values[1], 42);
  EXPECT_EQ(results.Values[5], 1);
  EXPECT_EQ(wire::Get32(&results.Values[6]), 3u);
  // The ignored pointer bytes of the reply come back as 0.
  EXPECT_EQ(wire::Get32(&results.Values[10]), 0u);
  ASSERT_EQ(results.BlobBuffers.size(), 1u);
  EXPECT_EQ(std::string(results.BlobBuffers[0].begin(), results.BlobBuffers[0].end()), "abc");
}

// Each body is framed as an ordinary reply, opened and fed straight to UnpackParameters. Every
// malformed layout must fail with TRELSA_UNCOMPRESS.
TEST(RemoteExchange, ProcedureResultsAreChecked) {
  TDataEngine engine;
  auto d = Definition(3, 8, 0);
  auto i4 = Definition(6, 4, 0);
  struct TCase {
    const char* name;
    wire::TBody body;
  };
  std::vector<TCase> cases = {
      {"count beyond the limit", wire::TBody().U16(2000)},
      {"count beyond the items", wire::TBody().U16(3).Raw(i4.data(), i4.size())},
      {"short definition", wire::TBody().U16(1).Raw(i4.data(), 700)},
      {"value of the wrong width", wire::TBody().U16(1).Raw(i4.data(), i4.size()).Raw("\1\2\3", 3)},
      {"BLOB bytes longer than the slot", [&] {
         wire::TBody b;
         b.U16(1).Raw(d.data(), d.size());
         // The slot claims 2 bytes, but the item after it holds 3.
         const uint8_t slot[9] = {1, 2, 0, 0, 0, 0, 0, 0, 0};
         b.Raw(slot, 9).Str("abc");
         return b;
       }()},
      {"BLOB slot claiming a negative length", [&] {
         wire::TBody b;
         b.U16(1).Raw(d.data(), d.size());
         // A length field of all 0xFF reads as -1 when taken as signed.
         const uint8_t slot[9] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
         b.Raw(slot, 9).Str("");
         return b;
       }()},
  };
  for (TCase& t : cases) {
    SCOPED_TRACE(t.name);
    wire::TBytes m = wire::Message(0, t.body);
    TByteBuffer buffer(m.begin(), m.end());
    // OpenFrame processes the frame in the buffer before its items are read from the same buffer.
    OpenFrame(engine, TFrameCodec(), buffer, "srv");
    TUnpackBuffer items(engine, "srv");
    items.BeginUnpack(buffer.data(), buffer.size());
    TProcedureParams out;
    EXPECT_EQ(CodeOf([&] { UnpackParameters(items, out); }), TRELSA_UNCOMPRESS);
  }
}

}  // namespace
