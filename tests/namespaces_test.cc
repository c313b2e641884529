// The C++ header and the internals in one file: their functions and types of the same names
// (post, clear, snapshot, TimeoutReport) live in different namespaces and never meet.
#include <gtest/gtest.h>

#include "ops/locking_operations.h"
#include "ops/operations.h"
#include "postbox.hpp"

namespace {

TEST(Namespaces, TheCppHeaderAndTheInternalsKeepApart) {
  postbox::internal::Postbox box;
  EXPECT_TRUE(postbox::internal::post(box, "apart", 1, 2, 3));
  EXPECT_EQ(postbox::post("apart", 4), msg_makemsgid("apart"));  // the process's queue
  EXPECT_EQ(postbox::internal::messagesInQueue(box), 1);
  postbox::clear();
  EXPECT_EQ(postbox::internal::messagesInQueue(box), 1);
  postbox::internal::clear(box);
  EXPECT_EQ(postbox::internal::messagesInQueue(box), 0);
  EXPECT_EQ(postbox::snapshot().messages.size(), 0u);
}

}  // namespace
