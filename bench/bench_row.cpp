/*
 * Fills one fixed set of fifty values into two forms, a table row and a plain struct, and turns
 * the struct into a tagged block and back. Encoding runs an offset through the put helpers, each
 * returning where the next item starts, so the block comes out in field order. Decoding walks the
 * same items but dispatches on the tag, whatever their order. The size computed beforehand must
 * agree with what encoding writes, since encoding checks no bounds; the two measuring loops
 * allocate by it.
 */
#include "bench_row.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ose/bytes.h"

namespace bench {

namespace {

constexpr uint32_t kFieldTags = 256;
constexpr uint32_t kTagStamp32 = 23, kTagStamp64 = 24;
// The first field number of each kind; kFields is one past the last. Field 24, for example, has
// tag 280 and lands in counts[23].
constexpr unsigned kCounts = 1, kTexts = 25, kWides = 35, kFlags = 45, kFields = 50;

constexpr uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

uint32_t text_bytes(const std::string& t) { return uint32_t(t.size() + 1); }

// One item at `at`: its header and value, padded; the offset of the next.
// The padding's word is zeroed first, the value then written over it.
inline uint32_t put_tagged(uint8_t* out, uint32_t at, uint32_t tag, const void* value, uint32_t length) {
  // For the 13 bytes of "row-of-fifty" at offset 0, next is 24 and the word at 20 is zeroed,
  // leaving bytes 21 to 23 as padding. Zeroing must also precede the header: with a length of 0
  // that word is the length word itself.
  const uint32_t next = round4(at + 8 + length);
  ose::put32(out, next - 4, 0);
  ose::put32(out, at, tag);
  ose::put32(out, at + 4, length);
  std::memcpy(out + at + 8, value, length);
  return next;
}

inline uint32_t put_item(uint8_t* out, uint32_t at, unsigned fx, const void* value, uint32_t length) {
  return put_tagged(out, at, kFieldTags + fx, value, length);
}

inline uint32_t put_text(uint8_t* out, uint32_t at, unsigned fx, const std::string& t) {
  return put_item(out, at, fx, t.c_str(), text_bytes(t));
}

// Stops at the first NUL or at the item's end, so a text without a NUL is not read past its
// length.
void get_text(std::string& t, const uint8_t* value, uint32_t length) {
  const auto* chars = reinterpret_cast<const char*>(value);
  t.assign(chars, strnlen(chars, length));
}

// The texts of fields 25-34, made once: an owner copies its values into
// the row, and a text copied over one of its length keeps its storage.
const std::array<std::string, 10>& row_texts() {
  static const std::array<std::string, 10> texts = [] {
    std::array<std::string, 10> made;
    for (size_t i = 0; i < made.size(); ++i) made[i] = "a text of field " + std::to_string(i);
    return made;
  }();
  return texts;
}

}  // namespace

void BenchRowTable::fill() {
  set_name("row-of-fifty");
  // The order of these pointers decides which value a field gets, and has to follow the order of
  // BareRow's arrays for both rows to match.
  uint32_t* counts[] = {&count0,  &count1,  &count2,  &count3,  &count4,  &count5,  &count6,  &count7,
                        &count8,  &count9,  &count10, &count11, &count12, &count13, &count14, &count15,
                        &count16, &count17, &count18, &count19, &count20, &count21, &count22, &count23};
  std::string* texts[] = {&text0, &text1, &text2, &text3, &text4, &text5, &text6, &text7, &text8, &text9};
  uint64_t* wides[] = {&wide0, &wide1, &wide2, &wide3, &wide4, &wide5, &wide6, &wide7, &wide8, &wide9};
  bool* flags[] = {&flag0, &flag1, &flag2, &flag3, &flag4};
  for (size_t i = 0; i < std::size(counts); ++i) *counts[i] = uint32_t(i * 1000);
  const std::array<std::string, 10>& values = row_texts();
  for (size_t i = 0; i < std::size(texts); ++i) *texts[i] = values[i];
  // The index goes in the upper 32 bits: wide3 becomes 0x300000000.
  for (size_t i = 0; i < std::size(wides); ++i) *wides[i] = 0x100000000ull * i;
  for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = i % 2;
  for (unsigned fx = 0; fx < kFieldCount; ++fx) setPresent(fx);
}

cairn::cairn_err BenchRowTable::get_imp() {
  fill();
  return cairn::CAIRN_SUCCESS;
}

// The values BenchRowTable::fill sets.
void BareRow::fill() {
  name = "row-of-fifty";
  for (size_t i = 0; i < std::size(counts); ++i) counts[i] = uint32_t(i * 1000);
  std::copy(row_texts().begin(), row_texts().end(), texts);
  for (size_t i = 0; i < std::size(wides); ++i) wides[i] = 0x100000000ull * i;
  for (size_t i = 0; i < std::size(flags); ++i) flags[i] = i % 2;
}

// Filled and unstamped, the block takes 24 bytes for the name, 288 for counts, 280 for texts, 160
// for wides and 60 for flags: 812, or 840 when stamped. A flag item takes 12 bytes whether
// flagBytes is 1 or 4.
uint32_t BareRow::size() const {
  uint32_t n = 8 + round4(text_bytes(name));
  for (const std::string& t : texts) n += 8 + round4(text_bytes(t));
  n += std::size(counts) * (8 + 4) + std::size(wides) * (8 + 8) + std::size(flags) * (8 + round4(flagBytes));
  return stamped ? n + (8 + 8) + (8 + 4) : n;
}

void BareRow::encode(uint8_t* out) const {
  uint32_t at = put_text(out, 0, 0, name);
  for (unsigned i = 0; i < std::size(counts); ++i) {
    uint8_t word[4];
    ose::put32(word, 0, counts[i]);
    at = put_item(out, at, kCounts + i, word, 4);
  }
  for (unsigned i = 0; i < std::size(texts); ++i) at = put_text(out, at, kTexts + i, texts[i]);
  for (unsigned i = 0; i < std::size(wides); ++i) {
    uint8_t word[8];
    ose::put64(word, 0, wides[i]);
    at = put_item(out, at, kWides + i, word, 8);
  }
  for (unsigned i = 0; i < std::size(flags); ++i) {
    uint8_t word[4] = {};
    // The value goes in the last byte, so four bytes read 00 00 00 01 as a big-endian number.
    // flagBytes must be 1 to 4 to stay inside the word.
    word[flagBytes - 1] = flags[i];
    at = put_item(out, at, kFlags + i, word, flagBytes);
  }
  if (!stamped) return;
  uint8_t wide[8], word[4];
  ose::put64(wide, 0, stamp64);
  ose::put32(word, 0, stamp32);
  at = put_tagged(out, at, kTagStamp64, wide, 8);
  put_tagged(out, at, kTagStamp32, word, 4);
}

// Fields without an item keep their former values, and items read before a failure stay stored.
bool BareRow::decode(const uint8_t* in, uint32_t length) {
  for (uint32_t at = 0; at < length;) {
    // The header check comes first: it keeps the length read in bounds and the second subtraction
    // from wrapping.
    if (length - at < 8 || ose::get32(in, at + 4) > length - at - 8) return false;
    const uint32_t tag = ose::get32(in, at);
    // A tag below 256 wraps to a huge number, so a time tag with the wrong length ends in the
    // final refusal.
    const unsigned fx = tag - kFieldTags;
    const uint32_t n = ose::get32(in, at + 4);
    const uint8_t* value = in + at + 8;
    at = round4(at + 8 + n);
    if (tag == kTagStamp64 && n == 8) {
      stamp64 = ose::get64(value, 0);
    } else if (tag == kTagStamp32 && n == 4) {
      stamp32 = ose::get32(value, 0);
    } else if (fx == 0) {
      get_text(name, value, n);
    } else if (fx < kTexts) {
      if (n != 4) return false;
      counts[fx - kCounts] = ose::get32(value, 0);
    } else if (fx < kWides) {
      get_text(texts[fx - kTexts], value, n);
    } else if (fx < kFlags) {
      if (n != 8) return false;
      wides[fx - kWides] = ose::get64(value, 0);
    } else if (fx < kFields) {
      if (n != flagBytes) return false;
      flags[fx - kFlags] = value[n - 1] != 0;
    } else {
      return false;
    }
  }
  return true;
}

void measureBareEncode(benchmark::State& state, const BareRow& row) {
  for (auto _ : state) {
    // Allocation, sizing and release are inside the timed loop and count towards the result.
    auto* block = static_cast<uint8_t*>(std::malloc(row.size()));
    row.encode(block);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

void measureBareDecode(benchmark::State& state, BareRow& row) {
  std::vector<uint8_t> block(row.size());
  // Encoded once, outside the timing. Decoding into the same row keeps flagBytes in agreement with
  // the block and lets the texts reuse their storage.
  row.encode(block.data());
  state.counters["bytes"] = double(block.size());
  for (auto _ : state) {
    bool ok = row.decode(block.data(), uint32_t(block.size()));
    benchmark::DoNotOptimize(ok);
  }
}

}  // namespace bench
