// Handle tables and the reader/writer section: handle reuse, capacity, per-handle locks used from
// several threads while the owner adds objects, freeing, and readers against writers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/handleobjects.h"
#include "platform/rtl/sysutils.h"

using namespace trelsa;

namespace {

// Counts its destructions, and like the engine's objects leaves its table when destroyed.
class TCounted : public THandleObject {
 public:
  // With a table given, the destructor removes the object from it, as the engine's objects do; the
  // counter, when given, counts destructions.
  TCounted(int* destroyed, THandleObjects* table = nullptr) : FDestroyed(destroyed), FTable(table) {}
  ~TCounted() override {
    if (FTable != nullptr) FTable->RemoveObject(this, true);
    if (FDestroyed != nullptr) ++*FDestroyed;
  }

 private:
  int* FDestroyed;
  THandleObjects* FTable;
};

}  // namespace

TEST(HandleObjects, LowestFreeHandleFirst) {
  // Capacity 64; false means the handles carry no locks, unlike the tables built with true below.
  THandleObjects table(64, false);
  TCounted a(nullptr), b(nullptr), c(nullptr), d(nullptr);
  // Handles start at 1 and each add takes the lowest free one, so d reuses 2 after b is removed,
  // and the removal sets b's handle back to 0.
  table.AddObject(&a, false);
  table.AddObject(&b, false);
  table.AddObject(&c, false);
  EXPECT_EQ(a.GetHandle(), 1);
  EXPECT_EQ(b.GetHandle(), 2);
  EXPECT_EQ(c.GetHandle(), 3);
  EXPECT_TRUE(table.RemoveObject(&b, false));
  EXPECT_EQ(b.GetHandle(), 0);
  EXPECT_EQ(table.FindObject(2), nullptr);
  table.AddObject(&d, false);
  EXPECT_EQ(d.GetHandle(), 2);
  EXPECT_EQ(table.FindObject(2), &d);

  int32_t handle = 0;
  THandleObject* object = nullptr;
  std::vector<THandleObject*> seen;
  while (table.NextObject(handle, object)) seen.push_back(object);
  EXPECT_EQ(seen, (std::vector<THandleObject*>{&a, &d, &c}));
  EXPECT_EQ(object, nullptr);

  EXPECT_FALSE(table.RemoveObject(&b, false));  // handle 0: nothing changes
  EXPECT_EQ(table.FindObject(2), &d);
  table.ClearObjects();  // objects stay alive, the table forgets them
  EXPECT_FALSE(table.ObjectExists(1));
}

TEST(HandleObjects, OutOfRangeHandles) {
  THandleObjects table(64, true);
  EXPECT_EQ(table.FindObject(0), nullptr);
  EXPECT_EQ(table.FindObject(65), nullptr);
  EXPECT_EQ(table.FindObject(-1), nullptr);
  EXPECT_FALSE(table.ObjectExists(65));
  TCounted none(nullptr);
  // A lock request on handle 0 is refused, and so is an unlock of an object never locked.
  EXPECT_FALSE(table.LockObject(&none, 1, 0));  // handle 0
  EXPECT_FALSE(table.UnlockObject(&none));
}

TEST(HandleObjects, CapacityExceeded) {
  THandleObjects table(64, false);
  std::vector<std::unique_ptr<TCounted>> objects;
  for (int i = 0; i < 64; ++i) {
    objects.push_back(std::make_unique<TCounted>(nullptr));
    table.AddObject(objects.back().get(), false);
  }
  TCounted extra(nullptr);
  // 64 objects fill handles 1 to 64; the 65th add throws an rtl::Exception that names the capacity
  // and leaves the object's handle at 0.
  try {
    table.AddObject(&extra, false);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (64) exceeded");
  }
  EXPECT_EQ(extra.GetHandle(), 0);
  // The table forgets its objects before the unique_ptrs destroy them.
  table.ClearObjects();
}

TEST(HandleObjects, SetAndClearAtTheObjectsOwnHandle) {
  THandleObjects table(16, false);
  TCounted a(nullptr), b(nullptr);
  table.AddObject(&a, false);
  table.AddObject(&b, false);
  // ClearObject empties the slot but leaves the object's handle, so SetObject can put it back at
  // that same handle.
  table.ClearObject(&a);
  EXPECT_FALSE(table.ObjectExists(1));
  EXPECT_EQ(a.GetHandle(), 1);  // kept
  table.SetObject(&a);
  EXPECT_EQ(table.FindObject(1), &a);
  table.ClearObjects();
}

TEST(HandleObjects, AcquiredLockHoldsUntilUnlocked) {
  THandleObjects table(64, true);
  TCounted a(nullptr);
  // Adding with true takes the handle's lock at once, so a further LockObject with one try fails
  // until the lock is released.
  table.AddObject(&a, true);
  EXPECT_FALSE(table.LockObject(&a, 1, 0));
  EXPECT_TRUE(table.UnlockObject(&a));
  EXPECT_TRUE(table.LockObject(&a, 1, 0));
  EXPECT_TRUE(table.RemoveObject(&a, true));  // releases the lock
  table.AddObject(&a, true);                  // same handle again, lockable again
  EXPECT_EQ(a.GetHandle(), 1);
  EXPECT_TRUE(table.UnlockObject(&a));
  table.ClearObjects();

  THandleObjects plain(8, false);
  TCounted b(nullptr);
  plain.AddObject(&b, true);  // not lockable: no lock taken, none possible
  EXPECT_FALSE(plain.LockObject(&b, 1, 0));
  plain.ClearObjects();
}

TEST(HandleObjects, FreeObjectsDeletesWithoutReleasingLocks) {
  int destroyed = 0;
  auto table = std::make_unique<THandleObjects>(32, true);
  auto* a = new TCounted(&destroyed, table.get());
  auto* b = new TCounted(&destroyed, table.get());
  table->AddObject(a, true);
  table->AddObject(b, false);
  // FreeObjects deletes each held object, and each TCounted removes itself as it dies; the lock
  // that a held stays taken, so probe at handle 1 cannot be locked.
  table->FreeObjects();
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(table->ObjectExists(1));
  TCounted probe(nullptr);
  table->AddObject(&probe, false);
  ASSERT_EQ(probe.GetHandle(), 1);
  EXPECT_FALSE(table->LockObject(&probe, 1, 0));  // a's lock was left as it was
  table->ClearObjects();

  // Destroying the table deletes what it still holds.
  table->AddObject(new TCounted(&destroyed, table.get()), false);
  table.reset();
  EXPECT_EQ(destroyed, 3);
}

TEST(HandleObjects, ThreadsLockWhileTheOwnerAdds) {
  constexpr int kCapacity = 4096;
  constexpr int kShared = 8;
  THandleObjects table(kCapacity, true);
  std::vector<std::unique_ptr<TCounted>> objects;
  for (int i = 0; i < kShared; ++i) {
    objects.push_back(std::make_unique<TCounted>(nullptr));
    table.AddObject(objects.back().get(), false);
  }
  // Each counter is touched only between LockObject and UnlockObject on its handle, so a lost
  // increment would mean two threads got in at once.
  std::vector<int> counters(kShared, 0);  // each guarded only by its handle's lock
  std::atomic<bool> adding{true};
  std::vector<std::thread> lockers;
  for (int t = 0; t < 4; ++t) {
    lockers.emplace_back([&, t] {
      int rounds = 0;
      // Each locker runs while the owner adds and for at least 200 rounds, then once more over all
      // 8 handles, so the counters total at least 4 times 208.
      while (adding.load() || rounds < 200) {
        int k = (rounds + t) % kShared;
        if (table.LockObject(objects[k].get(), 0xFFFFFFFFu, 0)) {
          ++counters[k];
          table.UnlockObject(objects[k].get());
        } else {
          ADD_FAILURE() << "lock with unlimited tries failed";
        }
        ++rounds;
      }
      for (int k = 0; k < kShared; ++k) {
        ASSERT_TRUE(table.LockObject(objects[k].get(), 0xFFFFFFFFu, 0));
        ++counters[k];
        table.UnlockObject(objects[k].get());
      }
    });
  }
  // The owner fills the table, locking each new handle, which grows its object array many times.
  std::vector<std::unique_ptr<TCounted>> added;
  for (int i = kShared; i < kCapacity; ++i) {
    added.push_back(std::make_unique<TCounted>(nullptr));
    table.AddObject(added.back().get(), true);
  }
  adding = false;
  for (auto& t : lockers) t.join();
  int total = 0;
  for (int c : counters) total += c;
  EXPECT_GE(total, 4 * (200 + kShared));
  // Every handle added with true is still locked, so each unlock must succeed.
  for (auto& object : added) EXPECT_TRUE(table.UnlockObject(object.get()));
  table.ClearObjects();
}

TEST(ReadWriteSection, ReadersShareAndAWriterIsAlone) {
  TReadWriteSection section;
  // GetValue counts readers as a positive number and a writer as -1; EndRead with no reader, or
  // while a writer holds the section, returns false.
  EXPECT_TRUE(section.BeginRead(0));
  EXPECT_TRUE(section.BeginRead(0));
  EXPECT_EQ(section.GetValue(), 2);
  EXPECT_TRUE(section.EndRead());
  EXPECT_TRUE(section.EndRead());
  EXPECT_FALSE(section.EndRead());
  EXPECT_TRUE(section.BeginWrite(0));
  EXPECT_EQ(section.GetValue(), -1);
  EXPECT_FALSE(section.EndRead());
  EXPECT_TRUE(section.EndWrite());
  EXPECT_EQ(section.GetValue(), 0);
}

TEST(ReadWriteSection, WritersSeeNoReaders) {
  TReadWriteSection section;
  long long value = 0;  // written only by writers; readers check it is never torn
  std::vector<std::thread> threads;
  std::atomic<int> violations{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Even threads write and odd ones read; a writer adds 1 twice, so a reader that saw an odd
        // value saw a write in progress, and two writers of 1000 rounds end at 4000.
        if (t % 2 == 0) {
          section.BeginWrite(0);
          value += 1;
          if (section.GetValue() != -1) ++violations;
          value += 1;
          section.EndWrite();
        } else {
          section.BeginRead(0);
          if (value % 2 != 0) ++violations;
          section.EndRead();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(value, 4000);
}
