// What one cache line costs to move between two cores: two threads hand a counter back and forth,
// each adding one when it sees its turn, and the time per turn is one transfer of the line. Pin
// the two threads to the cores to compare, e.g. `taskset -c 2,3 postbox_line_transfer`.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr long kTurnsEach = 2000000;

alignas(64) std::atomic<long> turn{0};

// Takes the turns `first`, first + 2, ... below 2 * kTurnsEach.
void takeTurns(long first) {
  for (long mine = first; mine < 2 * kTurnsEach; mine += 2) {
    while (turn.load(std::memory_order_acquire) != mine) {
    }
    turn.store(mine + 1, std::memory_order_release);
  }
}

}  // namespace

int main() {
  std::thread other(takeTurns, 1);
  const auto start = std::chrono::steady_clock::now();
  takeTurns(0);
  other.join();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.1f ns per transfer of one cache line\n", elapsed.count() / (2.0 * kTurnsEach));
  return 0;
}
