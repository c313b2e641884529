/* A plain C host built against an installed postbox: posts and takes one message. */
#include <postbox.h>
#include <stdio.h>

int main(void) {
  char text[32];
  msg_postText("consumer", "built and linked from C");
  if (!msg_takeTextBounded("CONSUMER", text, sizeof text, NULL)) return 1;
  printf("postbox %d.%d.%d: %s\n", POSTBOX_VERSION_MAJOR, POSTBOX_VERSION_MINOR,
         POSTBOX_VERSION_PATCH, text);
  return 0;
}
