// BER streams: the length forms and integer contents the writer chooses,
// the back-patched items, the reader's length and nesting checks, and the
// failures of both sides at the array's end.

#include "cairn/snmp/asn1/asn1stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;

// What a writer run over a buffer of `room` octets left in it.
template <class F>
Bytes written(F&& write, size_t room = 2048, uint32_t* state = nullptr) {
  Bytes buffer(room, 0xEE);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  write(os);
  if (state) *state = os.rdstate();
  buffer.resize(os.tellp());
  return buffer;
}

TEST(SnmpBer, LengthOctets) {
  struct Case {
    unsigned n;
    const char* octets;
  };
  const Case cases[] = {{0, "00"}, {127, "7F"}, {128, "81 80"}, {254, "81 FE"}, {255, "82 00 FF"}, {1450, "82 05 AA"}};
  for (const Case& c : cases) EXPECT_EQ(hex(written([&](asn1ostream& os) { os << _Len(c.n); })), c.octets) << c.n;
}

TEST(SnmpBer, SignedAndUnsignedContents) {
  struct Signed {
    int v;
    const char* octets;
  };
  const Signed signedCases[] = {{0, "01 00"},    {-1, "01 FF"},      {127, "01 7F"},    {128, "02 00 80"},
                                {-128, "01 80"}, {-129, "02 FF 7F"}, {300, "02 01 2C"}, {INT32_MIN, "04 80 00 00 00"}};
  for (const Signed& c : signedCases) EXPECT_EQ(hex(written([&](asn1ostream& os) { os << c.v; })), c.octets) << c.v;

  struct Unsigned {
    unsigned long long v;
    const char* octets;
  };
  const Unsigned unsignedCases[] = {
      {0, "01 00"},
      {0xFFFFFFFFull, "05 00 FF FF FF FF"},
      {1ull << 32, "05 01 00 00 00 00"},
      {1ull << 63, "09 00 80 00 00 00 00 00 00 00"},
      {~0ull, "09 00 FF FF FF FF FF FF FF FF"},
  };
  for (const Unsigned& c : unsignedCases) EXPECT_EQ(hex(written([&](asn1ostream& os) { os << c.v; })), c.octets) << c.v;
  EXPECT_EQ(hex(written([](asn1ostream& os) { os << 0xFFFFFFFFu; })), "05 00 FF FF FF FF");
}

TEST(SnmpBer, SequencesTakeThreeLengthOctetsAndShortPdusOne) {
  EXPECT_EQ(hex(written([](asn1ostream& os) {
              os.beginSequence();
              os << _beginPrimitive(0x05) << _Len(0);
              os.endSequence();
            })),
            "30 82 00 02 05 00");

  // A PDU of 126 content octets: one length octet, the contents moved up.
  for (unsigned contents : {126u, 127u}) {
    uint32_t state = 0;
    const Bytes pdu = written(
        [&](asn1ostream& os) {
          os << _beginContext(2);
          os << _beginPrimitive(0x04) << _Len(contents - 2);
          for (unsigned i = 0; i < contents - 2; ++i) os.put(uint8_t(i));
          os.endContext();
        },
        2048, &state);
    EXPECT_EQ(state, 0u);
    if (contents == 126) {
      ASSERT_EQ(pdu.size(), 2u + 126);
      EXPECT_EQ(hex(Bytes(pdu.begin(), pdu.begin() + 5)), "A2 7E 04 7C 00");
      EXPECT_EQ(pdu.back(), uint8_t(123));
    } else {
      ASSERT_EQ(pdu.size(), 4u + 127);
      EXPECT_EQ(hex(Bytes(pdu.begin(), pdu.begin() + 7)), "A2 82 00 7F 04 7D 00");
    }
  }
}

TEST(SnmpBer, SecurityParametersWrapperTakesOneLengthOctet) {
  EXPECT_EQ(hex(written([](asn1ostream& os) {
              os.beginSecurityParams();
              os.beginSequence();
              os.endSequence();
              os.endSecurityParams();
            })),
            "04 04 30 82 00 00");
  // 128 wrapped octets or more have no one-octet length: the stream fails
  // rather than writing a long-form octet that no peer would decode.
  for (unsigned wrapped : {127u, 128u, 130u}) {
    uint32_t state = 0;
    written(
        [&](asn1ostream& os) {
          os.beginSecurityParams();
          os << _beginPrimitive(0x04) << _Len(wrapped - 2);
          for (unsigned i = 0; i < wrapped - 2; ++i) os.put(0x41);
          os.endSecurityParams();
        },
        2048, &state);
    EXPECT_EQ(state != 0, wrapped >= 128) << wrapped;
  }
}

TEST(SnmpBer, OutputFailures) {
  uint32_t state = 0;
  // 11 octets into 10: failed, the first 10 in place.
  const Bytes ten = written(
      [](asn1ostream& os) {
        for (int i = 0; i < 11; ++i) os.put(uint8_t(i + 1));
      },
      10, &state);
  EXPECT_EQ(state, asn1_stream_state::failbit | asn1_stream_state::badbit);
  EXPECT_EQ(hex(ten), "01 02 03 04 05 06 07 08 09 0A");

  // An eleventh open item fails the stream.
  written(
      [](asn1ostream& os) {
        for (int i = 0; i < 10; ++i) os.beginSequence();
        EXPECT_TRUE(os.good());
        os.beginSequence();
        EXPECT_FALSE(os.good());
        EXPECT_EQ(os.depth(), 10);
      },
      2048, &state);

  // cancelSequence after a partial binding: back at its tag, failed.
  Bytes buffer(64, 0);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  os.beginSequence();
  const uint32_t bindingTag = os.tellp();
  os.beginSequence();
  os << _beginPrimitive(0x06) << _Len(1);
  os.put(0x2B);
  os.cancelSequence();
  EXPECT_EQ(os.tellp(), bindingTag);
  EXPECT_TRUE(os.fail());
  EXPECT_EQ(os.depth(), 1);

  // An end with nothing open; seek past the array.
  for (int which = 0; which < 3; ++which) {
    Bytes b(16, 0);
    asn1ostream s(b.data(), 16);
    if (which == 0) s.endSequence();
    if (which == 1) s.endContext();
    if (which == 2) {
      EXPECT_EQ(s.seek(17), -1);
    }
    EXPECT_EQ(s.rdstate(), asn1_stream_state::failbit | asn1_stream_state::badbit) << which;
    EXPECT_EQ(s.tellp(), 0u);
  }
  Bytes b(16, 0);
  asn1ostream s(b.data(), 16);
  EXPECT_EQ(s.seek(16), 16);
  EXPECT_TRUE(s.good());

  // An item begun at the end of the array back-patches nothing.
  Bytes small(4, 0);
  asn1ostream full(small.data(), 4);
  full.beginSequence();
  full.beginSequence();  // at the end: its position is the invalid one
  full.endSequence();
  EXPECT_TRUE(full.fail());
  // An item whose header was cut at the end fails, and never asserts.
  Bytes tiny(6, 0);
  asn1ostream cut(tiny.data(), 6);
  cut.put(0).put(0).put(0).put(0);
  cut.beginSequence();
  cut.endSequence();
  EXPECT_TRUE(cut.fail());
}

// A reader over the given octets.
struct Reader {
  explicit Reader(Bytes b) : bytes(std::move(b)), is(bytes.data(), int(bytes.size())) {}
  Bytes bytes;
  asn1istream is;
};

TEST(SnmpBer, InputLengths) {
  struct Case {
    Bytes octets;
    uint32_t length;
    uint32_t state;
  };
  const uint32_t bad = asn1_stream_state::badbit;
  const uint32_t eof = asn1_stream_state::eofbit | asn1_stream_state::failbit;
  const Case cases[] = {
      {{0x05}, 5, 0},
      {{0x81, 0x80}, 128, 0},
      {{0x82, 0x05, 0xAA}, 1450, 0},
      {{0x84, 0x00, 0x01, 0x00, 0x00}, 65536, 0},
      {{0x80}, 0, bad},
      {{0x85, 1, 2, 3, 4, 5}, 0, bad},
      {{0x82, 0x01}, 0, eof},
      {{}, 0, eof},
  };
  for (const Case& c : cases) {
    Reader r(c.octets);
    EXPECT_EQ(r.is.getLength(), c.length) << hex(c.octets);
    EXPECT_EQ(r.is.rdstate(), c.state) << hex(c.octets);
  }
}

TEST(SnmpBer, InputIntegers) {
  struct Case {
    Bytes contents;
    int expected;
    uint32_t state;
  };
  const uint32_t failed = asn1_stream_state::failbit | asn1_stream_state::badbit;
  const Case cases[] = {
      {{0x01, 0x00}, 0, 0},
      {{0x01, 0xFF}, -1, 0},
      {{0x02, 0xFF, 0x7F}, -129, 0},
      {{0x02, 0x00, 0x80}, 128, 0},
      {{0x00}, 77, 0},                                         // zero length: the target kept
      {{0x05, 0, 0, 0, 0, 1}, 77, asn1_stream_state::badbit},  // five octets
      {{0x02, 0x01}, 77, asn1_stream_state::eofbit | failed},  // short
  };
  for (const Case& c : cases) {
    Reader r(c.contents);
    int v = 77;
    r.is >> v;
    EXPECT_EQ(v, c.expected) << hex(c.contents);
    EXPECT_EQ(r.is.rdstate(), c.state) << hex(c.contents);
  }
  Reader nine({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 5});
  unsigned long long wide = 0;
  nine.is >> wide;
  EXPECT_EQ(wide, 5u) << "the first of nine octets is shifted out";
  Reader ten({0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
  ten.is >> wide;
  EXPECT_TRUE(ten.is.bad());
  Reader low({0x05, 0x01, 0x00, 0x00, 0x00, 0x07});
  unsigned int narrow = 0;
  low.is >> narrow;
  EXPECT_EQ(narrow, 7u) << "the low 32 bits";
}

TEST(SnmpBer, InputNestingAndItemChecks) {
  // An eleventh nested SEQUENCE fails.
  Bytes nested;
  for (int i = 0; i < 11; ++i) {
    nested.push_back(0x30);
    nested.push_back(uint8_t(2 * (10 - i)));
  }
  Reader deep(nested);
  for (int i = 0; i < 10; ++i) deep.is.readSequence();
  EXPECT_TRUE(deep.is.good());
  deep.is.readSequence();
  EXPECT_TRUE(deep.is.fail());

  // A declared length one too long: badbit at endSequence.
  Reader tooLong({0x30, 0x04, 0x02, 0x01, 0x05});
  tooLong.is.readSequence();
  int v = 0;
  tooLong.is.get();
  tooLong.is >> v;
  EXPECT_TRUE(tooLong.is.good());
  EXPECT_FALSE(tooLong.is.isSequenceEnd());
  tooLong.is.endSequence();
  EXPECT_TRUE(tooLong.is.bad());

  Reader exact({0x30, 0x03, 0x02, 0x01, 0x05});
  exact.is.readSequence();
  exact.is.get();
  exact.is >> v;
  EXPECT_TRUE(exact.is.isSequenceEnd());
  exact.is.endSequence();
  EXPECT_TRUE(exact.is.good());
  exact.is.endSequence();
  EXPECT_TRUE(exact.is.fail()) << "an end with nothing open";

  struct Context {
    Bytes octets;
    int tag;
  };
  const Context contexts[] = {
      {{0xA0, 0x02, 0x05, 0x00}, 0},  {{0xA5, 0x02, 0x05, 0x00}, 5},
      {{0xE3, 0x02, 0x05, 0x00}, 3},  {{0xA2, 0x00}, -1},
      {{0x30, 0x02, 0x05, 0x00}, -1}, {{}, -1},
  };
  for (const Context& c : contexts) {
    Reader r(c.octets);
    EXPECT_EQ(r.is.readContext(), c.tag) << hex(c.octets);
    EXPECT_EQ(r.is.bad(), c.tag < 0) << hex(c.octets);
  }

  Reader wrongTag({0x31, 0x00});
  wrongTag.is.readSequence();
  EXPECT_TRUE(wrongTag.is.bad());

  Reader params({0x04, 0x04, 0x30, 0x82, 0x00, 0x00});
  params.is.readSecurityParams();
  params.is.readSequence();
  EXPECT_TRUE(params.is.isSequenceEnd());
  EXPECT_TRUE(params.is.good());
}

TEST(SnmpBer, StringsRewriteAndTheArrayBounds) {
  Reader r({'a', 'b', 'c', 'd'});
  unsigned char out[8] = {};
  EXPECT_EQ(r.is.readString(out, 2, 3), 2u) << "bufSize caps";
  EXPECT_EQ(r.is.tellg(), 2u);
  EXPECT_EQ(r.is.readString(out, 8, 5), 2u) << "the array ends";
  EXPECT_TRUE(r.is.eof());
  EXPECT_EQ(r.is.readString(out, 8, 1), 0u) << "nothing on a failed stream";

  Reader w({0, 0, 0});
  w.is.rewrite("xy", 2);
  EXPECT_TRUE(w.is.good());
  w.is.rewrite("zw", 2);
  EXPECT_TRUE(w.is.fail()) << "past the end";
  EXPECT_EQ(w.bytes, (Bytes{'x', 'y', 'z'}));
  w.is.reset();
  EXPECT_TRUE(w.is.good());
  EXPECT_EQ(w.is.get(), 'x');

  // Reads stay inside the array whatever the lengths claim.
  Bytes block(6, 0);
  block[0] = 0x30;
  block[1] = 0x84;
  block[2] = block[3] = block[4] = block[5] = 0xFF;
  asn1istream is(block.data(), 6);
  is.readSequence();
  EXPECT_TRUE(is.good());
  unsigned char sink[16];
  EXPECT_EQ(is.readString(sink, 16, 0xFFFFFFFF), 0u);
  EXPECT_TRUE(is.eof());
  asn1istream negative(block.data(), -4);
  EXPECT_EQ(negative.get(), -1);
}

}  // namespace
}  // namespace cairn
