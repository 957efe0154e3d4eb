// stable_flat_set: a set of pointers in the order of what they point to,
// kept in sorted chunks of at most kChunk pointers, with the last pointer of
// every chunk in one array of its own.
//
// A lookup compares about as many elements as a balanced tree's would, but
// it reads no tree nodes: one cache miss per comparison where a tree has
// two. An insert or an erase moves at most a chunk's pointers.
//
// Its iterators hold their element, so that, as a std::set's, they stay
// valid whatever else the set gains or loses, and only the iterators of an
// element erased (or replaced) become invalid. An iterator remembers its
// element's place as of the set's version; once the set changed, its next
// step finds the place again by a lookup.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace cairn {

template <class T, class Less>
class stable_flat_set {
  static_assert(std::is_pointer_v<T>, "the elements are pointers: null is the end");

 public:
  static constexpr size_t kChunk = 64;

  class iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    iterator() = default;
    reference operator*() const { return item_; }
    pointer operator->() const { return &item_; }
    iterator& operator++() {
      set_->step(*this, true);
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    iterator& operator--() {
      set_->step(*this, false);
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --*this;
      return was;
    }
    // Elements are distinct, so an element names its place; every end (and
    // an iterator made by default) is equal.
    friend bool operator==(const iterator& a, const iterator& b) { return a.item_ == b.item_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.item_ != b.item_; }

   private:
    friend class stable_flat_set;
    const stable_flat_set* set_ = nullptr;
    T item_ = nullptr;
    size_t chunk_ = 0;
    size_t slot_ = 0;
    uint64_t version_ = 0;
  };
  using const_iterator = iterator;

  // Iterators name their set, which therefore stays where it is made.
  stable_flat_set() = default;
  stable_flat_set(const stable_flat_set&) = delete;
  stable_flat_set& operator=(const stable_flat_set&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() const { return at({0, 0}); }
  iterator end() const { return at(end_place()); }

  iterator find(T key) const {
    Place p = lower(key);
    return p.chunk < chunks_.size() && !less_(key, item(p)) ? at(p) : end();
  }
  iterator lower_bound(T key) const { return at(lower(key)); }
  iterator upper_bound(T key) const { return at(upper(key)); }

  // As std::set::insert: the element's place, and whether it went in (not
  // when an equal one is there, whose place it is then).
  std::pair<iterator, bool> insert(T element) {
    Place p = lower(element);
    if (p.chunk < chunks_.size() && !less_(element, item(p))) return {at(p), false};
    if (chunks_.empty()) {
      chunks_.push_back(new_chunk());
      lasts_.push_back(element);
      p = {0, 0};
    } else if (p.chunk == chunks_.size()) {
      p = {chunks_.size() - 1, chunks_.back().size()};  // after the last element
    }
    if (chunks_[p.chunk].size() == kChunk) p = split(p);
    std::vector<T>& chunk = chunks_[p.chunk];
    chunk.insert(chunk.begin() + ptrdiff_t(p.slot), element);
    lasts_[p.chunk] = chunk.back();
    ++size_;
    ++version_;
    return {at(p), true};
  }

  // Takes the element at `position` out; the place of the next one.
  iterator erase(iterator position) {
    Place p = place_of(position);
    std::vector<T>& chunk = chunks_[p.chunk];
    chunk.erase(chunk.begin() + ptrdiff_t(p.slot));
    if (chunk.empty()) {
      spare_ = std::move(chunk);
      chunks_.erase(chunks_.begin() + ptrdiff_t(p.chunk));
      lasts_.erase(lasts_.begin() + ptrdiff_t(p.chunk));
      p.slot = 0;
    } else if (p.slot == chunk.size()) {
      lasts_[p.chunk] = chunk.back();
      p = {p.chunk + 1, 0};
    }
    --size_;
    ++version_;
    return at(p.chunk < chunks_.size() ? p : end_place());
  }

  // Puts `element`, equal to the element at `position`, in its place; the
  // iterators of the old element become invalid, every other stays.
  iterator replace(iterator position, T element) {
    Place p = place_of(position);
    chunks_[p.chunk][p.slot] = element;
    if (p.slot + 1 == chunks_[p.chunk].size()) lasts_[p.chunk] = element;
    return at(p);
  }

  // The number of chunks: how the elements are laid out, for the tests.
  size_t chunks() const { return chunks_.size(); }

 private:
  struct Place {
    size_t chunk;
    size_t slot;
  };

  bool less_(T a, T b) const { return Less()(a, b); }
  T item(Place p) const { return chunks_[p.chunk][p.slot]; }
  Place end_place() const { return {chunks_.size(), 0}; }

  iterator at(Place p) const {
    iterator it;
    it.set_ = this;
    if (p.chunk >= chunks_.size()) return it;
    it.item_ = item(p);
    it.chunk_ = p.chunk;
    it.slot_ = p.slot;
    it.version_ = version_;
    return it;
  }

  // The first element not less than `key`, or the end.
  Place lower(T key) const {
    auto c = std::partition_point(lasts_.begin(), lasts_.end(), [&](T last) { return less_(last, key); });
    if (c == lasts_.end()) return end_place();
    const std::vector<T>& chunk = chunks_[size_t(c - lasts_.begin())];
    auto s = std::partition_point(chunk.begin(), chunk.end(), [&](T e) { return less_(e, key); });
    return {size_t(c - lasts_.begin()), size_t(s - chunk.begin())};
  }

  // The first element greater than `key`, or the end.
  Place upper(T key) const {
    auto c = std::partition_point(lasts_.begin(), lasts_.end(), [&](T last) { return !less_(key, last); });
    if (c == lasts_.end()) return end_place();
    const std::vector<T>& chunk = chunks_[size_t(c - lasts_.begin())];
    auto s = std::partition_point(chunk.begin(), chunk.end(), [&](T e) { return !less_(key, e); });
    return {size_t(c - lasts_.begin()), size_t(s - chunk.begin())};
  }

  // Where the element of `it` is now: as the iterator knows it while the set
  // is unchanged since, else found again.
  Place place_of(const iterator& it) const {
    if (it.version_ == version_) return {it.chunk_, it.slot_};
    return lower(it.item_);
  }

  // One step on from `it` (or back; back from the end is the last element).
  void step(iterator& it, bool forward) const {
    Place p;
    if (forward) {
      p = place_of(it);
      if (++p.slot == chunks_[p.chunk].size()) p = {p.chunk + 1, 0};
    } else if (!it.item_) {
      p = {chunks_.size() - 1, chunks_.back().size() - 1};
    } else {
      p = place_of(it);
      p = p.slot ? Place{p.chunk, p.slot - 1} : Place{p.chunk - 1, chunks_[p.chunk - 1].size() - 1};
    }
    it = at(p);
  }

  // A full chunk gives its upper half to a new chunk after it, before an
  // insert at `p`; where the insert goes then. Chunks never hold more than
  // kChunk, so their arrays never grow past it.
  Place split(Place p) {
    std::vector<T>& full = chunks_[p.chunk];
    const size_t half = full.size() / 2;
    std::vector<T> moved = new_chunk();
    moved.assign(full.begin() + ptrdiff_t(half), full.end());
    full.resize(half);
    lasts_[p.chunk] = full.back();
    chunks_.insert(chunks_.begin() + ptrdiff_t(p.chunk + 1), std::move(moved));
    lasts_.insert(lasts_.begin() + ptrdiff_t(p.chunk + 1), chunks_[p.chunk + 1].back());
    return p.slot < half ? p : Place{p.chunk + 1, p.slot - half};
  }

  // An empty chunk's array, kept for the next chunk: a set that goes from
  // one element to none and back, as a table's set of one context does on a
  // create and a remove, allocates nothing.
  std::vector<T> new_chunk() {
    std::vector<T> chunk = std::move(spare_);
    spare_ = {};
    chunk.reserve(kChunk);
    return chunk;
  }

  std::vector<std::vector<T>> chunks_;
  std::vector<T> spare_;
  std::vector<T> lasts_;  // the last element of each chunk
  size_t size_ = 0;
  uint64_t version_ = 0;  // counts the inserts and erases
};

}  // namespace cairn
