#include "layer_kernel.h"

#include "appmgr/name_server.h"
#include "fake_broker.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/module_reset.h"

namespace bench {
namespace {
const ose::SIGSELECT kAny[] = {0};
cairn::test::FakeBroker* running_broker = nullptr;
}  // namespace

// Valid only while in_layer_kernel runs, since the broker is a local there.
cairn::test::FakeBroker& kernel_broker() { return *running_broker; }

void send_new(ose::SIGSELECT number, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(4, number);
  ose::send(&sig, to);
}

// Blocks without a timeout; signals of other numbers stay queued meanwhile.
void take(ose::SIGSELECT number) {
  const ose::SIGSELECT one[] = {1, number};
  ose::SIGNAL* sig = ose::receive(one);
  ose::free_buf(&sig);
}

void in_layer_kernel(const std::function<void()>& body, std::initializer_list<std::pair<const char*, int>> tables,
                     const std::string& root, bool virtualClock) {
  ose::KernelConfig config;
  config.virtual_clock = virtualClock;
  config.name = "bench";
  config.system_name = "sys";
  config.root = root;
  appmgr::NameRegistry registry{"sys"};
  cairn::test::FakeBroker broker;
  running_broker = &broker;
  ose::run(config, "bench", [&] {
    // Benchmarks come here repeatedly in one program, so the modules' globals are reset before the
    // ones below are set.
    utils::reset_module_state();
    loadmod::reset_module_state();
    ose::PROCESS card = ose::create_block("card0", 0, false, 0, false);
    ose::set_block_card(card, 0);
    ose::set_env(card, "SystemName", "sys_0");
    ose::PROCESS main = ose::create_process(
        ose::OS_PRI_PROC, "main", [] { ose::receive(kAny); }, 0, 16, 0, card, nullptr, 0, 0);
    ose::start(main);
    appmgr::start_name_server(registry);
    broker.declare("if_cfg", 1, true, 3);
    broker.declare("if_stack_cfg", 2, true, 3);
    for (auto [name, keys] : tables) broker.declare(name, keys, true, 3);
    broker.start();
    // Frees each event and never answers, so the flags below are set by hand.
    ose::PROCESS sink = ose::create_process(
        ose::OS_PRI_PROC, "eventMgr",
        [] {
          for (;;) {
            ose::SIGNAL* ev = ose::receive(kAny);
            ose::free_buf(&ev);
          }
        },
        0, 10, 0, 0, nullptr, 0, 0);
    ose::start(sink);
    loadmod::vazi_evtmgr_pid = sink;
    loadmod::events_registered = loadmod::filter_tables_replayed = loadmod::default_filters_created = true;
    body();
  });
}

}  // namespace bench
