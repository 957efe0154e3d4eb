// The agent's layer 2 over the NP model at scale. Scale: 4094 VLANs (8188
// MIDs) added through the agent's VLAN requests and 16384 static MAC
// entries through its address requests, every answer in (each written to
// the model's NP and completed), with the agent's memory (its process's
// own) and the model's (the tables' shared pages) they took. Learning
// 16,384 source MACs: frames from new sources on a VLAN member of the model
// switched there, each learn message up through the driver's address
// upcall into the agent's tables, where an ARP entry waits on each MAC and
// is bound to its port (its NP ARP objects in a realm of no NP); beside the
// model alone switching the same frames, and beside a Linux bridge in a
// network namespace of its own learning the same sources from the same
// frames, sent from a packet socket into a veth member (root only;
// otherwise the bridge side says why it is missing). Interleaved
// repetitions; min / median / max.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "hw/np4gs3/npdd.h"
#include "hw/testing/netns.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "spread.h"
#include "utils/dispatch.h"

namespace np4 = hw::np4gs3;

namespace {

using bench::seconds_since;

void print(const char* what, const std::vector<double>& rounds) { bench::print_spread(what, rounds, 56, 10, 0); }

constexpr uint32_t kMacs = 16384, kRepetitions = 5, kBlade = 2, kDrainEvery = 64;
constexpr uint16_t kVlan = 10, kOwnNp = 0x8000 >> kBlade;
constexpr uint8_t kPort = 2;
constexpr uint32_t kPortIfIndex = 0x81030000, kVlanIfIndex = 0x500A0000;

constexpr uint32_t kVlans = 4094, kEntriesPerRequest = 64;

// A field of /proc/self/status in KiB.
uint64_t status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && std::sscanf(line + n, ": %lu kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// The source of frame `i`, and the frame: a broadcast ARP from it.
void source_of(uint32_t i, uint8_t* mac) {
  const uint8_t m[6] = {0x02, 0x66, 0, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
  std::memcpy(mac, m, 6);
}
std::vector<uint8_t> frame_from(uint32_t i) {
  std::vector<uint8_t> f(60, 0);
  std::memset(f.data(), 0xFF, 6);
  source_of(i, f.data() + 6);
  ose::put16(f.data(), 12, 0x0806);
  return f;
}

// The agent of blade 2: its port, VLAN and address modules over the
// model's driver.
class BenchAgent : public hal::AnvilNP_Board<hal::NP_Vorn> {
 public:
  BenchAgent()
      : AnvilNP_Board(kBlade, hal::agent_plat_type_t::Vorn, hal::anvil_plat_config_s{}, 4, "/pci.0/np4gs3.0") {}
  using Anvil::dispatcher_;
};

// One NP of the model, its driver, and the agent whose tables learn.
struct Setup {
  std::unique_ptr<np4::NpModel> model = np4::NpModel::create(1);
  np4::NpDevice* np = model->device(0);
  std::unique_ptr<np4::NpModelDriver> driver;
  std::unique_ptr<BenchAgent> agent;
  std::unique_ptr<hal::SvcMod_VIPR_RealmInfo> realm;
  std::vector<std::unique_ptr<hal::SvcMod_VIPR_Arp_Entry>> arps;
  uint32_t vms = 0;

  // With `waiting` ARP entries bound to the first sources' MACs.
  explicit Setup(uint32_t waiting = kMacs) {
    std::vector<np4::NpDevice*> byBlade(16, nullptr);
    byBlade[kBlade] = np;
    driver = std::make_unique<np4::NpModelDriver>(byBlade);
    agent = std::make_unique<BenchAgent>();
    utils::dispatch_Init(&agent->dispatcher_);
    agent->eth.init();
    agent->l2am.init();
    agent->mid.init();
    agent->vlan.init();
    // The port's interface, registered under its ifIndex.
    const uint8_t descriptor[8] = {1, 0, 0, kBlade, kPort, 0, 0, 0};
    uint32_t handle = 0;
    np4::np_ims_interface_create(descriptor, &handle);
    np4::np_ims_interface_register(handle, nullptr, kPortIfIndex);
    hal::IfIndexTableEntry& e = *agent->eth.ifIndexTableAdd(kPortIfIndex);
    e.ifHandle = handle;
    e.targetBlade = kBlade;
    e.targetPort = kPort;
    for (hal::SvcMod_NP* module :
         {static_cast<hal::SvcMod_NP*>(&agent->l2am), static_cast<hal::SvcMod_NP*>(&agent->mid),
          static_cast<hal::SvcMod_NP*>(&agent->vlan)})
      module->addNp(kOwnNp);
    // VLAN 10 with the port an untagged, learning, forwarding member.
    np4::np_vms_rcvCtrl_register(
        nullptr, [](void*, const np4::np_upcall_s&) { return 0u; }, &vms);
    std::vector<uint8_t> record(np4::NP_L2_VLAN_RECORD_BYTES, 0);
    ose::put16(record.data(), 2, kVlan);
    for (uint32_t map : {4u, 10u, 16u, 22u}) record[map] = 0x80 >> kPort;
    np4::np_vms_add_qvlan(np4::np_req_header(vms, 1, np4::NP_DEST_NP_MASK, kOwnNp), 1, record.data());
    // An ARP entry waiting on each MAC.
    realm = std::make_unique<hal::SvcMod_VIPR_RealmInfo>(5, agent.get());
    realm->init(0x77, &agent->vipr);
    for (uint32_t i = 0; i < waiting; ++i) {
      arps.push_back(
          std::make_unique<hal::SvcMod_VIPR_Arp_Entry>(agent.get(), realm.get(), 0x0A000000 + i, kVlanIfIndex));
      source_of(i, arps.back()->m_macAddr.addr);
      arps.back()->m_vlanId = kVlan;
      agent->l2am.bindArpToMac(arps.back().get(), kVlan, arps.back()->m_macAddr);
    }
    drain();
  }
  ~Setup() {
    arps.clear();
    realm.reset();
    agent->vlan.cleanup();
    agent->mid.cleanup();
    agent->l2am.cleanup();
    agent->eth.cleanup();
    drain();
    agent.reset();
    driver.reset();
  }
  // Every answer waiting, delivered.
  void drain() {
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal))
      if (!driver->deliver(&sig)) ose::free_buf(&sig);
  }
  // A HAL request from this process, filled by `fill`, taken by the
  // agent's dispatcher as its receive loop does.
  void ask(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(uint8_t*)>& fill) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    fill(reinterpret_cast<uint8_t*>(sig));
    ose::send(&sig, ose::current_process());
    const ose::SIGSELECT request[] = {1, number};
    sig = ose::receive(request);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(agent->dispatcher_, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
  // Every answer waiting, delivered or counted: the answers numbered
  // `answer` with status 0 so far.
  uint32_t answered = 0, refused = 0;
  void take(ose::SIGSELECT answer) {
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal)) {
      if (driver->deliver(&sig)) continue;
      if (ose::get32(sig, 0) == answer) ++(ose::get8(sig, hal::HalHeader::kStatus) == 0 ? answered : refused);
      ose::free_buf(&sig);
    }
  }
  // `n` answers, waited for up to a minute: whether they came.
  bool awaitAnswers(ose::SIGSELECT answer, uint32_t n) {
    const auto t0 = std::chrono::steady_clock::now();
    while (answered + refused < n && seconds_since(t0) < 60) take(answer);
    return answered == n;
  }
  // The 4094 VLANs, then 16384 static entries on the port spread over
  // them: seconds until every answer is in (0: some failed).
  double vlans() {
    using R = hal::HalVlanAddReq;
    answered = refused = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t id = 1; id <= kVlans; ++id) {
      ask(R::kNumber, R::kSize, [&](uint8_t* r) {
        ose::put32(r, R::kRealm, 3);
        ose::put32(r, R::kVlanIfIndex, 0x50000000 | id << 16);
        ose::put32(r, R::kVlanId, id);
        r[R::kLearning] = 1;
      });
      if (id % kDrainEvery == 0) take(R::kNumber + 1);
    }
    return awaitAnswers(R::kNumber + 1, kVlans) ? seconds_since(t0) : 0;
  }
  double statics() {
    using A = hal::HalL2AmAddrReq;
    using E = hal::hal_l2am_mac_entry_s;
    answered = refused = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t first = 0; first < kMacs; first += kEntriesPerRequest) {
      ask(A::kUcAdd, A::size(kEntriesPerRequest), [&](uint8_t* r) {
        ose::put16(r, A::kCount, uint16_t(kEntriesPerRequest));
        for (uint32_t k = 0; k < kEntriesPerRequest; ++k) {
          uint8_t* e = r + A::kEntries + k * E::kSize;
          source_of(first + k, e + E::kMac);
          ose::put32(e, E::kVlanId, 1 + (first + k) % kVlans);
          ose::put32(e, E::kIfIndex, kPortIfIndex);
          ose::put32(e, E::kStatic, E::kStaticEntry);
        }
      });
      take(A::kUcAdd + 1);
    }
    return awaitAnswers(A::kUcAdd + 1, kMacs / kEntriesPerRequest) ? seconds_since(t0) : 0;
  }
  // A message frame handed to the driver as the transport's receive does.
  void receive(const std::vector<uint8_t>& f) {
    const uint32_t size = np4::np_rbuf::kHeaderBytes + uint32_t(f.size());
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc(size));
    ose::put32(buffer, np4::np_rbuf::kGuard1, np4::np_rbuf::kGuard);
    ose::put32(buffer, np4::np_rbuf::kGuard2, np4::np_rbuf::kGuard);
    ose::put32(buffer, np4::np_rbuf::kXbuf, ose::toWord32(buffer));
    ose::put32(buffer, np4::np_rbuf::kXbufSize, size);
    ose::put32(buffer, np4::np_rbuf::kPayload, ose::toWord32(buffer + np4::np_rbuf::kHeaderBytes));
    ose::put32(buffer, np4::np_rbuf::kLength, uint32_t(f.size()));
    std::memcpy(buffer + np4::np_rbuf::kHeaderBytes, f.data(), f.size());
    np4::NpddRequest r{np4::NpddCall::ts_receive, np4::np_component_t::TS};
    r.rbuf = buffer;
    driver->call(r);
    ose::arena::free(buffer);
  }
  // The frames switched, each learn message up into the agent's tables:
  // learns per second, once every ARP entry is bound.
  double learn(const std::vector<std::vector<uint8_t>>& frames) {
    const std::vector<np4::NpDevice*> card{np};
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < frames.size(); ++i) {
      for (const np4::NpL2Message& m :
           np4::np_l2_switch(card, 0, kPort, frames[i].data(), uint32_t(frames[i].size())).messages)
        receive(np4::np_l2_message_frame(m));
      if (i % kDrainEvery == kDrainEvery - 1) drain();
    }
    while (agent->l2am.waitingMacCount() && seconds_since(t0) < 60) drain();
    return agent->l2am.waitingMacCount() == 0 ? frames.size() / seconds_since(t0) : 0;
  }
};

// The model alone switching the frames into a fresh NP: learns per second.
double model_alone(const std::vector<std::vector<uint8_t>>& frames) {
  Setup s(0);
  const std::vector<np4::NpDevice*> card{s.np};
  size_t messages = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& f : frames)
    messages += np4::np_l2_switch(card, 0, kPort, f.data(), uint32_t(f.size())).messages.size();
  const double rate = messages / seconds_since(t0);
  return messages == frames.size() ? rate : 0;
}

// A Linux bridge in a namespace of its own, a veth pair's end its member:
// the frames sent into the other end, learns per second until the bridge
// holds every source.
class LinuxBridge {
 public:
  LinuxBridge() : netns_("l2lb") {
    if (!netns_.made()) {
      why_ = netns_.why();
      return;
    }
    if (netns_.run("ip link add br0 type bridge ageing_time 30000 2>/dev/null") != 0) {
      why_ = "no Linux bridge (ip link add type bridge failed)";
      return;
    }
    if (netns_.run("sh -c 'sysctl -qw net.ipv6.conf.all.disable_ipv6=1 && ip link add va type veth peer name vb && "
                   "ip link set va master br0 && ip link set va up && ip link set vb up && ip link set br0 up'") != 0) {
      why_ = "no veth pair into the bridge";
      return;
    }
    fd_ = netns_.packet_socket("vb");
    if (fd_ < 0) why_ = "no packet socket on the veth end";
  }
  ~LinuxBridge() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& why() const { return why_; }
  bool ready() const { return why_.empty(); }

  double learn(const std::vector<std::vector<uint8_t>>& frames) {
    netns_.run("bridge fdb flush dev va dynamic 2>/dev/null");
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : frames) ::send(fd_, f.data(), f.size(), 0);
    while (learned() < frames.size() && seconds_since(t0) < 60) {
    }
    return learned() >= frames.size() ? frames.size() / seconds_since(t0) : 0;
  }

 private:
  // The bridge's learned entries on its member.
  size_t learned() {
    const std::string command = "ip netns exec " + netns_.name() + " bridge fdb show br br0 dynamic | grep -c '02:66'";
    size_t n = 0;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%zu", &n) != 1) n = 0;
      ::pclose(p);
    }
    return n;
  }

  hw::testing::TestNetns netns_;
  std::string why_;
  int fd_ = -1;
};

}  // namespace

// Exits 1 when an add went unanswered or a learning round failed.
int main() {
  ose::KernelConfig config;
  config.name = "np_l2_learn_bench";
  bool answered = true;
  ose::run(config, "bench", [&answered] {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < kMacs; ++i) frames.push_back(frame_from(i));
    // Scale, with no ARP entry waiting.
    std::vector<double> vlanTimes, staticTimes, agentKib, modelKib;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      const uint64_t anon = status_kib("RssAnon"), shared = status_kib("RssShmem");
      Setup s(0);
      vlanTimes.push_back(s.vlans() * 1000);
      staticTimes.push_back(s.statics() * 1000);
      answered = answered && vlanTimes.back() > 0 && staticTimes.back() > 0;
      agentKib.push_back(double(status_kib("RssAnon") - anon));
      modelKib.push_back(double(status_kib("RssShmem") - shared));
    }
    std::printf("4094 VLANs (8188 MIDs) and 16384 static MAC entries through the agent\n");
    print("VLAN adds, every answer in (ms)", vlanTimes);
    print("static MAC adds, 64 a request, every answer in (ms)", staticTimes);
    print("the agent's memory taken (KiB)", agentKib);
    print("the model's memory taken (KiB)", modelKib);

    LinuxBridge bridge;
    std::vector<double> agent, model, bridged, ratios;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      const double m = model_alone(frames);
      double a = 0;
      {
        Setup s;
        a = s.learn(frames);
      }
      model.push_back(m);
      agent.push_back(a);
      if (bridge.ready()) bridged.push_back(bridge.learn(frames));
      if (a > 0) ratios.push_back(m / a);
      answered = answered && a > 0;
    }
    std::printf("16384 source MACs learned on one VLAN member (learns per second)\n");
    print("the model alone", model);
    print("model, address upcall, agent's tables, ARP bound", agent);
    print("ratio, model alone / through the agent", ratios);
    if (bridge.ready())
      print("Linux bridge in a namespace (veth member)", bridged);
    else
      std::printf("%-56s unavailable: %s\n", "Linux bridge in a namespace", bridge.why().c_str());
  });
  return answered ? 0 : 1;
}
