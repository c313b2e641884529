/* A host written in C: the header compiles as C and the plain names link. */
#include <stdio.h>
#include <string.h>

#include "postbox.h"

static int failures = 0;

static void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  char buffer[32];
  const uint32_t id = msg_post("From C", 7, 8, 9);
  check(id == msg_makemsgid("from c"), "identifier of the post");
  check(msg_take("FROM C", &p1, &p2, &p3), "numeric take");
  check(p1 == 7 && p2 == 8 && p3 == 9, "parameters");
  check(msg_postText("text", "hello from C") == msg_makemsgid("text"), "text post");
  check(msg_takeText("text", buffer) && strcmp(buffer, "hello from C") == 0, "text take");
  check(msg_messagesInQueue() == 0, "empty at the end");
  return failures == 0 ? 0 : 1;
}
