// Memory exhaustion: this executable replaces the global allocator so that a chosen allocation
// fails, and checks that the failing post changes nothing and the queue stays usable.
#include <cstdlib>
#include <new>
#include <string>

#include "queue_fixture.h"

// g++ sees the replaced operator delete call free() on what operator new returned and does not
// know that this operator new got it from malloc().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Allocations left before the next one fails; negative while failures are off.
long allocationsUntilFailure = -1;
bool allocationFailed = false;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsUntilFailure == 0) {
    allocationsUntilFailure = -1;
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (allocationsUntilFailure > 0) --allocationsUntilFailure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace postbox::internal {
namespace {

class AllocFailureTest : public QueueTest {
 protected:
  // Runs `post` with the Nth allocation failing, for N = 0, 1, ... until it succeeds; each failed
  // attempt must leave the postbox exactly as it was.
  template <class Post>
  void failEachAllocationOf(Post post) {
    for (long n = 0;; ++n) {
      const Snapshot before(box);
      allocationFailed = false;
      allocationsUntilFailure = n;
      const bool queued = post();
      allocationsUntilFailure = -1;
      if (!allocationFailed) {
        EXPECT_TRUE(queued);
        return;
      }
      EXPECT_FALSE(queued) << "allocation " << n;
      EXPECT_TRUE(unchangedSince(before, box)) << "allocation " << n;
      EXPECT_EQ(queue.consistencyError(), "") << "allocation " << n;
      ASSERT_LT(n, 100) << "more allocations than expected";
    }
  }
};

TEST_F(AllocFailureTest, GrowthFailureChangesNothing) {
  for (int i = 0; i < 100; ++i) postAt("fill");
  failEachAllocationOf([&] { return post(box, "more", 1, 2, 3); });
  EXPECT_EQ(queue.capacity(), 150);
  EXPECT_EQ(queue.slot(100).inUse, 1);
}

TEST_F(AllocFailureTest, FastPostGrowthFailureChangesNothing) {
  while (queue.topIndex() < 99) fastPostAt("fill");
  failEachAllocationOf([&] { return fastPost(box, "more", 1, 2, 3); });
  EXPECT_EQ(queue.topIndex(), 100);
}

TEST_F(AllocFailureTest, TextCopyOrGrowthFailureChangesNothing) {
  const std::string longText(200, 't');
  failEachAllocationOf([&] { return postText(box, "text", longText.c_str()); });
  for (int i = 0; i < 99; ++i) postAt("fill");
  failEachAllocationOf([&] { return postText(box, "text", longText.c_str()); });
  char buffer[256];
  ASSERT_TRUE(takeText(box, "text", buffer));
  EXPECT_EQ(buffer, longText);
}

}  // namespace
}  // namespace postbox::internal
