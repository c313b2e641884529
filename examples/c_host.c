/* A host written in plain C: the same queue, the plain C names. */
#include <postbox.h>
#include <stdio.h>

int main(void) {
  uint32_t reading = 0;
  char text[64];
  const uint32_t id = msg_post("sensor", 21, 0, 0);
  msg_post("sensor", 22, 0, 0);
  msg_postText("status", "all quiet");
  printf("queued %d messages; the first post's identifier is %u\n", msg_messagesInQueue(),
         (unsigned)id);
  while (msg_fasttake("sensor", &reading, NULL, NULL))
    printf("swept a sensor reading: %u\n", (unsigned)reading);
  if (msg_takeText("STATUS", text)) printf("status text: %s\n", text);
  printf("sensor messages delivered: %s\n", msg_delivered(id) ? "yes" : "no");
  return 0;
}
