// A card of one NP of the model in a benchmark's kernel, behind the card's
// device server, and an agent's process (over a fake driver) whose PCI
// transport to the NP and transport services are open: the host's data
// path of the frame benchmarks.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/ddal_server.h"
#include "board/devices.h"
#include "board/np_devices.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/testing/aso_testing.h"
#include "hw/np4gs3/fake_npdd.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/npdd_ts.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace bench {

// Opens, in `agent`, the PCI transport on `np` in interrupt mode through
// the card's device server, and the transport services: whether it did.
inline bool open_np_transport(hal::testing::AsoProcess& agent, hw::np4gs3::NpDevice* np) {
  namespace np4 = hw::np4gs3;
  bool opened = false;
  agent.act([&] {
    hal::np_ss_init_s init;
    init.dispatcher = agent.dispatcher;
    init.timerUnit = 1;
    if (hal::np_ss_init_primary(&init) != 0) return;
    kos::DdalClient* client = nullptr;
    kos::DdalHandle* device = nullptr;
    if (kos::ddal_sync_init(&client) != kos::DDAL_SUCCESS ||
        kos::ddal_sync_open(client, "/pci.0/np4gs3.0", "x", &device) != kos::DDAL_SUCCESS)
      return;
    std::vector<uint8_t> config(hal::np_pts_config_s::kBytes);
    ose::put32(config.data(), hal::np_pts_config_s::kTransport, hal::NP_PTS_TRANSPORT_PCI);
    ose::put32(config.data(), hal::np_pts_config_s::kDispatcher, ose::toWord32(agent.dispatcher));
    ose::put32(config.data(), hal::np_pts_config_s::kDdalClient, ose::toWord32(client));
    ose::put32(config.data(), hal::np_pts_config_s::kDdalDevice, ose::toWord32(device));
    ose::put32(config.data(), hal::np_pts_config_s::kD6Base, np4::np_d6_base(np));
    ose::put32(config.data(), hal::np_pts_config_s::kMailboxBase, np4::np_mailbox_base(np));
    ose::put32(config.data(), hal::np_pts_config_s::kCabBase, np4::np_cab_base(np));
    if (hal::pts_init(config.data()) != 0 || hal::pts_open() != 0) return;
    np4::np_ts_init(0);
    np4::np_ts_set_data_receive(hal::np_ts_rcv_data);
    np4::np_ts_set_raw_itf_send(hal::np_ts_snd_raw_itf);
    opened = true;
  });
  return opened;
}

// Runs `body` in a fresh kernel called `name` (its events taken by a sink)
// with the card and the agent's process "anvil:255.2", once the agent's
// transport is open (else says so); the transport closed after. Whether
// `body` said it measured.
inline bool on_np_transport(const char* name,
                            const std::function<bool(board::CardNps&, hal::testing::AsoProcess&)>& body) {
  ose::KernelConfig config;
  config.name = name;
  bool measured = false;
  loadmod::test::in_fresh_kernel(
      [&](const std::string&) {
        loadmod::test::open_events_to(ose::test::spawn("eventMgr", 10, [] {
          for (;;) {
            ose::SIGNAL* event = ose::receive(ose::kAnySignal);
            ose::free_buf(&event);
          }
        }));
        board::install_rootbios();
        std::unique_ptr<board::CardNps> nps = board::CardNps::create(0, 1);
        if (!nps) return;
        appmgr::start_ddal(&nps->interrupts());
        hw::np4gs3::FakeNpdd driver;
        hal::testing::AsoProcess agent(driver);
        if (!open_np_transport(agent, nps->model().device(0))) {
          std::printf("the agent's transport did not open\n");
          return;
        }
        measured = body(*nps, agent);
        agent.act([] { hal::pts_close(); });
      },
      config);
  return measured;
}

}  // namespace bench
