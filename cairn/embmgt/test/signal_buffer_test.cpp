// The field area: the byte layout of every codec, reading by tag, lists,
// growth, questions, named indexes, and areas that lie about their lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "all_types_row.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// The area of `sig` as big-endian words (the last one padded with zeros).
std::vector<uint32_t> area_words(cairn_Signal_t* sig) {
  uint32_t n = ose::get32(sig, kAreaLength);
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < n; i += 4) words.push_back(ose::get32(sig, kArea + i));
  return words;
}

// A signal holding one field 256 written by `write`, or null.
cairn_Signal_t* one_field(const std::function<bool(cairn_SignalBuffer&)>& write) {
  cairn_SignalBuffer b;
  if (!b.putTag(256) || !write(b)) return nullptr;
  return b.signalBuffer();
}

// A signal of `size` bytes whose area is `words` and whose area length word
// says `area_length`.
cairn_Signal_t* raw_area(const std::vector<uint32_t>& words, uint32_t area_length, size_t size = 0) {
  if (size == 0) size = kArea + 4 * words.size();
  cairn_Signal_t* sig = ose::alloc(ose::OSBUFSIZE(size), CAIRN_GET);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= kArea) ose::put32(sig, kAreaLength, area_length);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(sig, kArea + 4 * i, words[i]);
  return sig;
}

struct LayoutCase {
  const char* what;
  std::function<bool(cairn_SignalBuffer&)> write;
  std::vector<uint32_t> area;  // tag 256 first
};

TEST(SignalBuffer, EveryCodecLaysOutItsField) {
  in_kernel([] {
    tm when{};
    when.tm_sec = 1;
    when.tm_isdst = 9;
    const LayoutCase cases[] = {
        {"bool", [](auto& b) { return toSignal(true, b); }, {256, 1, 0x01000000}},
        {"int", [](auto& b) { return toSignal(int32_t(-2), b); }, {256, 4, 0xFFFFFFFE}},
        {"unsigned", [](auto& b) { return toSignal(uint32_t(7), b); }, {256, 4, 7}},
        {"64-bit high word first", [](auto& b) { return toSignal(uint64_t(0x100000002), b); }, {256, 8, 1, 2}},
        {"double", [](auto& b) { return toSignal(1.0, b); }, {256, 8, 0x3FF00000, 0}},
        {"tm", [&](auto& b) { return toSignal(when, b); }, {256, 36, 1, 0, 0, 0, 0, 0, 0, 0, 9}},
        {"mac padded to 8",
         [](auto& b) {
           return toSignal(cairn_MacAddress_t{{1, 2, 3, 4, 5, 6}}, b);
         },
         {256, 6, 0x01020304, 0x05060000}},
        {"connection",
         [](auto& b) {
           return toSignal(cairn_ConnIfIndex_t{3, 4}, b);
         },
         {256, 8, 3, 4}},
        {"string with its NUL", [](auto& b) { return toSignal(std::string("ab"), b); }, {256, 3, 0x61620000}},
        {"empty byte vector", [](auto& b) { return toSignal(std::vector<uint8_t>{}, b); }, {256, 0}},
        {"word vector",
         [](auto& b) {
           return toSignal(std::vector<uint32_t>{5, 6}, b);
         },
         {256, 8, 5, 6}},
        {"named index without a name",
         [](auto& b) { return toSignal(cairn_NamedIndex_t(3, nullptr), b); },
         {256, 5, 3, 0}},
        {"named index", [](auto& b) { return toSignal(cairn_NamedIndex_t(7, "ab"), b); }, {256, 7, 7, 0x61620000}},
        {"list (7, 9)",
         [](auto& b) {
           return toSignal(std::list<uint32_t>{7, 9}, b);
         },
         {256, 20, 2, 4, 7, 4, 9}},
        {"one-element list", [](auto& b) { return toSignal(std::list<uint32_t>{5}, b); }, {256, 12, 1, 4, 5}},
        {"empty list", [](auto& b) { return toSignal(std::list<uint32_t>{}, b); }, {256, 4, 0}},
        {"list of texts",
         [](auto& b) {
           return toSignal(std::list<std::string>{"a", "bc"}, b);
         },
         {256, 20, 2, 2, 0x61000000, 3, 0x62630000}},
    };
    for (const LayoutCase& c : cases) {
      cairn_Signal_t* sig = one_field(c.write);
      ASSERT_NE(sig, nullptr) << c.what;
      EXPECT_EQ(area_words(sig), c.area) << c.what;
      EXPECT_EQ(cairn_sigsize(&sig), kArea + ose::get32(sig, kAreaLength)) << c.what;
      cairn_free_buf(&sig);
    }
  });
}

TEST(SignalBuffer, FreshBufferAndTheFirstField) {
  in_kernel([] {
    cairn_SignalBuffer empty;
    EXPECT_FALSE(empty.good()) << "no field yet: at end";
    EXPECT_EQ(empty.signalBuffer(), nullptr);

    cairn_SignalBuffer b;
    ASSERT_TRUE(b.putTag(0x01000100)) << "the high byte is written as 0";
    ASSERT_TRUE(toSignal(uint32_t(9), b));
    cairn_Signal_t* sig = b.signalBuffer();
    ASSERT_NE(sig, nullptr);
    EXPECT_FALSE(b.good()) << "the signal was handed out";
    EXPECT_EQ(cairn_sigsize(&sig), 88u);
    EXPECT_EQ(ose::get32(sig, kAreaLength), 12u);
    EXPECT_EQ(ose::get32(sig, kSigNo), CAIRN_GET);
    EXPECT_EQ(area_words(sig), (std::vector<uint32_t>{256, 4, 9}));
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, EveryTypeDecodesEqual) {
  in_kernel([] {
    const AllTypesRow sent = AllTypesRow::sample();
    cairn_SignalBuffer out;
    ASSERT_TRUE(sent.encode(out));
    cairn_Signal_t* sig = out.signalBuffer();
    ASSERT_NE(sig, nullptr);
    AllTypesRow got;
    cairn_SignalBuffer in(sig, false);
    ASSERT_TRUE(got.decode(in));
    EXPECT_TRUE(got == sent);
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, SeekGoesForwardOnly) {
  in_kernel([] {
    cairn_SignalBuffer out;
    out.putTag(256);
    toSignal(uint32_t(1), out);
    out.putTag(258);
    toSignal(uint32_t(3), out);
    cairn_Signal_t* sig = out.signalBuffer();
    ose::put32(sig, kArea, 0x01000100);  // field 256 with a high byte set

    cairn_SignalBuffer in(sig, false);
    uint32_t v = 0;
    EXPECT_TRUE(in.seek(256)) << "only the low 24 bits count";
    EXPECT_TRUE(in.seek(256)) << "the current field is searched too";
    EXPECT_FALSE(in.seek(257));
    EXPECT_TRUE(in.seek(258));
    EXPECT_TRUE(fromSignal(v, in));
    EXPECT_EQ(v, 3u);
    EXPECT_FALSE(in.seek(256)) << "behind the position";
    EXPECT_TRUE(fromSignal(v, in)) << "the position stayed on 258";
    cairn_free_buf(&sig);
  });
}

// Seeks that miss from one position note what they passed: the fields
// behind it are still found, inside and outside the noted tags, with a high
// byte set, and a miss from a new position walks again.
TEST(SignalBuffer, SeeksThatMissStillFindEveryFieldBehindThem) {
  in_kernel([] {
    cairn_SignalBuffer out;
    for (uint32_t tag : {256u, 300u, 310u, 700u, 24u}) {
      out.putTag(tag);
      toSignal(tag, out);
    }
    cairn_Signal_t* sig = out.signalBuffer();
    ose::put32(sig, kArea + 2 * 12, 0x02000000 | 310);  // the third field, with a high byte set

    cairn_SignalBuffer in(sig, false);
    const struct {
      uint32_t tag;
      bool found;
    } seeks[] = {{256, true}, {257, false}, {258, false}, {300, true},  {256, false}, {301, false},
                 {310, true}, {699, false}, {700, true},  {310, false}, {24, true},   {700, false}};
    for (const auto& s : seeks) {
      EXPECT_EQ(in.seek(s.tag), s.found) << s.tag;
      uint32_t v = 0;
      if (s.found) {
        EXPECT_TRUE(fromSignal(v, in) && v == s.tag) << s.tag;
      }
    }
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, ValuesOfTheWrongSizeDoNotRead) {
  in_kernel([] {
    cairn_Signal_t* sig = one_field([](auto& b) { return toSignal(uint32_t(1), b); });
    cairn_SignalBuffer in(sig, false);
    bool flag = false;
    uint64_t wide = 5;
    EXPECT_FALSE(fromSignal(flag, in)) << "a bool field of length 4";
    EXPECT_FALSE(fromSignal(wide, in));
    EXPECT_EQ(wide, 5u) << "the target is unchanged";
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, ListsReadWhatTheyHold) {
  in_kernel([] {
    std::list<uint32_t> list = {1};
    // A count of 3 over one element: the element read, then the field ends.
    cairn_Signal_t* sig = raw_area({256, 12, 3, 4, 42}, 20);
    {
      cairn_SignalBuffer in(sig, false);
      EXPECT_TRUE(fromSignal(list, in));
      EXPECT_EQ(list, (std::list<uint32_t>{42}));
    }
    cairn_free_buf(&sig);

    // A field without room for its count.
    sig = raw_area({256, 2, 0}, 12);
    {
      cairn_SignalBuffer in(sig, false);
      EXPECT_FALSE(fromSignal(list, in));
    }
    cairn_free_buf(&sig);

    // An element whose length runs past its field.
    sig = raw_area({256, 12, 1, 40, 42}, 20);
    {
      cairn_SignalBuffer in(sig, false);
      EXPECT_FALSE(fromSignal(list, in));
    }
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, AListFromABufferAtItsEndIsEmpty) {
  in_kernel([] {
    cairn_Signal_t* sig = raw_area({}, 0);
    cairn_SignalBuffer in(sig, false);
    std::list<std::string> list = {"old"};
    EXPECT_FALSE(in.good());
    EXPECT_TRUE(fromSignal(list, in));
    EXPECT_TRUE(list.empty());
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, LengthsAreCheckedBeforeAnyFieldIsRead) {
  in_kernel([] {
    struct Case {
      const char* what;
      std::vector<uint32_t> area;
      uint32_t area_length;
      size_t size;
    };
    const Case cases[] = {
        {"area length beyond the signal", {256, 4, 7}, 0x7FFFFFF0, 0},
        {"area length one word beyond", {256, 4, 7}, 16, 0},
        {"field length beyond the area", {256, 0x100000, 7}, 12, 0},
        {"signal shorter than a header", {}, 0, 40},
    };
    for (const Case& c : cases) {
      cairn_Signal_t* sig = raw_area(c.area, c.area_length, c.size);
      cairn_SignalBuffer in(sig, false);
      std::string text;
      uint32_t v = 0;
      bool read = in.seek(256) && (fromSignal(v, in) || fromSignal(text, in));
      EXPECT_FALSE(read) << c.what;
      cairn_free_buf(&sig);
    }
  });
}

TEST(SignalBuffer, StringsStopAtTheirNulOrTheirValue) {
  in_kernel([] {
    cairn_Signal_t* sig = raw_area({256, 3, 0x61626364}, 12);  // "abc" without a NUL inside
    cairn_SignalBuffer in(sig, false);
    std::string text = "old";
    EXPECT_TRUE(fromSignal(text, in));
    EXPECT_EQ(text, "abc");
    cairn_free_buf(&sig);
  });
}

TEST(SignalBuffer, GrowsBeyondAnOsBufferAndFailsForGood) {
  in_kernel([] {
    const AllTypesRow sent = AllTypesRow::sample(12000);
    cairn_SignalBuffer out;
    ASSERT_TRUE(sent.encode(out));
    cairn_Signal_t* sig = out.signalBuffer();
    ASSERT_NE(sig, nullptr);
    EXPECT_TRUE(mallocedsignal(sig));
    AllTypesRow got;
    cairn_SignalBuffer in(sig, false);
    EXPECT_TRUE(got.decode(in));
    EXPECT_TRUE(got == sent);
    cairn_free_buf(&sig);

    cairn_SignalBuffer full;
    loadmod::heap_inject_exhaustion(1000);
    std::vector<uint8_t> big(9000);
    EXPECT_TRUE(full.putTag(256));
    EXPECT_FALSE(toSignal(big, full)) << "no heap for a heap-held signal";
    loadmod::heap_inject_exhaustion(0);
    EXPECT_FALSE(full.putTag(257)) << "a message that lost a value is never finished";
    EXPECT_FALSE(toSignal(uint32_t(1), full));
    EXPECT_EQ(full.signalBuffer(), nullptr);
  });
}

// toSignalField writes in one step what putTag and toSignal write in two,
// in a buffer of any start size, across its growths and before and after
// fields of several values.
TEST(SignalBuffer, AFieldWrittenWholeIsTheFieldWrittenInSteps) {
  in_kernel([] {
    const std::string texts[] = {"", "abc", "four", "a text of more than the first buffer's bytes"};
    auto write = [&](cairn_SignalBuffer& b, bool whole) {
      uint32_t tag = 256;
      auto field = [&](const auto& v) {
        return whole ? toSignalField(tag++, v, b) : b.putTag(tag++) && toSignal(v, b);
      };
      for (int round = 0; round < 40; ++round) {
        if (!field(uint32_t(round)) || !field(uint64_t(round) << 40) || !field(round % 2 == 0) ||
            !field(int32_t(-round)) || !field(texts[round % 4]))
          return false;
        const std::list<uint32_t> several = {1, 2, 3};
        if (!b.putTag(tag++) || !toSignal(several, b)) return false;
      }
      return true;
    };
    for (const ose::OSBUFSIZE start : {0u, 300u, 4000u}) {
      cairn_SignalBuffer steps(cairn_SignalBuffer::sized{start}), whole(cairn_SignalBuffer::sized{start});
      ASSERT_TRUE(write(steps, false));
      ASSERT_TRUE(write(whole, true));
      cairn_Signal_t* a = steps.signalBuffer();
      cairn_Signal_t* b = whole.signalBuffer();
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(cairn_sigsize(&a), cairn_sigsize(&b)) << start;
      EXPECT_EQ(area_words(a), area_words(b)) << start;
      cairn_free_buf(&a);
      cairn_free_buf(&b);
    }
  });
}

TEST(SignalBuffer, ACopyIsOwnedAndReadable) {
  in_kernel([] {
    cairn_Signal_t* sig = one_field([](auto& b) { return toSignal(std::string("copy"), b); });
    std::string text;
    {
      cairn_SignalBuffer in(sig);
      EXPECT_TRUE(fromSignal(text, in));
    }
    EXPECT_EQ(text, "copy");
    EXPECT_EQ(ose::get32(sig, kSigNo), CAIRN_GET) << "the caller's signal is untouched";
    cairn_free_buf(&sig);
  });
}

// A signal with a question field: properties, then the given texts.
cairn_Signal_t* question(uint8_t message, uint16_t table, const std::vector<std::string>& texts) {
  cairn_qprops_t props{};
  props.bytes[4] = message;
  props.bytes[6] = uint8_t(table >> 8);
  props.bytes[7] = uint8_t(table);
  std::string value(reinterpret_cast<const char*>(props.bytes), 8);
  for (const std::string& t : texts) value += t + '\0';
  cairn_SignalBuffer b;
  b.putTag(256);
  toSignal(uint32_t(1), b);
  b.putTag(18);
  b.put(uint32_t(value.size()), value.data());
  return b.signalBuffer();
}

TEST(SignalBuffer, QuestionsAreFoundByNumberOrPrompt) {
  in_kernel([] {
    cairn_Signal_t* sig = question(3, 0x1234, {"yes", "", "Enter password"});
    cairn_qprops_t props{};
    props.bytes[4] = 3;
    props.bytes[6] = 0x12;
    props.bytes[7] = 0x34;
    const char* answer = nullptr;
    EXPECT_TRUE(cairn_SignalBuffer::findq(sig, &props, &answer));
    EXPECT_STREQ(answer, "yes");
    props.bytes[4] = 4;
    EXPECT_FALSE(cairn_SignalBuffer::findq(sig, &props, &answer));
    EXPECT_TRUE(cairn_SignalBuffer::findq(sig, &props, &answer, "Enter password"));
    EXPECT_EQ(props.bytes[4], 3) << "the field's properties are copied out";
    EXPECT_FALSE(cairn_SignalBuffer::findq(sig, &props, &answer, "Other"));
    cairn_free_buf(&sig);

    // Texts that run to the end of the field without a NUL.
    cairn_Signal_t* cut = raw_area({18, 12, 0, 0x00000000, 0x61616161}, 20);
    props.bytes[4] = 0;
    props.bytes[6] = props.bytes[7] = 0;
    EXPECT_FALSE(cairn_SignalBuffer::findq(cut, &props, &answer));
    cairn_free_buf(&cut);
    EXPECT_FALSE(cairn_SignalBuffer::findq(nullptr, &props, &answer));
  });
}

TEST(NamedIndex, ComparesAsTheProtocolSays) {
  in_kernel([] {
    using N = cairn_NamedIndex_t;
    EXPECT_TRUE(N(N::kNoIndex, nullptr) == N(7, nullptr)) << "no names: equal whatever the indexes";
    EXPECT_TRUE(N(4, "a") == N(4, "b")) << "equal indexes decide";
    EXPECT_TRUE(N(N::kNoIndex, "a") == N(N::kNoIndex, "a")) << "then names";
    EXPECT_FALSE(N(N::kNoIndex, "a") == N(N::kNoIndex, "b"));
    EXPECT_FALSE(N(1, "a") == N(2, nullptr));
    EXPECT_TRUE(N(1, "a") == "a");
    EXPECT_TRUE(N(1, nullptr) == static_cast<const char*>(nullptr));
    EXPECT_FALSE(N(1, nullptr) == "a");
    EXPECT_TRUE(N(9, nullptr) < N(1, "a")) << "no name sorts first; indexes do not count";
    EXPECT_TRUE(N(9, "a") < N(1, "b"));
    EXPECT_FALSE(N(1, nullptr) < N(2, nullptr));
  });
}

TEST(NamedIndex, CopiesShareTheirName) {
  in_kernel([] {
    cairn_NamedIndex_t a(3, "shared");
    const char* text = a.name();
    {
      cairn_NamedIndex_t b(a);  // NOLINT(performance-unnecessary-copy-initialization): the copy is tested
      cairn_NamedIndex_t c;
      c = b;
      EXPECT_EQ(b.name(), text);
      EXPECT_EQ(c.name(), text);
      EXPECT_EQ(c.index, 3u);
      const cairn_NamedIndex_t& itself = c;
      c = itself;
      EXPECT_EQ(c.name(), text);
    }
    EXPECT_STREQ(a.name(), "shared") << "the last holder keeps the text";

    loadmod::heap_inject_exhaustion(1);
    EXPECT_FALSE(a.setName("new"));
    loadmod::heap_inject_exhaustion(0);
    EXPECT_STREQ(a.name(), "shared");
    EXPECT_EQ(a.index, 3u) << "nothing changed";
    EXPECT_TRUE(a.setName(nullptr));
    EXPECT_EQ(a.name(), nullptr);
    EXPECT_EQ(a.index, cairn_NamedIndex_t::kNoIndex);
  });
}

TEST(NamedIndex, ReadsBackWithAnEmptyName) {
  in_kernel([] {
    cairn_Signal_t* sig = one_field([](auto& b) { return toSignal(cairn_NamedIndex_t(3, nullptr), b); });
    cairn_NamedIndex_t got(1, "old");
    cairn_SignalBuffer in(sig, false);
    EXPECT_TRUE(fromSignal(got, in));
    EXPECT_EQ(got.index, 3u);
    EXPECT_STREQ(got.name(), "");
    cairn_free_buf(&sig);

    struct Case {
      std::vector<uint32_t> area;
      bool ok;
      uint32_t index;
      const char* name;
    };
    const Case cases[] = {
        {{256, 0}, true, cairn_NamedIndex_t::kNoIndex, nullptr},
        {{256, 4, 5}, true, 5, nullptr},
        {{256, 2, 5}, false, 0, nullptr},
        {{256, 6, 5, 0x61620000}, true, 5, "ab"},  // no NUL: cut at the value's end
    };
    for (const Case& c : cases) {
      cairn_Signal_t* raw = raw_area(c.area, uint32_t(4 * c.area.size()));
      cairn_SignalBuffer r(raw, false);
      cairn_NamedIndex_t v(1, "old");
      EXPECT_EQ(fromSignal(v, r), c.ok);
      if (c.ok) {
        EXPECT_EQ(v.index, c.index);
        if (c.name)
          EXPECT_STREQ(v.name(), c.name);
        else
          EXPECT_EQ(v.name(), nullptr);
      }
      cairn_free_buf(&raw);
    }
  });
}

}  // namespace
}  // namespace cairn::test
