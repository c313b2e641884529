/* Prints the size of each struct of postbox.h and the offset of each of its fields, one
 * "struct field offset" line each ("struct - size" for the size), for the test that holds the
 * Python package's ctypes structures to the header. */
#include <stddef.h>
#include <stdio.h>

#include "postbox.h"

#define SIZE(type) printf(#type " - %zu\n", sizeof(type))
#define FIELD(type, field) printf(#type " " #field " %zu\n", offsetof(type, field))

int main(void) {
  SIZE(msg_message);
  FIELD(msg_message, index);
  FIELD(msg_message, id);
  FIELD(msg_message, param1);
  FIELD(msg_message, param2);
  FIELD(msg_message, param3);
  FIELD(msg_message, isText);
  FIELD(msg_message, textSize);
  FIELD(msg_message, sequence);
  SIZE(msg_status);
  FIELD(msg_status, count);
  FIELD(msg_status, capacity);
  FIELD(msg_status, topIndex);
  FIELD(msg_status, sweepIndex);
  FIELD(msg_status, sweepId);
  FIELD(msg_status, lastOtherIndex);
  FIELD(msg_status, takesBlocked);
  FIELD(msg_status, shutDown);
  FIELD(msg_status, waiters);
  SIZE(msg_numbers);
  FIELD(msg_numbers, param1);
  FIELD(msg_numbers, param2);
  FIELD(msg_numbers, param3);
  SIZE(msg_title_status);
  FIELD(msg_title_status, id);
  FIELD(msg_title_status, queued);
  FIELD(msg_title_status, queuedText);
  FIELD(msg_title_status, limit);
  FIELD(msg_title_status, whenFull);
  FIELD(msg_title_status, dropped);
  FIELD(msg_title_status, refused);
  FIELD(msg_title_status, waitingTakers);
  FIELD(msg_title_status, waitingPosters);
  return 0;
}
