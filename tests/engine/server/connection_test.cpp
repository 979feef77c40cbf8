// The connection loop on loopback with a test connection class: frames built by hand from the
// layout, replies taken apart byte by byte; hostile frames that must close the connection without
// a reply, item faults that must be answered, the callback exchange, time-outs and stopping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "engine/core/remote/requestcodes.h"
#include "engine/foundation/engine.h"
#include "tests/engine/server/connection_fixture.h"

namespace servertest {
namespace {

constexpr uint16_t kEcho = 5000;       // items back as they came
constexpr uint16_t kFill = 5001;       // one item of N bytes
constexpr uint16_t kRaise = 5002;      // an engine error of the given code
constexpr uint16_t kRaiseOther = 5003; // an exception that is not an engine error
constexpr uint16_t kAsk = 5004;        // a callback of the given type, then what came back
constexpr uint16_t kReadVersion = 5005;  // reads one Int64 item

// Serves a handful of test requests; request 0 reads the connect items into the connection.
class TTestThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void HandleReceive(uint16_t Code, bool) override {
    try {
      switch (Code) {
        case REQUEST_CONNECTPARAMS:
          FClientVersion = Items().UnpackInt64();
          FClientEncrypted = Items().UnpackBool();
          FClientProcess = Items().UnpackString();
          FClientThread = Items().UnpackInt32();
          // Here the connect stands for an accepted login: from now on the configured cap holds.
          FIdentified = true;
          BeginPack();
          EndPack();
          break;
        case REQUEST_PING:
          break;
        case kEcho: {
          std::vector<TByteBuffer> items;
          while (Items().GetRemaining() > 0) items.push_back(Items().UnpackBytes());
          BeginPack();
          for (const TByteBuffer& i : items) Reply().Pack(i.data(), i.size());
          EndPack();
          break;
        }
        case kFill: {
          const int32_t n = Items().UnpackInt32();
          TByteBuffer bytes(static_cast<size_t>(n));
          for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
          BeginPack();
          Reply().Pack(bytes.data(), bytes.size());
          EndPack();
          break;
        }
        case kRaise:
          GetEngine().RaiseError(static_cast<uint16_t>(Items().UnpackInt32()));
        case kRaiseOther:
          throw std::runtime_error("something else broke");
        case kReadVersion:
          Items().UnpackInt64();
          BeginPack();
          EndPack();
          break;
        case kAsk: {
          const uint16_t type = Items().UnpackUInt16();
          const bool answered = Items().UnpackBool();
          bool value = false;
          const bool got = CallBack(type, [](TPackBuffer& p) { p.PackString("question"); }, answered);
          if (got) value = Items().UnpackBool();
          BeginPack();
          Reply().PackBool(got);
          Reply().PackBool(value);
          EndPack();
          break;
        }
        case REQUEST_ADDPASSWORD: {
          const std::string pw = Items().UnpackString();
          BeginPack();
          Reply().PackString("added " + pw);
          EndPack();
          break;
        }
        default:
          InvalidRequest();
      }
    } catch (const std::exception& e) {
      ReplyException(e, "tester");
    }
  }
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    Engine.SetSignature("SERVER_OWN_SIG");
    Host.Engine = &Engine;
    Listener = std::make_unique<TConnectionListener>(
        [this](net::TSocket s) { return std::make_shared<TTestThread>(Host, std::move(s)); });
    Port = Listener->Start("127.0.0.1", 0);
  }
  ~ConnectionTest() override { Listener->Stop(); }

  // A client past its connect request (version and encryption as given).
  std::unique_ptr<TWireClient> Connected(int64_t Version = 43500, bool Encrypted = false) {
    auto c = std::make_unique<TWireClient>(Port);
    if (Encrypted) c->SetCipherPassword("quorlintexa");
    TReply r = c->Call(REQUEST_CONNECTPARAMS, ConnectBody(Version, Encrypted));
    EXPECT_EQ(r.Code, 0);
    return c;
  }

  // A good client is served after whatever happened before.
  void ExpectServed() {
    auto c = Connected();
    TReply r = c->Call(kEcho, TBody().Str("still here"));
    EXPECT_EQ(r.Code, 0);
    TItems it(r.Body);
    EXPECT_EQ(it.Str(), "still here");
  }

  TDataEngine Engine;
  TTestHost Host;
  std::unique_ptr<TConnectionListener> Listener;
  int Port = 0;
};

TEST_F(ConnectionTest, EmptyReplyIs32BytesSignedWithTheServersOwnDigest) {
  auto c = Connected();
  // The request carries the default signature, the server has its own.
  TReply r = c->Call(kEcho);
  EXPECT_EQ(r.Total, 32);
  EXPECT_EQ(r.Raw.size(), 32u);
  EXPECT_EQ(r.BodySize, 0);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Compression, 0);
  EXPECT_EQ(r.Signature(), wire::Digest("SERVER_OWN_SIG"));
  // A request signed with the server's own digest is served as well; a foreign one is not.
  c->SetSignature("SERVER_OWN_SIG");
  EXPECT_EQ(c->Call(kEcho, TBody().U8(1)).Code, 0);
  c->SetSignature("SOMEONE_ELSE");
  c->Send(kEcho);
  int frames = 0;
  EXPECT_TRUE(c->ClosedByServer(20000, &frames));
  EXPECT_EQ(frames, 0);
}

TEST_F(ConnectionTest, ReplyCompressionFollowsClientVersionAndItemBytes) {
  struct TCase {
    int64_t Version;
    int32_t ItemBytes;  // the reply's whole item bytes: one item of ItemBytes - 4 bytes
    uint8_t Expected;
  };
  const TCase cases[] = {
      {41100, 8, 60}, {41100, 500, 61}, {41100, 5000, 6}, {43500, 16, 60}, {43500, 17, 61},
      {43500, 1024, 61}, {43500, 1025, 6}, {41000, 8, 6}, {41000, 500, 6}, {41000, 5000, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + " / " + std::to_string(c.ItemBytes));
    auto client = Connected(c.Version);
    // Session level 6, told by the request's compression byte (its own body uncompressed).
    client->SetCompression(60);
    TReply r = client->Call(kFill, TBody().I32(c.ItemBytes - 4));
    EXPECT_EQ(r.Compression, c.Expected);
    ASSERT_EQ(r.Body.size(), static_cast<size_t>(c.ItemBytes));
    TItems it(r.Body);
    TBytes item = it.Next();
    ASSERT_EQ(item.size(), static_cast<size_t>(c.ItemBytes - 4));
    for (size_t i = 0; i < item.size(); ++i) ASSERT_EQ(item[i], static_cast<uint8_t>(i * 7));
    EXPECT_EQ(r.Total % 8, 0);
  }
  // A client without compression gets none.
  auto plain = Connected(43500);
  EXPECT_EQ(plain->Call(kFill, TBody().I32(5000)).Compression, 0);
}

TEST_F(ConnectionTest, CompressedRequestsAreInflated) {
  auto c = Connected();
  c->SetCompression(6);
  std::string big(20000, 'x');
  TReply r = c->Call(kEcho, TBody().Str(big));
  ASSERT_EQ(r.Code, 0);
  TItems it(r.Body);
  EXPECT_EQ(it.Str(), big);
  EXPECT_EQ(r.Compression, 6);
}

// Until the client is known, a body may inflate to no more than a connect or login needs; the same
// frame is served once it is.
TEST_F(ConnectionTest, AStrangersBodyIsCappedSmallWhileInflating) {
  const std::string big(100000, 'x');  // deflates to a few hundred bytes
  TWireClient stranger(Port);
  stranger.SetCompression(6);
  stranger.Send(kEcho, TBody().Str(big));
  int frames = 0;
  EXPECT_TRUE(stranger.ClosedByServer(20000, &frames));
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(Host.Lines.WaitFor("Internal error processing request"));
  // A frame just under the cap, uncompressed, is still read.
  TWireClient small(Port);
  EXPECT_EQ(small.Call(kEcho, TBody().Str(std::string(UnidentifiedFrameSize - 27 - 4 - 8, 'y'))).Code, 0);

  auto known = Connected();
  known->SetCompression(6);
  TReply r = known->Call(kEcho, TBody().Str(big));
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(TItems(r.Body).Str(), big);
}

TEST_F(ConnectionTest, EncryptedConnectionIsClearOnlyForTheFirstExchange) {
  auto c = Connected(43500, true);
  TReply r = c->Call(kEcho, TBody().Str("secret text").I32(12345));
  ASSERT_EQ(r.Code, 0);
  TItems it(r.Body);
  EXPECT_EQ(it.Str(), "secret text");
  EXPECT_EQ(it.I32(), 12345);
  // The reply travelled enciphered: reading it raw shows no plain text.
  wire::TMessage m;
  m.code = kEcho;
  m.body = TBody().Str("plain words here").bytes;
  m.cipherPassword = "quorlintexa";
  c->SendRaw(m.Build());
  uint8_t raw[256] = {};
  size_t got = 0;
  while (got < 48) got += c->Socket().ReceiveSome(raw + got, sizeof raw - got, 20000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), got).find("plain words"), std::string::npos);

  // A client that keeps sending clear frames after the first reply is not understood.
  auto clear = Connected(43500, false);
  auto wrong = std::make_unique<TWireClient>(Port);
  wrong->Call(REQUEST_CONNECTPARAMS, ConnectBody(43500, true));
  wrong->Send(kEcho, TBody().Str("not enciphered"));
  int frames = 0;
  EXPECT_TRUE(wrong->ClosedByServer(20000, &frames));
  EXPECT_EQ(frames, 0);
}

TEST_F(ConnectionTest, ErrorRepliesCarryTheCodeAndTheirLogLines) {
  auto c = Connected();
  // A duplicate key is answered but not logged.
  TReply dup = c->Call(kRaise, TBody().I32(TRELSA_KEYVIOL));
  EXPECT_EQ(dup.Code, TRELSA_KEYVIOL);
  ReadErrorBlock(dup.Body);
  EXPECT_EQ(Host.Lines.Count("Engine error"), 0u);
  // A missing file is answered and logged with the user and the request.
  TReply missing = c->Call(kRaise, TBody().I32(11010));
  EXPECT_EQ(missing.Code, 11010);
  ReadErrorBlock(missing.Body);
  ASSERT_TRUE(Host.Lines.WaitFor("Engine error ["));
  std::optional<TLogLine> line = Host.Lines.Find("Engine error [");
  EXPECT_EQ(line->Category, lcError);
  EXPECT_EQ(line->Client.User, "tester");
  EXPECT_EQ(line->Client.Request, kRaise);
  EXPECT_EQ(line->Client.Version, 43500);
  EXPECT_EQ(line->Client.Address, "127.0.0.1");
  // Anything else is 11279 with its message in the sixth string, and logged.
  TReply other = c->Call(kRaiseOther);
  EXPECT_EQ(other.Code, TRELSA_REMOTEUNKNOWN);
  TErrorBlock e = ReadErrorBlock(other.Body);
  EXPECT_EQ(e.Message, "something else broke");
  EXPECT_EQ(e.Line, 0);
  EXPECT_TRUE(Host.Lines.WaitFor("something else broke"));
  // Clients before 4.09 get no line and column.
  auto old = Connected(40800);
  TReply oldError = old->Call(kRaiseOther);
  ReadErrorBlock(oldError.Body, false);
  // An unknown request is 11308 with an empty block and no log line.
  const size_t before = Host.Lines.All().size();
  TReply unknown = c->Call(4321);
  EXPECT_EQ(unknown.Code, TRELSA_REMOTEINVREQUEST);
  TErrorBlock u = ReadErrorBlock(unknown.Body);
  EXPECT_EQ(u.Message, "");
  EXPECT_EQ(Host.Lines.All().size(), before);
}

TEST_F(ConnectionTest, PingGetsNoReplyAndChangesNothing) {
  auto c = Connected();
  c->Send(REQUEST_PING);
  EXPECT_TRUE(c->Silent(300));
  TReply r = c->Call(kEcho, TBody().I32(5));
  EXPECT_EQ(r.Code, 0);
}

TEST_F(ConnectionTest, CallbackAnswerComesAfterRequestsServedMeanwhile) {
  auto c = Connected();
  c->Send(kAsk, TBody().U16(0).U8(1));
  TReply question = *c->Read();
  EXPECT_EQ(question.Code, TRELSA_REMOTECALLBACK);
  TItems q(question.Body);
  EXPECT_EQ(q.U16(), 0);
  EXPECT_EQ(q.Str(), "question");
  // A password request sent while the server waits is answered first; a ping gets nothing.
  TReply added = c->Call(REQUEST_ADDPASSWORD, TBody().Str("tablepw"));
  EXPECT_EQ(added.Code, 0);
  EXPECT_EQ(TItems(added.Body).Str(), "added tablepw");
  c->Send(REQUEST_PING);
  EXPECT_TRUE(c->Silent(200));
  // Then the answer, and the handler's own reply continues.
  TReply done = c->Call(REQUEST_CALLBACKRESPONSE, TBody().U8(1));
  EXPECT_EQ(done.Code, 0);
  TItems d(done.Body);
  EXPECT_TRUE(d.Bool());
  EXPECT_TRUE(d.Bool());
  // A type that is not answered goes out and the handler goes on at once.
  c->Send(kAsk, TBody().U16(2).U8(0));
  EXPECT_EQ(c->Read()->Code, TRELSA_REMOTECALLBACK);
  TReply after = *c->Read();
  EXPECT_EQ(after.Code, 0);
  EXPECT_FALSE(TItems(after.Body).Bool());
}

TEST_F(ConnectionTest, UnansweredCallbackTakesItsDefaultWhenTheClientFallsSilent) {
  Host.Timeout = 1;
  auto c = Connected();
  c->Send(kAsk, TBody().U16(6).U8(1));
  EXPECT_EQ(c->Read()->Code, TRELSA_REMOTECALLBACK);
  // No answer within T: the connection ends and the handler takes the default.
  EXPECT_TRUE(c->ClosedByServer(20000));
  ExpectServed();
}

// Frames that must end the connection without any reply; afterwards a good client is served.
TEST_F(ConnectionTest, HostileFramesCloseTheConnectionWithoutReply) {
  Host.MaxFrame = 1 << 20;
  auto frame = [](std::function<void(wire::TMessage&)> change) {
    wire::TMessage m;
    m.code = kEcho;
    m.body = TBody().Str("abc").bytes;
    change(m);
    return m.Build();
  };
  TBytes zeros(8 << 20, 0);
  struct TCase {
    const char* Name;
    TBytes Bytes;
  };
  std::vector<TCase> cases = {
      {"total 0", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = 0; })},
      {"total 19", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = 19; })},
      {"total 31", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = 31; })},
      {"total 36", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = 36; })},
      {"total 2 GB", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = 0x7FFFFFF8; })},
      {"negative total", frame([](wire::TMessage& m) { m.overrideTotal = true, m.total = -64; })},
      {"foreign signature", frame([](wire::TMessage& m) { m.signature = "NOT_OURS"; })},
      {"body size past the frame", frame([](wire::TMessage& m) { m.overrideBodySize = true, m.bodySize = 64; })},
      {"negative body size", frame([](wire::TMessage& m) { m.overrideBodySize = true, m.bodySize = -1; })},
      {"huge body size", frame([](wire::TMessage& m) { m.overrideBodySize = true, m.bodySize = 0x7FFFFFFF; })},
  };
  // A body that says it is compressed but is not zlib at all.
  {
    wire::TMessage m;
    m.code = kEcho;
    m.body = TBytes(40, 0x55);
    TBytes bytes = m.Build();
    bytes[20] = 6;
    cases.push_back({"not zlib", bytes});
  }
  // Compressed, the body claims nothing wrong; inflated it passes the frame cap.
  {
    wire::TMessage m;
    m.code = kEcho;
    m.compression = 9;
    m.body = zeros;
    cases.push_back({"inflation bomb", m.Build()});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = Connected();
    // Some frames claim more than is sent; the server must close before or after the bytes.
    client->SendRaw(c.Bytes);
    int frames = 0;
    EXPECT_TRUE(client->ClosedByServer(20000, &frames));
    EXPECT_EQ(frames, 0);
  }
  // The failed inflations were logged as internal errors.
  EXPECT_GE(Host.Lines.Count("Internal error processing request"), 5u);
  ExpectServed();
}

// Item faults inside a good frame are the handler's: an error reply 15002, the connection stays.
TEST_F(ConnectionTest, ItemFaultsAreAnsweredWith15002) {
  struct TCase {
    const char* Name;
    TBody Body;
  };
  TBody negative;
  negative.Length(-5);
  TBody huge;
  huge.Length(0x7FFFFFF0).bytes.resize(16);
  TBody narrow;
  narrow.I32(43500);
  TBody wide;
  wide.Raw("0123456789AB", 12);
  const TCase cases[] = {{"negative length", negative}, {"huge length", huge},
                         {"wrong width", narrow},       {"too wide", wide},
                         {"missing item", TBody()}};
  auto c = Connected();
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TReply r = c->Call(kReadVersion, k.Body);
    EXPECT_EQ(r.Code, TRELSA_UNCOMPRESS);
  }
  EXPECT_EQ(c->Call(kReadVersion, TBody().I64(43500)).Code, 0);
}

// Resident memory of this process, in bytes.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(ConnectionTest, ClaimedSizesAreNotAllocatedBeforeTheirBytesArrive) {
  Host.MaxFrame = int64_t{1} << 30;
  Host.Timeout = 1;
  const size_t before = ResidentBytes();
  // Four frames that claim a gigabyte each and send 64 bytes, then stall until the server gives up.
  std::vector<std::unique_ptr<TWireClient>> clients;
  for (int i = 0; i < 4; ++i) {
    auto c = Connected();
    wire::TMessage m;
    m.code = kEcho;
    m.body = TBytes(40, 1);
    m.overrideTotal = true;
    m.total = (1 << 30) - 8;
    TBytes bytes = m.Build();
    bytes.resize(64);
    c->SendRaw(bytes);
    clients.push_back(std::move(c));
  }
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByServer(20000));
  EXPECT_LT(ResidentBytes(), before + (size_t{256} << 20));
  ExpectServed();
}

TEST_F(ConnectionTest, TrickledFrameIsServed) {
  auto c = Connected();
  TBytes frame = c->Frame(kEcho, TBody().Str("one byte at a time"));
  for (uint8_t b : frame) {
    c->SendRaw(TBytes{b});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::optional<TReply> r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(TItems(r->Body).Str(), "one byte at a time");
}

// Frames that arrive together, or cut anywhere (one read may bring the end of one frame and the
// start of the next, or a big frame's header with part of its body): each is served, in order.
TEST_F(ConnectionTest, FramesArrivingTogetherAreServedInOrder) {
  const std::string big(10000, 'b');
  for (size_t piece : {size_t{0}, size_t{4090}, size_t{4097}, size_t{37}}) {
    auto c = Connected();
    TBytes bytes;
    for (const TBytes& f : {c->Frame(kEcho, TBody().Str("first")), c->Frame(kEcho, TBody().Str(big)),
                            c->Frame(REQUEST_PING, TBody()), c->Frame(kEcho, TBody().Str("last"))})
      bytes.insert(bytes.end(), f.begin(), f.end());
    if (piece == 0) {
      c->SendRaw(bytes);
    } else {
      for (size_t at = 0; at < bytes.size(); at += piece)
        c->SendRaw(TBytes(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + piece)));
    }
    for (const std::string& expected : {std::string("first"), big, std::string("last")}) {
      std::optional<TReply> r = c->Read();
      ASSERT_TRUE(r) << piece;
      EXPECT_EQ(r->Code, 0) << piece;
      EXPECT_EQ(TItems(r->Body).Str(), expected) << piece;
    }
    EXPECT_TRUE(c->Silent(100)) << piece;
  }
}

TEST_F(ConnectionTest, SilenceEndsTheConnectionAfterTheTimeOut) {
  Host.Timeout = 1;
  // Between frames.
  auto idle = Connected();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle->ClosedByServer(20000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // In the middle of a frame: ten bytes, then nothing.
  auto stalled = Connected();
  TBytes frame = stalled->Frame(kEcho, TBody().Str("never finished"));
  stalled->SendRaw(TBytes(frame.begin(), frame.begin() + 10));
  int frames = 0;
  EXPECT_TRUE(stalled->ClosedByServer(20000, &frames));
  EXPECT_EQ(frames, 0);
  ExpectServed();
}

TEST_F(ConnectionTest, FirstFrameMustArriveWithinItsDeadline) {
  Host.FirstFrameDeadline = 400;
  // Silent from the start.
  TWireClient silent(Port);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedByServer(20000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A byte every 100 ms never stalls for T, but the first frame is not whole by the deadline.
  TWireClient slow(Port);
  TBytes frame = slow.Frame(REQUEST_CONNECTPARAMS, ConnectBody(43500, false));
  bool closed = false;
  for (size_t i = 0; i < frame.size() && !closed; ++i) {
    try {
      slow.SendRaw(TBytes{frame[i]});
    } catch (const net::ESocketError&) {
      closed = true;
    }
    if (!closed) closed = !slow.Silent(100);
  }
  EXPECT_TRUE(closed);
  // Later frames are held to T only.
  auto c = Connected();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(c->Call(kEcho).Code, 0);
}

TEST_F(ConnectionTest, StopEndsEveryConnectionAlsoOneWaitingForAnAnswer) {
  auto a = Connected();
  auto b = Connected();
  b->Send(kAsk, TBody().U16(0).U8(1));
  EXPECT_EQ(b->Read()->Code, TRELSA_REMOTECALLBACK);
  ASSERT_TRUE(Eventually([&] { return Listener->GetConnectionCount() == 2; }));
  Listener->Stop();
  EXPECT_EQ(Listener->GetConnectionCount(), 0u);
  EXPECT_FALSE(Listener->GetActive());
  EXPECT_TRUE(a->ClosedByServer(5000));
  // b may still see the handler's reply to its unanswered callback before the end.
  EXPECT_TRUE(b->ClosedByServer(5000));
}

}  // namespace
}  // namespace servertest
