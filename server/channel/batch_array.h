// BatchArray: the records of one channel read, in channel order.
//
// The server thread owns one array per record kind. A read appends every
// record waiting in its channel; the thread then processes the records from
// index 0 up and empties the array, which destroys the records and gives
// their storage back, so that between notifications every array is empty and
// holds no memory. The array owns its records; a reference from At() lives
// until the array next changes.
//
// The aliases at the end name the four arrays of the server thread. Only the
// server thread touches an array; nothing here locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "feed/records.h"

namespace tqx::server {

namespace batch_internal {

// Makes AppendDefault default-initialise a record rather than
// value-initialise it. The record types give every field its own initialiser,
// so default-initialisation leaves nothing unset; value-initialisation would
// zero each whole record first, a cost paid for every record of every batch.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace batch_internal

template <typename Record>
class BatchArray {
 public:
  BatchArray() = default;
  BatchArray(const BatchArray&) = delete;
  BatchArray& operator=(const BatchArray&) = delete;

  // Adds a copy of `record` at the end. May throw std::bad_alloc; the array
  // is then as it was.
  void Append(const Record& record) { records_.push_back(record); }

  // Adds a default record at the end and returns it, for a reader that
  // decodes straight into its place; RemoveLast takes back one that did not
  // decode. AppendDefault may throw std::bad_alloc.
  Record& AppendDefault() { return records_.emplace_back(); }
  void RemoveLast() { records_.pop_back(); }

  // The record at `index`, 0-based; `index` must be below size().
  Record& At(size_t index) { return records_[index]; }
  const Record& At(size_t index) const { return records_[index]; }

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  // Destroys every record and frees the storage.
  void Empty() { decltype(records_)().swap(records_); }

  // Makes room for `count` records in all, so that appending up to there
  // moves no record. Grows at least twofold, so that an array that is not
  // emptied between reads still grows in few steps. A reader calls it with a
  // count it has already bounded; may throw std::bad_alloc.
  void Reserve(size_t count) {
    if (count > records_.capacity()) records_.reserve(std::max(count, 2 * records_.capacity()));
  }

  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

 private:
  std::vector<Record, batch_internal::DefaultInitAllocator<Record>> records_;
};

using CDwordTickArray = BatchArray<feed::CDwordTick>;
using CTextTickArray = BatchArray<feed::CTextTick>;
using CTextTickExtArray = BatchArray<feed::CTextTickExt>;
using CDwordTickExtArray = BatchArray<feed::CDwordTickExt>;

}  // namespace tqx::server
