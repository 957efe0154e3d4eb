// SNMP values: the golden encodings of every type, the identifier codec with
// the first-arc rule of X.690 and its limits, the decoder's refusals, the
// printed forms, the orderings, and the storage of values and identifiers.

#include "cairn/snmp/asn1/asnobj.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cairn/snmp/asn1/asn1stream.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;

// The item that writing `o` gives.
template <class V>
Bytes encode(const V& o) {
  // 2048 octets leave ample room for the items written here; the resize below cuts the buffer to
  // tellp(), so a comparison sees the written octets and no padding.
  Bytes buffer(2048);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  os << o;
  EXPECT_TRUE(os.good());
  buffer.resize(os.tellp());
  return buffer;
}

// Decodes one value from `octets`; the stream's state and where it stopped.
struct Decoded {
  asnObj value;
  uint32_t state;
  uint32_t consumed;
};
// `before` is what the value holds when the read starts, so a caller can pass a known value and
// see whether a refused item left it alone. State and position are taken while the array still
// exists. The value is used after the array is freed, so it has to own its bytes.
Decoded decode(Bytes octets, const asnObj& before = asnObj()) {
  Decoded d{before, 0, 0};
  // An exactly sized heap array: the sanitizer sees a read one past it.
  auto* array = new unsigned char[octets.size() ? octets.size() : 1];
  std::copy(octets.begin(), octets.end(), array);
  asn1istream is(array, int(octets.size()));
  is >> d.value;
  d.state = is.rdstate();
  d.consumed = is.tellg();
  delete[] array;
  return d;
}

// Signed values come through here too, as their 32-bit pattern: uint32_t(-5) is 0xFFFFFFFB, and
// under INTEGER it is written as the single octet FB.
asnObj number(unsigned char tag, uint32_t v) {
  asnObj o;
  o.setUnsigned(v, tag);
  return o;
}

TEST(SnmpValues, GoldenEncodingsRoundTrip) {
  asnObj c64;
  c64.setCounter64(1ull << 32);
  asnObj c64big;
  c64big.setCounter64(1ull << 40);
  const unsigned char ip[4] = {10, 1, 2, 3};
  const unsigned char abc[3] = {'a', 'b', 'c'};
  struct Case {
    asnObj value;
    const char* octets;
    const char* print;
  };
  // Numbers take the fewest octets that keep their sign. 300 is 01 2C; 128 needs a leading 00,
  // since 80 alone would read as negative, and for the same reason 0xFFFFFFFF takes five octets.
  // 2^32 is a one followed by four zero octets.
  const Case cases[] = {
      {number(INTEGER, 300), "02 02 01 2C", "300"},
      {number(INTEGER, uint32_t(-5)), "02 01 FB", "-5"},
      {number(TIMETICKS, 0), "43 01 00", "0"},
      {number(COUNTER32, 0xFFFFFFFF), "41 05 00 FF FF FF FF", "4294967295"},
      {number(GAUGE32, 128), "42 02 00 80", "128"},
      {c64, "46 05 01 00 00 00 00", "4294967296"},
      {c64big, "46 06 01 00 00 00 00 00", "1099511627776"},
      {asnObj(ip, 4, IPADDRESS), "40 04 0A 01 02 03", "10.1.2.3"},
      {asnObj(abc, 3, STRING), "04 03 61 62 63", "abc"},
      {asnObj(nullptr, 0, STRING), "04 00", ""},
      {asnObj(nullptr, 0, NULLTYPE), "05 00", "Null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(encode(c.value)), c.octets) << c.print;
    EXPECT_EQ(printed(c.value), c.print);
    const Decoded d = decode(bytesOf(c.octets));
    EXPECT_EQ(d.state, 0u) << c.octets;
    EXPECT_EQ(d.value.type(), c.value.type()) << c.octets;
    // The stored bytes are compared as well as the tag, so a decoded value must have the same
    // length and layout in memory as one built by a setter or constructor.
    EXPECT_EQ(hex(Bytes(d.value.data(), d.value.data() + d.value.length())),
              hex(Bytes(c.value.data(), c.value.data() + c.value.length())))
        << c.octets;
  }
  // These three are checked for writing alone, because the decoder refuses their tags (see
  // DecoderEdgeCases).
  for (unsigned char tag : {NOSUCHOBJECT, NOSUCHINSTANCE, ENDOFMIBVIEW}) {
    EXPECT_EQ(encode(asnObj(nullptr, 0, tag)), (Bytes{tag, 0x00}));
  }
  EXPECT_EQ(printed(asnObj(nullptr, 0, NOSUCHOBJECT)), "NoSuchObject");
  EXPECT_EQ(printed(asnObj(nullptr, 0, NOSUCHINSTANCE)), "NoSuchInstance");
  EXPECT_EQ(printed(asnObj(nullptr, 0, ENDOFMIBVIEW)), "EndOfMibView");
  // Neither octet is printable text, so the string prints as dotted hex without leading zeros: 01
  // AB gives 1.ab, where "abc" above printed as itself.
  const unsigned char binary[2] = {0x01, 0xAB};
  EXPECT_EQ(printed(asnObj(binary, 2, STRING)), "1.ab");
  std::ostringstream base;
  base << asnObj(binary, 2, STRING) << ' ' << 10;
  EXPECT_EQ(base.str(), "1.ab 10") << "the base goes back to decimal";
}

TEST(SnmpValues, DecoderEdgeCases) {
  // The checks compare the masked state with this whole mask, so both bits must be set; one of
  // them is not enough.
  const uint32_t failed = asn1_stream_state::failbit | asn1_stream_state::badbit;
  // An empty TimeTicks item reads as an empty value of that tag.
  Decoded d = decode({0x43, 0x00});
  EXPECT_EQ(d.state, 0u);
  EXPECT_EQ(d.value.type(), TIMETICKS);
  EXPECT_EQ(d.value.length(), 0u);

  // Opaque, the exception values and an unknown tag fail the stream and
  // leave the value as it was.
  for (uint8_t tag : {uint8_t(OPAQUE), uint8_t(NOSUCHOBJECT), uint8_t(NOSUCHINSTANCE), uint8_t(ENDOFMIBVIEW),
                      uint8_t(0x47), uint8_t(0x30)}) {
    d = decode({tag, 0x00}, number(INTEGER, 9));
    EXPECT_EQ(d.state & failed, failed) << int(tag);
    EXPECT_EQ(d.value.type(), INTEGER);
    EXPECT_EQ(d.value.asInt(), 9);
  }

  // 1451 octets: 1450 kept, one left unread.
  Bytes longString{0x04, 0x82, 0x05, 0xAB};
  // 82 announces two length octets, and 05 AB is 1451; four header octets come before the
  // contents.
  longString.resize(4 + 1451, 'x');
  d = decode(longString);
  EXPECT_EQ(d.state, 0u);
  EXPECT_EQ(d.value.length(), 1450u);
  // Four header octets and 1450 of contents are consumed. The stream stays good although it stands
  // inside the item, so whoever reads on has to notice the octet left over.
  EXPECT_EQ(d.consumed, longString.size() - 1);

  // A string longer than the datagram: the stream ends, the value stays.
  d = decode({0x04, 0x05, 'a', 'b'}, number(INTEGER, 3));
  EXPECT_TRUE(d.state & asn1_stream_state::eofbit);
  EXPECT_EQ(d.value.type(), INTEGER);

  // A NULL's length octet is skipped unchecked.
  d = decode({0x05, 0x00});
  EXPECT_EQ(d.value.type(), NULLTYPE);
  EXPECT_EQ(d.state, 0u);
  // With the tag alone there is no length octet to skip, and the stream reports its end.
  d = decode({0x05});
  EXPECT_TRUE(d.state & asn1_stream_state::eofbit);

  // A five-octet INTEGER fails; nine octets of a Counter32 keep the low bits.
  d = decode({0x02, 0x05, 0, 0, 0, 0, 1}, number(INTEGER, 4));
  EXPECT_TRUE(d.state & asn1_stream_state::badbit);
  EXPECT_EQ(d.value.asInt(), 4);
  // Each octet shifts the earlier ones up by eight bits, so FF leaves the 32-bit word and the last
  // four octets, 00 00 00 07, remain.
  d = decode({0x41, 0x09, 0xFF, 0, 0, 0, 0, 0, 0, 0, 7});
  EXPECT_EQ(d.state, 0u);
  EXPECT_EQ(d.value.word(0), 7u);
}

TEST(SnmpValues, IdentifierEncodings) {
  struct Case {
    asnObjId id;
    const char* octets;
  };
  // The first two arcs become 40 * first + second: 1.3 is 43, or 2B, and 2.100 is 180, or 81 34 (1
  // * 128 + 52). Later arcs use the same seven-bit groups, the high bit marking that more follow:
  // 200 is 81 48. Fewer than two arcs are written as a single 00, so {1} and the empty identifier
  // can't be told apart once encoded.
  const Case cases[] = {
      {{1, 3, 6, 1, 2, 1, 1, 3, 0}, "06 08 2B 06 01 02 01 01 03 00"},
      {{1, 3, 200}, "06 03 2B 81 48"},
      {{1, 3, 127}, "06 02 2B 7F"},
      {{1, 3, 128}, "06 03 2B 81 00"},
      {{1, 3, 4294967295u}, "06 06 2B 8F FF FF FF 7F"},
      {{1}, "06 01 00"},
      {asnObjId(), "06 01 00"},
      // The first two arcs as one value in base-128 groups (X.690).
      {{2, 47}, "06 01 7F"},
      {{2, 48}, "06 02 81 00"},
      {{2, 100, 3}, "06 03 81 34 03"},
      {{2, 176}, "06 02 82 00"},
      {{0, 39}, "06 01 27"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(encode(c.id)), c.octets) << printed(c.id);
    // An identifier stores four bytes for each sub-identifier and the plain value's constructor
    // takes a byte count, hence the factor 4.
    asnObj plain(c.id.data(), c.id.length() * 4, OBJID);
    EXPECT_EQ(hex(encode(plain)), c.octets) << "the plain value writes the same: " << printed(c.id);
  }
}

TEST(SnmpValues, IdentifierDecodings) {
  struct Case {
    const char* octets;
    const char* printedAs;
    uint32_t state;
  };
  const uint32_t failed = asn1_stream_state::failbit | asn1_stream_state::badbit;
  // The first value splits by range: below 40 the first arc is 0, from 40 to 79 it is 1, and from
  // 80 it is 2 with all the rest in the second arc. So 4F (79) is 1.39, 50 (80) is 2.0 and 82 00
  // (256) is 2.176.
  const Case cases[] = {
      {"06 08 2B 06 01 02 01 01 03 00", ".1.3.6.1.2.1.1.3.0", 0},
      {"06 00", ".0.0", 0},
      {"06 01 27", ".0.39", 0},
      {"06 01 28", ".1.0", 0},
      {"06 01 4F", ".1.39", 0},
      {"06 01 50", ".2.0", 0},
      {"06 01 57", ".2.7", 0},            // 2.7, not 3.7
      {"06 03 81 34 03", ".2.100.3", 0},  // 2.100, not 4.20
      {"06 02 82 00", ".2.176", 0},
      {"06 02 2B 81", ".1.3.1", 0},  // contents end inside a sub-identifier
      {"06 06 2B 8F FF FF FF 7F", ".1.3.4294967295", 0},
      {"06 06 2B 90 80 80 80 00", "", failed},  // 2^32: wider than 32 bits
      {"06 05 2B 06 01", "", failed},           // longer than the datagram
      {"04 01 00", "", failed},                 // not an identifier
  };
  for (const Case& c : cases) {
    const Bytes octets = bytesOf(c.octets);
    // The identifier is the array's last item: its first value splits too.
    auto* array = new unsigned char[octets.size()];
    std::copy(octets.begin(), octets.end(), array);
    asn1istream is(array, int(octets.size()));
    asnObjId id;
    is >> id;
    // Just the failure bits are compared, so an end-of-stream bit alone would not fail a case.
    EXPECT_EQ(is.rdstate() & failed, c.state) << c.octets;
    if (c.state == 0) {
      EXPECT_EQ(printed(id), c.printedAs) << c.octets;
    }
    delete[] array;
    if (c.state == 0) {
      // Read as a plain value too.
      const Decoded d = decode(octets);
      EXPECT_EQ(d.value.type(), OBJID);
      EXPECT_EQ(printed(d.value), c.printedAs) << c.octets;
    }
  }

  // 130 encoded sub-identifiers: 127 read (128 with the split), the rest
  // left for the enclosing item's check.
  Bytes many{0x06, 0x81, 130, 0x2B};
  // The values stay between 1 and 100, so each fits one octet and the 130 content octets are 130
  // encoded sub-identifiers.
  for (int i = 0; i < 129; ++i) many.push_back(uint8_t(i % 100 + 1));
  asn1istream is(many.data(), int(many.size()));
  asnObjId id;
  is >> id;
  EXPECT_TRUE(is.good());
  EXPECT_EQ(id.length(), 128u);
  // 130 - 127 = 3 octets stay unread while the stream is still good: the limit is not reported as
  // a failure.
  EXPECT_EQ(is.remaining(), 3u);
}

TEST(SnmpValues, Orderings) {
  struct Case {
    asnObjId a, b;
    int32_t expected;
  };
  // The size of the result matters as well as its sign: 1 or -1 when one identifier begins the
  // other, 2 or -2 when a sub-identifier differs. The last case needs an unsigned comparison; as a
  // signed number 4294967295 would sort below 1.
  const Case cases[] = {
      {{1, 3, 6}, {1, 3, 6, 1}, -1}, {{1, 3, 7}, {1, 3, 6, 1}, 2},  {{1, 3, 6, 1}, {1, 3, 6, 1}, 0},
      {{1, 3, 6, 1}, {1, 3, 6}, 1},  {{1, 3, 5, 9}, {1, 3, 6}, -2}, {{}, {}, 0},
      {{4294967295u}, {1}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpObjId(c.a, c.b), c.expected) << printed(c.a) << " " << printed(c.b);
  // Only the first `length` sub-identifiers count.
  const unsigned ids[4] = {1, 3, 6, 99};
  asnObjId longer(4, ids, 4);
  // A seek for writing also sets the length, here from 4 to 3, which takes the 99 out of
  // comparison and print.
  longer.seek(3, asnObjId::writeop);
  EXPECT_EQ(cmpObjId(longer, asnObjId{1, 3, 6}), 0);
  EXPECT_EQ(printed(longer), ".1.3.6");

  const unsigned char ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, abd[] = {'a', 'b', 'd'};
  const asnStrObj<unsigned char, 4> sab(ab, 2), sabc(abc, 3), sabd(abd, 3);
  // A string sorts before its extension; otherwise the first differing octet decides. Unlike
  // cmpObjId, just the sign is checked.
  EXPECT_LT(cmpOctetStr(sab, sabc), 0);
  EXPECT_GT(cmpOctetStr(sabd, sabc), 0);
  EXPECT_GT(cmpOctetStr(sabc, sab), 0);
  EXPECT_EQ(cmpOctetStr(sabc, sabc), 0);
}

// Whether the value's bytes lie inside the object itself.
bool inline_(const asnObj& o) {
  const auto* p = reinterpret_cast<const char*>(o.data());
  const auto* self = reinterpret_cast<const char*>(&o);
  return p >= self && p < self + sizeof o;
}

TEST(SnmpValues, StorageInlineUpToEightBytesAndOnTheHeapAbove) {
  const unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  asnObj small(bytes, 8, STRING);
  EXPECT_TRUE(inline_(small));
  asnObj big(bytes, 9, STRING);
  EXPECT_FALSE(inline_(big));
  asnObj copy(big);
  EXPECT_NE(copy.data(), big.data()) << "a deep copy";
  EXPECT_EQ(Bytes(copy.data(), copy.data() + 9), Bytes(bytes, bytes + 9));
  big.resize(16);
  EXPECT_FALSE(inline_(big));
  // Nine bytes are compared because the test gives no value to the seven that the growth added.
  EXPECT_EQ(Bytes(big.data(), big.data() + 9), Bytes(bytes, bytes + 9)) << "the old bytes kept";
  big.resize(4);
  EXPECT_TRUE(inline_(big)) << "back inside at 8 or fewer";
  EXPECT_EQ(Bytes(big.data(), big.data() + 4), Bytes(bytes, bytes + 4));
  // Growing past eight moves the bytes from the object to the heap, so they must be copied out
  // before the space inside is reused.
  small.resize(12);
  EXPECT_FALSE(inline_(small));
  EXPECT_EQ(Bytes(small.data(), small.data() + 8), Bytes(bytes, bytes + 8));
  copy = small;
  const asnObj& alias = copy;
  // Source and target are the same heap value here, so the assignment must not release the array
  // before it has copied from it.
  copy = alias;
  EXPECT_EQ(copy.length(), 12u);
  copy.newValue(nullptr, 0, NULLTYPE);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_TRUE(inline_(copy));
  EXPECT_EQ(copy.asInt(), 0) << "an empty value reads as 0";

  const asnObj estimates[] = {number(INTEGER, 1), asnObj(bytes, 5, STRING), asnObjId{1, 3, 6},
                              asnObj(nullptr, 0, 0x47)};
  // Tag and length count two octets, then the contents. The identifier is estimated at 5, though
  // 1.3.6 encodes in 4 (06 02 2B 06), so the estimate can exceed the real size. A tag the codec
  // doesn't know counts 0.
  const unsigned expected[] = {3, 7, 5, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(estimates[i].asn1EstSize(), expected[i]) << i;
}

TEST(SnmpValues, IdentifierCursor) {
  asnObjId id{1, 3, 6};
  EXPECT_EQ(id.readSubId(), 1u);
  EXPECT_EQ(id.readSubId(), 3u);
  EXPECT_EQ(id.readSubId(), 6u);
  // Reading the last sub-identifier does not raise the flag; the next read does, and returns 0. As
  // 0 is also a valid sub-identifier, the flag is what tells the end.
  EXPECT_EQ(id.flags(), 0);
  EXPECT_EQ(id.readSubId(), 0u) << "at the length";
  EXPECT_EQ(id.flags(), asnObjId::endofdata);
  id.seek(1, asnObjId::readop);
  EXPECT_EQ(id.flags(), 0);
  EXPECT_EQ(id.readSubId(), 3u);
  // A read seek past the end stops at the length, 3, and raises the flag at once, without a read.
  id.seek(7, asnObjId::readop);
  EXPECT_EQ(id.readPosition(), 3u);
  EXPECT_EQ(id.flags(), asnObjId::endofdata);

  asnObjId builder(2, nullptr, 0);
  EXPECT_EQ(builder.length(), 0u);
  EXPECT_EQ(builder.capacity(), 2u);
  EXPECT_EQ(builder.wrtSubId(7), 1);
  EXPECT_EQ(builder.wrtSubId(8), 1);
  EXPECT_EQ(builder.wrtSubId(9), 0) << "at the capacity";
  EXPECT_EQ(builder.flags(), asnObjId::endofrecord);
  EXPECT_EQ(printed(builder), ".7.8");
  // Seeking back for writing drops what lies beyond the position and clears the full flag.
  builder.seek(1, asnObjId::writeop);
  EXPECT_EQ(builder.length(), 1u);
  EXPECT_EQ(builder.flags(), 0);
  // A write seek can raise the length too: 5 is held to the capacity, and the length goes from 1
  // back to 2 although nothing was written.
  builder.seek(5, asnObjId::writeop);
  EXPECT_EQ(builder.length(), 2u);
  EXPECT_EQ(builder.flags(), asnObjId::endofrecord);

  const unsigned ids[3] = {1, 2, 3};
  EXPECT_EQ(asnObjId(3, ids, 3).flags(), asnObjId::endofrecord) << "count equal to the capacity";
  EXPECT_EQ(asnObjId(5, ids, 3).flags(), 0);
  // A source longer than the capacity is cut to fit, and the flag matches that of an exactly full
  // identifier.
  const asnObjId cut(2, ids, 3);
  EXPECT_EQ(cut.length(), 2u);
  EXPECT_EQ(cut.flags(), asnObjId::endofrecord);

  asnObjId grown{1, 2};
  // newValue counts its source in bytes, where the constructors count sub-identifiers: 12 bytes
  // are three of them, while the capacity, 4, is still in sub-identifiers.
  grown.newValue(4, ids, 12);
  EXPECT_EQ(grown.capacity(), 4u);
  EXPECT_EQ(printed(grown), ".1.2.3");
  // Without a capacity argument, the capacity becomes the new length, so it shrinks from 4 to 2.
  grown.newValue(ids, 8);
  EXPECT_EQ(printed(grown), ".1.2");
  EXPECT_EQ(grown.capacity(), 2u);
}

TEST(SnmpValues, TypedValuesCheckTheirTag) {
  const asnIntObj<int, 2> requestId(5);
  EXPECT_EQ(hex([&] {
              Bytes b(8);
              asn1ostream os(b.data(), 8);
              os << requestId;
              b.resize(os.tellp());
              return b;
            }()),
            "02 01 05");
  // The template's 64 is 0x40, the IPADDRESS tag. newValue accepts another tag without complaint;
  // the mismatch is caught when the value is written.
  asnStrObj<unsigned char, 64> agent;
  agent.newValue(nullptr, 0, STRING);  // no longer the template's tag
  // The statement runs in a child process, so the fatal check ends that process and not the test
  // run. The pattern is a regular expression matched against its error output, hence the escaped
  // parentheses.
  EXPECT_DEATH(
      {
        Bytes b(8);
        asn1ostream os(b.data(), 8);
        os << agent;
      },
      "o.type\\(\\) == TYPE");
}

}  // namespace
}  // namespace cairn
