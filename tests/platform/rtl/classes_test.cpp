// Components: ownership, names, free notification and loading; collections: ids, order, updates.
#include "platform/rtl/classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Destructors take no arguments, so they log through this global. It is null outside the test that
// sets it, so other destructions log nothing.
std::vector<std::string>* gLog = nullptr;

class TLogged : public rtl::TComponent {
 public:
  TLogged(rtl::TComponent* owner, std::string tag) : rtl::TComponent(owner), FTag(std::move(tag)) {}
  ~TLogged() override {
    if (gLog != nullptr) gLog->push_back("free " + FTag);
  }
  std::vector<std::string> Heard;
  bool LoadedCalled = false;

 protected:
  // opInsert is recorded as "+name" and every other operation as "-name".
  void Notification(rtl::TComponent* c, rtl::TOperation op) override {
    Heard.push_back((op == rtl::TOperation::opInsert ? "+" : "-") + c->GetName());
  }
  void Loaded() override {
    rtl::TComponent::Loaded();
    LoadedCalled = true;
  }

 private:
  std::string FTag;
};

TEST(Component, OwnerFreesOwnedLastFirstAndNamesAreUniqueIgnoringCase) {
  std::vector<std::string> log;
  gLog = &log;
  {
    TLogged owner(nullptr, "owner");
    auto* a = new TLogged(&owner, "a");
    a->SetName("Alpha");
    auto* b = new TLogged(&owner, "b");
    // The case-insensitive clash raises and leaves b's name empty.
    EXPECT_THROW(b->SetName("ALPHA"), rtl::EComponentError);
    EXPECT_EQ(b->GetName(), "");
    b->SetName("Beta");
    EXPECT_EQ(owner.FindComponent("beta"), b);
    EXPECT_EQ(owner.GetComponentCount(), 2);
  }
  // Reset while log is still alive, so later destructions never write into a vector that has gone.
  gLog = nullptr;
  // The owner's own destructor body runs first; its components then go, last created first.
  EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free b", "free a"}));
}

TEST(Component, FreeNotificationReachesTheOtherSideOnce) {
  TLogged watcher(nullptr, "w");
  auto* target = new TLogged(nullptr, "t");
  target->SetName("T");
  // The watcher now hears the target's destruction as a removal, recorded as "-T".
  target->FreeNotification(&watcher);
  delete target;
  EXPECT_EQ(watcher.Heard, (std::vector<std::string>{"-T"}));
  // The watcher going first must leave the target nothing dangling.
  auto* w2 = new TLogged(nullptr, "w2");
  TLogged t2(nullptr, "t2");
  t2.FreeNotification(w2);
  delete w2;
  EXPECT_EQ(t2.Heard.size(), 1u);
}

TEST(Component, LoadingCallsLoadedAndClearsTheState) {
  TLogged c(nullptr, "c");
  c.BeginLoading();
  EXPECT_TRUE(c.HasState(rtl::csLoading));
  c.EndLoading();
  EXPECT_TRUE(c.LoadedCalled);
  EXPECT_FALSE(c.HasState(rtl::csLoading));
}

class TItem : public rtl::TCollectionItem {
 public:
  using rtl::TCollectionItem::TCollectionItem;
  int Value = 0;
  // Copies only Value, and AssignCopiesItemsInOrder relies on it.
  void Assign(const rtl::TCollectionItem& s) override { Value = static_cast<const TItem&>(s).Value; }
};

class TItems : public rtl::TCollection {
 public:
  int Updates = 0;

 protected:
  // Add and Insert create their items here, which is why their results can be cast to TItem.
  std::unique_ptr<rtl::TCollectionItem> NewItem() override { return std::make_unique<TItem>(nullptr); }
  void Update(rtl::TCollectionItem*) override { ++Updates; }
};

TEST(Collection, IdsStayIndexesFollowPositionAndUpdatesCollapse) {
  TItems items;
  auto* a = static_cast<TItem*>(items.Add());
  auto* b = static_cast<TItem*>(items.Add());
  // IDs follow creation order 0, 1, 2, so c gets ID 2 although Insert(0) puts it at index 0.
  auto* c = static_cast<TItem*>(items.Insert(0));
  EXPECT_EQ(c->GetIndex(), 0);
  EXPECT_EQ(a->GetIndex(), 1);
  EXPECT_EQ(c->GetID(), 2);
  // The order was c, a, b. Removing a frees ID 0 for good and moves b up to index 1.
  items.Delete(1);  // a
  EXPECT_EQ(items.GetCount(), 2);
  EXPECT_EQ(items.FindItemID(0), nullptr);
  EXPECT_EQ(b->GetIndex(), 1);
  items.Updates = 0;
  // The two Adds between BeginUpdate and EndUpdate produce a single Update call.
  items.BeginUpdate();
  items.Add();
  items.Add();
  items.EndUpdate();
  EXPECT_EQ(items.Updates, 1);
  EXPECT_THROW(items.GetItem(9), rtl::EListError);
  // Deleting b directly takes the count from 4 down to 3.
  delete b;  // an item freed on its own leaves the collection
  EXPECT_EQ(items.GetCount(), 3);
}

TEST(Collection, AssignCopiesItemsInOrder) {
  TItems src, dst;
  static_cast<TItem*>(src.Add())->Value = 7;
  static_cast<TItem*>(src.Add())->Value = 9;
  // dst's existing item is replaced by the copies, not kept alongside them.
  dst.Add();
  dst.Assign(src);
  ASSERT_EQ(dst.GetCount(), 2);
  EXPECT_EQ(static_cast<TItem*>(dst.GetItem(0))->Value, 7);
  EXPECT_EQ(static_cast<TItem*>(dst.GetItem(1))->Value, 9);
}

}  // namespace
