// Titles that close: posts refused, what is queued taken as usual, and the waiting takes and posts
// of a closed title ended once nothing can come for them.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

// Far longer than any wake-up takes: a wait that runs into it has not been ended by the close.
constexpr uint32_t kNever = 5000;

// Runs `wait` on a thread and tells whether it has returned, looking for a bounded while.
class WaitingThread {
 public:
  explicit WaitingThread(std::function<void()> wait)
      : thread_([this, wait] {
          wait();
          done_ = true;
        }) {}
  ~WaitingThread() { thread_.join(); }
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;

  // Whether it returned within about two seconds.
  bool returns() const {
    for (int look = 0; look < 2000 && !done_; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done_;
  }
  bool returned() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void untilWaiting(LockedPostbox& shared, int count) {
  for (int look = 0; look < 1000000 && shared.waiting() != count; ++look) std::this_thread::yield();
  ASSERT_EQ(shared.waiting(), count);
}

class ClosingTest : public QueueTest {};

// Every post form, closed and reopened: refused with nothing queued, accepted again after.
struct PostCase {
  const char* what;
  std::function<bool(Postbox&)> post;
};

const std::vector<PostCase> kPostCases = {
    {"post", [](Postbox& b) { return post(b, "job", 1, 2, 3); }},
    {"postText", [](Postbox& b) { return postText(b, "job", "text"); }},
    {"fastPost", [](Postbox& b) { return fastPost(b, "job", 1, 2, 3); }},
    {"postBatch",
     [](Postbox& b) {
       const msg_numbers numbers[] = {{1, 2, 3}, {4, 5, 6}};
       return postBatch(b, "job", numbers, 2, nullptr) == 2;
     }},
    {"post to a bounded title",
     [](Postbox& b) {
       return setLimit(b, "job", 5, WhenFull::kDropOldest) && post(b, "job", 1, 2, 3);
     }},
};

TEST_F(ClosingTest, EveryPostFormRefusesAClosedTitleAndIsAcceptedWhenReopened) {
  for (const PostCase& row : kPostCases) {
    SCOPED_TRACE(row.what);
    clear(box);
    EXPECT_TRUE(closeTitle(box, "JOB"));   // the same identifier
    EXPECT_FALSE(closeTitle(box, "job"));  // closed already
    EXPECT_TRUE(isTitleClosed(box, "job"));
    const Snapshot before(box);
    EXPECT_FALSE(row.post(box));
    EXPECT_TRUE(unchangedSince(before, box));
    EXPECT_TRUE(post(box, "other", 1, 2, 3));  // other titles are untouched
    EXPECT_TRUE(reopenTitle(box, "job"));
    EXPECT_FALSE(reopenTitle(box, "job"));
    EXPECT_FALSE(isTitleClosed(box, "job"));
    EXPECT_TRUE(row.post(box));
    EXPECT_GE(countOf(box, "job"), 1);
  }
  EXPECT_FALSE(closeTitle(box, Title(nullptr)));
  EXPECT_FALSE(reopenTitle(box, Title(nullptr)));
  EXPECT_FALSE(isTitleClosed(box, Title(nullptr)));
}

TEST_F(ClosingTest, QueuedMessagesStayAndATitleStaysClosedThroughAClear) {
  post(box, "job", 1, 0, 0);
  postText(box, "job", "two");
  post(box, "job", 3, 0, 0);
  ASSERT_TRUE(closeTitle(box, "job"));
  uint32_t p1 = 0;
  EXPECT_TRUE(takeOldest(box, "job", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 1u);
  EXPECT_TRUE(takeOldest(box, "job", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 3u);
  char text[8];
  EXPECT_TRUE(takeText(box, "job", text));
  EXPECT_STREQ(text, "two");
  post(box, "other", 1, 0, 0);
  clear(box);
  EXPECT_TRUE(isTitleClosed(box, "job"));
  EXPECT_FALSE(post(box, "job", 1, 0, 0));
  EXPECT_EQ(queue.consistencyError(), "");
}

// A waiting take of a closed title returns at once once nothing it wants is left, and waits as
// usual while something is.
TEST(Closing, AWaitingTakeOfAClosedTitleEndsOnceNothingItWantsIsLeft) {
  LockedPostbox shared;
  shared.run([](Postbox& box) {
    post(box, "job", 7, 0, 0);
    return closeTitle(box, "job");
  });
  uint32_t p1 = 0;
  EXPECT_TRUE(waitTakeOldest(shared, "job", &p1, nullptr, nullptr, kNever));
  EXPECT_EQ(p1, 7u);
  const WaitingThread numeric(
      [&] { waitTakeOldest(shared, "job", nullptr, nullptr, nullptr, kNever); });
  EXPECT_TRUE(numeric.returns());
  // A text take finds none, though a numeric message is queued.
  shared.run([](Postbox& box) {
    reopenTitle(box, "job");
    post(box, "job", 8, 0, 0);
    return closeTitle(box, "job");
  });
  char text[8];
  const WaitingThread texts(
      [&] { waitTakeText(shared, "job", text, sizeof text, nullptr, kNever); });
  EXPECT_TRUE(texts.returns());
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);
  // The same with takes blocked: nothing more can come.
  shared.run([](Postbox& box) {
    blockTakes(box);
    return true;
  });
  const WaitingThread blocked(
      [&] { waitTakeOldestText(shared, "job", text, sizeof text, nullptr, kNever); });
  EXPECT_TRUE(blocked.returns());
}

// The takes asleep on a title are woken by its close when it has nothing, and by the take of its
// last message when it has some; a wait over several titles waits on while one is open.
TEST(Closing, SleepersWakeAtTheCloseOrAtTheLastTake) {
  LockedPostbox shared;
  std::atomic<int> failed{0};
  {
    std::vector<std::unique_ptr<WaitingThread>> sleepers;
    for (int i = 0; i < 3; ++i) {
      sleepers.push_back(std::make_unique<WaitingThread>([&] {
        if (!waitTakeOldest(shared, "empty", nullptr, nullptr, nullptr, kNever)) ++failed;
      }));
    }
    untilWaiting(shared, 3);
    shared.run([](Postbox& box) { return closeTitle(box, "empty"); });
    for (const auto& sleeper : sleepers) EXPECT_TRUE(sleeper->returns());
    EXPECT_EQ(failed, 3);
  }
  const char* const titles[] = {"first", "second"};
  int32_t position = 0;
  const WaitingThread any(
      [&] { position = waitTakeAny(shared, titles, 2, nullptr, nullptr, nullptr, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return closeTitle(box, "first"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(any.returned());  // "second" is open
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) {
    post(box, "second", 1, 0, 0);
    return closeTitle(box, "second");
  });
  EXPECT_TRUE(any.returns());
  EXPECT_EQ(position, 1);  // it took the message first
  const WaitingThread drained(
      [&] { position = waitTakeAny(shared, titles, 2, nullptr, nullptr, nullptr, kNever); });
  EXPECT_TRUE(drained.returns());
  EXPECT_EQ(position, -1);
}

TEST(Closing, AWaitingPostAsleepOnAFullTitleReturnsAtTheClose) {
  LockedPostbox shared;
  shared.run([](Postbox& box) {
    setLimit(box, "full", 1, WhenFull::kRefuse);
    return post(box, "full", 1, 0, 0);
  });
  uint32_t posted = 1;
  const WaitingThread poster([&] { posted = waitPost(shared, "full", 2, 0, 0, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return closeTitle(box, "full"); });
  EXPECT_TRUE(poster.returns());
  EXPECT_EQ(posted, 0u);
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);
}

// 4 consumers asleep, 2 producers posting 100 000 messages, then the close: every message is taken
// exactly once, and every consumer returns once the last is taken.
TEST(Closing, ConsumersDrainEveryMessageOnceAndReturnAtTheClose) {
  constexpr uint32_t kPerProducer = 50000;
  LockedPostbox shared;
  std::vector<std::atomic<int>> seen(2 * kPerProducer);
  std::vector<std::unique_ptr<WaitingThread>> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.push_back(std::make_unique<WaitingThread>([&] {
      uint32_t n = 0;
      while (waitTakeOldest(shared, "jobs", &n, nullptr, nullptr, kNever)) ++seen[n];
    }));
  }
  untilWaiting(shared, 4);
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 2; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < kPerProducer; ++i) {
        shared.run([&](Postbox& box) { return post(box, "jobs", p * kPerProducer + i, 0, 0); });
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  shared.run([](Postbox& box) { return closeTitle(box, "jobs"); });
  for (const auto& consumer : consumers) EXPECT_TRUE(consumer->returns());
  int wrong = 0;
  for (const std::atomic<int>& count : seen) wrong += count != 1 ? 1 : 0;
  EXPECT_EQ(wrong, 0) << "messages taken other than once";
  EXPECT_EQ(shared.inspect(messagesInQueue), 0);
}

}  // namespace
}  // namespace postbox::internal
