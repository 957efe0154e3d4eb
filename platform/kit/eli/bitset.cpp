/*
 * Keeps element e as bit e % 64 of word e / 64. Only add and unite lengthen the vector and no
 * method shortens it, so zero words may remain at its end. Code that meets two sets of different
 * lengths takes a missing word as zero.
 */
#include "kit/eli/bitset.h"

#include <algorithm>
#include <bit>

namespace eli {
namespace {
constexpr int kBits = 64;
}

void BitSet::add(int element) {
  if (element < 0) return;
  // Element 70 lands in word 1, bit 6, so an empty set grows to two words.
  std::size_t word = static_cast<std::size_t>(element / kBits);
  if (word >= words_.size()) words_.resize(word + 1, 0);
  words_[word] |= std::uint64_t{1} << (element % kBits);
}

void BitSet::remove(int element) {
  // This also stops negative elements and those past the last word, which keeps the indexing below
  // in bounds.
  if (!contains(element)) return;
  words_[element / kBits] &= ~(std::uint64_t{1} << (element % kBits));
}

bool BitSet::contains(int element) const {
  if (element < 0) return false;
  std::size_t word = static_cast<std::size_t>(element / kBits);
  return word < words_.size() && (words_[word] >> (element % kBits) & 1);
}

void BitSet::unite(const BitSet& other) {
  if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
  for (std::size_t i = 0; i < other.words_.size(); ++i) words_[i] |= other.words_[i];
}

void BitSet::intersect(const BitSet& other) {
  for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
}

bool BitSet::empty() const {
  return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
}

int BitSet::count() const {
  int n = 0;
  for (std::uint64_t w : words_) n += std::popcount(w);
  return n;
}

int BitSet::next(int after) const {
  for (int e = after < 0 ? 0 : after + 1; e < static_cast<int>(words_.size()) * kBits; ++e)
    if (contains(e)) return e;
  return -1;
}

// Compares content, not length: a set that gained and lost 70 equals an empty one.
bool BitSet::operator==(const BitSet& other) const {
  std::size_t n = std::max(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t a = i < words_.size() ? words_[i] : 0;
    std::uint64_t b = i < other.words_.size() ? other.words_[i] : 0;
    if (a != b) return false;
  }
  return true;
}

}  // namespace eli
