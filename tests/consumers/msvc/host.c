/* A host as Microsoft's tools build it: compiled for the MSVC target, linked by lld-link against
 * postbox.lib, with no C runtime at all (so no Microsoft header or library is needed). It posts
 * and takes a message of each kind; its exit code says what failed. */
#include <postbox.h>

static int sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

int hostMain(void) {
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  char text[16];
  size_t needed = 0;
  if (msg_post("msvc", 1, 2, 3) != msg_makemsgid("MSVC")) return 1;
  if (!msg_take("msvc", &p1, &p2, &p3) || p1 != 1 || p2 != 2 || p3 != 3) return 2;
  if (msg_postText("msvc", "from lld-link") == 0) return 3;
  if (!msg_takeTextBounded("msvc", text, sizeof text, &needed) || !sameText(text, "from lld-link"))
    return 4;
  if (msg_messagesInQueue() != 0) return 5;
  return 0;
}
