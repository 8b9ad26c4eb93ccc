/*
 * Tests WeakPtr, WeakPtrFactory and BindWeak. A WeakPtr taken from a factory points at the
 * factory's owner until the owner invalidates it or is destroyed. BindWeak wraps a callable so
 * that a call only reaches it while that pointer still holds. Owner invalidates in its own
 * destructor, while Plain relies on its factory's destructor. The thread tests install a recording
 * log provider and count its lines to see which uses on another thread get reported.
 */
#include "client/base/weak_ptr.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A virtual base, so the tests can convert a WeakPtr<Owner> into a WeakPtr<Base>. The value 1 is
// what is read back through the converted pointer.
class Base {
 public:
  virtual ~Base() = default;
  int base_value = 1;
};

// An owner as the runtime writes them: invalidates first, factory last.
class Owner : public Base {
 public:
  explicit Owner(std::vector<std::string>* events) : events_(events) {}
  ~Owner() override {
    // This runs in the destructor body, before "destroyed" is recorded and before any member is
    // torn down. So every pointer is already null when the owner starts going away.
    weak_factory_.InvalidateWeakPtrs();
    events_->push_back("destroyed");
  }

  std::function<void(int)> RecordLater() {
    // The lambda holds a raw this. Only the weak pointer that BindWeak checks keeps it from
    // running on a destroyed owner.
    return BindWeak(weak_factory_.GetWeakPtr(), [this](int value) {
      events_->push_back("got " + std::to_string(value));
    });
  }
  WeakPtr<Owner> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }
  void Invalidate() { weak_factory_.InvalidateWeakPtrs(); }

 private:
  std::vector<std::string>* const events_;
  // Declared after events_, so among the members it is destroyed first.
  WeakPtrFactory<Owner> weak_factory_{this};
};

// Holds a factory but never invalidates it itself.
struct Plain {
  WeakPtrFactory<Plain> weak_factory{this};
};

TEST(WeakPtrTest, NullUntilBound) {
  WeakPtr<Owner> empty;
  WeakPtr<Owner> null = nullptr;
  EXPECT_FALSE(empty);
  EXPECT_EQ(null.get(), nullptr);
}

TEST(WeakPtrTest, PointsAtOwnerUntilDestroyed) {
  std::vector<std::string> events;
  auto owner = std::make_unique<Owner>(&events);
  WeakPtr<Owner> weak = owner->GetWeakPtr();
  WeakPtr<Owner> copy = weak;
  // Converts to the base type; the tests expect it to go null together with the derived pointers.
  WeakPtr<Base> base = weak;
  EXPECT_EQ(weak.get(), owner.get());
  EXPECT_EQ(copy.get(), owner.get());
  EXPECT_EQ(base->base_value, 1);
  // Destroying the owner nulls every copy taken from the factory, converted ones included.
  owner.reset();
  EXPECT_FALSE(weak);
  EXPECT_FALSE(copy);
  EXPECT_FALSE(base);
}

TEST(WeakPtrTest, FactoryDestructorInvalidatesWhenOwnerDoesNot) {
  auto plain = std::make_unique<Plain>();
  WeakPtr<Plain> weak = plain->weak_factory.GetWeakPtr();
  EXPECT_TRUE(weak);
  plain.reset();
  EXPECT_FALSE(weak);
}

TEST(WeakPtrTest, InvalidationReachesOnlyEarlierPointers) {
  std::vector<std::string> events;
  Owner owner(&events);
  WeakPtr<Owner> before = owner.GetWeakPtr();
  owner.Invalidate();
  owner.Invalidate();  // Twice is harmless.
  // Invalidation only affects pointers that already exist. A pointer taken afterwards is valid
  // again.
  WeakPtr<Owner> after = owner.GetWeakPtr();
  EXPECT_FALSE(before);
  EXPECT_EQ(after.get(), &owner);
}

TEST(WeakPtrTest, ResetDropsThePointer) {
  Plain plain;
  WeakPtr<Plain> weak = plain.weak_factory.GetWeakPtr();
  weak.reset();
  EXPECT_FALSE(weak);
}

TEST(BindWeakTest, RunsWhileOwnerLivesAndNeverAfter) {
  std::vector<std::string> events;
  auto owner = std::make_unique<Owner>(&events);
  std::function<void(int)> callback = owner->RecordLater();
  callback(1);
  callback(2);
  owner.reset();
  // The owner is gone, so this call is dropped and "got 3" never appears.
  callback(3);
  EXPECT_THAT(events, ElementsAre("got 1", "got 2", "destroyed"));
}

TEST(BindWeakTest, ForwardsMoveOnlyArguments) {
  Plain plain;
  int seen = 0;
  auto callback =
      BindWeak(plain.weak_factory.GetWeakPtr(),
               [&seen](std::unique_ptr<int> value) { seen = *value; });
  callback(std::make_unique<int>(7));
  EXPECT_EQ(seen, 7);
}

// The pattern after a call out: a pointer taken before the call says
// whether the owner survived it.
TEST(BindWeakTest, CallbackThatDestroysItsOwnerIsSeenAfterwards) {
  std::vector<std::string> events;
  auto owner = std::make_unique<Owner>(&events);
  WeakPtr<Owner> weak = owner->GetWeakPtr();
  std::function<void()> drop_owner =
      BindWeak(weak, [&owner] { owner.reset(); });
  drop_owner();
  EXPECT_FALSE(weak);
  drop_owner();  // Does nothing now: the owner it would drop is gone.
  EXPECT_THAT(events, ElementsAre("destroyed"));
}

TEST(BindWeakTest, InvalidationInsideTheCallbackStopsTheNextCall) {
  std::vector<std::string> events;
  Owner owner(&events);
  int calls = 0;
  std::function<void()> callback = BindWeak(owner.GetWeakPtr(), [&] {
    ++calls;
    // Invalidating during the first call is enough to make the second call do nothing.
    owner.Invalidate();
  });
  callback();
  callback();
  EXPECT_EQ(calls, 1);
}

// Copies and destruction on another thread are allowed; checking there is
// reported.
TEST(WeakPtrThreadTest, CheckedOnlyOnTheOwnersThread) {
  const std::shared_ptr<test::RecordingProvider> provider =
      test::ResetLoggerWithRecordingProvider();
  Plain plain;
  WeakPtr<Plain> weak = plain.weak_factory.GetWeakPtr();
  // Copying and then destroying a copy on another thread is expected to log nothing.
  std::thread([copy = weak]() mutable { copy.reset(); }).join();
  EXPECT_THAT(provider->lines(), IsEmpty());
  // Testing the pointer on a thread other than the owner's is expected to produce exactly one log
  // line.
  std::thread([&weak] { EXPECT_TRUE(weak); }).join();
  EXPECT_THAT(provider->lines(), SizeIs(1));
}

// Once its thread is done with it, an owner may be destroyed on another;
// that thread invalidates its pointers, which its own thread then finds
// null.
TEST(WeakPtrThreadTest, OwnerDestroyedOnAnotherThreadIsNoMisuse) {
  const std::shared_ptr<test::RecordingProvider> provider =
      test::ResetLoggerWithRecordingProvider();
  std::vector<std::string> events;
  auto owner = std::make_unique<Owner>(&events);
  std::function<void(int)> later = owner->RecordLater();
  later(1);
  // The owner's thread is done with it before the join. The destroying thread invalidates, and
  // later(2) on the original thread then finds the pointer null without logging anything.
  std::thread([&owner] { owner.reset(); }).join();
  later(2);
  EXPECT_THAT(events, ElementsAre("got 1", "destroyed"));
  EXPECT_THAT(provider->lines(), IsEmpty());
}

}  // namespace
}  // namespace orvik
