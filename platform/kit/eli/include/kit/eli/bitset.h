// Sets of small non-negative integers, one bit each, growing as elements
// are added.
#pragma once

#include <cstdint>
#include <vector>

namespace eli {

class BitSet {
 public:
  void add(int element);  // a negative element is ignored
  void remove(int element);
  bool contains(int element) const;
  void unite(const BitSet& other);      // this becomes this or other
  void intersect(const BitSet& other);  // this becomes this and other
  bool empty() const;
  int count() const;
  // The least element above after (pass -1 for the first), or -1.
  int next(int after) const;
  bool operator==(const BitSet& other) const;

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace eli
