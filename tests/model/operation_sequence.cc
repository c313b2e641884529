/*
 * Runs a sequence of postbox operations on the library and on a reference model side by side and
 * stops at the first step where they differ. Sequences are drawn by a weighted random generator or
 * decoded from raw bytes; an operation holds small numbers that index fixed pools, so it can be
 * printed and replayed. One templated dispatch turns it into the same call on both sides and packs
 * the results into an outcome. Outcomes are compared at each step, the whole state at a chosen
 * interval. A failing run can then be repeated with the state compared at every step to find the
 * earliest difference.
 */
#include "model/operation_sequence.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "ops/operations.h"

namespace postbox::internal::differential {
namespace {

// The unbounded text takes get a bare pointer with no size, so this must stay above the longest
// pool text, 400 characters, plus its terminator.
constexpr size_t kBufferSize = 512;

// The phases of a generated sequence, in the order of KindInfo::weights.
enum class Phase { kFilling, kMixed, kDraining, kEnd };

// Every kind of operation: its name in reports and how often the generator picks it in each phase.
// apply() has a case for each (the compiler checks the switch).
struct KindInfo {
  // Must equal the row's position in kKinds, since lookups go by position.
  Kind kind;
  const char* name;
  // Relative weights, one per phase: they need not add up to 100, and 0 means that the phase does
  // not draw this kind.
  double weights[4];
};

// Posts outweigh takes while filling (30 against 6 for the plain pair) and takes outweigh posts
// while draining (14 against 8). Shutdown can be drawn in the last phase alone, and clear not
// while filling, so that neither cuts short the growth of the queue.
constexpr KindInfo kKinds[] = {
    {Kind::kPost, "post", {30, 8, 8, 8}},
    {Kind::kPostText, "postText", {12, 4, 4, 4}},
    {Kind::kFastPost, "fastPost", {8, 2, 2, 2}},
    {Kind::kMessagesInQueue, "messagesInQueue", {1, 1, 1, 1}},
    {Kind::kTake, "take", {6, 6, 14, 14}},
    {Kind::kTakeText, "takeText", {4, 4, 8, 8}},
    {Kind::kTakeForce, "takeForce", {2, 2, 2, 2}},
    {Kind::kTakeRemoveAll, "takeRemoveAll", {2, 2, 4, 4}},
    {Kind::kGrab, "grab", {2, 2, 2, 2}},
    {Kind::kFasttake, "fasttake", {6, 6, 14, 14}},
    {Kind::kFasttakeText, "fasttakeText", {3, 3, 8, 8}},
    {Kind::kDelivered, "delivered", {2, 2, 2, 2}},
    {Kind::kShutdown, "shutdown", {0, 0, 0, 0.05}},
    {Kind::kBlockTakes, "blockTakes", {0.3, 0.3, 0.3, 0.3}},
    {Kind::kUnblockTakes, "unblockTakes", {0.6, 0.6, 0.6, 0.6}},
    {Kind::kFlagUp, "flagUp", {1, 1, 1, 1}},
    {Kind::kClear, "clear", {0, 0.05, 0.05, 0.05}},
    {Kind::kMakeMsgId, "makeMsgId", {0.5, 0.5, 0.5, 0.5}},
    {Kind::kTakeTextBounded, "takeTextBounded", {2, 2, 4, 4}},
    {Kind::kFasttakeTextBounded, "fasttakeTextBounded", {2, 2, 4, 4}},
    {Kind::kTakeOldest, "takeOldest", {4, 4, 10, 10}},
    {Kind::kTakeOldestTextBounded, "takeOldestTextBounded", {2, 2, 4, 4}},
    {Kind::kSnapshot, "snapshot", {0.5, 0.5, 0.5, 0.5}},
    {Kind::kSetLimit, "setLimit", {0.3, 0.3, 0.3, 0.3}},
    {Kind::kCountOf, "countOf", {1, 1, 1, 1}},
    {Kind::kTitleStatus, "titleStatus", {0.5, 0.5, 0.5, 0.5}},
    {Kind::kPostBytes, "postBytes", {4, 2, 2, 2}},
    {Kind::kPostBatch, "postBatch", {4, 2, 1, 1}},
    {Kind::kTakeBatch, "takeBatch", {1, 2, 4, 4}},
    {Kind::kCloseTitle, "closeTitle", {0.2, 0.5, 0.5, 0.5}},
    {Kind::kReopenTitle, "reopenTitle", {0.4, 0.5, 0.5, 0.5}},
    {Kind::kIsTitleClosed, "isTitleClosed", {0.3, 0.3, 0.3, 0.3}},
};

// Each kind has exactly one row, at its own place, so a new kind cannot be left out.
constexpr bool everyKindInItsRow() {
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    // A swapped or repeated row shows up here as a kind that does not match its position.
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  }
  // The loop alone would accept a table that stops early, so the length is checked against the
  // number of kinds too.
  return std::size(kKinds) == static_cast<size_t>(Kind::kCount);
}
static_assert(everyKindInItsRow(), "kKinds needs one row per Kind, in the order of Kind");

// Valid for real kinds only: kCount would index one past the last row.
const KindInfo& kindInfo(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Titles past the pool and its null are numbered ones, many and rarely repeated, which make the
// library drop and reuse the index entries of titles that have left the queue.
const std::string& numberedTitle(uint8_t title) {
  // There is one title for each value of a uint8_t, so the index below needs no range check. The
  // strings are static, so pointers into them stay valid after the call.
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 256; ++i) t.push_back("numbered " + std::to_string(i));
    return t;
  }();
  return titles[title];
}

// With seven pool titles, numbers 0 to 6 name the pool, 7 is the null title and 8 to 255 are
// numbered titles. The result points into static strings and may outlive the operation.
const char* titleOf(const Operation& operation) {
  const auto& pool = titlePool();
  if (operation.title < pool.size()) return pool[operation.title].c_str();
  if (operation.title == pool.size()) return nullptr;
  return numberedTitle(operation.title).c_str();
}

// Numbers 0 to 6 pick a pool text; 7 and above give null.
const char* textOf(const Operation& operation) {
  const auto& pool = textPool();
  return operation.text < pool.size() ? pool[operation.text].c_str() : nullptr;
}

// Null for the same number as textOf(), 7, so one field drives both kinds of post. The remainder
// keeps other numbers inside the pool of byte strings.
const std::string* bytesOf(const Operation& operation) {
  if (operation.text == textPool().size()) return nullptr;
  return &bytesPool()[operation.text % bytesPool().size()];
}

// The messages a batch posts: up to five, numbered from the operation's parameters.
std::vector<msg_numbers> batchOf(const Operation& operation) {
  std::vector<msg_numbers> numbers;
  // The third parameter is the message's place in the batch, so messages dropped or taken in the
  // wrong order compare as different. Five entries cover the largest count that apply() asks for,
  // which is 4.
  for (uint32_t i = 0; i < 5; ++i) numbers.push_back({operation.param1 + i, operation.param2, i});
  return numbers;
}

// The out-parameters and buffer of one call, null where the mask says so.
struct Outs {
  explicit Outs(const Operation& operation) : mask(operation.nullMask) {
    // Both sides start from the same fill, because the outcome compares the whole buffer,
    // including bytes that a take never wrote.
    std::memset(buffer, '~', sizeof buffer);
  }
  // Bits 0 to 2 of the mask make the three out-parameters null: a mask of 5 (binary 0101) nulls
  // the first and the third. The shift binds tighter than the &.
  uint32_t* p(int i) { return (mask >> i & 1) != 0 ? nullptr : &values[i]; }
  // Bit 3 makes the text buffer null.
  char* text() { return (mask & 8) != 0 ? nullptr : buffer; }

  // Must run after the call whose results it collects. The call's result is an argument here, so
  // it is evaluated before the body reads the values and the buffer. Pass copiedText only for a
  // take that succeeded; otherwise the text stays empty.
  Outcome outcome(uint64_t result, bool copiedText) const {
    Outcome o;
    o.result = result;
    o.out1 = values[0];
    o.out2 = values[1];
    o.out3 = values[2];
    // The whole buffer: every byte a take wrote, NULs inside and what lies past the text.
    if (copiedText) o.text.assign(buffer, sizeof buffer);
    return o;
  }

  uint8_t mask;
  // A known starting value on both sides, so an out-parameter written by one side and left alone
  // by the other shows as a difference.
  uint32_t values[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  char buffer[kBufferSize];
};

// `filled` is the number of entries really written, not the number queued; reading further would
// run past the array. With 0 filled, `entries` may be null.
std::string describeSnapshot(const msg_message* entries, int32_t filled, const msg_status& status) {
  std::ostringstream out;
  out << "count " << status.count << " capacity " << status.capacity << " top " << status.topIndex
      << " sweep " << status.sweepIndex << "/" << status.sweepId << "/" << status.lastOtherIndex
      << " blocked " << status.takesBlocked << " shut " << status.shutDown << " waiters "
      << status.waiters << ";";
  for (int32_t i = 0; i < filled; ++i) {
    const msg_message& m = entries[i];
    out << " [" << m.index << " " << m.id << " " << m.param1 << " " << m.param2 << " " << m.param3
        << " " << m.isText << " " << m.textSize << " " << m.sequence << "]";
  }
  return out.str();
}

// One dispatch for both sides: `Side` provides the same calls on the library or on the model.
template <class Side>
Outcome apply(Side& side, const Operation& op) {
  // Made afresh for each call, so nothing written by an earlier operation can reach this outcome.
  Outs outs(op);
  // May be null; most calls below pass that on, so that both sides show how they treat a null
  // title.
  const char* title = titleOf(op);
  // A post's outcome also names the message it dropped, if any.
  const auto posted = [&](auto post) {
    // Stays local to the call because the post fills it as a side effect: it may be copied into
    // the outcome only after the post has run.
    std::string dropped;
    Outcome o = outs.outcome(post(&dropped), false);
    o.text = dropped;
    return o;
  };
  switch (op.kind) {
    case Kind::kPost:
      return posted([&](std::string* dropped) {
        return side.post(title, op.param1, op.param2, op.param3, dropped);
      });
    case Kind::kPostText:
      return posted(
          [&](std::string* dropped) { return side.postText(title, textOf(op), dropped); });
    case Kind::kFastPost:
      return posted([&](std::string* dropped) {
        return side.fastPost(title, op.param1, op.param2, op.param3, dropped);
      });
    // For example, param1 4 with an odd param3 gives a limit of 3, and param1 0 with an odd param3
    // gives -1: the subtraction wraps in unsigned arithmetic and converts back. The generator
    // keeps param1 below 3, so its limits run from -1 to 2.
    case Kind::kSetLimit:
      // Small bounds, so that titles fill; 0 removes the bound, and a third of the modes are
      // unknown.
      return outs.outcome(
          side.setLimit(title, static_cast<int32_t>(op.param1 % 6) - (op.param3 & 1),
                        static_cast<int32_t>(op.param2 % 3)),
          false);
    case Kind::kCountOf:
      // A null title is answered with 0 here and reaches neither side; the model's countOf
      // computes an identifier from the title directly.
      return outs.outcome(static_cast<uint32_t>(title == nullptr ? 0 : side.countOf(title)), false);
    case Kind::kTitleStatus: {
      Outcome o = outs.outcome(0, false);
      o.text = title == nullptr ? "" : side.titleStatus(title);
      return o;
    }
    case Kind::kMessagesInQueue:
      return outs.outcome(static_cast<uint32_t>(side.messagesInQueue()), false);
    case Kind::kTake:
      return outs.outcome(side.take(title, outs.p(0), outs.p(1), outs.p(2)), false);
    // `taken` serves twice: as the result, and to say whether the buffer belongs in the outcome.
    case Kind::kTakeText: {
      const bool taken = side.takeText(title, outs.text());
      return outs.outcome(taken, taken);
    }
    case Kind::kTakeForce:
      return outs.outcome(side.takeForce(title, outs.p(0), outs.p(1), outs.p(2)), false);
    case Kind::kTakeRemoveAll:
      return outs.outcome(side.takeRemoveAll(title, outs.p(0), outs.p(1)), false);
    // Only two out-parameters are passed, so out3 keeps its fill on both sides.
    case Kind::kGrab:
      return outs.outcome(side.grab(title, outs.p(0), outs.p(1)), false);
    case Kind::kFasttake:
      return outs.outcome(side.fasttake(title, outs.p(0), outs.p(1), outs.p(2)), false);
    case Kind::kFasttakeText: {
      const bool taken = side.fasttakeText(title, outs.text());
      return outs.outcome(taken, taken);
    }
    case Kind::kDelivered:
      // param1 is a message identifier here, put there by the generator or by decode(), and the
      // title plays no part.
      return outs.outcome(side.delivered(op.param1), false);
    case Kind::kShutdown:
      side.shutdown();
      return outs.outcome(0, false);
    case Kind::kBlockTakes:
      side.blockTakes();
      return outs.outcome(0, false);
    case Kind::kUnblockTakes:
      side.unblockTakes();
      return outs.outcome(0, false);
    case Kind::kFlagUp:
      return outs.outcome(side.flagUp(), false);
    case Kind::kClear:
      side.clear();
      return outs.outcome(0, false);
    case Kind::kTakeTextBounded:
    case Kind::kFasttakeTextBounded: {
      // Sizes from 0 up, so that some texts fit and some do not; out1 reports the size needed.
      const size_t size = op.param3 % 160;
      // A known start, so that a side which leaves the needed size unwritten can be told from one
      // that reports it.
      size_t needed = 0xAAAA;
      // Size 0 always comes with a null buffer; for other sizes the mask decides. The largest size
      // is 159, well inside the buffer, so the 100-character text fits in some calls and the
      // 400-character one in none.
      const bool taken =
          op.kind == Kind::kTakeTextBounded
              ? side.takeTextBounded(title, size == 0 ? nullptr : outs.text(), size, &needed)
              : side.fasttakeTextBounded(title, size == 0 ? nullptr : outs.text(), size, &needed);
      // These calls use none of the three out-parameters, so the first slot is free to carry the
      // needed size.
      outs.values[0] = static_cast<uint32_t>(needed);
      return outs.outcome(taken, taken);
    }
    case Kind::kTakeOldest:
      return outs.outcome(side.takeOldest(title, outs.p(0), outs.p(1), outs.p(2)), false);
    case Kind::kTakeOldestTextBounded: {
      // The same range as for the other bounded takes: a param3 of 261 gives 101, which is the
      // 100-character text with its terminator.
      const size_t size = op.param3 % 160;
      size_t needed = 0xAAAA;
      const bool taken =
          side.takeOldestTextBounded(title, size == 0 ? nullptr : outs.text(), size, &needed);
      outs.values[0] = static_cast<uint32_t>(needed);
      return outs.outcome(taken, taken);
    }
    case Kind::kSnapshot: {
      // A capacity from 0 up, so that some pictures are cut short; the entries and the status
      // are compared as text.
      const int32_t capacity = static_cast<int32_t>(op.param3 % 12);
      // Sized to the capacity exactly, so the side must not write more entries than it was told
      // there is room for.
      std::vector<msg_message> entries(static_cast<size_t>(capacity));
      // Zeroed first: when the mask makes the status pointer null, both sides describe the same
      // zeros.
      msg_status status{};
      const int32_t count = side.snapshot(capacity == 0 ? nullptr : entries.data(), capacity,
                                          (op.nullMask & 1) != 0 ? nullptr : &status);
      // The count can exceed the capacity, since it tells how many messages are queued. That is
      // why the description below takes the smaller of the two: 9 queued with a capacity of 4
      // describes 4 entries.
      Outcome o = outs.outcome(static_cast<uint32_t>(count), false);
      o.text = describeSnapshot(entries.data(), std::min(capacity, count), status);
      return o;
    }
    case Kind::kMakeMsgId:
      // As with countOf, a null title is answered here and reaches neither side.
      return outs.outcome(title == nullptr ? 0 : side.makeMsgId(title), false);
    case Kind::kPostBytes:
      return posted(
          [&](std::string* dropped) { return side.postBytes(title, bytesOf(op), dropped); });
    case Kind::kPostBatch: {
      // Counts from -1 to 4; the outcome names every message the batch dropped, in order.
      const std::vector<msg_numbers> numbers = batchOf(op);
      // A param3 of 999 gives 999 % 6 - 1 = 2; a remainder of 0 gives -1 and a remainder of 1
      // gives 0, the two counts that must queue nothing.
      const int32_t count = static_cast<int32_t>(op.param3 % 6) - 1;
      return posted([&](std::string* dropped) {
        return static_cast<uint32_t>(side.postBatch(
            title, (op.nullMask & 8) != 0 ? nullptr : numbers.data(), count, dropped));
      });
    }
    case Kind::kCloseTitle:
      return outs.outcome(side.closeTitle(title), false);
    case Kind::kReopenTitle:
      return outs.outcome(side.reopenTitle(title), false);
    case Kind::kIsTitleClosed:
      return outs.outcome(side.isTitleClosed(title), false);
    case Kind::kTakeBatch: {
      // Up to 5 of room for 6, so that the entry past the last one taken shows it unwritten.
      std::vector<msg_numbers> numbers(6, msg_numbers{0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
      // Runs from -1 to 5, so at least one of the six entries stays beyond the room the call was
      // given.
      const int32_t max = static_cast<int32_t>(op.param3 % 7) - 1;
      const int32_t taken =
          side.takeBatch(title, (op.nullMask & 8) != 0 ? nullptr : numbers.data(), max);
      Outcome o = outs.outcome(static_cast<uint32_t>(taken), false);
      // All six entries go into the text, taken or not, so a write beyond the reported number
      // differs from the fill.
      for (const msg_numbers& n : numbers) {
        o.text += std::to_string(n.param1) + " " + std::to_string(n.param2) + " " +
                  std::to_string(n.param3) + "; ";
      }
      return o;
    }
    // Not an operation. The case lets the switch name each enumerator without a default, which
    // would silence the compiler's check for a forgotten kind.
    case Kind::kCount:
      break;
  }
  return outs.outcome(0, false);
}

// Both sides format drops through here, so equal drops give equal strings. With nothing dropped
// the result is empty, whatever the other arguments hold.
std::string describeDropped(bool any, uint32_t id, uint32_t p1, uint32_t p2, uint32_t p3,
                            const std::string& text) {
  if (!any) return "";
  std::ostringstream out;
  out << "dropped " << id << " " << p1 << " " << p2 << " " << p3 << " \"" << text << "\"";
  return out.str();
}

// Shared by both sides for the same reason; whenFull is printed as a number, so the library's enum
// and the model's flag must map to the same values.
std::string describeTitleStatus(int32_t queued, int32_t texts, int32_t limit, int32_t whenFull,
                                uint64_t dropped, uint64_t refused) {
  std::ostringstream out;
  out << "queued " << queued << " texts " << texts << " limit " << limit << " whenFull " << whenFull
      << " dropped " << dropped << " refused " << refused;
  return out.str();
}

// Adapts the library's free functions to the calls that apply() makes. Its method names and
// parameters must match those of ModelSide, because the template is instantiated with both. It
// holds only a reference, so the postbox must outlive it.
struct LibrarySide {
  Postbox& box;
  static std::string describe(const Dropped& d) {
    // A numeric message has no text, so "#" stands in its place; the model's text for a dropped
    // numeric message must be the same for the two to compare equal.
    return describeDropped(d.any, d.id, d.param1, d.param2, d.param3,
                           d.isText ? std::string(d.text.view()) : "#");
  }
  uint32_t post(const char* t, uint32_t a, uint32_t b, uint32_t c, std::string* dropped) {
    uint32_t id = 0;
    Dropped d;
    // The qualified name is needed here and in the methods below: an unqualified call would find
    // the member of the same name first and not the library's function.
    const bool posted = postbox::internal::post(box, t, a, b, c, &id, &d);
    *dropped = describe(d);
    // A refused post counts as 0, the value with which the model's posts signal refusal.
    return posted ? id : 0;
  }
  uint32_t postText(const char* t, const char* x, std::string* dropped) {
    uint32_t id = 0;
    Dropped d;
    SlotText copy;
    // The copy comes first, and if it fails the post is skipped: the result is then 0 and no drop
    // is described. A successful copy is moved into the post.
    const bool posted =
        copyText(x, &copy) && postbox::internal::postText(box, t, std::move(copy), &id, &d);
    *dropped = describe(d);
    return posted ? id : 0;
  }
  uint32_t postBytes(const char* t, const std::string* x, std::string* dropped) {
    uint32_t id = 0;
    Dropped d;
    SlotText copy;
    // A null goes in with size 1, so it stands for missing bytes and not for an empty message,
    // which has size 0.
    const bool posted =
        copyBytes(x == nullptr ? nullptr : x->data(), x == nullptr ? 1 : x->size(), &copy) &&
        postbox::internal::postText(box, t, std::move(copy), &id, &d);
    *dropped = describe(d);
    return posted ? id : 0;
  }
  int32_t postBatch(const char* t, const msg_numbers* numbers, int32_t count,
                    std::string* dropped) {
    std::vector<Dropped> drops;
    // Batches here carry at most four messages, so this leaves room for one drop per message.
    drops.reserve(5);
    const int32_t queued = postbox::internal::postBatch(box, t, numbers, count, &drops);
    // Same order and same "; " separator as in the model's loop, since the joined text is compared
    // as a whole.
    for (const Dropped& d : drops) *dropped += describe(d) + "; ";
    return queued;
  }
  int32_t takeBatch(const char* t, msg_numbers* numbers, int32_t max) {
    return postbox::internal::takeBatch(box, t, numbers, max);
  }
  uint32_t fastPost(const char* t, uint32_t a, uint32_t b, uint32_t c, std::string* dropped) {
    uint32_t id = 0;
    Dropped d;
    const bool posted = postbox::internal::fastPost(box, t, a, b, c, &id, &d);
    *dropped = describe(d);
    return posted ? id : 0;
  }
  bool setLimit(const char* t, int32_t limit, int32_t whenFull) {
    // The library's function takes the enum, so an unknown mode is turned down before the cast.
    // The model gets the raw number and must answer false for it too.
    if (whenFull != MSG_FULL_REFUSE && whenFull != MSG_FULL_DROP_OLDEST) return false;
    return postbox::internal::setLimit(box, t, limit, static_cast<WhenFull>(whenFull));
  }
  int32_t countOf(const char* t) { return postbox::internal::countOf(box, t); }
  bool closeTitle(const char* t) { return postbox::internal::closeTitle(box, t); }
  bool reopenTitle(const char* t) { return postbox::internal::reopenTitle(box, t); }
  bool isTitleClosed(const char* t) { return postbox::internal::isTitleClosed(box, t); }
  std::string titleStatus(const char* t) {
    const uint32_t id = makeMsgId(t);
    // The cast makes the lookup go through the const interface. It gives null for a title without
    // a bound, which is then described with zeros.
    const Bound* bound = static_cast<const Bounds&>(box.queue.bounds()).find(id);
    return describeTitleStatus(box.queue.countOf(id), box.queue.textCountOf(id),
                               bound ? bound->limit : 0,
                               bound ? static_cast<int32_t>(bound->whenFull) : 0,
                               bound ? bound->dropped : 0, bound ? bound->refused : 0);
  }
  int32_t messagesInQueue() { return postbox::internal::messagesInQueue(box); }
  bool take(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return postbox::internal::take(box, t, a, b, c);
  }
  bool takeText(const char* t, char* x) { return postbox::internal::takeText(box, t, x); }
  bool takeTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return postbox::internal::takeTextBounded(box, t, x, n, needed);
  }
  bool fasttakeTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return postbox::internal::fasttakeTextBounded(box, t, x, n, needed);
  }
  bool takeForce(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return postbox::internal::takeForce(box, t, a, b, c);
  }
  bool takeRemoveAll(const char* t, uint32_t* a, uint32_t* b) {
    return postbox::internal::takeRemoveAll(box, t, a, b);
  }
  bool grab(const char* t, uint32_t* a, uint32_t* b) {
    return postbox::internal::grab(box, t, a, b);
  }
  bool fasttake(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return postbox::internal::fasttake(box, t, a, b, c);
  }
  bool fasttakeText(const char* t, char* x) { return postbox::internal::fasttakeText(box, t, x); }
  bool delivered(uint32_t id) { return postbox::internal::delivered(box, id); }
  void shutdown() { postbox::internal::shutdown(box); }
  void blockTakes() { postbox::internal::blockTakes(box); }
  void unblockTakes() { postbox::internal::unblockTakes(box); }
  bool flagUp() { return postbox::internal::flagUp(box); }
  void clear() { postbox::internal::clear(box); }
  uint32_t makeMsgId(const char* t) { return postbox::internal::makeMsgId(t); }
  bool takeOldest(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return postbox::internal::takeOldest(box, t, a, b, c);
  }
  bool takeOldestTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return postbox::internal::takeOldestTextBounded(box, t, x, n, needed);
  }
  int32_t snapshot(msg_message* entries, int32_t capacity, msg_status* status) {
    return postbox::internal::snapshot(box, 0, entries, capacity, status);
  }
};

// The model's counterpart of LibrarySide: it turns the model's own types into the strings and
// structs the library side yields. Batches are built here from single calls, which makes those
// calls the definition of what a batch must do.
struct ModelSide {
  reference::Queue& q;
  static std::string describe(const reference::Dropped& d) {
    return describeDropped(d.any, d.id, d.param1, d.param2, d.param3, d.text);
  }
  uint32_t post(const char* t, uint32_t a, uint32_t b, uint32_t c, std::string* dropped) {
    reference::Dropped d;
    const uint32_t id = q.post(t, a, b, c, &d);
    *dropped = describe(d);
    return id;
  }
  uint32_t postText(const char* t, const char* x, std::string* dropped) {
    reference::Dropped d;
    const uint32_t id = q.postText(t, x, &d);
    *dropped = describe(d);
    return id;
  }
  uint32_t postBytes(const char* t, const std::string* x, std::string* dropped) {
    reference::Dropped d;
    const uint32_t id = q.postBytes(t, x, &d);
    *dropped = describe(d);
    return id;
  }
  // The single calls in a row.
  int32_t postBatch(const char* t, const msg_numbers* numbers, int32_t count,
                    std::string* dropped) {
    // The guard comes before the loop reads the array, and states the rule the library has to
    // match: a null array or a count below 1 queues nothing.
    if (numbers == nullptr || count < 1) return 0;
    int32_t queued = 0;
    for (; queued < count; ++queued) {
      reference::Dropped d;
      const msg_numbers& n = numbers[queued];
      // The first refusal ends the batch, and `queued` then counts the posts before it: if the
      // third of four is refused, the result is 2.
      if (q.post(t, n.param1, n.param2, n.param3, &d) == 0) break;
      // Posts that dropped nothing add nothing, not even a separator, so the library's list must
      // hold real drops only.
      if (d.any) *dropped += describe(d) + "; ";
    }
    return queued;
  }
  int32_t takeBatch(const char* t, msg_numbers* numbers, int32_t max) {
    if (numbers == nullptr || max < 1) return 0;
    int32_t taken = 0;
    // Each take writes straight into the next entry. The take that fails and ends the loop is
    // handed the entry after the last one taken, so a write by a failing take would show in the
    // outcome.
    while (taken < max && q.takeOldest(t, &numbers[taken].param1, &numbers[taken].param2,
                                       &numbers[taken].param3)) {
      ++taken;
    }
    return taken;
  }
  uint32_t fastPost(const char* t, uint32_t a, uint32_t b, uint32_t c, std::string* dropped) {
    reference::Dropped d;
    const uint32_t id = q.fastPost(t, a, b, c, &d);
    *dropped = describe(d);
    return id;
  }
  bool setLimit(const char* t, int32_t limit, int32_t whenFull) {
    // The mode goes in unchecked, so the model itself decides about unknown ones.
    return q.setLimit(t, limit, whenFull);
  }
  int32_t countOf(const char* t) { return q.countOf(reference::identifier(t)); }
  bool closeTitle(const char* t) { return q.closeTitle(t); }
  bool reopenTitle(const char* t) { return q.reopenTitle(t); }
  bool isTitleClosed(const char* t) { return q.isTitleClosed(t); }
  std::string titleStatus(const char* t) {
    const uint32_t id = reference::identifier(t);
    // find() and not operator[], which would add a bound to the model merely by asking for one.
    const auto found = q.bounds.find(id);
    // A title without a bound reads as a default one, the counterpart of the library side's zeros.
    const reference::Bound bound = found == q.bounds.end() ? reference::Bound{} : found->second;
    return describeTitleStatus(q.countOf(id), q.countOf(id, true), bound.limit,
                               bound.dropOldest ? 1 : 0, bound.dropped, bound.refused);
  }
  int32_t messagesInQueue() { return q.count; }
  bool take(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) { return q.take(t, a, b, c); }
  bool takeText(const char* t, char* x) { return q.takeText(t, x); }
  bool takeTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return q.takeTextBounded(t, x, n, needed);
  }
  bool fasttakeTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return q.fasttakeTextBounded(t, x, n, needed);
  }
  bool takeForce(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return q.takeForce(t, a, b, c);
  }
  bool takeRemoveAll(const char* t, uint32_t* a, uint32_t* b) { return q.takeRemoveAll(t, a, b); }
  bool grab(const char* t, uint32_t* a, uint32_t* b) { return q.grab(t, a, b); }
  bool fasttake(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return q.fasttake(t, a, b, c);
  }
  bool fasttakeText(const char* t, char* x) { return q.fasttakeText(t, x); }
  bool delivered(uint32_t id) { return q.delivered(id); }
  void shutdown() { q.shutdown(); }
  void blockTakes() { q.blockTakes(); }
  void unblockTakes() { q.unblockTakes(); }
  bool flagUp() { return q.flagUp(); }
  void clear() { q.clear(); }
  uint32_t makeMsgId(const char* t) { return reference::identifier(t); }
  bool takeOldest(const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return q.takeOldest(t, a, b, c);
  }
  bool takeOldestTextBounded(const char* t, char* x, size_t n, size_t* needed) {
    return q.takeOldestTextBounded(t, x, n, needed);
  }
  int32_t snapshot(msg_message* entries, int32_t capacity, msg_status* status) {
    const std::vector<reference::Entry> all = q.snapshot();
    // Stops at the end of the room or of the queue, whichever comes first; a null array writes
    // nothing, yet the count is still returned.
    for (int32_t i = 0; entries != nullptr && i < capacity && i < static_cast<int32_t>(all.size());
         ++i) {
      const reference::Entry& e = all[static_cast<size_t>(i)];
      // The values are positional, so their order must follow the fields of msg_message.
      entries[i] = msg_message{e.index,
                               e.id,
                               e.param1,
                               e.param2,
                               e.param3,
                               e.isText ? 1u : 0u,
                               static_cast<uint32_t>(e.textSize),
                               e.sequence};
    }
    // Positional as well. The two switches are reduced to 0 or 1, and the last value, the waiters,
    // is 0 because a run uses a single thread and nobody can be waiting.
    if (status != nullptr) {
      *status = msg_status{q.count,
                           static_cast<int32_t>(q.slots.size()),
                           q.topIndex,
                           q.sweepIndex,
                           q.sweepId,
                           q.lastOtherIndex,
                           q.takesBlocked != 0 ? 1u : 0u,
                           q.shutdownFlag ? 1u : 0u,
                           0};
    }
    // The whole count, even when fewer entries fitted.
    return q.count;
  }
};

std::string describeOutcome(const Outcome& o) {
  // The text is written as it is, so after a text take it shows the whole buffer with its "~" fill
  // and any NULs.
  std::ostringstream out;
  out << "result " << o.result << ", outs " << o.out1 << " " << o.out2 << " " << o.out3
      << ", text \"" << o.text << '"';
  return out.str();
}

}  // namespace

// The generator draws pool titles with a literal 7 and starts numbered ones at 8, so changing the
// number of titles here means changing those too. "a" and "A" share one identifier, so messages
// posted under one can be taken under the other.
const std::vector<std::string>& titlePool() {
  static const std::vector<std::string> pool = {"a", "A", "b", "bc", "db", "c", "Long Title 7"};
  return pool;
}

// The generator's literal 7 for texts depends on this size as well. A text longer than 400
// characters would also need a check against kBufferSize.
const std::vector<std::string>& textPool() {
  static const std::vector<std::string> pool = {
      "#", "", "x", "hello", "##", std::string(100, 'h'), std::string(400, 'q')};
  return pool;
}

const std::vector<std::string>& bytesPool() {
  using namespace std::string_literals;
  // The s suffix keeps the NULs: "a\0b"s has three bytes, where a string built from the plain
  // literal would end after the first. The last entry starts with 300 NULs, so its visible part
  // lies far behind the first terminator.
  static const std::vector<std::string> pool = {
      "#"s, ""s, "a\0b"s, "\0"s, "x\0\0y"s, "#\0"s, std::string(300, '\0') + "end"};
  return pool;
}

// The text is given as its number in the pool, not its contents, while the title is spelled out,
// or shown as null.
std::string describe(const Operation& op) {
  std::ostringstream out;
  out << kindInfo(op.kind).name << "(title "
      << (titleOf(op) != nullptr ? '"' + std::string(titleOf(op)) + '"' : "null") << ", text "
      << static_cast<int>(op.text) << ", nulls " << static_cast<int>(op.nullMask) << ", params "
      << op.param1 << " " << op.param2 << " " << op.param3 << ")";
  return out.str();
}

Outcome applyToLibrary(Postbox& box, const Operation& operation) {
  LibrarySide side{box};
  return apply(side, operation);
}

Outcome applyToModel(reference::Queue& model, const Operation& operation) {
  ModelSide side{model};
  return apply(side, operation);
}

// Returns the first difference as text, or an empty string when the states agree. The scalar
// fields come first and the slots are compared only if all of those match.
std::string stateDifference(const Postbox& box, const reference::Queue& model) {
  const Msa& q = box.queue;
  std::ostringstream out;
  auto field = [&](const char* name, int64_t library, int64_t reference) {
    // The position is 0 only while nothing has been written, so later mismatches do not add to the
    // first.
    if (library != reference && out.tellp() == 0) {
      out << name << ": library " << library << ", model " << reference;
    }
  };
  field("shutdownFlag", box.switches.shutDown(), model.shutdownFlag);
  field("capacity", q.capacity(), static_cast<int64_t>(model.slots.size()));
  field("sweepIndex", q.sweep().sweepIndex(), model.sweepIndex);
  field("lastOtherIndex", q.sweep().lastOtherIndex(), model.lastOtherIndex);
  field("count", q.count(), model.count);
  field("topIndex", q.topIndex(), model.topIndex);
  field("takesBlocked", box.switches.takesBlocked(), model.takesBlocked);
  field("sweepId", q.sweep().sweepId(), model.sweepId);
  // More than a shortcut: the loop below indexes the model's slots by the library's capacity, so
  // it must not run when the capacities differ.
  if (out.tellp() != 0) return out.str();
  for (int32_t i = 0; i < q.capacity(); ++i) {
    const Msp& l = q.slot(i);
    const reference::Slot& m = model.slots[static_cast<size_t>(i)];
    // A free slot keeps its parameters (a text posted into it reports them); its identifier is
    // never read again, and is forgotten when its page is given back.
    const auto [param1, param2, param3] = q.paramsAt(i);
    // Parameters and text are compared for free slots too, but the identifier and the sequence
    // number only for slots in use.
    if (l.inUse != m.inUse || param1 != m.param1 || param2 != m.param2 || param3 != m.param3 ||
        l.text.view() != m.text || l.text.present() != m.isText() ||
        (l.inUse != 0 && (l.id != m.id || l.sequence != m.sequence))) {
      out << "slot " << i << ": library {" << l.inUse << ", " << l.id << ", " << param1 << ", "
          << param2 << ", " << param3 << ", \"" << l.text.view() << "\", #" << l.sequence
          << "}, model {" << m.inUse << ", " << m.id << ", " << m.param1 << ", " << m.param2 << ", "
          << m.param3 << ", \"" << m.text << "\", #" << m.sequence << "}";
      return out.str();
    }
  }
  return "";
}

// For a length of 1000, steps 0 to 332 fill, 333 to 799 mix, 800 to 899 drain and 900 to 999 end.
// The end is tested before the drain because the last tenth lies within the last fifth. Below a
// length of 10 the division gives 0 and there is no end phase, so no shutdown.
Operation Generator::next(size_t step, size_t length) {
  // The first third mostly fills, the last fifth mostly drains, the last tenth may shut down.
  const Phase phase = step < length / 3              ? Phase::kFilling
                      : step >= length - length / 10 ? Phase::kEnd
                      : step >= length - length / 5  ? Phase::kDraining
                                                     : Phase::kMixed;
  std::vector<double> weights;
  // Weights are gathered in table order, so the number the distribution yields is a row of kKinds.
  for (const KindInfo& info : kKinds) weights.push_back(info.weights[static_cast<int>(phase)]);
  std::discrete_distribution<int> kind(weights.begin(), weights.end());
  auto below = [&](uint32_t n) {
    // Yields 0 to n - 1. `n` must not be 0, since n - 1 would wrap to the largest value.
    return static_cast<uint32_t>(std::uniform_int_distribution<uint32_t>(0, n - 1)(random_));
  };
  // The draws below consume random numbers in a fixed order; moving or adding one changes the
  // sequence that the same starting state produces.
  Operation op;
  op.kind = kKinds[kind(random_)].kind;
  // Null titles, texts and out-parameters now and then.
  const uint32_t titleDice = below(100);
  // One draw in 100 gives the null title, 85 a pool title and 14 a numbered one from 8 to 255.
  op.title = static_cast<uint8_t>(titleDice == 0   ? titlePool().size()
                                  : titleDice < 86 ? below(7)
                                                   : 8 + below(248));
  op.text = static_cast<uint8_t>(below(100) == 0 ? textPool().size() : below(7));
  // Three operations in four have no null pointers; the rest get a random mask of four bits, which
  // may itself be 0.
  op.nullMask = static_cast<uint8_t>(below(4) == 0 ? below(16) : 0);
  // Small parameters make the duplicates that takeRemoveAll compares.
  op.param1 = below(3);
  op.param2 = below(3);
  // A wider range than the others, because apply() derives buffer sizes, capacities and batch
  // counts from it by remainder.
  op.param3 = below(1000);
  // delivered() looks for an identifier, so param1 is replaced by that of a pool title drawn for
  // the purpose, independent of op.title.
  if (op.kind == Kind::kDelivered) op.param1 = reference::identifier(titlePool()[below(7)].c_str());
  return op;
}

// Reads eight bytes per operation: kind, selector, title, nulls, three parameters and repeat. Each
// input decodes to valid operations, since the values are brought into range by remainder or mask;
// an empty input gives an empty sequence.
std::vector<Operation> decode(const uint8_t* data, size_t size) {
  std::vector<Operation> operations;
  for (size_t at = 0; at < size;) {
    // Past the end it yields 0, so an incomplete last group still becomes an operation. The loop
    // ends because each round consumes at least one byte.
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    Operation op;
    op.kind = static_cast<Kind>(byte() % static_cast<uint8_t>(Kind::kCount));
    const uint8_t selector = byte();
    const uint8_t title = byte();
    // Bytes below 200 spread over the seven pool titles and null, and the rest stay as numbered
    // titles: 198 gives 6, "Long Title 7", 199 gives 7, the null title, and 200 gives "numbered
    // 200".
    op.title = static_cast<uint8_t>(title < 200 ? title % (titlePool().size() + 1) : title);
    // The upper four bits choose the text: a selector of 0x70 gives 7, the null text, and 0x90
    // gives 1, the empty one.
    op.text = static_cast<uint8_t>((selector >> 4) % (textPool().size() + 1));
    op.nullMask = byte() & 15;
    op.param1 = byte() % 4;
    op.param2 = byte() % 4;
    op.param3 = byte();
    const uint8_t repeat = byte();
    if (op.kind == Kind::kDelivered) {
      // param1 is still 0 to 3 here, so the identifier is that of one of the first four pool
      // titles.
      op.param1 = reference::identifier(titlePool()[op.param1 % titlePool().size()].c_str());
    }
    // A repeat count lets short inputs grow the table past its first sizes.
    const int copies = (op.kind == Kind::kPost || op.kind == Kind::kFastPost) ? 1 + repeat % 64 : 1;
    // Only the numeric single posts repeat, 1 to 64 times: a repeat byte of 63 gives 64 copies,
    // and 64 gives one again.
    for (int i = 0; i < copies; ++i) operations.push_back(op);
  }
  return operations;
}

// Starts both sides empty and returns the first divergence, or nothing if they agree to the end.
// `stateEvery` is a divisor in builds with NDEBUG, so it must not be 0.
std::optional<Divergence> runSideBySide(const std::vector<Operation>& operations,
                                        size_t stateEvery) {
#if !defined(NDEBUG)
  stateEvery = 1;  // debug builds (the sanitizer presets) check after every operation
#endif
  Postbox box;
  reference::Queue model;
  for (size_t step = 0; step < operations.size(); ++step) {
    const Operation& op = operations[step];
    const Outcome library = applyToLibrary(box, op);
    const Outcome reference = applyToModel(model, op);
    std::string difference;
    // When the outcomes differ the state is not looked at: the step has already failed, and the
    // outcome says more directly how.
    if (!(library == reference)) {
      difference = "library " + describeOutcome(library) + "; model " + describeOutcome(reference);
    } else if (step % stateEvery == 0 || step + 1 == operations.size()) {
      // The last step is always included: ten operations with an interval of 4 compare the state
      // after steps 0, 4, 8 and 9. A state difference may therefore be reported some steps after
      // the one that caused it.
      difference = stateDifference(box, model);
      // Asked only once both states agree; it checks the library's own queue and has no
      // counterpart in the model.
      if (difference.empty()) difference = box.queue.consistencyError();
    }
    if (!difference.empty()) return Divergence{step, describe(op) + ": " + difference};
  }
  return std::nullopt;
}

std::string explain(const std::vector<Operation>& operations, const Divergence& divergence) {
  // The prefix includes the failing step, hence the + 1. The divergence must come from a run of
  // these same operations, or the range could pass the end.
  const std::vector<Operation> prefix(operations.begin(),
                                      operations.begin() + static_cast<long>(divergence.step) + 1);
  // Comparing the state after each step can move the failure earlier: one noticed at step 300 may
  // turn out to start at step 217. If the rerun finds nothing, the original divergence is
  // reported.
  const Divergence first = runSideBySide(prefix, 1).value_or(divergence);
  std::ostringstream out;
  out << "diverged at step " << first.step << " (shortest failing prefix: " << first.step + 1
      << " operations): " << first.report << "\nthe last operations before it:\n";
  // Lists up to twelve operations before the failing one, then that one: step 20 prints 8 to 20,
  // step 5 prints 0 to 5. The test avoids subtracting below zero, which would wrap in size_t.
  for (size_t i = first.step >= 12 ? first.step - 12 : 0; i <= first.step; ++i) {
    out << "  " << i << ": " << describe(operations[i]) << "\n";
  }
  return out.str();
}

}  // namespace postbox::internal::differential
