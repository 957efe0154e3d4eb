// SNMP values: what writing and printing a value of an unknown type log.

#include <gtest/gtest.h>

#include <sstream>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "snmp_test_log.h"

namespace cairn {
namespace {

using namespace loadmod::test;
using namespace snmp_test;

TEST(SnmpValues, UnknownTypesAreLoggedAndLeftOut) {
  in_module([] {
    be_the_event_manager();
    // An empty value whose tag 0x47 neither the encoder nor the printer knows.
    const asnObj unknown(nullptr, 0, 0x47);
    unsigned char buffer[8] = {};
    asn1ostream os(buffer, sizeof buffer);
    os << unknown;
    // The stream gives no sign that a value was dropped: its state is good and its position 0, so
    // the log entry is the only trace.
    EXPECT_TRUE(os.good()) << "the stream stays as it was";
    EXPECT_EQ(os.tellp(), 0u);
    Logged l = logged();
    EXPECT_EQ(l.id, 0x3D0003u) << "level 3";
    EXPECT_EQ(l.text, "snmp: tried to write an unknown data type to ASN.1 stream.");

    std::ostringstream out;
    out << unknown;
    EXPECT_EQ(out.str(), "");
    // Writing logs at level 3 but printing at level 5, and the level is the low part of the event
    // id.
    l = logged();
    EXPECT_EQ(l.id, 0x3D0005u) << "level 5";
    EXPECT_EQ(l.text, "snmp: tried to write an unknown data type to standard out.");

    out << asnObj(nullptr, 0, NULLTYPE);
    // Id 0 is what logged() gives when no message is waiting.
    EXPECT_EQ(logged().id, 0u) << "known types log nothing";
  });
}

}  // namespace
}  // namespace cairn
