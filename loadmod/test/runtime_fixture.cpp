#include "runtime_fixture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

#include "appmgr/platproc.h"
#include "appmgr/signals/pool_info.h"
#include "appmgr/profile.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/module_reset.h"

namespace loadmod::test {
namespace {

constexpr ose::SIGSELECT kAskEvent = 0x7E50;
constexpr ose::SIGSELECT kEventCopy = 0x7E51;

appmgr::Profile profile_of(uint32_t platform) {
  std::string error;
  auto p = appmgr::parse_profile("system.name = sys\nsystem.platform = " + std::to_string(platform) +
                                     "\ncard.0.kind = management\ncard.2.kind = function\n",
                                 &error);
  return *p;
}

// The buffers refuse_kalloc refuses: the process and the size.
ose::PROCESS g_refusedTo = 0;
uint32_t g_refusedSize = 0;

ose::OSADDRESS refusing_pool(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  namespace pool = appmgr::pool_info;
  auto* request = reinterpret_cast<uint8_t*>(address);
  const uint32_t size = ose::get32(request, pool::kSize);
  const bool give = size != g_refusedSize || ose::get32(request, pool::kCaller) != g_refusedTo;
  ose::SIGNAL* sig = give ? ose::alloc(size, 0) : nullptr;
  ose::put32(request, pool::kGiven, give ? 1 : 0);
  ose::put32(request, pool::kBuffer, give ? ose::toWord32(sig) : 0);
  return 1;
}

}  // namespace

int in_fresh_kernel(const std::function<void(const std::string& root)>& body, ose::KernelConfig config) {
  config.system_name = "sys";
  config.manager_slot = kManagerSlot;
  std::optional<TempDir> fresh;
  if (config.root.empty()) config.root = fresh.emplace().path();
  return in_kernel(
      [&] {
        utils::reset_module_state();
        loadmod::reset_module_state();
        body(config.root);
      },
      config);
}

int in_fresh_kernel_to_the_end(const std::function<void(const std::string& root)>& body, ose::KernelConfig config) {
  bool returned = false;
  const int status = in_fresh_kernel(
      [&](const std::string& root) {
        body(root);
        returned = true;
      },
      std::move(config));
  if (!returned) ADD_FAILURE() << "the test body's process ended before the body returned";
  return status;
}

int in_module(const std::function<void()>& body, bool platproc, uint32_t platform,
              const std::map<uint32_t, std::string>& modules) {
  ose::KernelConfig config = virtual_config();
  config.module_names = modules;
  return in_fresh_kernel_to_the_end(
      [&](const std::string& root) {
        ose::PROCESS card = start_card_block("card0", 0, "sys");
        if (platproc) {
          appmgr::Profile profile = profile_of(platform);
          ose::PROCESS waiter = ose::current_process();
          spawn(
              "start", 16,
              [&] {
                appmgr::start_platproc(profile, *profile.card(0), root);
                send_new(0x7E5F, waiter);
              },
              card);
          take(0x7E5F);
        }
        body();
      },
      config);
}

void open_events_to(ose::PROCESS pid) {
  vazi_evtmgr_pid = pid;
  filter_tables_replayed = events_registered = default_filters_created = true;
}

void set_config(const std::string& text) {
  ose::PROCESS block = ose::get_bid(ose::current_process());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) ose::set_env(block, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
  }
}

TestModule::TestModule(const std::string& text) {
  block = ose::create_block("module", 0, false, 0, false);
  spawn(
      "setter", 16, [text] { set_config(text); }, block);
  main = spawn(
      main_name(text).c_str(), 20, [] { loadmod::main(0, nullptr); }, block);
}

std::string TestModule::main_name(const std::string& text) {
  size_t at = text.find("OSE_LM_IDENTITY=");
  if (at == std::string::npos) return "DEDIDO:";
  at += std::strlen("OSE_LM_IDENTITY=");
  return "DEDIDO:" + text.substr(at, text.find('\n', at) - at);
}

void TestModule::load(const char* name) {
  ose::SIGNAL* r = ask(main, VAZI_PRESENCE, 0x20, VAZI_PRESENCE_REPLY,
                       [&](ose::SIGNAL* s) { ose::put_text(s, VAZI_OFF_NAME, 16, name); });
  ASSERT_NE(r, nullptr);
  ose::free_buf(&r);
  ose::delay(2000);
  ASSERT_TRUE(ose::hunt(name, 0, &control, nullptr));
}

std::string text_at(ose::SIGNAL* sig, size_t off, size_t n) {
  auto* b = reinterpret_cast<const char*>(sig);
  const size_t size = ose::sigsize(&sig);
  return off >= size ? std::string() : std::string(b + off, ose::text_length(sig, off, std::min(n, size - off)));
}

EventSink::EventSink() {
  pid_ = spawn("eventMgr", 10, [] {
    for (;;) {
      ose::SIGNAL* ask = ose::receive(Sel{kAskEvent});
      ose::PROCESS test = ose::sender(&ask);
      ose::free_buf(&ask);
      ose::SIGNAL* ev = ose::receive_w_tmo(1000, Sel{EVT_SIGNAL});
      ose::SIGNAL* copy = ose::alloc(100, kEventCopy);
      ose::put32(copy, 4, ev ? ose::get32(ev, EVT_OFF_ID) : 0);
      ose::put32(copy, 8, ev ? ose::sender(&ev) : 0);
      ose::put32(copy, 12, ev ? ose::get32(ev, EVT_OFF_PID) : 0);
      ose::put64(copy, 16, ev ? ose::get64(ev, EVT_OFF_MASK_HI) : 0);
      ose::put_text(copy, 24, 76, ev ? text_at(ev, EVT_HEADER_BYTES, 76).c_str() : "");
      if (ev) ose::free_buf(&ev);
      ose::send(&copy, test);
    }
  });
  open_events_to(pid_);
}

SeenEvent EventSink::next() {
  send_new(kAskEvent, pid_);
  ose::SIGNAL* copy = ose::receive(Sel{kEventCopy});
  SeenEvent e{ose::get32(copy, 4), ose::get32(copy, 8), ose::get32(copy, 12), text_at(copy, 24, 76),
              ose::get64(copy, 16)};
  ose::free_buf(&copy);
  return e;
}

void refuse_kalloc(ose::PROCESS pid, uint32_t size) {
  g_refusedTo = pid;
  g_refusedSize = size;
  ose::bios_install("kos_pool_info", refusing_pool);
}

}  // namespace loadmod::test
