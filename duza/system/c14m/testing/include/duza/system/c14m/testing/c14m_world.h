// The control point's world on the standalone kernel's virtual clock: card 1
// (a function card) with its platform process, a name server, the card's
// debug ring, the card's cfgUtil keys, a local system monitor "lsm" that
// records what it is told, the slice's model (its capture triggers counted)
// and the test as the event manager. C14M runs in the card's block from its
// real entry, with the arguments the test gives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "appmgr/signals/lsm_signals.h"
#include "loadmod/event.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "duza/system/util/util_out.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace duza::c14m::test {

using duza::test::SeenOsmEvent;

inline constexpr uint32_t kSlot = 1;
inline constexpr ose::SIGSELECT kLsmSeen = 0x7E40;  // "lsm" to the test: a report's word and status

// What "lsm" was told: the sender and the status of each 0x1a01.
struct LsmReport {
  ose::PROCESS from = 0;
  uint32_t word = 0;
  uint32_t status = 0;
};

class C14mWorld {
 public:
  struct Options {
    std::string keys;       // the card's cfgUtil text
    bool withLsm = true;    // a process "lsm" on the card
    uint32_t platform = 8;  // the platform type
  };

  // Runs `body` in a fresh world; the process state of the control point
  // is forgotten before and after.
  static void run(const Options& options, const std::function<void(C14mWorld&)>& body) {
    ose::KernelConfig config = loadmod::test::virtual_config();
    loadmod::test::in_fresh_kernel_to_the_end(
        [&](const std::string& root) {
          std::filesystem::create_directories(root + "/ftl0");
          std::ofstream(root + "/ftl0/cfgUtil") << options.keys;
          C14mWorld world(root, options);
          body(world);
          world.end();
        },
        config);
  }

  C14mWorld(const std::string& root, const Options& options) : root_(root), ring_(root), registry_("sys") {
    c14m_reset();
    C14mStandIns::s_holdClosures = false;
    loadmod::test::be_the_event_manager();
    card_ = loadmod::test::start_card_block("card1", kSlot, "sys");
    std::string error;
    profile_ = appmgr::parse_profile("system.name = sys\nsystem.platform = " + std::to_string(options.platform) +
                                         "\ncard.0.kind = management\ncard.1.kind = function\n",
                                     &error);
    EXPECT_TRUE(profile_.has_value()) << error;
    const ose::PROCESS waiter = ose::current_process();
    ose::test::spawn(
        "start", 16,
        [&] {
          appmgr::start_name_server(registry_);
          appmgr::start_platproc(*profile_, *profile_->card(kSlot), root_);
          if (options.withLsm) lsm_ = start_lsm(waiter, card_);
          ose::test::send_new(0x7E5F, waiter);
        },
        card_);
    ose::test::take(0x7E5F);
  }

  // Starts C14M with the runtime's arguments (name, start reason, 255, 0)
  // and then `starter`'s texts.
  ose::PROCESS start(uint32_t reason, const std::vector<std::string>& starter) {
    static std::vector<std::string> texts;
    static uint32_t startReason;
    texts = starter;
    startReason = reason;
    c14m_ = ose::create_process(
        ose::OS_PRI_PROC, "C14M.1",
        [] {
          static char name[] = "C14M.1";
          std::vector<char*> argv = {name, reinterpret_cast<char*>(uintptr_t{startReason}),
                                     reinterpret_cast<char*>(uintptr_t{255}), nullptr};
          for (std::string& t : texts) argv.push_back(t.data());
          c14m_Main(int(argv.size()), argv.data());
        },
        16384, 20, 0, card_, nullptr, 0, 0);
    ose::start(c14m_);
    return c14m_;
  }
  // Started by the monitor, a first start.
  ose::PROCESS startByLsm() { return start(0, {"1"}); }

  // Every event until one of `record` (included), or until none comes for
  // a second.
  std::vector<SeenOsmEvent> until(const loadmod::EventRecord& record, ose::OSTIME timeout = 1000) {
    std::vector<SeenOsmEvent> seen;
    for (;;) {
      SeenOsmEvent e = duza::test::next_event(timeout);
      if (e.id == 0) return seen;
      seen.push_back(e);
      if (e.id == record.id) return seen;
    }
  }
  // The texts of the events until one of `record`.
  std::vector<std::string> texts_until(const loadmod::EventRecord& record) {
    std::vector<std::string> texts;
    for (const SeenOsmEvent& e : until(record)) texts.push_back(e.text);
    return texts;
  }
  // The events raised within `ms`.
  std::vector<std::string> quiet_texts(ose::OSTIME ms = 50) {
    std::vector<std::string> texts;
    for (SeenOsmEvent e = duza::test::next_event(ms); e.id != 0; e = duza::test::next_event(ms))
      texts.push_back(e.text);
    return texts;
  }

  // The next report "lsm" got (from 0 when none came within `ms`).
  LsmReport lsmReport(ose::OSTIME ms = 1000) {
    ose::SIGNAL* seen = ose::receive_w_tmo(ms, ose::test::Sel{kLsmSeen});
    if (seen == nullptr) return {};
    const LsmReport r{ose::get32(seen, 4), ose::get32(seen, 8), ose::get32(seen, 12)};
    ose::free_buf(&seen);
    return r;
  }

  // Whether C14M has stopped (for good, after a slice fatal).
  bool stopped() { return stops(c14m_); }
  // Whether `pid` stops within 100 ms.
  static bool stops(ose::PROCESS pid) {
    for (int i = 0; i < 100; ++i) {
      const auto pcb = ose::get_pcb(pid);
      if (!pcb.has_value() || pcb->status == ose::ProcStatus::stopped) return true;
      ose::delay(1);
    }
    return false;
  }

  // A signal of `size` bytes (zero past its number) to C14M from the test.
  void send(ose::SIGSELECT number, ose::OSBUFSIZE size = 8) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::send(&sig, c14m_);
  }

  // The calling process takes the events and what "lsm" is told from now on.
  void listen() {
    loadmod::test::be_the_event_manager();
    s_lsmListener = ose::current_process();
  }

  std::string ring() const { return ring_.text(); }
  ose::PROCESS card() const { return card_; }
  ose::PROCESS c14m() const { return c14m_; }
  ose::PROCESS lsm() const { return lsm_; }
  duza::test::C14SysDouble& sys() { return sys_; }

 private:
  // "lsm" hands every 0x1a01 to the test as {kLsmSeen, sender, word, status}.
  static ose::PROCESS start_lsm(ose::PROCESS test, ose::PROCESS block) {
    s_lsmListener = test;
    return ose::test::spawn(
        "lsm", 15,
        [] {
          for (;;) {
            ose::SIGNAL* report = ose::receive(ose::test::Sel{appmgr::LSM_C14M_REPORT});
            ose::SIGNAL* seen = ose::alloc(16, kLsmSeen);
            ose::put32(seen, 4, ose::sender(&report));
            ose::put32(seen, 8, ose::get32(report, appmgr::LSM_OFF_WORD));
            ose::put32(seen, 12, ose::get32(report, appmgr::LSM_OFF_STATUS));
            ose::free_buf(&report);
            ose::send(&seen, s_lsmListener);
          }
        },
        block);
  }

  void end() {
    if (c14m_ != 0 && ose::get_pcb(c14m_).has_value()) ose::kill_proc(c14m_);
    if (lsm_ != 0) ose::kill_proc(lsm_);
    c14m_reset();
    util_setReportHandlers({});
    C14mStandIns::s_holdClosures = false;
  }

  static inline ose::PROCESS s_lsmListener = 0;

  std::string root_;
  duza::test::CardRing ring_;
  appmgr::NameRegistry registry_;
  std::optional<appmgr::Profile> profile_;
  duza::test::C14SysDouble sys_;
  ose::PROCESS card_ = 0;
  ose::PROCESS c14m_ = 0;
  ose::PROCESS lsm_ = 0;
};

}  // namespace duza::c14m::test
