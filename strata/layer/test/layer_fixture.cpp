#include "layer_fixture.h"

#include <cstring>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "strata/layer/lcm.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "utils/module_reset.h"

namespace strata::test {

uint32_t SeenEvent::word(size_t off) const { return off + 4 <= bytes.size() ? ose::get32(bytes.data(), off) : 0; }

std::string SeenEvent::text(size_t off) const {
  if (off >= bytes.size()) return {};
  return std::string(reinterpret_cast<const char*>(bytes.data()) + off,
                     ose::text_length(bytes.data(), off, bytes.size() - off));
}

void settle() { ose::delay(1); }

void LayerTest::run(const std::function<void()>& body, bool platproc) {
  ose::KernelConfig config = virtual_config();
  config.system_name = "sys";
  config.root = root.path();
  int status = in_kernel(
      [&] {
        utils::reset_module_state();
        loadmod::reset_module_state();
        constexpr size_t kRingBytes = 64 * 1024;
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        board::install_board_bios(ring_, root.path());
        start_card_block("card0", 0, "sys");
        appmgr::start_name_server(registry);
        if (platproc) {
          std::string error;
          static const appmgr::Profile profile = *appmgr::parse_profile(appmgr::default_profile_text(), &error);
          appmgr::start_platproc(profile, *profile.card(0), root.path());
        }
        ose::PROCESS sink = spawn("eventMgr", 10, [this] {
          for (;;) {
            ose::SIGNAL* ev = ose::receive(Sel{loadmod::EVT_SIGNAL});
            const uint8_t* b = reinterpret_cast<const uint8_t*>(ev);
            seen.push_back({ose::get32(ev, loadmod::EVT_OFF_ID), std::vector<uint8_t>(b, b + ose::sigsize(&ev))});
            ose::free_buf(&ev);
          }
        });
        loadmod::vazi_evtmgr_pid = sink;
        loadmod::events_registered = loadmod::filter_tables_replayed = loadmod::default_filters_created = true;
        body();
      },
      config);
  EXPECT_EQ(status, 0);
}

int LayerTest::events(uint32_t id) const {
  int n = 0;
  for (const SeenEvent& e : seen) n += e.id == id;
  return n;
}

std::vector<std::string> LayerTest::texts(uint32_t id) const {
  std::vector<std::string> out;
  for (const SeenEvent& e : seen)
    if (e.id == id) out.push_back(e.text(loadmod::EVT_HEADER_BYTES));
  return out;
}

const SeenEvent* LayerTest::last(uint32_t id) const {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

std::string LayerTest::ring() const { return board::debug_ring_text(ring_); }

bool TestLayer::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  switch (ose::get32(*sig, 0)) {
    case kStep: {
      ose::free_buf(sig);
      step();
      ose::SIGNAL* done = ose::alloc(4, kStepDone);
      ose::send(&done, sender);
      return true;
    }
    case kWork:
      ose::free_buf(sig);
      ose::delay(handlingTime);
      return true;
    default: return Layer::l_rxSig(sig, sender);
  }
}

LayerProcess::LayerProcess(const char* name, const LayerDescr* descr, uint16_t instance,
                           std::map<std::string, std::string> env, std::function<void(TestLayer&)> setup) {
  env.try_emplace("VAZI_SUBSCRIBER", "0");
  env.try_emplace("VAZI_REALM", "0");
  const uint8_t vSwitch = uint8_t(std::stoul(env["VAZI_SUBSCRIBER"]));
  const uint8_t vRouter = uint8_t(std::stoul(env["VAZI_REALM"]));
  pid = ose::create_process(
      ose::OS_PRI_PROC, name,
      [=, this] {
        TestLayer self(descr, instance, vSwitch, vRouter);
        layer = &self;
        if (setup) setup(self);
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  for (const auto& [key, value] : env) ose::set_env(pid, key.c_str(), value.c_str());
  ose::start(pid);
  settle();
}

void LayerProcess::act(const std::function<void()>& what) {
  layer->step = what;
  send_new(TestLayer::kStep, pid);
  take(TestLayer::kStepDone);
}

ose::SIGNAL* askStatus(ose::PROCESS to, LayerIfIndex layer) {
  return ask(to, LCM_getStatus::kNumber, LCM_getStatus::kSize, LCM_layerStatus::kNumber,
             [&](ose::SIGNAL* s) { ose::put32(s, LCM_getStatus::kLayer, layer.word); });
}

}  // namespace strata::test
