#include "sync/waiters_inside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// Holds a thread inside `all` until released.
class ThreadInside {
 public:
  explicit ThreadInside(WaitersInside& all)
      : thread_([this, &all] {
          const WaitersInside::Inside inside(all);
          entered_ = true;
          while (!released_) std::this_thread::yield();
        }) {
    while (!entered_) std::this_thread::yield();
  }
  ~ThreadInside() {
    released_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// With one count of its own to give, the first thread to wait gets it and the others share one:
// both kinds count their threads in and out, nested calls included.
TEST(WaitersInside, OwnAndSharedCountsSeeTheirThreadsInside) {
  WaitersInside all(1);
  all.useBarrierOnAllThreads(platform::readyBarrierOnAllThreads());
  EXPECT_FALSE(all.anyInside());
  {
    const WaitersInside::Inside outer(all);  // this thread takes the count of its own
    const WaitersInside::Inside nested(all);
    EXPECT_TRUE(outer.open());
    EXPECT_TRUE(all.anyInside());
  }
  EXPECT_FALSE(all.anyInside());
  {
    const ThreadInside shared(all);  // the count of its own is taken: it shares
    EXPECT_TRUE(all.anyInside());
  }
  EXPECT_FALSE(all.anyInside());
}

TEST(WaitersInside, AfterTheUnloadBeganNoCallIsOpen) {
  WaitersInside all;
  const ThreadInside before(all);
  all.beginUnload();
  EXPECT_TRUE(all.unloadBegan());
  EXPECT_TRUE(all.anyInside());  // the unload waits for it
  const WaitersInside::Inside after(all);
  EXPECT_FALSE(after.open());
}

// A forked child's other threads stayed in the parent: their counts go, the caller's stays.
TEST(WaitersInside, AChildForgetsTheOtherThreads) {
  for (const size_t ownCounts : {size_t{0}, size_t{1}, WaitersInside::kOwnCounts}) {
    SCOPED_TRACE(ownCounts);
    WaitersInside all(ownCounts);
    const WaitersInside::Inside mine(all);
    {
      const ThreadInside other(all);
      all.forgetOtherThreadsInChild();
      EXPECT_TRUE(all.anyInside());  // this thread
    }
  }
  WaitersInside all(WaitersInside::kOwnCounts);
  {
    const ThreadInside other(all);
    EXPECT_TRUE(all.anyInside());
    all.forgetOtherThreadsInChild();
    EXPECT_FALSE(all.anyInside());
  }
}

// Threads enter and leave over and over while the unload begins: once it has seen nobody inside,
// no thread may be inside a call that found it open. With the barrier on all threads and with
// fences of their own; with counts of their own and shared.
TEST(WaitersInside, NoThreadIsInsideOnceTheUnloadSawNobody) {
  for (const bool barrier : {true, false}) {
    if (barrier && !platform::readyBarrierOnAllThreads()) continue;
    for (const size_t ownCounts : {size_t{0}, WaitersInside::kOwnCounts}) {
      SCOPED_TRACE(testing::Message() << "barrier " << barrier << ", own counts " << ownCounts);
      for (int round = 0; round < 20; ++round) {
        WaitersInside all(ownCounts);
        all.useBarrierOnAllThreads(barrier);
        std::atomic<bool> sawNobody{false};
        std::atomic<int> insideAfterIt{0};
        std::atomic<int> started{0};
        std::atomic<int> neverClosed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&] {
            started.fetch_add(1);
            for (int call = 0; call < 100000000; ++call) {
              const WaitersInside::Inside inside(all);
              if (!inside.open()) return;  // every thread ends here, once the unload has begun
              if (sawNobody.load()) insideAfterIt.fetch_add(1);
            }
            neverClosed.fetch_add(1);
          });
        }
        while (started.load() != 4) std::this_thread::yield();
        all.beginUnload();
        while (all.anyInside()) std::this_thread::yield();
        sawNobody = true;
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(insideAfterIt.load(), 0);
        EXPECT_EQ(neverClosed.load(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace postbox::internal
