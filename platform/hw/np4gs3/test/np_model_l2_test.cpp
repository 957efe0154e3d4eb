// The NP model's layer 2: multicast ids and their labels, VLANs and VLAN
// interfaces, the address tables with their purges and unsolicited
// messages, answered through the driver; and frames switched by the
// tables, byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "hw/np4gs3/gp_host.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "hw/np4gs3/np_port_frames.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "hw/testing/tshark.h"
#include "ose/arena.h"
#include "np_model_test_support.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3 {
namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
  uint16_t type, np, count;
  uint8_t completion;
  uint32_t correlator;
  Bytes data;
};
std::vector<Seen> g_seen;

uint32_t on_upcall(void*, const np_upcall_s& u) {
  g_seen.push_back({u.type, u.sourceNp, u.count, u.completion, u.correlator, Bytes(u.data, u.data + u.bytes)});
  return 0;
}

constexpr uint16_t kNp0 = 0x8000, kNp1 = 0x4000, kNp3 = 0x1000;
constexpr uint32_t kCorrelator = 0x0C0FFEE;
constexpr uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0A}, kMacB[6] = {0x02, 0, 0, 0, 0, 0x0B};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The shared memory this process has touched (the arena's pages), in KiB.
uint64_t shared_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssShmem: %lu kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

class NpModelL2 : public ::testing::Test {
 protected:
  // `body` with the model's four NPs; on a board's card (`boardBlades`)
  // the driver names the first two blades 2 and 3, blades 0 and 1 the
  // first, as the board does.
  void run(const std::function<void()>& body, bool boardBlades = false) {
    ose::test::in_kernel([&] {
      model = NpModel::create(4);
      ASSERT_NE(model, nullptr);
      {
        NpDevice* first = model->device(0);
        NpModelDriver d(boardBlades ? std::vector<NpDevice*>{first, first, first, model->device(1)} : card());
        driver = &d;
        using Register = uint32_t (*)(void*, np_rcvCtrl_upcall, uint32_t*);
        const std::pair<Register, uint32_t*> registrations[] = {{np_mid_rcvCtrl_register, &mid},
                                                                {np_vms_rcvCtrl_register, &vms},
                                                                {np_ams_rcvCtrl_register, &ams},
                                                                {np_msg_rcvCtrl_register, &msg},
                                                                {np_ims_rcvCtrl_register, &ims}};
        for (const auto& [reg, h] : registrations) ASSERT_EQ(reg(nullptr, on_upcall, h), NP_RC_SUCCESS);
        body();
      }
      model.reset();
    });
  }
  std::vector<Seen> drain() {
    g_seen.clear();
    deliver_waiting(*driver);
    return g_seen;
  }
  static np_req_header_s to(uint32_t handle, uint16_t mask) {
    return np_req_header(handle, kCorrelator, NP_DEST_NP_MASK, mask);
  }
  uint32_t portItf(uint16_t np, uint8_t port, uint32_t ifIndex) {
    const uint8_t descriptor[8] = {1, 0, uint8_t(np >> 8), uint8_t(np), port, 0, 0, 0};
    uint32_t handle = 0;
    EXPECT_EQ(np_ims_interface_create(descriptor, &handle), NP_RC_SUCCESS);
    EXPECT_EQ(np_ims_interface_register(handle, nullptr, ifIndex), NP_RC_SUCCESS);
    return handle;
  }
  static Bytes egressEntries(std::initializer_list<uint8_t> ports) {
    Bytes e;
    for (uint8_t p : ports) {
      Bytes one(16, 0);
      one[0] = 5;
      one[4] = p;
      e.insert(e.end(), one.begin(), one.end());
    }
    return e;
  }
  // A MID with ingress entries on every NP and egress ports on one.
  void makeMid(uint32_t label, uint16_t np, std::initializer_list<uint8_t> ports) {
    uint8_t ingress[8] = {};
    ose::put32(ingress, 0, label);
    ose::put16(ingress, 6, uint16_t(0x8000 >> np));
    ASSERT_EQ(np_mid_add_ingress_request(to(mid, 0xF000), 1, ingress), NP_RC_SUCCESS);
    const Bytes e = egressEntries(ports);
    ASSERT_EQ(
        np_mid_add_egress_request(to(mid, uint16_t(0x8000 >> np)), label, 0, 1500, uint32_t(ports.size()), e.data()),
        NP_RC_SUCCESS);
  }
  // VLAN 10 on NP 0: port 1 untagged, port 2 tagged; on NP 1 port 4
  // tagged; mid 1 floods to them, mid 2 to them and the control point.
  void makeVlan10(const VlanPorts& onNp0 = {{2}, {1}}) {
    const Bytes v0 = vlanRecord(10, onNp0, 1, 2, 0), v1 = vlanRecord(10, {{4}, {}}, 1, 2, 40);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v0.data()), NP_RC_SUCCESS);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp1), 1, v1.data()), NP_RC_SUCCESS);
    uint8_t ingress[8] = {};
    for (uint32_t label : {1u, 2u}) {
      ose::put32(ingress, 0, label);
      ose::put16(ingress, 6, kNp0 | kNp1);
      ASSERT_EQ(np_mid_add_ingress_request(to(mid, kNp0 | kNp1), 1, ingress), NP_RC_SUCCESS);
      const Bytes onNp0Mid = label == 1 ? egressEntries({1, 2, 3}) : egressEntries({1, 2, 3, 65});
      ASSERT_EQ(
          np_mid_add_egress_request(to(mid, kNp0), label, 0, 1500, uint32_t(onNp0Mid.size() / 16), onNp0Mid.data()),
          NP_RC_SUCCESS);
      const Bytes onNp1 = egressEntries({4});
      ASSERT_EQ(np_mid_add_egress_request(to(mid, kNp1), label, 0, 1500, 1, onNp1.data()), NP_RC_SUCCESS);
    }
    indications(kNp0);
  }
  static Bytes parm(uint16_t type, uint32_t value) {
    Bytes p(20, 0);
    ose::put16(p.data(), 0, type);
    ose::put16(p.data(), 2, 20);
    ose::put32(p.data(), 12, value);
    return p;
  }
  void indications(uint16_t mask) {
    for (auto [type, value] : {std::pair<uint16_t, uint32_t>{1, 2}, {2, 1}}) {
      const Bytes p = parm(type, value);
      ASSERT_EQ(np_ams_configure_parms(to(ams, mask), 1, p.data()), NP_RC_SUCCESS);
    }
    drain();
  }
  std::vector<NpDevice*> card() const {
    std::vector<NpDevice*> nps;
    for (uint32_t n = 0; n < model->count(); ++n) nps.push_back(model->device(n));
    return nps;
  }
  static Bytes frame(const uint8_t* to, const uint8_t* from, int vlan, uint16_t type = 0x0806, uint32_t body = 46) {
    Bytes f(to, to + 6);
    f.insert(f.end(), from, from + 6);
    if (vlan >= 0) f.insert(f.end(), {0x81, 0x00, uint8_t(vlan >> 8), uint8_t(vlan)});
    f.insert(f.end(), {uint8_t(type >> 8), uint8_t(type)});
    for (uint32_t i = 0; i < body; ++i) f.push_back(uint8_t(i * 3 + 1));
    return f;
  }
  // A frame the transport received from an NP, handed to the driver in a
  // driver's buffer as np_ts_receive does: the driver's code.
  uint32_t receive(const Bytes& f) {
    const uint32_t size = np_rbuf::kHeaderBytes + uint32_t(f.size());
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc(size));
    if (!buffer) return NP_RC_NO_MEMORY;
    ose::put32(buffer, np_rbuf::kGuard1, np_rbuf::kGuard);
    ose::put32(buffer, np_rbuf::kGuard2, np_rbuf::kGuard);
    ose::put32(buffer, np_rbuf::kXbuf, ose::toWord32(buffer));
    ose::put32(buffer, np_rbuf::kXbufSize, size);
    ose::put32(buffer, np_rbuf::kPayload, ose::toWord32(buffer + np_rbuf::kHeaderBytes));
    ose::put32(buffer, np_rbuf::kLength, uint32_t(f.size()));
    std::memcpy(buffer + np_rbuf::kHeaderBytes, f.data(), f.size());
    NpddRequest r{NpddCall::ts_receive, np_component_t::TS};
    r.rbuf = buffer;
    const uint32_t rc = driver->call(r);
    ose::arena::free(buffer);
    return rc;
  }
  NpL2Switched send(uint32_t np, uint8_t port, const Bytes& f) {
    return np_l2_switch(card(), np, port, f.data(), uint32_t(f.size()));
  }

  std::unique_ptr<NpModel> model;
  NpModelDriver* driver = nullptr;
  uint32_t mid = 0, vms = 0, ams = 0, msg = 0, ims = 0;
};

// ---------------------------------------------------------------------------
// Multicast ids

TEST_F(NpModelL2, MidLabelsComeFromAPoolThatDepletesAndTakesFreedOnesBack) {
  run([&] {
    uint32_t label = 0;
    EXPECT_EQ(np_mid_allocate_label_request(0x7777, 0, &label), NP_RC_USER_HANDLE_NOT_FOUND);
    for (uint32_t want = 1; want <= NP_MID_LABELS; ++want) {
      ASSERT_EQ(np_mid_allocate_label_request(mid, 0, &label), NP_RC_SUCCESS);
      ASSERT_EQ(label, want);
    }
    EXPECT_EQ(np_mid_allocate_label_request(mid, 0, &label), NP_RC_MID_LABELS_DEPLETED);
    EXPECT_EQ(driver->midLabelsOut(), NP_MID_LABELS);
    ASSERT_EQ(np_mid_free_label_request(mid, 4000), NP_RC_SUCCESS);
    EXPECT_EQ(np_mid_free_label_request(mid, 4000), NP_RC_BADPARMS);  // not handed out
    EXPECT_EQ(np_mid_free_label_request(mid, NP_MID_LABELS + 1), NP_RC_BADPARMS);
    ASSERT_EQ(np_mid_allocate_label_request(mid, 0, &label), NP_RC_SUCCESS);
    EXPECT_EQ(label, 4000u);
    // 100,000 frees and allocations never deplete the pool.
    for (int i = 0; i < 100000; ++i) {
      ASSERT_EQ(np_mid_free_label_request(mid, label), NP_RC_SUCCESS);
      ASSERT_EQ(np_mid_allocate_label_request(mid, 0, &label), NP_RC_SUCCESS);
    }
  });
}

TEST_F(NpModelL2, IngressAndEgressEntriesAreAnsweredWithTheirMidAndCompletionCode) {
  run([&] {
    uint8_t ingress[8] = {};
    ose::put32(ingress, 0, 77);
    ose::put16(ingress, 6, kNp3);
    ASSERT_EQ(np_mid_add_ingress_request(to(mid, kNp0 | kNp3), 1, ingress), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 1);
      EXPECT_EQ(s.correlator, kCorrelator);
      EXPECT_EQ(s.data, (Bytes{0, 0, 0, 77, 0}));
    }
    EXPECT_EQ(seen[0].np, 0);
    EXPECT_EQ(seen[1].np, 3);

    struct Case {
      const char* what;
      std::function<uint32_t()> call;
      uint16_t type;
      uint8_t code;
    };
    const Bytes two = egressEntries({4, 65}), one = egressEntries({9});
    uint8_t del[4] = {0, 0, 0, 77}, outOfRange[8] = {0, 0, 0x20, 0x01};
    const Case cases[] = {
        {"add egress", [&] { return np_mid_add_egress_request(to(mid, kNp3), 77, 0, 1500, 2, two.data()); }, 3, 0},
        {"modify add", [&] { return np_mid_modify_egress_request(to(mid, kNp3), 77, 0, 1500, 1, 1, one.data()); }, 4,
         0},
        {"modify remove", [&] { return np_mid_modify_egress_request(to(mid, kNp3), 77, 0, 1500, 2, 1, one.data()); }, 4,
         0},
        {"modify, bad operation",
         [&] { return np_mid_modify_egress_request(to(mid, kNp3), 77, 0, 1500, 3, 1, one.data()); }, 4,
         NP_CC_MID_INVALID_COMMAND},
        {"modify on an NP without the entry",
         [&] { return np_mid_modify_egress_request(to(mid, kNp1), 77, 0, 1500, 1, 1, one.data()); }, 4,
         NP_CC_MID_EGRESS_NOT_FOUND},
        {"ingress label 8193", [&] { return np_mid_add_ingress_request(to(mid, kNp3), 1, outOfRange); }, 1,
         NP_CC_MID_LABEL_OUT_OF_RANGE},
        {"delete egress", [&] { return np_mid_delete_egress_request(to(mid, kNp3), 1, del); }, 5, 0},
        {"delete egress again", [&] { return np_mid_delete_egress_request(to(mid, kNp3), 1, del); }, 5, 0},
        {"delete ingress", [&] { return np_mid_delete_ingress_request(to(mid, kNp3), 1, del); }, 2, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(c.call(), NP_RC_SUCCESS);
      seen = drain();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].type, c.type);
      EXPECT_EQ(seen[0].data[4], c.code);
      EXPECT_EQ(seen[0].completion, c.code);
    }
    // A port above 95, or a target without an NP of the model, is refused
    // and answers nothing.
    const Bytes tooHigh = egressEntries({3, 96});
    EXPECT_EQ(np_mid_add_egress_request(to(mid, kNp3), 77, 0, 1500, 2, tooHigh.data()), NP_RC_BADPARMS);
    EXPECT_EQ(np_mid_add_egress_request(np_req_header(mid, 1, NP_DEST_ONE_NP, 16), 77, 0, 1500, 1, one.data()),
              NP_RC_BADPARMS);
    EXPECT_EQ(np_mid_add_egress_request(to(0x7777, kNp3), 77, 0, 1500, 1, one.data()), NP_RC_USER_HANDLE_NOT_FOUND);
    EXPECT_TRUE(drain().empty());
  });
}

// ---------------------------------------------------------------------------
// VLANs

TEST_F(NpModelL2, VlansAreAddedAndDeletedPerNpAndRefusedAbove4094) {
  run([&] {
    Bytes records = vlanRecord(4094, {{2}, {1}}, 1, 2);
    const Bytes refused = vlanRecord(4095, {{2}, {1}}, 1, 2);
    records.insert(records.end(), refused.begin(), refused.end());
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0 | kNp1), 2, records.data()), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 1);
      EXPECT_EQ(s.count, 2);
      EXPECT_EQ(s.completion, NP_CC_BAD_PARM_VALUE);
      EXPECT_EQ(s.data, (Bytes{0, 0, 0x0F, 0xFE, NP_CC_BAD_PARM_VALUE, 0, 0x0F, 0xFF}));
    }
    // Written again, the VLAN is updated.
    const Bytes again = vlanRecord(4094, {{2}, {1}}, 1, 2);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, again.data()), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 2);
    EXPECT_EQ(seen[0].data, (Bytes{0, 0, 0x0F, 0xFE}));
    // The VLAN switches on NP 0 only until it is deleted there.
    const Bytes f = frame(kBroadcast, kMacA, 4094);
    EXPECT_TRUE(send(0, 2, f).switched);
    const uint8_t del[4] = {0, 0, 0x0F, 0xFE};
    ASSERT_EQ(np_vms_delete_qvlan(to(vms, kNp0), 1, del), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 5);
    EXPECT_EQ(seen[0].data, (Bytes{0, 0, 0x0F, 0xFE}));
    EXPECT_FALSE(send(0, 2, f).switched);
    EXPECT_TRUE(send(1, 2, f).switched);
  });
}

TEST_F(NpModelL2, AnUntaggedFrameBelongsToTheLowestVlanWhoseUntaggedMemberThePortIs) {
  run([&] {
    // Port 3 is an untagged member of VLANs 30 and 20, a tagged one of 5.
    for (const Bytes& v : {vlanRecord(30, {{}, {3, 4}}, 0, 0, 0), vlanRecord(20, {{}, {3, 4}}, 0, 0, 40),
                           vlanRecord(5, {{3, 4}, {}}, 0, 0, 80)})
      ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v.data()), NP_RC_SUCCESS);
    drain();
    const Bytes untagged = frame(kBroadcast, kMacA, -1);
    send(0, 3, untagged);
    EXPECT_EQ(np_l2_counts(model->device(0), 43).in, 1u);  // VLAN 20's set of port 3
    const uint8_t del20[4] = {0, 0, 0, 20};
    ASSERT_EQ(np_vms_delete_qvlan(to(vms, kNp0), 1, del20), NP_RC_SUCCESS);
    send(0, 3, untagged);
    EXPECT_EQ(np_l2_counts(model->device(0), 3).in, 1u);  // now VLAN 30's
    const uint8_t del30[4] = {0, 0, 0, 30};
    ASSERT_EQ(np_vms_delete_qvlan(to(vms, kNp0), 1, del30), NP_RC_SUCCESS);
    EXPECT_FALSE(send(0, 3, untagged).switched);
    EXPECT_TRUE(send(0, 3, frame(kBroadcast, kMacA, 5)).switched);
    drain();
  });
}

TEST_F(NpModelL2, CounterQueriesAnswerTheVlansSetOfThePortAndThePortsInterfaceCounters) {
  run([&] {
    const uint32_t base = 40 * 7;
    const Bytes v = vlanRecord(10, {{2}, {1}}, 0, 0, base);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v.data()), NP_RC_SUCCESS);
    const uint32_t port1 = portItf(0, 1, 0x80000001);
    drain();
    for (int i = 0; i < 3; ++i) send(0, 1, frame(kBroadcast, kMacA, -1));
    np_count_port_frame(model->device(0), 1, true, kBroadcast, 64);

    struct Case {
      uint8_t type;
      uint32_t index, handle;
      uint8_t code;
      uint32_t at;
      uint64_t value;
    };
    const Case cases[] = {
        {1, base + 1, 0, 0, 16, 3},                               // VLAN frames in on port 1
        {1, base + 2, 0, 0, 16, 0},                               // none on port 2
        {0, 0, port1, 0, 20, 1},                                  // the interface's frames in (64 bits)
        {1, NP_L2_COUNTER_SETS, 0, NP_CC_BAD_PARM_VALUE, 16, 0},  // no such set
        {0, 0, 0x5151, NP_CC_BAD_PARM_VALUE, 20, 0},              // no such interface
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.index);
      uint8_t q[18] = {};
      ose::put32(q, 4, c.index);
      q[8] = c.type;
      ose::put32(q, 12, c.handle);
      q[17] = 1;
      ASSERT_EQ(np_vms_query_qvlan_counters(to(vms, kNp0), 1, q), NP_RC_SUCCESS);
      const auto seen = drain();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].type, 4);
      ASSERT_EQ(seen[0].data.size(), 44u);
      const uint8_t* a = seen[0].data.data();
      EXPECT_EQ(a[0], c.code);
      EXPECT_EQ(ose::get32(a, 4), c.index);  // the key the agent finds its query by
      EXPECT_EQ(a[8], c.type);
      EXPECT_EQ(a[11], c.code == 0 ? 1 : 0);
      EXPECT_EQ(c.type ? ose::get32(a, c.at) : ose::get64(a, c.at), c.value);
    }
  });
}

TEST_F(NpModelL2, AVlanInterfaceIsAnsweredByEveryTargetNpWithItsIfIndex) {
  run([&] {
    const uint8_t descriptor[8] = {5, 0, 0x00, 0x0A};
    uint32_t handle = 0;
    ASSERT_EQ(np_ims_interface_create(descriptor, &handle), NP_RC_SUCCESS);
    const uint8_t tooHigh[8] = {5, 0, 0x0F, 0xFF};
    uint32_t other = 0;
    EXPECT_EQ(np_ims_interface_create(tooHigh, &other), NP_RC_BADPARMS);
    uint8_t id[8] = {};
    ASSERT_EQ(np_ims_interfaceid_find(handle, id), NP_RC_SUCCESS);
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{5, 0, 0, 0x0A}));
    ASSERT_EQ(np_ims_interface_register(handle, nullptr, 0x5000000A), NP_RC_SUCCESS);
    const uint8_t items[8] = {0, 1, 0, 8, 5, 0, 0, 0};
    ASSERT_EQ(np_ims_interface_configure(handle, 1, items, to(ims, kNp0 | kNp3)), NP_RC_SUCCESS);
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 2);
      EXPECT_EQ(s.data, (Bytes{0, 0, 0, 0, 0x50, 0, 0, 0x0A}));
    }
    EXPECT_EQ(seen[1].np, 3);
    EXPECT_EQ(driver->portInterface(handle)->batches.size(), 1u);
  });
}

// ---------------------------------------------------------------------------
// Addresses

TEST_F(NpModelL2, EntriesAreAnsweredPerRecordAndRefusedForABadVlanOrAFullTable) {
  run([&] {
    const Bytes p = parm(1, 2);
    ASSERT_EQ(np_ams_configure_parms(to(ams, kNp1), 1, p.data()), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 22);
    EXPECT_EQ(seen[0].data, (Bytes{0, 1, 0, 0}));

    Bytes three = macEntry(kMacA, 5, 0x1000, 0);
    for (const Bytes& e : {macEntry(kMacB, 5000, 0x1000, 0), macEntry(kMacB, 5, 0x1000, 0)})
      three.insert(three.end(), e.begin(), e.end());
    ASSERT_EQ(np_ams_add_lrn_ucMACEntry(to(ams, kNp1), 3, three.data()), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 7);
    EXPECT_EQ(seen[0].count, 3);
    EXPECT_EQ(seen[0].completion, NP_CC_BAD_PARM_VALUE);
    ASSERT_EQ(seen[0].data.size(), 36u);
    EXPECT_EQ(Bytes(seen[0].data.begin(), seen[0].data.begin() + 12), (Bytes{2, 0, 0, 0, 0, 0x0A, 0, 0, 0, 5, 0, 0}));
    EXPECT_EQ(seen[0].data[12 + 10], NP_CC_BAD_PARM_VALUE);
    EXPECT_EQ(ose::get16(seen[0].data.data(), 12 + 8), 5000);
    EXPECT_EQ(seen[0].data[24 + 10], 0);
    EXPECT_EQ(np_l2_learned(model->device(1)), 2u);

    struct Case {
      const char* what;
      uint32_t (*call)(const np_req_header_s&, uint32_t, const uint8_t*);
      Bytes entry;
      uint16_t type;
      uint8_t code;
    };
    const Case cases[] = {
        {"update missing", np_ams_update_fwd_ucMACEntry, macEntry(kMacA, 5, 0, 0), 2, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE},
        {"add forwarding", np_ams_add_fwd_ucMACEntry, macEntry(kMacA, 5, 0, 0), 1, 0},
        {"update forwarding", np_ams_update_fwd_ucMACEntry, macEntry(kMacA, 5, 0, 0), 2, 0},
        {"delete forwarding", np_ams_delete_fwd_ucMACEntry, macEntry(kMacA, 5, 0, 0), 3, 0},
        {"delete missing", np_ams_delete_mcMACEntry, macEntry(kMacA, 5, 0, 0), 15, 0},
        {"add multicast", np_ams_add_mcMACEntry, macEntry(kBroadcast, 5, 0, 0x00070000), 13, 0},
        {"update learn", np_ams_update_lrn_ucMACEntry, macEntry(kMacB, 5, 0x9000, 0), 8, 0},
        {"delete learn", np_ams_delete_lrn_ucMACEntry, macEntry(kMacB, 5, 0, 0), 9, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(c.call(to(ams, kNp1), 1, c.entry.data()), NP_RC_SUCCESS);
      seen = drain();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].type, c.type);
      EXPECT_EQ(seen[0].data.at(10), c.code);
    }
    EXPECT_EQ(np_l2_forwarding(model->device(1)), 0u);
    EXPECT_EQ(np_l2_learned(model->device(1)), 1u);

    // The learn table holds 16384 entries.
    Bytes many;
    for (uint32_t i = 1; i < NP_L2_MAC_ENTRIES; ++i) {
      const uint8_t mac[6] = {0x02, 1, 0, 0, uint8_t(i >> 8), uint8_t(i)};
      const Bytes e = macEntry(mac, 9, 0x1000, 0);
      many.insert(many.end(), e.begin(), e.end());
    }
    const Bytes oneMore = macEntry(kMacB, 9, 0x1000, 0);
    many.insert(many.end(), oneMore.begin(), oneMore.end());
    ASSERT_EQ(np_ams_add_lrn_ucMACEntry(to(ams, kNp1), NP_L2_MAC_ENTRIES, many.data()), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data[12 * (NP_L2_MAC_ENTRIES - 2) + 10], 0);
    EXPECT_EQ(seen[0].data[12 * (NP_L2_MAC_ENTRIES - 1) + 10], NP_CC_NO_LEAF_MEMORY);
    EXPECT_EQ(np_l2_learned(model->device(1)), NP_L2_MAC_ENTRIES);
  });
}

TEST_F(NpModelL2, APurgeFrameRemovesTheLearnedEntriesItSelectsAndIsAnsweredAsATreeSearch) {
  run([&] {
    const uint32_t port1 = portItf(0, 1, 0x80000001), port2 = portItf(0, 2, 0x80000002);
    const uint8_t macC[6] = {0x02, 0, 0, 0, 0, 0x0C}, macP[6] = {0x02, 0, 0, 0, 0, 0x0D};
    Bytes entries = macEntry(kMacA, 10, 0, port1);
    for (const Bytes& e : {macEntry(kMacB, 10, 0, port2), macEntry(macC, 11, 0, port1), macEntry(macP, 10, 0x8000, 0)})
      entries.insert(entries.end(), e.begin(), e.end());
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0 | kNp1), 4, entries.data()), NP_RC_SUCCESS);
    drain();

    // A port purge of port 2 on NP 0, then a VLAN purge of VLAN 10 on NP 1.
    auto* operand = static_cast<uint8_t*>(ose::arena::alloc(4));
    ASSERT_NE(operand, nullptr);
    const auto purge = [&](uint32_t value, uint16_t mask) {
      ose::put32(operand, 0, value);
      Bytes f(4, 0);
      f.insert(f.end(), {0x00, 0x08, 0x00, 0x55});  // 8 words, mode 1, Read_And_Branch
      Bytes command(28, 0);
      command[12] = 0xFF;
      ose::put16(command.data(), 14, 16);
      ose::put16(command.data(), 22, 152);
      ose::put32(command.data(), 24, ose::toWord32(operand));
      f.insert(f.end(), command.begin(), command.end());
      f.insert(f.end(), {0x00, 0x01, 0x00, 0x00});  // End_Delimiter
      NpddRequest r{NpddCall::msg_send_to_ts, np_component_t::MSG};
      const np_req_header_s h = to(msg, mask);
      r.header = &h;
      r.records = f.data();
      r.bytes = uint32_t(f.size());
      return driver->call(r);
    };
    ASSERT_EQ(purge(3u << 28 | 10u << 16 | 2, kNp0), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1);
    EXPECT_EQ(seen[0].data, (Bytes{0x55, 24}));
    EXPECT_EQ(np_l2_forwarding(model->device(0)), 3u);  // MAC B on port 2 went
    EXPECT_EQ(np_l2_forwarding(model->device(1)), 4u);
    ASSERT_EQ(purge(1u << 28 | 10u << 16, kNp1), NP_RC_SUCCESS);
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(np_l2_forwarding(model->device(1)), 2u);  // VLAN 11's and the permanent one stay
    ose::arena::free(operand);
  });
}

// The layer-2 trees' leaves as View_Leaves shows them: the NP's address
// tables, one leaf after the other, from the first again after the last.
TEST_F(NpModelL2, TheLayer2TreesLeavesAreTheNpsAddressTables) {
  run([&] {
    portItf(2, 7, 0x80000207);
    const Bytes v = vlanRecord(10, {{}, {7}}, 0, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, 0x2000), 1, v.data()), NP_RC_SUCCESS);
    drain();
    send(2, 7, frame(kBroadcast, kMacA, -1));
    const auto view = [&](uint8_t tree) {
      Bytes f(4, 0);
      f.insert(f.end(), {0x00, 0x04, 0x00, 0x54});  // 4 words, mode 1, View_Leaves
      for (uint32_t word : {uint32_t{tree}, 16u, 1u}) f.insert(f.end(), {0, 0, 0, uint8_t(word)});
      f.insert(f.end(), {0x00, 0x01, 0x00, 0x00});  // End_Delimiter
      NpddRequest r{NpddCall::msg_send_to_ts, np_component_t::MSG};
      const np_req_header_s h = to(msg, 0x2000);
      r.header = &h;
      r.records = f.data();
      r.bytes = uint32_t(f.size());
      EXPECT_EQ(driver->call(r), NP_RC_SUCCESS);
      auto seen = drain();
      EXPECT_EQ(seen.size(), 1u);
      return seen.empty() ? Bytes{} : seen[0].data;
    };
    const Bytes learned = view(17);
    ASSERT_EQ(learned.size(), 8u + 128u);
    EXPECT_EQ(learned[0], 20);
    EXPECT_EQ(ose::get16(learned.data(), 4), 1) << "one leaf";
    const uint8_t* leaf = learned.data() + 8;
    EXPECT_NE(ose::get32(leaf, 0), 0u) << "its identity";
    EXPECT_EQ(Bytes(leaf + 5, leaf + 11), Bytes(kMacA, kMacA + 6));
    EXPECT_EQ(leaf[11] << 4 | leaf[12] >> 4, 10) << "the VLAN untagged frames of port 7 belong to";
    EXPECT_EQ(leaf[15], 1) << "no flags; target blade 2's high bits";
    EXPECT_EQ(leaf[16], 7) << "its low bit, port 7";
    EXPECT_EQ(view(17), learned) << "the one leaf again";
    const Bytes none = view(16);
    ASSERT_EQ(none.size(), 8u);
    EXPECT_EQ(ose::get16(none.data(), 4), 0) << "nothing in the forwarding table";
  });
}

TEST_F(NpModelL2, LearnAndAgeMessagesBecomeAmsUpcallsNamingThePortsIfIndex) {
  run([&] {
    portItf(2, 7, 0x80000207);
    const Bytes v = vlanRecord(10, {{}, {7}}, 0, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, 0x2000), 1, v.data()), NP_RC_SUCCESS);
    drain();
    // No indications configured: the NP learns but raises nothing.
    EXPECT_TRUE(send(2, 7, frame(kBroadcast, kMacA, -1)).messages.empty());
    EXPECT_EQ(np_l2_learned(model->device(2)), 1u);
    indications(0x2000);
    const NpL2Switched s = send(2, 7, frame(kBroadcast, kMacB, -1));
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_TRUE(send(2, 7, frame(kBroadcast, kMacB, -1)).messages.empty());  // known already
    // A MAC that moves to another member is learned there anew.
    const Bytes both = vlanRecord(11, {{}, {7, 8}}, 0, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, 0x2000), 1, both.data()), NP_RC_SUCCESS);
    drain();
    ASSERT_EQ(send(2, 7, frame(kBroadcast, kMacB, 11)).messages.size(), 1u);
    const NpL2Switched moved = send(2, 8, frame(kBroadcast, kMacB, 11));
    ASSERT_EQ(moved.messages.size(), 1u);
    EXPECT_EQ(moved.messages[0].port, 8);
    EXPECT_TRUE(send(2, 8, frame(kBroadcast, kMacB, 11)).messages.empty());
    const Bytes drop = {0, 0, 0, 11};
    ASSERT_EQ(np_vms_delete_qvlan(to(vms, 0x2000), 1, drop.data()), NP_RC_SUCCESS);
    const Bytes forget = macEntry(kMacB, 11, 0, 0);
    ASSERT_EQ(np_ams_delete_lrn_ucMACEntry(to(ams, 0x2000), 1, forget.data()), NP_RC_SUCCESS);
    drain();

    // The message goes up as a control frame and comes back as an upcall.
    ASSERT_EQ(receive(np_l2_message_frame(s.messages[0])), NP_RC_SUCCESS);
    EXPECT_EQ(receive(frame(kBroadcast, kMacA, -1)), NP_RC_NOT_READY);  // no message
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 0);
    EXPECT_EQ(seen[0].np, 2);
    const Bytes want = {0, 0, 0,    1, 0x02, 0,    0, 0,  0, 0x0B, 0, 0, 0, 0,
                        0, 0, 0x80, 0, 0x02, 0x07, 0, 10, 0, 2,    7, 0, 0, 0};
    EXPECT_EQ(seen[0].data, want);

    // A static learn-table entry never ages; the learned ones do, once
    // their age time has passed.
    const Bytes fixed = macEntry(kMacA, 10, 0x9000, 0);
    ASSERT_EQ(np_ams_add_lrn_ucMACEntry(to(ams, 0x2000), 1, fixed.data()), NP_RC_SUCCESS);
    drain();
    driver->setAgeTime(2, 1000);
    using std::chrono::steady_clock;
    const auto now =
        uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
    EXPECT_TRUE(np_l2_age_at(model->device(2), now).empty());
    const auto aged = np_l2_age_at(model->device(2), now + 1000);
    ASSERT_EQ(aged.size(), 1u);
    EXPECT_EQ(aged[0].type, NP_L2_AGED);
    EXPECT_EQ(Bytes(aged[0].mac, aged[0].mac + 6), Bytes(kMacB, kMacB + 6));
    EXPECT_EQ(np_l2_learned(model->device(2)), 1u);
    // The NP's reset empties its tables.
    np_reset(model->device(2));
    EXPECT_EQ(np_l2_learned(model->device(2)), 0u);
    EXPECT_FALSE(send(2, 7, frame(kBroadcast, kMacB, -1)).switched);
  });
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(NpModelL2, VlanFramesAreFloodedTaggedPerMemberLearnedAndSentToTheLearnedPort) {
  run([&] {
    const uint32_t port1 = portItf(0, 1, 0x80000001);
    ASSERT_NO_FATAL_FAILURE(makeVlan10());

    // An ARP broadcast untagged from port 1: tagged out of port 2 and of
    // NP 1's port 4, up to the control point, and its source learned.
    const Bytes arp = frame(kBroadcast, kMacA, -1);
    NpL2Switched s = send(0, 1, arp);
    ASSERT_TRUE(s.switched);
    EXPECT_TRUE(s.toCp);
    ASSERT_EQ(s.copies.size(), 2u);
    EXPECT_EQ(s.copies[0].np, 0u);
    EXPECT_EQ(s.copies[0].port, 2);
    EXPECT_EQ(s.copies[0].frame, frame(kBroadcast, kMacA, 10));
    EXPECT_EQ(s.copies[1].np, 1u);
    EXPECT_EQ(s.copies[1].port, 4);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].type, NP_L2_LEARNED);
    EXPECT_EQ(s.messages[0].port, 1);
    EXPECT_EQ(np_l2_counts(model->device(0), 1), (NpL2Counts{1, 0, 0}));
    EXPECT_EQ(np_l2_counts(model->device(0), 2), (NpL2Counts{0, 1, 0}));
    EXPECT_EQ(np_l2_counts(model->device(1), 44), (NpL2Counts{0, 1, 0}));

    // Unknown unicast floods by mid (no control point); once the agent has
    // installed A on port 1, a tagged frame from port 2 reaches port 1
    // alone, untagged; a frame back to its own port goes nowhere.
    const Bytes toA = frame(kMacA, kMacB, 10, 0x0800);
    s = send(0, 2, toA);
    EXPECT_FALSE(s.toCp);
    EXPECT_EQ(s.copies.size(), 2u);
    const Bytes entry = macEntry(kMacA, 10, 0, port1);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, entry.data()), NP_RC_SUCCESS);
    drain();
    s = send(0, 2, toA);
    ASSERT_EQ(s.copies.size(), 1u);
    EXPECT_EQ(s.copies[0].port, 1);
    EXPECT_EQ(s.copies[0].frame, frame(kMacA, kMacB, -1, 0x0800));
    EXPECT_TRUE(send(0, 1, frame(kMacA, kMacB, -1, 0x0800)).copies.empty());
    // A permanent entry sends its frames to the control point.
    const Bytes own = macEntry(kMacB, 10, 0x8000, 0);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, own.data()), NP_RC_SUCCESS);
    drain();
    s = send(0, 1, frame(kMacB, kMacA, -1, 0x0800));
    EXPECT_TRUE(s.toCp);
    EXPECT_TRUE(s.copies.empty());

    // A multicast entry floods by its own MID: mid 1 has no control point.
    const uint8_t group[6] = {0x01, 0, 0x5E, 0, 0, 9};
    const Bytes mc = macEntry(group, 10, 0, 1u << 16);
    ASSERT_EQ(np_ams_add_mcMACEntry(to(ams, kNp0), 1, mc.data()), NP_RC_SUCCESS);
    drain();
    s = send(0, 1, frame(group, kMacA, -1, 0x0800));
    EXPECT_FALSE(s.toCp);
    EXPECT_EQ(s.copies.size(), 2u);

    // A member that does not forward drops; a port of no VLAN is not
    // switched.
    const Bytes quiet = vlanRecord(10, {{2}, {1}, false, false}, 1, 2, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, quiet.data()), NP_RC_SUCCESS);
    drain();
    s = send(0, 1, arp);
    EXPECT_TRUE(s.switched);
    EXPECT_TRUE(s.copies.empty());
    EXPECT_FALSE(s.toCp);
    EXPECT_EQ(np_l2_counts(model->device(0), 1).discards, 1u);
    EXPECT_FALSE(send(0, 9, arp).switched);
  });
}

// A bridge PDU is never switched: on a forwarding member, on a member that
// does not forward (a blocked port still hears BPDUs) and on a port of no
// VLAN it goes up as the port's frame, a layer-2 redirect of reason 0; its
// source is not learned.
// A frame to the router MAC of the port it came in on is the NP's routing's:
// learned and counted, up to the control point, not switched; the same
// address from a port whose router MAC it is not is flooded.
TEST_F(NpModelL2, AFrameToItsPortsRouterMacGoesToTheRoutingNotTheVlan) {
  run([&] {
    const uint32_t port1 = portItf(0, 1, 0x80000001);
    const uint8_t router[6] = {0x02, 0, 0x5E, 0, 0, 0x11};
    uint8_t item[12] = {0, 9, 0, 12};
    std::memcpy(item + 4, router, 6);
    ASSERT_EQ(np_ims_interface_configure(port1, 1, item, np_req_header(ims, 1, NP_DEST_ONE_NP, 0)), NP_RC_SUCCESS);
    drain();
    ASSERT_NO_FATAL_FAILURE(makeVlan10());
    const Bytes toRouter = frame(router, kMacA, -1, 0x0800);
    NpL2Switched s = send(0, 1, toRouter);
    EXPECT_TRUE(s.switched);
    EXPECT_TRUE(s.toCp);
    EXPECT_TRUE(s.copies.empty());
    EXPECT_EQ(s.messages.size(), 1u) << "its source learned";
    EXPECT_EQ(np_l2_counts(model->device(0), 1), (NpL2Counts{1, 0, 0}));
    s = send(0, 2, frame(router, kMacB, 10, 0x0800));
    EXPECT_FALSE(s.toCp);
    EXPECT_EQ(s.copies.size(), 2u) << "flooded from a port of another router MAC";
  });
}

// What the control point sends raw (a d201) on a VLAN: flooded to the
// forwarding members, tagged per member, or sent to the learned port; an
// untagged frame, one of a VLAN the NP lacks and one to the control point
// go nowhere.
TEST_F(NpModelL2, FramesTheControlPointSendsRawOnAVlanLeaveItsForwardingMembersTaggedPerMember) {
  run([&] {
    portItf(0, 1, 0x80000001);
    const uint32_t port2 = portItf(0, 2, 0x80000002);
    // Port 0 is a member outside the MIDs, where a frame to the control
    // point would go were it sent to its entry's (unset) port.
    ASSERT_NO_FATAL_FAILURE(makeVlan10({{2}, {0, 1, 3}}));
    Bytes quiet3 = vlanRecord(10, {{2}, {0, 1, 3}}, 1, 2, 0);
    quiet3[16] &= uint8_t(~0x10);  // port 3 does not forward
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, quiet3.data()), NP_RC_SUCCESS);
    drain();
    const auto fromCp = [&](const Bytes& f) { return np_l2_send_from_cp(card(), 0, f.data(), uint32_t(f.size())); };
    const auto places = [](const NpL2Switched& s) {
      std::vector<std::pair<uint32_t, uint8_t>> at;
      for (const NpL2Copy& c : s.copies) at.emplace_back(c.np, c.port);
      return at;
    };
    using Places = std::vector<std::pair<uint32_t, uint8_t>>;

    NpL2Switched s = fromCp(frame(kBroadcast, kMacA, 10));
    EXPECT_TRUE(s.switched);
    ASSERT_EQ(places(s), (Places{{0, 1}, {0, 2}, {1, 4}})) << "none out of port 3, which does not forward";
    EXPECT_EQ(s.copies[0].frame, frame(kBroadcast, kMacA, -1));
    EXPECT_EQ(s.copies[1].frame, frame(kBroadcast, kMacA, 10));
    EXPECT_EQ(s.copies[2].frame, frame(kBroadcast, kMacA, 10));
    EXPECT_TRUE(s.messages.empty()) << "nothing learned";

    EXPECT_EQ(places(fromCp(frame(kMacB, kMacA, 10, 0x0800))), (Places{{0, 1}, {0, 2}, {1, 4}})) << "unknown";
    const Bytes atB = macEntry(kMacB, 10, 0, port2), own = macEntry(kMacA, 10, 0x8000, 0);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, atB.data()), NP_RC_SUCCESS);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, own.data()), NP_RC_SUCCESS);
    drain();
    EXPECT_EQ(places(fromCp(frame(kMacB, kMacA, 10, 0x0800))), (Places{{0, 2}})) << "learned on port 2";
    EXPECT_TRUE(fromCp(frame(kMacA, kMacB, 10, 0x0800)).copies.empty()) << "to the control point";
    EXPECT_FALSE(fromCp(frame(kBroadcast, kMacA, -1)).switched) << "untagged";
    EXPECT_FALSE(fromCp(frame(kBroadcast, kMacA, 11)).switched) << "a VLAN the NP lacks";
  });
}

TEST_F(NpModelL2, BridgePdusAreNeverSwitchedAndGoUpAsTheirPortsLayer2Redirects) {
  run([&] {
    const uint8_t bridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    const Bytes bpdu = frame(bridgeGroup, kMacA, -1, 0x0026), tagged = frame(bridgeGroup, kMacA, 10, 0x0026);
    const Bytes forwarding = vlanRecord(10, {{2}, {1}}, 1, 2, 0);
    const Bytes quiet = vlanRecord(10, {{2}, {1}, false, false}, 1, 2, 0);
    makeMid(2, 0, {1, 2, 65});
    for (const Bytes* record : {&forwarding, &quiet}) {
      ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, record->data()), NP_RC_SUCCESS);
      drain();
      for (const auto& [port, f] : {std::pair{uint8_t(1), &bpdu}, {uint8_t(2), &tagged}, {uint8_t(9), &bpdu}}) {
        const NpL2Switched s = send(0, port, *f);
        EXPECT_FALSE(s.switched) << "port " << int(port);
        EXPECT_TRUE(s.copies.empty());
        EXPECT_TRUE(s.messages.empty()) << "nothing learned";
        const NpPortFrameKind kind = np_port_frame_kind(f->data(), uint32_t(f->size()));
        EXPECT_EQ(kind.component, NP_REDIRECTION_COMP_L2);
        EXPECT_EQ(kind.reason, NP_REDIRECTION_RC_L2_BPDU);
      }
    }
    // A frame to another group address floods as before.
    EXPECT_TRUE(send(0, 1, frame(kBroadcast, kMacA, -1)).switched);
  });
}

// On a board's card the agents name the NPs by target blades from 2: the
// entries' targets, the MIDs' member NPs and the messages speak blades,
// while the copies leave by the card's NPs.
TEST_F(NpModelL2, OnABoardsCardTheTablesNameTheNpsByTheirTargetBlades) {
  run(
      [&] {
        constexpr uint16_t kBlade2 = 0x2000, kBlade3 = 0x1000;
        portItf(2, 1, 0x81020000);
        const uint32_t onBlade3 = portItf(3, 4, 0x81080000);
        const Bytes v2 = vlanRecord(10, {{}, {1}}, 1, 1), v3 = vlanRecord(10, {{4}, {}}, 1, 1);
        ASSERT_EQ(np_vms_add_qvlan(to(vms, kBlade2), 1, v2.data()), NP_RC_SUCCESS);
        ASSERT_EQ(np_vms_add_qvlan(to(vms, kBlade3), 1, v3.data()), NP_RC_SUCCESS);
        uint8_t ingress[8] = {};
        ose::put32(ingress, 0, 1);
        ose::put16(ingress, 6, kBlade2 | kBlade3);
        ASSERT_EQ(np_mid_add_ingress_request(to(mid, kBlade2 | kBlade3), 1, ingress), NP_RC_SUCCESS);
        for (const auto& [blade, port] : {std::pair<uint16_t, uint8_t>{kBlade2, 1}, {kBlade3, 4}}) {
          const Bytes e = egressEntries({port});
          ASSERT_EQ(np_mid_add_egress_request(to(mid, blade), 1, 0, 1500, 1, e.data()), NP_RC_SUCCESS);
        }
        indications(kBlade2);
        // A broadcast from the first NP's port 1 floods to the second's
        // port 4; its learn message names blade 2 and the port's ifIndex.
        NpL2Switched s = send(0, 1, frame(kBroadcast, kMacA, -1));
        ASSERT_EQ(s.copies.size(), 1u);
        EXPECT_EQ(s.copies[0].np, 1u);
        EXPECT_EQ(s.copies[0].port, 4);
        ASSERT_EQ(s.messages.size(), 1u);
        EXPECT_EQ(s.messages[0].np, 2);
        ASSERT_EQ(receive(np_l2_message_frame(s.messages[0])), NP_RC_SUCCESS);
        const std::vector<Seen> seen = drain();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].np, 2);
        EXPECT_EQ(ose::get32(seen[0].data.data(), 16), 0x81020000u);
        // An entry on blade 3's port 4 takes its unicast there alone.
        const Bytes entry = macEntry(kMacB, 10, 0, onBlade3);
        ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kBlade2), 1, entry.data()), NP_RC_SUCCESS);
        drain();
        s = send(0, 1, frame(kMacB, kMacA, -1, 0x0800));
        ASSERT_EQ(s.copies.size(), 1u);
        EXPECT_EQ(s.copies[0].np, 1u);
        EXPECT_EQ(s.copies[0].port, 4);
      },
      true);
}

TEST_F(NpModelL2, The4094VlansWithTheir8188MidsAnd16384AddressesFitTheModel) {
  run([&] {
    const uint64_t before = shared_kib();
    const auto start = std::chrono::steady_clock::now();
    for (uint16_t vlan = 0; vlan < 4094; ++vlan) {
      const uint32_t flood = 2u * vlan + 1, withCp = flood + 1;
      makeMid(flood, 0, {1, 2});
      makeMid(withCp, 0, {1, 2, 65});
      const Bytes v = vlanRecord(vlan, {{2}, {1}}, flood, withCp, 40u * vlan);
      ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v.data()), NP_RC_SUCCESS);
      if (vlan % 256 == 0) drain();
    }
    drain();
    const uint32_t port1 = portItf(0, 1, 0x80000001);
    for (uint32_t i = 0; i < NP_L2_MAC_ENTRIES; ++i) {
      const uint8_t mac[6] = {0x02, 7, 0, 0, uint8_t(i >> 8), uint8_t(i)};
      const Bytes e = macEntry(mac, uint16_t(i % 4094), 0, port1);
      ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, e.data()), NP_RC_SUCCESS);
      if (i % 256 == 0) drain();
    }
    drain();
    EXPECT_EQ(np_l2_forwarding(model->device(0)), NP_L2_MAC_ENTRIES);
    // Every VLAN still floods by its own MIDs, and a learned address is
    // found among the 16384.
    const uint8_t last[6] = {0x02, 7, 0, 0, 0x3F, 0xFF};
    const NpL2Switched s = send(0, 2, frame(last, kMacB, int((NP_L2_MAC_ENTRIES - 1) % 4094), 0x0800));
    ASSERT_EQ(s.copies.size(), 1u);
    EXPECT_EQ(s.copies[0].port, 1);
    EXPECT_EQ(send(0, 2, frame(kBroadcast, kMacB, 4093)).copies.size(), 1u);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("4094 VLANs, 8188 MIDs and 16384 addresses: %lld ms, %llu KiB of tables touched\n",
                static_cast<long long>(ms), static_cast<unsigned long long>(shared_kib() - before));
  });
}

// ---------------------------------------------------------------------------
// Trunks

class NpModelTrunks : public NpModelL2 {
 protected:
  uint32_t trunkItf(uint8_t trunk, uint32_t ifIndex) {
    const uint8_t descriptor[8] = {4, 0, trunk};
    uint32_t handle = 0;
    EXPECT_EQ(np_ims_interface_create(descriptor, &handle), NP_RC_SUCCESS);
    EXPECT_EQ(np_ims_interface_register(handle, nullptr, ifIndex), NP_RC_SUCCESS);
    return handle;
  }
  // The trunk descriptor of the members' handles and thresholds, in slot
  // order (the 16th threshold is never passed).
  static Bytes trunkDescriptor(uint32_t trunk, const std::vector<uint32_t>& members,
                               const std::vector<uint8_t>& thresholds) {
    Bytes d(84, 0);
    ose::put32(d.data(), 0, trunk);
    d[4] = uint8_t(members.size());
    for (size_t i = 0; i < thresholds.size() && i < 15; ++i) d[5 + i] = thresholds[i];
    for (size_t i = 0; i < members.size() && i < 16; ++i) ose::put32(d.data(), 20 + 4 * i, members[i]);
    return d;
  }
  uint32_t configure(uint32_t trunk, const std::vector<uint32_t>& members, const std::vector<uint8_t>& thresholds,
                     uint16_t mask = kNp0 | kNp1) {
    const Bytes d = trunkDescriptor(trunk, members, thresholds);
    return np_ims_trunk_configure(to(ims, mask), 1, d.data());
  }
  // VLAN 10 on NPs 0 and 1 with the ports given tagged on each.
  void vlan10(std::initializer_list<uint8_t> onNp0, std::initializer_list<uint8_t> onNp1) {
    const Bytes v0 = vlanRecord(10, {onNp0, {}}, 1, 2), v1 = vlanRecord(10, {onNp1, {}}, 1, 2);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v0.data()), NP_RC_SUCCESS);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp1), 1, v1.data()), NP_RC_SUCCESS);
    drain();
  }
};

TEST_F(NpModelTrunks, ATrunkInterfaceIsMadeForItsIdAndItsMembersAreAnsweredByEveryTargetNp) {
  run([&] {
    const uint32_t a = portItf(0, 1, 0x80000001), b = portItf(1, 4, 0x80000104);
    for (uint8_t id : {uint8_t(0), uint8_t(255)}) {
      const uint8_t bad[8] = {4, 0, id};
      uint32_t handle = 0;
      EXPECT_EQ(np_ims_interface_create(bad, &handle), NP_RC_BADPARMS) << int(id);
    }
    const uint32_t trunk = trunkItf(7, 0x60000001);
    uint8_t id[8] = {};
    ASSERT_EQ(np_ims_interfaceid_find(trunk, id), NP_RC_SUCCESS);
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{4, 0, 7, 0}));

    ASSERT_EQ(configure(trunk, {a, b}, {128, 255}), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 8);
      EXPECT_EQ(s.data, (Bytes{0, 0, 0, 0, 0x60, 0, 0, 0x01}));
    }
    EXPECT_EQ(seen[1].np, 1);
    ASSERT_EQ(np_ims_interface_enable(trunk, to(ims, kNp0 | kNp1)), NP_RC_SUCCESS);
    EXPECT_EQ(drain().size(), 2u);
    EXPECT_TRUE(driver->portInterface(trunk)->enabled);

    struct Bad {
      const char* what;
      Bytes descriptor;
      uint32_t rc;
    } bad[] = {{"a member that is no port", trunkDescriptor(trunk, {a, 0x4444}, {128, 255}), NP_RC_BADPARMS},
               {"a trunk as member", trunkDescriptor(trunk, {a, trunk}, {128, 255}), NP_RC_BADPARMS},
               {"17 members", trunkDescriptor(trunk, std::vector<uint32_t>(16, a), {}), NP_RC_BADPARMS},
               {"a port as the trunk", trunkDescriptor(a, {b}, {255}), NP_RC_BAD_HANDLE}};
    bad[2].descriptor[4] = 17;
    for (const Bad& c : bad) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(np_ims_trunk_configure(to(ims, kNp0), 1, c.descriptor.data()), c.rc);
    }
    EXPECT_TRUE(drain().empty());
  });
}

TEST_F(NpModelTrunks, FramesToATrunkLeaveTheMemberWhoseThresholdHoldsTheirHash) {
  run([&] {
    const uint32_t p1 = portItf(0, 1, 0x80000001), p2 = portItf(0, 2, 0x80000002), p4 = portItf(1, 4, 0x80000104);
    portItf(0, 3, 0x80000003);
    vlan10({1, 2, 3}, {4});
    const uint32_t trunk = trunkItf(7, 0x60000001);
    const Bytes e = macEntry(kMacA, 10, 0, trunk);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0 | kNp1), 1, e.data()), NP_RC_SUCCESS);
    drain();
    struct Case {
      std::vector<uint32_t> members;
      std::vector<uint8_t> thresholds;
      std::vector<int> counts;  // frames out of ports 1, 2 of NP 0 and 4 of NP 1
    } cases[] = {{{p1, p2, p4}, {85, 170, 255}, {85, 85, 86}},
                 {{p1, p4}, {85, 255}, {85, 0, 171}},
                 {{p2, p1}, {128, 255}, {128, 128, 0}},
                 {{p1, p2, p4}, {0, 0, 255}, {0, 0, 256}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.counts[0]);
      ASSERT_EQ(configure(trunk, c.members, c.thresholds), NP_RC_SUCCESS);
      drain();
      std::vector<int> counts(3, 0);
      // Sources 00..FF give every hash once.
      for (int last = 0; last < 256; ++last) {
        const uint8_t source[6] = {0x02, 0, 0, 0, 0x0B, uint8_t(last)};
        const Bytes f = frame(kMacA, source, 10, 0x0800);
        const NpL2Switched s = send(0, 3, f);
        ASSERT_EQ(s.copies.size(), 1u);
        const NpL2Copy& out = s.copies[0];
        counts[out.np == 1 ? 2 : out.port - 1] += 1;
        EXPECT_EQ(out.frame, f);
      }
      EXPECT_EQ(counts, c.counts);
    }
    EXPECT_EQ(np_l2_trunk_hash(frame(kMacA, kMacB, 10).data()), 0x0A ^ 0x0B);

    // Nothing goes back into the trunk a frame came from, and a trunk
    // without members drops.
    ASSERT_EQ(configure(trunk, {p1, p2}, {128, 255}), NP_RC_SUCCESS);
    drain();
    EXPECT_TRUE(send(0, 1, frame(kMacA, kMacB, 10, 0x0800)).copies.empty());
    ASSERT_EQ(np_ims_interface_delete(trunk), NP_RC_SUCCESS);
    const NpL2Switched s = send(0, 3, frame(kMacA, kMacB, 10, 0x0800));
    EXPECT_TRUE(s.switched);
    EXPECT_TRUE(s.copies.empty());
  });
}

TEST_F(NpModelTrunks, SourcesAreLearnedOnTheTrunkFloodsSkipItAndATrunkPurgeTakesThem) {
  run([&] {
    const uint32_t p1 = portItf(0, 1, 0x80000001), p2 = portItf(0, 2, 0x80000002);
    portItf(0, 3, 0x80000003);
    vlan10({1, 2, 3}, {});
    makeMid(1, 0, {1, 2, 3});
    indications(kNp0);
    const uint32_t trunk = trunkItf(7, 0x60000001);
    ASSERT_EQ(configure(trunk, {p1, p2}, {128, 255}), NP_RC_SUCCESS);
    drain();

    NpL2Switched s = send(0, 1, frame(kMacB, kMacA, 10));
    ASSERT_EQ(s.copies.size(), 1u) << "the flood skips the trunk's other member";
    EXPECT_EQ(s.copies[0].port, 3);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].trunk, 7);
    EXPECT_TRUE(send(0, 2, frame(kMacB, kMacA, 10)).messages.empty()) << "another member is no move";
    ASSERT_EQ(send(0, 3, frame(kMacB, kMacA, 10)).messages.size(), 1u) << "off the trunk it moved";
    ASSERT_EQ(send(0, 2, frame(kMacB, kMacA, 10)).messages.size(), 1u);

    // The message names the trunk's interface, flagged as a trunk's.
    ASSERT_EQ(receive(np_l2_message_frame(s.messages[0])), NP_RC_SUCCESS);
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    const Bytes& r = seen[0].data;
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(ose::get32(r.data(), 16), 0x60000001u);
    EXPECT_EQ(r[22], NP_L2_FROM_TRUNK);
    EXPECT_EQ(r[24], 7);

    // A trunk purge takes what was learned on the trunk and what forwards
    // to it, nothing else.
    const uint8_t macC[6] = {0x02, 0, 0, 0, 0, 0x0C};
    Bytes entries = macEntry(kMacA, 10, 0, trunk);
    const Bytes other = macEntry(macC, 10, 0, p1);
    entries.insert(entries.end(), other.begin(), other.end());
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 2, entries.data()), NP_RC_SUCCESS);
    send(0, 3, frame(kMacB, macC, 10));
    drain();
    ASSERT_EQ(np_l2_forwarding(model->device(0)), 2u);
    ASSERT_EQ(np_l2_learned(model->device(0)), 2u);
    auto* operand = static_cast<uint8_t*>(ose::arena::alloc(4));
    ASSERT_NE(operand, nullptr);
    for (uint16_t tree : {16, 17}) {
      ose::put32(operand, 0, 2u << 28 | 10u << 16 | 7);
      Bytes f(4, 0);
      f.insert(f.end(), {0x00, 0x08, 0x00, 0x55});
      Bytes command(28, 0);
      ose::put16(command.data(), 14, tree);
      ose::put16(command.data(), 22, 152);
      ose::put32(command.data(), 24, ose::toWord32(operand));
      f.insert(f.end(), command.begin(), command.end());
      f.insert(f.end(), {0x00, 0x01, 0x00, 0x00});
      NpddRequest q{NpddCall::msg_send_to_ts, np_component_t::MSG};
      const np_req_header_s h = to(msg, kNp0);
      q.header = &h;
      q.records = f.data();
      q.bytes = uint32_t(f.size());
      ASSERT_EQ(driver->call(q), NP_RC_SUCCESS);
    }
    ose::arena::free(operand);
    EXPECT_EQ(drain().size(), 2u);
    EXPECT_EQ(np_l2_forwarding(model->device(0)), 1u) << "the entry on port 1 stays";
    EXPECT_EQ(np_l2_learned(model->device(0)), 1u) << "C, learned on port 3, stays";
  });
}

// ---------------------------------------------------------------------------
// Frames through the ports' links

class NpModelL2Ports : public NpModelL2 {
 protected:
  using Host = np4gs3::testing::GpHost;
  // Serves the host's doorbell until `done`, for at most 10 s.
  bool serveUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (np_wait_interrupt(model->device(0), 20)) Host::serve(model->device(0));
    }
    return true;
  }
  // The messages that came up, as the driver makes them AMS upcalls.
  std::vector<Seen> messagesUp(size_t from) {
    for (size_t i = from; i < Host::up().size(); ++i) receive(Host::up()[i]);
    return drain();
  }
};

TEST_F(NpModelL2Ports, AVlansFramesCrossItsMemberPortsTaggedPerMemberAndTheirSourcesAreLearnedAndAged) {
  run([&] {
    ASSERT_EQ(Host::open(model->device(0)), GP_RC_OK);
    std::vector<NpPortLink> links;
    const std::unique_ptr<FrameLink> untagged = udp_port(&links, 1), tagged = udp_port(&links, 2);
    ASSERT_NE(untagged, nullptr);
    ASSERT_NE(tagged, nullptr);
    NpPorts ports(*model, std::move(links));
    const uint32_t port1 = portItf(0, 1, 0x80000001);
    portItf(0, 2, 0x80000002);
    const Bytes v = vlanRecord(10, {{2}, {1}}, 1, 2, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v.data()), NP_RC_SUCCESS);
    makeMid(1, 0, {1, 2});
    makeMid(2, 0, {1, 2, 65});
    indications(kNp0);

    // An ARP broadcast from the untagged member: out of the tagged one
    // with tag 10, up to the control point as it came, and its source
    // learned on port 1.
    const Bytes arp = frame(kBroadcast, kMacA, -1);
    ASSERT_TRUE(untagged->send(arp.data(), arp.size()));
    EXPECT_EQ(next_frame(*tagged), frame(kBroadcast, kMacA, 10));
    ASSERT_TRUE(serveUntil([&] { return Host::up().size() == 2; }));
    EXPECT_EQ(Host::up()[0], np_l2_message_frame({NP_L2_LEARNED, {2, 0, 0, 0, 0, 0x0A}, 10, 0, 1}));
    EXPECT_EQ(Host::up()[1], np_port_d204(0, 1, arp.data(), uint32_t(arp.size()), 0));
    auto seen = messagesUp(0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 0);
    EXPECT_EQ(ose::get32(seen[0].data.data(), 16), 0x80000001u);

    // The agent installs A on port 1: a tagged unicast from port 2 leaves
    // port 1 alone, untagged. The broadcast behind it comes back to port 1
    // next, so the unicast went nowhere else.
    const Bytes entry = macEntry(kMacA, 10, 0, port1);
    ASSERT_EQ(np_ams_add_fwd_ucMACEntry(to(ams, kNp0), 1, entry.data()), NP_RC_SUCCESS);
    drain();
    const Bytes toA = frame(kMacA, kMacB, 10, 0x0800), fromB = frame(kBroadcast, kMacB, 10);
    ASSERT_TRUE(tagged->send(toA.data(), toA.size()));
    ASSERT_TRUE(tagged->send(fromB.data(), fromB.size()));
    EXPECT_EQ(next_frame(*untagged), frame(kMacA, kMacB, -1, 0x0800));
    EXPECT_EQ(next_frame(*untagged), frame(kBroadcast, kMacB, -1));
    ASSERT_TRUE(serveUntil([&] { return Host::up().size() == 4; }));
    EXPECT_EQ(messagesUp(2).size(), 1u);  // B learned on port 2

    // With a short age time both learned sources age out and say so.
    driver->setAgeTime(0, 100);
    ASSERT_TRUE(serveUntil([&] { return Host::up().size() == 6; }));
    seen = messagesUp(4);
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) EXPECT_EQ(ose::get32(s.data.data(), 0), NP_L2_AGED);
    EXPECT_EQ(np_l2_learned(model->device(0)), 0u);

    // A raw broadcast of the control point on VLAN 10 leaves both members,
    // each as it takes the VLAN.
    ASSERT_TRUE(Host::write(np4gs3::testing::d201_of(frame(kBroadcast, kMacB, 10))));
    EXPECT_EQ(next_frame(*untagged), frame(kBroadcast, kMacB, -1));
    EXPECT_EQ(next_frame(*tagged), frame(kBroadcast, kMacB, 10));
    EXPECT_EQ(GP_close(), GP_RC_OK);
  });
}

// tshark on a device of a namespace, the ARP frames the capture filter
// takes: their VLAN ids (empty when untagged) and senders, once the capture
// runs.
class ArpCapture {
 public:
  ArpCapture(const hw::testing::TestNetns& ns, const std::string& device, const std::string& filter) {
    const std::string command = "ip netns exec " + ns.name() + " tshark -l -i " + device + " -c 8 -a duration:20 -f '" +
                                filter + "' -T fields -e vlan.id -e arp.src.proto_ipv4 2>&1";
    pipe_ = ::popen(command.c_str(), "r");
    std::string line;
    while (pipe_ && readLine(&line))
      if (line.find(hw::testing::Tshark::kCaptureStarted) != std::string::npos) {
        running_ = true;
        break;
      }
  }
  ~ArpCapture() {
    if (pipe_) ::pclose(pipe_);
  }
  ArpCapture(const ArpCapture&) = delete;
  ArpCapture& operator=(const ArpCapture&) = delete;
  bool running() const { return running_; }
  // "<vlan id>\t<sender>" of the first frame captured from `sender`, or ""
  // when none came.
  std::string frameFrom(const std::string& sender) {
    std::string line;
    while (readLine(&line))
      if (line.size() >= sender.size() && line.compare(line.size() - sender.size(), sender.size(), sender) == 0)
        return line;
    return "";
  }

 private:
  bool readLine(std::string* line) {
    char buf[512];
    if (!std::fgets(buf, sizeof buf, pipe_)) return false;
    *line = buf;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
  }
  FILE* pipe_ = nullptr;
  bool running_ = false;
};

// Linux's own ARP broadcast from a namespace on an untagged member leaves
// the tagged member with tag 10 (seen by tshark), and a tagged ARP frame
// into the tagged member reaches the untagged one without its tag.
TEST_F(NpModelL2Ports, LinuxArpFramesCrossBetweenAnUntaggedAndATaggedMember) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is missing";
  hw::testing::TestNetns untaggedNs("l2u"), taggedNs("l2t");
  if (!untaggedNs.made()) GTEST_SKIP() << "no namespace for the TAPs: " << untaggedNs.why();
  if (!taggedNs.made()) GTEST_SKIP() << "no namespace for the TAPs: " << taggedNs.why();
  run([&] {
    const std::string tapU = "l2u" + std::to_string(::getpid()), tapT = "l2t" + std::to_string(::getpid());
    std::string error;
    std::vector<NpPortLink> links;
    links.push_back({0, 1, FrameLink::open_tap(tapU, &error, untaggedNs.name())});
    ASSERT_NE(links.back().link, nullptr) << error;
    links.push_back({0, 2, FrameLink::open_tap(tapT, &error, taggedNs.name())});
    ASSERT_NE(links.back().link, nullptr) << error;
    const Bytes v = vlanRecord(10, {{2}, {1}}, 1, 2, 0);
    ASSERT_EQ(np_vms_add_qvlan(to(vms, kNp0), 1, v.data()), NP_RC_SUCCESS);
    makeMid(1, 0, {1, 2});
    makeMid(2, 0, {1, 2, 65});
    drain();
    NpPorts ports(*model, std::move(links));
    ASSERT_EQ(untaggedNs.run("ip addr add 10.66.10.1/24 dev " + tapU), 0);
    ASSERT_EQ(untaggedNs.run("ip link set dev " + tapU + " up"), 0);
    ASSERT_EQ(taggedNs.run("ip link set dev " + tapT + " up"), 0);
    {
      ArpCapture tagged(taggedNs, tapT, "arp");
      ASSERT_TRUE(tagged.running());
      untaggedNs.run("ping -c 1 -w 2 10.66.10.2 >/dev/null");  // no answer: its ARP is what counts
      EXPECT_EQ(tagged.frameFrom("10.66.10.1"), "10\t10.66.10.1");
    }
    {
      ArpCapture untagged(untaggedNs, tapU, "arp");
      ASSERT_TRUE(untagged.running());
      const int fd = taggedNs.packet_socket(tapT);
      ASSERT_GE(fd, 0);
      Bytes arp = frame(kBroadcast, kMacB, 10, 0x0806, 0);
      arp.insert(arp.end(), {0, 1, 8, 0, 6, 4, 0, 1});  // Ethernet, IPv4, a request
      arp.insert(arp.end(), kMacB, kMacB + 6);
      arp.insert(arp.end(), {10, 66, 10, 2, 0, 0, 0, 0, 0, 0, 10, 66, 10, 1});
      arp.resize(64, 0);
      // Sent again until it is seen, as an ARP request is, the capture
      // having started only once tshark said so.
      std::atomic<bool> seen{false};
      std::thread resend([&] {
        for (int i = 0; i < 50 && !seen; ++i) {
          EXPECT_EQ(::send(fd, arp.data(), arp.size(), 0), ssize_t(arp.size()));
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      EXPECT_EQ(untagged.frameFrom("10.66.10.2"), "\t10.66.10.2");
      seen = true;
      resend.join();
      ::close(fd);
    }
    EXPECT_EQ(np_l2_learned(model->device(0)), 2u);  // the two senders, on VLAN 10
  });
}

}  // namespace
}  // namespace hw::np4gs3
