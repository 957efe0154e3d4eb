// What the register-class tests of every chip share: a record's printout,
// a register's printout of one word, the golden row of a register (its reserved bits, its texts at
// 0 and at all ones) and the checks over such rows.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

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

// A summary as printed into oOut (its report), oOut emptied afterwards.
template <class T>
std::string summaryOf(const T& record, char base = 'h') {
  std::string text = report(record, base);
  oOut.clear();
  return text;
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

// The golden row of a structure of several words.
using WordsPrinter = std::string (*)(const std::vector<uint32_t>&, const char*, char);

// The list of `T` over raw words (word 0 first).
template <class T>
std::string listOf(const std::vector<uint32_t>& words, const char* sep, char base) {
  T object{};
  for (uint32_t i = 0; i < T::kWords; ++i) object.setWord(i, words[i]);
  return list(object, base, sep);
}

struct Layout {
  const char* name;
  WordsPrinter print;
  uint32_t words;
  std::map<uint32_t, uint32_t> reserved;  // word -> the bits no field covers
  std::vector<uint32_t> base;             // the words each bit is flipped in (zero if empty)
  const char* zero;                       // hexadecimal
  const char* ones;                       // hexadecimal
  const char* onesDecimal;                // none where it reads as the hexadecimal
  const char* zeroDecimal = nullptr;      // none where it reads as the hexadecimal (no wide field)
};

// The name, the printer and the words of a golden structure row.
#define VREGS_LAYOUT(T) #T, &::duza::vregs_test::listOf < T>, T::kWords

inline std::vector<uint32_t> filled(uint32_t words, uint32_t value) { return std::vector<uint32_t>(words, value); }

inline void expectZeroAndOnes(const Layout& l) {
  EXPECT_EQ(l.print(filled(l.words, 0), ", ", 'h'), l.zero) << l.name;
  EXPECT_EQ(l.print(filled(l.words, 0), ", ", 'd'), l.zeroDecimal != nullptr ? l.zeroDecimal : l.zero) << l.name;
  EXPECT_EQ(l.print(filled(l.words, ~0u), ", ", 'h'), l.ones) << l.name;
  const char* decimal = l.onesDecimal != nullptr ? l.onesDecimal : l.ones;
  EXPECT_EQ(l.print(filled(l.words, ~0u), ", ", 'd'), decimal) << l.name;
}

// Every bit a field has, flipped alone in the base words, changes the
// text; a reserved bit never does.
inline void expectEveryFieldBitShows(const Layout& l) {
  const std::vector<uint32_t> base = l.base.empty() ? filled(l.words, 0) : l.base;
  const std::string unchanged = l.print(base, ", ", 'h');
  for (uint32_t word = 0; word < l.words; ++word) {
    const uint32_t reserved = l.reserved.contains(word) ? l.reserved.at(word) : 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      std::vector<uint32_t> flipped = base;
      flipped[word] ^= 1u << bit;
      const bool shows = l.print(flipped, ", ", 'h') != unchanged;
      EXPECT_EQ(shows, (reserved & 1u << bit) == 0) << l.name << " word " << word << " bit " << bit;
    }
  }
}

// Each layout's texts at zero and all ones in both bases, and every field
// bit showing where no reserved bit does.
template <size_t N>
void expectLayouts(const Layout (&layouts)[N]) {
  for (const Layout& l : layouts) {
    expectZeroAndOnes(l);
    expectEveryFieldBitShows(l);
  }
}

// A record's printout and the text written for it.
struct Printed {
  const char* what;
  std::string text;
  const char* want;
};

// Random words in either base print every field, within bounds.
inline void expectRandomWordsWithinBounds(const Layout& l, std::mt19937& random) {
  size_t fields = 0;
  for (char c : std::string(l.zero)) fields += c == '=';
  for (char base : {'h', 'd'}) {
    for (int i = 0; i < 32; ++i) {
      std::vector<uint32_t> words(l.words);
      for (uint32_t& w : words) w = uint32_t(random());
      const std::string text = l.print(words, ", ", base);
      size_t printed = 0;
      for (char c : text) printed += c == '=';
      EXPECT_EQ(printed, fields) << l.name;
      EXPECT_LT(text.size(), 40 * fields) << l.name;
      EXPECT_EQ(text.find('\0'), std::string::npos) << l.name;
    }
  }
}

// An instance and its block's register print the same text for `words`,
// whether printed as the instance or through the block's class.
template <class Instance, class Shared>
void expectPrintsAsItsBlock(const std::vector<uint32_t>& words) {
  static_assert(std::is_base_of_v<Shared, Instance>);
  static_assert(sizeof(Instance) == sizeof(Shared), "an instance adds no member");
  Instance instance{};
  for (uint32_t i = 0; i < Instance::kWords; ++i) instance.setWord(i, words[i % words.size()]);
  const Shared& shared = instance;
  Shared plain{};
  for (uint32_t i = 0; i < Shared::kWords; ++i) plain.setWord(i, words[i % words.size()]);
  for (char base : {'h', 'd'}) {
    EXPECT_EQ(list(instance, base), list(plain, base)) << typeid(Instance).name();
    EXPECT_EQ(list(shared, base), list(plain, base)) << typeid(Instance).name();
    EXPECT_EQ(list(instance, base, "\n\t"), list(plain, base, "\n\t")) << typeid(Instance).name();
  }
  oOut.clear();
  instance.dumpCout();
  const std::string own(oOut.view());
  oOut.clear();
  plain.dumpCout();
  EXPECT_EQ(own, std::string(oOut.view())) << typeid(Instance).name();
  oOut.clear();
}

}  // namespace duza::vregs_test
