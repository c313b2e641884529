// Watches for event loops: a watch's descriptor is readable exactly while one of its titles has a
// message queued and takes are not blocked, and after shutdown; waitAny and waitTakeAnyText.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

class LoopWatchTest : public ::testing::Test {
 protected:
  // A watch over `titles` for messages of `kind`, and its descriptor.
  int watch(std::vector<std::string> titles, LockedPostbox::WatchedKind kind = {true}) {
    std::vector<uint32_t> ids;
    for (const std::string& title : titles) ids.push_back(makeMsgId(title.c_str()));
    const intptr_t signal = platform::makeLoopSignal();
    EXPECT_NE(signal, -1);
    const int32_t number = shared.startLoopWatch(ids, signal, kind);
    EXPECT_GT(number, 0);
    numbers.push_back(number);
    return platform::loopSignalFd(shared.loopSignalOf(number));
  }
  static bool ready(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
  }
  template <class Operation>
  void run(Operation operation) {
    shared.run([&](Postbox& box) {
      operation(box);
      return true;
    });
  }

  // Takes a text of `title` into nowhere.
  static void takeTextAt(Postbox& box, const char* title) {
    char buffer[16];
    TextReceiver receiver(buffer, sizeof buffer, nullptr);
    EXPECT_TRUE(takeText(box, title, receiver));
    receiver.deliver();
  }

  // The identifiers of the titles of watch `number` that hold messages, longest first.
  std::vector<uint32_t> holding(int32_t number) {
    std::vector<uint32_t> ids(shared.loopWatchReady(number, nullptr, 0));
    EXPECT_EQ(shared.loopWatchReady(number, ids.data(), static_cast<int32_t>(ids.size())),
              static_cast<int32_t>(ids.size()));
    return ids;
  }
  static uint32_t id(const char* title) { return makeMsgId(title); }

  LockedPostbox shared;
  std::vector<int32_t> numbers;
};

TEST_F(LoopWatchTest, ReadyExactlyWhileATitleHasAMessage) {
  const int fd = watch({"a", "b"});
  EXPECT_FALSE(ready(fd));
  run([](Postbox& box) { post(box, "other", 0, 0, 0); });
  EXPECT_FALSE(ready(fd));
  run([](Postbox& box) { post(box, "a", 0, 0, 0); });
  EXPECT_TRUE(ready(fd));
  run([](Postbox& box) { post(box, "A", 0, 0, 0); });  // the same identifier
  run([](Postbox& box) { take(box, "a", nullptr, nullptr, nullptr); });
  EXPECT_TRUE(ready(fd));  // one is left
  run([](Postbox& box) { take(box, "a", nullptr, nullptr, nullptr); });
  EXPECT_FALSE(ready(fd));
  run([](Postbox& box) { postText(box, "b", "text"); });
  EXPECT_TRUE(ready(fd));
  run([](Postbox& box) { clear(box); });
  EXPECT_FALSE(ready(fd));
}

TEST_F(LoopWatchTest, TwoWatchesOfOneTitleAndAWatchMadeWhileItHasMessages) {
  run([](Postbox& box) { post(box, "a", 0, 0, 0); });
  const int first = watch({"a"});
  const int second = watch({"a"});
  EXPECT_TRUE(ready(first));
  EXPECT_TRUE(ready(second));
  run([](Postbox& box) { fasttake(box, "a", nullptr, nullptr, nullptr); });
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(second));
}

TEST_F(LoopWatchTest, NotReadyWhileTakesAreBlockedAndReadyAfterShutdown) {
  const int fd = watch({"a"});
  run([](Postbox& box) { post(box, "a", 0, 0, 0); });
  run([](Postbox& box) { blockTakes(box); });
  EXPECT_FALSE(ready(fd));
  run([](Postbox& box) { unblockTakes(box); });
  EXPECT_TRUE(ready(fd));
  run([](Postbox& box) { clear(box); });
  run([](Postbox& box) { shutdown(box); });
  EXPECT_TRUE(ready(fd));  // empty, but a loop must wake and see its takes fail
}

TEST_F(LoopWatchTest, DropsOfABoundedTitleKeepItReady) {
  const int fd = watch({"a"});
  run([](Postbox& box) {
    setLimit(box, "a", 1, WhenFull::kDropOldest);
    post(box, "a", 1, 0, 0);
  });
  run([](Postbox& box) { post(box, "a", 2, 0, 0); });  // drops the first
  EXPECT_TRUE(ready(fd));
  run([](Postbox& box) { takeOldest(box, "a", nullptr, nullptr, nullptr); });
  EXPECT_FALSE(ready(fd));
}

// A watch of one kind beside one of either: each follows its own kind through posts, takes of
// the other kind, a drop, the switches and shutdown.
TEST_F(LoopWatchTest, AWatchOfOneKindIgnoresTheOther) {
  const int texts = watch({"a", "b"}, {false, Kind::kText});
  const int numbers = watch({"a"}, {false, Kind::kNumeric});
  const int either = watch({"a"});
  run([](Postbox& box) { post(box, "a", 1, 0, 0); });
  EXPECT_FALSE(ready(texts));
  EXPECT_TRUE(ready(numbers));
  run([](Postbox& box) { postText(box, "b", "text"); });
  EXPECT_TRUE(ready(texts));
  run([](Postbox& box) { postText(box, "a", "text"); });
  run([](Postbox& box) { take(box, "a", nullptr, nullptr, nullptr); });  // the numeric one
  EXPECT_TRUE(ready(texts));
  EXPECT_FALSE(ready(numbers));
  EXPECT_TRUE(ready(either));  // a text of "a" is left
  run([](Postbox& box) { takeTextAt(box, "a"); });
  run([](Postbox& box) { takeTextAt(box, "b"); });
  EXPECT_FALSE(ready(texts));
  EXPECT_FALSE(ready(either));
  run([](Postbox& box) {
    setLimit(box, "a", 1, WhenFull::kDropOldest);
    postText(box, "a", "dropped");
  });
  run([](Postbox& box) { post(box, "a", 2, 0, 0); });  // drops the text
  EXPECT_FALSE(ready(texts));
  EXPECT_TRUE(ready(numbers));
  run([](Postbox& box) { blockTakes(box); });
  EXPECT_FALSE(ready(numbers));
  run([](Postbox& box) { unblockTakes(box); });
  EXPECT_TRUE(ready(numbers));
  run([](Postbox& box) { shutdown(box); });
  EXPECT_TRUE(ready(texts));
}

TEST_F(LoopWatchTest, TitlesAddedAndTakenAwayWhileItLives) {
  const int fd = watch({"a"});
  const int32_t number = numbers.back();
  run([](Postbox& box) {
    post(box, "c", 0, 0, 0);
    post(box, "b", 0, 0, 0);
  });
  EXPECT_FALSE(ready(fd));
  EXPECT_TRUE(shared.addToLoopWatch(number, id("b")));  // ready at once: "b" has a message
  EXPECT_TRUE(ready(fd));
  EXPECT_TRUE(shared.addToLoopWatch(number, id("B")));  // had it already
  EXPECT_TRUE(shared.addToLoopWatch(number, id("c")));
  run([](Postbox& box) { post(box, "a", 0, 0, 0); });
  EXPECT_EQ(holding(number), (std::vector<uint32_t>{id("b"), id("c"), id("a")}));
  uint32_t first[2] = {0, 0};
  EXPECT_EQ(shared.loopWatchReady(number, first, 1), 3);  // how many, though one fits
  EXPECT_EQ(first[0], id("b"));
  EXPECT_EQ(first[1], 0u);
  EXPECT_TRUE(shared.removeFromLoopWatch(number, id("b")));
  EXPECT_FALSE(shared.removeFromLoopWatch(number, id("b")));  // had it no more
  EXPECT_EQ(holding(number), (std::vector<uint32_t>{id("c"), id("a")}));
  EXPECT_TRUE(shared.removeFromLoopWatch(number, id("a")));
  EXPECT_TRUE(shared.removeFromLoopWatch(number, id("c")));
  EXPECT_FALSE(ready(fd));  // no titles: "b" and "c" still have messages, and it is not ready
  run([](Postbox& box) { post(box, "a", 0, 0, 0); });
  EXPECT_FALSE(ready(fd));
  EXPECT_TRUE(shared.addToLoopWatch(number, id("a")));
  EXPECT_TRUE(ready(fd));
  run([](Postbox& box) { clear(box); });
  EXPECT_FALSE(ready(fd));
  EXPECT_TRUE(holding(number).empty());
  EXPECT_FALSE(shared.addToLoopWatch(number + 1, id("a")));  // no such watch
  EXPECT_FALSE(shared.removeFromLoopWatch(number + 1, id("a")));
  EXPECT_EQ(shared.loopWatchReady(number + 1, nullptr, 0), -1);
}

TEST_F(LoopWatchTest, AWatchOfOneKindHoldsTitlesWithThatKind) {
  watch({"a"}, {false, Kind::kText});
  const int32_t number = numbers.back();
  run([](Postbox& box) { post(box, "b", 0, 0, 0); });
  EXPECT_TRUE(shared.addToLoopWatch(number, id("b")));
  EXPECT_TRUE(holding(number).empty());
  run([](Postbox& box) { postText(box, "b", "text"); });
  EXPECT_EQ(holding(number), std::vector<uint32_t>{id("b")});
  run([](Postbox& box) { takeTextAt(box, "b"); });
  EXPECT_TRUE(holding(number).empty());  // the numeric message is left
}

// Many watches of one title each, and one watch over many titles, through random posts and takes
// of their titles: each watch follows its own titles alone, as the queue holds them.
TEST_F(LoopWatchTest, ManyWatchesFollowTheirOwnTitles) {
  constexpr int kTitles = 200;
  std::vector<std::string> titles;
  std::vector<int> fds;
  std::vector<uint32_t> ids;
  for (int i = 0; static_cast<int>(titles.size()) < kTitles; ++i) {
    const std::string title = "inbox " + std::to_string(i);
    if (std::find(ids.begin(), ids.end(), id(title.c_str())) != ids.end()) continue;  // a collision
    ids.push_back(id(title.c_str()));
    titles.push_back(title);
    fds.push_back(watch({title}));
  }
  watch({titles.begin(), titles.begin() + kTitles / 2});
  const int32_t overHalf = numbers.back();
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    const std::string& title = titles[random() % kTitles];
    if (random() % 2 == 0) {
      run([&](Postbox& box) { post(box, title.c_str(), 0, 0, 0); });
    } else {
      run([&](Postbox& box) { take(box, title.c_str(), nullptr, nullptr, nullptr); });
    }
    if (step % 100 != 0) continue;
    std::vector<uint32_t> expected;
    for (int i = 0; i < kTitles; ++i) {
      const bool queued = shared.inspect([&](const Postbox& box) {
        return box.queue.holds(id(titles[static_cast<size_t>(i)].c_str()));
      });
      ASSERT_EQ(ready(fds[static_cast<size_t>(i)]), queued) << titles[static_cast<size_t>(i)];
      if (queued && i < kTitles / 2) expected.push_back(id(titles[static_cast<size_t>(i)].c_str()));
    }
    std::vector<uint32_t> found = holding(overHalf);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(found, expected);
  }
}

// A closed title with none left makes its watches ready, takes blocked or not, so that a loop
// learns of the close; reopening it ends that.
TEST_F(LoopWatchTest, AClosedTitleWithNoneLeftMakesItsWatchReady) {
  const int either = watch({"job", "other"});
  const int texts = watch({"job"}, {false, Kind::kText});
  const int32_t eitherNumber = numbers[0];
  run([](Postbox& box) {
    post(box, "job", 1, 0, 0);
    closeTitle(box, "job");
  });
  EXPECT_TRUE(ready(either));  // a message of it is queued
  EXPECT_TRUE(ready(texts));   // none of its kind is left
  run([](Postbox& box) { take(box, "job", nullptr, nullptr, nullptr); });
  EXPECT_TRUE(ready(either));  // closed, with none left
  EXPECT_EQ(holding(eitherNumber), std::vector<uint32_t>{id("job")});
  run([](Postbox& box) { blockTakes(box); });
  EXPECT_TRUE(ready(either));
  run([](Postbox& box) {
    unblockTakes(box);
    reopenTitle(box, "job");
  });
  EXPECT_FALSE(ready(either));
  EXPECT_FALSE(ready(texts));
  EXPECT_TRUE(holding(eitherNumber).empty());
  run([](Postbox& box) {
    post(box, "job", 1, 0, 0);
    closeTitle(box, "job");
    clear(box);
  });
  EXPECT_TRUE(ready(either));  // the clear left it closed and drained
}

TEST_F(LoopWatchTest, EndingAWatchClosesItsDescriptor) {
  const int fd = watch({"a"});
  const int32_t number = numbers.back();
  EXPECT_TRUE(shared.endLoopWatch(number));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(shared.endLoopWatch(number));
  EXPECT_EQ(shared.loopSignalOf(number), -1);
  EXPECT_FALSE(shared.endLoopWatch(0));
}

TEST(WaitAny, ReturnsTheFirstListedTitleWithAMessageAndTakesNothing) {
  LockedPostbox shared;
  const char* const titles[] = {"a", "b"};
  EXPECT_EQ(waitAny(shared, titles, 2, 0), -1);
  shared.run([](Postbox& box) { return postText(box, "b", "text"); });
  EXPECT_EQ(waitAny(shared, titles, 2, 0), 1);
  int32_t woken = -2;
  shared.run([](Postbox& box) { return clear(box), true; });
  std::thread waiter([&] { woken = waitAny(shared, titles, 2, 60000); });
  for (int look = 0; look < 1000000 && shared.waiting() != 1; ++look) std::this_thread::yield();
  shared.run([](Postbox& box) { return post(box, "a", 0, 0, 0); });
  waiter.join();
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(shared.run([](Postbox& box) { return countOf(box, "a"); }), 1);
  shared.run([](Postbox& box) { return shutdown(box), true; });
  EXPECT_EQ(waitAny(shared, titles, 2, 60000), -1);  // at once
}

TEST(WaitTakeAnyText, TakesTheOldestTextOfTheFirstListedTitleThatHasOne) {
  LockedPostbox shared;
  const char* const titles[] = {"a", "b"};
  shared.run([](Postbox& box) {
    post(box, "a", 0, 0, 0);  // numeric: not for a text take
    postText(box, "b", "older");
    postText(box, "b", "newer");
    return true;
  });
  char buffer[16];
  size_t needed = 0;
  EXPECT_EQ(waitTakeAnyText(shared, titles, 2, buffer, sizeof buffer, &needed, 0), 1);
  EXPECT_STREQ(buffer, "older");
  EXPECT_EQ(needed, 6u);
  char small[2];
  EXPECT_EQ(waitTakeAnyText(shared, titles, 2, small, sizeof small, &needed, 0), -1);
  EXPECT_EQ(needed, 6u);  // "newer" stays queued
  EXPECT_EQ(shared.run([](Postbox& box) { return countOf(box, "b"); }), 1);
  EXPECT_EQ(waitTakeAnyText(shared, titles, 2, nullptr, 8, nullptr, 0), -1);
}

}  // namespace
}  // namespace postbox::internal
