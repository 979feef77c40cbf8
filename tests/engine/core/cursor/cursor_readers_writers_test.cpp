// Readers walking every order of a table while a writer appends to it, from another process and
// from another session of this process: a change the readers meet drops their cached pages, and no
// walk may touch a page after that; each walk returns records in order and each once, and a walk
// after the writer is done returns every record.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/core/cursor_write_fixture.h"

namespace {

using namespace writetest;

constexpr int kAppends = 500;
// A guard against a writer that died: the readers give up waiting for its records after this.
constexpr auto kPatience = std::chrono::minutes(3);

// The writer's rows: codes in a scrambled order, so that the appends land all over the unique
// index, and a few names, so that the non-unique index holds runs of equal names.
TRow WriterRow(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "C%05d", (i * 7919) % 100000);
  return {0, code, "name" + std::to_string(i % 7), i % 1000, "word" + std::to_string(i % 3)};
}

void AppendAll(TDataCursor& c) {
  for (int i = 0; i < kAppends; ++i) WriteTest::Append(c, WriterRow(i));
}

// Walks one order from its start: record numbers rising in physical order, keys rising in an index
// order, no record twice. Returns what went wrong, empty when nothing did.
std::string WalkInOrder(TDataCursor& c, uint8_t order, size_t& count) {
  c.SetIndexPos(order);
  std::vector<uint8_t> record(c.GetRecordSize());
  std::vector<uint8_t> key(kKeyBufferSize), previousKey(kKeyBufferSize);
  int32_t previousNumber = 0;
  std::set<int32_t> ids;
  count = 0;
  const std::string where = " in order " + std::to_string(order);
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    const int32_t id = TDataCursor::GetRecordID(record.data());
    if (!ids.insert(id).second) return "record ID " + std::to_string(id) + " returned twice" + where;
    if (order == kPhysicalOrderPos) {
      const int32_t number = TDataCursor::GetRecordNo(record.data());
      if (number <= previousNumber) return "record " + std::to_string(number) + " out of order" + where;
      previousNumber = number;
    } else {
      c.GetKeyValues(record.data(), key.data());
      if (count > 0 && c.CompareKeys(previousKey.data(), key.data(), c.GetKeySize()) >= 0)
        return "key of record ID " + std::to_string(id) + " out of order" + where;
      previousKey.swap(key);
    }
    ++count;
  }
  return {};
}

// Walks physical order and each index until a walk after a refresh finds every appended record, then
// checks that every order holds all of them. Returns what went wrong, empty when nothing did.
std::string ReadWhileWriting(TDataCursor& c) {
  std::vector<uint8_t> orders = {kPhysicalOrderPos};
  for (int p = 0; p <= c.GetIndexCount(); ++p) orders.push_back(static_cast<uint8_t>(p));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    for (uint8_t order : orders) {
      size_t count = 0;
      std::string fault = WalkInOrder(c, order, count);
      if (!fault.empty()) return fault;
    }
    c.Refresh();
    if (c.GetDataTable()->GetRecordCount() >= kAppends) break;
    if (std::chrono::steady_clock::now() > deadline) return "the writer's records never all arrived";
  }
  for (uint8_t order : orders) {
    size_t count = 0;
    std::string fault = WalkInOrder(c, order, count);
    if (!fault.empty()) return fault;
    if (count != static_cast<size_t>(kAppends))
      return "the final walk in order " + std::to_string(order) + " returned " + std::to_string(count) + " records";
  }
  return {};
}

TEST(ReadersBesideWriters, AReaderInOneProcessWalksSafelyWhileAnotherProcessAppends) {
  testsupport::TempDir temp;
  {
    TOwnEngine engine(temp.Path().string());
    CreateItems(engine.Directory, "items");
  }
  coretest::TPartner writer([&](coretest::TPartner& self) {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    if (!self.Wait()) return 3;
    AppendAll(*c);
    TDataCursor::Free(c);
    return 0;
  });
  std::string fault;
  {
    TOwnEngine engine(temp.Path().string());
    TDataCursor* c = OpenTable(engine.Directory, "items");
    writer.Signal();
    fault = ReadWhileWriting(*c);
    TDataCursor::Free(c);
  }
  EXPECT_EQ(writer.Join(), 0);
  EXPECT_EQ(fault, "");
}

// Sessions of one process exclude each other as processes do; each thread here has its own session,
// as the database server gives each client. One reader passes the read gate by change detection
// alone, the other with strict change detection (the table read lock).
TEST_F(WriteTest, ReadersInOtherSessionsWalkSafelyWhileASessionAppends) {
  Engine().SetReadLockRetries(60000);
  Engine().SetWriteLockRetries(60000);
  Engine().SetTransLockRetries(60000);
  Create("items");
  auto directoryOfNewSession = [&](bool strict) {
    TDataSession& session = NewSession();
    session.SetStrictChangeDetection(strict);
    session.SetLockRetries(200);
    return session.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  };
  TDataDirectory* writerDirectory = directoryOfNewSession(false);
  std::vector<TDataDirectory*> readerDirectories = {directoryOfNewSession(false), directoryOfNewSession(true)};

  std::string writerFault;
  std::vector<std::string> readerFaults(readerDirectories.size());
  // The writer starts once every reader has its table open.
  std::mutex mutex;
  std::condition_variable opened;
  size_t readersOpen = 0;
  auto readerOpened = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++readersOpen;
    opened.notify_all();
  };
  std::vector<std::thread> threads;
  for (size_t r = 0; r < readerDirectories.size(); ++r) {
    threads.emplace_back([&, r] {
      try {
        TDataCursor* c = OpenTable(readerDirectories[r], "items");
        readerOpened();
        readerFaults[r] = ReadWhileWriting(*c);
        TDataCursor::Free(c);
      } catch (const std::exception& e) {
        readerFaults[r] = e.what();
        readerOpened();
      }
    });
  }
  threads.emplace_back([&] {
    try {
      TDataCursor* c = OpenTable(writerDirectory, "items");
      {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, kPatience, [&] { return readersOpen == readerDirectories.size(); });
      }
      AppendAll(*c);
      TDataCursor::Free(c);
    } catch (const std::exception& e) {
      writerFault = e.what();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(writerFault, "");
  for (const std::string& fault : readerFaults) EXPECT_EQ(fault, "");
}

}  // namespace
