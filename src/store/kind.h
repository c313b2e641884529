// The two kinds of message: the takes of each kind see only messages of that kind.
#ifndef POSTBOX_STORE_KIND_H_
#define POSTBOX_STORE_KIND_H_

namespace postbox::internal {

enum class Kind { kNumeric, kText };

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_KIND_H_
