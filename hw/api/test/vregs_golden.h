// What the register-class tests of every chip share: a record's printout,
// a register's printout of one word, the golden row of a register (its reserved bits, its texts at
// 0 and at all ones) and the checks over such rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "duza/system/util/duza_ostringstream.h"

namespace duza::vregs_test {

// The register `R` holding `word`, printed with `sep` in base `base`.
template <class R>
std::string print(uint32_t word, const char* sep = ", ", char base = 'h') {
  static duzaOstringstream stream;
  stream.clear();
  stream.setBase(base);
  R r{};
  r.setWord(0, word);
  stream << r.dump(sep);
  return std::string(stream.view());
}

// Any record printed with `sep` in base `base`.
template <class T>
std::string printRecord(const T& record, const char* sep = ", ", char base = 'h') {
  static duzaOstringstream stream;
  stream.clear();
  stream.setBase(base);
  stream << record.dump(sep);
  return std::string(stream.view());
}

// A record of `T` holding `words` from word 0 (those past its end left out).
template <class T>
T withWords(std::initializer_list<uint32_t> words) {
  T record{};
  uint32_t w = 0;
  for (const uint32_t word : words)
    if (w < T::kWords) record.setWord(w++, word);
  return record;
}

// A summary as printed into oOut, which starts in base `base`; oOut is
// checked to be hexadecimal afterwards.
template <class T>
std::string summaryOf(const T& record, char base = 'h') {
  oOut.clear();
  oOut.setBase(base);
  oOut << record;
  std::string text(oOut.view());
  oOut << 255u;
  EXPECT_EQ(std::string(oOut.view()).substr(text.size()), "ff") << "oOut left in hexadecimal after " << text;
  oOut.clear();
  return text;
}

// An object of `T` whose words are {index, value} pairs, the rest 0.
using Words = std::initializer_list<std::pair<uint32_t, uint32_t>>;
template <class T>
T with(Words words) {
  T object{};
  for (const auto& [index, value] : words) object.setWord(index, value);
  return object;
}

// The object's report into oOut, which is in `base` before; oOut is
// hexadecimal afterwards.
template <class T>
std::string report(const T& object, char base = 'h') {
  oOut.clear();
  oOut.setBase(base);
  oOut << object;
  EXPECT_EQ(oOut.base(), 'h') << "the report leaves oOut hexadecimal";
  return std::string(oOut.view());
}

// The Name=value list into oOut in `base`, which it leaves as it found it.
template <class T>
std::string list(const T& object, char base = 'h', const char* sep = ", ") {
  oOut.clear();
  oOut.setBase(base);
  oOut << object.dump(sep);
  EXPECT_EQ(oOut.base(), base) << "a list never switches the base";
  return std::string(oOut.view());
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Printer = std::string (*)(uint32_t, const char*, char);

struct Golden {
  const char* name;
  Printer print;
  uint32_t reserved;  // the bits no field covers
  const char* zero;   // the word 0 and the word of all ones, in hexadecimal
  const char* ones;
};

// The name and the printer of a golden row.
#define VREGS_GOLDEN(R) #R, &::duza::vregs_test::print < R>

inline void expectZeroAndOnes(const Golden& g) {
  EXPECT_EQ(g.print(0, ", ", 'h'), g.zero) << g.name;
  EXPECT_EQ(g.print(0xFFFFFFFF, ", ", 'h'), g.ones) << g.name;
}

// A reserved bit, alone or beside any other, changes nothing printed.
inline void expectReservedBitsNeverPrint(const Golden& g) {
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t word = 1u << bit;
    EXPECT_EQ(g.print(word | g.reserved, ", ", 'h'), g.print(word & ~g.reserved, ", ", 'h'))
        << g.name << " bit " << bit;
    if ((g.reserved & word) != 0) {
      EXPECT_EQ(g.print(word, ", ", 'h'), g.zero) << g.name << " reserved bit " << bit;
    }
  }
}

// An enumeration's value and the name it should give.
struct EnumName {
  const char* what;
  const char* (*ascii)(uint32_t);
  uint32_t value;
  const char* name;
};

// How many values below `bound` an enumeration names.
inline uint32_t countNamed(const char* (*ascii)(uint32_t), uint32_t bound = 10000) {
  uint32_t named = 0;
  for (uint32_t v = 0; v < bound; ++v) named += std::string(ascii(v)) != "?E";
  return named;
}

}  // namespace duza::vregs_test
