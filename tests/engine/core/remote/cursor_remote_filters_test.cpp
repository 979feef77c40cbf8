// Remote filters against the scripted server: expression filters go as their packed tree, the
// server's reply gives the optimisation level, and activation, deactivation and dropping follow
// the server's cursor information.
#include <gtest/gtest.h>

#include "engine/core/filters/filters.h"
#include "tests/engine/core/remote/remote_table_fixture.h"


namespace {

using namespace remotetest;

// An expression filter goes as its packed tree; an old server gets the extra byte before
// CalculateCosts; activation takes the execution time (from 4.06) and the cursor information.
TEST(RemoteFilters, AddActivateAndDropFollowTheServer) {
  struct TCase {
    int64_t version;
    size_t addItems;
  };
  for (const TCase& k : {TCase{43500, 6}, TCase{41000, 7}, TCase{40500, 7}}) {
    SCOPED_TRACE(k.version);
    const TTableShape t = SampleTable();
    TRequest add, activate, drop;
    TServer server({[&](TConnection& c) {
      Attach(c, k.version);
      ServeOpen(c, t, true, TInfo(), 0, k.version);
      add = c.Expect(720);
      c.Answer(0, TBody().I32(33).U8(2));
      activate = c.Expect(750);
      TBody a;
      if (k.version >= 40600) a.F64(0.25);
      TInfo info;
      info.recordCount = 1;
      PackCursorInfo(a, info);
      c.Answer(0, a);
      drop = c.Expect(740);
      TBody d;
      PackCursorInfo(d, TInfo());
      c.Answer(0, d);
      for (;;) {
        TRequest r;
        if (!c.Read(r, 3000)) break;
        c.Answer(0);
      }
    }});
    TClient client(server.Port());
    TDataCursor* cursor = OpenCursor(client);
    const std::string text = "ID > 1";
    const int32_t handle = cursor->AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false);
    EXPECT_EQ(cursor->FindFilter(handle)->GetRemoteID(), 33);
    EXPECT_EQ(cursor->GetFilterOptimizeLevel(), olFull);
    cursor->ActivateFilter(handle);
    EXPECT_TRUE(cursor->GetFiltersInEffect());
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    if (k.version >= 40600) {
      EXPECT_DOUBLE_EQ(cursor->GetFilterExecutionTime(), 0.25);
    }
    cursor->DropFilter(handle);
    EXPECT_FALSE(cursor->GetFiltersInEffect());
    ASSERT_EQ(add.items.size(), k.addItems);
    EXPECT_EQ(size_t(add.I32(1)), add.items[2].size());
    EXPECT_FALSE(add.items[2].empty());
    if (k.addItems == 7) {
      EXPECT_EQ(add.items[5], TBytes{0});
    }
    EXPECT_EQ(add.items.back(), TBytes{1});  // CalculateCosts
    ASSERT_EQ(activate.items.size(), 5u);
    EXPECT_EQ(activate.I32(4), 33);
    EXPECT_EQ(drop.I32(4), 33);
  }
}

// A callback filter is built on the server, which asks the client about each record while the
// filter is activated; the client's filter function answers.
TEST(RemoteFilters, CallbackFilterAnswersTheServersQuestions) {
  const TTableShape t = SampleTable();
  TRequest add, first, second;
  TServer server({[&](TConnection& c) {
    Attach(c, 41000);
    ServeOpen(c, t, true, TInfo(), 0, 41000);
    add = c.Expect(730);
    c.Answer(0, TBody().I32(34));
    c.Expect(750);
    const TBytes one = RecordOf(t, 1, "keep"), two = RecordOf(t, 2, "drop");
    c.Answer(11284, TBody().U16(1).Raw(one.data(), one.size()).I32(1));
    first = c.Expect(780);
    c.Answer(11284, TBody().U16(1).Raw(two.data(), two.size()).I32(2));
    second = c.Expect(780);
    TBody a;
    a.F64(0.5);
    PackCursorInfo(a, TInfo());
    c.Answer(0, a);
    for (;;) {
      TRequest r;
      if (!c.Read(r, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  struct TSeen {
    std::vector<int32_t> numbers;
    uint16_t nameOffset;
  } seen{{}, t.fields[1].Offset};
  const int32_t handle = cursor->AddFilter(
      &seen, nullptr, nullptr, false,
      [](void* data, int32_t size, void* record, int32_t number) -> bool {
        auto* s = static_cast<TSeen*>(data);
        s->numbers.push_back(number);
        return size > s->nameOffset && std::string(static_cast<const char*>(record) + s->nameOffset + 1) == "keep";
      },
      true, true, false, false);
  EXPECT_EQ(cursor->FindFilter(handle)->GetRemoteID(), 34);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(seen.numbers, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(add.items.size(), 4u);  // handle, UseExisting, the old servers' byte, CalculateCosts
  EXPECT_EQ(add.items[1], TBytes{1});
  EXPECT_EQ(first.items, std::vector<TBytes>{TBytes{1}});
  EXPECT_EQ(second.items, std::vector<TBytes>{TBytes{0}});
}

}  // namespace
