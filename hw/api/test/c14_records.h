// What the format tests of the message records share: a record from its
// words, its field dump and its summary, and the checks every record of a
// code passes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "hw/api/c14_summaries.h"

namespace duza {

template <class R>
std::string dumped(const R& record, const char* sep = " ") {
  duzaOstringstream stream;
  record._dump(stream, sep);
  return std::string(stream.view());
}

// A summary into oOut, which it must leave in hexadecimal whatever radix it
// met.
template <class R>
std::string summary(const R& record) {
  oOut.clear();
  oOut << oDec;
  oOut << record;
  EXPECT_EQ(oOut.base(), 'h');
  std::string text(oOut.view());
  oOut.clear();
  return text;
}

// The field items a record's dump prints after its header.
template <class R>
std::string fields(const R& record) {
  duzaOstringstream header;
  Message(record.bytes, R::kBytes)._dump(header, " ");
  std::string text = dumped(record);
  EXPECT_EQ(text.rfind(header.view(), 0), 0u) << text;
  return text.substr(header.view().size());
}

// While it lives, every generated `create` meets an allocator that fails
// (and counts the calls that reached it).
class FailingAllocator {
 public:
  FailingAllocator() : saved_(vregsCalloc) {
    calls_ = 0;
    vregsCalloc = [](size_t, size_t) -> void* {
      ++calls_;
      return nullptr;
    };
  }
  ~FailingAllocator() { vregsCalloc = saved_; }
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;
  static int calls() { return calls_; }

 private:
  static inline int calls_ = 0;
  void* (*saved_)(size_t, size_t);
};

template <class R>
R withWords(std::initializer_list<uint32_t> words) {
  R record{};
  uint32_t i = 0;
  for (uint32_t w : words) record.setWord(i++, w);
  return record;
}

// A record's size is its code's fixed size, create() sets the code and
// nothing else (null, and nothing written, when the allocation fails), and
// the header's inserter prints the record's summary where it has one.
template <class R>
void checkRecord(const char* name) {
  EXPECT_EQ(R::kBytes, c14_cmd_code_info[R::kCode].fixedLength) << name;
  {
    FailingAllocator failing;
    EXPECT_EQ(R::create(), nullptr) << name;
    EXPECT_EQ(FailingAllocator::calls(), 1) << name;
  }
  R* record = R::create();
  ASSERT_NE(record, nullptr) << name;
  EXPECT_EQ(record->word(0), R::kCode << 21) << name;
  for (uint32_t i = 1; i < R::kWords; ++i) EXPECT_EQ(record->word(i), 0u) << name << " word " << i;
  if constexpr (requires(duzaOstringstream & stream) { stream << *record; }) {
    duzaOstringstream viaHeader, direct;
    viaHeader << Message(record->bytes, R::kBytes);
    direct << *record;
    EXPECT_EQ(viaHeader.view(), direct.view()) << name;
  }
  std::free(record);
}

// A variable-length record created with 3, 0 and 65,535 payload bytes: its
// code, Length the payload's bytes, and an allocation that holds the payload
// in whole words (the sanitizers catch a shorter one at its last byte, which
// is zeroed); a payload Length cannot count, or a failed allocation, has no
// record.
template <class R>
void checkCreateWithPayload() {
  for (uint32_t payload : {65536u, 0xFFFFFFFDu, 0xFFFFFFFFu}) EXPECT_EQ(R::create(payload), nullptr) << payload;
  {
    FailingAllocator failing;
    for (uint32_t payload : {0u, 3u, 65535u}) EXPECT_EQ(R::create(payload), nullptr) << payload;
    EXPECT_EQ(FailingAllocator::calls(), 3);
  }
  for (uint32_t payload : {3u, 0u, 65535u}) {
    R* record = R::create(payload);
    ASSERT_NE(record, nullptr) << payload;
    EXPECT_EQ(record->word(0), R::kCode << 21 | (payload & 0xFFFF)) << payload;
    const uint8_t* allocation = reinterpret_cast<const uint8_t*>(record);
    const size_t last = R::kBytes + (size_t(payload) + 3) / 4 * 4 - 1;
    EXPECT_EQ(allocation[last], 0u) << payload;
    std::free(record);
  }
}

}  // namespace duza
