// PDUs and their codec: the classes and their handles, the decoder's loop
// over the bindings and its refusals, the encoder's cut at the buffer's end,
// the golden headers, and the printed forms.

#include "cairn/snmp/asn1/pdu.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;

// Decodes `octets` (held in an exactly sized heap array) into `pdu`.
uint32_t decodeInto(const Bytes& octets, refp<snmpPdu>& pdu) {
  // An array with no spare room lets a memory checker notice a read past the last octet, which a
  // vector's capacity could hide. Empty input still gets one octet, but the stream is told a
  // length of 0.
  std::unique_ptr<unsigned char[]> array(new unsigned char[octets.size() ? octets.size() : 1]);
  std::copy(octets.begin(), octets.end(), array.get());
  asn1istream is(array.get(), int(octets.size()));
  is >> pdu;
  return is.rdstate();
}

// The octets of `pdu` encoded into a buffer of `room`, and the state.
Bytes encoded(const snmpPdu& pdu, size_t room = 1450, uint32_t* state = nullptr, uint32_t flags = 0) {
  Bytes buffer(room);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  // Must be set before the PDU is written, because the encoder's estimate of whether a binding
  // fits depends on it.
  os.flags = flags;
  os << pdu;
  if (state) *state = os.rdstate();
  // Trims to what was written, so a PDU cut short comes back as a shorter array; `state` tells the
  // two apart.
  buffer.resize(os.tellp());
  return buffer;
}

asnObj integer(int v) {
  asnObj o;
  o.setInt(v);
  return o;
}

// The result is a bare pointer that must go straight into append(), after which the PDU owns it
// and deletes it.
snmpVarBind* binding(const asnObjId& name, const asnObj& value) { return new snmpVarBind(name, value); }

std::vector<std::string> names(const snmpPdu& pdu) {
  std::vector<std::string> out;
  for (auto en = pdu.varBinds.enumerate(); en.element(); en.next()) out.push_back(printed(en.element()->name));
  return out;
}

// A binding that says when it goes.
struct Counted : snmpVarBind {
  explicit Counted(int& gone) : gone_(gone) {}
  // Runs when the PDU deletes the binding through its base class, so the counter also proves that
  // the derived destructor is reached.
  ~Counted() override { ++gone_; }
  // Refers to the test's counter, which must outlive the PDU holding this binding.
  int& gone_;
};

constexpr uint32_t kBad = asn1_stream_state::badbit;
// Reading on at the end of the input sets both bits. It is how a message ending with its list can
// finish and is no decoding error, unlike badbit.
constexpr uint32_t kEnd = asn1_stream_state::eofbit | asn1_stream_state::failbit;

TEST(SnmpPdu, HandlesOwnThePduAndThePduItsBindings) {
  int gone = 0;
  {
    refp<snmpPdu> first = new snmpRRPdu(GET_RSP_MSG, 7);
    for (int i = 0; i < 3; ++i) first->append(new Counted(gone));
    refp<snmpPdu> second = first;
    refp<snmpPdu>& alias = first;
    first = alias;  // to itself: still held
    // Two handles, so exactly 2: a self-assignment that dropped or added a reference would show
    // here.
    EXPECT_EQ(first->references, 2u);
    first = nullptr;
    EXPECT_EQ(gone, 0) << "the second handle still holds it";
  }
  EXPECT_EQ(gone, 3) << "the last handle deleted the PDU and its three bindings";

  // A decoded Response holds its bindings in message order.
  snmpRRPdu response(GET_RSP_MSG, 9);
  for (unsigned i = 1; i <= 3; ++i) response.append(binding(asnObjId{1, 3, 6, i}, integer(int(i))));
  refp<snmpPdu> decoded;
  decodeInto(encoded(response), decoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(names(*decoded), (std::vector<std::string>{".1.3.6.1", ".1.3.6.2", ".1.3.6.3"}));
}

TEST(SnmpPdu, Constructors) {
  const asnObj empty{};
  const snmpRRPdu fromEmpty(GET_REQ_MSG, empty, empty, empty);
  // An object without a value counts as 0 in each header field.
  EXPECT_EQ(fromEmpty.requestId, 0u);
  EXPECT_EQ(fromEmpty.errorStatus, 0u);
  EXPECT_EQ(fromEmpty.errorIndex, 0u);
  const snmpV2GetBulkPdu bulk(integer(5), integer(1), integer(3));
  EXPECT_EQ(bulk.requestId, 5u);
  EXPECT_EQ(bulk.nonRepeaters, 1u);
  EXPECT_EQ(bulk.maxRepetitions, 3u);
  EXPECT_EQ(requestIdOf(bulk), 5u);
  EXPECT_EQ(requestIdOf(snmpRRPdu(GET_REQ_MSG, 77)), 77u);
  // The type number alone does not promise a request id: this object is a plain snmpPdu without
  // that field, so the answer is 0.
  EXPECT_EQ(requestIdOf(snmpPdu(TRP2_REQ_MSG)), 0u) << "a bare carrier of bindings";

  const unsigned enterprise[7] = {1, 3, 6, 1, 4, 1, 32473};
  const snmpV1TrapPdu trap(enterprise, 28, 0x0A000001, 6, 1, 100);
  // The constructor takes octets, length() gives numbers: 28 / 4 = 7.
  EXPECT_EQ(trap.enterprise.length(), 7u);
  EXPECT_EQ(hex(Bytes(trap.agentAddress.data(), trap.agentAddress.data() + trap.agentAddress.length())), "0A 00 00 01");
  EXPECT_EQ(trap.agentAddress.type(), IPADDRESS);
  EXPECT_EQ(trap.genericTrap, 6u);
  EXPECT_EQ(trap.specificTrap, 1u);
  EXPECT_EQ(trap.timeStamp, 100u);

  const unsigned nine[9] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  // Room for 20 numbers with 9 in use; a binding copies the 9 and leaves the spare room behind.
  const asnObjId roomy(20, nine, 9);
  const snmpVarBind copied(roomy, asnObj());
  EXPECT_EQ(copied.name.length(), 9u);
  EXPECT_EQ(copied.name.capacity(), 9u) << "only the identifier proper";
  const snmpVarBind withId(roomy, asnObjId{1, 3, 6});
  EXPECT_EQ(withId.value.type(), OBJID);
  EXPECT_EQ(printed(withId.value), ".1.3.6");
}

TEST(SnmpPduCodec, DecodingRequestsAndItsRefusals) {
  // A GetRequest of two bindings: the loop ends at the list's end, the
  // stream good.
  refp<snmpPdu> pdu;
  // The list declares 0x10 = 16 octets, two bindings of 8. The FF after it belongs to no PDU; it
  // keeps the input from ending with the list, which is why the state is 0 and not kEnd.
  EXPECT_EQ(decodeInto(bytesOf("A0 1B 02 01 05 02 01 00 02 01 00 30 10"
                               "30 06 06 02 2B 06 05 00 30 06 06 02 2B 07 05 00"
                               "FF"),
                       pdu),
            0u);
  ASSERT_TRUE(pdu);
  EXPECT_EQ(pdu->type, GET_REQ_MSG);
  EXPECT_EQ(static_cast<snmpRRPdu&>(*pdu).requestId, 5u);
  EXPECT_EQ(names(*pdu), (std::vector<std::string>{".1.3.6", ".1.3.7"}));

  // An empty binding list that ends the message: no bindings, no badbit.
  refp<snmpPdu> empty;
  EXPECT_EQ(decodeInto(bytesOf("A1 0B 02 01 05 02 01 00 02 01 00 30 00"), empty), kEnd);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->varBinds.count, 0u);

  struct Refused {
    const char* octets;
    const char* why;
  };
  const Refused refused[] = {
      {"A9 0B 02 01 05 02 01 00 02 01 00 30 00", "type 9"},
      {"A2 00", "an empty context item"},
      {"30 0B 02 01 05 02 01 00 02 01 00 30 00", "no context item"},
  };
  for (const Refused& r : refused) {
    refp<snmpPdu> held = new snmpRRPdu(GET_RSP_MSG, 99);
    snmpPdu* before = held.get();
    EXPECT_TRUE(decodeInto(bytesOf(r.octets), held) & kBad) << r.why;
    // The handle is replaced only after the PDU's type is recognised, so a refusal before that
    // leaves the caller's old PDU. After badbit a non-null handle therefore need not hold the new
    // message.
    EXPECT_EQ(held.get(), before) << r.why << ": the handle keeps its PDU";
  }

  // A v1 trap whose agent address is an OCTET STRING fails and is taken.
  refp<snmpPdu> trap;
  EXPECT_TRUE(decodeInto(bytesOf("A4 16 06 03 2B 06 01 04 04 0A 00 00 01 02 01 06 02 01 01 43 01 64 30 00"), trap) &
              kBad);
  ASSERT_TRUE(trap);
  EXPECT_EQ(trap->type, TRP_REQ_MSG);
  // The enterprise precedes the bad address and stays decoded.
  EXPECT_EQ(printed(static_cast<snmpV1TrapPdu&>(*trap).enterprise), ".1.3.6.1");

  // A binding whose name is no identifier fails and stays, partly filled.
  refp<snmpPdu> broken;
  EXPECT_TRUE(decodeInto(bytesOf("A3 13 02 01 05 02 01 00 02 01 00 30 08 30 06 04 02 2B 06 05 00"), broken) & kBad);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->varBinds.count, 1u);

  // A binding whose declared length is not consumed exactly: badbit.
  refp<snmpPdu> overlong;
  // The binding declares 7 octets, but the name takes 4 and the NULL 2, which leaves one over.
  EXPECT_TRUE(decodeInto(bytesOf("A0 14 02 01 05 02 01 00 02 01 00 30 09 30 07 06 02 2B 06 05 00 00"), overlong) &
              kBad);
}

TEST(SnmpPduCodec, WholePdusAndPdusCutShort) {
  // The stream's state alone cannot decide this: the second message, whole, ends in eofbit and
  // failbit because its empty list closes the input. The third differs from it only in a list
  // length of 10 with nothing behind it, and must count as cut.
  const std::pair<const char*, bool> cases[] = {
      {"A0 1B 02 01 05 02 01 00 02 01 00 30 10 30 06 06 02 2B 06 05 00 30 06 06 02 2B 07 05 00", true},
      {"A1 0B 02 01 05 02 01 00 02 01 00 30 00", true},
      {"A1 0B 02 01 05 02 01 00 02 01 00 30 0A", false},
      {"A0 1B 02 01 05 02 01 00 02 01 00 30 10 30 06 06 02 2B 06 05 00 30 06 06 02", false},
      {"A0 1B 02 01 05 02 01 00 02 01 00 30 10 30 06 06 02 2B 06", false},
      {"A0 1B 02 01 05 02 01", false},
      {"A9 0B 02 01 05 02 01 00 02 01 00 30 00", false},
  };
  for (const auto& [octets, whole] : cases) {
    const Bytes b = bytesOf(octets);
    std::unique_ptr<unsigned char[]> array(new unsigned char[b.size()]);
    std::copy(b.begin(), b.end(), array.get());
    asn1istream is(array.get(), int(b.size()));
    refp<snmpPdu> pdu;
    is >> pdu;
    EXPECT_EQ(decodedWhole(is, pdu), whole) << octets;
  }
}

TEST(SnmpPduCodec, GoldenHeaders) {
  snmpV2GetBulkPdu bulk(5, 1, 3);
  bulk.append(binding(asnObjId{1, 3}, asnObj(nullptr, 0, NULLTYPE)));
  // The name 1.3 packs into one octet, 40 * 1 + 3 = 43 (0x2B). The PDU's length 0x16 is 9 for the
  // numbers, 4 for the list header and 9 for the binding.
  EXPECT_EQ(hex(encoded(bulk)), "A5 16 02 01 05 02 01 01 02 01 03 30 82 00 09 30 82 00 05 06 01 2B 05 00")
      << "GetBulk: three INTEGERs";

  const unsigned enterprise[3] = {1, 3, 6};
  const snmpV1TrapPdu trap(enterprise, 12, 0x0A000001, 6, 1, 100);
  EXPECT_EQ(hex(encoded(trap)), "A4 17 06 02 2B 06 40 04 0A 00 00 01 02 01 06 02 01 01 43 01 64 30 82 00 00")
      << "the v1 trap: its time stamp as TimeTicks";

  const snmpRRPdu negative(GET_RSP_MSG, 0xFFFFFFFF, 2, 1);
  // As a signed number the id 0xFFFFFFFF is -1, which needs the single content octet FF.
  EXPECT_EQ(hex(encoded(negative)), "A2 0D 02 01 FF 02 01 02 02 01 01 30 82 00 00")
      << "the header numbers as signed contents";

  // Type 9: failbit, nothing more than its opened item.
  uint32_t state = 0;
  const snmpRRPdu nine(9, 1);
  EXPECT_EQ(hex(encoded(nine, 64, &state)), "A9 00 00 00");
  EXPECT_EQ(state, asn1_stream_state::failbit);
}

TEST(SnmpPduCodec, AResponseThatDoesNotFitIsCutAtABinding) {
  snmpRRPdu response(GET_RSP_MSG, 1);
  const std::string text(40, 'x');
  for (unsigned i = 1; i <= 20; ++i)
    response.append(binding(asnObjId{1, 3, 6, 1, 4, 1, 32473, i},
                            asnObj(reinterpret_cast<const unsigned char*>(text.data()), 40, STRING)));
  // A binding takes 4 octets of header, 11 of name and 42 of value, 57 in all, so the twenty need
  // 1140 and fit in the default room of 1450.
  const Bytes whole = encoded(response);
  for (size_t room : {size_t(200), size_t(333), whole.size() - 1}) {
    // The rooms end the list early, in the middle, and one octet short of the whole.
    uint32_t state = 0;
    const Bytes cut = encoded(response, room, &state);
    EXPECT_EQ(state, asn1_stream_state::failbit) << room << ": failbit, not badbit";
    refp<snmpPdu> back;
    EXPECT_FALSE(decodeInto(cut, back) & kBad) << room << ": a well-formed PDU";
    ASSERT_TRUE(back);
    EXPECT_GT(back->varBinds.count, 0u);
    EXPECT_LT(back->varBinds.count, 20u) << room;
  }
  uint32_t state = 0;
  EXPECT_EQ(encoded(response, whole.size(), &state), whole);
  EXPECT_EQ(state, 0u);

  // With privacy pending every estimate is 8 octets larger: a room that
  // holds one binding without it holds none with it.
  snmpRRPdu one(GET_RSP_MSG, 1);
  one.append(binding(asnObjId{1, 3, 6}, integer(1)));
  // This is 26 octets, fewer than the room the encoder asks for, since it goes by an estimate made
  // before writing.
  const size_t exact = encoded(one).size();
  // The binding's estimate: offset 17 + name 5 + 4 + value 3 = 29, so it
  // needs a room of 30.
  EXPECT_EQ(encoded(one, 30, &state).size(), exact);
  EXPECT_EQ(state, 0u);
  refp<snmpPdu> back;
  // The estimate is now 29 + 8 = 37 and must stay below the room: 37 refuses the binding, 38 takes
  // it. The refused one still leaves a PDU with an empty list.
  decodeInto(encoded(one, 30 + 7, &state, asn1ostream::privacyPending), back);
  EXPECT_EQ(state, asn1_stream_state::failbit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->varBinds.count, 0u);
  encoded(one, 30 + 8, &state, asn1ostream::privacyPending);
  EXPECT_EQ(state, 0u);
}

TEST(SnmpPduCodec, PrintedForms) {
  snmpRRPdu get(GET_REQ_MSG, 5);
  get.append(binding(asnObjId{1, 3, 6, 1, 2, 1, 1, 3, 0}, asnObj(nullptr, 0, NULLTYPE)));
  get.append(binding(asnObjId{1, 3, 6, 1, 2, 1, 1, 5, 0}, integer(-3)));
  std::ostringstream out;
  EXPECT_EQ(print_snmp_pdu(out, &get), 0);
  // print_snmp_pdu ends with an empty line, which the forms compared through printed() below do
  // not have.
  EXPECT_EQ(out.str(),
            "pduType(GET_REQ_MSG)\n"
            "request-id(5), error-status(0), error-index(0)\n"
            "var-bind list:\n"
            ".1.3.6.1.2.1.1.3.0 = Null\n"
            ".1.3.6.1.2.1.1.5.0 = -3\n"
            "\n");

  EXPECT_EQ(printed(snmpV2GetBulkPdu(7, 1, 10)),
            "pduType(GETBULK_REQ_MSG), request-id(7), non-repeats(1), max-repetitions(10)\nvar-bind list:\n");

  const unsigned enterprise[7] = {1, 3, 6, 1, 4, 1, 32473};
  EXPECT_EQ(printed(snmpV1TrapPdu(enterprise, 28, 0x0A000001, 6, 1, 100)),
            "pduType(TRP_REQ_MSG)\n"
            "enterprise(.1.3.6.1.4.1.32473)\n"
            "ip-address(10.0.0.1)\n"
            "generic(6)\n"
            "specific(1)\n"
            "time-stamp(100)\n"
            "var-bind list:\n");
  // The same id that is encoded as -1 prints as 4294967295.
  EXPECT_EQ(printed(snmpRRPdu(REPORT_REQ_MSG, 0xFFFFFFFF)),
            "pduType(REPORT_REQ_MSG)\nrequest-id(4294967295), error-status(0), error-index(0)\nvar-bind list:\n")
      << "numbers unsigned";
}

}  // namespace
}  // namespace cairn
