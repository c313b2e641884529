// A deliberately plain reference implementation of the queue, written straight from the
// operations' definitions, slot by slot, with postbox's mended rules. It shares no code with the
// library's store: the differential test and the fuzz target hold the two side by side.
#ifndef POSTBOX_TESTS_MODEL_REFERENCE_QUEUE_H_
#define POSTBOX_TESTS_MODEL_REFERENCE_QUEUE_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace reference {

// Keeps messages in a growing vector of slots, where a title counts only through the number
// computed from it, so titles with equal numbers share messages, bounds and closure. A post first
// asks admits(), then fills a free slot and stamps it with the next sequence; if the title was
// full and drops its oldest, the removal comes last. Takes search by slot position or by sequence,
// copy the message out and free its slot. These paths share count and topIndex, and no slot in use
// may lie above topIndex, since most searches stop there. The sweeping takes also keep their place
// between calls in sweepIndex and sweepId.
inline uint32_t identifier(const char* title) {
  uint32_t sum = 20000;
  for (uint32_t i = 0; title[i] != 0; ++i) {
    // Bytes above 127 count as negative numbers, and the conversion below makes them wrap modulo
    // 2^32, so the sum does not depend on whether char is signed on the platform.
    signed char c = static_cast<signed char>(title[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<signed char>(c + 32);
    // The weight grows with the position, from 1. "bc" gives 98 + 2*99 = 296 and "db" gives 100 +
    // 2*98 = 296, so both become 20000 + 257*296 = 96072. An empty title gives 20000.
    sum = sum + 257u * (i + 1) * static_cast<uint32_t>(static_cast<int32_t>(c));
  }
  return sum;
}

// One place in the queue. A free slot must hold "#" and sized == false, because numeric posts
// write neither field and rely on finding them so.
struct Slot {
  int32_t inUse = 0;
  uint32_t id = 0, param1 = 0, param2 = 0, param3 = 0;
  std::string text = "#";
  bool sized = false;     // posted with its size: a text even when it is "#"
  uint64_t sequence = 0;  // when it was posted: every post counts, from 1
  // A plain text post of "#" is indistinguishable from a numeric message and is taken as one; the
  // same byte posted with its size is a text.
  bool isText() const { return sized || text != "#"; }
};

// A queued message as a snapshot lists it.
struct Entry {
  int32_t index;
  uint32_t id, param1, param2, param3;
  bool isText;
  size_t textSize;
  uint64_t sequence;
};

// A title's bound: at most `limit` queued messages (0: none); what a post to the full title does.
struct Bound {
  int32_t limit = 0;
  bool dropOldest = false;
  uint64_t dropped = 0, refused = 0;
};

// The message a post discarded to stay within its title's bound.
struct Dropped {
  bool any = false;
  uint32_t id = 0, param1 = 0, param2 = 0, param3 = 0;
  std::string text;  // "#" for a numeric message
};

class Queue {
 public:
  std::vector<Slot> slots = std::vector<Slot>(100);
  // Where the next sweeping take starts. 0 means no sweep is under way; after a take at slot i it
  // is i + 1, so it is nonzero for as long as the sweep lasts.
  int32_t sweepIndex = 0;
  // The last slot where fasttake() passed a message of another identifier. It is not reset when a
  // sweep starts or on clear(), so it can be out of date.
  int32_t lastOtherIndex = 0;
  int32_t count = 0;
  // Upper limit of the searches. It may rest on a free slot, and it is 0 both for an empty queue
  // and for one whose only message is in slot 0.
  int32_t topIndex = 0;
  int32_t takesBlocked = 0;
  // Identifier being swept; set when a sweep starts, before it is compared with any slot.
  uint32_t sweepId = 0xFFFFFFFF;
  bool shutdownFlag = false;
  uint64_t nextSequence = 1;

  // Grows the vector on demand: asking for index 100 of 100 slots makes 150. Growth moves the
  // slots, so a Slot reference must not be kept across a call with an index past the end.
  Slot& slotAt(int32_t index) {
    if (!(static_cast<int32_t>(slots.size()) > index)) {
      slots.resize(static_cast<size_t>(index * 3 / 2));  // new slots are free, with "#"
    }
    return slots[static_cast<size_t>(index)];
  }

  // Leaves id, parameters and sequence behind. A text post does not write the parameters, so a
  // text in a reused slot still carries those of the slot's earlier message, and grab() and
  // snapshot() report them.
  static void freeSlot(Slot& slot) {
    slot.inUse = 0;
    slot.text = "#";
    slot.sized = false;
  }

  std::map<uint32_t, Bound> bounds;

  // Bounds. A post to a title with `limit` or more messages queued is refused (nothing changes
  // but the count of refusals) or, when it drops its oldest, goes ahead and then removes the
  // title's message of either kind with the smallest sequence, as take() removes.
  bool setLimit(const char* title, int32_t limit, int32_t whenFull) {
    if (title == nullptr || limit < 0 || whenFull < 0 || whenFull > 1) return false;
    // Creates the record on first use. Setting a limit again keeps the dropped and refused totals,
    // and messages already above a lowered limit stay queued.
    Bound& bound = bounds[identifier(title)];
    bound.limit = limit;
    bound.dropOldest = whenFull == 1;
    return true;
  }
  // Counts both kinds unless textsOnly is set; bounds use the count of both.
  int32_t countOf(uint32_t id, bool textsOnly = false) {
    int32_t n = 0;
    for (int32_t i = 0; i <= topIndex; i++) {
      const Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && (!textsOnly || s.isText())) n++;
    }
    return n;
  }
  // Titles closed to posts: every post to one is refused (no count of refusals), until it is
  // reopened. A clear leaves them closed.
  std::set<uint32_t> closed;
  // True only when this call closed the title; closing one that is already closed, even under
  // another title with the same identifier, returns false.
  bool closeTitle(const char* title) {
    return title != nullptr && closed.insert(identifier(title)).second;
  }
  bool reopenTitle(const char* title) {
    return title != nullptr && closed.erase(identifier(title)) == 1;
  }
  bool isTitleClosed(const char* title) {
    return title != nullptr && closed.count(identifier(title)) == 1;
  }

  // Whether the post may go ahead; *drop says it must then drop the oldest.
  bool admits(uint32_t id, bool* drop) {
    *drop = false;
    // Checked before the bound, so a post to a closed title neither adds to `refused` nor drops a
    // message.
    if (closed.count(id) == 1) return false;
    const auto found = bounds.find(id);
    // A limit of 0 is no bound. With limit 2, a post passes here while 0 or 1 messages are queued;
    // at 2 or more the full-title rule decides.
    if (found == bounds.end() || found->second.limit == 0 || countOf(id) < found->second.limit) {
      return true;
    }
    if (!found->second.dropOldest) {
      found->second.refused++;
      return false;
    }
    *drop = true;
    return true;
  }
  void dropOldestOf(uint32_t id, Dropped* dropped) {
    int32_t found = -1;
    for (int32_t i = 0; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && (found < 0 || s.sequence < slotAt(found).sequence)) {
        found = i;
      }
    }
    // `found` is valid because the caller has just queued a message with this id. That message has
    // the highest sequence and the title already held at least one other, so the new message is
    // not the one dropped.
    const Slot& s = slotAt(found);
    // Copied before the removal, which resets the text to "#".
    if (dropped != nullptr) *dropped = Dropped{true, id, s.param1, s.param2, s.param3, s.text};
    bounds[id].dropped++;
    removeAsTakeDoes(found);
  }

  // Posting. A null title or text queues nothing and returns 0.
  uint32_t post(const char* title, uint32_t p1, uint32_t p2, uint32_t p3,
                Dropped* dropped = nullptr) {
    if (title == nullptr) return 0;
    uint32_t id = identifier(title);
    bool drop = false;
    if (!admits(id, &drop)) return 0;
    // The lowest free slot wins, so a later message can sit below an earlier one; slot order is
    // not age order. When every slot is in use, slotAt() grows the vector and the first new slot
    // ends the loop.
    int32_t i = 0;
    while (slotAt(i).inUse != 0) i++;
    Slot& s = slotAt(i);
    s.id = id;
    s.param1 = p1;
    s.param2 = p2;
    s.param3 = p3;
    s.inUse = 1;
    s.sequence = nextSequence++;
    count++;
    if (i > topIndex) topIndex = i;
    // Dropping after the post means the new message cannot reuse the freed slot. With limit 2 and
    // slots 0 and 1 full, it goes to slot 2 and then the older of the two is freed. Only one
    // message goes per post, so a title far above its limit does not shrink.
    if (drop) dropOldestOf(id, dropped);
    return id;
  }

  uint32_t postText(const char* title, const char* text, Dropped* dropped = nullptr) {
    if (text == nullptr) return 0;
    return postPayload(title, text, false, dropped);
  }

  // A text of exactly these bytes, "#" included; null stands for no data with a size above 0.
  uint32_t postBytes(const char* title, const std::string* bytes, Dropped* dropped = nullptr) {
    if (bytes == nullptr) return 0;
    return postPayload(title, *bytes, true, dropped);
  }

  // The text post's steps; `sized`: a text even when it is "#".
  uint32_t postPayload(const char* title, const std::string& text, bool sized, Dropped* dropped) {
    if (title == nullptr) return 0;
    uint32_t id = identifier(title);
    bool drop = false;
    if (!admits(id, &drop)) return 0;
    int32_t i = 0;
    while (slotAt(i).inUse != 0) i++;
    Slot& s = slotAt(i);
    s.id = id;
    s.text = text;
    s.sized = sized;
    s.inUse = 1;
    s.sequence = nextSequence++;
    count++;
    if (i > topIndex) topIndex = i;
    if (drop) dropOldestOf(id, dropped);
    return id;
  }

  uint32_t fastPost(const char* title, uint32_t p1, uint32_t p2, uint32_t p3,
                    Dropped* dropped = nullptr) {
    if (title == nullptr) return 0;
    uint32_t id = identifier(title);
    bool drop = false;
    if (!admits(id, &drop)) return 0;
    // Appends without looking for a gap. The slot above topIndex is free by the class's rule; on
    // an empty queue with topIndex 0 the message lands in slot 1, not 0.
    topIndex = topIndex + 1;
    int32_t i = topIndex;
    Slot& s = slotAt(i);
    s.id = id;
    s.param1 = p1;
    s.param2 = p2;
    s.param3 = p3;
    s.inUse = 1;
    s.sequence = nextSequence++;
    count++;
    if (drop) dropOldestOf(id, dropped);
    return id;
  }

  // Taking by title.
  bool take(const char* title, uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) return false;
    if (title == nullptr) return false;
    uint32_t id = identifier(title);
    // Searches downward, so the title's numeric message in the highest slot is taken, which need
    // not be the newest.
    for (int32_t i = topIndex; i >= 0; i--) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && !s.isText()) {
        if (p1) *p1 = s.param1;
        if (p2) *p2 = s.param2;
        if (p3) *p3 = s.param3;
        freeSlot(s);
        count--;
        // Steps down by one slot only, even if the next one is free too; the clamp keeps topIndex
        // at 0 when slot 0 is emptied.
        if (i == topIndex) topIndex--;
        if (topIndex < 0) topIndex = 0;
        return true;
      }
    }
    return false;
  }

  bool takeText(const char* title, char* buffer) {
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) return false;
    if (title == nullptr || buffer == nullptr) return false;
    uint32_t id = identifier(title);
    for (int32_t i = topIndex; i >= 0; i--) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && s.isText()) {
        // Copies by size rather than up to the first NUL, so texts with NULs inside arrive whole.
        // The buffer must have room for the text plus its final NUL.
        std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
        freeSlot(s);
        count--;
        if (i == topIndex) topIndex--;
        if (topIndex < 0) topIndex = 0;
        return true;
      }
    }
    return false;
  }

  bool takeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) return false;
    if (title == nullptr || (buffer == nullptr && size > 0)) return false;
    uint32_t id = identifier(title);
    for (int32_t i = topIndex; i >= 0; i--) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && s.isText()) {
        // Reported before the size check, so a caller can ask with a null buffer and size 0. For
        // "abc" and size 3, needed becomes 4, the call returns false and the message stays queued;
        // smaller texts further down are not tried.
        if (needed) *needed = s.text.size() + 1;
        if (s.text.size() + 1 > size) return false;
        std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
        freeSlot(s);
        count--;
        if (i == topIndex) topIndex--;
        if (topIndex < 0) topIndex = 0;
        return true;
      }
    }
    return false;
  }

  // Oldest-first takes: the checks of take(), then the title's message of the kind with the
  // smallest sequence, wherever it sits; taken as take() takes.
  bool takeOldest(const char* title, uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    if (shutdownFlag || takesBlocked != 0 || count == 0 || title == nullptr) return false;
    const int32_t i = oldest(identifier(title), false);
    if (i < 0) return false;
    Slot& s = slotAt(i);
    if (p1) *p1 = s.param1;
    if (p2) *p2 = s.param2;
    if (p3) *p3 = s.param3;
    removeAsTakeDoes(i);
    return true;
  }

  bool takeOldestTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
    if (shutdownFlag || takesBlocked != 0 || count == 0) return false;
    if (title == nullptr || (buffer == nullptr && size > 0)) return false;
    const int32_t i = oldest(identifier(title), true);
    if (i < 0) return false;
    Slot& s = slotAt(i);
    if (needed) *needed = s.text.size() + 1;
    if (s.text.size() + 1 > size) return false;
    std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
    removeAsTakeDoes(i);
    return true;
  }

  // Returns the slot of the lowest sequence among messages of the wanted kind, or -1. It must scan
  // up to topIndex without stopping early, as slot order says nothing about age.
  int32_t oldest(uint32_t id, bool text) {
    int32_t found = -1;
    for (int32_t i = 0; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && (s.isText()) == text &&
          (found < 0 || s.sequence < slotAt(found).sequence)) {
        found = i;
      }
    }
    return found;
  }

  void removeAsTakeDoes(int32_t i) {
    freeSlot(slotAt(i));
    count--;
    if (i == topIndex) topIndex--;
    if (topIndex < 0) topIndex = 0;
  }

  // Walks the whole vector rather than stopping at topIndex, and works after shutdown and while
  // takes are blocked. Entries come in slot order; textSize counts the final NUL and is 0 for
  // numeric messages.
  std::vector<Entry> snapshot() {
    std::vector<Entry> entries;
    for (int32_t i = 0; i < static_cast<int32_t>(slots.size()); i++) {
      const Slot& s = slots[static_cast<size_t>(i)];
      if (s.inUse == 0) continue;
      const bool isText = s.isText();
      entries.push_back({i, s.id, s.param1, s.param2, s.param3, isText,
                         isText ? s.text.size() + 1 : 0, s.sequence});
    }
    return entries;
  }

  bool takeForce(const char* title, uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    if (shutdownFlag) return false;
    bool wasBlocked = takesBlocked != 0;
    // Lifts the block for one take() and then restores it; shutdown still refuses.
    takesBlocked = 0;
    bool result = take(title, p1, p2, p3);
    takesBlocked = wasBlocked ? 1 : 0;
    return result;
  }

  bool takeRemoveAll(const char* title, uint32_t* p1, uint32_t* p2) {
    if (shutdownFlag || takesBlocked != 0 || count == 0) return false;
    if (title == nullptr) return false;
    uint32_t id = identifier(title);
    bool result = false;
    bool first = true;
    for (int32_t i = 0; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (!(s.inUse != 0 && s.id == id)) continue;
      result = true;
      bool remove = true;
      if (first) {
        if (p1) *p1 = s.param1;
        if (p2) *p2 = s.param2;
        first = false;
      } else {
        // Later messages go only if they match the first one's values, and a null pointer leaves
        // that parameter uncompared. For (1,5), (1,6), (1,5) the first and third go; with p2 null,
        // all three go.
        if (p1 && s.param1 != *p1) remove = false;
        if (p2 && s.param2 != *p2) remove = false;
      }
      if (remove) {
        freeSlot(s);
        count--;
        // topIndex is lowered only when the queue becomes empty; otherwise it may stay on a freed
        // slot.
        if (count == 0) {
          topIndex = 0;
          break;
        }
      }
    }
    return result;
  }

  // Reads the title's message in the lowest slot, of either kind, and leaves it queued. Blocked
  // takes do not stop it, but shutdown does.
  bool grab(const char* title, uint32_t* p1, uint32_t* p2) {
    if (shutdownFlag) return false;
    if (count == 0) return false;
    if (title == nullptr) return false;
    uint32_t id = identifier(title);
    for (int32_t i = 0; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id) {
        if (p1) *p1 = s.param1;
        if (p2) *p2 = s.param2;
        return true;
      }
    }
    return false;
  }

  // Fast-take sweeps.
  bool fasttake(const char* title, uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    if (title == nullptr) return false;
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) {
      sweepIndex = 0;
      return false;
    }
    // The title matters only when a sweep starts. Until the sweep ends, calls with another title
    // go on taking the first one's messages.
    if (sweepIndex == 0) sweepId = identifier(title);
    for (int32_t i = sweepIndex; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id != sweepId) lastOtherIndex = i;
      // Either kind matches; a text is removed without its bytes being handed out.
      if (s.inUse != 0 && s.id == sweepId) {
        if (p1) *p1 = s.param1;
        if (p2) *p2 = s.param2;
        if (p3) *p3 = s.param3;
        freeSlot(s);
        count--;
        if (i == topIndex) {
          // The mended rule: never below a slot still in use.
          int32_t highestBelow = -1;
          for (int32_t j = 0; j < i; j++) {
            if (slots[static_cast<size_t>(j)].inUse != 0) highestBelow = j;
          }
          // The scan misses messages posted behind it. Suppose slots 0 to 3 hold the swept title
          // and 0 and 1 are taken, then two posts of another title fill them. Taking slot 3 finds
          // lastOtherIndex still 0 but highestBelow 1, so topIndex becomes 1 and slot 1 stays
          // within reach.
          topIndex = lastOtherIndex > highestBelow ? lastOtherIndex : highestBelow;
        }
        if (topIndex < 0) topIndex = 0;
        sweepIndex = i + 1;
        return true;
      }
    }
    // Running out of matches ends the sweep with one false result; the next call starts again from
    // slot 0 with its own title.
    sweepIndex = 0;
    return false;
  }

  bool fasttakeText(const char* title, char* buffer) {
    if (title == nullptr || buffer == nullptr) return false;
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) {
      sweepIndex = 0;
      return false;
    }
    // Shares its place with fasttake(), so a sweep begun by one can be continued by the other.
    // Numeric messages are passed over, and lastOtherIndex is not updated here.
    if (sweepIndex == 0) sweepId = identifier(title);
    for (int32_t i = sweepIndex; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == sweepId && s.isText()) {
        std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
        freeSlot(s);
        count--;
        if (i == topIndex) topIndex--;
        if (topIndex < 0) topIndex = 0;
        sweepIndex = i + 1;
        return true;
      }
    }
    sweepIndex = 0;
    return false;
  }

  bool fasttakeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
    if (title == nullptr || (buffer == nullptr && size > 0)) return false;
    if (shutdownFlag) return false;
    if (takesBlocked != 0) return false;
    if (count == 0) {
      sweepIndex = 0;
      return false;
    }
    // Held locally until the outcome is known, so that a buffer too small leaves sweepId and
    // sweepIndex alone and a retry meets the same message.
    uint32_t id = sweepIndex == 0 ? identifier(title) : sweepId;
    for (int32_t i = sweepIndex; i <= topIndex; i++) {
      Slot& s = slotAt(i);
      if (s.inUse != 0 && s.id == id && s.isText()) {
        if (needed) *needed = s.text.size() + 1;
        if (s.text.size() + 1 > size) return false;  // nothing changes, the sweep included
        sweepId = id;
        std::memcpy(buffer, s.text.c_str(), s.text.size() + 1);
        freeSlot(s);
        count--;
        if (i == topIndex) topIndex--;
        if (topIndex < 0) topIndex = 0;
        sweepIndex = i + 1;
        return true;
      }
    }
    sweepId = id;
    sweepIndex = 0;
    return false;
  }

  // Delivery and control.
  bool delivered(uint32_t id) {
    for (int32_t i = 0; i <= topIndex; i++) {
      if (slotAt(i).inUse != 0 && slotAt(i).id == id) return false;
    }
    return true;
  }

  void shutdown() { shutdownFlag = true; }
  void blockTakes() { takesBlocked = 1; }
  void unblockTakes() { takesBlocked = 0; }
  bool flagUp() { return shutdownFlag ? false : count > 0; }

  // Leaves the sweep position, the block, shutdown, bounds and the sequence counter as they were,
  // so posts after a clear continue the numbering.
  void clear() {
    for (int32_t i = topIndex; i >= 0; i--) {
      if (slotAt(i).inUse != 0) freeSlot(slotAt(i));
    }
    topIndex = 0;
    count = 0;
  }
};

}  // namespace reference

#endif  // POSTBOX_TESTS_MODEL_REFERENCE_QUEUE_H_
