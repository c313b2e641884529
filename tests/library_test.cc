// The exported library itself: linked as hosts link it, and loaded afresh (dlopen, LoadLibrary)
// for what is process-wide (the queue's lifetime, shutdown).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "postbox.h"

namespace {

// Posted in capitals and taken in small letters: msg_makemsgid ignores case, so both spellings
// name one identifier, which is also what msg_post returns. The identifier counts as undelivered
// for as long as the message is queued.
TEST(Library, CarriesAMessageFromPostToTake) {
  const uint32_t id = msg_post("GREETING", 1, 2, 3);
  EXPECT_EQ(id, msg_makemsgid("greeting"));
  EXPECT_FALSE(msg_delivered(id));
  EXPECT_TRUE(msg_flagUp());
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  ASSERT_TRUE(msg_take("greeting", &p1, &p2, &p3));
  EXPECT_EQ(std::tie(p1, p2, p3), std::make_tuple(1u, 2u, 3u));
  EXPECT_TRUE(msg_delivered(id));
  EXPECT_EQ(msg_messagesInQueue(), 0);
}

TEST(Library, TextOverloadsMatchTheirCTwins) {
  char buffer[16];
  EXPECT_EQ(msg_post("note", "first"), msg_makemsgid("note"));
  EXPECT_EQ(msg_postText("note", "second"), msg_makemsgid("note"));
  // Two texts lie in the queue and the plain takes go from the top slot downwards, so "second"
  // comes out before "first". The fasttake forms below sweep upwards and give "one" before "two".
  ASSERT_TRUE(msg_take("note", buffer));
  EXPECT_STREQ(buffer, "second");
  ASSERT_TRUE(msg_takeText("note", buffer));
  EXPECT_STREQ(buffer, "first");
  msg_post("swept", "one");
  msg_post("swept", "two");
  ASSERT_TRUE(msg_fasttake("swept", buffer));
  EXPECT_STREQ(buffer, "one");
  ASSERT_TRUE(msg_fasttakeText("swept", buffer));
  EXPECT_STREQ(buffer, "two");
  EXPECT_EQ(msg_messagesInQueue(), 0);
}

TEST(Library, BoundedAndWaitingFormsMatchTheirOperations) {
  char small[4];
  char large[32];
  size_t needed = 0;
  msg_post("note", "does not fit");
  EXPECT_FALSE(msg_take("note", small, sizeof small, &needed));
  // The text has 12 characters and its NUL makes 13, against a buffer of 4. The refused take
  // leaves the message queued, which is why the fasttake into the larger buffer can still return
  // the whole text.
  EXPECT_EQ(needed, 13u);
  EXPECT_FALSE(msg_fasttake("note", small, sizeof small, &needed));
  EXPECT_TRUE(msg_fasttake("note", large, sizeof large, &needed));
  EXPECT_STREQ(large, "does not fit");
  msg_postText("note", "fits");
  // "fits" needs 5 bytes with its NUL, one more than this buffer has. A null `needed` pointer is
  // accepted, and the message stays queued for the waiting take on the next line.
  EXPECT_TRUE(msg_takeTextBounded("note", small, sizeof small, nullptr) == false);
  EXPECT_TRUE(msg_waitTakeText("note", large, sizeof large, &needed, 0));
  EXPECT_STREQ(large, "fits");
  msg_postText("note", "again");  // into slot 0, behind the sweep that took slot 0
  EXPECT_FALSE(msg_fasttakeTextBounded("note", large, sizeof large, nullptr));  // ends that sweep
  EXPECT_TRUE(msg_fasttakeTextBounded("note", large, sizeof large, nullptr));   // a new one
  const uint32_t id = msg_post("job", 9, 0, 0);
  // A timeout of 0 looks once and returns: the job is still queued, so the answer is false. After
  // the take below the same call gives true.
  EXPECT_FALSE(msg_waitDelivered(id, 0));
  uint32_t p1 = 0;
  EXPECT_TRUE(msg_waitTake("job", &p1, nullptr, nullptr, 0));
  EXPECT_EQ(p1, 9u);
  EXPECT_TRUE(msg_waitDelivered(id, 0));
  EXPECT_EQ(msg_messagesInQueue(), 0);
}

// Every function given a null title, text or buffer: what it returns, with the queue unchanged.
struct NullCall {
  const char* what;
  // Wide enough for bool, uint32_t and comparison results alike. A function whose failure value is
  // -1 or a null pointer is compared inside its row, and that row expects 1 for a match instead of
  // 0.
  uint64_t (*call)();
  uint64_t expected;
};

// The rows are captureless lambdas stored as plain function pointers, so what they use has to live
// at namespace scope and not in the test body.
char nullCaseBuffer[8];
char* const buffer = nullCaseBuffer;
const char* const kTitles[] = {"kept"};
const char* const kTitlesWithNull[] = {"kept", nullptr};

// The casts on nullptr pick the text overloads by the type of the argument. Waiting rows use a
// timeout of 0, so one that fails to refuse its arguments returns instead of hanging. The last row
// passes a null array and still expects 2: the result is the number queued, and the test that runs
// the table keeps two messages there.
const NullCall kNullCalls[] = {
    {"msg_makemsgid(null)", [] { return uint64_t{msg_makemsgid(nullptr)}; }, 0},
    {"msg_post(null, ...)", [] { return uint64_t{msg_post(nullptr, 1, 2, 3)}; }, 0},
    {"msg_postText(null, text)", [] { return uint64_t{msg_postText(nullptr, "x")}; }, 0},
    {"msg_postText(title, null)", [] { return uint64_t{msg_postText("kept", nullptr)}; }, 0},
    {"msg_post(null, text)", [] { return uint64_t{msg_post(nullptr, "x")}; }, 0},
    {"msg_post(title, null text)",
     [] { return uint64_t{msg_post("kept", static_cast<const char*>(nullptr))}; }, 0},
    {"msg_fastPost(null, ...)", [] { return uint64_t{msg_fastPost(nullptr, 1, 2, 3)}; }, 0},
    {"msg_take(null, ...)", [] { return uint64_t{msg_take(nullptr, nullptr, nullptr, nullptr)}; },
     0},
    {"msg_takeText(null, buffer)", [] { return uint64_t{msg_takeText(nullptr, buffer)}; }, 0},
    {"msg_takeText(title, null)", [] { return uint64_t{msg_takeText("kept", nullptr)}; }, 0},
    {"msg_take(null, buffer)", [] { return uint64_t{msg_take(nullptr, buffer)}; }, 0},
    {"msg_takeTextBounded(null, ...)",
     [] { return uint64_t{msg_takeTextBounded(nullptr, buffer, 8, nullptr)}; }, 0},
    {"msg_takeTextBounded(title, null, 8)",
     [] { return uint64_t{msg_takeTextBounded("kept", nullptr, 8, nullptr)}; }, 0},
    {"msg_take(null, buffer, size, needed)",
     [] { return uint64_t{msg_take(nullptr, buffer, 8, nullptr)}; }, 0},
    {"msg_takeForce(null, ...)",
     [] { return uint64_t{msg_takeForce(nullptr, nullptr, nullptr, nullptr)}; }, 0},
    {"msg_takeRemoveAll(null, ...)",
     [] { return uint64_t{msg_takeRemoveAll(nullptr, nullptr, nullptr)}; }, 0},
    {"msg_grab(null, ...)", [] { return uint64_t{msg_grab(nullptr, nullptr, nullptr)}; }, 0},
    {"msg_fasttake(null, ...)",
     [] { return uint64_t{msg_fasttake(nullptr, nullptr, nullptr, nullptr)}; }, 0},
    {"msg_fasttakeText(null, buffer)", [] { return uint64_t{msg_fasttakeText(nullptr, buffer)}; },
     0},
    {"msg_fasttakeText(title, null)", [] { return uint64_t{msg_fasttakeText("kept", nullptr)}; },
     0},
    {"msg_fasttake(title, null buffer)",
     [] { return uint64_t{msg_fasttake("kept", static_cast<char*>(nullptr))}; }, 0},
    {"msg_fasttakeTextBounded(null, ...)",
     [] { return uint64_t{msg_fasttakeTextBounded(nullptr, buffer, 8, nullptr)}; }, 0},
    {"msg_fasttakeTextBounded(title, null, 8)",
     [] { return uint64_t{msg_fasttakeTextBounded("kept", nullptr, 8, nullptr)}; }, 0},
    {"msg_fasttake(title, null, 8, needed)",
     [] { return uint64_t{msg_fasttake("kept", nullptr, 8, nullptr)}; }, 0},
    {"msg_postDelivered(null, ...)", [] { return uint64_t{msg_postDelivered(nullptr, 1, 2)}; }, 0},
    {"msg_setLimit(null, ...)", [] { return uint64_t{msg_setLimit(nullptr, 1, MSG_FULL_REFUSE)}; },
     0},
    {"msg_setLimit(title, -1, ...)", [] { return uint64_t{msg_setLimit("kept", -1, 0)}; }, 0},
    {"msg_setLimit(title, 1, unknown)", [] { return uint64_t{msg_setLimit("kept", 1, 2)}; }, 0},
    {"msg_waitPost(null, ...)", [] { return uint64_t{msg_waitPost(nullptr, 1, 2, 3, 0)}; }, 0},
    {"msg_waitPostText(null, ...)", [] { return uint64_t{msg_waitPostText(nullptr, "t", 0)}; }, 0},
    {"msg_waitPostText(title, null)", [] { return uint64_t{msg_waitPostText("kept", nullptr, 0)}; },
     0},
    {"msg_countOf(null)", [] { return uint64_t{msg_countOf(nullptr) == 0}; }, 1},
    {"msg_closeTitle(null)", [] { return uint64_t{msg_closeTitle(nullptr)}; }, 0},
    {"msg_reopenTitle(null)", [] { return uint64_t{msg_reopenTitle(nullptr)}; }, 0},
    {"msg_isTitleClosed(null)", [] { return uint64_t{msg_isTitleClosed(nullptr)}; }, 0},
    {"msg_titleStatus(null, status)",
     [] {
       msg_title_status status{};
       return uint64_t{msg_titleStatus(nullptr, &status)};
     },
     0},
    {"msg_titleStatus(title, null)", [] { return uint64_t{msg_titleStatus("kept", nullptr)}; }, 0},
    {"msg_watch(null, 1)", [] { return uint64_t{msg_watch(nullptr, 1) == -1}; }, 1},
    {"msg_watch(titles, 0)", [] { return uint64_t{msg_watch(kTitles, 0) == -1}; }, 1},
    {"msg_watch(null title)", [] { return uint64_t{msg_watch(kTitlesWithNull, 2) == -1}; }, 1},
    {"msg_watchKind(titles, 1, unknown)",
     [] { return uint64_t{msg_watchKind(kTitles, 1, 3) == -1}; }, 1},
    {"msg_watchKind(null, 1, texts)",
     [] { return uint64_t{msg_watchKind(nullptr, 1, MSG_WATCH_TEXTS) == -1}; }, 1},
    {"msg_watchFd(unknown)", [] { return uint64_t{msg_watchFd(12345) == -1}; }, 1},
    {"msg_watchHandle(unknown)", [] { return uint64_t{msg_watchHandle(12345) == nullptr}; }, 1},
    {"msg_unwatch(unknown)", [] { return uint64_t{msg_unwatch(12345)}; }, 0},
    {"msg_watchAdd(unknown, title)", [] { return uint64_t{msg_watchAdd(12345, "kept")}; }, 0},
    {"msg_watchRemove(unknown, title)", [] { return uint64_t{msg_watchRemove(12345, "kept")}; }, 0},
    {"msg_watchReady(unknown, ...)",
     [] {
       uint32_t ids[1];
       return uint64_t{msg_watchReady(12345, ids, 1) == -1};
     },
     1},
    {"msg_waitAny(null, 1)", [] { return uint64_t{msg_waitAny(nullptr, 1, 0) == -1}; }, 1},
    {"msg_waitAny(null title)", [] { return uint64_t{msg_waitAny(kTitlesWithNull, 2, 0) == -1}; },
     1},
    {"msg_waitTakeAnyText(null, ...)",
     [] { return uint64_t{msg_waitTakeAnyText(nullptr, 1, buffer, 8, nullptr, 0) == -1}; }, 1},
    {"msg_waitTakeAnyText(titles, null buffer, 8)",
     [] { return uint64_t{msg_waitTakeAnyText(kTitles, 1, nullptr, 8, nullptr, 0) == -1}; }, 1},
    {"msg_waitTake(null, ...)",
     [] { return uint64_t{msg_waitTake(nullptr, nullptr, nullptr, nullptr, 0)}; }, 0},
    {"msg_waitTakeText(null, ...)",
     [] { return uint64_t{msg_waitTakeText(nullptr, buffer, 8, nullptr, 0)}; }, 0},
    {"msg_waitTakeText(title, null, 8)",
     [] { return uint64_t{msg_waitTakeText("kept", nullptr, 8, nullptr, 0)}; }, 0},
    {"msg_takeOldest(null, ...)",
     [] { return uint64_t{msg_takeOldest(nullptr, nullptr, nullptr, nullptr)}; }, 0},
    {"msg_takeOldestText(null, ...)",
     [] { return uint64_t{msg_takeOldestText(nullptr, buffer, 8, nullptr)}; }, 0},
    {"msg_takeOldestText(title, null, 8)",
     [] { return uint64_t{msg_takeOldestText("kept", nullptr, 8, nullptr)}; }, 0},
    {"msg_waitTakeOldest(null, ...)",
     [] { return uint64_t{msg_waitTakeOldest(nullptr, nullptr, nullptr, nullptr, 0)}; }, 0},
    {"msg_waitTakeOldestText(title, null, 8)",
     [] { return uint64_t{msg_waitTakeOldestText("kept", nullptr, 8, nullptr, 0)}; }, 0},
    {"msg_waitTakeAny(null, ...) is -1",
     [] { return uint64_t{msg_waitTakeAny(nullptr, 1, nullptr, nullptr, nullptr, 0) == -1}; }, 1},
    {"msg_snapshot(null, 5, null)", [] { return uint64_t{msg_snapshot(nullptr, 5, nullptr) == 2}; },
     1},
};

// Every exported post form refuses a closed title, queues nothing and reports no drop; reopened,
// each posts again.
struct ClosedPostCall {
  const char* what;
  // True when the form reports a post. msg_postDelivered also returns false when it posted and
  // nobody took the message in time, so after the reopening the test ignores this value and judges
  // by the queue.
  bool (*post)();
};
const ClosedPostCall kClosedPostCalls[] = {
    {"msg_post", [] { return msg_post("closed", 1, 2, 3) != 0; }},
    {"msg_post(title, text)", [] { return msg_post("closed", "text") != 0; }},
    {"msg_postText", [] { return msg_postText("closed", "text") != 0; }},
    {"msg_fastPost", [] { return msg_fastPost("closed", 1, 2, 3) != 0; }},
    {"msg_postBytes", [] { return msg_postBytes("closed", "a\0b", 3) != 0; }},
    {"msg_postBatch",
     [] {
       const msg_numbers numbers[] = {{1, 2, 3}, {4, 5, 6}};
       return msg_postBatch("closed", numbers, 2) != 0;
     }},
    {"msg_postDelivered", [] { return msg_postDelivered("closed", 1, 2); }},
    {"msg_waitPost", [] { return msg_waitPost("closed", 1, 2, 3, 0) != 0; }},
    {"msg_waitPostText", [] { return msg_waitPostText("closed", "text", 0) != 0; }},
    {"msg_waitPostBytes", [] { return msg_waitPostBytes("closed", "ab", 2, 0) != 0; }},
};

int theDropsReported = 0;

// The title is full and drops its oldest: a post that went ahead would drop one.
TEST(Library, EveryPostFormRefusesAClosedTitle) {
  msg_setTimeoutReport([](const char*, const char*) {});  // msg_postDelivered's, when open
  msg_setDropReport(
      [](uint32_t, uint32_t, uint32_t, uint32_t, const char*) { ++theDropsReported; });
  ASSERT_TRUE(msg_setLimit("closed", 1, MSG_FULL_DROP_OLDEST));
  for (const ClosedPostCall& row : kClosedPostCalls) {
    SCOPED_TRACE(row.what);
    msg_clear();
    // The nines mark the message that must survive the refused post. The numbers posted by the
    // rows differ from 9, so a later grab can tell the marker from a replacement.
    msg_post("closed", 9, 9, 9);
    ASSERT_TRUE(msg_closeTitle("closed"));
    theDropsReported = 0;
    EXPECT_FALSE(row.post());
    EXPECT_EQ(theDropsReported, 0);
    uint32_t kept = 0;
    EXPECT_TRUE(msg_grab("closed", &kept, nullptr));
    EXPECT_EQ(kept, 9u);
    EXPECT_EQ(msg_messagesInQueue(), 1);
    ASSERT_TRUE(msg_reopenTitle("closed"));
    row.post();
    // With the title open and its limit at 1, a post pushes out the marker. The grab then finds
    // different numbers or, after a text, no numeric message; finding 9 again would mean the form
    // did nothing.
    EXPECT_FALSE(msg_grab("closed", &kept, nullptr) && kept == 9) << "it posted nothing";
  }
  msg_clear();
  // The linked library keeps one queue for the whole process, so the limit and the report
  // callbacks would carry over to the tests that follow. A limit of 0 lifts the bound.
  msg_setLimit("closed", 0, MSG_FULL_REFUSE);
  msg_setDropReport(nullptr);
  msg_setTimeoutReport(nullptr);
}

TEST(Library, NullArgumentsFailWithoutChangingAnything) {
  msg_post("kept", 1, 2, 3);
  msg_postText("kept", "text");
  msg_setTimeoutReport([](const char*, const char*) { ADD_FAILURE() << "a report was shown"; });
  // The two messages set up above are checked again after each row, by count and by the numbers
  // msg_grab reads without removing them. The timeout report fails the test, so msg_postDelivered
  // has to refuse a null title before it starts waiting.
  for (const NullCall& row : kNullCalls) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(msg_messagesInQueue(), 2);
    uint32_t p1 = 0, p2 = 0;
    EXPECT_TRUE(msg_grab("kept", &p1, &p2));
    EXPECT_EQ(p1, 1u);
    EXPECT_EQ(p2, 2u);
  }
  msg_setTimeoutReport(nullptr);
  char text[8];
  // The numeric message was posted first and the text after it. Each kind of take finds its own,
  // and the contents show that no row altered them.
  ASSERT_TRUE(msg_takeText("kept", text));
  EXPECT_STREQ(text, "text");
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  ASSERT_TRUE(msg_take("kept", &p1, &p2, &p3));
  EXPECT_EQ(p3, 3u);
  EXPECT_FALSE(msg_flagUp());
}

// Two levels, because # turns its argument into text unexpanded: applied directly it would give
// the name POSTBOX_VERSION_MAJOR itself. VERSION_TEXT expands its arguments first, so 1, 2 and 3
// become "1" "." "2" "." "3", which the compiler joins into "1.2.3".
#define VERSION_TEXT_OF(number) #number
#define VERSION_TEXT(major, minor, patch) \
  VERSION_TEXT_OF(major) "." VERSION_TEXT_OF(minor) "." VERSION_TEXT_OF(patch)

TEST(Library, SaysWhichVersionItIs) {
  EXPECT_STREQ(msg_version(),
               VERSION_TEXT(POSTBOX_VERSION_MAJOR, POSTBOX_VERSION_MINOR, POSTBOX_VERSION_PATCH));
}

// A title whose identifier is `id`: bytes of -128 to -1 (no NUL, no capital), which msg_makemsgid
// weighs by their position, raised from the last position down until the sum is the one wanted.
std::string titleWithId(uint32_t id) {
  // The weighted byte sum that gives `id`: (id - 20000) / 257 modulo 2^32, as a signed number.
  uint32_t inverse = 1;  // of 257 modulo 2^32, by Newton's iteration
  // Works in uint32_t, where overflow wraps modulo 2^32. The starting value 1 is right in the low
  // 8 bits, since 257 leaves 1 when divided by 256, and each round doubles the number of right
  // bits: 8, 16, 32. Further rounds multiply by 2 - 1 and change nothing.
  for (int i = 0; i < 5; ++i) inverse *= 2 - 257 * inverse;
  // Read as signed because the bytes of the title are negative. Identifier 0 gives -768749088, and
  // 257 times that plus 20000 is again 0 modulo 2^32.
  const auto wanted = static_cast<int64_t>(static_cast<int32_t>((id - 20000u) * inverse));
  // Becomes the shortest length whose lowest sum, with -128 in each position, reaches down to
  // `wanted`. For -300, one byte gives -128, which is too high, and two give -128 - 256 = -384, so
  // the length is 2.
  int64_t length = 1;
  while (-128 * length * (length + 1) / 2 > wanted) ++length;
  std::string title(static_cast<size_t>(length), static_cast<char>(-128));
  int64_t missing = wanted + 128 * length * (length + 1) / 2;  // what raising must add
  // Raising the byte at `position` by 1 adds `position` to the sum, so the last byte takes the
  // whole multiples of its position and a smaller position the remainder. For -300 the gap is 84:
  // position 2 is raised by 42 to -86, and -128 - 172 = -300. The cap of 127 keeps a byte at -1 or
  // below, so no NUL cuts the title short.
  for (int64_t position = length; position >= 1 && missing > 0; --position) {
    const int64_t raise = std::min<int64_t>(127, missing / position);
    title[static_cast<size_t>(position - 1)] = static_cast<char>(-128 + raise);
    missing -= raise * position;
  }
  return title;
}

// 0 is what a post returns when it queued nothing: a title whose identifier is 0 is refused by
// every post form, and the queue stays as it was.
TEST(Library, PostsRefuseATitleWhoseIdentifierIsZero) {
  const std::string zero = titleWithId(0);
  ASSERT_EQ(msg_makemsgid(zero.c_str()), 0u);
  ASSERT_EQ(msg_makemsgid(titleWithId(12345).c_str()), 12345u);  // the helper is no accident
  const char* title = zero.c_str();
  msg_setTimeoutReport([](const char*, const char*) { ADD_FAILURE() << "a report was shown"; });
  EXPECT_EQ(msg_post(title, 1, 2, 3), 0u);
  EXPECT_EQ(msg_postText(title, "text"), 0u);
  EXPECT_EQ(msg_post(title, "text"), 0u);
  EXPECT_EQ(msg_fastPost(title, 1, 2, 3), 0u);
  EXPECT_EQ(msg_waitPost(title, 1, 2, 3, 0), 0u);
  EXPECT_EQ(msg_waitPostText(title, "text", 0), 0u);
  // Must return without waiting: nothing was queued that could be delivered, and the callback set
  // above would fail the test on a timeout.
  EXPECT_FALSE(msg_postDelivered(title, 1, 2));
  msg_setTimeoutReport(nullptr);
  EXPECT_EQ(msg_messagesInQueue(), 0);
  // With no message of identifier 0 in the queue it counts as delivered, like any identifier that
  // was not posted.
  EXPECT_TRUE(msg_delivered(0));
}

// Threads asleep in the waiting forms, from a snapshot.
int32_t waitersNow() {
  // A null array of size 0 asks for the status alone.
  msg_status status{};
  msg_snapshot(nullptr, 0, &status);
  return status.waiters;
}

// msg_titleStatus counts the threads asleep for the title alone, whatever else sleeps before them.
TEST(Library, TitleStatusCountsTheWaitersOfItsTitle) {
  const char* const anyOf[] = {"x", "counted"};
  ASSERT_TRUE(msg_setLimit("counted", 1, MSG_FULL_REFUSE));
  msg_postText("counted", "full");  // no numeric message for the takes, no room for the post
  std::vector<std::thread> waiters;
  // Starts one waiter and returns when the number of sleepers has changed, so that the waiters
  // fall asleep in the order of the calls and are asleep before the counts are read. The 10000
  // looks, a millisecond apart, bound the delay if a wait returns early.
  const auto start = [&](auto wait) {
    const int32_t before = waitersNow();
    waiters.emplace_back(wait);
    for (int i = 0; i < 10000 && waitersNow() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  start([] { EXPECT_TRUE(msg_waitTake("other", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER)); });
  start([] { EXPECT_TRUE(msg_waitTake("counted", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER)); });
  start([&] {
    EXPECT_GE(msg_waitTakeAny(anyOf, 2, nullptr, nullptr, nullptr, MSG_WAIT_FOREVER), 0);
  });
  start([] { EXPECT_NE(msg_waitPost("counted", 1, 0, 0, MSG_WAIT_FOREVER), 0u); });
  msg_title_status status{};
  ASSERT_TRUE(msg_titleStatus("counted", &status));
  // The take of "counted" and the one that waits for "x" or "counted" make two. The sleeper on
  // "other" was there first and must not be counted.
  EXPECT_EQ(status.waitingTakers, 2);
  EXPECT_EQ(status.waitingPosters, 1);
  // Lifting the limit frees the poster, whose message serves one of the two takes; the post on the
  // next line serves the other. The text "full" fits neither and stays until msg_clear.
  msg_setLimit("counted", 0, MSG_FULL_REFUSE);  // the waiting post queues
  msg_post("counted", 2, 0, 0);                 // one for each take of it
  msg_post("other", 1, 0, 0);
  for (std::thread& waiter : waiters) waiter.join();
  msg_clear();
}

// A wait that takes nothing ends when a take could succeed: with takes blocked none can, however
// many messages are queued, so it sleeps until they are unblocked.
TEST(Library, WaitAnySleepsWhileTakesAreBlocked) {
  const char* const titles[] = {"other", "work"};
  msg_post("work", 1, 2, 3);
  msg_blockTakes();
  // With a timeout of 0 the call looks once and gives -1, although a message of titles[1] is
  // queued.
  EXPECT_EQ(msg_waitAny(titles, 2, 0), -1);
  std::thread unblocker([] {
    // Unblocks after the main thread has been seen asleep. Unblocking earlier would let its wait
    // succeed at the first look, and the sleep would go untested.
    for (int i = 0; i < 10000 && waitersNow() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(waitersNow(), 1);
    msg_unblockTakes();
  });
  // The result is the position of the ready title in the array, 1 for "work". The call removes
  // nothing, so the message is still there for msg_take.
  EXPECT_EQ(msg_waitAny(titles, 2, MSG_WAIT_FOREVER), 1);
  unblocker.join();
  EXPECT_TRUE(msg_take("work", nullptr, nullptr, nullptr));
}

std::atomic<int> hostReports{0};

// Posters and takers change the queue while snapshots are taken: each is one moment's picture, so
// its count is the number of entries it returned, in ascending slots, none posted twice.
TEST(Library, ASnapshotIsOneConsistentPicture) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> rounds{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop goes on changing it. The atomics are shared by
    // reference and outlive the threads, which are joined below.
    busy.emplace_back([&, i] {
      const std::string title = "busy " + std::to_string(i);
      for (int round = 0; !stop.load(); ++round) {
        msg_post(title.c_str(), 1, 0, 0);
        // One round in three keeps its message, so the queue grows and shrinks. Between two of its
        // own clears a thread leaves about 167 behind, some 500 for the three together, which fits
        // the 4096 entries of a snapshot.
        if (round % 3 != 0) msg_take(title.c_str(), nullptr, nullptr, nullptr);
        if (round % 500 == 0) msg_clear();
        rounds.fetch_add(1);
      }
    });
  }
  std::vector<msg_message> entries(4096);
  int inconsistent = 0;
  int looks = 0;
  // Until the others have done plenty of rounds meanwhile, or a bounded number of looks.
  for (; looks < 200000 && (looks < 1000 || rounds.load() < 100000); ++looks) {
    msg_status status{};
    const int32_t count = msg_snapshot(entries.data(), 4096, &status);
    bool consistent = count == status.count && count <= 4096;
    for (int32_t i = 1; consistent && i < count; ++i) {
      consistent = entries[i - 1].index < entries[i].index &&
                   entries[i - 1].sequence != entries[i].sequence &&
                   entries[i].index <= status.topIndex;
    }
    // Counted here and checked after the join: an assertion that left the function at this point
    // would destroy threads that are still running.
    if (!consistent) ++inconsistent;
  }
  stop = true;
  for (std::thread& thread : busy) thread.join();
  msg_clear();
  EXPECT_EQ(inconsistent, 0) << "of " << looks << " snapshots";
}

TEST(Library, ASnapshotShowsTheMessagesAndTheSwitches) {
  msg_post("first", 1, 2, 3);
  msg_postText("second", "text");
  msg_blockTakes();
  msg_message entries[1];
  msg_status status{};
  EXPECT_EQ(msg_snapshot(entries, 1, &status), 2);  // more queued than asked for
  EXPECT_EQ(entries[0].id, msg_makemsgid("first"));
  EXPECT_EQ(entries[0].param3, 3u);
  EXPECT_EQ(entries[0].isText, 0u);
  EXPECT_EQ(status.takesBlocked, 1u);
  EXPECT_TRUE(msg_takesBlocked());
  EXPECT_FALSE(msg_isShutdown());
  msg_unblockTakes();
  EXPECT_FALSE(msg_takesBlocked());
  msg_message both[2];
  ASSERT_EQ(msg_snapshot(both, 2, nullptr), 2);
  EXPECT_EQ(both[1].isText, 1u);
  // The size includes the closing NUL, so it is 5 for "text". The sequence numbers compared next
  // rise in the order of posting.
  EXPECT_EQ(both[1].textSize, sizeof "text");
  EXPECT_LT(both[0].sequence, both[1].sequence);
  msg_clear();
}

struct CollisionLog {
  // The log sits in a function-local static because the library takes a plain function pointer,
  // which leaves the callbacks no object to write to.
  static std::vector<std::string>& reports() {
    static std::vector<std::string> all;
    return all;
  }
  static void record(uint32_t id, const char* title, const char* earlierTitle) {
    reports().push_back(std::to_string(id) + " " + title + " " + earlierTitle);
  }
  // A report that calls back into the library: the queue is not locked while it runs.
  static void recordAndCallBack(uint32_t id, const char* title, const char* earlierTitle) {
    record(id, title, earlierTitle);
    msg_grab(title, nullptr, nullptr);
    msg_post("callback", 1, 0, 0);
  }
};

TEST(Library, TheCollisionReportNamesEachNewSpellingOnce) {
  CollisionLog::reports().clear();
  const std::string id = std::to_string(msg_makemsgid("job14"));
  // Position times character makes up the sum, and the two titles differ in positions 4 and 5: '1'
  // and '4' give 4 * 49 + 5 * 52 = 456, '6' and '0' give 4 * 54 + 5 * 48 = 456. Hence one
  // identifier for two titles.
  ASSERT_EQ(msg_makemsgid("job14"), msg_makemsgid("job60"));
  msg_post("job60", 1, 0, 0);  // named before the report is set: not remembered
  msg_setCollisionReport(CollisionLog::record);
  msg_post("job14", 1, 0, 0);
  msg_take("JOB14", nullptr, nullptr, nullptr);  // a case-only difference is the same title
  EXPECT_TRUE(CollisionLog::reports().empty());
  // "job60" meets the remembered "job14" here, which gives the one report. The later uses of
  // "job60", through other calls and with a capital letter, add no second line.
  msg_take("job60", nullptr, nullptr, nullptr);
  msg_grab("job60", nullptr, nullptr);  // reported already
  const char* const titles[] = {"other", "Job60"};
  msg_waitTakeAny(titles, 2, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(CollisionLog::reports(), std::vector<std::string>{id + " job60 job14"});

  msg_setCollisionReport(nullptr);  // stops and forgets
  // No report is set at this moment, so "job14" is not remembered. The next title named with a
  // report set is "job60", and the roles swap: this time "job14" is reported against it. The log
  // is not emptied in between, so it holds both lines.
  msg_take("job14", nullptr, nullptr, nullptr);
  msg_setCollisionReport(CollisionLog::recordAndCallBack);
  msg_fasttake("job60", nullptr, nullptr, nullptr);
  msg_postText("job14", "text");
  msg_setCollisionReport(nullptr);
  EXPECT_EQ(CollisionLog::reports(),
            (std::vector<std::string>{id + " job60 job14", id + " job14 job60"}));
  EXPECT_EQ(msg_messagesInQueue(), 2);  // the text and the report's own post
  msg_clear();
}

TEST(Library, RoutesTheTimeoutReportToTheHost) {
  msg_setTimeoutReport([](const char* text, const char* caption) {
    EXPECT_STREQ(text, "postDelivered timeout");
    EXPECT_STREQ(caption, "msg_ failed");
    EXPECT_EQ(msg_messagesInQueue(), 1);  // the queue is not locked during the report
    hostReports.fetch_add(1);
  });
  // Nobody takes the message, so the call runs into its timeout. The message stays queued after
  // that, and the test has to remove it itself.
  EXPECT_FALSE(msg_postDelivered("unread", 1, 2));
  EXPECT_EQ(hostReports.load(), 1);
  msg_setTimeoutReport(nullptr);
  EXPECT_TRUE(msg_take("unread", nullptr, nullptr, nullptr));
}

TEST(Library, PostDeliveredReturnsWhenAnotherThreadTakes) {
  msg_setTimeoutReport([](const char*, const char*) { ADD_FAILURE() << "timed out"; });
  std::atomic<bool> done{false};
  std::thread taker([&] {
    // Retries until the message has been posted. `done` ends the loop in the case where the poster
    // gave up first.
    while (!done.load() && !msg_take("job", nullptr, nullptr, nullptr)) {
    }
  });
  EXPECT_TRUE(msg_postDelivered("job", 4, 5));
  done = true;
  taker.join();
  msg_setTimeoutReport(nullptr);
}

#if defined(_WIN32)
// The default report is a message box. Wine without a display answers it at once; with one, it
// would wait for a person, so the test does not run there.
TEST(Library, DefaultReportIsAMessageBox) {
  if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display would show the box and wait";
  msg_setTimeoutReport(nullptr);
  EXPECT_FALSE(msg_postDelivered("unread", 1, 2));
  EXPECT_TRUE(msg_take("unread", nullptr, nullptr, nullptr));
}
#else
// Without a terminal the default report writes its line and does not wait for anyone.
TEST(Library, DefaultReportWritesToStandardErrorWithoutATerminal) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();  // no controlling terminal from here on
    // Standard error becomes the pipe, so the parent reads exactly what the default report writes.
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    // Null selects the library's default report. The setting changes in the child alone, which has
    // its own copy of the library's memory.
    msg_setTimeoutReport(nullptr);
    std::exit(msg_postDelivered("unread", 1, 2) ? 1 : 0);  // exit() also writes coverage data
  }
  // The parent must give up its own write end: read reports the end of the data when no process
  // holds one open any more, and the loop below would block for ever otherwise.
  close(pipeEnds[1]);
  std::string written;
  char chunk[256];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) written.append(chunk, n);
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(written, "msg_ failed: postDelivered timeout\n");
}

// What a child forked at an arbitrary moment must be able to do at once: post, take, count and
// wait. Exit code 0 when all of it worked.
int useQueueInChild(int queuedAtFork) {
  // Each step that fails has a code of its own: 1 and 5 for a wrong count before and after, 2 for
  // a post that could not be taken back, 3 for a take that found what nobody posted, 4 for a
  // delivery that was not noticed.
  if (msg_messagesInQueue() != queuedAtFork) return 1;
  const uint32_t id = msg_post("child", 1, 2, 3);
  uint32_t p3 = 0;
  if (!msg_take("child", nullptr, nullptr, &p3) || p3 != 3) return 2;
  if (msg_waitTake("nobody posts this", nullptr, nullptr, nullptr, 5)) return 3;
  if (!msg_waitDelivered(id, 5)) return 4;
  return msg_messagesInQueue() == queuedAtFork ? 0 : 5;
}

// The status of `child` once it ends, within ten seconds; nothing when it hung (it is killed).
std::optional<int> endOf(pid_t child) {
  int status = 0;
  // 1000 looks with 10 ms between them make the ten seconds. WNOHANG returns at once while the
  // child still runs, so the loop can give up where a plain waitpid would block.
  for (int look = 0; look < 1000; ++look) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  // Collects the killed child, which would otherwise remain as a zombie.
  waitpid(child, &status, 0);
  return std::nullopt;
}

// Forks over and over while other threads post, take, sleep in the waiting forms and poll in
// msg_postDelivered. A child that does not finish within its deadline is killed, and ends the test.
TEST(Library, ForkedChildrenGetAWorkingQueue) {
  constexpr int kForks = 60;
  // Nobody takes what msg_postDelivered posts here, so it can time out again and again; the empty
  // callback replaces the default report.
  msg_setTimeoutReport([](const char*, const char*) {});
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back([&, i] {
      const std::string title = "busy " + std::to_string(i);
      while (!stop.load()) {
        // Each thread has a load of its own, so a fork may fall into a post or take, a short
        // sleep, a wait for delivery, or a text post with its sweep.
        switch (i) {
          case 0:
            msg_post(title.c_str(), 1, 0, 0);
            msg_take(title.c_str(), nullptr, nullptr, nullptr);
            break;
          case 1:
            msg_waitTake(title.c_str(), nullptr, nullptr, nullptr, 1);
            break;
          case 2:
            msg_postDelivered(title.c_str(), 1, 0);
            msg_clear();
            break;
          default:
            msg_postText(title.c_str(), "text");
            msg_fasttake(title.c_str(), nullptr, nullptr, nullptr);
            break;
        }
      }
    });
  }
  int hung = 0;
  int failed = 0;
  for (int fork_ = 0; fork_ < kForks && hung + failed == 0; ++fork_) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // fork copies the calling thread alone, so none of the busy threads run in the child. _exit
    // leaves without running exit handlers and without writing out buffers inherited from the
    // parent.
    if (child == 0) {
      // The messages of the moment are there: a count taken now and checked after the others'.
      _exit(useQueueInChild(msg_messagesInQueue()));
    }
    const std::optional<int> status = endOf(child);
    if (!status) {
      ++hung;
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      ++failed;
    }
  }
  stop = true;
  for (std::thread& thread : busy) thread.join();
  msg_setTimeoutReport(nullptr);
  msg_clear();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

// A process that ends while one of its threads loops on a waiting take: the unload at exit wakes
// the thread, whose calls fail at once from then on, and the process ends as usual.
TEST(Library, AProcessEndsWhileAThreadLoopsOnAWait) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The looping thread is started inside the child, because a thread of the parent would not exist
  // after the fork.
  if (child == 0) {
    std::thread([] {
      for (;;) msg_waitTake("never posted", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER);
    }).detach();
    // Waits until the thread is seen asleep, so that the unload meets a real waiter. Status 3
    // marks a run in which it did not fall asleep, as opposed to a hang, for which endOf gives no
    // status.
    for (int i = 0; i < 10000 && waitersNow() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(waitersNow() == 1 ? 0 : 3);  // runs the library's unload
  }
  const std::optional<int> status = endOf(child);
  ASSERT_TRUE(status) << "the process hung at exit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// A child forked after a close keeps it: its posts to the title are refused, its queued messages
// stay, and a waiting take that drains them returns at once.
TEST(Library, AForkedChildKeepsTheClosures) {
  msg_clear();
  msg_post("closed before the fork", 1, 2, 3);
  ASSERT_TRUE(msg_closeTitle("closed before the fork"));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The chain runs in order: the title is closed, a post gives 0, the first waiting take gets
    // the message queued before the fork, and the second finds a closed, empty title and must
    // return false despite MSG_WAIT_FOREVER. A wait that slept instead would show as a hang in
    // endOf.
    const bool kept =
        msg_isTitleClosed("closed before the fork") &&
        msg_post("closed before the fork", 4, 5, 6) == 0 &&
        msg_waitTakeOldest("closed before the fork", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER) &&
        !msg_waitTakeOldest("closed before the fork", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER);
    std::exit(kept ? 0 : 3);
  }
  const std::optional<int> status = endOf(child);
  ASSERT_TRUE(status) << "the child hung";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  // True because the title is still closed in the parent. The child worked on its own copy of the
  // queue, so the message it took is still here and has to be cleared.
  EXPECT_TRUE(msg_reopenTitle("closed before the fork"));
  msg_clear();
}

// A child forked while the parent watches has no watches (the descriptors it inherited are closed
// in it) and can make its own; the parent's watch goes on working.
TEST(Library, AForkedChildHasNoWatches) {
  const char* const titles[] = {"watched"};
  const int32_t watch = msg_watch(titles, 1);
  ASSERT_GT(watch, 0);
  const int fd = msg_watchFd(watch);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Asked before the child makes a watch of its own, since a new descriptor may get the same
    // number as the inherited one, and F_GETFD would then succeed.
    const bool none = msg_watchFd(watch) == -1 && !msg_unwatch(watch) && fcntl(fd, F_GETFD) == -1;
    const int32_t own = msg_watch(titles, 1);
    _exit(none && own > 0 && msg_unwatch(own) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  msg_post("watched", 1, 0, 0);
  // A poll with timeout 0 asks for the state at this moment: the post just above must already have
  // made the descriptor readable.
  pollfd ready{fd, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 0), 1);
  EXPECT_TRUE(msg_unwatch(watch));
  msg_clear();
}

#if defined(__linux__)
// The process's resident set, in bytes (Linux's /proc).
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are the total size and the resident part. Both are counted in
  // pages, hence the factor in the result.
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The library takes its slot pages from the system and gives them back there. After msg_clear of
// a million numeric messages, what stays of the resident set they added is the numbers their free
// slots keep (12 bytes of a 48-byte slot, as a text posted there later reports them) and the
// title's index; and so again the second time, where a heap would keep the pages it got back
// (measured: nearly all of them).
TEST(Library, GivesTheMemoryOfFreePagesBackToTheSystem) {
  constexpr int kMessages = 1000000;
  msg_clear();
  // Measured once for both rounds, so whatever the first round did not give back also counts
  // against the second.
  const long before = residentBytes();
  for (int round = 1; round <= 2; ++round) {
    int posted = 0;
    for (int i = 0; i < kMessages; ++i) {
      posted += msg_post("pages", static_cast<uint32_t>(i), 2, 3) != 0 ? 1 : 0;
    }
    ASSERT_EQ(posted, kMessages);
    const long added = residentBytes() - before;
    // The bound of 40 bytes a message leaves a margin for memory that was already resident before.
    // After the clear less than half of the growth may stay: the kept numbers are 12 of 48 bytes,
    // a quarter, which leaves the rest of that half for the index.
    ASSERT_GT(added, 40L * kMessages) << "round " << round;  // a slot is 48 bytes
    msg_clear();
    EXPECT_LT(residentBytes() - before, added / 2) << "round " << round;
  }
}
#endif
#endif

#if defined(_WIN32)
using LibraryHandle = HMODULE;
LibraryHandle openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }
void closeLibrary(LibraryHandle handle) { FreeLibrary(handle); }
void* findSymbol(LibraryHandle handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(handle, name));
}
std::string lastLoadError() { return "error " + std::to_string(GetLastError()); }
unsigned long processId() { return GetCurrentProcessId(); }
constexpr char kLibrarySuffix[] = ".dll";
#else
using LibraryHandle = void*;
LibraryHandle openLibrary(const std::string& path) {
  // RTLD_NOW resolves the undefined symbols during the load, so a missing one fails here and not
  // at a later call. RTLD_LOCAL keeps the copy's names out of the lookup for other libraries,
  // which matters because the linked library exports the same names.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void closeLibrary(LibraryHandle handle) { dlclose(handle); }
void* findSymbol(LibraryHandle handle, const char* name) { return dlsym(handle, name); }
std::string lastLoadError() { return dlerror(); }
unsigned long processId() { return static_cast<unsigned long>(getpid()); }
constexpr char kLibrarySuffix[] = ".so";
#endif

// A private copy of the shared library, loaded with its own queue and its own shutdown switch.
class LoadedCopy {
 public:
  // A loader asked for a file that is already loaded hands back the same instance, with the same
  // queue. A file copied to a path of its own is loaded with a second set of globals. The process
  // number in the name keeps parallel test runs from overwriting each other's copy.
  explicit LoadedCopy(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(processId()) + kLibrarySuffix);
    std::filesystem::copy_file(POSTBOX_LIBRARY_PATH, path_,
                               std::filesystem::copy_options::overwrite_existing);
    load();
  }
  ~LoadedCopy() {
    // Unloaded first, because Windows does not delete a library file that is in use.
    unload();
    std::filesystem::remove(path_);
  }
  LoadedCopy(const LoadedCopy&) = delete;
  LoadedCopy& operator=(const LoadedCopy&) = delete;

  // Also called by tests after unload, to begin again from the initial state of the globals. It is
  // a void function because the fatal ASSERT macros need one, which rules out asserting in the
  // constructor itself.
  void load() {
    handle_ = openLibrary(path_.string());
    ASSERT_NE(handle_, nullptr) << lastLoadError();
  }
  void unload() {
    if (handle_ != nullptr) closeLibrary(handle_);
    // Reset so that the destructor does not close the handle a second time after a test has
    // unloaded the copy.
    handle_ = nullptr;
  }

  // Looks the name up through this copy's handle. The caller supplies the function type, and
  // nothing checks it against the export. An address found here is invalid after unload and has to
  // be looked up again after the next load.
  template <class Function>
  Function* find(const char* name) {
    return reinterpret_cast<Function*>(findSymbol(handle_, name));
  }
  int32_t count() { return find<int32_t()>("msg_messagesInQueue")(); }
  uint32_t post(const char* title) {
    return find<uint32_t(const char*, uint32_t, uint32_t, uint32_t)>("msg_post")(title, 1, 2, 3);
  }
  bool take(const char* title) {
    return find<bool(const char*, uint32_t*, uint32_t*, uint32_t*)>("msg_take")(title, nullptr,
                                                                                nullptr, nullptr);
  }
  // A watch of one title, and its end.
  int32_t watch(const char* title) {
    const char* const titles[] = {title};
    return find<int32_t(const char* const*, int32_t)>("msg_watch")(titles, 1);
  }
  void unwatch(int32_t watch) { find<bool(int32_t)>("msg_unwatch")(watch); }

 private:
  std::filesystem::path path_;
  LibraryHandle handle_ = nullptr;
};

TEST(LoadedLibrary, EachLoadStartsWithAnEmptyQueue) {
  LoadedCopy copy("postbox-reload");
  auto postText = copy.find<uint32_t(const char*, const char*)>("msg_postText");
  EXPECT_EQ(copy.count(), 0);
  for (int i = 0; i < 300; ++i) {
    copy.post("numbers");  // grows the table twice
    postText("texts", "a text long enough to live on the heap, released at unload");
  }
  EXPECT_EQ(copy.count(), 600);
  // Nothing carries over the unload: 600 messages were queued, yet the copy loaded next counts 0.
  // `postText` still holds an address of the old load and is not used again.
  copy.unload();
  copy.load();
  EXPECT_EQ(copy.count(), 0);
  EXPECT_FALSE(copy.take("numbers"));
}

// Under LeakSanitizer (asan preset) and valgrind (CI), a table or text not released at unload
// fails this test.
TEST(LoadedLibrary, ManyLoadUnloadCyclesStartEmptyAndLeakNothing) {
  // LoadedCopy cannot be copied, so the elements are constructed in place, as C++17 guarantees for
  // an initialiser of the same type.
  LoadedCopy copies[] = {LoadedCopy("postbox-cycle-a"), LoadedCopy("postbox-cycle-b")};
  for (int cycle = 0; cycle < 20; ++cycle) {
    for (LoadedCopy& copy : copies) {
      ASSERT_EQ(copy.count(), 0) << "cycle " << cycle;
      // Looked up in each cycle, since the unload at the end of it makes the address invalid.
      auto postText = copy.find<uint32_t(const char*, const char*)>("msg_postText");
      // The first cycle posts nothing and the last 40 * 19 = 760 of each kind, so the unload is
      // tried on an empty table as well as on larger and larger ones.
      for (int i = 0; i < 40 * cycle; ++i) {
        copy.post("numbers");
        postText("texts", "a text long enough to live on the heap, released at unload");
      }
      copy.unload();
      copy.load();
    }
  }
}

#if defined(__linux__)
size_t openDescriptors() {
  // The iterator over /proc/self/fd holds a descriptor of its own while it counts, and so counts
  // itself. That adds the same to each result and cancels out when two are compared.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Unloading the library closes the descriptors of the watches a host left open.
TEST(LoadedLibrary, UnloadClosesTheDescriptorsOfWatchesLeftOpen) {
  LoadedCopy copy("postbox-watches");
  const size_t before = openDescriptors();
  const char* const titles[] = {"a", "b"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(copy.find<int32_t(const char* const*, int32_t)>("msg_watch")(titles, 2), 0);
  }
  // One descriptor for each watch, not for each title: three watches of two titles add 3.
  EXPECT_EQ(openDescriptors(), before + 3);
  copy.unload();
  EXPECT_EQ(openDescriptors(), before);
}
#endif

// A copy unloaded while a thread sleeps in one of its waits: the wait returns as at its deadline
// and the unload waits for the thread to leave, rather than unmapping the code under it.
TEST(LoadedLibrary, UnloadEndsTheWaitsOfThreadsInsideFirst) {
  using WaitTake = bool(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t);
  using WaitPost = uint32_t(const char*, uint32_t, uint32_t, uint32_t, uint32_t);
  using Snapshot = int32_t(msg_message*, int32_t, msg_status*);
  struct Row {
    const char* what;
    std::function<uint64_t(LoadedCopy&)> wait;  // on another thread; its result
  };
  const Row rows[] = {
      {"msg_waitTake",
       [](LoadedCopy& copy) {
         return uint64_t{copy.find<WaitTake>("msg_waitTake")("empty", nullptr, nullptr, nullptr,
                                                             MSG_WAIT_FOREVER)};
       }},
      {"msg_waitPost",
       [](LoadedCopy& copy) {
         // One message fills the title, so the waiting post that follows has to sleep for room.
         copy.find<bool(const char*, int32_t, int32_t)>("msg_setLimit")("full", 1, MSG_FULL_REFUSE);
         copy.post("full");
         return uint64_t{copy.find<WaitPost>("msg_waitPost")("full", 4, 5, 6, MSG_WAIT_FOREVER)};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadedCopy copy("postbox-unload-waiting");
    Snapshot* snapshot = copy.find<Snapshot>("msg_snapshot");
    // 99 is a result neither row gives, so a wait that did not report back cannot pass for one
    // that returned 0.
    std::atomic<uint64_t> result{99};
    std::thread waiter([&] { result = row.wait(copy); });
    msg_status status{};
    // Polls until the library itself counts the sleeper. Unloading before that could remove the
    // code while the thread is still on its way into the wait.
    for (int i = 0; i < 10000 && status.waiters == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      snapshot(nullptr, 0, &status);
    }
    ASSERT_EQ(status.waiters, 1);
    copy.unload();
    waiter.join();
    // 0 is what both functions give at a deadline: false from the take, no identifier from the
    // post.
    EXPECT_EQ(result.load(), 0u);
  }
}

#if !defined(_WIN32)
// A child forked while a thread of the parent sleeps in a copy's wait has no such thread: its
// unload of the copy waits for nobody.
TEST(LoadedLibrary, AForkedChildUnloadsWithoutWaitingForItsParentsWaiters) {
  using WaitTake = bool(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t);
  using Snapshot = int32_t(msg_message*, int32_t, msg_status*);
  LoadedCopy copy("postbox-fork-unload");
  // A thread of pthreads, whose record is not on the heap: the child, without the thread, would
  // otherwise hold a block that nothing points to, which valgrind reports as lost.
  static WaitTake* waitTake;
  // Kept in a static because the thread function is a captureless lambda, which has to convert to
  // the plain function pointer that pthread_create expects.
  waitTake = copy.find<WaitTake>("msg_waitTake");
  pthread_t waiter;
  ASSERT_EQ(pthread_create(
                &waiter, nullptr,
                [](void*) -> void* {
                  waitTake("wake", nullptr, nullptr, nullptr, MSG_WAIT_FOREVER);
                  return nullptr;
                },
                nullptr),
            0);
  msg_status status{};
  for (int i = 0; i < 10000 && status.waiters == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    copy.find<Snapshot>("msg_snapshot")(nullptr, 0, &status);
  }
  ASSERT_EQ(status.waiters, 1);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    copy.unload();
    _exit(0);
  }
  const std::optional<int> ended = endOf(child);
  // The parent's thread is woken and joined before the child's result is judged. A failed
  // assertion returns from the test and unloads the copy, and the thread would then still be using
  // it.
  copy.post("wake");
  pthread_join(waiter, nullptr);
  ASSERT_TRUE(ended) << "the child hung in the unload";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
}
#endif

TEST(LoadedLibrary, CopiesHaveQueuesOfTheirOwn) {
  LoadedCopy first("postbox-first");
  LoadedCopy second("postbox-second");
  first.post("mine");
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(second.count(), 0);
  // The message lives in the first copy's globals, so the same title finds nothing here and is
  // still there for the take below.
  EXPECT_FALSE(second.take("mine"));
  EXPECT_TRUE(first.take("mine"));
}

// ---- Every export of a copy loaded beside the linked library works on the copy's queue ----

// The C++ overloads by their exported names, whose spelling of size_t depends on the platform.
#if defined(_WIN64)
#define SIZE_T_CODE "y"
#elif defined(_WIN32)
#define SIZE_T_CODE "j"
#else
// The Itanium C++ name encoding writes unsigned long as m, unsigned int as j and unsigned long
// long as y, with P in front for a pointer. With m the bounded msg_take is therefore
// _Z8msg_takePKcPcmPm.
#define SIZE_T_CODE "m"
#endif

template <class Function>
Function* as(void* function) {
  // The cast is unchecked: `Function` must be the signature of the export, or the behaviour of the
  // call is undefined.
  return reinterpret_cast<Function*>(function);
}

// Kept at namespace scope because the library's callbacks are bare function pointers. A row that
// uses a counter sets it to 0 before the call that may report.
int copyTimeoutReports = 0;
void countCopyTimeoutReport(const char*, const char*) { ++copyTimeoutReports; }
int copyCollisionReports = 0;
void countCopyCollisionReport(uint32_t, const char*, const char*) { ++copyCollisionReports; }

// One exported function of the copy, called on a fresh copy whose queue holds a numeric message
// (1, 2, 3) and then a text "text" under "row", while the linked library's queue is empty: true
// when what it did or reported is what the copy's queue gives (a call that reached the linked
// library's queue instead finds nothing there, or leaves something behind).
struct ExportCall {
  // The name as the loader knows it, which for the C++ overloads is the encoded one. Outside
  // Windows the set of these names is compared with the export list at the end of the test.
  const char* symbol;
  // `function` is the address of `symbol` in the copy. `copy` serves to prepare the queue and to
  // look at the effect through other exports.
  bool (*call)(LoadedCopy& copy, void* function);
};

using NumericTake = bool(const char*, uint32_t*, uint32_t*, uint32_t*);
using BoundedTextTake = bool(const char*, char*, size_t, size_t*);
using WaitingNumericTake = bool(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t);
using WaitingTextTake = bool(const char*, char*, size_t, size_t*, uint32_t);

// The numbers show which of the two messages was taken, and the count of 1 shows that the text
// stayed.
bool tookTheNumbers(LoadedCopy& copy, void* function) {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  return as<NumericTake>(function)("row", &p1, &p2, &p3) && p1 == 1 && p2 == 2 && p3 == 3 &&
         copy.count() == 1;
}
bool tookTheText(LoadedCopy& copy, void* function) {
  char text[8] = "";
  return as<bool(const char*, char*)>(function)("row", text) && std::string(text) == "text" &&
         copy.count() == 1;
}
bool tookTheBoundedText(LoadedCopy& copy, void* function) {
  char text[8] = "";
  size_t needed = 0;
  // `needed` is filled in on success too: 5 bytes for "text" with its NUL.
  return as<BoundedTextTake>(function)("row", text, sizeof text, &needed) &&
         std::string(text) == "text" && needed == 5 && copy.count() == 1;
}
bool waitedForTheNumbers(LoadedCopy& copy, void* function) {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  // With a timeout of 0 the queued message must be found at the first look. A call that worked on
  // the empty linked queue would return false instead of hanging.
  return as<WaitingNumericTake>(function)("row", &p1, &p2, &p3, 0) && p1 == 1 && p3 == 3 &&
         copy.count() == 1;
}
bool waitedForTheText(LoadedCopy& copy, void* function) {
  char text[8] = "";
  return as<WaitingTextTake>(function)("row", text, sizeof text, nullptr, 0) &&
         std::string(text) == "text" && copy.count() == 1;
}
bool postedAThird(LoadedCopy& copy, void* function) {
  // The identifier depends on the title alone, so the one the copy returns can be compared with
  // the linked library's. Two messages were queued, and the new one makes three.
  return as<uint32_t(const char*, uint32_t, uint32_t, uint32_t)>(function)("new", 4, 5, 6) ==
             msg_makemsgid("new") &&
         copy.count() == 3;
}
bool postedAThirdText(LoadedCopy& copy, void* function) {
  return as<uint32_t(const char*, const char*)>(function)("new", "t") == msg_makemsgid("new") &&
         copy.count() == 3;
}
bool postedThirdBytes(LoadedCopy& copy, void* function) {
  // The data has a NUL in the middle, so the length 3 is passed along; measured as a C string it
  // would be 1.
  return as<uint32_t(const char*, const void*, size_t)>(function)("new", "a\0b", 3) ==
             msg_makemsgid("new") &&
         copy.count() == 3;
}
bool tookTheBatch(LoadedCopy& copy, void* function) {
  // Room for four, yet one comes back: "row" has a single numeric message, and the text is not
  // part of the batch.
  msg_numbers numbers[4] = {};
  return as<int32_t(const char*, msg_numbers*, int32_t)>(function)("row", numbers, 4) == 1 &&
         numbers[0].param1 == 1 && numbers[0].param3 == 3 && copy.count() == 1;
}

// Rows do not depend on each other, since the test reloads the copy before each. Waiting exports
// get a timeout of 0. Most rows check both the return value and the number of messages left, so a
// call that answers correctly but works on the wrong queue still fails.
const ExportCall kExportCalls[] = {
    {"msg_version",
     [](LoadedCopy&, void* f) { return std::string(as<const char*()>(f)()) == msg_version(); }},
    {"msg_makemsgid",
     [](LoadedCopy&, void* f) {
       return as<uint32_t(const char*)>(f)("row") == msg_makemsgid("row");
     }},
    {"msg_post", postedAThird},
    {"msg_postText", postedAThirdText},
    {"_Z8msg_postPKcS0_", postedAThirdText},
    {"msg_fastPost", postedAThird},
    {"msg_postBytes", postedThirdBytes},
    {"msg_waitPostBytes",
     [](LoadedCopy& copy, void* f) {
       return as<uint32_t(const char*, const void*, size_t, uint32_t)>(f)("new", "a\0b", 3, 0) ==
                  msg_makemsgid("new") &&
              copy.count() == 3;
     }},
    {"msg_postBatch",
     [](LoadedCopy& copy, void* f) {
       const msg_numbers numbers[2] = {{4, 5, 6}, {7, 8, 9}};
       return as<int32_t(const char*, const msg_numbers*, int32_t)>(f)("new", numbers, 2) == 2 &&
              copy.count() == 4;
     }},
    {"msg_takeBatch", tookTheBatch},
    {"msg_waitTakeBatch",
     [](LoadedCopy& copy, void* f) {
       msg_numbers numbers[4] = {};
       return as<int32_t(const char*, msg_numbers*, int32_t, uint32_t)>(f)("row", numbers, 4, 0) ==
                  1 &&
              numbers[0].param1 == 1 && copy.count() == 1;
     }},
    {"msg_waitTakeAnyBatch",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"none", "row"};
       msg_numbers numbers[4] = {};
       // The return value counts the messages taken, and the title they came from is given
       // separately: position 1 is "row". Starting at -1 keeps an untouched variable from passing.
       int32_t position = -1;
       return as<int32_t(const char* const*, int32_t, msg_numbers*, int32_t, int32_t*, uint32_t)>(
                  f)(titles, 2, numbers, 4, &position, 0) == 1 &&
              position == 1 && numbers[0].param1 == 1 && copy.count() == 1;
     }},
    {"msg_messagesInQueue", [](LoadedCopy&, void* f) { return as<int32_t()>(f)() == 2; }},
    {"msg_take", tookTheNumbers},
    {"msg_takeForce", tookTheNumbers},
    {"msg_takeOldest", tookTheNumbers},
    {"msg_fasttake", tookTheNumbers},
    {"msg_takeText", tookTheText},
    {"_Z8msg_takePKcPc", tookTheText},
    {"msg_fasttakeText", tookTheText},
    {"_Z12msg_fasttakePKcPc", tookTheText},
    {"msg_takeTextBounded", tookTheBoundedText},
    {"_Z8msg_takePKcPc" SIZE_T_CODE "P" SIZE_T_CODE, tookTheBoundedText},
    {"msg_takeOldestText", tookTheBoundedText},
    {"msg_fasttakeTextBounded", tookTheBoundedText},
    {"_Z12msg_fasttakePKcPc" SIZE_T_CODE "P" SIZE_T_CODE, tookTheBoundedText},
    {"msg_waitTake", waitedForTheNumbers},
    {"msg_waitTakeOldest", waitedForTheNumbers},
    {"msg_waitTakeText", waitedForTheText},
    {"msg_waitTakeOldestText", waitedForTheText},
    {"msg_waitTakeAny",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"none", "row"};
       uint32_t p1 = 0;
       // Here the return value is the position of the title, 1 for "row", and not a count as in
       // the batch form above.
       return as<int32_t(const char* const*, int32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t)>(
                  f)(titles, 2, &p1, nullptr, nullptr, 0) == 1 &&
              p1 == 1 && copy.count() == 1;
     }},
    {"msg_takeRemoveAll",
     [](LoadedCopy& copy, void* f) {
       uint32_t p1 = 0, p2 = 0;
       // Both out-parameters are given and the text stays behind, so one message is left.
       return as<bool(const char*, uint32_t*, uint32_t*)>(f)("row", &p1, &p2) && p1 == 1 &&
              p2 == 2 && copy.count() == 1;
     }},
    {"msg_grab",
     [](LoadedCopy& copy, void* f) {
       uint32_t p1 = 0, p2 = 0;
       // Reads the numbers without removing anything, so both messages are still counted.
       return as<bool(const char*, uint32_t*, uint32_t*)>(f)("row", &p1, &p2) && p1 == 1 &&
              p2 == 2 && copy.count() == 2;
     }},
    {"msg_delivered",
     [](LoadedCopy&, void* f) { return !as<bool(uint32_t)>(f)(msg_makemsgid("row")); }},
    {"msg_waitDelivered",
     [](LoadedCopy&, void* f) {
       return !as<bool(uint32_t, uint32_t)>(f)(msg_makemsgid("row"), 0);
     }},
    {"msg_postDelivered",
     [](LoadedCopy& copy, void* f) {
       // Sets the copy's own callback. The linked library's callback fails the test, so a call
       // that reached that library would be noticed. The untaken "unread" then stays queued as the
       // third message.
       copy.find<void(void (*)(const char*, const char*))>("msg_setTimeoutReport")(
           countCopyTimeoutReport);
       copyTimeoutReports = 0;
       return !as<bool(const char*, uint32_t, uint32_t)>(f)("unread", 1, 2) &&
              copyTimeoutReports == 1 && copy.count() == 3;
     }},
    {"msg_setTimeoutReport",
     [](LoadedCopy& copy, void* f) {
       as<void(void (*)(const char*, const char*))>(f)(countCopyTimeoutReport);
       copyTimeoutReports = 0;
       return !copy.find<bool(const char*, uint32_t, uint32_t)>("msg_postDelivered")("unread", 1,
                                                                                     2) &&
              copyTimeoutReports == 1;
     }},
    {"msg_setCollisionReport",
     [](LoadedCopy& copy, void* f) {
       as<void(void (*)(uint32_t, const char*, const char*))>(f)(countCopyCollisionReport);
       copyCollisionReports = 0;
       // "job14" and "job60" share an identifier, so the second of these posts makes one report.
       copy.post("job14");
       copy.post("job60");
       return copyCollisionReports == 1;
     }},
    {"msg_shutdown",
     [](LoadedCopy& copy, void* f) {
       as<void()>(f)();
       // The refused take shows that the switch works on this queue. The reload before the next
       // row brings the copy back from the shutdown.
       return copy.find<bool()>("msg_isShutdown")() && !copy.take("row");
     }},
    {"msg_isShutdown",
     [](LoadedCopy& copy, void* f) {
       copy.find<void()>("msg_shutdown")();
       return as<bool()>(f)();
     }},
    {"msg_blockTakes",
     [](LoadedCopy& copy, void* f) {
       as<void()>(f)();
       return copy.find<bool()>("msg_takesBlocked")() && !copy.take("row");
     }},
    {"msg_unblockTakes",
     [](LoadedCopy& copy, void* f) {
       // Blocked first, so that the take below can succeed only if the unblocking reached the same
       // queue.
       copy.find<void()>("msg_blockTakes")();
       as<void()>(f)();
       return copy.take("row");
     }},
    {"msg_takesBlocked",
     [](LoadedCopy& copy, void* f) {
       copy.find<void()>("msg_blockTakes")();
       return as<bool()>(f)();
     }},
    {"msg_flagUp", [](LoadedCopy&, void* f) { return as<bool()>(f)(); }},
    {"msg_clear",
     [](LoadedCopy& copy, void* f) {
       as<void()>(f)();
       return copy.count() == 0;
     }},
    {"msg_print",
     [](LoadedCopy& copy, void* f) {
       as<void()>(f)();
       return copy.count() == 2;
     }},
    {"msg_setLimit",
     [](LoadedCopy& copy, void* f) {
       // The two queued messages already exceed the new limit of 1. They stay, and the next post
       // is refused with 0.
       return as<bool(const char*, int32_t, int32_t)>(f)("row", 1, MSG_FULL_REFUSE) &&
              copy.post("row") == 0 && copy.count() == 2;
     }},
    {"msg_waitPost",
     [](LoadedCopy& copy, void* f) {
       return as<uint32_t(const char*, uint32_t, uint32_t, uint32_t, uint32_t)>(f)(
                  "new", 1, 2, 3, 0) == msg_makemsgid("new") &&
              copy.count() == 3;
     }},
    {"msg_waitPostText",
     [](LoadedCopy& copy, void* f) {
       return as<uint32_t(const char*, const char*, uint32_t)>(f)("new", "t", 0) ==
                  msg_makemsgid("new") &&
              copy.count() == 3;
     }},
    {"msg_countOf", [](LoadedCopy&, void* f) { return as<int32_t(const char*)>(f)("row") == 2; }},
    {"msg_closeTitle",
     [](LoadedCopy& copy, void* f) {
       // The second call gives false because the title is closed already: the result tells whether
       // the call changed anything.
       const bool closed = as<bool(const char*)>(f)("row") && !as<bool(const char*)>(f)("row");
       // The copy refuses posts to its title now; the linked library's queue is another.
       const bool refused = copy.find<uint32_t(const char*, uint32_t, uint32_t, uint32_t)>(
                                "msg_post")("row", 1, 2, 3) == 0;
       return closed && refused && !msg_isTitleClosed("row") && copy.count() == 2;
     }},
    {"msg_reopenTitle",
     [](LoadedCopy& copy, void* f) {
       copy.find<bool(const char*)>("msg_closeTitle")("row");
       return as<bool(const char*)>(f)("row") && !as<bool(const char*)>(f)("row");
     }},
    {"msg_isTitleClosed",
     [](LoadedCopy& copy, void* f) {
       // Asks before and after the close, so a function stuck on one answer fails. The last
       // question uses capitals, which name the same title.
       const bool open = !as<bool(const char*)>(f)("row");
       copy.find<bool(const char*)>("msg_closeTitle")("row");
       return open && as<bool(const char*)>(f)("ROW");
     }},
    {"msg_titleStatus",
     [](LoadedCopy&, void* f) {
       msg_title_status status{};
       return as<bool(const char*, msg_title_status*)>(f)("row", &status) && status.queued == 2 &&
              status.queuedText == 1;
     }},
    {"msg_setDropReport",
     [](LoadedCopy& copy, void* f) {
       using Report = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, const char*);
       // Static so that the captureless callback can reach it. The assignment below is separate
       // because a static's initialiser runs once.
       static int drops = 0;
       drops = 0;
       as<void(Report)>(f)([](uint32_t, uint32_t, uint32_t, uint32_t, const char*) { ++drops; });
       copy.find<bool(const char*, int32_t, int32_t)>("msg_setLimit")("row", 2,
                                                                      MSG_FULL_DROP_OLDEST);
       // The limit of 2 is already reached, so this post pushes out the oldest message: one drop,
       // and still two queued.
       copy.post("row");
       return drops == 1 && copy.count() == 2;
     }},
    {"msg_watch",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"row"};
       const int32_t watch = as<int32_t(const char* const*, int32_t)>(f)(titles, 1);
       // The watch is the copy's: the linked library knows no such watch.
       const bool theCopys = msg_watchHandle(watch) == nullptr && msg_watchFd(watch) == -1;
       return watch > 0 && theCopys && copy.find<bool(int32_t)>("msg_unwatch")(watch);
     }},
    {"msg_watchKind",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"row"};
       const int32_t watch =
           as<int32_t(const char* const*, int32_t, int32_t)>(f)(titles, 1, MSG_WATCH_TEXTS);
       const bool theCopys = msg_watchFd(watch) == -1;
       return watch > 0 && theCopys && copy.find<bool(int32_t)>("msg_unwatch")(watch);
     }},
    {"msg_watchFd",
     [](LoadedCopy& copy, void* f) {
       const int32_t watch = copy.watch("row");
       const int fd = as<int(int32_t)>(f)(watch);
#if defined(_WIN32)
       const bool works = fd == -1;  // a handle there, no descriptor
#else
       pollfd ready{fd, POLLIN, 0};
       const bool works = fd >= 0 && poll(&ready, 1, 0) == 1;  // "row" is queued: ready
#endif
       copy.unwatch(watch);
       return works;
     }},
    {"msg_watchHandle",
     [](LoadedCopy& copy, void* f) {
       const int32_t watch = copy.watch("row");
       void* handle = as<void*(int32_t)>(f)(watch);
#if defined(_WIN32)
       const bool works = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
#else
       const bool works = handle == nullptr;                   // a descriptor there, no handle
#endif
       copy.unwatch(watch);
       return works;
     }},
    {"msg_unwatch",
     [](LoadedCopy& copy, void* f) {
       const int32_t watch = copy.watch("row");
       // The first call ends the watch, and the second finds no such watch any more.
       return as<bool(int32_t)>(f)(watch) && !as<bool(int32_t)>(f)(watch);
     }},
    {"msg_watchAdd",
     [](LoadedCopy& copy, void* f) {
       // Begins with a title that has no messages, so the readiness found below must come from the
       // title added.
       const int32_t watch = copy.watch("none");
       uint32_t ready = 0;
       const bool added = as<bool(int32_t, const char*)>(f)(watch, "row") &&
                          copy.find<int32_t(int32_t, uint32_t*, int32_t)>("msg_watchReady")(
                              watch, &ready, 1) == 1 &&
                          ready == msg_makemsgid("row");
       copy.unwatch(watch);
       return added;
     }},
    {"msg_watchRemove",
     [](LoadedCopy& copy, void* f) {
       const int32_t watch = copy.watch("row");
       const bool removed = as<bool(int32_t, const char*)>(f)(watch, "row") &&
                            !as<bool(int32_t, const char*)>(f)(watch, "row");
       copy.unwatch(watch);
       return removed;
     }},
    {"msg_watchReady",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"none", "row"};
       const int32_t watch =
           copy.find<int32_t(const char* const*, int32_t)>("msg_watch")(titles, 2);
       // The function fills in identifiers of ready titles and returns how many there are. "none"
       // has no message and is left out, so the single entry is "row".
       uint32_t ready[2] = {0, 0};
       const bool found = as<int32_t(int32_t, uint32_t*, int32_t)>(f)(watch, ready, 2) == 1 &&
                          ready[0] == msg_makemsgid("row");
       copy.unwatch(watch);
       return found;
     }},
    {"msg_waitAny",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"none", "row"};
       return as<int32_t(const char* const*, int32_t, uint32_t)>(f)(titles, 2, 0) == 1 &&
              copy.count() == 2;
     }},
    {"msg_waitTakeAnyText",
     [](LoadedCopy& copy, void* f) {
       const char* const titles[] = {"row"};
       char text[8] = "";
       // 0 is a success here: the position of the one title given. Failure would be -1.
       return as<int32_t(const char* const*, int32_t, char*, size_t, size_t*, uint32_t)>(f)(
                  titles, 1, text, sizeof text, nullptr, 0) == 0 &&
              std::string(text) == "text" && copy.count() == 1;
     }},
    {"msg_snapshot",
     [](LoadedCopy&, void* f) {
       msg_message entries[2];
       msg_status status{};
       return as<int32_t(msg_message*, int32_t, msg_status*)>(f)(entries, 2, &status) == 2 &&
              status.count == 2 && entries[1].isText == 1;
     }},
};

TEST(LoadedLibrary, EveryExportOfACopyWorksOnTheCopysQueue) {
  LoadedCopy copy("postbox-beside");
  msg_setTimeoutReport(
      [](const char*, const char*) { ADD_FAILURE() << "the linked one reported"; });
  msg_setCollisionReport(
      [](uint32_t, const char*, const char*) { ADD_FAILURE() << "the linked one reported"; });
  for (const ExportCall& row : kExportCalls) {
    SCOPED_TRACE(row.symbol);
    // Loading anew undoes what the row before did, such as limits, closures, callbacks or a
    // shutdown. The two posts below then give the queue the rows rely on, the numeric message
    // first and the text after it.
    copy.unload();
    copy.load();
    copy.post("row");
    copy.find<uint32_t(const char*, const char*)>("msg_postText")("row", "text");
    void* function = copy.find<void>(row.symbol);
    // A missing export ends the test here, since the row would otherwise call through a null
    // pointer.
    ASSERT_NE(function, nullptr);
    EXPECT_TRUE(row.call(copy, function));
    msg_status linked{};
    // The linked queue must be empty and also look untouched. A sweep begun there by mistake would
    // show in sweepIndex, and a switch thrown there in the last sum.
    EXPECT_EQ(msg_snapshot(nullptr, 0, &linked), 0);
    EXPECT_EQ(linked.topIndex, 0);
    EXPECT_EQ(linked.sweepIndex, 0);
    EXPECT_EQ(linked.takesBlocked + linked.shutDown, 0u);
    msg_clear();  // so that a row that failed leaves the next one as it should be
  }
  msg_setTimeoutReport(nullptr);
  msg_setCollisionReport(nullptr);
#if !defined(_WIN32)
  // The table covers the export list, and names nothing else.
  std::ifstream list(POSTBOX_SYMBOLS_PATH);
  std::set<std::string> exported;
  // Reads one name a line. The comparison below works in both directions: an export without a row
  // fails, and so does a row whose name is not on the list.
  for (std::string name; std::getline(list, name);) exported.insert(name);
  std::set<std::string> called;
  for (const ExportCall& row : kExportCalls) called.insert(row.symbol);
  EXPECT_FALSE(exported.empty());
  EXPECT_EQ(called, exported);
#endif
}

TEST(LoadedLibrary, ShutdownIsOneWay) {
  // Runs on a copy because the linked library has one switch for the whole process, and shutting
  // that down would break the tests that follow.
  LoadedCopy copy("postbox-shutdown");
  auto find = [&](const char* name) { return copy.find<void()>(name); };
  auto flagUp = copy.find<bool()>("msg_flagUp");
  auto takeText = copy.find<bool(const char*, char*)>("msg_takeText");
  auto fasttake = copy.find<bool(const char*, uint32_t*, uint32_t*, uint32_t*)>("msg_fasttake");
  auto takeForce = copy.find<bool(const char*, uint32_t*, uint32_t*, uint32_t*)>("msg_takeForce");
  auto removeAll = copy.find<bool(const char*, uint32_t*, uint32_t*)>("msg_takeRemoveAll");
  auto grab = copy.find<bool(const char*, uint32_t*, uint32_t*)>("msg_grab");
  auto delivered = copy.find<bool(uint32_t)>("msg_delivered");

  const uint32_t id = copy.post("before");
  find("msg_blockTakes")();
  find("msg_shutdown")();
  // Unblocking lifts the block alone. The shutdown made in between still holds, so the takes below
  // go on failing.
  find("msg_unblockTakes")();
  find("msg_print")();
  char buffer[8];
  EXPECT_FALSE(copy.take("before"));
  EXPECT_FALSE(takeText("before", buffer));
  EXPECT_FALSE(fasttake("before", nullptr, nullptr, nullptr));
  EXPECT_FALSE(takeForce("before", nullptr, nullptr, nullptr));
  EXPECT_FALSE(removeAll("before", nullptr, nullptr));
  EXPECT_FALSE(grab("before", nullptr, nullptr));
  // False although a message is queued. The identifier also counts as undelivered, because
  // msg_delivered goes by what is in the queue and not by the switches.
  EXPECT_FALSE(flagUp());
  EXPECT_FALSE(delivered(id));

  copy.post("after");  // posting goes on, and the messages pile up
  EXPECT_EQ(copy.count(), 2);
  find("msg_clear")();
  EXPECT_EQ(copy.count(), 0);
  // The clear removed the last message of the identifier, which counts as delivery even after the
  // shutdown.
  EXPECT_TRUE(delivered(id));

  EXPECT_TRUE(copy.find<bool()>("msg_isShutdown")());
  // The linked library's switch is asked directly, and then a post and a take on its queue show
  // that it still works.
  EXPECT_FALSE(msg_isShutdown());
  EXPECT_EQ(msg_postText("unaffected", "x"),
            msg_makemsgid("unaffected"));  // the linked library has its own switch
  EXPECT_TRUE(msg_take("unaffected", buffer));
}

}  // namespace
