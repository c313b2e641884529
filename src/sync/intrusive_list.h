// A list of records that carry their own links, for the waiters and watches that live on their
// threads' stacks: adding and removing allocate nothing, removing a record is O(1), and a record
// may be in several lists through several links.
#ifndef POSTBOX_SYNC_INTRUSIVE_LIST_H_
#define POSTBOX_SYNC_INTRUSIVE_LIST_H_

namespace postbox::internal {

// The links of a record in one list.
template <class T>
struct ListLink {
  T* previous = nullptr;
  T* next = nullptr;
};

// A doubly linked list of T through the member `kLink`, first to last.
template <class T, ListLink<T> T::*kLink>
class IntrusiveList {
 public:
  T* first() const noexcept { return first_; }
  static T* next(const T& record) noexcept { return (record.*kLink).next; }
  bool empty() const noexcept { return first_ == nullptr; }

  void pushBack(T& record) noexcept {
    (record.*kLink).previous = last_;
    (record.*kLink).next = nullptr;
    if (last_ != nullptr) {
      (last_->*kLink).next = &record;
    } else {
      first_ = &record;
    }
    last_ = &record;
  }
  void pushFront(T& record) noexcept {
    (record.*kLink).previous = nullptr;
    (record.*kLink).next = first_;
    if (first_ != nullptr) {
      (first_->*kLink).previous = &record;
    } else {
      last_ = &record;
    }
    first_ = &record;
  }
  // Requires: `record` is in this list.
  void remove(T& record) noexcept {
    ListLink<T>& link = record.*kLink;
    if (link.previous != nullptr) {
      (link.previous->*kLink).next = link.next;
    } else {
      first_ = link.next;
    }
    if (link.next != nullptr) {
      (link.next->*kLink).previous = link.previous;
    } else {
      last_ = link.previous;
    }
    link.previous = link.next = nullptr;
  }
  // Requires: not empty.
  T& popFront() noexcept {
    T& record = *first_;
    remove(record);
    return record;
  }
  // Empties the list and returns its first record, from which next() walks the rest, which the
  // list no longer holds.
  T* takeAll() noexcept {
    T* all = first_;
    // Taken at the end of every call, most often empty: the list's line is then left unwritten.
    if (all != nullptr) first_ = last_ = nullptr;
    return all;
  }
  // Forgets every record (in a child process after fork(), say).
  void clear() noexcept { first_ = last_ = nullptr; }

 private:
  T* first_ = nullptr;
  T* last_ = nullptr;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_INTRUSIVE_LIST_H_
