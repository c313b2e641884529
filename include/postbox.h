/* postbox: one in-memory queue of named messages shared by every module and thread of a process.
 *
 * Some conventions:
 *  1. A title is a NUL-terminated string of 8-bit characters. Only its 32-bit message identifier
 *     (msg_makemsgid) is stored, so titles that differ only in the case of A-Z are the same title,
 *     and two different titles with the same identifier are the same title too.
 *  2. Everything passed in (titles, texts, out-parameters, buffers) stays the caller's and is used
 *     only during the call. The library copies what it keeps.
 *  3. A false result means nothing was done: nothing to take, takes blocked, shut down, or a null
 *     title, text or buffer. A post returns 0 when it queued nothing: a null title or text, memory
 *     exhausted, a full bounded title that refuses it, or a title whose identifier is 0, which no
 *     post queues (so that 0 always means nothing was queued).
 *  4. A null pointer for a number means "do not report it". The plain text takes have no buffer
 *     size: their buffer must hold the whole text and its NUL. The Bounded forms take a size and
 *     never write past it.
 *  5. Every function may be called from any thread; each behaves as if it ran alone on the queue.
 *  6. Ordinary takes return the message at the highest index of the table first (usually the newest
 *     when nothing was taken in between); fast takes sweep upwards from index 0; the Oldest takes
 *     return the message posted earliest.
 *  7. Nothing here throws, logs or calls back into the host, except the timeout report of
 *     msg_postDelivered, the collision report and the drop report.
 *
 * The major version changes only when a function is removed or changes its signature or meaning.
 */
#ifndef POSTBOX_H_
#define POSTBOX_H_

#define POSTBOX_VERSION_MAJOR 1
#define POSTBOX_VERSION_MINOR 6
#define POSTBOX_VERSION_PATCH 5

/* Every function, and every report the library calls, uses the C calling convention: on 32-bit
 * x86 Windows that is __cdecl, said here so that a host compiled with another default (/Gz, /Gr)
 * still calls them right. The exports keep their plain C names on both Windows architectures. */
#if defined(_WIN32)
#if defined(POSTBOX_BUILDING)
#define POSTBOX_EXPORT __declspec(dllexport)
#else
#define POSTBOX_EXPORT __declspec(dllimport)
#endif
#define POSTBOX_CALL __cdecl
#else
#define POSTBOX_EXPORT __attribute__((visibility("default")))
#define POSTBOX_CALL
#endif

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* ---- Version ---- */

/* The loaded library's version, "MAJOR.MINOR.PATCH" (the POSTBOX_VERSION_ numbers it was built
 * with), in static storage. A host built against this header can compare it with them: a library
 * of the same major version and at least the minor version has every function the host calls. */
POSTBOX_EXPORT const char* POSTBOX_CALL msg_version(void);

/* ---- Identifiers ---- */

/* Returns the message identifier of `title`: 20000 + 257 * sum((i + 1) * c[i]) modulo 2^32, where
 * c[i] is the i-th byte as a signed char with A-Z lowered. Same result in every locale. Returns 0
 * for a null title. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_makemsgid(const char* title);

/* ---- Posting ---- */

/* Queues a numeric message in the lowest free slot and returns the title's identifier. Works after
 * msg_shutdown and while takes are blocked; the table grows as needed. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_post(const char* title, uint32_t param1, uint32_t param2,
                                              uint32_t param3);

/* Queues a copy of `text` as a text message in the lowest free slot and returns the identifier.
 * The text "#" is the no-text marker: a message posted with it is a numeric message. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_postText(const char* title, const char* text);

/* Queues a numeric message just above the highest slot scanned, without looking for a free slot
 * below it, and returns the identifier. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_fastPost(const char* title, uint32_t param1,
                                                  uint32_t param2, uint32_t param3);

/* Returns the number of queued messages. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_messagesInQueue(void);

/* Queues a copy of exactly `size` bytes at `data` as a text message, NULs and all, and returns the
 * identifier: a serialised record or UTF-16 goes through as it is. There is no marker here: the
 * one byte "#" is a text. `data` may be null only when `size` is 0 (an empty text). The bounded
 * text takes copy every byte back and report the count with the NUL they add after it; msg_takeText
 * and msg_fasttakeText copy every byte and that NUL too, but cannot tell the caller the count, and
 * the drop report hands such a text as a NUL-terminated string, which ends at its first NUL. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_postBytes(const char* title, const void* data,
                                                   size_t size);

/* ---- Batches: many numeric messages in one call, each one pass through the queue ---- */

/* The three numbers of a numeric message. */
typedef struct msg_numbers {
  uint32_t param1, param2, param3;
} msg_numbers;

/* Queues numbers[0..count) as numeric messages of `title`, in order, each in the lowest free slot
 * as msg_post would, and returns how many were queued. No other call comes in between: the result
 * is what `count` msg_post calls in a row would give. A title at a bound that refuses stops the
 * batch at the first refused message (it counts the refusal as msg_post does); one that drops its
 * oldest queues them all and drops one for each beyond the bound, and the drop report hears of
 * each, after the call. 0 for a null title or array, a count below 1, the identifier 0, or when
 * memory ran out before the first (a batch that runs out later stops there). */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_postBatch(const char* title, const msg_numbers* numbers,
                                                  int32_t count);

/* Takes up to `max` numeric messages of `title`, oldest first, into numbers[0..), and returns how
 * many: what that many msg_takeOldest calls in a row would take. 0 when there is none, takes are
 * blocked, after shutdown, and for a null title or array or a max below 1. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_takeBatch(const char* title, msg_numbers* numbers,
                                                  int32_t max);

/* ---- Bounded titles ---- */

/* What a post to a title at its bound does. */
#define MSG_FULL_REFUSE 0      /* it queues nothing and returns 0 */
#define MSG_FULL_DROP_OLDEST 1 /* it queues the message and discards the title's oldest */

/* Bounds the title at maxMessages queued messages (numeric and text); 0 removes the bound. Every
 * post form obeys it (msg_post, msg_postText, msg_fastPost, the C++ overload, msg_postDelivered,
 * which refused returns false at once with no timeout report). A dropped message counts as taken:
 * msg_delivered and msg_waitDelivered see it go, whether takes are blocked or not and after
 * shutdown. False for a null title, a negative bound or an unknown whenFull. Lowering a bound below
 * the title's count discards nothing: posts see the title as full until takes make room. A title
 * without a bound behaves as if there were none. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_setLimit(const char* title, int32_t maxMessages,
                                              int32_t whenFull);

/* Posts that wait for room: while the title is at a bound that refuses posts they sleep until a
 * take, a clear or a change of the bound makes room, or the deadline (MSG_WAIT_FOREVER: none).
 * They return the identifier, or 0 at the deadline, for a null title or text, or at once after
 * msg_shutdown while the title is full (no take can make room then). A title without a bound, or
 * one that drops its oldest, never makes them wait. A removal that makes room for k messages wakes
 * up to k waiting posts of the title, longest waiting first. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_waitPost(const char* title, uint32_t param1,
                                                  uint32_t param2, uint32_t param3,
                                                  uint32_t timeoutMs);
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_waitPostText(const char* title, const char* text,
                                                      uint32_t timeoutMs);
/* msg_postBytes that waits for room as msg_waitPost does. */
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_waitPostBytes(const char* title, const void* data,
                                                       size_t size, uint32_t timeoutMs);

/* Closes the title: its producers are done. From then on every post form refuses it (0 or false,
 * nothing queued, nothing dropped; a batch posts nothing), and a waiting post asleep on its full
 * bound returns at once, refused. The messages queued before stay and are taken as usual, in
 * order. Once the title has none left of what a waiting take wants, every waiting take of it
 * returns at once without a message, and one asleep is woken by the take of the last message or,
 * if there was none, by the close; a wait over several titles ends without a message only when
 * every listed title is closed with none left, and waits on for the open ones before that. A
 * watch of the title is ready while it is closed with none left (as after msg_shutdown), so a loop
 * learns it. True when the title was open; false for a null title, one closed already, or when
 * memory runs out. msg_clear removes messages, not closures; a forked child keeps them. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_closeTitle(const char* title);
/* Accepts posts to the title again: true when it was closed; false, changing nothing, for a null
 * title or an open one. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_reopenTitle(const char* title);
/* Whether the title is closed, so that a taker tells "closed and drained" from a timeout; false
 * for a null title. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_isTitleClosed(const char* title);

/* The title's queued messages, both kinds; 0 for a null title. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_countOf(const char* title);

typedef struct msg_title_status {
  uint32_t id;
  int32_t queued, queuedText; /* all of the title's queued messages, and of them the texts */
  int32_t limit, whenFull;    /* limit 0: no bound */
  uint64_t dropped, refused; /* since the bound was first set; refused: posts turned away at once */
  int32_t waitingTakers, waitingPosters; /* threads asleep in a waiting take or post of the title */
} msg_title_status;

/* Fills *status for the title; false for a null title or status. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_titleStatus(const char* title, msg_title_status* status);

/* Called for every message that MSG_FULL_DROP_OLDEST discards, with what a take would have reported
 * (text null for a numeric message), on the posting thread, after the post, with the queue unlocked
 * (as the collision report). Null: no report. */
POSTBOX_EXPORT void POSTBOX_CALL msg_setDropReport(void(POSTBOX_CALL* report)(
    uint32_t id, uint32_t param1, uint32_t param2, uint32_t param3, const char* text));

/* ---- Taking by title ---- */

/* Takes a numeric message of `title`, the one at the highest index, and reports its parameters.
 * False when there is none, takes are blocked, or after msg_shutdown. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_take(const char* title, uint32_t* param1, uint32_t* param2,
                                          uint32_t* param3);

/* Takes a text message of `title`, the one at the highest index, and copies its text with the NUL
 * into `buffer`. False as msg_take. A text posted by msg_postBytes is copied whole, NULs inside and
 * a NUL after it, but its length cannot be told here: msg_takeTextBounded reports it. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeText(const char* title, char* buffer);

/* msg_takeText into a buffer of `size` bytes, which it never overruns. When the text and its NUL
 * fit, it takes the message as msg_takeText does and stores their byte count in *needed (when
 * `needed` is not null). When they do not fit, it changes nothing, the message stays queued, the
 * byte count is stored in *needed, and it returns false. `buffer` may be null when `size` is 0. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeTextBounded(const char* title, char* buffer, size_t size,
                                                     size_t* needed);

/* msg_take that works while takes are blocked (and leaves them blocked). False after shutdown. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeForce(const char* title, uint32_t* param1,
                                               uint32_t* param2, uint32_t* param3);

/* Takes the lowest message of `title` (numeric or text), reports its first two parameters, and
 * removes every later message of the title whose reported parameters equal the first's (only the
 * non-null ones are compared: with both null, every message of the title goes). False as msg_take;
 * true when at least one message was removed. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeRemoveAll(const char* title, uint32_t* param1,
                                                   uint32_t* param2);

/* True when a message of `title` (numeric or text) is queued; reports the first two parameters of
 * the lowest one and leaves it queued. Ignores the block on takes; false after shutdown. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_grab(const char* title, uint32_t* param1, uint32_t* param2);

/* Oldest-first takes: of the title's messages of the kind, the one posted earliest, wherever it
 * sits (after takes in between, a newer message can lie in a lower slot). Otherwise as msg_take
 * and msg_takeTextBounded: blocked takes and shutdown make them fail. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeOldest(const char* title, uint32_t* param1,
                                                uint32_t* param2, uint32_t* param3);
POSTBOX_EXPORT bool POSTBOX_CALL msg_takeOldestText(const char* title, char* buffer, size_t size,
                                                    size_t* needed);

/* ---- Fast-take sweeps ---- */

/* Takes the next message of the current sweep, upwards from where the previous fast take stopped,
 * and reports its parameters (a text message is taken too, and its text dropped). The first call of
 * a sweep names the title; later calls continue that title whatever they pass, until a call returns
 * false because nothing is left. Blocked takes and shutdown return false and keep the sweep. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_fasttake(const char* title, uint32_t* param1, uint32_t* param2,
                                              uint32_t* param3);

/* The text form of msg_fasttake: takes only text messages of the swept title (numeric ones stay
 * queued) and copies the text with its NUL into `buffer`. It shares the sweep of msg_fasttake. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_fasttakeText(const char* title, char* buffer);

/* msg_fasttakeText into a buffer of `size` bytes, as msg_takeTextBounded: a text that does not fit
 * stays queued and the sweep stays exactly as it was. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_fasttakeTextBounded(const char* title, char* buffer,
                                                         size_t size, size_t* needed);

/* ---- Delivery confirmation ---- */

/* True when no queued message has identifier `id`. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_delivered(uint32_t id);

/* Posts the numeric message (param1, param2, 0) and checks, up to 2000001 times with a processor
 * pause between two checks, whether another thread has taken it (or every message of its
 * identifier). Each check reads a flag that the calls changing the identifier's messages keep up
 * to date, without taking the queue's lock, so the poller holds up no other call. True once it is
 * gone. On timeout it shows the report "postDelivered timeout" captioned "msg_ failed", waits
 * until that is dismissed, and returns false; the message stays queued. False at once for a null
 * title and for a title whose identifier is 0. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_postDelivered(const char* title, uint32_t param1,
                                                   uint32_t param2);

/* ---- Waiting ---- */
/* These sleep instead of spinning: each tries at once and then again whenever another thread has
 * made a change it waits for, until `timeoutMs` milliseconds have passed (0: a single try;
 * MSG_WAIT_FOREVER: no deadline at all). Unloading the library (the last dlclose or FreeLibrary,
 * or the end of the process where its threads still run then, as on Linux) while threads wait in
 * these (and msg_waitPost, msg_waitPostText, msg_waitAny, msg_waitTakeAnyText) ends their waits
 * as at the deadline, and the unload returns once they have left the library; a wait called after
 * that fails at once. */

#define MSG_WAIT_FOREVER 0xFFFFFFFFu

/* msg_take that waits for a numeric message of `title`. False at the deadline, and at once after
 * msg_shutdown, which wakes every waiter. A false result changes nothing. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_waitTake(const char* title, uint32_t* param1, uint32_t* param2,
                                              uint32_t* param3, uint32_t timeoutMs);

/* msg_takeTextBounded that waits for a text message of `title`. Also false at once when the text
 * found does not fit in `size` bytes; *needed then holds the size it needs. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_waitTakeText(const char* title, char* buffer, size_t size,
                                                  size_t* needed, uint32_t timeoutMs);

/* The oldest-first forms of msg_waitTake and msg_waitTakeText. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_waitTakeOldest(const char* title, uint32_t* param1,
                                                    uint32_t* param2, uint32_t* param3,
                                                    uint32_t timeoutMs);
POSTBOX_EXPORT bool POSTBOX_CALL msg_waitTakeOldestText(const char* title, char* buffer,
                                                        size_t size, size_t* needed,
                                                        uint32_t timeoutMs);

/* Waits for a numeric message of any of the `count` titles; takes the oldest of the first title in
 * the list that has one and returns that title's position in `titles`; -1 at the deadline, after
 * shutdown, and for a null array, a count below 1 or a null title. A worker can so wait for work
 * and for a title of its own that tells it to stop. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_waitTakeAny(const char* const* titles, int32_t count,
                                                    uint32_t* param1, uint32_t* param2,
                                                    uint32_t* param3, uint32_t timeoutMs);

/* msg_takeBatch that waits for at least one message as msg_waitTakeOldest does, then takes up
 * to `max` in the same pass. 0 at the deadline, after shutdown, and for the bad arguments of
 * msg_takeBatch. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_waitTakeBatch(const char* title, msg_numbers* numbers,
                                                      int32_t max, uint32_t timeoutMs);

/* msg_waitTakeAny for a pool that drains: waits for a numeric message of any of the titles, then
 * takes up to `max` of the first listed title that has one, oldest first, into numbers[0..), in
 * one pass. Returns how many, with that title's position in *position (when not null); 0 as
 * msg_waitTakeAny's -1, and for a null array of numbers or a max below 1. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_waitTakeAnyBatch(const char* const* titles, int32_t count,
                                                         msg_numbers* numbers, int32_t max,
                                                         int32_t* position, uint32_t timeoutMs);

/* msg_delivered that waits: true as soon as no queued message has identifier `id`, false at the
 * deadline. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_waitDelivered(uint32_t id, uint32_t timeoutMs);

/* Routes the timeout report of msg_postDelivered: `report(text, caption)` is then called on the
 * posting thread, with the queue unlocked, and msg_postDelivered returns false when it returns.
 * Null restores the platform's report: a message box on Windows; elsewhere a line on standard error
 * that waits for Enter when the process has a terminal. */
POSTBOX_EXPORT void POSTBOX_CALL
msg_setTimeoutReport(void(POSTBOX_CALL* report)(const char* text, const char* caption));

/* ---- Control and status ---- */

/* Switches the library off for good: from now on every take fails and msg_flagUp is false.
 * Posting, msg_delivered, msg_messagesInQueue and msg_clear keep working. */
POSTBOX_EXPORT void POSTBOX_CALL msg_shutdown(void);

/* Blocks msg_take, msg_takeText, msg_takeTextBounded, the three fast takes and msg_takeRemoveAll
 * until msg_unblockTakes; msg_takeForce and msg_grab still work. The waiting takes go on waiting
 * while takes are blocked and take once they are unblocked. Blocks do not count: one unblock ends
 * them all. */
POSTBOX_EXPORT void POSTBOX_CALL msg_blockTakes(void);
POSTBOX_EXPORT void POSTBOX_CALL msg_unblockTakes(void);

/* True when messages are queued and the library is not shut down. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_flagUp(void);

/* Discards every queued message, also after shutdown. A fast-take sweep in progress is kept. */
POSTBOX_EXPORT void POSTBOX_CALL msg_clear(void);

/* Whether msg_shutdown has been called; whether takes are blocked. Unlike msg_flagUp, neither
 * depends on whether messages are queued. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_isShutdown(void);
POSTBOX_EXPORT bool POSTBOX_CALL msg_takesBlocked(void);

/* Does nothing. */
POSTBOX_EXPORT void POSTBOX_CALL msg_print(void);

/* ---- Event loops ---- */

/* A watch over `count` titles: its descriptor is ready while at least one message (numeric or
 * text) of any of them is queued and takes are not blocked, while one of them is closed with none
 * left (msg_closeTitle), and after msg_shutdown (so that a loop wakes and sees its takes fail); not
 * ready otherwise. It changes only as that changes (one write
 * or read per change, none per post of a busy title). Returns a watch number > 0, or -1 for a null
 * array, a count below 1, a null title, or when the system refuses a descriptor. A child process
 * forked from this one has no watches; unloading the library closes every descriptor. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_watch(const char* const* titles, int32_t count);
/* msg_watch for messages of one kind: MSG_WATCH_NUMBERS or MSG_WATCH_TEXTS (MSG_WATCH_EITHER is
 * msg_watch). Its descriptor is ready while a message of that kind of one of the titles is queued
 * (and takes are not blocked, and after shutdown), so a loop that takes only texts is not woken
 * by numeric messages. -1 also for an unknown kind. */
#define MSG_WATCH_EITHER 0
#define MSG_WATCH_NUMBERS 1
#define MSG_WATCH_TEXTS 2
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_watchKind(const char* const* titles, int32_t count,
                                                  int32_t kind);
/* POSIX: the watch's file descriptor (an eventfd on Linux), for poll, epoll, select, GLib or
 * asyncio's add_reader; the library owns it: the host never reads or closes it. Windows: the
 * watch's manual-reset event HANDLE, for WaitForMultipleObjects and MsgWaitForMultipleObjects.
 * Both are exported everywhere: -1 / null where they do not apply, and for an unknown watch. */
POSTBOX_EXPORT int POSTBOX_CALL msg_watchFd(int32_t watch);
POSTBOX_EXPORT void* POSTBOX_CALL msg_watchHandle(int32_t watch);
/* Ends the watch and closes its descriptor; false for an unknown watch. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_unwatch(int32_t watch);
/* Adds `title` to the watch's titles (its descriptor is ready at once if the title has a message
 * of the watch's kind), or takes it away. msg_watchAdd: true when the watch has the title now (also
 * when it had it); msg_watchRemove: true when it had it. Both false, changing nothing, for an
 * unknown watch or a null title, and msg_watchAdd when memory runs out. A watch left without
 * titles is ready only after msg_shutdown. Each costs the titles and watches of `title` alone, so
 * one watch can follow thousands of titles, as a loop's awaits come and go. */
POSTBOX_EXPORT bool POSTBOX_CALL msg_watchAdd(int32_t watch, const char* title);
POSTBOX_EXPORT bool POSTBOX_CALL msg_watchRemove(int32_t watch, const char* title);
/* Which of the watch's titles are ready, whatever the switches say: have a message of its kind
 * queued, or are closed with none left (msg_closeTitle). Their identifiers (msg_makemsgid), the
 * one ready longest first, up to `max` of them into `ids`. Returns how many titles have one (more
 * than `max` when `ids` was too short); -1 for an unknown watch, a negative `max`, or a null `ids`
 * with `max` above 0. It costs the titles that have messages, not all the watch's titles: a loop
 * woken by a watch over many titles asks it whom to wake. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_watchReady(int32_t watch, uint32_t* ids, int32_t max);

/* Waits, taking nothing, until a take could succeed: one of the titles has a message (numeric or
 * text) and takes are not blocked, as when a watch of the titles is ready. Returns the position of
 * the first listed title that has one; -1 at the deadline, after shutdown, and for the bad
 * arguments of msg_waitTakeAny. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_waitAny(const char* const* titles, int32_t count,
                                                uint32_t timeoutMs);
/* msg_waitTakeAny for text messages: the oldest text of the first listed title that has one, into
 * a buffer of `size` bytes as msg_waitTakeOldestText (a text that does not fit stays queued, -1,
 * and *needed says its size). */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_waitTakeAnyText(const char* const* titles, int32_t count,
                                                        char* buffer, size_t size, size_t* needed,
                                                        uint32_t timeoutMs);

/* ---- Looking into the queue ---- */

/* A queued message as msg_snapshot reports it. */
typedef struct msg_message {
  int32_t index; /* its slot */
  uint32_t id;
  uint32_t param1, param2, param3; /* what a take would report */
  uint32_t isText;                 /* 1 for a text message, else 0 */
  uint32_t textSize;               /* bytes of its text with the NUL; 0 for a numeric message */
  uint64_t sequence;               /* posting order, process-wide: smaller was posted earlier */
} msg_message;

typedef struct msg_status {
  int32_t count, capacity, topIndex;
  int32_t sweepIndex; /* 0: no sweep in progress */
  uint32_t sweepId;   /* the identifier the current or last sweep looked for */
  int32_t lastOtherIndex;
  uint32_t takesBlocked, shutDown; /* 1 or 0 */
  int32_t waiters;                 /* threads asleep in the waiting forms */
} msg_status;

/* One consistent picture of the queue: fills up to `capacity` entries in ascending slot order and
 * *status (each may be null; a null `messages` fills no entry) and returns the number of queued
 * messages, which may be more than `capacity`. */
POSTBOX_EXPORT int32_t POSTBOX_CALL msg_snapshot(msg_message* messages, int32_t capacity,
                                                 msg_status* status);

/* While `report` is set, the library remembers the first spelling of each identifier's title (A-Z
 * folded) and calls report(id, title, earlierTitle) when a call that names a title (every post,
 * take, wait, sweep and grab; not msg_makemsgid) names a different title with a remembered
 * identifier: on the caller's thread, with the queue unlocked, after the call's own work, once for
 * each new spelling. Null stops it and forgets the titles. It remembers at most 4096 spellings of
 * at most 1024 bytes each: longer titles, and anything past that bound, are not reported. */
POSTBOX_EXPORT void POSTBOX_CALL msg_setCollisionReport(
    void(POSTBOX_CALL* report)(uint32_t id, const char* title, const char* earlierTitle));

#ifdef __cplusplus
} /* extern "C" */

/* C++ overloads of the text forms; each does exactly what its C twin does. GCC and clang hosts
 * link the library's own; Microsoft's compiler cannot link those (they carry GCC's names), so
 * there they are defined here, over the C functions. */
#if defined(_MSC_VER)
inline uint32_t msg_post(const char* title, const char* text) { return msg_postText(title, text); }
inline bool msg_take(const char* title, char* buffer) { return msg_takeText(title, buffer); }
inline bool msg_fasttake(const char* title, char* buffer) {
  return msg_fasttakeText(title, buffer);
}
inline bool msg_take(const char* title, char* buffer, size_t size, size_t* needed) {
  return msg_takeTextBounded(title, buffer, size, needed);
}
inline bool msg_fasttake(const char* title, char* buffer, size_t size, size_t* needed) {
  return msg_fasttakeTextBounded(title, buffer, size, needed);
}
#else
POSTBOX_EXPORT uint32_t POSTBOX_CALL msg_post(const char* title,
                                              const char* text);             // = msg_postText
POSTBOX_EXPORT bool POSTBOX_CALL msg_take(const char* title, char* buffer);  // = msg_takeText
POSTBOX_EXPORT bool POSTBOX_CALL msg_fasttake(const char* title,
                                              char* buffer);  // = msg_fasttakeText
POSTBOX_EXPORT bool POSTBOX_CALL msg_take(const char* title, char* buffer, size_t size,
                                          size_t* needed);  // = msg_takeTextBounded
POSTBOX_EXPORT bool POSTBOX_CALL msg_fasttake(const char* title, char* buffer, size_t size,
                                              size_t* needed);  // = msg_fasttakeTextBounded
#endif
#endif

#endif /* POSTBOX_H_ */
