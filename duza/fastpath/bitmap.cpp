// The fixed-size bit set.
#include "duza/fastpath/bitmap.h"

#include <cstdlib>
#include <utility>

namespace duza {

Bitmap::Bitmap(Bitmap&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      words_(std::exchange(other.words_, nullptr)),
      hint_(std::exchange(other.hint_, 0)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    fini();
    size_ = std::exchange(other.size_, 0);
    words_ = std::exchange(other.words_, nullptr);
    hint_ = std::exchange(other.hint_, 0);
  }
  return *this;
}

bool Bitmap::init(uint32_t n) {
  if (words_ != nullptr) return false;
  words_ = static_cast<uint32_t*>(std::calloc(n / 32 + 1, sizeof(uint32_t)));
  if (words_ == nullptr) return false;
  size_ = n;
  return true;
}

void Bitmap::fini() {
  std::free(words_);
  words_ = nullptr;
  size_ = 0;
  hint_ = 0;
}

bool Bitmap::get_bit(uint32_t i, bool& b) const {
  if (words_ == nullptr || i >= size_) return false;
  b = (words_[i / 32] >> (i % 32) & 1) != 0;
  return true;
}

bool Bitmap::set_bit(uint32_t i, bool& previous) {
  if (!get_bit(i, previous)) return false;
  words_[i / 32] |= 1u << (i % 32);
  hint_ = i + 1;
  return true;
}

bool Bitmap::clr_bit(uint32_t i, bool& previous) {
  if (!get_bit(i, previous)) return false;
  words_[i / 32] &= ~(1u << (i % 32));
  return true;
}

bool Bitmap::get_next_unset(uint32_t& out, uint32_t start) const { return find(false, out, start); }

bool Bitmap::get_next_set(uint32_t& out, uint32_t start) const { return find(true, out, start); }

bool Bitmap::get_lowest_unset(uint32_t& out) const { return scan(false, out, kNoStart) && out < size_; }

bool Bitmap::find(bool wanted, uint32_t& out, uint32_t start) const {
  bool b = false;
  if (start != kNoStart && get_bit(start, b) && b == wanted) {
    out = start;
    return true;
  }
  if (get_bit(hint_, b) && b == wanted) {
    out = hint_;
    return true;
  }
  return scan(wanted, out, start);
}

bool Bitmap::scan(bool wanted, uint32_t& out, uint32_t start) const {
  if (words_ == nullptr) return false;
  const uint32_t skipped = wanted ? 0u : ~0u;  // a word with nothing to find
  const uint32_t first = start == kNoStart ? 0 : start / 32;
  for (uint32_t w = first; w < words(); ++w) {
    if (words_[w] == skipped) continue;
    const uint32_t from = w == first && start != kNoStart ? start % 32 : 0;
    for (uint32_t bit = from; bit < 32; ++bit) {
      if (((words_[w] >> bit & 1) != 0) == wanted) {
        out = w * 32 + bit;
        return true;
      }
    }
  }
  return false;
}

}  // namespace duza
