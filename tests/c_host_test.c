/* A host written in C: the header compiles as C and the plain names link; a mebibyte of bytes
 * with NULs inside comes back whole, and batches move arrays of msg_numbers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "postbox.h"

static int failures = 0;

/* A failed check is counted and the run goes on, so one run prints every failure and main turns
   the count into exit code 1. */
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

  enum { kBytes = 1 << 20 };
  char* bytes = malloc(kBytes);
  char* back = malloc(kBytes + 1);
  check(bytes != NULL && back != NULL, "memory for the bytes");
  if (bytes != NULL && back != NULL) {
    /* 7 is odd, so each run of 256 bytes holds every value once: index 0 gives 0, index 37 gives
       259 % 256 = 3, and index 256 gives 0 again. The first byte is a NUL, hence memcmp below
       rather than strcmp. */
    for (size_t i = 0; i < kBytes; ++i) bytes[i] = (char)(i * 7 % 256);
    size_t needed = 0;
    check(msg_postBytes("blob", bytes, kBytes) == msg_makemsgid("blob"), "sized post");
    /* The count includes the closing NUL: 1048576 + 1 = 1048577. The refused message must stay
       queued, since the next take expects the same bytes. */
    check(!msg_takeTextBounded("blob", back, kBytes, &needed) && needed == kBytes + 1,
          "a buffer one byte short is refused, with the count");
    check(msg_takeTextBounded("blob", back, kBytes + 1, &needed) && needed == kBytes + 1 &&
              memcmp(back, bytes, kBytes) == 0 && back[kBytes] == '\0',
          "every byte back, and a NUL after them");
  }
  free(bytes);
  free(back);

  msg_numbers jobs[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  /* One place more than there are messages, so the take has to return 3, not the capacity. */
  msg_numbers taken[4];
  check(msg_postBatch("jobs", jobs, 3) == 3, "batch post");
  check(msg_takeBatch("jobs", taken, 4) == 3 && taken[0].param1 == 1 && taken[2].param3 == 9,
        "batch take, oldest first");
  check(msg_messagesInQueue() == 0, "empty at the end");
  return failures == 0 ? 0 : 1;
}
