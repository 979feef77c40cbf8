// The frame codec, the frame reader and the item readers against messages built from the layout.
#include "engine/core/remote/frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/remote/framereader.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/engine.h"
#include "platform/net/socket.h"
#include "tests/engine/core/remote/wire.h"
#include "tests/support/error_code.h"

namespace {

using namespace trelsa;

using testsupport::CodeOf;

// A body with items packed by the engine's packer, sealed by the codec.
TByteBuffer Seal(TDataEngine& engine, const TFrameCodec& codec, uint16_t code,
                 const std::function<void(TPackBuffer&)>& items) {
  // The engine's packer writes into buffer, and SealFrame then writes the header, compresses and
  // enciphers in place.
  TByteBuffer buffer;
  TPackBuffer pack(buffer);
  pack.BeginPack();
  items(pack);
  TMessageHeader h = SealFrame(engine, codec, buffer, pack.GetBodySize(), code);
  // The buffer can be larger than the frame, so it is cut to the header's total.
  buffer.resize(static_cast<size_t>(h.TotalSize));
  return buffer;
}

TEST(RemoteFrame, GetDatabaseRequestIsByteExactClearAndEnciphered) {
  TDataEngine engine;
  TFrameCodec clear;
  // Code 940 with one string: a 27-byte header plus a 4-byte length plus 4 text bytes makes 35,
  // padded up to 40.
  TByteBuffer m = Seal(engine, clear, 940, [](TPackBuffer& p) { p.PackString("MAIN"); });
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(wire::Hex(m.data(), 16), "39602e16cb322762218861dec27fb69f");
  // Bytes 16 to 26 hold the total at 16, the compression byte at 20, the code at 21 and the body
  // size at 23, as the fake server reads them.
  EXPECT_EQ(wire::Hex(m.data() + 16, 11), "2800000000ac0308000000");
  EXPECT_EQ(wire::Hex(m.data() + 27, 8), "040000004d41494e");
  // Five zero bytes pad the 35 bytes of header and body up to 40.
  EXPECT_EQ(wire::Hex(m.data() + 35, 5), "0000000000");

  // The cipher key is the 16-byte digest of the password, the same key wire::Encipher derives from
  // the password itself.
  TCryptoContext ctx = engine.CryptoInit(wire::Digest("quvemb7395").data(), 16);
  TFrameCodec enc;
  enc.CipherData = ctx.Data();
  TByteBuffer e = Seal(engine, enc, 940, [](TPackBuffer& p) { p.PackString("MAIN"); });
  ASSERT_EQ(e.size(), 40u);
  // The first 20 bytes, signature digest and total, are never enciphered, so a reader can size the
  // frame before deciphering.
  EXPECT_EQ(wire::Hex(e.data(), 20), wire::Hex(m.data(), 20));
  // Enciphering covers whole 8-byte blocks from offset 20. 40 − 20 = 20 bytes gives two blocks,
  // bytes 20 to 35.
  EXPECT_EQ(wire::Hex(e.data() + 20, 16), "bbfdeec03365a66350ab08f3e1b70344");
  // The 4 bytes left over after the two blocks stay as they were in the clear frame.
  EXPECT_EQ(wire::Hex(e.data() + 36, 4), wire::Hex(m.data() + 36, 4));
}

TEST(RemoteFrame, EmptyBodyIsOneFrameOf32AndOneCipherBlock) {
  TDataEngine engine;
  // The 27-byte header alone rounds up to a 32-byte frame.
  TByteBuffer clear = Seal(engine, TFrameCodec(), 1, [](TPackBuffer&) {});
  ASSERT_EQ(clear.size(), 32u);
  EXPECT_EQ(wire::Get32(clear.data() + 16), 32u);
  EXPECT_EQ(wire::Get32(clear.data() + 23), 0u);
  TCryptoContext ctx = engine.CryptoInit(wire::Digest("k").data(), 16);
  TFrameCodec enc;
  enc.CipherData = ctx.Data();
  TByteBuffer e = Seal(engine, enc, 1, [](TPackBuffer&) {});
  ASSERT_EQ(e.size(), 32u);
  // With 32 − 20 = 12 bytes past the clear part, one 8-byte block is enciphered and the last 4
  // bytes are left clear.
  EXPECT_NE(std::memcmp(e.data() + 20, clear.data() + 20, 8), 0);
  EXPECT_EQ(std::memcmp(e.data() + 28, clear.data() + 28, 4), 0);
  // The layout's own encipherment gives the same bytes.
  wire::TBytes expected(clear.begin(), clear.end());
  // The engine's cipher, keyed by Digest("k"), and the layout's cipher, given "k", must produce
  // identical bytes.
  wire::Encipher(expected, "k");
  EXPECT_EQ(wire::TBytes(e.begin(), e.end()), expected);
}

TEST(RemoteFrame, CompressionByteFollowsBodySizeAndPeerVersion) {
  TDataEngine engine;
  struct TCase {
    size_t bodyItemBytes;
    int64_t peerVersion;
    uint8_t expectedByte;
  } cases[] = {
      {6, 43500, 60},    // 10-byte body: sent as it is
      {496, 43500, 61},  // 500-byte body: level 1
      {4996, 43500, 6},  // 5,000-byte body: the session's level
      {6, 41000, 6},     // an older server gets every body at the session's level
      {496, 41000, 6},
  };
  for (const TCase& c : cases) {
    TFrameCodec codec;
    codec.SessionLevel = 6;
    codec.PeerVersion = c.peerVersion;
    // Each body is a 4-byte length plus the text, so 6, 496 and 4996 give bodies of 10, 500 and
    // 5,000 bytes.
    std::string text(c.bodyItemBytes, 'x');
    // The text cycles through 23 letters rather than repeating one character.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
    TByteBuffer m = Seal(engine, codec, 900, [&](TPackBuffer& p) { p.PackString(text); });
    SCOPED_TRACE(c.bodyItemBytes);
    ASSERT_EQ(m[20], c.expectedByte);
    const uint32_t sent = wire::Get32(m.data() + 23);
    // The frame is header plus sent body rounded up to 8. For the 10-byte body sent as it is, 27 +
    // 10 = 37 becomes 40.
    EXPECT_EQ(m.size(), (27 + sent + 7) / 8 * 8);
    // Byte 60 means the body is stored uncompressed. Any other byte means it is inflated, with the
    // expected size as the cap.
    wire::TBytes body = c.expectedByte == 60 ? wire::TBytes(m.begin() + 27, m.begin() + 27 + sent)
                                             : wire::Inflate(m.data() + 27, sent, 4 + text.size());
    ASSERT_EQ(body.size(), 4 + text.size());
    EXPECT_EQ(std::string(body.begin() + 4, body.end()), text);
  }
}

TEST(RemoteFrame, OpenFrameInflatesDecryptsAndBoundsTheBody) {
  TDataEngine engine;
  TCryptoContext ctx = engine.CryptoInit(wire::Digest("pw").data(), 16);
  TFrameCodec codec;
  codec.CipherData = ctx.Data();
  wire::TMessage m;
  m.code = 0;
  m.compression = 6;
  m.cipherPassword = "pw";
  // Compression 6 and the "pw" cipher are both applied by Build, so OpenFrame has to decipher and
  // then inflate.
  m.body = wire::TBody().Str(std::string(3000, 'q')).I32(77).bytes;
  wire::TBytes bytes = m.Build();
  TByteBuffer buffer(bytes.begin(), bytes.end());
  TMessageHeader h = OpenFrame(engine, codec, buffer, "host");
  // The inflated body is 4 + 3000 for the string plus 4 + 4 for the int32, which is 3012.
  EXPECT_EQ(h.ParamSize, 3012);
  // After opening, the header's total is the end of the inflated body, not the size of the frame
  // that arrived.
  EXPECT_EQ(h.TotalSize, 27 + 3012);
  TUnpackBuffer items(engine, "host");
  items.BeginUnpack(buffer.data(), buffer.size());
  EXPECT_EQ(items.UnpackString(), std::string(3000, 'q'));
  EXPECT_EQ(items.UnpackInt32(), 77);
  // The two items exactly use up the body, with nothing left over.
  EXPECT_EQ(items.GetRemaining(), 0u);
}

TEST(RemoteFrame, HostileBodiesRaise15002) {
  TDataEngine engine;
  struct TCase {
    const char* name;
    wire::TMessage message;
    int64_t cap;
  };
  // Every case starts from an 8-character string body and lets its lambda change one thing.
  auto make = [](auto f) {
    wire::TMessage m;
    m.body = wire::TBody().Str("abcdefgh").bytes;
    f(m);
    return m;
  };
  std::vector<TCase> cases = {
      {"body size beyond the message", make([](wire::TMessage& m) {
         m.overrideBodySize = true;
         // 100 bytes claimed against a 12-byte body.
         m.bodySize = 100;
       }), DefaultMaxFrameSize},
      {"negative body size", make([](wire::TMessage& m) {
         m.overrideBodySize = true;
         m.bodySize = -1;
       }), DefaultMaxFrameSize},
      {"not a zlib stream", make([](wire::TMessage& m) {
         m.body = wire::TBody().Str("plain text, not deflated").bytes;
       }), DefaultMaxFrameSize},
      {"zip bomb past the frame cap", make([](wire::TMessage& m) {
         // Four MiB of zeros deflate to a small body whose inflated size is far past the 1 MiB cap
         // given below.
         m.compression = 9;
         m.body = wire::TBytes(4 * 1024 * 1024, 0);
       }), 1024 * 1024},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    wire::TBytes bytes = c.message.Build();
    // The message is built uncompressed and byte 20 is then set to 6, so OpenFrame tries to
    // inflate plain bytes.
    if (std::string(c.name) == "not a zlib stream") bytes[20] = 6;  // built clear, claimed compressed
    TByteBuffer buffer(bytes.begin(), bytes.end());
    TFrameCodec codec;
    codec.MaxFrameSize = c.cap;
    EXPECT_EQ(CodeOf([&] { OpenFrame(engine, codec, buffer, "h"); }), TRELSA_UNCOMPRESS);
    // Even on failure, the buffer must not grow past the message plus one FrameBufferStep. The zip
    // bomb in particular is stopped before it inflates.
    EXPECT_LE(buffer.size(), bytes.size() + FrameBufferStep);
  }
}

// ---- The frame reader ----

TEST(RemoteFrameReader, RejectsImpossibleHeadersAndForeignSignatures) {
  TDataEngine engine;
  // The reader below gets the digest of this signature. The cases check that it rejects a
  // different one and still accepts the fake's default.
  engine.SetSignature("own signature");
  struct TCase {
    const char* name;
    std::string signature;
    int32_t total;
    TFrameState expected;
  } cases[] = {
      {"total 0", "own signature", 0, TFrameState::Broken},
      {"total 19", "own signature", 19, TFrameState::Broken},
      {"total 31", "own signature", 31, TFrameState::Broken},
      {"total 36 (not a multiple of 8)", "own signature", 36, TFrameState::Broken},
      {"negative total", "own signature", -64, TFrameState::Broken},
      {"total past the cap", "own signature", 0x7FFFFFF8, TFrameState::Broken},
      {"foreign signature", "somebody else", 32, TFrameState::Broken},
      {"own signature", "own signature", 32, TFrameState::Complete},
      {"default signature", "AGAIQX_WJO", 32, TFrameState::Complete},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    wire::TMessage m;
    m.signature = c.signature;
    m.overrideTotal = true;
    m.total = c.total;
    wire::TBytes bytes = m.Build();
    // A fresh reader and buffer for each case, so no state carries over between cases.
    TFrameReader reader(engine.GetSignatureDigest(), DefaultMaxFrameSize);
    TByteBuffer buffer;
    reader.Start(buffer);
    TFrameState state;
    reader.Feed(bytes.data(), bytes.size(), state);
    EXPECT_EQ(state, c.expected);
  }
}

TEST(RemoteFrameReader, ReadsByteByByteStopsAtTheEndAndGrowsOnlyWithWhatArrived) {
  TDataEngine engine;
  // A large message followed by an empty one in the same stream, to check that the reader stops at
  // the first one's end.
  wire::TBytes first = wire::Message(0, wire::TBody().Str(std::string(200000, 'z')));
  wire::TBytes second = wire::Message(5, wire::TBody());
  wire::TBytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());

  TFrameReader reader(engine.GetSignatureDigest(), DefaultMaxFrameSize);
  TByteBuffer buffer;
  reader.Start(buffer);
  TFrameState state = TFrameState::NeedMore;
  size_t at = 0;
  // A header split across many pieces must still be read whole.
  for (; at < 27 && state == TFrameState::NeedMore; ++at) reader.Feed(stream.data() + at, 1, state);
  // Feed returns how many bytes it took. Since it stops at the first message's end, at lands
  // exactly on the second message.
  at += reader.Feed(stream.data() + at, stream.size() - at, state);
  ASSERT_EQ(state, TFrameState::Complete);
  EXPECT_EQ(at, first.size());
  EXPECT_EQ(TByteBuffer(buffer.begin(), buffer.begin() + long(first.size())), TByteBuffer(first.begin(), first.end()));

  // A claim of a huge message with only a few bytes behind it holds no more than one step.
  wire::TMessage liar;
  liar.overrideTotal = true;
  // The header claims 1 GiB, but only the built bytes follow it.
  liar.total = 1 << 30;
  wire::TBytes lie = liar.Build();
  TByteBuffer small;
  // Start on a new buffer lets the same reader be used again after a complete message.
  reader.Start(small);
  reader.Feed(lie.data(), lie.size(), state);
  EXPECT_EQ(state, TFrameState::NeedMore);
  // The buffer grows with the bytes that arrived, not with the claimed total.
  EXPECT_LE(small.size(), FrameBufferStep);
}

// A peer on loopback that writes given pieces with pauses between them.
struct TScriptedPeer {
  // Members initialise in declaration order, so the listener exists before the connect, and Accept
  // then takes that pending connection.
  net::TListener listener = net::TListener::Listen("127.0.0.1", 0);
  net::TSocket client = net::TSocket::Connect("127.0.0.1", listener.Port(), 5000);
  net::TSocket server = listener.Accept(5000);
};

TEST(RemoteFrameReader, StallBreaksAMessageButASlowSteadyOneCompletes) {
  TDataEngine engine;
  wire::TBytes message = wire::Message(0, wire::TBody().Str(std::string(600, 's')));
  {
    TScriptedPeer peer;
    TFrameReader reader(engine.GetSignatureDigest(), DefaultMaxFrameSize);
    TByteBuffer buffer;
    // Nothing at all: a time-out, not a broken message.
    EXPECT_EQ(ReceiveFrame(peer.client, reader, buffer, 50, nullptr), TReceiveOutcome::TimedOut);
    // Half a message, then silence.
    peer.server.SendAll(message.data(), 100, 1000);
    // The second call continues the same reader and buffer. Silence after 100 bytes of a started
    // message counts as Broken.
    EXPECT_EQ(ReceiveFrame(peer.client, reader, buffer, 150, nullptr), TReceiveOutcome::Broken);
  }
  {
    TScriptedPeer peer;
    // Twelve pieces, each a tenth of the time-out after the last, together past it. The pauses
    // are far inside the time-out, so that a busy machine's late wake-ups cannot break the message.
    std::thread writer([&] {
      // The reader needs totals that are multiples of 8, so this 27 + 604 byte message is 632
      // bytes. Each piece is then (632 + 11) / 12 = 53 bytes, with 49 bytes in the last.
      const size_t piece = (message.size() + 11) / 12;
      for (size_t at = 0; at < message.size(); at += piece) {
        peer.server.SendAll(message.data() + at, std::min(piece, message.size() - at), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    TFrameReader reader(engine.GetSignatureDigest(), DefaultMaxFrameSize);
    TByteBuffer buffer;
    std::vector<size_t> progress;
    TReceiveOutcome outcome =
        ReceiveFrame(peer.client, reader, buffer, 1000, [&](size_t got, int64_t) { progress.push_back(got); });
    writer.join();
    EXPECT_EQ(outcome, TReceiveOutcome::Complete);
    ASSERT_FALSE(progress.empty());
    // Progress is reported first at 0 bytes and last at the message's full size.
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), message.size());
  }
  {
    TScriptedPeer peer;
    peer.server.SendAll(message.data(), 50, 1000);
    // Fifty bytes and then a closed socket make a broken message, not a time-out.
    peer.server.Close();
    TFrameReader reader(engine.GetSignatureDigest(), DefaultMaxFrameSize);
    TByteBuffer buffer;
    EXPECT_EQ(ReceiveFrame(peer.client, reader, buffer, 1000, nullptr), TReceiveOutcome::Broken);
  }
}

// ---- Items ----

// A message as the receiver holds it once opened: its header's total is the body's end.
TByteBuffer Opened(TDataEngine& engine, const wire::TBytes& bytes) {
  TByteBuffer buffer(bytes.begin(), bytes.end());
  // Opening rewrites the header total to the body's end, which is what the item readers stop at.
  OpenFrame(engine, TFrameCodec(), buffer, "srv");
  return buffer;
}

TEST(RemoteItems, ReadersCheckLengthsWidthsAndCounts) {
  TDataEngine engine;
  struct TCase {
    const char* name;
    wire::TBody body;
    std::function<void(TUnpackBuffer&)> read;
    uint16_t expected;
  };
  std::vector<TCase> cases = {
      {"int32 of width 4", wire::TBody().I32(5), [](TUnpackBuffer& u) { EXPECT_EQ(u.UnpackInt32(), 5); }, 0},
      {"int32 from a 2-byte item", wire::TBody().U16(5), [](TUnpackBuffer& u) { u.UnpackInt32(); }, 15002},
      {"int16 from a 4-byte item", wire::TBody().I32(5), [](TUnpackBuffer& u) { u.UnpackUInt16(); }, 15002},
      {"item past the end", wire::TBody().Length(100), [](TUnpackBuffer& u) { u.UnpackString(); }, 15002},
      {"negative length", wire::TBody().Length(-4), [](TUnpackBuffer& u) { u.SkipUnpack(); }, 15002},
      {"no length left", wire::TBody(), [](TUnpackBuffer& u) { u.UnpackBool(); }, 15002},
      {"string over its limit", wire::TBody().Str("toolong"), [](TUnpackBuffer& u) { u.UnpackString(3); }, 15002},
      {"fixed place too small", wire::TBody().Str("12345"),
       [](TUnpackBuffer& u) {
         char b[4];
         // The 5-byte item does not fit a 4-byte place.
         u.Unpack(b, sizeof b);
       },
       15002},
      {"count larger than the items left", wire::TBody().I32(1000).Str("a"),
       [](TUnpackBuffer& u) { u.UnpackCount(); }, 15002},
      {"count over its limit", wire::TBody().I32(3).Str("a").Str("b").Str("c"),
       [](TUnpackBuffer& u) { u.UnpackCount(2); }, 15002},
      {"string list", wire::TBody().I32(2).Str("a").Str("bc"),
       [](TUnpackBuffer& u) {
         rtl::TStringList l;
         l.Add("kept");
         // The list is added to rather than cleared, so "kept" stays first and the two names
         // follow.
         u.UnpackStringList(l);
         ASSERT_EQ(l.Count(), 3);
         EXPECT_EQ(l[2], "bc");
       },
       0},
      {"double", wire::TBody().F64(2.5), [](TUnpackBuffer& u) { EXPECT_EQ(u.UnpackDouble(), 2.5); }, 0},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TByteBuffer m = Opened(engine, wire::Message(0, c.body));
    TUnpackBuffer u(engine, "srv");
    u.BeginUnpack(m.data(), m.size());
    EXPECT_EQ(CodeOf([&] { c.read(u); }), c.expected);
  }
}

TEST(RemoteItems, TheHeaderTotalBoundsReadsNotThePadding) {
  TDataEngine engine;
  // Two 1-byte items end at 37; the padding to 40 and the buffer behind it are not items.
  TByteBuffer m = Opened(engine, wire::Message(0, wire::TBody().U8(1).U8(2)));
  // Zeros past the padding must not be read as items, since reads stop at the header total of 37.
  m.resize(200, 0);
  TUnpackBuffer u(engine, "srv");
  u.BeginUnpack(m.data(), m.size());
  EXPECT_TRUE(u.UnpackBool());
  EXPECT_EQ(u.UnpackUInt8(), 2);
  EXPECT_EQ(u.GetRemaining(), 0u);
  EXPECT_EQ(CodeOf([&] { u.UnpackBool(); }), TRELSA_UNCOMPRESS);
}

TEST(RemoteItems, KeptReplyServesLaterReadsAndRequestRules) {
  TDataEngine engine;
  TByteBuffer m = Opened(engine, wire::Message(0, wire::TBody().I32(1).I32(2)));
  TUnpackBuffer u(engine, "srv");
  u.BeginUnpack(m.data(), m.size());
  EXPECT_EQ(u.UnpackInt32(), 1);
  TKeptReply kept(engine, "srv");
  // The reply is copied out of the session's buffer, as the overwrite below shows.
  kept.KeepReply(u);
  // Overwriting the original buffer shows that the kept items no longer depend on it.
  m.assign(m.size(), 0xEE);  // the session's buffer moves on
  EXPECT_EQ(kept.Items().UnpackInt32(), 1);
  EXPECT_EQ(kept.Items().UnpackInt32(), 2);
  EXPECT_EQ(kept.LocalRemaining(), 0u);
  // Reading past the kept items fails the same way as reading past a live reply.
  EXPECT_EQ(CodeOf([&] { kept.Items().SkipUnpack(); }), TRELSA_UNCOMPRESS);
  kept.Free();
  EXPECT_FALSE(kept.IsKept());

  // The two rules are independent. 700 may be repeated but does not replace the last request, 270
  // replaces it but may not be repeated, and 250 does both.
  for (uint16_t code : {310, 410, 700, 720, 780}) EXPECT_FALSE(ReplacesLastRequest(code)) << code;
  for (uint16_t code : {250, 330, 270}) EXPECT_TRUE(ReplacesLastRequest(code)) << code;
  for (uint16_t code : {50, 190, 250, 260, 330, 380, 440, 451, 700, 710, 1290, 1320, 900, 940, 1060, 1250})
    EXPECT_TRUE(IsRepeatableRequest(code)) << code;
  for (uint16_t code : {0, 10, 20, 30, 40, 60, 270, 280, 290, 810, 860, 1270, 1280, 1251, 780})
    EXPECT_FALSE(IsRepeatableRequest(code)) << code;
}

}  // namespace
