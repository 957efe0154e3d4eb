// Layer descriptors and the layers' helpers that need no kernel: the layer
// types strata knows, their stacking rules, the process and interface
// names, the address-range parser and the text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strata/layer/ifTableMib.h"
#include "strata/layer/layer_descr.h"
#include "strata/layer/layer_util.h"

namespace strata {
namespace {

// Callers use this where a type is expected to have a descriptor; the null answers for kIpsec and
// kLayerMgr are checked on ld_find itself.
const LayerDescr& descr(LayerType type) {
  const LayerDescr* d = LayerDescr::ld_find(type);
  EXPECT_NE(d, nullptr) << int(type);
  return *d;
}

// Walks up to the zero that ends the list and writes a space after each number, so {8, 7, 6, 0}
// becomes "8 7 6 ". A null list and one that holds only the zero both give an empty string.
std::string list(const LayerType* types) {
  std::string text;
  for (; types && *types; ++types) text += std::to_string(int(*types)) + " ";
  return text;
}

TEST(LayerDescr, TheNineTypesOfStrata) {
  struct Case {
    LayerType type;
    const char* name;
    LayerClass layerClass;
    bool shared, dynUp, dynDn;
    const char* up;
    const char* down;
    const char* descrStart;
  };
  // The up and down columns hold the output of list(), so the order of the types counts and the
  // trailing space is part of the expected text. An empty column stands for a null or an empty
  // list alike.
  const Case cases[] = {
      {kCorral, "corral", kNetworkClass, false, false, true, "", "4 ", "The CORRAL layer implements"},
      {kSock, "sock", kSocketClass, false, false, false, "", "4 ", "The Socket layer supports"},
      {kIp, "ip", kNetworkClass, false, false, true, "3 2 ", "1 4 5 6 8 7 10 ", "The Virtual IP Router layer"},
      {kVlan, "vlan", kNetworkClass, true, false, true, "4 ", "8 7 6 ", "The Virtual LAN (VLAN) layer"},
      {kLag, "lag", kLinkClass, false, true, true, "4 5 ", "8 ", "The Ethernet Logical Aggregation"},
      {kEthMgmt, "ethMgmt", kLinkClass, false, false, false, "4 ", "", "The Ethernet Management layer respresents"},
      {kEth, "eth", kLinkClass, true, true, false, "4 5 6 ", "", "The Ethernet layer respresents"},
      {kVlanMod, "vlanMod", kNetworkClass, true, false, true, "4 ", "8 7 6 ", "The Virtual LAN (VLAN) layer"},
      {kLoopback, "loopback", kLinkClass, false, false, false, "4 ", "", ""},
  };
  // The loop looks up only the types named in the table, so this count is what fails when a
  // descriptor is added without a row here.
  EXPECT_EQ(LayerDescr::ld_layerDescrList().size(), std::size(cases));
  for (const Case& c : cases) {
    const LayerDescr& d = descr(c.type);
    EXPECT_STREQ(d.ld_name, c.name);
    EXPECT_EQ(d.ld_class, c.layerClass) << c.name;
    EXPECT_EQ(d.ld_sharedProc, c.shared) << c.name;
    EXPECT_EQ(d.ld_dynUplinks, c.dynUp) << c.name;
    EXPECT_EQ(d.ld_dynDnlinks, c.dynDn) << c.name;
    EXPECT_EQ(list(d.ld_allowedUp), c.up) << c.name;
    EXPECT_EQ(list(d.ld_allowedDn), c.down) << c.name;
    // Compares only as many characters as the row gives. For loopback that is zero, so its row
    // accepts whatever text the descriptor has.
    EXPECT_EQ(std::strncmp(d.ld_descr, c.descrStart, std::strlen(c.descrStart)), 0) << c.name;
    EXPECT_EQ(d.ld_printLevel, 6);
  }
  // Both are values of LayerType without a descriptor, so code that looks up a type taken from
  // outside has to expect null.
  EXPECT_EQ(LayerDescr::ld_find(kIpsec), nullptr) << "a name only";
  EXPECT_EQ(LayerDescr::ld_find(kLayerMgr), nullptr);
  // The loop pins only the opening words of a description; this pins one of them to its last
  // character.
  EXPECT_STREQ(descr(kEthMgmt).ld_descr,
               "The Ethernet Management layer respresents an out-of-band Ethernet datalink and port. The Ethernet "
               "management port is restricted to the System Mgt Realm");
}

// The part before the dot must match a whole name, case included. "vlanMod.2" is cut to "vlanMod"
// and does not stop at vlan, "lag5" has no dot and matches nothing, and ".ip" leaves an empty
// name, which finds nothing either.
TEST(LayerDescr, FindsByTheNameBeforeTheFirstDot) {
  struct Case {
    const char* name;
    const char* found;
  };
  const Case cases[] = {{"ip.0.3", "ip"},   {"ip", "ip"},      {"IP", nullptr},   {"vlanMod.2", "vlanMod"},
                        {"vlan", "vlan"},   {"", nullptr},     {".ip", nullptr},  {"ethMgmt.0.1", "ethMgmt"},
                        {"eth.1.2", "eth"}, {"lag5", nullptr}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    const LayerDescr* d = LayerDescr::ld_find(c.name);
    // EXPECT_STREQ takes two null pointers as equal and null against text as different, so the
    // rows that expect no descriptor need no branch of their own.
    EXPECT_STREQ(d ? d->ld_name : nullptr, c.found) << (c.name ? c.name : "(none)");
  }
}

// The verdicts follow from two lists: the upper layer's down list must hold the lower type, and
// the lower layer's list on the side `dir` must hold the upper type. Corral (1) over ip (4) passes
// as a downlink because ip's down list starts with 1, and fails as an uplink because ip's up list
// is "3 2 ".
TEST(LayerDescr, StackingRules) {
  struct Case {
    LayerType upper, lower;
    LayerIfDir dir;
    bool allowed;
  };
  const Case cases[] = {
      {kCorral, kIp, kDownlink, true},      // both list the other below them
      {kCorral, kIp, kUplink, false},       // ip does not list corral above it
      {kVlan, kEth, kUplink, true},         // the VLAN's members are ports
      {kSock, kEth, kUplink, false},        // ip is the only layer below a socket layer
      {kIp, kVlan, kUplink, true},          //
      {kIp, kIpsec, kUplink, false},        // ipsec is no lower type of ip
      {kIp, kLoopback, kUplink, true},      //
      {kLag, kEth, kUplink, true},          //
      {kLag, kEth, kDownlink, false},       // a port has nothing below it
      {kIp, kEth, kBothDirections, false},  // only a downlink or an uplink
      {kEth, kIp, kUplink, false},          // nothing lies below a port
  };
  for (const Case& c : cases)
    EXPECT_EQ(descr(c.upper).ld_isAllowedDn(c.lower, c.dir), c.allowed)
        << int(c.upper) << " over " << int(c.lower) << " dir " << int(c.dir);
  // This check takes no direction and fits the layer's own up list: ip has "3 2 " there, so sock
  // (3) passes and eth (8) does not.
  EXPECT_TRUE(descr(kIp).ld_isAllowedUp(kSock));
  EXPECT_FALSE(descr(kIp).ld_isAllowedUp(kEth));
  EXPECT_FALSE(descr(kEthMgmt).ld_isAllowedDn(kEth)) << "an empty list allows nothing";
  // Neither class nor lists decide this. kVlan counts although it is of the network class,
  // kVlanMod does not although its lists equal kVlan's, and kLoopback does not although it is of
  // the link class.
  for (LayerType t : {kEth, kLag, kEthMgmt, kVlan}) EXPECT_TRUE(descr(t).ld_isEtherType()) << int(t);
  for (LayerType t : {kIp, kVlanMod, kSock, kCorral, kLoopback}) EXPECT_FALSE(descr(t).ld_isEtherType()) << int(t);
}

std::string text(const std::unique_ptr<char[]>& p) { return p ? p.get() : "(none)"; }

TEST(LayerDescr, ProcessNames) {
  struct Case {
    uint32_t index;
    const char* name;
  };
  // The top four bits give the type and the next twelve the instance; the low half is ignored, so
  // 0x40031002 is still "ip.3". The twelve bits 0x101 read as 257 for a lag, but as slot 1, port 1
  // for eth, whose process is named by its slot alone. Type 0xA has the ip process name.
  const Case cases[] = {
      {0x00000000, "layerMgr"}, {0x40000000, "ip.0"},     {0x40030000, "ip.3"},   {0x40031002, "ip.3"},
      {0x81010000, "eth.1"},    {0x61010000, "lag.257"},  {0x60050000, "lag.5"},  {0x70010000, "ethMgmt.0"},
      {0x30070000, "sock.7"},   {0x10020000, "corral.2"}, {0x90040000, "vlan.4"}, {0xA0030000, "ip.3"},
      {0x50020000, "vlan.2"},   {0xB0000000, "(none)"},   {0xC0010000, "(none)"}, {0xD0000000, "(none)"},
      {0xE0000000, "(none)"},   {0xF0010000, "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(LayerDescr::ld_allocLayerProcName(LayerIfIndex{c.index})), c.name) << std::hex << c.index;
  // With the parts passed separately, the type decides which one becomes the number: the third
  // argument for vlan (7, not 3) and the fourth for eth.
  EXPECT_EQ(text(LayerDescr::ld_allocLayerProcName(kVlan, 3, 7, 0)), "vlan.7");
  EXPECT_EQ(text(LayerDescr::ld_allocLayerProcName(kEth, 0, 0, 2)), "eth.2");
}

TEST(LayerDescr, InterfaceNames) {
  struct Case {
    uint32_t index;
    const char* name;
  };
  // In the low half, 0x1003 is downlink 3 and adds ".3". An uplink adds nothing, so 0x2000 and
  // 0x2005 both give "ip.0" and the name cannot be turned back into the uplink.
  const Case cases[] = {{0x40001003, "ip.0.3"},     {0x40002000, "ip.0"},     {0x40002005, "ip.0"},
                        {0x81020000, "eth.1.2"},    {0xA0000000, "loopback"}, {0x80000000, "eth"},
                        {0x70010000, "ethMgmt.0.1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(text(LayerDescr::ld_allocIfName(LayerIfIndex{c.index})), c.name) << std::hex << c.index;
  }
  // Names that do not read back still serve (the module's "eth", a
  // management port's number).
  EXPECT_EQ(LayerDescr::ld_parseIfName("ip.0.3").word, 0x40001003u);
  // All ones marks a name that cannot be parsed. Zero would not do, because index 0 belongs to
  // "layerMgr".
  EXPECT_EQ(LayerDescr::ld_parseIfName("nothing").word, 0xFFFFFFFFu);
  // Type 0xB has no descriptor to take a name from, so the result is null and not an empty string.
  EXPECT_EQ(LayerDescr::ld_allocIfName(LayerIfIndex{0xB0000000}), nullptr);
}

TEST(LayerDescrDeathTest, ASecondDescriptorOfATypeStopsTheModule) {
  struct Twin : LayerDescr {
    Twin() : LayerDescr(kIp, "ip", kNetworkClass, false, false, true, nullptr, nullptr, nullptr, "") {}
    void ld_created() const override {}
  };
  // The statement runs in a child process, so the abort does not end the test program. The pattern
  // is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH({ Twin twin; }, "assertion failed: ld_find\\(type\\) == 0");
}

// ---------------------------------------------------------------------------

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(LayerUtil, AddressRanges) {
  struct Case {
    const char* text;
    bool hosts;
    bool valid;
    uint32_t low, high;
  };
  // `hosts` matters for a /32 prefix, which is refused without it, while a bare address is
  // accepted either way. Prefixes outside 8 to 32 fail even with it. The ends of a range come back
  // as written, so low can be greater than high. Four digits are fine in the last part of a short
  // text, so the final row fails by its length of 32.
  const Case cases[] = {
      {"10.1.2.0/24", false, true, ip(10, 1, 2, 0), ip(10, 1, 2, 255)},
      {"10.1.2.1/24", false, false, 0, 0},                                      // host bits set
      {"10.1.2.0/0.0.0.255", false, true, ip(10, 1, 2, 0), ip(10, 1, 2, 255)},  // a wildcard mask
      {"10.1.2.0/255.255.255.0", false, true, ip(10, 1, 2, 0), ip(10, 1, 2, 255)},
      {"10.1.2.0/255.0.255.0", false, false, 0, 0},  // not contiguous
      {"10.1.2.3/32", false, false, 0, 0},
      {"10.1.2.3/32", true, true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"10.1.2.3/255.255.255.255", false, false, 0, 0},
      {"10.0.0.0/8", false, true, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"10.1.2.3/7", true, false, 0, 0},
      {"10.1.2.3/33", true, false, 0, 0},
      {"0.0.0.0/8", false, false, 0, 0},  // address 0
      {"10.1.2.3", false, true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"10.1.2.9-10.1.2.1", false, true, ip(10, 1, 2, 9), ip(10, 1, 2, 1)},  // in any order
      {"10.1.2.1-", false, false, 0, 0},
      {"10.1.2", false, false, 0, 0},
      {"10.1.2.256", false, false, 0, 0},
      {"10.1.2.3.4", false, false, 0, 0},
      {"10.1.2.0003", false, true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},  // four digits in the last part
      {"0010.1.2.3", false, false, 0, 0},
      {"10.1.2.-3", false, false, 0, 0},
      {" 10.1.2.3", false, false, 0, 0},
      {"10.1.2.3/", false, false, 0, 0},
      {"10.1.2.3/2x", false, false, 0, 0},
      {"any", false, true, 0, 0xFFFFFFFF},
      {"ANY", false, true, 0, 0xFFFFFFFF},
      {"Any", false, false, 0, 0},
      {"", false, false, 0, 0},
      {"100.100.100.100-100.100.100.101", false, true, ip(100, 100, 100, 100), ip(100, 100, 100, 101)},  // 31
      {"100.100.100.100-100.100.100.0100", false, false, 0, 0},  // 32 characters
  };
  for (const Case& c : cases) {
    // No valid row yields 7, so finding 7 afterwards shows that a refused text left both outputs
    // untouched.
    uint32_t low = 7, high = 7;
    EXPECT_EQ(parseIpAddrRange(c.text, low, high, c.hosts), c.valid) << c.text;
    EXPECT_EQ(low, c.valid ? c.low : 7) << c.text;
    EXPECT_EQ(high, c.valid ? c.high : 7) << c.text;
  }
  uint32_t low = 7, high = 7;
  EXPECT_FALSE(parseIpAddrRange(nullptr, low, high, true));
}

TEST(LayerUtil, TextForms) {
  EXPECT_STREQ(ifDirStr(1), "downlink");
  EXPECT_STREQ(ifDirStr(2), "uplink");
  EXPECT_STREQ(ifDirStr(0), "unknown");
  EXPECT_STREQ(ifDirStr(3), "unknown");
  // The position in the array is the state passed in, and the entries past "connected" check that
  // a value out of range gets a text and not a read beyond the table.
  const char* const conn[] = {"disconnected", "hunting", "connecting", "connected", "<invalid>", "<invalid>"};
  for (uint32_t s = 0; s < std::size(conn); ++s) EXPECT_STREQ(ifConnStateStr(s), conn[s]) << s;
  const char* const states[] = {"uninitialized", "down", "testing", "up", "<invalid>"};
  for (uint32_t s = 0; s < std::size(states); ++s) EXPECT_STREQ(layerStateStr(s), states[s]) << s;
  // The MIB numbers follow another order: uninitialized (0) becomes 5, down (1) becomes 2, testing
  // (2) stays off by one at 3, and up (3) becomes 1. The out-of-range state 4 gives 4.
  const uint32_t mib[] = {5, 2, 3, 1, 4};
  for (uint32_t s = 0; s < std::size(mib); ++s) EXPECT_EQ(layerStateToMib(s), mib[s]) << s;
}

}  // namespace
}  // namespace strata
