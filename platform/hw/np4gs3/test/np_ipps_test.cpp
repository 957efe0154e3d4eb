// The NP model's IP forwarding: the driver's IPPS calls with their
// completions, the longest-prefix choice per realm and NP, a table of
// 100,000 routes and its memory, and frames through the ports' links:
// forwarded byte for byte, or sent up with the reasons of their fate.
#include "hw/np4gs3/np_ipps.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "hw/np4gs3/gp_host.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/free_port.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "np_model_calls.h"

namespace hw::np4gs3 {
namespace {

using Bytes = std::vector<uint8_t>;

using model_test::on_upcall;
using model_test::Seen;

// A route entry as the agent writes it.
Bytes route_entry(uint16_t realm, uint32_t address, uint16_t length, uint32_t outHandle, uint32_t nextHop,
                  uint16_t flags = 0x0001) {
  Bytes e(52, 0);
  ose::put16(e.data(), 0, realm);
  ose::put16(e.data(), 4, length);
  ose::put32(e.data(), 8, address);
  e[16] = 1;  // no counter
  e[24] = e[25] = 100;
  ose::put32(e.data(), 32, outHandle);
  ose::put32(e.data(), 36, nextHop);
  ose::put16(e.data(), 40, 0x021);
  ose::put16(e.data(), 42, flags);
  return e;
}
Bytes route_key(uint16_t length, uint32_t address, uint8_t realm) {
  Bytes k(12, 0);
  ose::put16(k.data(), 0, length);
  ose::put32(k.data(), 4, address);
  k[8] = realm;
  return k;
}
Bytes arp_entry(uint16_t realm, uint32_t handle, uint32_t address, const Bytes& mac, uint16_t vlan = 0) {
  Bytes e(36, 0);
  ose::put16(e.data(), 0, realm);
  ose::put32(e.data(), 4, handle);
  ose::put32(e.data(), 8, address);
  ose::put32(e.data(), 16, 2);
  std::copy(mac.begin(), mac.end(), e.begin() + 24);
  ose::put16(e.data(), 34, vlan);
  return e;
}
Bytes cat(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

class NpIpps : public model_test::ModelDriverTest {
 protected:
  static constexpr uint16_t kBothNps = 0xC000;

  void started() override {
    ASSERT_EQ(np_ipps_rcvCtrl_register(nullptr, on_upcall, &ipps), NP_RC_SUCCESS);
    ASSERT_EQ(np_ims_rcvCtrl_register(nullptr, on_upcall, &ims), NP_RC_SUCCESS);
    ASSERT_EQ(np_vms_rcvCtrl_register(nullptr, on_upcall, &vms), NP_RC_SUCCESS);
    ASSERT_EQ(np_ams_rcvCtrl_register(nullptr, on_upcall, &ams), NP_RC_SUCCESS);
  }
  np_req_header_s header(uint16_t nps = kBothNps, uint32_t correlator = 7) const {
    return np_req_header(ipps, correlator, NP_DEST_NP_MASK, nps);
  }
  // Calls `call` with the records and gives back the upcalls that follow.
  std::vector<Seen> call(uint32_t (*fn)(const np_req_header_s&, uint32_t, const uint8_t*), uint32_t count,
                         const Bytes& records, uint16_t nps = kBothNps) {
    EXPECT_EQ(fn(header(nps), count, records.data()), NP_RC_SUCCESS);
    return drain();
  }
  // A port interface of NP `np`'s port, registered and configured with IP
  // in `realm` behind router MAC `mac`.
  uint32_t ip_port(uint16_t np, uint8_t port, uint8_t realm, const Bytes& mac, uint16_t context = 0x123) {
    uint8_t descriptor[8] = {1, 0, 0, 0, port, 0};
    ose::put16(descriptor, 2, np);
    uint32_t handle = 0;
    EXPECT_EQ(np_ims_interface_create(descriptor, &handle), NP_RC_SUCCESS);
    EXPECT_EQ(np_ims_interface_register(handle, nullptr, 0x80000000u | port), NP_RC_SUCCESS);
    configure_ip(handle, np, realm, mac, context);
    return handle;
  }
  // The port's IP items of the interface: router MAC, realm, IP open and
  // ingress context.
  void configure_ip(uint32_t handle, uint16_t np, uint8_t realm, const Bytes& mac, uint16_t context = 0x123) {
    const Bytes items = ip_items(realm, context, mac);
    EXPECT_EQ(np_ims_interface_configure(handle, 4, items.data(), np_req_header(ims, 1, NP_DEST_ONE_NP, np)),
              NP_RC_SUCCESS);
    drain();
  }
  // The items of an IP interface: realm, IP open, ingress context, and the
  // router MAC when given.
  static Bytes ip_items(uint8_t realm, uint16_t context, const Bytes& mac = {}) {
    Bytes items(mac.empty() ? 24 : 36, 0);
    uint8_t* at = items.data();
    if (!mac.empty()) {
      ose::put16(at, 0, 9);
      ose::put16(at, 2, 12);
      std::copy(mac.begin(), mac.end(), at + 4);
      at += 12;
    }
    ose::put16(at, 0, 68);
    ose::put16(at, 2, 8);
    at[4] = realm;
    ose::put16(at, 8, 14);
    ose::put16(at, 10, 8);
    at[12] = 1;
    ose::put16(at, 16, 21);
    ose::put16(at, 18, 8);
    ose::put16(at, 20, context);
    return items;
  }
  // VLAN `vlan`'s interface on both NPs, with IP in `realm`.
  uint32_t vlan_ip(uint16_t vlan, uint8_t realm, uint16_t context) {
    uint8_t descriptor[8] = {5};
    ose::put16(descriptor, 2, vlan);
    uint32_t handle = 0;
    EXPECT_EQ(np_ims_interface_create(descriptor, &handle), NP_RC_SUCCESS);
    EXPECT_EQ(np_ims_interface_register(handle, nullptr, 0x50000000u | uint32_t(vlan) << 16), NP_RC_SUCCESS);
    const Bytes items = ip_items(realm, context);
    EXPECT_EQ(np_ims_interface_configure(handle, 3, items.data(), np_req_header(ims, 1, NP_DEST_NP_MASK, kBothNps)),
              NP_RC_SUCCESS);
    drain();
    return handle;
  }
  NpDevice* np(uint32_t n) const { return model->device(n); }

  uint32_t ipps = 0, ims = 0, vms = 0, ams = 0;
};

TEST_F(NpIpps, RoutesAreAddedReplacedQueriedAndRemovedWithTheirCompletions) {
  run([&] {
    auto seen =
        call(np_ipps_add_ucForwardingEntry, 2,
             cat({route_entry(3, 0x0A0100FF, 24, 0x201, 0x0A010001), route_entry(3, 0x0A020000, 16, 0x202, 0)}));
    ASSERT_EQ(seen.size(), 2u) << "one upcall per NP of the mask";
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 1);
      EXPECT_EQ(s.correlator, 7u);
      EXPECT_EQ(s.count, 2);
      EXPECT_EQ(s.expected, 2);
      EXPECT_EQ(s.completion, NP_CC_SUCCESS);
      // {realm, prefix length at 4, address at 8 as written, code at 12}.
      EXPECT_EQ(s.data, cat({Bytes{0, 3, 0, 0, 0, 24, 0, 0, 0x0A, 0x01, 0x00, 0xFF, 0, 0, 0, 0},
                             Bytes{0, 3, 0, 0, 0, 16, 0, 0, 0x0A, 0x02, 0, 0, 0, 0, 0, 0}}));
    }
    EXPECT_EQ(seen[0].np, 0);
    EXPECT_EQ(seen[1].np, 1);
    // Added again: replaced, not doubled.
    call(np_ipps_add_ucForwardingEntry, 1, route_entry(3, 0x0A010000, 24, 0x203, 0x0A010002, 0x0005), 0x8000);
    EXPECT_EQ(np_ipps_route_count(np(0)), 2u);
    // The query answer: the key, the entry at 8, the code at 16, its
    // fields at the entry's offsets and the realm at 148.
    seen = call(np_ipps_query_ucForwardingEntry, 1, route_key(24, 0x0A010000, 3), 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 4);
    const Bytes& a = seen[0].data;
    ASSERT_EQ(a.size(), 152u);
    EXPECT_EQ(ose::get16(a.data(), 0), 24);
    EXPECT_EQ(ose::get32(a.data(), 4), 0x0A010000u);
    EXPECT_EQ(ose::get16(a.data(), 8), 24);
    EXPECT_EQ(ose::get32(a.data(), 12), 0x0A010000u);
    EXPECT_EQ(a[16], NP_CC_SUCCESS);
    EXPECT_EQ(ose::get32(a.data(), 20), 1u) << "no counter";
    EXPECT_EQ(ose::get32(a.data(), 32), 0x203u);
    EXPECT_EQ(ose::get32(a.data(), 36), 0x0A010002u);
    EXPECT_EQ(ose::get16(a.data(), 40), 0x021);
    EXPECT_EQ(ose::get16(a.data(), 42), 0x0005);
    EXPECT_EQ(ose::get16(a.data(), 148), 3);
    // A host key is looked up as the NP routes: the longest prefix that
    // holds it, the key echoed beside the entry found; a longer prefix than
    // the key's is never taken.
    call(np_ipps_add_ucForwardingEntry, 1, route_entry(3, 0x0A010080, 25, 0x204, 0), 0x8000);
    for (const auto& [length, found] : {std::pair{32, 25}, {25, 25}, {24, 24}}) {
      SCOPED_TRACE(length);
      const Bytes h =
          call(np_ipps_query_ucForwardingEntry, 1, route_key(uint16_t(length), 0x0A0100F5, 3), 0x8000).at(0).data;
      EXPECT_EQ(h[16], NP_CC_SUCCESS);
      EXPECT_EQ(ose::get16(h.data(), 0), length);
      EXPECT_EQ(ose::get16(h.data(), 8), found);
      EXPECT_EQ(ose::get32(h.data(), 12), found == 25 ? 0x0A010080u : 0x0A010000u);
      EXPECT_EQ(ose::get32(h.data(), 32), found == 25 ? 0x204u : 0x203u);
    }
    call(np_ipps_delete_ucForwardingEntry, 1, route_key(25, 0x0A010080, 3), 0x8000);
    // NP 1 kept the first version.
    NpRoute r;
    ASSERT_TRUE(np_ipps_find_route(np(1), 3, 0x0A010000, 24, &r));
    EXPECT_EQ(r.outHandle, 0x201u);

    // An update needs the entry; a removal does not.
    seen = call(np_ipps_update_ucForwardingEntry, 1, route_entry(3, 0x0B000000, 8, 1, 0), 0x8000);
    EXPECT_EQ(seen.at(0).type, 2);
    EXPECT_EQ(seen[0].completion, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
    EXPECT_EQ(seen[0].data[12], NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
    seen = call(np_ipps_delete_ucForwardingEntry, 2, cat({route_key(24, 0x0A010000, 3), route_key(8, 0x0B000000, 3)}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 3);
    EXPECT_EQ(seen[0].completion, NP_CC_SUCCESS);
    EXPECT_EQ(seen[0].data, cat({Bytes{0, 3, 0, 0, 0, 24, 0, 0, 0x0A, 0x01, 0, 0, 0, 0, 0, 0},
                                 Bytes{0, 3, 0, 0, 0, 8, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(np_ipps_route_count(np(0)), 1u);
    seen = call(np_ipps_query_ucForwardingEntry, 1, route_key(24, 0x0A010000, 3), 0x4000);
    EXPECT_EQ(seen.at(0).np, 1);
    EXPECT_EQ(seen[0].completion, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
    EXPECT_EQ(seen[0].data[16], NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
  });
}

TEST_F(NpIpps, ArpEntriesParametersAndCountersAnswerInTheirRecords) {
  run([&] {
    const Bytes mac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    auto seen = call(np_ipps_add_arpEntry, 1, arp_entry(3, 0x201, 0x0A010005, mac), 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 6);
    EXPECT_EQ(seen[0].data,
              (Bytes{0, 3, 0, 0, 0, 0, 0x02, 0x01, 0x0A, 0x01, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The same address on another interface is another entry.
    call(np_ipps_add_arpEntry, 1, arp_entry(3, 0x202, 0x0A010005, Bytes{2, 0, 0, 0, 0, 9}), 0x8000);
    EXPECT_EQ(np_ipps_arp_count(np(0)), 2u);
    EXPECT_EQ(np_ipps_arp_count(np(1)), 0u);
    Bytes key(12, 0);
    ose::put16(key.data(), 0, 3);
    ose::put32(key.data(), 4, 0x201);
    ose::put32(key.data(), 8, 0x0A010005);
    seen = call(np_ipps_query_arpEntry, 1, key, 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 9);
    EXPECT_EQ(seen[0].data, (Bytes{0, 3, 0,    0,    0x0A, 0x01, 0, 5, 0, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0,
                                   0, 0, 0x02, 0x01, 0,    0,    0, 0, 0, 0,    0,    0,    0,    0,    0,    0,
                                   0, 0, 0,    0,    0,    0,    0, 0, 0, 0,    0,    0,    0,    0,    0,    0}));
    seen = call(np_ipps_delete_arpEntry, 1, key, 0x8000);
    EXPECT_EQ(seen.at(0).type, 8);
    EXPECT_EQ(np_ipps_arp_count(np(0)), 1u);
    seen = call(np_ipps_query_arpEntry, 1, key, 0x8000);
    EXPECT_EQ(seen.at(0).data[8], NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);

    // Forwarding parameters: kept as written, one record of completion.
    Bytes parms(7 * 24);
    for (size_t i = 0; i < parms.size(); ++i) parms[i] = uint8_t(i);
    seen = call(np_ipps_configure_forwardingParms, 7, parms, 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 11);
    EXPECT_EQ(seen[0].data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(np_ipps_parms(np(0)), parms);
    EXPECT_TRUE(np_ipps_parms(np(1)).empty());

    // Counters: a realm's and a port's by their keys, an unknown id with a
    // status; the clear flag zeroes what was read.
    const uint32_t handle = ip_port(0, 4, 3, mac);
    np_ipps_count(np(0), 5, 3, 9);
    np_ipps_count(np(0), 1794, handle, 0x100000002);
    Bytes counters(3 * 12, 0);
    ose::put16(counters.data(), 0, 5);
    ose::put32(counters.data(), 4, 3);
    counters[8] = 1;
    ose::put16(counters.data(), 12, 1794);
    ose::put32(counters.data(), 16, handle);
    ose::put16(counters.data(), 24, 999);
    seen = call(np_ipps_query_counterValues, 3, counters, 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 13);
    EXPECT_EQ(seen[0].count, 3);
    const Bytes& c = seen[0].data;
    ASSERT_EQ(c.size(), 72u);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(ose::get16(c.data(), 2), 5);
    EXPECT_EQ(ose::get32(c.data(), 8), 3u) << "the query key";
    EXPECT_EQ(ose::get32(c.data(), 16), 9u);
    EXPECT_EQ(ose::get32(c.data(), 24 + 8), handle);
    EXPECT_EQ(ose::get32(c.data(), 24 + 12), 1u);
    EXPECT_EQ(ose::get32(c.data(), 24 + 16), 2u);
    EXPECT_EQ(c[48], NP_CC_FAIL) << "no counter 999";
    uint64_t value = 1;
    ASSERT_TRUE(np_ipps_counter(np(0), 5, 3, false, &value));
    EXPECT_EQ(value, 0u) << "cleared by the read";
    ASSERT_TRUE(np_ipps_counter(np(0), 1794, handle, false, &value));
    EXPECT_EQ(value, 0x100000002u) << "not cleared";

    // A route's counter, by its index.
    Bytes counted = route_entry(0, 0x0C000000, 8, 0x201, 0);
    counted[16] = 0;
    ose::put32(counted.data(), 20, 77);
    call(np_ipps_add_ucForwardingEntry, 1, counted, 0x8000);
    NpRoute r;
    ASSERT_TRUE(np_ipps_lookup(np(0), 0, 0x0C010203, &r));
    Bytes generic{0, 0, 0, 77, 0, 1, 0, 0};
    seen = call(np_ipps_query_genericCounterValues, 1, generic, 0x8000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 22);
    EXPECT_EQ(ose::get32(seen[0].data.data(), 4), 77u);
    EXPECT_EQ(ose::get32(seen[0].data.data(), 16), 0u) << "a lookup alone forwards nothing";
  });
}

// A reset of the NP empties its ports' records while the driver keeps
// their interfaces (the agent made them before it brought the NP up): the
// next configuration of an interface brings its port's record back, unless
// a newer interface has the port.
TEST_F(NpIpps, AnInterfaceConfiguredAfterItsNpsResetTakesItsPortAgain) {
  run([&] {
    const Bytes mac{0x0A, 0, 0, 0, 4, 1}, other{0x0A, 0, 0, 0, 4, 2};
    const uint32_t handle = ip_port(0, 4, 3, mac);
    np_reset(np(0));
    EXPECT_FALSE(np_ipps_port(np(0), 4).valid) << "the reset emptied the record";
    configure_ip(handle, 0, 3, mac, 0x45);
    const NpIpPort again = np_ipps_port(np(0), 4);
    EXPECT_TRUE(again.valid);
    EXPECT_EQ(again.handle, handle);
    EXPECT_TRUE(again.ipOpened);
    EXPECT_EQ(again.realm, 3);
    EXPECT_EQ(again.context, 0x45);
    EXPECT_EQ(Bytes(again.mac, again.mac + 6), mac);
    const uint32_t newer = ip_port(0, 4, 7, other);
    configure_ip(handle, 0, 3, mac);
    EXPECT_EQ(np_ipps_port(np(0), 4).handle, newer) << "the older interface's items change nothing";
    EXPECT_EQ(np_ipps_port(np(0), 4).realm, 7);
  });
}

TEST_F(NpIpps, BadRequestsAreRefusedAndAnswerNothing) {
  run([&] {
    const Bytes entry = route_entry(0, 0x0A000000, 8, 1, 0);
    EXPECT_EQ(np_ipps_add_ucForwardingEntry(header(), 0, entry.data()), NP_RC_BADPARMS);
    EXPECT_EQ(np_ipps_add_ucForwardingEntry(header(), 1, nullptr), NP_RC_BADPARMS);
    EXPECT_EQ(np_ipps_add_ucForwardingEntry(header(), 5000, entry.data()), NP_RC_BADPARMS);
    // Any record above /32 refuses the whole request.
    const Bytes two = cat({entry, route_entry(0, 0x0B000000, 33, 1, 0)});
    EXPECT_EQ(np_ipps_add_ucForwardingEntry(header(), 2, two.data()), NP_RC_IPPS_BAD_PREFIX_LENGTH);
    const Bytes key = route_key(40, 0, 0);
    EXPECT_EQ(np_ipps_delete_ucForwardingEntry(header(), 1, key.data()), NP_RC_IPPS_BAD_PREFIX_LENGTH);
    EXPECT_EQ(np_ipps_query_ucForwardingEntry(header(), 1, key.data()), NP_RC_IPPS_BAD_PREFIX_LENGTH);
    const np_req_header_s stranger = np_req_header(0x7777, 1, NP_DEST_NP_MASK, kBothNps);
    EXPECT_EQ(np_ipps_add_ucForwardingEntry(stranger, 1, entry.data()), NP_RC_USER_HANDLE_NOT_FOUND);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(np_ipps_route_count(np(0)), 0u);
    // A realm the NP has no table for fails in its completion.
    auto seen = call(np_ipps_add_ucForwardingEntry, 1, route_entry(300, 0x0A000000, 8, 1, 0), 0x8000);
    EXPECT_EQ(seen.at(0).completion, NP_CC_FAIL);
    EXPECT_EQ(np_ipps_route_count(np(0)), 0u);
  });
}

TEST_F(NpIpps, TheLongestPrefixOfTheRealmOnTheNpWins) {
  run([&] {
    // On NP 0: realm 1 from /0 to /32, overlapping; realm 2 one /8. NP 1
    // only the default of realm 1.
    call(
        np_ipps_add_ucForwardingEntry, 7,
        cat({route_entry(1, 0, 0, 100, 0), route_entry(1, 0x80000000, 1, 101, 0), route_entry(1, 0x0A000000, 8, 108, 0),
             route_entry(1, 0x0A010000, 16, 116, 0), route_entry(1, 0x0A010200, 24, 124, 0),
             route_entry(1, 0x0A010203, 32, 132, 0), route_entry(2, 0x0A000000, 8, 208, 0)}),
        0x8000);
    call(np_ipps_add_ucForwardingEntry, 1, route_entry(1, 0, 0, 900, 0), 0x4000);
    struct Case {
      uint32_t np;
      uint16_t realm;
      uint32_t address;
      uint32_t handle;  // 0: no route
    };
    const Case cases[] = {
        {0, 1, 0x0A010203, 132}, {0, 1, 0x0A010204, 124}, {0, 1, 0x0A0103FF, 116}, {0, 1, 0x0AFF0000, 108},
        {0, 1, 0x0B000000, 100}, {0, 1, 0xC0A80001, 101}, {0, 1, 0x00000000, 100}, {0, 1, 0xFFFFFFFF, 101},
        {0, 2, 0x0A010203, 208}, {0, 2, 0x0B000000, 0},   {0, 3, 0x0A010203, 0},   {1, 1, 0x0A010203, 900},
    };
    for (const Case& c : cases) {
      NpRoute r;
      const bool found = np_ipps_lookup(np(c.np), c.realm, c.address, &r);
      EXPECT_EQ(found ? r.outHandle : 0u, c.handle)
          << "NP " << c.np << " realm " << c.realm << " " << std::hex << c.address;
    }
    // Removing the /32 and /24 hands their hosts to the /16.
    call(np_ipps_delete_ucForwardingEntry, 2, cat({route_key(32, 0x0A010203, 1), route_key(24, 0x0A010200, 1)}),
         0x8000);
    NpRoute r;
    ASSERT_TRUE(np_ipps_lookup(np(0), 1, 0x0A010203, &r));
    EXPECT_EQ(r.outHandle, 116u);
  });
}

TEST_F(NpIpps, AHundredThousandRoutesAreAddedLookedUpAndRemovedAndTheirMemoryGivenBack) {
  run([&] {
    constexpr uint32_t kRoutes = 100000, kBatch = 1000;
    // The tables' own header is backed from the first entry on.
    call(np_ipps_add_ucForwardingEntry, 1, route_entry(0, 0x0B000000, 8, 1, 0), 0x8000);
    call(np_ipps_delete_ucForwardingEntry, 1, route_key(8, 0x0B000000, 0), 0x8000);
    const size_t before = np_ipps_backed_bytes(np(0));
    auto address_of = [](uint32_t i) { return 0x0A000000u + (i << 8); };  // 10.x.y.0/24
    uint32_t completed = 0;
    for (uint32_t first = 0; first < kRoutes; first += kBatch) {
      Bytes batch;
      for (uint32_t i = first; i < first + kBatch; ++i) {
        const Bytes e = route_entry(0, address_of(i), 24, 0x200 + i % 7, 0);
        batch.insert(batch.end(), e.begin(), e.end());
      }
      for (const Seen& s : call(np_ipps_add_ucForwardingEntry, kBatch, batch, 0x8000))
        if (s.completion == NP_CC_SUCCESS) completed += s.count;
    }
    EXPECT_EQ(completed, kRoutes);
    ASSERT_EQ(np_ipps_route_count(np(0)), kRoutes);
    const size_t full = np_ipps_backed_bytes(np(0));
    const double perRoute = double(full - before) / kRoutes;
    RecordProperty("model_bytes_per_route", std::to_string(perRoute));
    std::printf("model: %.1f bytes per route (pages backed, by mincore)\n", perRoute);
    EXPECT_LT(perRoute, 64.0);
    EXPECT_GT(perRoute, 40.0);
    for (uint32_t i = 0; i < kRoutes; ++i) {
      NpRoute r;
      ASSERT_TRUE(np_ipps_lookup(np(0), 0, address_of(i) | 0x42, &r)) << i;
      ASSERT_EQ(r.outHandle, 0x200 + i % 7) << i;
    }
    for (uint32_t first = 0; first < kRoutes; first += kBatch) {
      Bytes batch;
      for (uint32_t i = first; i < first + kBatch; ++i) {
        const Bytes k = route_key(24, address_of(i), 0);
        batch.insert(batch.end(), k.begin(), k.end());
      }
      call(np_ipps_delete_ucForwardingEntry, kBatch, batch, 0x8000);
    }
    EXPECT_EQ(np_ipps_route_count(np(0)), 0u);
    EXPECT_EQ(np_ipps_backed_bytes(np(0)), before) << "every page the routes took is given back";
  });
}

// ---------------------------------------------------------------------------
// Frames

// The IPv4 header checksum, computed apart from the model's.
uint16_t checksum_of(const uint8_t* ip) {
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2)
    if (i != 10) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// An Ethernet frame with an IPv4 header and 30 bytes of payload.
Bytes ipv4_frame(const Bytes& to, uint32_t source, uint32_t destination, uint8_t ttl = 64, uint8_t protocol = 17) {
  Bytes f(14 + 20 + 30, 0);
  std::copy(to.begin(), to.end(), f.begin());
  const Bytes from{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::copy(from.begin(), from.end(), f.begin() + 6);
  ose::put16(f.data(), 12, 0x0800);
  uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  ose::put16(ip, 2, 50);
  ose::put16(ip, 4, 0x1234);
  ip[8] = ttl;
  ip[9] = protocol;
  ose::put32(ip, 12, source);
  ose::put32(ip, 16, destination);
  ose::put16(ip, 10, checksum_of(ip));
  for (size_t i = 34; i < f.size(); ++i) f[i] = uint8_t(i);
  return f;
}

// The frame as a fragment: its flags and offset word, the header checksum
// anew.
Bytes fragment_of(Bytes frame, uint16_t flagsAndOffset) {
  uint8_t* ip = frame.data() + 14;
  ose::put16(ip, 6, flagsAndOffset);
  ose::put16(ip, 10, checksum_of(ip));
  return frame;
}

class NpIppsForwarding : public NpIpps {
 protected:
  const Bytes macIn{0x02, 0x00, 0x00, 0x00, 0x01, 0x01}, macOut{0x02, 0x00, 0x00, 0x00, 0x02, 0x02},
      macHost{0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x07};
  static constexpr uint8_t kRealm = 3;

  // NP 0 port 1 (in) and NP 1 port 2 (out) with IP in realm 3, linked over
  // UDP; the host's side of NP 0 open; `body` with the test's ends.
  void with_ports(const std::function<void(FrameLink& in, FrameLink& out)>& body) {
    ASSERT_EQ(testing::GpHost::open(np(0)), GP_RC_OK);
    inHandle = ip_port(0, 1, kRealm, macIn);
    outHandle = ip_port(1, 2, kRealm, macOut);
    std::string error;
    auto [inNear, inFar] = hw::testing::udp_pair(&error);
    auto [outNear, outFar] = hw::testing::udp_pair(&error);
    ASSERT_TRUE(inFar && outFar) << error;
    std::vector<NpPortLink> links;
    links.push_back({0, 1, std::move(inNear)});
    links.push_back({1, 2, std::move(outNear)});
    NpPorts ports(*model, std::move(links));
    body(*inFar, *outFar);
  }
  static Bytes next_frame(FrameLink& end, int timeoutMs = 10'000) {
    pollfd fd{end.fd(), POLLIN, 0};
    Bytes buf(2048);
    if (::poll(&fd, 1, timeoutMs) != 1) return {};
    const ssize_t n = end.receive(buf.data(), buf.size());
    buf.resize(n > 0 ? size_t(n) : 0);
    return buf;
  }
  // The next frame NP 0 sends up, or none within 10 s.
  Bytes next_up() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing::GpHost::up().empty() && std::chrono::steady_clock::now() < deadline)
      if (np_wait_interrupt(np(0), 20)) testing::GpHost::serve(np(0));
    if (testing::GpHost::up().empty()) return {};
    Bytes up = testing::GpHost::up().front();
    testing::GpHost::up().erase(testing::GpHost::up().begin());
    return up;
  }
  uint64_t counter(uint32_t n, uint16_t id, uint32_t key) {
    uint64_t value = 0;
    EXPECT_TRUE(np_ipps_counter(np(n), id, key, false, &value));
    return value;
  }

  uint32_t inHandle = 0, outHandle = 0;
};

TEST_F(NpIppsForwarding, AFrameLeavesTheRoutesPortWithItsMacsTtlAndChecksumRewritten) {
  run([&] {
    with_ports([&](FrameLink& in, FrameLink& out) {
      call(np_ipps_add_ucForwardingEntry, 1, route_entry(kRealm, 0x0A020000, 16, outHandle, 0x0A020001), kBothNps);
      call(np_ipps_add_arpEntry, 1, arp_entry(kRealm, outHandle, 0x0A020001, macHost), 0x4000);
      const Bytes sent = ipv4_frame(macIn, 0x0A010005, 0x0A020077);
      ASSERT_TRUE(in.send(sent.data(), sent.size()));
      const Bytes got = next_frame(out);
      ASSERT_EQ(got.size(), sent.size());
      EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), macHost) << "the ARP entry's MAC as destination";
      EXPECT_EQ(Bytes(got.begin() + 6, got.begin() + 12), macOut) << "the out port's router MAC as source";
      EXPECT_EQ(got[14 + 8], 63) << "TTL one lower";
      EXPECT_EQ(ose::get16(got.data(), 14 + 10), checksum_of(got.data() + 14));
      Bytes expected = sent;
      std::copy(got.begin(), got.begin() + 12, expected.begin());
      expected[14 + 8] = 63;
      expected[14 + 10] = got[14 + 10];
      expected[14 + 11] = got[14 + 11];
      EXPECT_EQ(got, expected) << "nothing else changed";
      EXPECT_EQ(counter(0, 1280, kRealm), 1u);
      EXPECT_EQ(counter(0, 1792, inHandle), 1u);
      EXPECT_EQ(counter(1, 1794, outHandle), 1u);
      EXPECT_EQ(counter(1, 1795, outHandle), sent.size());
      EXPECT_TRUE(testing::GpHost::up().empty()) << "the control point saw none of it";
    });
  });
}

TEST_F(NpIppsForwarding, WhatIsNotForwardedGoesUpWithItsComponentReasonAndRealm) {
  run([&] {
    with_ports([&](FrameLink& in, FrameLink& out) {
      call(np_ipps_add_ucForwardingEntry, 5,
           cat({route_entry(kRealm, 0x0A020000, 16, outHandle, 0x0A020001),
                route_entry(kRealm, 0x0A030000, 16, 0, 0, 0x0005),           // to the control point
                route_entry(kRealm, 0x0A040000, 16, 0, 0x0A040001, 0x2005),  // unresolved
                route_entry(kRealm, 0x0A050000, 16, 0x999, 0),               // an interface of no NP here
                route_entry(kRealm, 0x0A060000, 16, 0, 0, 0x8001)}),         // virtual services
           kBothNps);
      // No ARP entry for 10.2.0.1 yet. Classifier rules: UDP to 10.2/16 in
      // the port's realm, anything to 11/8 in another realm.
      ASSERT_TRUE(np_cls_add_rule(np(0), {kRealm, 17, 0x0A020000, 0xFFFF0000}));
      ASSERT_TRUE(np_cls_add_rule(np(0), {kRealm + 1, 0, 0x0B000000, 0xFF000000}));
      const Bytes udp = ipv4_frame(macIn, 1, 0x0A020009), tcp = ipv4_frame(macIn, 1, 0x0A020009, 64, 6);
      struct Case {
        const char* what;
        Bytes frame;
        uint8_t component, reason;
        uint16_t counterId;  // 0: none
        // An egress miss: from NP 1 port 2 toward 10.2.0.1, or (no port
        // has the interface) from the in port toward the destination.
        bool egress = false;
        uint8_t egressNp = 0, egressPort = 0;
        uint32_t nextHop = 0;
      };
      const Case cases[] = {
          {"no route", ipv4_frame(macIn, 1, 0x0B000001), 3, NP_REDIRECTION_RC_FWD_UC_MISS, 5},
          {"a route to the control point", ipv4_frame(macIn, 1, 0x0A030001), 3, NP_REDIRECTION_RC_FWD_UC_REDIR, 0},
          // The IP layer takes its own ICMP only as traffic for the control
          // point (an ICMP reason it drops).
          {"ICMP to the control point", ipv4_frame(macIn, 1, 0x0A030001, 64, 1), 3, NP_REDIRECTION_RC_FWD_UC_REDIR, 0},
          {"an unresolved route", ipv4_frame(macIn, 1, 0x0A040009), 3, NP_REDIRECTION_RC_ARP_MISS, 0},
          {"no ARP entry on the out port", ipv4_frame(macIn, 1, 0x0A020009), 19, NP_REDIRECTION_RC_ARP_MISS, 6, true, 1,
           2, 0x0A020001},
          {"an out interface of no NP", ipv4_frame(macIn, 1, 0x0A050001), 19, NP_REDIRECTION_RC_ARP_MISS, 6, true, 0, 1,
           0x0A050001},
          {"virtual services", ipv4_frame(macIn, 1, 0x0A060001), 3, NP_REDIRECTION_RC_FWD_UC_REDIR, 0},
          {"TTL 1", ipv4_frame(macIn, 1, 0x0A020009, 1), 3, NP_REDIRECTION_RC_TTL_EXPIRED, 3},
          {"another MAC", ipv4_frame(macOut, 1, 0x0A020009), 3, NP_REDIRECTION_RC_FWD_UC_MISS, 0},
          {"a first fragment a rule takes", fragment_of(udp, 0x2000), 5, NP_REDIRECTION_RC_L4_CLASS_RULE_HIT, 0},
          {"a last fragment a rule takes", fragment_of(udp, 0x0100), 5, NP_REDIRECTION_RC_L4_CLASS_RULE_HIT, 0},
          {"a reserved bit and DF only", fragment_of(udp, 0xC000), 19, NP_REDIRECTION_RC_ARP_MISS, 6, true, 1, 2,
           0x0A020001},
          {"a fragment of another protocol", fragment_of(tcp, 0x2000), 19, NP_REDIRECTION_RC_ARP_MISS, 6, true, 1, 2,
           0x0A020001},
          {"a fragment of another realm's rule", fragment_of(ipv4_frame(macIn, 1, 0x0B000001), 0x2000), 3,
           NP_REDIRECTION_RC_FWD_UC_MISS, 5},
      };
      uint16_t frameId = 0;
      for (const Case& c : cases) {
        const uint64_t before = c.counterId ? counter(0, c.counterId, kRealm) : 0;
        ASSERT_TRUE(in.send(c.frame.data(), c.frame.size()));
        const Bytes up = next_up();
        const NpPortRedirect redirect =
            c.egress ? NpPortRedirect{{c.component, c.reason, 14}, kRealm, 0, true, c.egressNp, c.egressPort, c.nextHop}
                     : NpPortRedirect{{c.component, c.reason, 14}, kRealm, 0x123};
        EXPECT_EQ(up, np_port_d204(0, 1, c.frame.data(), uint32_t(c.frame.size()), frameId++, redirect)) << c.what;
        ASSERT_GE(up.size(), 28u);
        const uint8_t* h = up.data() + 14 + 2;
        EXPECT_EQ(up[14 + 1], kRealm) << c.what;
        EXPECT_EQ(up[14 + 12], c.component) << c.what << ": header type 0";
        EXPECT_EQ(up[14 + 13], c.reason) << c.what;
        const uint32_t lid = uint32_t(h[0] & 0x07) << 18 | uint32_t(h[1]) << 10 | uint32_t(h[2]) << 2 | h[3] >> 6;
        const uint8_t fhf = uint8_t((h[3] & 0x03) << 2 | h[4] >> 6);
        if (c.egress) {
          // Variant u1: unicast, the egress port as source and target, the
          // MAC header's length, the next hop as the fhe.
          EXPECT_EQ(h[0] >> 7, 1) << c.what;
          EXPECT_EQ(fhf, 0x1) << c.what;
          EXPECT_EQ(h[4] & 0x3F, c.egressPort) << c.what;
          EXPECT_EQ(h[5] & 0x3F, c.egressNp) << c.what;
          EXPECT_EQ(lid >> 8 & 0x7F, c.egressPort) << c.what;
          EXPECT_EQ(lid & 0x3F, 14u) << c.what;
          EXPECT_EQ(ose::get32(h, 6), c.nextHop) << c.what;
        } else {
          // Variant u5. The fhe: component, reason, the context's low byte,
          // the realm; the context's high bits end the lid.
          EXPECT_EQ(fhf, 0x5) << c.what;
          EXPECT_EQ(h[6] & 0x1F, c.component) << c.what;
          EXPECT_EQ(h[7], c.reason) << c.what;
          EXPECT_EQ(h[8], 0x23) << c.what;
          EXPECT_EQ(h[9], kRealm) << c.what;
          EXPECT_EQ(lid & 0x0F, 0x1u) << c.what;
          EXPECT_EQ(h[4] & 0x3F, 1) << c.what << ": the in port";
        }
        if (c.counterId) {
          EXPECT_EQ(counter(0, c.counterId, kRealm), before + 1) << c.what;
        }
      }
      // A bad header checksum is dropped and counted: the next frame up is
      // the one sent behind it.
      Bytes bad = ipv4_frame(macIn, 1, 0x0A020009);
      bad[14 + 10] ^= 0xFF;
      const Bytes behind = ipv4_frame(macIn, 2, 0x0B000002);
      ASSERT_TRUE(in.send(bad.data(), bad.size()));
      ASSERT_TRUE(in.send(behind.data(), behind.size()));
      const NpPortRedirect miss{{3, NP_REDIRECTION_RC_FWD_UC_MISS, 14}, kRealm, 0x123};
      EXPECT_EQ(next_up(), np_port_d204(0, 1, behind.data(), uint32_t(behind.size()), frameId++, miss));
      EXPECT_EQ(counter(0, 4, kRealm), 1u);
      EXPECT_EQ(counter(0, 512, inHandle), 1u);
      EXPECT_TRUE(next_frame(out, 0).empty()) << "nothing left the out port";
      for (uint32_t n = 2; n < NP_CLS_RULES; ++n) EXPECT_TRUE(np_cls_add_rule(np(0), {}));
      EXPECT_FALSE(np_cls_add_rule(np(0), {})) << "the NP's rules are bounded";
    });
  });
}

// A classifier rule of realm kRealm from `source` to anywhere: of `kind`
// with its description's protocol range or port ranges, permitting or
// denying, or redirected to the control point.
NpClsTable::Rule cls_rule(uint32_t source, np_cls_kind kind, uint16_t priority, uint16_t counter, bool permit,
                          uint8_t selector = NP_CLS_REDIRECT_NONE) {
  using K = np_cls_rule_key;
  using D = np_cls_description;
  NpClsTable::Rule r;
  r.kind = kind;
  r.priority = priority;
  r.counter = counter;
  ose::put32(r.key, K::kSal, source);
  ose::put32(r.key, K::kSau, source);
  ose::put32(r.key, K::kDau, 0xFFFFFFFF);
  r.key[K::kRealmMask] = 0xFF;
  r.key[K::kRealmValue] = 3;
  if (kind == np_cls_kind::IP) {
    r.description[D::kProtoHigh] = 0xFF;
  } else {
    // The destination port of ipv4_frame's payload.
    ose::put16(r.description, D::kSrcHigh, 0xFFFF);
    ose::put16(r.description, D::kDstLow, 0x2425);
    ose::put16(r.description, D::kDstHigh, 0x2425);
  }
  r.action[np_cls_action::kPermit] = permit ? 1 : 0;
  r.action[np_cls_action::kSelector] = selector;
  return r;
}

TEST_F(NpIppsForwarding, TheDownloadedClassifierTablePassesDeniesOrSendsUpWhatTheNpWouldForward) {
  run([&] {
    with_ports([&](FrameLink& in, FrameLink& out) {
      call(np_ipps_add_ucForwardingEntry, 1, route_entry(kRealm, 0x0A020000, 16, outHandle, 0x0A020001), kBothNps);
      call(np_ipps_add_arpEntry, 1, arp_entry(kRealm, outHandle, 0x0A020001, macHost), 0x4000);
      // 10.1.0.5: TCP to the payload's port passes (priority 2), the rest
      // is denied (5); 10.1.0.6 goes to the control point; 10.1.0.7 has no
      // rule.
      NpClsTable table;
      table.add(7, cls_rule(0x0A010005, np_cls_kind::IP, 5, 40, false));
      table.add(8, cls_rule(0x0A010005, np_cls_kind::TCP, 2, 41, true));
      table.add(9, cls_rule(0x0A010006, np_cls_kind::IP, 1, 42, true, NP_CLS_REDIRECT_LOCAL_CP));
      ASSERT_TRUE(np_cls_install(np(0), table));
      EXPECT_EQ(np_cls_installed(np(0)), 3u);
      EXPECT_EQ(np_cls_installed(np(1)), 0u) << "each NP its own";
      const struct {
        const char* what;
        uint32_t source;
        uint8_t protocol;
        bool forwarded, up;
      } cases[] = {
          {"TCP that the port rule permits first", 0x0A010005, 6, true, false},
          {"UDP that the deny rule takes", 0x0A010005, 17, false, false},
          {"ICMP that the deny rule takes", 0x0A010005, 1, false, false},
          {"a source redirected to the control point", 0x0A010006, 17, false, true},
          {"a source no rule names", 0x0A010007, 17, true, false},
      };
      uint16_t frameId = 0;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t discards = counter(0, 512, inHandle);
        const Bytes sent = ipv4_frame(macIn, c.source, 0x0A020077, 64, c.protocol);
        ASSERT_TRUE(in.send(sent.data(), sent.size()));
        if (c.up) {
          const NpPortRedirect hit{{NP_REDIRECTION_COMP_L4, NP_REDIRECTION_RC_L4_CLASS_RULE_HIT, 14}, kRealm, 0x123};
          EXPECT_EQ(next_up(), np_port_d204(0, 1, sent.data(), uint32_t(sent.size()), frameId++, hit));
        }
        const Bytes got = next_frame(out, c.forwarded ? 10'000 : 300);
        EXPECT_EQ(got.size(), c.forwarded ? sent.size() : 0u);
        EXPECT_EQ(counter(0, 512, inHandle), discards + (c.forwarded || c.up ? 0 : 1));
      }
      EXPECT_TRUE(testing::GpHost::up().empty());
      EXPECT_EQ(np_cls_hits(np(0), 40), 2u);
      EXPECT_EQ(np_cls_hits(np(0), 41), 1u);
      EXPECT_EQ(np_cls_hits(np(0), 42), 1u);

      // An empty download lets everything through again; a reset of the NP
      // empties its table.
      ASSERT_TRUE(np_cls_install(np(0), NpClsTable{}));
      const Bytes udp = ipv4_frame(macIn, 0x0A010005, 0x0A020077);
      ASSERT_TRUE(in.send(udp.data(), udp.size()));
      EXPECT_EQ(next_frame(out).size(), udp.size());
      ASSERT_TRUE(np_cls_install(np(0), table));
      np_reset(np(0));
      EXPECT_EQ(np_cls_installed(np(0)), 0u);
      NpClsTable tooMany;
      for (uint32_t h = 1; h <= NP_CLS_INSTALLED + 1; ++h) tooMany.add(h, {});
      EXPECT_FALSE(np_cls_install(np(1), tooMany));
      EXPECT_EQ(np_cls_installed(np(1)), 0u);
    });
  });
}

// The control point's IPv4 packets: a d203 the NP routes on its lookup
// address, a d205 u1 toward a next hop on the port it names, both queued to
// NP 0 and leaving NP 1's port 2; each resolved by the ARP entry on the out
// port's interface.
TEST_F(NpIppsForwarding, PacketsOfTheControlPointLeaveThePortTheirRouteOrNextHopResolvesTo) {
  run([&] {
    with_ports([&](FrameLink& in, FrameLink& out) {
      call(np_ipps_add_ucForwardingEntry, 3,
           cat({route_entry(kRealm, 0x0A020000, 16, outHandle, 0x0A020001),
                route_entry(kRealm, 0x0A070000, 16, outHandle, 0),    // on the link
                route_entry(kRealm, 0x0A030000, 16, 0, 0, 0x0005)}),  // to the control point
           kBothNps);
      call(np_ipps_add_arpEntry, 2,
           cat({arp_entry(kRealm, outHandle, 0x0A020001, macHost), arp_entry(kRealm, outHandle, 0x0A070009, macIn)}),
           0x4000);
      const Bytes frame = ipv4_frame(macIn, 0x0A010005, 0x0A020077);
      Bytes packet(frame.begin() + 14, frame.end());
      Bytes padded = packet;
      padded.resize(packet.size() + 10, 0xAA);  // the control point's padding is not sent
      struct Case {
        const char* what;
        Bytes d2xx;
        Bytes mac;
        uint8_t ttl;
      };
      const Case sent[] = {
          {"routed by the next hop", testing::d203_of(kRealm, 0x0A020077, padded, false), macHost, 63},
          {"routed, TTL kept", testing::d203_of(kRealm, 0x0A020077, packet, true), macHost, 64},
          {"routed on the link", testing::d203_of(kRealm, 0x0A070009, packet, true), macIn, 64},
          {"to a next hop", testing::d205_u1_to(1, 2, kRealm, 0x0A020001, padded), macHost, 63},
      };
      uint64_t outFrames = counter(1, 1794, outHandle);
      for (const Case& c : sent) {
        ASSERT_TRUE(testing::GpHost::write(c.d2xx)) << c.what;
        const Bytes got = next_frame(out);
        ASSERT_EQ(got.size(), frame.size()) << c.what;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), c.mac) << c.what;
        EXPECT_EQ(Bytes(got.begin() + 6, got.begin() + 12), macOut) << c.what;
        EXPECT_EQ(ose::get16(got.data(), 12), 0x0800) << c.what;
        EXPECT_EQ(got[14 + 8], c.ttl) << c.what;
        EXPECT_EQ(ose::get16(got.data(), 14 + 10), checksum_of(got.data() + 14)) << c.what;
        Bytes expected(got.begin(), got.begin() + 14);
        expected.insert(expected.end(), packet.begin(), packet.end());
        expected[14 + 8] = got[14 + 8];
        expected[14 + 10] = got[14 + 10];
        expected[14 + 11] = got[14 + 11];
        EXPECT_EQ(got, expected) << c.what << ": the packet otherwise unchanged";
        EXPECT_EQ(counter(1, 1794, outHandle), ++outFrames) << c.what;
        testing::GpHost::serve(np(0));
      }
      // A short packet is padded to 60 bytes with zeros.
      Bytes small(packet.begin(), packet.begin() + 28);
      ose::put16(small.data(), 2, 28);
      ose::put16(small.data(), 10, 0);
      ose::put16(small.data(), 10, checksum_of(small.data()));
      ASSERT_TRUE(testing::GpHost::write(testing::d203_of(kRealm, 0x0A020077, small, true)));
      const Bytes shortOne = next_frame(out);
      ASSERT_EQ(shortOne.size(), 60u);
      EXPECT_EQ(Bytes(shortOne.begin() + 14, shortOne.begin() + 42), small);
      EXPECT_EQ(Bytes(shortOne.begin() + 42, shortOne.end()), Bytes(18, 0));

      // What the NP cannot resolve leaves no port, counted in the realm's
      // counters; the control point hears nothing of it.
      struct Miss {
        const char* what;
        Bytes d2xx;
        uint16_t counterId;  // 0: none
      };
      const Bytes lastHop = ipv4_frame(macIn, 0x0A010005, 0x0A020077, 1);
      const Bytes expiring(lastHop.begin() + 14, lastHop.end());
      const Miss misses[] = {
          {"no route", testing::d203_of(kRealm, 0x0B000001, packet, false), 5},
          {"no ARP entry", testing::d203_of(kRealm, 0x0A070001, packet, false), 6},
          {"a route to the control point", testing::d203_of(kRealm, 0x0A030001, packet, false), 0},
          {"another realm's route", testing::d203_of(kRealm + 1, 0x0A020077, packet, false), 5},
          {"a next hop without an ARP entry", testing::d205_u1_to(1, 2, kRealm, 0x0A020002, packet), 6},
          {"a port without an IP interface", testing::d205_u1_to(1, 5, kRealm, 0x0A020001, packet), 0},
          {"an NP the card lacks", testing::d205_u1_to(9, 2, kRealm, 0x0A020001, packet), 0},
          {"a TTL that expires", testing::d203_of(kRealm, 0x0A020077, expiring, false), 3},
      };
      for (const Miss& m : misses) {
        const uint8_t realm = m.d2xx[14 + 15] && m.d2xx[14] == 3 ? m.d2xx[14 + 15] : kRealm;
        const uint64_t before = m.counterId ? counter(0, m.counterId, realm) : 0;
        ASSERT_TRUE(testing::GpHost::write(m.d2xx)) << m.what;
        // A packet queued behind it that does leave shows it was taken.
        ASSERT_TRUE(testing::GpHost::write(testing::d203_of(kRealm, 0x0A020077, packet, true)));
        const Bytes next = next_frame(out);
        ASSERT_EQ(next.size(), frame.size()) << m.what;
        EXPECT_EQ(next[14 + 8], 64) << m.what << ": the packet behind it, not the miss";
        EXPECT_TRUE(next_frame(out, 0).empty()) << m.what;
        testing::GpHost::serve(np(0));
        if (m.counterId) {
          EXPECT_EQ(counter(0, m.counterId, realm), before + 1) << m.what;
        }
      }
      EXPECT_TRUE(next_frame(in, 0).empty()) << "nothing left the in port";
      testing::GpHost::serve(np(0));
      EXPECT_TRUE(testing::GpHost::up().empty()) << "the control point heard nothing back";
    });
  });
}

// The frame with an 802.1Q tag of `vlan` behind its MAC addresses.
Bytes tagged(const Bytes& frame, uint16_t vlan) {
  Bytes f(frame.begin(), frame.begin() + 12);
  f.insert(f.end(), {0x81, 0x00, uint8_t(vlan >> 8), uint8_t(vlan)});
  f.insert(f.end(), frame.begin() + 12, frame.end());
  return f;
}

// The ports of NpIppsForwarding as members of VLANs that have IP in realm
// 4, a realm the ports' own interfaces lack: the in port an untagged member
// of VLAN 20 and a tagged one of VLAN 21, the out port a tagged member of
// VLAN 30 and an untagged one of VLAN 31. The in port's router MAC is a
// permanent entry of VLANs 20 and 21, as the agent writes it: what is sent
// to it goes up to the NP's routing.
class NpIppsVlans : public NpIppsForwarding {
 protected:
  static constexpr uint8_t kVlanRealm = 4;
  static constexpr uint16_t kContext20 = 0x456;
  const Bytes macHostB{0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x08};

  void with_vlans(const std::function<void(FrameLink& in, FrameLink& out)>& body) {
    with_ports([&](FrameLink& in, FrameLink& out) {
      const std::pair<uint16_t, Bytes> records[] = {
          {0x8000, vlanRecord(20, {{}, {1}}, 0, 0)},
          {0x8000, vlanRecord(21, {{1}, {}}, 0, 0)},
          {0x4000, vlanRecord(30, {{2}, {}}, 0, 0)},
          {0x4000, vlanRecord(31, {{}, {2}}, 0, 0)},
      };
      for (const auto& [nps, record] : records)
        ASSERT_EQ(np_vms_add_qvlan(np_req_header(vms, 1, NP_DEST_NP_MASK, nps), 1, record.data()), NP_RC_SUCCESS);
      for (uint16_t vlan : {20, 21}) {
        const Bytes permanent = macEntry(macIn.data(), vlan, 0x8000, 0);
        ASSERT_EQ(np_ams_add_fwd_ucMACEntry(np_req_header(ams, 1, NP_DEST_NP_MASK, 0x8000), 1, permanent.data()),
                  NP_RC_SUCCESS);
      }
      vlan20 = vlan_ip(20, kVlanRealm, kContext20);
      vlan_ip(21, kVlanRealm, 0x457);
      // Hosts A (VLAN 30) and B (VLAN 31) behind the out port, as the agent
      // writes a VLAN host's ARP entry once it is learned on a port.
      call(np_ipps_add_ucForwardingEntry, 3,
           cat({route_entry(kVlanRealm, 0x0A1E0007, 32, outHandle, 0x0A1E0007),
                route_entry(kVlanRealm, 0x0A1F0007, 32, outHandle, 0x0A1F0007),
                route_entry(kVlanRealm, 0x0A280000, 16, 0, 0, 0x2005)}),  // a subnet whose hosts await ARP
           kBothNps);
      call(np_ipps_add_arpEntry, 2,
           cat({arp_entry(kVlanRealm, outHandle, 0x0A1E0007, macHost, 30),
                arp_entry(kVlanRealm, outHandle, 0x0A1F0007, macHostB, 31)}),
           0x4000);
      drain();
      body(in, out);
    });
  }
  // The routed frame as it leaves: `sent`'s packet (behind `sentStake`
  // bytes of MAC header) behind the MAC header toward `mac` from the out
  // port, tagged with `vlan` (-1: untagged), TTL one lower.
  Bytes routed(const Bytes& sent, uint32_t sentStake, const Bytes& mac, int vlan) const {
    Bytes f(mac);
    f.insert(f.end(), macOut.begin(), macOut.end());
    if (vlan >= 0) f.insert(f.end(), {0x81, 0x00, uint8_t(vlan >> 8), uint8_t(vlan)});
    f.insert(f.end(), {0x08, 0x00});
    const size_t at = f.size();
    f.insert(f.end(), sent.begin() + sentStake, sent.end());
    --f[at + 8];
    ose::put16(f.data(), at + 10, 0);
    ose::put16(f.data(), at + 10, checksum_of(f.data() + at));
    return f;
  }

  uint32_t vlan20 = 0;
};

// A frame of a VLAN is routed in the VLAN interface's realm, not its
// port's, and leaves tagged as the out port is a member of the ARP entry's
// VLAN: untagged in, tagged out; tagged in, untagged out.
TEST_F(NpIppsVlans, AVlansFramesAreRoutedByItsInterfaceAndLeaveTaggedAsTheOutMemberIs) {
  run([&] {
    with_vlans([&](FrameLink& in, FrameLink& out) {
      const Bytes toA = ipv4_frame(macIn, 0x0A140005, 0x0A1E0007);
      ASSERT_TRUE(in.send(toA.data(), toA.size()));
      EXPECT_EQ(next_frame(out), routed(toA, 14, macHost, 30)) << "from VLAN 20 to A on VLAN 30";
      const Bytes toB = tagged(ipv4_frame(macIn, 0x0A150005, 0x0A1F0007), 21);
      ASSERT_TRUE(in.send(toB.data(), toB.size()));
      EXPECT_EQ(next_frame(out), routed(toB, 18, macHostB, -1)) << "from VLAN 21 to B on VLAN 31";
      EXPECT_EQ(counter(0, 1280, kVlanRealm), 2u);
      EXPECT_EQ(counter(0, 1280, kRealm), 0u) << "the port's own realm routed nothing";
      EXPECT_TRUE(testing::GpHost::up().empty());
    });
  });
}

// What a VLAN's frame takes up carries the VLAN interface's realm and
// ingress context; once the interface is gone, its frames are routed no
// more and go up without a realm.
TEST_F(NpIppsVlans, AVlansFramesGoUpWithItsInterfacesRealmAndContextWhileItHasOne) {
  run([&] {
    with_vlans([&](FrameLink& in, FrameLink&) {
      struct Case {
        const char* what;
        Bytes frame;
        NpPortRedirect redirect;
      };
      const Bytes awaiting = ipv4_frame(macIn, 0x0A140005, 0x0A280009), unrouted = ipv4_frame(macIn, 1, 0x0B000001);
      // A in the ports' own realm as well: a frame that the port's
      // interface took would be forwarded.
      call(np_ipps_add_ucForwardingEntry, 1, route_entry(kRealm, 0x0A1E0007, 32, outHandle, 0x0A1E0007), kBothNps);
      call(np_ipps_add_arpEntry, 1, arp_entry(kRealm, outHandle, 0x0A1E0007, macHost), 0x4000);
      const Bytes otherVlan = tagged(ipv4_frame(macIn, 0x0A140005, 0x0A1E0007), 22);
      const Case cases[] = {
          {"tagged with a VLAN the port is no member of: the port's, not routed",
           otherVlan,
           {np_port_frame_kind(otherVlan.data(), uint32_t(otherVlan.size())), kRealm, 0x123}},
          {"a host awaiting ARP", awaiting, {{3, NP_REDIRECTION_RC_ARP_MISS, 14}, kVlanRealm, kContext20}},
          {"no route, tagged", tagged(unrouted, 21), {{3, NP_REDIRECTION_RC_FWD_UC_MISS, 18}, kVlanRealm, 0x457}},
      };
      uint16_t frameId = 0;
      for (const Case& c : cases) {
        ASSERT_TRUE(in.send(c.frame.data(), c.frame.size()));
        EXPECT_EQ(next_up(), np_port_d204(0, 1, c.frame.data(), uint32_t(c.frame.size()), frameId++, c.redirect))
            << c.what;
      }
      ASSERT_EQ(np_ims_interface_delete(vlan20), NP_RC_SUCCESS);
      drain();
      const Bytes toA = ipv4_frame(macIn, 0x0A140005, 0x0A1E0007);
      ASSERT_TRUE(in.send(toA.data(), toA.size()));
      const NpPortRedirect none{np_port_frame_kind(toA.data(), uint32_t(toA.size()))};
      EXPECT_EQ(next_up(), np_port_d204(0, 1, toA.data(), uint32_t(toA.size()), frameId++, none));
    });
  });
}

// The control point's packets toward a VLAN's hosts: one to a host whose
// ARP entry is on a VLAN the out port tags leaves tagged; one to a host
// that awaits ARP comes back up as an ARP miss not to forward, in its
// realm, from no port.
TEST_F(NpIppsVlans, PacketsOfTheControlPointToAVlansHostsLeaveTaggedOrComeBackAsArpMisses) {
  run([&] {
    with_vlans([&](FrameLink&, FrameLink& out) {
      const Bytes frame = ipv4_frame(macIn, 0x0A140001, 0x0A1E0007);
      const Bytes packet(frame.begin() + 14, frame.end());
      ASSERT_TRUE(testing::GpHost::write(testing::d203_of(kVlanRealm, 0x0A1E0007, packet, false)));
      EXPECT_EQ(next_frame(out), routed(frame, 14, macHost, 30));
      testing::GpHost::serve(np(0));

      const Bytes awaiting = ipv4_frame(macIn, 0x0A140001, 0x0A280009);
      Bytes up(awaiting);
      std::fill(up.begin(), up.begin() + 12, 0);
      ASSERT_TRUE(testing::GpHost::write(
          testing::d203_of(kVlanRealm, 0x0A280009, Bytes(awaiting.begin() + 14, awaiting.end()), false)));
      const NpPortRedirect miss{{3, NP_REDIRECTION_RC_ARP_MISS_NO_FWD, 14}, kVlanRealm, 0};
      EXPECT_EQ(next_up(), np_port_d204(0, NpPorts::kNoPort, up.data(), uint32_t(up.size()), 0, miss));
      EXPECT_TRUE(next_frame(out, 0).empty()) << "nothing left for the host awaiting ARP";
    });
  });
}

}  // namespace
}  // namespace hw::np4gs3
