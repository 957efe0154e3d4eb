// The NP model's layer 2 at scale. Tables: 4094 VLANs with their 8188
// MIDs (ingress and egress entries) and 16384 forwarding entries written
// through the driver until every completion came, beside as many bare
// signals to the process itself (the completions' transport alone).
// Learning: 16384 frames of new source MACs on a VLAN member switched and
// learned, each raising a learn message, beside 16384 inserts into a bare
// hash map. Interleaved repetitions; min / median / max, and the memory the
// tables touched.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace np4 = hw::np4gs3;

namespace {

constexpr uint32_t kRepetitions = 5, kVlans = 4094, kMacs = np4::NP_L2_MAC_ENTRIES;
constexpr uint16_t kNp0 = 0x8000;
constexpr ose::SIGSELECT kBareSig = 0x7E6F;

uint32_t g_upcalls = 0;
uint32_t count_upcall(void*, const np4::np_upcall_s&) { return ++g_upcalls; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-52s min %9.2f, median %9.2f, max %9.2f\n", what, v.front(), median(v), v.back());
}
template <class F>
double ms_of(F work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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

struct Handles {
  uint32_t mid = 0, vms = 0, ams = 0;
};

np4::np_req_header_s to(uint32_t handle) { return np4::np_req_header(handle, 1, np4::NP_DEST_NP_MASK, kNp0); }

void deliver_all(np4::NpModelDriver& driver, uint32_t until) {
  while (g_upcalls < until) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!driver.deliver(&sig)) ose::free_buf(&sig);
  }
}

std::vector<uint8_t> vlan_record(uint16_t vlan, uint32_t mid) {
  std::vector<uint8_t> r(np4::NP_L2_VLAN_RECORD_BYTES, 0);
  ose::put16(r.data(), 2, vlan);
  r[4] = r[10] = r[16] = 0x60;  // ports 1 and 2 members, learning, forwarding
  r[22] = 0x40;                 // port 1 untagged
  ose::put32(r.data(), 40, mid);
  ose::put32(r.data(), 44, mid + 1);
  return r;
}

// Every table written and answered: the upcalls made.
uint32_t fill(np4::NpModelDriver& driver, const Handles& h) {
  g_upcalls = 0;
  uint32_t asked = 0;
  uint8_t ingress[8] = {}, entries[32] = {5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint16_t vlan = 0; vlan < kVlans; ++vlan) {
    for (uint32_t mid : {2u * vlan + 1, 2u * vlan + 2}) {
      ose::put32(ingress, 0, mid);
      ose::put16(ingress, 6, kNp0);
      np4::np_mid_add_ingress_request(to(h.mid), 1, ingress);
      np4::np_mid_add_egress_request(to(h.mid), mid, 0, 1500, 2, entries);
      asked += 2;
    }
    const std::vector<uint8_t> v = vlan_record(vlan, 2u * vlan + 1);
    np4::np_vms_add_qvlan(to(h.vms), 1, v.data());
    ++asked;
    if (vlan % 128 == 0) deliver_all(driver, asked);
  }
  for (uint32_t i = 0; i < kMacs; ++i) {
    uint8_t entry[24] = {0x02, 7, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    ose::put16(entry, 8, uint16_t(i % kVlans));
    np4::np_ams_add_fwd_ucMACEntry(to(h.ams), 1, entry);
    if (++asked % 128 == 0) deliver_all(driver, asked);
  }
  deliver_all(driver, asked);
  return asked;
}

// As many signals to the process itself, received one by one.
void bare_signals(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    ose::SIGNAL* sig = ose::alloc(8, kBareSig);
    ose::send(&sig, ose::current_process());
    if (i % 128 == 127 || i + 1 == n)
      while (ose::SIGNAL* in = ose::receive_w_tmo(0, ose::kAnySignal)) ose::free_buf(&in);
  }
}

// 16384 frames from new sources on port 1 of VLAN 0: the learn messages.
size_t learn(const std::vector<np4::NpDevice*>& card) {
  std::vector<uint8_t> frame(64, 0);
  std::memset(frame.data(), 0xFF, 6);
  ose::put16(frame.data(), 12, 0x0806);
  size_t messages = 0;
  for (uint32_t i = 0; i < kMacs; ++i) {
    const uint8_t source[6] = {0x02, 9, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(frame.data() + 6, source, 6);
    messages += np4::np_l2_switch(card, 0, 1, frame.data(), uint32_t(frame.size())).messages.size();
  }

  return messages;
}

}  // namespace

int main() {
  ose::KernelConfig config;
  config.name = "np_l2_bench";
  ose::run(config, "bench", [] {
    std::unique_ptr<np4::NpModel> model = np4::NpModel::create(1);
    np4::NpDevice* np = model->device(0);
    const std::vector<np4::NpDevice*> card{np};
    np4::NpModelDriver driver(*model);
    Handles h;
    np4::np_mid_rcvCtrl_register(nullptr, count_upcall, &h.mid);
    np4::np_vms_rcvCtrl_register(nullptr, count_upcall, &h.vms);
    np4::np_ams_rcvCtrl_register(nullptr, count_upcall, &h.ams);
    std::vector<double> tables, signals, tableRatios, learning, inserts, learnRatios;
    uint64_t touched = 0;
    size_t learned = 0;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      np4::np_reset(np);
      const uint64_t before = shared_kib();
      uint32_t answers = 0;
      const double t = ms_of([&] { answers = fill(driver, h); });
      touched = std::max(touched, shared_kib() - before);
      const double s = ms_of([&] { bare_signals(answers); });
      tables.push_back(t);
      signals.push_back(s);
      tableRatios.push_back(t / s);

      // Learning, on VLAN 0 with indications on.
      uint8_t parm[20] = {0, 1, 0, 20};
      ose::put32(parm, 12, 2);
      g_upcalls = 0;
      np4::np_ams_configure_parms(to(h.ams), 1, parm);
      deliver_all(driver, 1);
      const double l = ms_of([&] { learned = learn(card); });
      std::unordered_map<uint64_t, uint32_t> bare;
      const double b = ms_of([&] {
        for (uint32_t i = 0; i < kMacs; ++i) bare.emplace(uint64_t(0x0209) << 32 | i, i);
      });
      learning.push_back(l);
      inserts.push_back(b);
      learnRatios.push_back(l / b);
    }
    std::printf("4094 VLANs, 8188 MIDs, 16384 forwarding entries; %zu of 16384 sources learned\n", learned);
    print("bare signals, one per completion (ms)", signals);
    print("tables written and completed through the driver (ms)", tables);
    print("ratio, tables / bare signals", tableRatios);
    print("bare hash-map inserts of 16384 keys (ms)", inserts);
    print("16384 frames switched and learned (ms)", learning);
    print("ratio, learned / bare inserts", learnRatios);
    std::printf("%-52s %9llu KiB\n", "memory the tables touched", static_cast<unsigned long long>(touched));
  });
}
