// Interface indexes: the number forms, interface names against the
// provisioned appliance (eth.1.2, vlan.sales, lag.uplink.2,
// ip.tenant1:default, corral.tenant1), the choice lists, the encodings and
// the connection type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_cdb.h"
#include "ose/test_kernel.h"
#include "provisioned.h"
#include "provisioning.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/types/ifindex.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::hex;

// The flag brings in the provisioned rows, so names such as tenant1:web and vlan.sales can be
// resolved. A body run without it starts with none of them.
void provisioned(const std::function<void()>& body) { test::with_store(body, true); }

// No iterator is passed, so the text has to come from the word and the store alone, without a row
// or a request's context to help.
std::string print(smdb_type& type, uint32_t word) {
  const LayerIfIndex v{word};
  return type.toString(&v, nullptr);
}

struct Parsed {
  bool accepted;
  uint32_t word;
};

// The word is returned even for a refused text, because a refusal may leave the target as it was
// or overwrite it with 0xFFFFFFFF. A non-zero initial tells the two apart, and also shows which
// bits a successful parse leaves standing.
Parsed parse(smdb_type& type, const std::string& text, uint32_t initial = 0) {
  LayerIfIndex v{initial};
  const bool accepted = type.fromString(&v, text);
  return {accepted, v.word};
}

// The top four bits choose the prefix. For ip the next twelve hold the first number and the low
// twelve the second, marked present by 0x1000: 0x40031005 splits into 4, 003, 1, 005 and reads
// ip.3.5. For eth the same twelve bits split into four and eight, so 0x81021003 is 8, 1, 02, 1,
// 003 and reads eth.1.2.3.
TEST(IfIndexNumbers, NumberFormNames) {
  struct Case {
    uint32_t word;
    const char* name;
  };
  // A trailing zero number is dropped, so 0x81000000 is eth.1 and 0x80000000 just eth, but a zero
  // before another number is kept, as in eth.0.5. Loopback prints no number whatever its other
  // bits hold.
  const Case cases[] = {{0x40030000, "ip.3"},       {0x40031005, "ip.3.5"},    {0x81020000, "eth.1.2"},
                        {0x81000000, "eth.1"},      {0x80000000, "eth"},       {0xA0000000, "loopback"},
                        {0x00050000, "layerMgr.5"}, {0x80050000, "eth.0.5"},   {0x90040000, "vlanMod.4"},
                        {0x71000000, "ethMgmt.1"},  {0x81021003, "eth.1.2.3"}, {0xA0030000, "loopback"},
                        {0xA1000000, "loopback"}};
  for (const Case& c : cases) {
    std::unique_ptr<char[]> name = allocIfName(LayerIfIndex{c.word});
    // Stops at the first word without a name, before the pointer is compared as text, and reports
    // that word in hex.
    ASSERT_NE(name, nullptr) << std::hex << c.word;
    EXPECT_STREQ(name.get(), c.name);
  }
  // A prefix value without a name gives null, not an empty text, so a caller has to test the
  // pointer before using it.
  EXPECT_EQ(allocIfName(LayerIfIndex{0xB0000000}), nullptr);
}

// The bounds follow from the bit fields: twelve bits allow ip numbers up to 4095, four bits allow
// a first eth number up to 15 and eight bits a second up to 255. One more in any of these places
// is refused instead of spilling into the neighbouring field.
TEST(IfIndexNumbers, ParsingNumberForms) {
  struct Case {
    const char* text;
    uint32_t word;
  };
  // Refusal is reported in the word itself, so a caller has to compare with this value;
  // parseIfName has no separate success flag.
  const uint32_t bad = 0xFFFFFFFF;
  // Blanks and a plus sign before a number pass, while a minus, trailing characters or a missing
  // number do not. Prefixes are case-sensitive. Text after "loopback." is ignored, and layerMgr
  // can be printed but not parsed.
  const Case cases[] = {
      {"ip.3.5", 0x40031005},
      {"eth.1.2", 0x81020000},
      {"vlanMod.4", 0x90040000},
      {"eth.0.5", 0x80050000},
      {"eth.15", 0x8F000000},
      {"ip. 7", 0x40070000},
      {"ip.+7", 0x40070000},
      {"loopback.x", 0xA0000000},
      {"ethMgmt.3", 0x73000000},
      {"ip.4095.4095", 0x4FFF1FFF},
      {"eth", bad},
      {"ip", bad},
      {"ethMgmt.1.2", bad},
      {"eth.16", bad},
      {"eth.1.256", bad},
      {"ip.4096", bad},
      {"ip.3.4096", bad},
      {"layerMgr.1", bad},
      {"ip.-1", bad},
      {"ip.3x", bad},
      {"ip.", bad},
      {"IP.3", bad},
      {"", bad},
      {"ip.99999999999999999999", bad},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIfName(c.text).word, c.word) << c.text;
  EXPECT_EQ(parseIfName(nullptr).word, bad);
}

// Each pair is checked both ways, so a text listed here must be exactly what the printer produces
// for its word, not merely something the parser accepts.
TEST(IfIndexNames, PrintAndParseAgainstTheProvisioning) {
  provisioned([] {
    struct Case {
      const char* text;
      uint32_t word;
    };
    // What follows the prefix is looked up as a name even when it is made of digits: vlan.12 gives
    // 0x501E0000, whose index is 0x01E, or 30, so 12 is the name of that VLAN and not its index.
    const Case cases[] = {
        {"eth.1.2", 0x81020000},
        {"vlan.sales", 0x50140000},
        {"vlan.blue.3", 0x500A1003},
        {"vlan.12", 0x501E0000},
        {"lag.uplink", 0x60010000},
        {"lag.uplink.2", 0x60011002},
        {"ip.tenant1:default", 0x40020000},
        {"sock.vs1:vr2", 0x30050000},
        {"corral.tenant1", 0x10010000},
        {"loopback", 0xA0000000},
    };
    for (const Case& c : cases) {
      const Parsed p = parse(smdb_type_IfIndex_instance, c.text);
      EXPECT_TRUE(p.accepted) << c.text;
      EXPECT_EQ(p.word, c.word) << c.text;
      EXPECT_EQ(print(smdb_type_IfIndex_instance, c.word), c.text);
    }
  });
}

TEST(IfIndexNames, WhatDoesNotReadBack) {
  provisioned([] {
    // A numbered vRouter prints by name, and then its interface number is
    // taken as part of the vRouter name.
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x40031005), "ip.tenant1:web.5");
    EXPECT_FALSE(parse(smdb_type_IfIndex_instance, "ip.tenant1:web.5").accepted);
    // No vRouter has index 9, so the number form is the fallback. The interface number 5 is
    // printed in either form.
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x40091005), "ip.9.5");
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x80000000), "eth");
    EXPECT_FALSE(parse(smdb_type_IfIndex_instance, "eth").accepted);
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x00050000), "layerMgr.5");
    EXPECT_FALSE(parse(smdb_type_IfIndex_instance, "layerMgr.5").accepted);
    // A prefix value that has no name falls back to the whole word in plain hex, where allocIfName
    // would give null.
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0xB0000000), "b0000000");
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x50630000), "vlan.99");  // no VLAN 99
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x60090000), "lag.9");    // no LAG 9
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0x10090000), "corral.9");
  });
}

TEST(IfIndexNames, SpecialTextsAndRefusals) {
  provisioned([] {
    // Zero is the one word the two types print differently, yet each of them reads both spellings.
    // Parsing over an initial 5 shows that the target is really cleared.
    EXPECT_EQ(print(smdb_type_IfIndex_instance, 0), "0");
    EXPECT_EQ(print(smdb_type_vRouterIfIndex_instance, 0), "unspecified");
    for (smdb_type* type : {&smdb_type_IfIndex_instance, &smdb_type_vRouterIfIndex_instance})
      for (const char* text : {"0", "unspecified"}) EXPECT_EQ(parse(*type, text, 5).word, 0u) << text;
    // The vSwitch interface keeps the target's low half.
    EXPECT_EQ(parse(smdb_type_IfIndex_instance, "corral.system", 0x1234).word, 0x10001234u);
    // The same holds for a vRouter interface: 0x4005 is written above the 0x0042 already there. A
    // caller that wants a clean word must therefore start from zero, as parse does by default.
    EXPECT_EQ(parse(smdb_type_IfIndex_instance, "ip.vs1:vr2", 0x00000042).word, 0x40050042u);
    struct Case {
      const char* text;
      uint32_t left;  // what the target holds afterwards
    };
    // A known prefix with a name that cannot be resolved leaves the target alone, here at 7. A
    // number out of range or an unknown prefix stores 0xFFFFFFFF as well as failing. In
    // ip.tenant1:default.5 the whole of "default.5" is taken as the vRouter name, so it belongs to
    // the first group.
    const Case refused[] = {
        {"corral.x", 7},
        {"ip.nosuch:vr", 7},
        {"vlan.green", 7},
        {"vlan.blue.x", 7},
        {"lag.spare", 7},
        {"ip.tenant1:default.5", 7},
        {"vlan.blue.4096", 0xFFFFFFFF},
        {"bogus", 0xFFFFFFFF},
    };
    for (const Case& c : refused) {
      const Parsed p = parse(smdb_type_IfIndex_instance, c.text, 7);
      EXPECT_FALSE(p.accepted) << c.text;
      EXPECT_EQ(p.word, c.left) << c.text;
    }
  });
}

TEST(IfIndexEncodings, LoopbackSentAsTheRequestsVRouter) {
  provisioned([] {
    // Field 4 holds the loopback, and the context is vSwitch 1, vRouter 3. That 3 is the number
    // expected in the signal form below.
    test::row_op refs = test::keyed_row(test::vRouterRefs, 1u << 8 | 3, {"r1", "", "", "", "loopback"});
    EXPECT_EQ(test::bytesOf(refs->row().toCDB(4, *refs.it)), hex("A0000000"));
    EXPECT_EQ(test::bytesOf(refs->row().toSignal(4, *refs.it)), hex("A0030000"));
    EXPECT_EQ(refs->row().toString(4), "loopback");
    // The order of these calls matters. toSignal writes the vRouter into the row's own value, so
    // the saved form, A0000000 before, is A0030000 from then on, while the text stays the same.
    EXPECT_EQ(test::bytesOf(refs->row().toCDB(4, *refs.it)), hex("A0030000"));
    test::Value v(smdb_type_IfIndex_instance, "eth.1.2");
    EXPECT_EQ(v.bytes(), hex("81020000"));
    // Three bytes are refused; the encoding is exactly one four-byte word.
    EXPECT_FALSE(v.fromBytes(hex("810200")));
    EXPECT_TRUE(smdb_type_IfIndex_instance == smdb_type_vRouterIfIndex_instance);
    EXPECT_TRUE(smdb_type_vRouterIfIndex_instance == smdb_type_IfIndex_instance);
    EXPECT_FALSE(smdb_type_IfIndex_instance == smdb_type_ConnIfIndex_instance);
  });
}

// next() has to succeed before the accessors describe an entry, and it returns false once the
// matches for that table and field run out. One field may draw on several choice tables, as the
// two entries for vlanIfView show.
TEST(IfIndexChoices, TheMapOfChoiceTables) {
  choiceTableMapIterator vlanIf("vlanIfView", 3);
  EXPECT_TRUE(vlanIf.next());
  EXPECT_EQ(vlanIf.getFieldIndex(), 0u);
  EXPECT_TRUE(vlanIf.next());
  EXPECT_EQ(vlanIf.getFieldIndex(), 1u);
  EXPECT_FALSE(vlanIf.next());
  choiceTableMapIterator own("vRouterRefs", 4);
  EXPECT_TRUE(own.next());
  EXPECT_EQ(own.getChoiceTable(), &test::vRouterRefs);
  EXPECT_EQ(own.getFieldIndex(), 4u);
  EXPECT_FALSE(own.next());
  // The search includes its starting position: from 9 it finds entry 9 itself, and from 10 nothing
  // is left, which gives -1.
  EXPECT_EQ(choiceTableMapIterator::findNextEntry("vlanIfView", 0, 9), 9);
  EXPECT_EQ(choiceTableMapIterator::findNextEntry("vlanIfView", 0, 10), -1);

  EXPECT_TRUE(smdb_type_IfIndex_instance.isExtended(test::ipIfAddr, 0));
  EXPECT_TRUE(smdb_type_IfIndex_instance.isExtended(test::vRouterRefs, 4));
  EXPECT_TRUE(smdb_type_IfIndex_instance.isExtended(test::ipIfAdd, 0));
}

TEST(IfIndexChoices, InterfacesConfiguredElsewhere) {
  provisioned([] {
    const uint32_t context = 1u << 8 | 2;
    // The rows are created out of order on purpose, so the expected list below cannot simply
    // reflect the order of creation.
    for (const char* name : {"vlan.sales", "eth.1.2", "ip.vs1:vr2", "vlan.blue"})
      ASSERT_EQ(test::create_row(test::ipIfAdd, context, {name})->result(), CAIRN_SUCCESS) << name;
    test::row_op addr = test::keyed_row(test::ipIfAddr, context, {});
    std::vector<std::string> choices, helps;
    EXPECT_TRUE(smdb_type_IfIndex_instance.haveChoices("", choices, helps, addr.it.get(), 0, token::completion));
    // Choices come in ascending order of the word: 0x40050000, 0x500A0000, 0x50140000, 0x81020000.
    EXPECT_EQ(choices, (std::vector<std::string>{"ip.vs1:vr2", "vlan.blue", "vlan.sales", "eth.1.2"}));
    EXPECT_EQ(helps.size(), 4u);
    // The typed prefix is matched without regard to case. The vectors still hold the previous
    // answer, so the two-element result also shows that choices are replaced and not appended to.
    EXPECT_TRUE(smdb_type_IfIndex_instance.haveChoices("VLAN", choices, helps, addr.it.get(), 0, token::help));
    EXPECT_EQ(choices, (std::vector<std::string>{"vlan.blue", "vlan.sales"}));
    // Choices are offered for completion and help but not for usage, and without an iterator there
    // is no row to take a context from.
    EXPECT_FALSE(smdb_type_IfIndex_instance.haveChoices("", choices, helps, addr.it.get(), 0, token::usage));
    EXPECT_FALSE(smdb_type_IfIndex_instance.haveChoices("", choices, helps, nullptr, 0, token::completion));
  });
}

TEST(IfIndexChoices, AVRouterInterfaceOffersLoopbackAndOtherVSwitches) {
  provisioned([] {
    // A row of vRouter tenant1:default, its vRouter interface field.
    test::row_op refs = test::keyed_row(test::vRouterRefs, 1u << 8 | 2, {"r1"});
    std::vector<std::string> choices, helps;
    // The typed text does not narrow this list: "zzz" matches none of the names and still all of
    // them are returned. The vRouters of the row's own vSwitch, tenant1, are left out.
    EXPECT_TRUE(
        smdb_type_vRouterIfIndex_instance.haveChoices("zzz", choices, helps, refs.it.get(), 5, token::completion));
    EXPECT_EQ(choices, (std::vector<std::string>{"unspecified", "ip.vs1:vr0", "ip.system:management", "ip.vs1:default",
                                                 "ip.vs1:vr2", "loopback"}));
    // In a row that names vSwitch vs1 only its vRouters are offered.
    test::row_op vs1 = test::keyed_row(test::vRouterRefs, 1u << 8 | 2, {"r2", "vs1"});
    EXPECT_TRUE(smdb_type_vRouterIfIndex_instance.haveChoices("", choices, helps, vs1.it.get(), 5, token::help));
    EXPECT_EQ(choices,
              (std::vector<std::string>{"unspecified", "ip.vs1:vr0", "ip.vs1:default", "ip.vs1:vr2", "loopback"}));
  });
}

// A pair is two words of four bytes, one after the other, with each half read and printed as a
// single interface.
TEST(ConnIfIndex, PairsOfInterfaces) {
  provisioned([] {
    struct Case {
      const char* text;
      const char* bytes;
      const char* printed;
    };
    // An absent or empty second half is stored as zero and not printed, so "eth.1.2/" reads back
    // as "eth.1.2". A zero first half must be printed as 0, or the second would be taken for the
    // first.
    const Case cases[] = {
        {"eth.1.2/eth.1.3", "81020000 81030000", "eth.1.2/eth.1.3"},
        {"eth.1.2/", "81020000 00000000", "eth.1.2"},
        {"eth.1.2", "81020000 00000000", "eth.1.2"},
        {"0/vlan.sales", "00000000 50140000", "0/vlan.sales"},
    };
    for (const Case& c : cases) {
      test::Value v(smdb_type_ConnIfIndex_instance, c.text);
      EXPECT_TRUE(v.parsed()) << c.text;
      EXPECT_EQ(v.bytes(), hex(c.bytes)) << c.text;
      EXPECT_EQ(v.text(), c.printed);
    }
    // One bad half refuses the whole text, whichever side it is on. A bare eth is refused here
    // just as it is for a single interface.
    for (const char* text : {"eth/eth.1.2", "eth.1.2/eth", "unspecified/x"})
      EXPECT_FALSE(test::Value(smdb_type_ConnIfIndex_instance, text).parsed()) << text;
    test::Value a(smdb_type_ConnIfIndex_instance, "eth.1.2/eth.1.3"), b(smdb_type_ConnIfIndex_instance, "eth.1.2");
    // The first words are equal, so the second decides: the missing interface counts as 0 and
    // sorts before 0x81030000.
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(b.fromBytes(hex("81020000 81030000")));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(b.fromBytes(hex("81020000")));

    test::row_op refs = test::keyed_row(test::vRouterRefs, 1u << 8 | 3, {"r1"});
    // Both halves are loopbacks, to show that the request's vRouter 3 is put into each of them and
    // not just the first.
    smdb_type_ConnIfIndex loops{{0xA0000000}, {0xA0000000}};
    EXPECT_EQ(test::bytesOf(smdb_type_ConnIfIndex_instance.toSignal(&loops, *refs.it)), hex("A0030000 A0030000"));
  });
}

}  // namespace
}  // namespace cairn
