// Sequences of operations applied to the library's operations and to the reference model side by
// side, for the differential test and the fuzz target.
#ifndef POSTBOX_TESTS_MODEL_OPERATION_SEQUENCE_H_
#define POSTBOX_TESTS_MODEL_OPERATION_SEQUENCE_H_

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/reference_queue.h"
#include "store/queue.h"

namespace postbox::internal::differential {

enum class Kind : uint8_t {
  kPost,
  kPostText,
  kFastPost,
  kMessagesInQueue,
  kTake,
  kTakeText,
  kTakeForce,
  kTakeRemoveAll,
  kGrab,
  kFasttake,
  kFasttakeText,
  kDelivered,
  kShutdown,
  kBlockTakes,
  kUnblockTakes,
  kFlagUp,
  kClear,
  kMakeMsgId,
  kTakeTextBounded,
  kFasttakeTextBounded,
  kTakeOldest,
  kTakeOldestTextBounded,
  kSnapshot,
  kSetLimit,
  kCountOf,
  kTitleStatus,
  kPostBytes,
  kPostBatch,
  kTakeBatch,
  kCloseTitle,
  kReopenTitle,
  kIsTitleClosed,
  kCount  // number of kinds
};

struct Operation {
  Kind kind = Kind::kPost;
  uint8_t title = 0;     // index into the title pool, then a null title, then numbered titles
  uint8_t text = 0;      // index into the text pool; the last one stands for a null text
  uint8_t nullMask = 0;  // bit i set: out-parameter i (or the buffer, bit 3) is null
  uint32_t param1 = 0, param2 = 0, param3 = 0;
};

// Everything an operation reports: its result, its out-parameters and the text it copied out.
struct Outcome {
  uint64_t result = 0;
  uint32_t out1 = 0, out2 = 0, out3 = 0;
  std::string text;
  bool operator==(const Outcome& other) const {
    return result == other.result && out1 == other.out1 && out2 == other.out2 &&
           out3 == other.out3 && text == other.text;
  }
};

// Few titles, so that messages collide, sweeps meet other titles, and "bc" and "db" share one
// identifier, as do "a" and "A".
const std::vector<std::string>& titlePool();
const std::vector<std::string>& textPool();
// Texts posted with their size, NULs inside; `text` indexes it modulo its size, and the text
// pool's null stands for no data with a size above 0.
const std::vector<std::string>& bytesPool();

std::string describe(const Operation& operation);

Outcome applyToLibrary(Postbox& box, const Operation& operation);
Outcome applyToModel(reference::Queue& model, const Operation& operation);

// Empty when the two states agree in every field and every slot; else what differs first.
std::string stateDifference(const Postbox& box, const reference::Queue& model);

// Random sequences, biased by phase: filling (growth into thousands of slots), mixed, draining.
class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}
  Operation next(size_t step, size_t length);

 private:
  std::mt19937_64 random_;
};

// Decodes fuzz input: each operation takes up to eight bytes; missing bytes read as 0.
std::vector<Operation> decode(const uint8_t* data, size_t size);

struct Divergence {
  size_t step;         // the failing prefix is operations 0 to step
  std::string report;  // the operation and what differed
};

// Runs `operations` on a fresh library postbox and a fresh model, comparing every outcome and,
// every `stateEvery` steps and at the end, the whole state and the library's own indexes.
std::optional<Divergence> runSideBySide(const std::vector<Operation>& operations,
                                        size_t stateEvery);

// On a divergence, runs the failing prefix again comparing the state after every step, so that
// the report names the first step at which the two differ, with the operations that led there.
std::string explain(const std::vector<Operation>& operations, const Divergence& divergence);

}  // namespace postbox::internal::differential

#endif  // POSTBOX_TESTS_MODEL_OPERATION_SEQUENCE_H_
