// The C++ header over the exported library: each wrapper does what its C function does on the
// same queue, texts of every size come back whole, and no buffer is ever too small.
#include <gtest/gtest.h>

#include <postbox.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

class CppHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    msg_clear();
    msg_unblockTakes();
    while (msg_fasttake("", nullptr, nullptr, nullptr)) {
    }
  }
  void TearDown() override { msg_clear(); }
};

TEST_F(CppHeader, VersionIsTheLoadedLibrarys) {
  EXPECT_EQ(postbox::version(), std::string_view(msg_version()));
  EXPECT_EQ(postbox::version().substr(0, 2), std::to_string(POSTBOX_VERSION_MAJOR) + ".");
}

TEST_F(CppHeader, NumbersMatchTheCFunctions) {
  EXPECT_EQ(postbox::post("Job", 1, 2, 3), msg_makemsgid("job"));
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(msg_take("JOB", &a, &b, &c));  // posted by the wrapper, taken by C
  EXPECT_EQ((postbox::Numbers{a, b, c}), (postbox::Numbers{1, 2, 3}));
  msg_post("job", 4, 5, 6);  // and the other way round
  EXPECT_EQ(postbox::take("job"), (postbox::Numbers{4, 5, 6}));
  EXPECT_EQ(postbox::take("job"), std::nullopt);

  postbox::post("job", 1);
  postbox::post("job", 2);
  postbox::fastPost("job", 3);
  EXPECT_EQ(postbox::grab("job"), (postbox::Pair{1, 0}));
  EXPECT_EQ(postbox::takeOldest("job"), (postbox::Numbers{1, 0, 0}));
  EXPECT_EQ(postbox::take("job"), (postbox::Numbers{3, 0, 0}));
  msg_blockTakes();
  EXPECT_TRUE(postbox::takesBlocked());
  EXPECT_EQ(postbox::take("job"), std::nullopt);
  EXPECT_EQ(postbox::takeForce("job"), (postbox::Numbers{2, 0, 0}));
  postbox::unblockTakes();
  EXPECT_FALSE(postbox::isShutdown());

  postbox::post("dup", 5, 1);
  postbox::post("dup", 5, 1);
  EXPECT_EQ(postbox::takeRemoveAll("dup"), (postbox::Pair{5, 1}));
  EXPECT_EQ(postbox::messagesInQueue(), 0);
  EXPECT_FALSE(postbox::flagUp());
  EXPECT_TRUE(postbox::delivered(postbox::makeId("dup")));
}

TEST_F(CppHeader, TitlesWithANulInsideAreRefused) {
  using std::string_view_literals::operator""sv;
  EXPECT_EQ(postbox::post("jo\0b"sv, 1), 0u);
  EXPECT_EQ(postbox::postText("jo\0b"sv, "text"), 0u);
  EXPECT_EQ(postbox::postBytes("jo\0b"sv, "text"), 0u);
  EXPECT_EQ(postbox::makeId("jo\0b"sv), 0u);
  EXPECT_EQ(postbox::messagesInQueue(), 0);
  postbox::post("jo", 1);
  EXPECT_EQ(postbox::take("jo\0b"sv), std::nullopt);  // not the title "jo"
  EXPECT_EQ(postbox::messagesInQueue(), 1);
  // A long title goes through the heap copy and is the same title.
  const std::string longTitle(300, 'x');
  postbox::post(longTitle, 9);
  EXPECT_EQ(postbox::take(longTitle + ""), (postbox::Numbers{9, 0, 0}));
}

TEST_F(CppHeader, TextsOfEverySizeComeBackWhole) {
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 4096u}) {
    SCOPED_TRACE(size);
    const std::string text(size, 'q');
    ASSERT_NE(postbox::postText("note", text), 0u);
    EXPECT_EQ(postbox::takeText("note"), text);
    ASSERT_NE(postbox::postText("note", text), 0u);
    EXPECT_EQ(postbox::takeOldestText("note"), text);
    ASSERT_NE(postbox::postText("note", text), 0u);
    EXPECT_EQ(postbox::fasttakeText("note"), text);
    EXPECT_EQ(postbox::fasttakeText("note"), std::nullopt);  // ends the sweep
    ASSERT_NE(postbox::postText("note", text), 0u);
    EXPECT_EQ(postbox::waitTakeText("note", 0ms), text);
  }
  EXPECT_EQ(postbox::takeText("note"), std::nullopt);
}

// A poster replaces the queued text with one of another size between the take's tries: whatever
// the take returns is a whole text that was posted.
// A mebibyte of every byte value, NULs among them, through each text take and both posts.
TEST_F(CppHeader, TextsWithNulsComeBackByteForByteThroughEveryTake) {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  using Take = std::optional<std::string> (*)(std::string_view);
  const std::pair<const char*, Take> takes[] = {
      {"takeText", [](std::string_view t) { return postbox::takeText(t); }},
      {"takeOldestText", [](std::string_view t) { return postbox::takeOldestText(t); }},
      {"fasttakeText", [](std::string_view t) { return postbox::fasttakeText(t); }},
      {"waitTakeText", [](std::string_view t) { return postbox::waitTakeText(t, 0ms); }},
      {"waitTakeOldestText", [](std::string_view t) { return postbox::waitTakeOldestText(t); }},
      {"waitTakeAnyText",
       [](std::string_view t) -> std::optional<std::string> {
         auto taken = postbox::waitTakeAnyText({"none", t}, 0ms);
         if (!taken) return std::nullopt;
         return taken->second;
       }},
  };
  for (const auto& [name, take] : takes) {
    SCOPED_TRACE(name);
    ASSERT_EQ(postbox::postText("blob", bytes), postbox::makeId("blob"));
    const std::optional<std::string> taken = take("blob");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->size(), bytes.size());
    EXPECT_TRUE(*taken == bytes);
    while (msg_fasttake("", nullptr, nullptr, nullptr)) {  // ends the sweep of fasttakeText
    }
  }
  // The waiting post, and the plain C take, which copies every byte and a NUL after them.
  ASSERT_NE(postbox::waitPostBytes("blob", bytes, 0ms), 0u);
  std::string buffer(bytes.size() + 1, 'x');
  ASSERT_TRUE(msg_takeText("blob", &buffer[0]));
  EXPECT_TRUE(std::string_view(buffer).substr(0, bytes.size()) == bytes);
  EXPECT_EQ(buffer.back(), '\0');
}

// "#" is the no-text marker of msg_postText only: as bytes it is a text like any other.
TEST_F(CppHeader, TheMarkerIsATextWhenPostedAsBytes) {
  ASSERT_NE(postbox::postText("m", "#"), 0u);
  ASSERT_NE(postbox::postBytes("m", "#"), 0u);
  ASSERT_NE(postbox::postBytes("m", std::string_view()), 0u);  // empty: no data pointer needed
  EXPECT_EQ(postbox::takeOldestText("m"), "#");
  EXPECT_EQ(postbox::takeOldestText("m"), "");
  EXPECT_TRUE(postbox::takeOldest("m").has_value());  // the marker's numeric message
  EXPECT_EQ(msg_postBytes("m", nullptr, 1), 0u);      // no data for a byte
  EXPECT_EQ(postbox::messagesInQueue(), 0);
}

TEST_F(CppHeader, BatchesAreTheSingleCallsInARow) {
  std::vector<postbox::Numbers> jobs;
  for (uint32_t i = 0; i < 100; ++i) jobs.push_back({i, i * 2, i * 3});
  ASSERT_EQ(postbox::postBatch("job", jobs.data(), jobs.size()), jobs.size());
  postbox::Numbers taken[64];
  ASSERT_EQ(postbox::takeBatch("job", taken, 64), 64u);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(taken[i], jobs[i]) << i;  // oldest first
  ASSERT_EQ(postbox::waitTakeBatch("job", taken, 64, 0ms), 36u);
  EXPECT_EQ(taken[35], jobs[99]);
  EXPECT_EQ(postbox::waitTakeBatch("job", taken, 64, 0ms), 0u);

  // A pool's worker drains the first listed title that has any.
  postbox::postBatch("late", jobs.data(), 3);
  postbox::postBatch("early", jobs.data() + 10, 2);
  auto drained = postbox::waitTakeAnyBatch({"stop", "early", "late"}, taken, 64, 0ms);
  ASSERT_TRUE(drained.has_value());
  EXPECT_EQ(*drained, (std::pair<size_t, size_t>{1, 2}));
  EXPECT_EQ(taken[0], jobs[10]);
  drained = postbox::waitTakeAnyBatch({"stop", "early", "late"}, taken, 2);
  ASSERT_TRUE(drained.has_value());
  EXPECT_EQ(*drained, (std::pair<size_t, size_t>{2, 2}));
  EXPECT_EQ(postbox::messagesInQueue(), 1);
#if __cplusplus >= 202002L && __has_include(<span>)
  EXPECT_EQ(postbox::postBatch("job", std::span<const postbox::Numbers>(jobs).first(5)), 5u);
  EXPECT_EQ(postbox::takeBatch("job", std::span<postbox::Numbers>(taken)), 5u);
  const std::byte raw[] = {std::byte{'a'}, std::byte{0}, std::byte{'b'}};
  ASSERT_NE(postbox::postBytes("raw", std::span<const std::byte>(raw)), 0u);
  EXPECT_EQ(postbox::takeText("raw"), std::string("a\0b", 3));
#endif
}

TEST_F(CppHeader, TheTextTakeNeverOverrunsUnderARacingPoster) {
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    for (size_t round = 0; !stop.load(); ++round) {
      const size_t size = (round * 977) % 5000;
      postbox::postText("race", std::string(size, static_cast<char>('a' + size % 26)));
      (void)postbox::takeText("race");  // keeps the queue short
    }
  });
  int taken = 0;
  int wrong = 0;
  for (int look = 0; look < 20000; ++look) {
    if (std::optional<std::string> text = postbox::takeText("race")) {
      ++taken;
      const char expected = static_cast<char>('a' + text->size() % 26);
      if (text->find_first_not_of(expected) != std::string::npos) ++wrong;
    }
  }
  stop = true;
  poster.join();
  EXPECT_EQ(wrong, 0) << "of " << taken;
}

TEST_F(CppHeader, WaitsTakeChronoDurationsAndWaitForever) {
  EXPECT_EQ(postbox::waitTake("job", 1ms), std::nullopt);
  EXPECT_EQ(postbox::waitTake("job", -5ms), std::nullopt);  // a negative timeout is one try
  std::optional<postbox::Numbers> got;
  std::thread waiter([&] { got = postbox::waitTake("job"); });
  postbox::post("job", 42);
  waiter.join();
  EXPECT_EQ(got, (postbox::Numbers{42, 0, 0}));

  postbox::post("stop", 1);
  const auto any = postbox::waitTakeAny({"job", "stop"}, 0ms);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->first, 1u);
  EXPECT_EQ(any->second, (postbox::Numbers{1, 0, 0}));
  EXPECT_EQ(postbox::waitTakeAny({}, 0ms), std::nullopt);

  postbox::post("old", 1);
  postbox::post("old", 2);
  EXPECT_EQ(postbox::waitTakeOldest("old", 0ms), (postbox::Numbers{1, 0, 0}));
  EXPECT_FALSE(postbox::waitDelivered(postbox::makeId("old"), 1ms));
  (void)postbox::take("old");
  EXPECT_TRUE(postbox::waitDelivered(postbox::makeId("old"), 0ms));
}

TEST_F(CppHeader, SnapshotGrowsToHoldEveryMessage) {
  for (uint32_t n = 0; n < 150; ++n) postbox::post("many", n);
  postbox::postText("note", "hello");
  const postbox::Snapshot picture = postbox::snapshot();
  ASSERT_EQ(picture.messages.size(), 151u);
  EXPECT_EQ(picture.status.count, 151);
  EXPECT_EQ(picture.messages[150].isText, 1u);
  EXPECT_EQ(picture.messages[150].textSize, sizeof "hello");
}

std::vector<std::string>& collisions() {
  static std::vector<std::string> seen;
  return seen;
}

TEST_F(CppHeader, ReportsTakeCapturelessLambdas) {
  collisions().clear();
  postbox::setCollisionReport([](uint32_t, const char* title, const char* earlier) {
    collisions().push_back(std::string(title) + "/" + earlier);
  });
  postbox::post("job14", 1);
  (void)postbox::take("job60");
  postbox::setCollisionReport(nullptr);
  EXPECT_EQ(collisions(), std::vector<std::string>{"job60/job14"});
  postbox::setTimeoutReport([](const char*, const char*) {});
  postbox::setTimeoutReport(nullptr);
}

TEST_F(CppHeader, AWatchFollowsItsTitlesAndTheWaitsOverSeveralTitlesTakeWhatTheyShould) {
  {
    postbox::Watch watch({"event", "other"});
    ASSERT_TRUE(watch);
#if defined(_WIN32)
    EXPECT_NE(watch.handle(), nullptr);
#else
    EXPECT_GE(watch.fd(), 0);
#endif
    postbox::Watch moved = std::move(watch);
    EXPECT_FALSE(watch);  // NOLINT: the moved-from watch is empty
    EXPECT_TRUE(moved);
    const int32_t number = moved.number();
    // Titles added and taken away, and the ones that have messages, more than the first buffer.
    std::vector<uint32_t> expected;
    for (int i = 0; i < 20; ++i) {
      const std::string title = "added " + std::string(static_cast<size_t>(i + 1), '.');
      EXPECT_TRUE(moved.add(title));
      postbox::post(title, 1);
      expected.push_back(postbox::makeId(title));
    }
    EXPECT_EQ(moved.ready(), expected);
    EXPECT_TRUE(moved.remove("added ."));
    EXPECT_FALSE(moved.remove("added ."));
    EXPECT_FALSE(moved.add(std::string_view("ev\0ent", 6)));
    EXPECT_EQ(moved.ready(), std::vector<uint32_t>(expected.begin() + 1, expected.end()));
    postbox::Watch other({"event"});
    other = std::move(moved);
    EXPECT_EQ(other.number(), number);
  }
  EXPECT_EQ(msg_watchFd(1), -1);  // every watch made here has ended
  EXPECT_FALSE(postbox::Watch({std::string_view("ev\0ent", 6)}));
  const std::string longText =
      "longer than the first buffer the header tries: " + std::string(300, 'x');
  postbox::postText("second", longText);
  EXPECT_EQ(postbox::waitAny({"first", "second"}, 0ms), std::optional<size_t>(1));
  const auto taken = postbox::waitTakeAnyText({"first", "second"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, 1u);
  EXPECT_EQ(taken->second, longText);
  EXPECT_FALSE(postbox::waitAny({"first", "second"}, 1ms));
}

std::vector<uint32_t>& drops() {
  static std::vector<uint32_t> seen;
  return seen;
}

TEST_F(CppHeader, BoundedTitlesRefuseOrDropAndReportTheDrop) {
  ASSERT_TRUE(postbox::setLimit("bounded", 1));
  EXPECT_NE(postbox::post("bounded", 1), 0u);
  EXPECT_EQ(postbox::post("bounded", 2), 0u);
  EXPECT_EQ(postbox::waitPost("bounded", 3, 0, 0, std::chrono::milliseconds(1)), 0u);
  EXPECT_EQ(postbox::countOf("bounded"), 1);
  ASSERT_TRUE(postbox::setLimit("bounded", 1, postbox::WhenFull::kDropOldest));
  drops().clear();
  postbox::setDropReport([](uint32_t, uint32_t param1, uint32_t, uint32_t, const char* text) {
    drops().push_back(text == nullptr ? param1 : 0);
  });
  EXPECT_NE(postbox::waitPostText("bounded", "newest"), 0u);
  postbox::setDropReport(nullptr);
  EXPECT_EQ(drops(), std::vector<uint32_t>{1});
  const std::optional<postbox::TitleStatus> status = postbox::titleStatus("bounded");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->queued, 1);
  EXPECT_EQ(status->queuedText, 1);
  EXPECT_EQ(status->limit, 1);
  EXPECT_EQ(status->whenFull, MSG_FULL_DROP_OLDEST);
  EXPECT_EQ(status->dropped, 1u);
  EXPECT_EQ(status->refused, 1u);  // the plain post; the waiting one timed out
  EXPECT_FALSE(postbox::setLimit(std::string_view("bo\0unded", 8), 1));
  EXPECT_FALSE(postbox::titleStatus(std::string_view("bo\0unded", 8)));
  ASSERT_TRUE(postbox::setLimit("bounded", 0));
}

}  // namespace

namespace deadline {

// The wait below meets a text too long for its first buffer; the collision report, which runs on
// the waiting thread right after that try with the queue unlocked, lets the whole timeout pass and
// takes the long text away. A wrapper that keeps one deadline then tries once more without
// sleeping; one that starts the timeout over sleeps again, and a helper thread that waits for it
// to sleep posts a short text for it to find.
constexpr auto kTimeout = 40ms;
std::atomic<bool> longTextGone{false};

void takeTheLongTextAfterTheDeadline(uint32_t, const char*, const char*) {
  std::this_thread::sleep_for(kTimeout + 10ms);
  char buffer[1000];
  longTextGone = msg_takeText("job14", buffer);
}

template <class Wait>
void retryKeepsTheDeadline(Wait wait) {
  longTextGone = false;
  msg_setCollisionReport(takeTheLongTextAfterTheDeadline);
  // Posted as "job14"; "job60" is the same identifier, and the wait's naming it is a new spelling.
  msg_postText("job14", std::string(600, 'x').c_str());  // 256 bytes is the wrappers' first size
  std::atomic<bool> returned{false};
  std::thread lateText([&] {
    while (!returned && !(longTextGone && msg_snapshot(nullptr, 0, nullptr) == 0 && [] {
      msg_status status{};
      msg_snapshot(nullptr, 0, &status);
      return status.waiters > 0;
    }())) {
      std::this_thread::sleep_for(1ms);
    }
    if (!returned) msg_postText("job14", "late");
  });
  const bool found = wait();
  returned = true;
  lateText.join();
  msg_setCollisionReport(nullptr);
  EXPECT_TRUE(longTextGone);
  EXPECT_FALSE(found) << "the retry waited past the deadline";
}

}  // namespace deadline

TEST_F(CppHeader, ARetryWithALargerBufferKeepsTheCallersDeadline) {
  deadline::retryKeepsTheDeadline(
      [] { return postbox::waitTakeAnyText({"job60"}, deadline::kTimeout).has_value(); });
  msg_clear();
  deadline::retryKeepsTheDeadline(
      [] { return postbox::waitTakeOldestText("job60", deadline::kTimeout).has_value(); });
}

// 4 consumers iterate over a title's messages while 2 producers post 100 000 of them; the close
// ends every loop once the last is taken, each message taken exactly once.
TEST_F(CppHeader, ARangeOverATitlesMessagesEndsAtItsClose) {
  constexpr uint32_t kPerProducer = 50000;
  std::vector<std::atomic<int>> seen(2 * kPerProducer);
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      for (const postbox::Numbers& job : postbox::messages("range job")) ++seen[job.param1];
    });
  }
  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 2; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < kPerProducer; ++i) postbox::post("range job", p * kPerProducer + i);
    });
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(postbox::closeTitle("range job"));
  EXPECT_FALSE(postbox::closeTitle("range job"));
  EXPECT_TRUE(postbox::isTitleClosed("RANGE JOB"));
  EXPECT_EQ(postbox::post("range job", 1), 0u);
  for (std::thread& consumer : consumers) consumer.join();  // each loop has ended
  int wrong = 0;
  for (const std::atomic<int>& count : seen) wrong += count != 1 ? 1 : 0;
  EXPECT_EQ(wrong, 0) << "messages taken other than once";
  EXPECT_TRUE(postbox::reopenTitle("range job"));
  EXPECT_FALSE(postbox::isTitleClosed("range job"));

  postbox::postText("range text", "one");
  postbox::postText("range text", "two");
  postbox::closeTitle("range text");
  std::vector<std::string> texts;
  for (const std::string& text : postbox::texts("range text")) texts.push_back(text);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
  postbox::reopenTitle("range text");
  EXPECT_FALSE(postbox::closeTitle(std::string_view("ra\0nge", 6)));
}
