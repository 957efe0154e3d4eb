// A fixed-size bit set (the FTP data ports of a service). Bit i is bit
// i mod 32, from the least significant, of word i / 32.
#pragma once

#include <cstdint>

namespace duza {

class Bitmap {
 public:
  static constexpr uint32_t kNoStart = 0xFFFFFFFF;

  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  // The words go with the move; the source is left not initialized.
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  ~Bitmap() { fini(); }

  // Allocates n / 32 + 1 zeroed words; false when already initialized or
  // the allocation fails.
  bool init(uint32_t n);
  void fini();

  // False when not initialized or i >= size; set and clear report the
  // bit's previous value, set remembers i + 1 as the hint.
  bool get_bit(uint32_t i, bool& b) const;
  bool set_bit(uint32_t i, bool& previous);
  bool clr_bit(uint32_t i, bool& previous);

  // The first clear (set) bit: `start` if it is, else the hint if it is,
  // else a scan of whole words from start's word (kNoStart: from 0). The
  // scan covers whole words, so with every bit below the size set it may
  // answer a position at or above the size, which set_bit refuses.
  bool get_next_unset(uint32_t& out, uint32_t start) const;
  bool get_next_set(uint32_t& out, uint32_t start) const;
  // The lowest clear bit below the size, whatever the hint; false when not
  // initialized or every bit is set.
  bool get_lowest_unset(uint32_t& out) const;

  uint32_t size() const { return size_; }
  uint32_t hint() const { return hint_; }

 private:
  bool find(bool wanted, uint32_t& out, uint32_t start) const;
  bool scan(bool wanted, uint32_t& out, uint32_t start) const;
  uint32_t words() const { return size_ / 32 + 1; }

  uint32_t size_ = 0;
  uint32_t* words_ = nullptr;
  uint32_t hint_ = 0;
};

}  // namespace duza
