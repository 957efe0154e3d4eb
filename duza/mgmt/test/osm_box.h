// The OSM process of subscriber 5 in a card's block on the standalone
// kernel's virtual clock, with a name server, the management broker's
// stand-in, the card's debug-command registry, the card's debug ring and
// the test as the event manager.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "appmgr/name_server.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_table_standins.h"
#include "fake_broker.h"
#include "loadmod/lmdef.h"
#include "osm_test_support.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace duza::test {

using loadmod::test::be_the_event_manager;
using loadmod::test::in_fresh_kernel_to_the_end;
using loadmod::test::start_card_block;
using loadmod::test::virtual_config;

constexpr uint32_t kRosterSlot = 4;

// One OSM process of subscriber "5" (or what the test says) in a card's
// block, and what the test sees of it.
class OsmBox {
 public:
  // Runs `body` with OSM started; `keys` is the card's cfgUtil text, and a
  // null `subscriber` leaves the block's VAZI_SUBSCRIBER unset. With
  // `holdReplays` the broker keeps the replay until broker().release().
  static void run(const std::string& keys, const char* subscriber, const std::function<void(OsmBox&)>& body,
                  bool holdReplays = false) {
    ose::KernelConfig config = virtual_config();
    config.module_names = {{kRosterSlot, "roster"}};
    in_fresh_kernel_to_the_end(
        [&](const std::string& root) {
          std::filesystem::create_directories(root + "/ftl0");
          std::ofstream(root + "/ftl0/cfgUtil") << keys;
          OsmBox box(root, subscriber, holdReplays);
          body(box);
        },
        config);
  }

  OsmBox(const std::string& root, const char* subscriber, bool holdReplays = false)
      : root_(root), ring_(root), registry_("sys") {
    be_the_event_manager();
    card_ = start_card_block("card0", 0, "sys");
    appmgr::start_name_server(registry_);
    dozud_ = appmgr::start_dozud_registry();
    broker_.holdReplays = holdReplays;
    broker_.start();
    if (subscriber != nullptr) ose::set_env(card_, "VAZI_SUBSCRIBER", subscriber);
    const loadmod::pocdef& d = oMgmtMain_pocdef;
    char name[32];
    loadmod::am_make_procname(name, sizeof name, d.name_template, d.name, 5, 0, 0);
    osm_ = ose::create_process(
        ose::OS_PRI_PROC, name,
        [] {
          // As the runtime starts it: the restart indication 3, subscriber 5, realm 0 as words.
          static char name[] = "OSM";
          char* argv[] = {name, reinterpret_cast<char*>(uintptr_t{3}), reinterpret_cast<char*>(uintptr_t{5}), nullptr,
                          nullptr};
          oMgmtMain(4, argv);
        },
        d.stack, d.priority, 0, card_, nullptr, 0, 0);
    started_ = ose::get_ticks();
    ose::start(osm_);
  }

  // When OSM was started.
  ose::OSTICK started() const { return started_; }

  ose::PROCESS osm() const { return osm_; }
  ose::PROCESS card() const { return card_; }
  std::string ring() const { return ring_.text(); }
  // The volumes' root.
  const std::string& root() const { return root_; }
  const appmgr::NameRegistry& registry() const { return registry_; }
  appmgr::NameRegistry& registry() { return registry_; }
  cairn::test::FakeBroker& broker() { return broker_; }
  // The card's debug-command registry.
  const appmgr::DozudRegistry& dozud() const { return *dozud_; }

  // The global data once the start-up published it.
  osm_GlobalData& global() {
    for (int i = 0; i < 100 && ose::get_envp(card_, kOsmGlobalDataVar) == 0; ++i) ose::delay(1);
    auto* g = reinterpret_cast<osm_GlobalData*>(ose::get_envp(card_, kOsmGlobalDataVar));
    EXPECT_NE(g, nullptr);
    return *g;
  }

  // Every event until one of `id` (included), or until none comes for a
  // second.
  std::vector<SeenOsmEvent> until(uint32_t id, ose::OSTIME timeout = 1000) {
    std::vector<SeenOsmEvent> seen;
    for (;;) {
      SeenOsmEvent e = test::next_event(timeout);
      if (e.id == 0) return seen;
      seen.push_back(e);
      if (e.id == id) return seen;
    }
  }
  // The texts of the events until one of `id`.
  std::vector<std::string> texts_until(const loadmod::EventRecord& record) {
    std::vector<std::string> texts;
    for (const SeenOsmEvent& e : until(record.id)) texts.push_back(e.text);
    return texts;
  }
  // The events raised within `ms`.
  std::vector<std::string> quiet_texts(ose::OSTIME ms = 50) {
    std::vector<std::string> texts;
    for (SeenOsmEvent e = test::next_event(ms); e.id != 0; e = test::next_event(ms)) texts.push_back(e.text);
    return texts;
  }

  // A signal of `size` bytes (zeroed past its number, then `fill`) to OSM
  // from `from` (0: the test).
  void send(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS from = 0,
            const std::function<void(ose::SIGNAL*)>& fill = {}) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    if (size > 4) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    if (fill) fill(sig);
    if (from == 0) {
      ose::send(&sig, osm_);
    } else {
      ose::send_w_s(&sig, from, osm_);
    }
  }

 private:
  std::string root_;
  test::CardRing ring_;
  appmgr::NameRegistry registry_;
  cairn::test::FakeBroker broker_;
  std::shared_ptr<appmgr::DozudRegistry> dozud_;
  ose::PROCESS card_ = 0;
  ose::PROCESS osm_ = 0;
  ose::OSTICK started_ = 0;
};

inline std::string unexpected(ose::SIGSELECT number) {
  char text[64];
  std::snprintf(text, sizeof text, "Unknown or unhandled signal, signo=0x%x  (osm.cpp(", number);
  return text;
}

}  // namespace duza::test
