// Fuzz target: input bytes decode into a sequence of operations, run on the library and on the
// reference model side by side; any difference aborts with the step and the operations.
#include <cstdio>
#include <cstdlib>

#include "model/operation_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace postbox::internal::differential;
  const std::vector<Operation> operations = decode(data, size);
  if (const auto divergence = runSideBySide(operations, 32)) {
    std::fprintf(stderr, "%s", explain(operations, *divergence).c_str());
    std::abort();
  }
  return 0;
}
