// A slot's text payload, held outside the slot so that numeric messages, which have none, keep
// their slots small: one allocation with the text's size and its NUL-terminated characters.
#ifndef POSTBOX_STORE_SLOT_TEXT_H_
#define POSTBOX_STORE_SLOT_TEXT_H_

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace postbox::internal {

// The text of a slot that carries no text payload; every free slot holds it.
inline constexpr char kNoText[] = "#";

class SlotText {
 public:
  // No payload: the no-text marker.
  SlotText() noexcept = default;
  // A copy of `text`; the text "#" is the no-text marker. Throws std::bad_alloc.
  static SlotText copyOf(std::string_view text) {
    if (text == kNoText) return SlotText();
    return copyOfBytes(text);
  }
  // A copy of exactly these bytes, NULs included; "#" too is a payload here. Throws
  // std::bad_alloc.
  static SlotText copyOfBytes(std::string_view text) {
    SlotText copy;
    copy.block_ = new char[kHeader + text.size() + 1];
    const size_t size = text.size();
    std::memcpy(copy.block_, &size, kHeader);
    std::memcpy(copy.block_ + kHeader, text.data(), size);
    copy.block_[kHeader + size] = '\0';
    return copy;
  }

  SlotText(SlotText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SlotText& operator=(SlotText&& other) noexcept {
    if (this != &other) {
      delete[] block_;
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  SlotText(const SlotText&) = delete;
  SlotText& operator=(const SlotText&) = delete;
  ~SlotText() { delete[] block_; }

  // Whether this is a payload rather than the no-text marker.
  bool present() const noexcept { return block_ != nullptr; }
  // The payload's bytes without the NUL, or "#".
  size_t size() const noexcept {
    if (block_ == nullptr) return sizeof(kNoText) - 1;
    size_t size;
    std::memcpy(&size, block_, kHeader);
    return size;
  }
  const char* c_str() const noexcept { return block_ == nullptr ? kNoText : block_ + kHeader; }
  std::string_view view() const noexcept { return std::string_view(c_str(), size()); }

 private:
  static constexpr size_t kHeader = sizeof(size_t);

  char* block_ = nullptr;  // the size, then the characters and their NUL
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SLOT_TEXT_H_
