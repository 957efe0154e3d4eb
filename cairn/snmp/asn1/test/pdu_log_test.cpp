// PDUs in the log: the header message of each type, the bindings as data,
// the line of a binding that cannot be printed, and an unknown value left
// out of an encoding.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "snmp_test_log.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace loadmod::test;
using namespace snmp_test;

// Logs the PDU, then collects what that wrote, one text per message in order. Callers compare
// against the lines of their own PDU alone, so nothing may be logged between two calls without
// being read. Each message must also carry the event id of the level asked for.
std::vector<std::string> textsOf(const snmpPdu& pdu, unsigned level = 5) {
  log_pdu(level, pdu);
  std::vector<std::string> texts;
  for (const Logged& l : allLogged()) {
    EXPECT_EQ(l.id, logEvent(int(level))) << l.text;
    texts.push_back(l.text);
  }
  return texts;
}

asnObj text(const std::string& t) {
  return asnObj(reinterpret_cast<const unsigned char*>(t.data()), unsigned(t.size()), STRING);
}

TEST(SnmpPduCodec, LoggedHeadersAndBindings) {
  in_module([] {
    be_the_event_manager();
    snmpRRPdu inform(INFORM_REQ_MSG, 3);
    inform.append(new snmpVarBind(asnObjId{1, 3, 6, 1}, text("%s%n%x")));
    // Type 6 has no header form of its own, so the line gives only the number and omits the
    // request id 3; the bindings still follow.
    EXPECT_EQ(textsOf(inform), (std::vector<std::string>{"snmp: pdu type unknown(6)", "snmp: .1.3.6.1 = %s%n%x"}))
        << "the binding's text is data, never a format";

    const unsigned enterprise[3] = {1, 3, 6};
    // The enterprise size is in octets: 3 numbers of 4 octets make 12. The address is read from
    // its most significant octet, so 0x0A010203 becomes 10.1.2.3.
    EXPECT_EQ(textsOf(snmpV1TrapPdu(enterprise, 12, 0x0A010203, 6, 1, 100)),
              (std::vector<std::string>{
                  "snmp: pdu type(TRPv1) enter(.1.3.6) ipaddr(10.1.2.3) generic(6) specific(1) time-stamp(100)"}));

    EXPECT_EQ(textsOf(snmpV2GetBulkPdu(7, 1, 10), 7),
              (std::vector<std::string>{"snmp: pdu type(GETBULK) ref-id(7) non-repeats(1) max-reps(10)"}));

    struct Case {
      unsigned char type;
      const char* name;
    };
    const Case cases[] = {{GET_REQ_MSG, "GET"}, {GETNEXT_REQ_MSG, "GETNEXT"}, {GET_RSP_MSG, "RSP"},
                          {SET_REQ_MSG, "SET"}, {TRP2_REQ_MSG, "TRPv2"},      {REPORT_REQ_MSG, "REPORT"}};
    // The values 5, 2 and 1 differ, so two swapped header fields would show in the text.
    for (const Case& c : cases)
      EXPECT_EQ(textsOf(snmpRRPdu(c.type, 5, 2, 1)),
                (std::vector<std::string>{std::string("snmp: pdu type(") + c.name +
                                          ") ref-id(5) err-status(2) err-index(1)"}));
  });
}

TEST(SnmpPduCodec, UnknownValuesAreLeftOut) {
  in_module([] {
    be_the_event_manager();
    snmpRRPdu response(GET_RSP_MSG, 1);
    response.append(new snmpVarBind(asnObjId{1, 3, 6}, asnObj(nullptr, 0, 0x47)));
    response.append(new snmpVarBind(asnObjId{1, 3, 7}, text("ok")));

    // Printing the first binding fails: its line says so.
    log_pdu(5, response);
    std::vector<std::string> texts;
    for (const Logged& l : allLogged()) texts.push_back(l.text);
    // One failed binding costs two lines, the printer's and the one that stands in for the
    // binding, and the loop then goes on to the next.
    EXPECT_EQ(texts, (std::vector<std::string>{"snmp: pdu type(RSP) ref-id(1) err-status(0) err-index(0)",
                                               "snmp: tried to write an unknown data type to standard out.",
                                               "snmp: unable to parse var-bindings", "snmp: .1.3.7 = ok"}));

    // Encoding writes the binding without its value and closes the list.
    Bytes buffer(256);
    asn1ostream os(buffer.data(), unsigned(buffer.size()));
    os << response;
    EXPECT_TRUE(os.good());
    buffer.resize(os.tellp());
    // The first binding holds 4 octets, just its name; the second holds 4 + 4 = 8. With two
    // 4-octet headers the list is 20 (0x14), and 9 + 4 + 20 gives the PDU's 33 (0x21).
    EXPECT_EQ(
        hex(buffer),
        "A2 21 02 01 01 02 01 00 02 01 00 30 82 00 14 30 82 00 04 06 02 2B 06 30 82 00 08 06 02 2B 07 04 02 6F 6B");
    EXPECT_EQ(logged().text, "snmp: tried to write an unknown data type to ASN.1 stream.");
  });
}

}  // namespace
}  // namespace cairn
