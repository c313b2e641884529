// Several threads post, take, sweep, block and clear at once. Every message carries a unique
// serial; at the end each serial must have been taken exactly once, cleared, or still be queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "ops/operations.h"
#include "sync/locked_postbox.h"

namespace postbox::internal {
namespace {

// Numeric and text messages use separate titles: a numeric take of a text message would report
// stale parameters instead of the text's serial.
const char* const kNumericTitles[] = {"n1", "N1", "n2"};
const char* const kTextTitles[] = {"t1", "t2"};

class Ledger {
 public:
  void add(uint32_t serial) {
    std::lock_guard<std::mutex> guard(mutex_);
    serials_.push_back(serial);
  }
  std::vector<uint32_t> serials() const { return serials_; }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> serials_;
};

// The serials of every queued message, read under the postbox's lock.
std::vector<uint32_t> queuedSerials(const Postbox& box) {
  std::vector<uint32_t> serials;
  for (int32_t i = 0; i <= box.queue.topIndex(); ++i) {
    const Msp& slot = box.queue.slot(i);
    if (slot.inUse == 0) continue;
    serials.push_back(slot.hasText()
                          ? static_cast<uint32_t>(std::stoul(std::string(slot.text.view())))
                          : slot.param1);
  }
  return serials;
}

void runStress(uint64_t seed) {
  constexpr int kPosters = 3;
  constexpr uint32_t kPostsEach = 3000;
  LockedPostbox shared;
  Ledger posted, taken, cleared;
  std::atomic<int> postersLeft{kPosters};
  // Posters start once the other threads run, and halfway they wait (ten seconds at most) until a
  // taker has taken something, so that takes overlap posts even on a busy machine.
  constexpr int kOthers = 3;
  std::atomic<int> othersRunning{0};
  std::atomic<bool> takenAny{false};
  auto untilTakenOrTenSeconds = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!takenAny.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  };

  std::vector<std::thread> threads;
  for (int poster = 0; poster < kPosters; ++poster) {
    threads.emplace_back([&, poster] {
      std::mt19937 random(static_cast<uint32_t>(seed) + static_cast<uint32_t>(poster));
      while (othersRunning.load() < kOthers) std::this_thread::yield();
      for (uint32_t n = 0; n < kPostsEach; ++n) {
        if (n == kPostsEach / 2) untilTakenOrTenSeconds();
        const uint32_t serial = static_cast<uint32_t>(poster + 1) << 20 | n;
        posted.add(serial);
        shared.run([&](Postbox& box) {
          switch (random() % 3) {
            case 0:
              return post(box, kNumericTitles[random() % 3], serial, 0, 0);
            case 1:
              return fastPost(box, kNumericTitles[random() % 3], serial, 0, 0);
            default:
              return postText(box, kTextTitles[random() % 2], std::to_string(serial).c_str());
          }
        });
      }
      postersLeft.fetch_sub(1);
    });
  }
  auto untilPostersDone = [&](auto step) {
    othersRunning.fetch_add(1);
    while (postersLeft.load() > 0) shared.run(step);
  };
  // Takers of every kind; each records what it took.
  threads.emplace_back([&] {
    std::mt19937 random(static_cast<uint32_t>(seed) * 7);
    untilPostersDone([&](Postbox& box) {
      uint32_t serial = 0;
      const char* title = kNumericTitles[random() % 3];
      bool got = false;
      switch (random() % 4) {
        case 0:
          got = take(box, title, &serial, nullptr, nullptr);
          break;
        case 1:
          got = takeForce(box, title, &serial, nullptr, nullptr);
          break;
        case 2:
          got = fasttake(box, title, &serial, nullptr, nullptr);
          break;
        default:  // serials are unique, so only the first message goes
          got = takeRemoveAll(box, title, &serial, nullptr);
          break;
      }
      if (got) {
        taken.add(serial);
        takenAny = true;
      }
    });
  });
  threads.emplace_back([&] {
    std::mt19937 random(static_cast<uint32_t>(seed) * 11);
    untilPostersDone([&](Postbox& box) {
      char text[16];
      if (takeText(box, kTextTitles[random() % 2], text)) {
        taken.add(static_cast<uint32_t>(std::stoul(text)));
        takenAny = true;
      }
    });
  });
  threads.emplace_back([&] {
    std::mt19937 random(static_cast<uint32_t>(seed) * 13);
    untilPostersDone([&](Postbox& box) {
      const uint32_t dice = random() % 1000;
      if (dice == 0 && takenAny.load()) {  // a clear before any take could leave none to take
        for (uint32_t serial : queuedSerials(box)) cleared.add(serial);
        clear(box);
      } else if (dice < 20) {
        blockTakes(box);
      } else if (dice < 60) {
        unblockTakes(box);
      } else {
        grab(box, kNumericTitles[dice % 3], nullptr, nullptr);
        delivered(box, makeMsgId(kTextTitles[dice % 2]));
      }
    });
  });
  for (std::thread& thread : threads) thread.join();

  std::multiset<uint32_t> accounted;
  for (const Ledger* ledger : {&taken, &cleared}) {
    for (uint32_t serial : ledger->serials()) accounted.insert(serial);
  }
  const std::vector<uint32_t> remaining = shared.run(queuedSerials);
  accounted.insert(remaining.begin(), remaining.end());
  const std::vector<uint32_t> all = posted.serials();
  EXPECT_EQ(accounted, std::multiset<uint32_t>(all.begin(), all.end())) << "seed " << seed;
  EXPECT_EQ(shared.run(messagesInQueue), static_cast<int32_t>(remaining.size()));
  EXPECT_GT(taken.serials().size(), 0u);
}

TEST(Stress, EveryMessageIsTakenOnceClearedOrStillQueued) {
  for (uint64_t seed : {1, 2, 3}) runStress(seed);
}

}  // namespace
}  // namespace postbox::internal
