// Where a call's time goes, counted in instructions rather than seconds: one thread posts and
// takes a title of its own, with 100 messages of other titles queued, 100 000 times on each
// engine, each engine's loop in a function of its own. Run under callgrind, which counts the same
// whatever else the machine does, and read each loop's inclusive count:
//   valgrind --tool=callgrind --callgrind-out-file=calls.out
//   build/default/bench/postbox_instructions callgrind_annotate --inclusive=yes calls.out | grep -E
//   'Loop|msg_post |msg_take '
// (LD_LIBRARY_PATH=DIR measures another build of the library through the same program.)
#include <cstdio>
#include <string>
#include <thread>

#include "engines.h"

namespace {

constexpr int kRounds = 100000;

template <class Engine>
void postAndTake(Engine& e) {
  uint32_t value = 0;
  for (int i = 0; i < kRounds; ++i) {
    e.post("mine", 1);
    e.take("mine", &value);
  }
}

[[gnu::noinline]] void libraryLoop(bench::Library& e) { postAndTake(e); }
[[gnu::noinline]] void keyedLoop(bench::Keyed& e) { postAndTake(e); }
[[gnu::noinline]] void fastKeyedLoop(bench::FastKeyed& e) { postAndTake(e); }

template <class Engine>
void fillOthers(Engine& e) {
  for (int i = 0; i < 100; ++i) e.post(("other " + std::to_string(i)).c_str(), 0);
}

}  // namespace

int main() {
  // As in postbox_bench: a process that has started a thread, so that std::mutex takes its lock.
  std::thread([] {}).join();
  static bench::Library library;
  static bench::Keyed keyed;
  static bench::FastKeyed fast;
  fillOthers(library);
  fillOthers(keyed);
  fillOthers(fast);
  libraryLoop(library);
  keyedLoop(keyed);
  fastKeyedLoop(fast);
  std::printf("%d posts and takes on each engine\n", kRounds);
  return 0;
}
