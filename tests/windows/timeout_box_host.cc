// A host whose delivery wait times out with the platform's own report: on Windows, a real message
// box. It prints when it starts waiting and what msg_postDelivered returned.
#include <postbox.h>

#include <cstdio>

int main() {
  msg_setTimeoutReport(nullptr);
  std::printf("waiting\n");
  std::fflush(stdout);
  const bool delivered = msg_postDelivered("nobody takes this", 1, 2);
  std::printf("returned %s\n", delivered ? "true" : "false");
  return delivered ? 1 : 0;
}
