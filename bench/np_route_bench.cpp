// Routes in the NP model beside the Linux kernel's: 100,000 /24 routes
// installed and then removed through the model's driver (routes per second
// until every completion has arrived), the same through an agent's IP
// routing module over the model's NPs 2 and 3 (its 4420 and 4422 requests
// in batches, until the module has every completion), and the model's
// longest-prefix lookups per second; the same routes through `ip -batch` in a network
// namespace of its own (root only), its lookups as `route get` lines of
// one batch (through netlink, so far dearer than the trie's walk), and the
// kernel trie's memory from /proc/net/fib_triestat. Interleaved
// repetitions; min / median / max.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agent_card.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "hal/agent/testing/aso_testing.h"
#include "hal/agent/testing/vipr_testing.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace np4 = hw::np4gs3;

namespace {

constexpr uint32_t kRoutes = 100000, kBatch = 1000, kLookups = 1000000, kKernelLookups = 10000, kRepetitions = 3;

uint32_t address_of(uint32_t i) { return 0x0A000000u + (i << 8); }

uint32_t g_completed = 0;
uint32_t on_upcall(void*, const np4::np_upcall_s& u) {
  if (u.completion == np4::NP_CC_SUCCESS) g_completed += u.count;
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  const char* format = v.front() < 100 ? "%-52s min %12.2f, median %12.2f, max %12.2f\n"
                                       : "%-52s min %12.0f, median %12.0f, max %12.0f\n";
  std::printf(format, what, v.front(), v[v.size() / 2], v.back());
}

// The model's side: its driver, the upcalls drained in this process; its
// NP 0 for the driver's own calls, NPs 2 and 3 for the agent's.
struct Model {
  std::unique_ptr<np4::NpModel> model = np4::NpModel::create(4);
  np4::NpModelDriver driver{*model};
  uint32_t handle = 0;

  Model() { np4::np_ipps_rcvCtrl_register(nullptr, on_upcall, &handle); }
  void drain(uint32_t until) {
    while (g_completed < until)
      if (ose::SIGNAL* sig = ose::receive_w_tmo(1000, ose::kAnySignal)) {
        if (!driver.deliver(&sig)) ose::free_buf(&sig);
      } else {
        std::fprintf(stderr, "completions missing: %u of %u\n", g_completed, until);
        std::exit(1);
      }
  }
  // Routes per second until every completion has arrived.
  double routes(bool add) {
    const np4::np_req_header_s h = np4::np_req_header(handle, 1, np4::NP_DEST_ONE_NP, 0);
    std::vector<uint8_t> batch(kBatch * (add ? 52 : 12));
    g_completed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t first = 0; first < kRoutes; first += kBatch) {
      std::fill(batch.begin(), batch.end(), 0);
      for (uint32_t i = 0; i < kBatch; ++i) {
        uint8_t* r = batch.data() + i * (add ? 52 : 12);
        if (add) {
          ose::put16(r, 4, 24);
          ose::put32(r, 8, address_of(first + i));
          r[16] = 1;
          ose::put32(r, 32, 0x200);
        } else {
          ose::put16(r, 0, 24);
          ose::put32(r, 4, address_of(first + i));
        }
      }
      const uint32_t rc = add ? np4::np_ipps_add_ucForwardingEntry(h, kBatch, batch.data())
                              : np4::np_ipps_delete_ucForwardingEntry(h, kBatch, batch.data());
      if (rc != np4::NP_RC_SUCCESS) std::exit(1);
      drain(first + kBatch);
    }
    return kRoutes / seconds_since(t0);
  }
  double lookups() {
    std::mt19937 random(7);
    uint32_t found = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kLookups; ++i) {
      np4::NpRoute r;
      found += np4::np_ipps_lookup(model->device(0), 0, address_of(random() % kRoutes) | 0x11, &r);
    }
    const double rate = kLookups / seconds_since(t0);
    if (found != kLookups) std::exit(1);
    return rate;
  }
};

// The agent's side: the IP routing module of an agent of NP 2 in a process
// of its own, over the model's driver for NPs 2 and 3; this process is the
// IP layer that asks it.
struct Agent {
  hal::testing::AsoProcess process;
  std::unique_ptr<hal::testing::ViprModule> module;
  bool ok = false;

  explicit Agent(Model& model) : process(model.driver, np4::NpModelDriver::kUpcallSig) {
    process.act([this] { module = std::make_unique<hal::testing::ViprModule>(process.dispatcher); });
    using R = hal::HalViprRealmAddReq;
    ose::SIGNAL* sig = ose::alloc(R::kSize, R::kNumber);
    std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, R::kSize - 4, 0);
    ose::put32(sig, R::kCredit, 120);
    ok = answered(sig);
  }
  ~Agent() {
    process.act([this] { module.reset(); });
  }
  // Whether the module answered the request with status 0.
  bool answered(ose::SIGNAL* sig) {
    const ose::SIGSELECT reply[] = {1, ose::get32(sig, 0) + 1};
    ose::send(&sig, process.pid);
    ose::SIGNAL* got = ose::receive_from(10000, reply, process.pid);
    const bool ok = got && ose::get8(got, hal::HalHeader::kStatus) == 0;
    if (got) ose::free_buf(&got);
    return ok;
  }
  // Waits for the answer of a route query, which the module sends once
  // the NP answered: by then it has taken every completion queued before.
  void drain() {
    using Q = hal::HalViprFwdQueryReq;
    ose::SIGNAL* sig = ose::alloc(Q::kSize, Q::kNumber);
    std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, Q::kSize - 4, 0);
    ose::put32(sig, Q::kAddress, address_of(0));
    ose::put16(sig, Q::kPrefixLength, 24);
    answered(sig);
  }
  // The routes of realm 0 the module keeps, and of them those both NPs hold
  // with no answer outstanding.
  std::pair<size_t, size_t> routes() {
    size_t kept = 0, completed = 0;
    process.act([&] {
      for (const auto& [key, object] : module->agent.vipr.realm(0)->m_fwdTable->objects) {
        const auto* route = static_cast<const hal::SvcMod_ASO_Fwd_Object*>(object);
        ++kept;
        completed += route->installed == 0x3000 && !route->outstanding;
      }
    });
    return {kept, completed};
  }
  // Routes per second until the module has every completion.
  double routes(bool add) {
    std::vector<hal::testing::RouteOf> batch(kBatch, {0, 24, 0x0A0000FE, hal::testing::kPort1});
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t first = 0; first < kRoutes; first += kBatch) {
      for (uint32_t i = 0; i < kBatch; ++i) batch[i].address = address_of(first + i);
      if (!answered(hal::testing::routes_request(add, 0, batch))) {
        std::fprintf(stderr, "the module refused a batch at %u\n", first);
        std::exit(1);
      }
    }
    drain();
    const double rate = kRoutes / seconds_since(t0);
    const auto [kept, completed] = routes();
    if (kept != (add ? kRoutes : 0) || completed != kept) {
      std::fprintf(stderr, "the module keeps %zu routes, %zu of them completed\n", kept, completed);
      std::exit(1);
    }
    return rate;
  }
};

// The kernel's side: a namespace with a dummy device the routes lead to.
struct Kernel {
  std::string ns = "i64m_rb_" + std::to_string(getpid());
  std::string dir = "/tmp/" + ns;
  bool made = false, ok = false;

  Kernel() {
    if (geteuid() != 0) return;
    made = std::system(("ip netns add " + ns).c_str()) == 0;
    ok = made && std::system(("ip -n " + ns + " link add d0 type veth peer name d1 && ip -n " + ns +
                              " link set d0 up && ip -n " + ns + " link set d1 up && mkdir -p " + dir)
                                 .c_str()) == 0;
    if (!ok) return;
    write("add", [](std::ostream& o, uint32_t i) { o << "route add " << dotted(address_of(i)) << "/24 dev d0\n"; });
    write("del", [](std::ostream& o, uint32_t i) { o << "route del " << dotted(address_of(i)) << "/24 dev d0\n"; });
    std::mt19937 random(7);
    std::ofstream get(dir + "/get");
    for (uint32_t i = 0; i < kKernelLookups; ++i)
      get << "route get " << dotted(address_of(random() % kRoutes) | 0x11) << "\n";
  }
  ~Kernel() {
    if (made) std::system(("ip netns del " + ns + "; rm -rf " + dir).c_str());
  }
  static std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
           std::to_string(a & 0xFF);
  }
  template <class F>
  void write(const char* name, F line) {
    std::ofstream o(dir + "/" + name);
    for (uint32_t i = 0; i < kRoutes; ++i) line(o, i);
  }
  double batch(const char* name, uint32_t lines) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(("ip -n " + ns + " -batch " + dir + "/" + name + " >/dev/null").c_str()) != 0) std::exit(1);
    return lines / seconds_since(t0);
  }
  // Bytes of the trie by its statistics: leaves and internal nodes at their
  // sizes, and the child pointers.
  double trie_bytes() {
    std::system(("ip netns exec " + ns + " cat /proc/net/fib_triestat > " + dir + "/stat").c_str());
    std::ifstream in(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto number_after = [&](const std::string& key, size_t from = 0) -> double {
      const size_t at = text.find(key, from);
      return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
    };
    const double leaf = number_after("size of leaf: "), tnode = number_after("size of tnode: ");
    const size_t main = text.find("Main:");
    return number_after("Leaves:", main) * leaf + number_after("Internal nodes:", main) * tnode +
           number_after("Pointers:", main) * 8;
  }
};

}  // namespace

int main() {
  ose::KernelConfig config = ose::test::virtual_config();
  config.name = "np_route_bench";
  loadmod::test::in_fresh_kernel(
      [](const std::string& root) {
        bench::start_agent_card(root);
        Model model;
        Agent agent(model);
        if (!agent.ok) {
          std::fprintf(stderr, "the agent's module did not add realm 0\n");
          std::exit(1);
        }
        Kernel kernel;
        if (!kernel.ok) std::printf("kernel side skipped: it needs root for a network namespace with a veth pair\n");
        std::vector<double> modelAdd, modelRemove, modelLookup, kernelAdd, kernelRemove, kernelLookup, addRatio,
            lookupRatio, modelBytes, kernelBytes, agentAdd, agentRemove, agentAddRatio, agentRemoveRatio;
        for (uint32_t r = 0; r < kRepetitions; ++r) {
          if (kernel.ok) kernelAdd.push_back(kernel.batch("add", kRoutes));
          modelAdd.push_back(model.routes(true));
          agentAdd.push_back(agent.routes(true));
          modelBytes.push_back(double(np4::np_ipps_backed_bytes(model.model->device(0))) / kRoutes);
          modelLookup.push_back(model.lookups());
          if (kernel.ok) {
            kernelBytes.push_back(kernel.trie_bytes() / kRoutes);
            kernelLookup.push_back(kernel.batch("get", kKernelLookups));
            kernelRemove.push_back(kernel.batch("del", kRoutes));
            addRatio.push_back(modelAdd.back() / kernelAdd.back());
            agentAddRatio.push_back(agentAdd.back() / kernelAdd.back());
            lookupRatio.push_back(modelLookup.back() / kernelLookup.back());
          }
          modelRemove.push_back(model.routes(false));
          agentRemove.push_back(agent.routes(false));
          if (kernel.ok) agentRemoveRatio.push_back(agentRemove.back() / kernelRemove.back());
        }
        print("kernel: ip -batch route add (routes/s)", kernelAdd);
        print("model: add until completed (routes/s)", modelAdd);
        print("agent: 4420 over NPs 2 and 3, completed (routes/s)", agentAdd);
        print("ratio, model / kernel adds", addRatio);
        print("ratio, agent / kernel adds", agentAddRatio);
        print("kernel: ip -batch route del (routes/s)", kernelRemove);
        print("model: remove until completed (routes/s)", modelRemove);
        print("agent: 4422 over NPs 2 and 3, completed (routes/s)", agentRemove);
        print("ratio, agent / kernel removals", agentRemoveRatio);
        print("kernel: ip -batch route get (lookups/s)", kernelLookup);
        print("model: longest-prefix lookups (lookups/s)", modelLookup);
        print("ratio, model / kernel lookups", lookupRatio);
        print("kernel: trie bytes per route (fib_triestat)", kernelBytes);
        print("model: bytes per route (pages backed)", modelBytes);
        std::printf("model after removal: %zu bytes backed\n", np4::np_ipps_backed_bytes(model.model->device(0)));
      },
      config);
}
