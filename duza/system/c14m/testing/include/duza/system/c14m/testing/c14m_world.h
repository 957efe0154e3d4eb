// Test support: the control point's world on the standalone kernel (its
// virtual clock unless the test wants the real one): a function card (1
// unless the test names another) with its platform process, a name server, the device
// server, the management broker's stand-in, the card's debug ring, the
// card's cfgUtil keys, a local system monitor "lsm" that records what it is
// told, the random service and the bulk SSL crypto service's ready name as
// the test wants them, the slice's model (its capture triggers counted) and
// the test as the event manager. C14M runs in the card's block from its
// real entry (or a load module's entry of it), with the arguments the test
// gives.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/bulk_crypto.h"
#include "appmgr/ddal_server.h"
#include "appmgr/memory_service.h"
#include "appmgr/name_publishing.h"
#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "appmgr/signals/lsm_signals.h"
#include "appmgr/signals/name_signals.h"
#include "appmgr/signals/ddal_signals.h"
#include "agent_fixture.h"
#include "board/c14_slice.h"
#include "board/devices.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/arena.h"
#include "loadmod/event.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "fake_broker.h"
#include "rndmgr/rnd.h"
#include "utils/ns_suffix.h"
#include "utils/platinfo.h"
#include "duza/system/util/util_out.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace duza::c14m::test {

using duza::test::SeenOsmEvent;

inline constexpr ose::SIGSELECT kLsmSeen = 0x7E40;  // "lsm" to the test: a report's word and status

// What "lsm" was told: the sender and the status of each 0x1a01.
struct LsmReport {
  ose::PROCESS from = 0;
  uint32_t word = 0;
  uint32_t status = 0;
};

// How the random service answers a request for bytes.
enum class Random { answers, silent, absent };

class C14mWorld {
 public:
  struct Options {
    std::string keys = "";  // the card's cfgUtil text
    bool withLsm = true;    // a process "lsm" on the card
    uint32_t platform = 8;  // the platform type
    Random random = Random::answers;
    bool bulkCrypto = true;  // "SSLBulkProcessorReady" registered from the start
    // "query <device>" or "open <device>" (lower-case): a device server that
    // refuses that request (and answers the others as the card's does)
    // stands in for the card's.
    std::string ddalRefuses = "";
    uint32_t slot = 1;  // the card's, and the kernel's module slot
    // The real clock, where the slice's thread serves C14M's reads in real
    // time (a virtual clock would run past their time limit meanwhile).
    bool realClock = false;
    // The slice's model; without VI windows the platform's board, eight VIs
    // and 64 KiB of DLE memory.
    hw::c14::ModelConfig model = {0, 0, 0};
    void (*entry)(int argc, char** argv) = c14m_Main;  // C14M's entry
    // The kernel ends with C14M running and its process state kept, as at
    // the module's exit (whose static destructors then run).
    bool endAsTheModule = false;
  };
  // The bytes the random service hands out.
  static constexpr uint8_t kRandomBytes[4] = {0x12, 0x34, 0x56, 0x78};

  // Runs `body` in a fresh world; the process state of the control point
  // is forgotten before and after.
  static void run(const Options& options, const std::function<void(C14mWorld&)>& body) {
    ose::KernelConfig config = loadmod::test::virtual_config();
    config.virtual_clock = !options.realClock;
    config.module_slot = options.slot;
    loadmod::test::in_fresh_kernel_to_the_end(
        [&](const std::string& root) {
          std::filesystem::create_directories(root + "/ftl0");
          // The flash section's size, which sizes the CMP's trace buffer:
          // the world has no dump disk to tell it.
          std::ofstream(root + "/ftl0/cfgUtil") << "capFlashSize \"64\"\n" << options.keys;
          C14mWorld world(root, options);
          body(world);
          if (!options.endAsTheModule) world.end();
        },
        config);
  }

  C14mWorld(const std::string& root, const Options& options)
      : root_(root), options_(options), ring_(root), registry_("sys"), sys_(model_config(options)) {
    c14m_reset();
    C14Cfg::c14 = C14Cfg();
    // As helm's entry configures the complex: for the sessions its model
    // holds, whose TCBs the TTE's default memory has room for.
    C14Cfg::c14.numSessions = hw::c14::c14_session_capacity(sys_.model());
    C14mStandIns::s_holdClosures = false;
    board::set_card_c14(ose::toWord32(sys_.model()));  // and the card's extension "C14"
    loadmod::test::be_the_event_manager();
    const std::string slot = std::to_string(options.slot);
    card_ = loadmod::test::start_card_block(("card" + slot).c_str(), options.slot, "sys");
    std::string error;
    profile_ = appmgr::parse_profile("system.name = sys\nsystem.platform = " + std::to_string(options.platform) +
                                         "\ncard.0.kind = management\ncard." + slot + ".kind = function\n",
                                     &error);
    EXPECT_TRUE(profile_.has_value()) << error;
    const ose::PROCESS waiter = ose::current_process();
    ose::test::spawn(
        "start", 16,
        [&] {
          appmgr::start_name_server(registry_);
          appmgr::start_platproc(*profile_, *profile_->card(options.slot), root_);
          if (options.ddalRefuses.empty())
            appmgr::start_ddal();
          else
            start_refusing_ddal(options.ddalRefuses);
          appmgr::record_card_complex(regions_, options.slot, sys_.model());
          appmgr::start_memory_service(regions_);
          appmgr::start_memory_cleanup(regions_);
          broker_.declare("OaSPC14Provisioning", 1, true);
          broker_.declare("DUZAStatus", 1, false);
          broker_.declare("serviceEngineBandwidthResource", 1, true, 1).perVSwitch = true;  // roster's
          broker_.declare("TCB_Template", 1, true, 1);                                      // a vSwitch's template rows
          // The buffer manager's.
          broker_.declare("BufferManagerResourceStatistics", 2, false);
          broker_.declare("C14GroupResourceConfig", 3, true);
          broker_.declare("C14GroupResourceStats", 3, false);
          broker_.declare("BufferManagerSubResourceStatistics", 3, false, 1);
          // The policy memory's.
          broker_.declare("PolicyMemoryResourceConfig", 1, true);
          broker_.declare("PolicyMemoryResourceStatistics", 1, false);
          broker_.declare("PolicyMemorySubResourceConfig", 1, true, 1).perVSwitch = true;
          broker_.declare("PolicyMemorySubResourceStatistics", 1, false, 1);
          broker_.start();
          if (options.withLsm) lsm_ = start_lsm(waiter, card_);
          if (options.random != Random::absent) random_ = start_random(options.random == Random::silent);
          if (options.bulkCrypto) publishBulkCrypto();
          ose::test::send_new(0x7E5F, waiter);
        },
        card_);
    ose::test::take(0x7E5F);
  }

  // Starts C14M with the runtime's arguments (name, start reason, 255, 0)
  // and then `starter`'s texts.
  ose::PROCESS start(uint32_t reason, const std::vector<std::string>& starter) {
    static std::vector<std::string> texts;
    static std::string name;
    static uint32_t startReason;
    static void (*entry)(int, char**);
    texts = starter;
    name = "C14M." + std::to_string(options_.slot);
    startReason = reason;
    entry = options_.entry;
    c14m_ = ose::create_process(
        ose::OS_PRI_PROC, name.c_str(),
        [] {
          std::vector<char*> argv = {name.data(), reinterpret_cast<char*>(uintptr_t{startReason}),
                                     reinterpret_cast<char*>(uintptr_t{255}), nullptr};
          for (std::string& t : texts) argv.push_back(t.data());
          entry(int(argv.size()), argv.data());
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
  std::vector<std::string> texts_until(const loadmod::EventRecord& record, ose::OSTIME timeout = 1000) {
    std::vector<std::string> texts;
    for (const SeenOsmEvent& e : until(record, timeout)) texts.push_back(e.text);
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
  // Whether `pid` stops within 100 ms (one wait: with a descriptor waited
  // on, every advance of the virtual clock costs real time).
  static bool stops(ose::PROCESS pid) {
    const auto stopped = [pid] {
      const auto pcb = ose::get_pcb(pid);
      return !pcb.has_value() || pcb->status == ose::ProcStatus::stopped;
    };
    if (stopped()) return true;
    ose::delay(100);
    return stopped();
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

  // Registers "SSLBulkProcessorReady", as the bulk SSL crypto service does
  // once it is ready.
  void publishBulkCrypto() { bulk_ = publish("sslBulkReady", appmgr::kSslBulkProcessorReady); }

  // A process `process` of the card that publishes `name` and ends at once:
  // the name points at no process by the time its subscribers hunt it.
  void publishAndEnd(const char* process, const char* name) {
    static std::string published;
    published = name;
    ose::test::spawn(
        process, 16,
        [] {
          ose::PROCESS server = 0;
          if (ose::hunt("ose_ns", 0, &server, nullptr)) appmgr::publish_at(server, suffixed(published.c_str()));
          // Gone once the name server holds the name, before its subscribers
          // (of a lower priority) run.
          static constexpr ose::SIGSELECT kAdded[] = {1, appmgr::NS_ADD_REPLY};
          ose::SIGNAL* added = ose::receive(kAdded);
          ose::free_buf(&added);
          ose::kill_proc(ose::current_process());
        },
        card_);
  }

  // Roster: a process `process` of the card that publishes "ROSTER" and
  // passes every signal it gets on to the calling process, as its sender.
  ose::PROCESS startRoster(const char* process) {
    static ose::PROCESS told;
    told = ose::current_process();
    return ose::test::spawn(
        process, 16,
        [] {
          ose::PROCESS server = 0;
          if (ose::hunt("ose_ns", 0, &server, nullptr)) appmgr::publish_at(server, suffixed("ROSTER"));
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            ose::send(&sig, told);
          }
        },
        card_);
  }

  // The random service's requests so far.
  static uint32_t randomRequests() { return s_randomRequests; }

  // A front end's request for a row of `table` through the broker, and its
  // answer (none after a second).
  cairn::test::RowAnswer ask(ose::SIGSELECT op, const char* table,
                             const std::function<void(cairn::cairn_SignalBuffer&)>& fill) {
    const cairn::test::FakeTable* t = broker_.table(table);
    return cairn::test::askRow(broker_.pid(), {.number = op, .table = t != nullptr ? t->id : 0, .fill = fill});
  }
  // The fields `fill` writes, as a row the broker stores.
  static std::vector<uint8_t> row_area(const std::function<void(cairn::cairn_SignalBuffer&)>& fill) {
    cairn::cairn_SignalBuffer b;
    fill(b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
    cairn::cairn_free_buf(&sig);
    return area;
  }

  // Roster's bandwidth-resource row of vSwitch `v` on this card's slice 0,
  // stored before the start: the replay creates the vSwitch.
  void storeVSwitch(uint32_t v, uint32_t gMin, uint32_t aMax) {
    const uint32_t slot = options_.slot;
    broker_.store("serviceEngineBandwidthResource", row_area([&](cairn::cairn_SignalBuffer& b) {
                    cairn::test::put_u32(b, kBandwidthSlot, slot);
                    cairn::test::put_u32(b, kBandwidthEngine, 0);
                    cairn::test::put_u32(b, kBandwidthGMin, gMin);
                    cairn::test::put_u32(b, kBandwidthAMax, aMax);
                  }),
                  v << 8);
  }
  // The fields of roster's bandwidth-resource row.
  static constexpr uint32_t kBandwidthSlot = 256, kBandwidthEngine = 257, kBandwidthGMin = 258, kBandwidthAMax = 259;

  std::string ring() const { return ring_.text(); }
  cairn::test::FakeBroker& broker() { return broker_; }
  ose::PROCESS random() const { return random_; }
  ose::PROCESS card() const { return card_; }
  ose::PROCESS c14m() const { return c14m_; }
  const std::string& root() const { return root_; }  // the card's root ("ftl0" its flash volume)
  ose::PROCESS lsm() const { return lsm_; }
  duza::test::C14SysDouble& sys() { return sys_; }

 private:
  // The slice's model: the test's, else the board of the platform where it
  // has one of its own (2, 8, 11), else board 9; eight VIs, and 2 MiB of
  // DLE memory (the model's own bytes at the start of the DLE's window).
  static hw::c14::ModelConfig model_config(const Options& options) {
    if (options.model.viCount != 0) return options.model;
    const uint32_t p = options.platform;
    const uint32_t board = p == 2 || p == 8 || p == 11 ? p : 9;
    return {board, 8, 1u << 21};
  }

  // The card's device server but for the request `refused` ("query <name>"
  // or "open <name>"): a query answers the device's name, an open the
  // card's id of the device; the refused query answers nothing, the refused
  // open no device.
  void start_refusing_ddal(const std::string& refused) {
    static std::string refusal;
    refusal = refused;
    ose::test::spawn(
        "ddal", 16,
        [] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            const ose::PROCESS from = ose::sender(&sig);
            if (ose::get32(sig, 0) == appmgr::DDAL_QUERY_REQUEST)
              answer_query(sig, from, refusal);
            else if (ose::get32(sig, 0) == appmgr::DDAL_OPEN_REQUEST)
              answer_open(sig, from, refusal);
            ose::free_buf(&sig);
          }
        },
        card_);
  }

  static std::string lowercase_text(const ose::SIGNAL* sig, size_t offset) {
    std::string name(reinterpret_cast<const char*>(sig) + offset);
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    return name;
  }

  static void answer_query(const ose::SIGNAL* sig, ose::PROCESS from, const std::string& refusal) {
    namespace d = appmgr;
    const std::string name = lowercase_text(sig, d::ddal_query::kFirst);
    const std::string result = refusal == "query " + name ? "" : name;
    ose::SIGNAL* reply = ose::alloc(ose::OSBUFSIZE(d::ddal_query::kResult + result.size() + 1), d::DDAL_QUERY_REPLY);
    for (size_t off : {d::ddal_query::kTransaction, d::ddal_query::kKey, d::ddal_query::kUser})
      ose::put32(reply, off, ose::get32(sig, off));
    ose::put_text(reply, d::ddal_query::kResult, result.size() + 1, result.c_str());
    ose::send(&reply, from);
  }

  static void answer_open(const ose::SIGNAL* sig, ose::PROCESS from, const std::string& refusal) {
    namespace d = appmgr;
    const std::string name = lowercase_text(sig, d::ddal_open::kName);
    const uint32_t device = refusal == "open " + name ? 0 : board::device_id(name);
    ose::SIGNAL* reply = ose::alloc(d::ddal_open::kReplyBytes, d::DDAL_OPEN_REPLY);
    ose::put32(reply, d::ddal_open::kHandle, ose::get32(sig, d::ddal_open::kHandle));
    ose::put32(reply, d::ddal_open::kDevice, device);
    ose::put32(reply, d::ddal_open::kReplyKey, ose::get32(sig, d::ddal_open::kKey));
    ose::put32(reply, d::ddal_open::kReplyUser, ose::get32(sig, d::ddal_open::kUser));
    ose::put32(reply, d::ddal_open::kServerWord, device);
    ose::send(&reply, from);
  }

  // A service name as the name service holds it: with the system's suffix.
  static std::string suffixed(const char* name) {
    char full[64];
    utils::kos_add_namespace(full, sizeof full, name);
    return full;
  }

  // A process of the card that publishes `name` and then frees what comes.
  ose::PROCESS publish(const char* process, const char* name) {
    static std::string published;
    published = name;
    return ose::test::spawn(
        process, 16,
        [] {
          ose::PROCESS server = 0;
          if (ose::hunt("ose_ns", 0, &server, nullptr)) appmgr::publish_at(server, suffixed(published.c_str()));
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            ose::free_buf(&sig);
          }
        },
        card_);
  }

  // The random service "randomService": answers each request {0x4d00, 1,
  // requester, count} with the bytes of kRandomBytes (repeated), or, when
  // `silent`, not at all.
  ose::PROCESS start_random(bool silent) {
    s_randomRequests = 0;
    static bool quiet;
    quiet = silent;
    return ose::test::spawn(
        "rndmgr", 16,
        [] {
          ose::PROCESS server = 0;
          if (ose::hunt("ose_ns", 0, &server, nullptr)) appmgr::publish_at(server, suffixed(rndmgr::kRandomService));
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            if (ose::get32(sig, 0) == utils::RND_REQUEST && ose::sigsize(&sig) >= 24) {
              ++s_randomRequests;
              const uint32_t count = ose::get32(sig, 12);
              const ose::PROCESS to = ose::sender(&sig);
              if (!quiet && count <= 256) {
                ose::SIGNAL* reply = ose::alloc(24 + count, utils::RND_REPLY);
                ose::put32(reply, 4, 1);
                ose::put32(reply, 8, ose::get32(sig, 8));
                ose::put32(reply, 12, 0);
                ose::put32(reply, 16, count);
                for (uint32_t i = 0; i < count; ++i) ose::put8(reply, 20 + i, kRandomBytes[i % 4]);
                ose::send(&reply, to);
              }
            }
            ose::free_buf(&sig);
          }
        },
        card_);
  }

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
    board::set_card_c14(0);
    util_setReportHandlers({});
    C14mStandIns::s_holdClosures = false;
  }

  static inline ose::PROCESS s_lsmListener = 0;
  static inline uint32_t s_randomRequests = 0;

  std::string root_;
  Options options_;
  duza::test::CardRing ring_;
  appmgr::NameRegistry registry_;
  std::optional<appmgr::Profile> profile_;
  duza::test::C14SysDouble sys_;
  cairn::test::FakeBroker broker_;
  appmgr::RegionTable regions_;
  ose::PROCESS card_ = 0;
  ose::PROCESS random_ = 0;
  ose::PROCESS bulk_ = 0;
  ose::PROCESS c14m_ = 0;
  ose::PROCESS lsm_ = 0;
};

}  // namespace duza::c14m::test
