// The C++ text overloads as an MSVC host sees them: defined inline in postbox.h over the C
// functions, since the DLL's C++ exports carry GCC's names.
#include <postbox.h>

extern "C" int hostMain() {
  char text[16];
  size_t needed = 0;
  if (msg_post("msvc++", "overload") == 0) return 11;
  if (!msg_take("msvc++", text, sizeof text, &needed) || needed != sizeof "overload") return 12;
  if (msg_post("msvc++", "again") == 0 || !msg_fasttake("msvc++", text, sizeof text, &needed)) {
    return 13;
  }
  return msg_messagesInQueue() == 0 ? 0 : 14;
}
