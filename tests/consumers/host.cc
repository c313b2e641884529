// A host built against an installed or embedded postbox: posts and takes one message.
#include <postbox.h>

#include <cstdio>

int main() {
  char text[32];
  msg_post("consumer", "built and linked");
  if (!msg_take("CONSUMER", text)) return 1;
  std::printf("postbox %d.%d.%d: %s\n", POSTBOX_VERSION_MAJOR, POSTBOX_VERSION_MINOR,
              POSTBOX_VERSION_PATCH, text);
  return 0;
}
