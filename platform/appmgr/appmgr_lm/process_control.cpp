// The application manager's process control and the slot manager.

#include "appmgr/appmgr_lm/process_control.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/appmgr_lm/app_manager.h"
#include "appmgr/cert_verifier.h"
#include "appmgr/gated.h"
#include "appmgr/signals/process_signals.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

using namespace loadmod;

// The agent's start-up events, raised by the processes without an agent of
// their own (the routing daemon, the stand-ins).
const EventRecord kRegisteringTables = evt_record(0x29000E, 7, nullptr);
const EventRecord kReplayingTables = evt_record(0x29000F, 7, nullptr);
const EventRecord kReplayDone = evt_record(0x290010, 7, nullptr);
const EventRecord* const kStartUpRecords[] = {&kRegisteringTables, &kReplayingTables, &kReplayDone, nullptr};
const EventTable kStartUpEvents(kStartUpRecords);

void raise_start_up_events(uint8_t vSwitch, uint8_t vRouter) {
  for (const EventRecord* record : {&kRegisteringTables, &kReplayingTables, &kReplayDone})
    genevent_sr(record, vSwitch, unsigned(vRouter));
}

// Its own signals: a started process's end (the attach signal), and the
// control process's answers carry the request's tag.
constexpr ose::SIGSELECT kProcessGone = 0x18B0;
constexpr ose::SIGSELECT kModuleJoined = 0x18B1;  // +4 the card
constexpr ose::SIGSELECT kControlGone = 0x18B2;   // the attach of a control process holding a start
constexpr uint32_t kJoinedBytes = 8;
constexpr uint32_t kWrappedBytes = 0x18;
constexpr uint32_t kWrappedOffTag = 0x14;
constexpr ose::OSPRIORITY kPriority = 18;
constexpr ose::OSPRIORITY kStandInPriority = 20;

std::string text_at(ose::SIGNAL* sig, uint32_t offset, uint32_t bytes) {
  return {reinterpret_cast<const char*>(sig) + offset, ose::text_length(sig, offset, bytes)};
}

bool from_roster(ose::PROCESS sender) { return ose::module_name(ose::slot_of(sender)) == "roster"; }

// A process's configuration key, empty when it has none.
std::string key_of(ose::PROCESS holder, const char* key) {
  char* text = ose::get_env(holder, key);
  if (!text) return "";
  std::string value = text;
  ose::free_buf(&text);
  return value;
}

// The entries a module's control process starts: the names of the
// descriptions its LMDEF lists ("LMPOC_<x>=<address> <name> <version> <heap>").
std::vector<std::string> entries_of(ose::PROCESS control) {
  std::vector<std::string> entries;
  std::istringstream words(key_of(control, "LMDEF"));
  for (std::string word; words >> word;) {
    if (word.rfind("LMPOC_", 0) != 0) continue;
    std::istringstream description(key_of(control, word.c_str()));
    std::string address, name;
    if (description >> address >> name) entries.push_back(name);
  }
  return entries;
}

ose::PROCESS start_process(const char* name, ose::OSPRIORITY priority, ose::OSENTRYPOINT body) {
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, std::move(body), 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

template <size_t N>
bool listed(const char* const (&list)[N], const std::string& entry) {
  return std::find(std::begin(list), std::end(list), entry) != std::end(list);
}

// A stand-in: it comes up as its process does, then idles; it acknowledges
// the notice that its vSwitch goes.
void stand_in(uint8_t vSwitch, uint8_t vRouter, bool tables) {
  if (tables) raise_start_up_events(vSwitch, vRouter);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == ROSTER_PRE_SHUTDOWN_NOTIFICATION)
      acknowledge_pre_shutdown(&sig);
    else
      ose::free_buf(&sig);
  }
}

class ProcessControl {
 public:
  explicit ProcessControl(ProcessControlSetup setup) : setup_(std::move(setup)) {
    if (!setup_.client) setup_.client = from_roster;
  }

  [[noreturn]] void run() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      handle(&sig);
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  // A process it started: in its own block (killed at once), or by the
  // control process of a module.
  struct Started {
    std::string entry;
    bool own = false;
  };
  // An asker refused an entry whose module was starting again.
  struct Waiting {
    ose::PROCESS asker;
    std::string entry;
    uint32_t card;
    auto operator<=>(const Waiting&) const = default;
  };
  // A request waiting for a control process's answer.
  struct Held {
    ose::SIGNAL* request = nullptr;
    ose::PROCESS from = 0;  // who asked
    ose::PROCESS control = 0;
  };

  void handle(ose::SIGNAL** sig) {
    const ose::PROCESS from = ose::sender(sig);
    switch (const ose::SIGSELECT number = ose::get32(*sig, 0)) {
      case APPMGR_CREATE_PROCESS:
        if (accepted(*sig, from, APPMGR_CREATE_BYTES)) create(sig, from);
        break;
      case APPMGR_KILL_PROCESS:
        if (accepted(*sig, from, APPMGR_KILL_BYTES)) kill(sig, from);
        break;
      case VAZI_START_REPLY: start_answered(sig, from); break;
      case VAZI_KILL_REPLY: kill_answered(sig, from); break;
      case kProcessGone: started_.erase(from); break;
      case kControlGone: control_gone(from); break;
      case kModuleJoined:
        if (ose::sigsize(sig) >= kJoinedBytes && ose::slot_of(from) == ose::slot_of(ose::current_process()))
          tell_entries_ready(ose::get32(*sig, 4));
        else
          appmgr_log("process control: a module's joining from 0x%x ignored", from);
        break;
      default: appmgr_log("process control: signal 0x%x from 0x%x ignored", number, from);
    }
  }

  bool accepted(ose::SIGNAL* sig, ose::PROCESS from, uint32_t bytes) {
    const char* refusal = !setup_.client(from) ? "not a client" : ose::sigsize(&sig) < bytes ? "too short" : nullptr;
    if (refusal) appmgr_log("process control: request 0x%x from 0x%x refused: %s", ose::get32(sig, 0), from, refusal);
    return !refusal;
  }

  void create(ose::SIGNAL** sig, ose::PROCESS from) {
    const std::string entry = text_at(*sig, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES);
    const uint8_t vSwitch = ose::get8(*sig, APPMGR_OFF_SUBSCRIBER), vRouter = ose::get8(*sig, APPMGR_OFF_REALM);
    const uint32_t processor = ose::get32(*sig, APPMGR_OFF_PROCESSOR);
    const uint32_t arglen = ose::get32(*sig, APPMGR_OFF_ARGLEN);
    appmgr_log("create %s at %u.%u on processor %u, flags 0x%x, memory %u, from 0x%x", entry.c_str(), vSwitch, vRouter,
               processor, ose::get32(*sig, APPMGR_OFF_FLAGS), ose::get32(*sig, APPMGR_OFF_MEMORY), from);
    const char* refusal = nullptr;
    if (entry.size() == APPMGR_ENTRY_BYTES)
      refusal = "the entry's name has no end";
    else if (arglen > ose::sigsize(sig) - APPMGR_OFF_ARGS)
      refusal = "the arguments run past the request";
    else if (!setup_.profile->card(processor))
      refusal = "no such processor";
    if (refusal) return answer_create(sig, from, 0, refusal);
    if (entry == "gated") return answer_create(sig, from, own(entry, start_daemon(vSwitch, vRouter)), nullptr);
    if (const ose::PROCESS control = control_carrying(entry, processor)) return start_by(control, sig, from);
    // A module that carried it is starting again: a stand-in now would
    // keep the entry's own process out for good, so the asker tries again.
    if (carried_[processor].contains(entry)) {
      waiting_.insert({from, entry, processor});
      return answer_create(sig, from, 0, "its module is not running");
    }
    if (entry == "cv") {
      CertVerifierConfig config;
      config.vSwitch = vSwitch;
      config.vRouter = vRouter;
      config.nameSuffix = "-" + setup_.profile->system_name;
      config.log = [](const std::string& line) { appmgr_log("%s", line.c_str()); };
      return answer_create(sig, from, own(entry, start_cert_verifier(std::move(config))), nullptr);
    }
    if (listed(kStandInEntries, entry))
      return answer_create(sig, from, own(entry, start_stand_in(entry, vSwitch, vRouter)), nullptr);
    answer_create(sig, from, 0, "no module carries it");
  }

  ose::PROCESS start_daemon(uint8_t vSwitch, uint8_t vRouter) {
    GatedConfig config{vSwitch,
                       vRouter,
                       {},
                       [](const std::string& line) { appmgr_log("%s", line.c_str()); },
                       [vSwitch, vRouter] { raise_start_up_events(vSwitch, vRouter); }};
    for (const RoutedVrouter& v : setup_.profile->routed)
      if (v.vSwitch == vSwitch && v.vRouter == vRouter) config.routes = v.routes;
    return start_gated(std::move(config));
  }

  static ose::PROCESS start_stand_in(const std::string& entry, uint8_t vSwitch, uint8_t vRouter) {
    const std::string name = entry + ":" + std::to_string(vSwitch) + "." + std::to_string(vRouter);
    const bool tables = !listed(kStandInsWithoutTables, entry);
    return start_process(name.c_str(), kStandInPriority,
                         [vSwitch, vRouter, tables] { stand_in(vSwitch, vRouter, tables); });
  }

  ose::PROCESS own(const std::string& entry, ose::PROCESS pid) {
    watch(pid, entry, true);
    return pid;
  }

  void watch(ose::PROCESS pid, const std::string& entry, bool own) {
    started_[pid] = {entry, own};
    ose::SIGNAL* gone = ose::alloc(4, kProcessGone);
    ose::attach(&gone, pid);
  }

  // The control process of a module on the processor's card whose
  // descriptions carry `entry` (0: none runs).
  ose::PROCESS control_carrying(const std::string& entry, uint32_t card) {
    for (const ose::PROCESS control : setup_.controls(card)) {
      auto known = entries_.find(control);
      if (known == entries_.end()) {
        known = entries_.emplace(control, entries_of(control)).first;
        carried_[card].insert(known->second.begin(), known->second.end());
      }
      if (std::find(known->second.begin(), known->second.end(), entry) != known->second.end()) return control;
    }
    return 0;
  }

  // The modules of `card` changed: each asker refused an entry there that a
  // running module carries now hears that its create may go.
  void tell_entries_ready(uint32_t card) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->card != card || !control_carrying(it->entry, card)) {
        ++it;
        continue;
      }
      ose::SIGNAL* ready = ose::alloc(APPMGR_CREATE_BYTES, APPMGR_ENTRY_READY);
      std::memset(reinterpret_cast<uint8_t*>(ready) + 4, 0, APPMGR_CREATE_BYTES - 4);
      ose::put_text(ready, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES, it->entry.c_str());
      ose::put32(ready, APPMGR_OFF_PROCESSOR, card);
      appmgr_log("%s on processor %u is ready for 0x%x", it->entry.c_str(), card, it->asker);
      ose::send(&ready, it->asker);
      it = waiting_.erase(it);
    }
  }

  void start_by(ose::PROCESS control, ose::SIGNAL** sig, ose::PROCESS from) {
    const uint32_t arglen = ose::get32(*sig, APPMGR_OFF_ARGLEN);
    const uint32_t size = START_OFF_ARGS + arglen;
    ose::SIGNAL* start = ose::alloc(size, VAZI_START);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, size - 4);
    std::memcpy(reinterpret_cast<char*>(start) + START_OFF_DESCRIPTION,
                reinterpret_cast<char*>(*sig) + APPMGR_OFF_ENTRY, std::min(APPMGR_ENTRY_BYTES, START_NAME_BYTES));
    ose::put8(start, START_OFF_DESCRIPTION + START_NAME_BYTES - 1, 0);
    ose::put8(start, START_OFF_SUBSCRIBER, ose::get8(*sig, APPMGR_OFF_SUBSCRIBER));
    ose::put8(start, START_OFF_REALM, ose::get8(*sig, APPMGR_OFF_REALM));
    ose::put32(start, START_OFF_TAG, next_tag_);
    ose::put32(start, START_OFF_ARGLEN, arglen);
    std::memcpy(reinterpret_cast<uint8_t*>(start) + START_OFF_ARGS, reinterpret_cast<uint8_t*>(*sig) + APPMGR_OFF_ARGS,
                arglen);
    held_[next_tag_++] = {*sig, from, control};
    *sig = nullptr;
    if (watched_controls_.insert(control).second) {
      ose::SIGNAL* gone = ose::alloc(4, kControlGone);
      ose::attach(&gone, control);
    }
    ose::send(&start, control);
  }

  // A module's control process ended before it answered the starts it
  // held: each asker hears that the entry's module is not running and,
  // once the module has joined again, that its create may go.
  void control_gone(ose::PROCESS control) {
    watched_controls_.erase(control);
    entries_.erase(control);
    for (auto it = held_.begin(); it != held_.end();) {
      Held& held = it->second;
      if (held.control != control || ose::get32(held.request, 0) != APPMGR_CREATE_PROCESS) {
        ++it;
        continue;
      }
      const uint32_t card = ose::get32(held.request, APPMGR_OFF_PROCESSOR);
      waiting_.insert({held.from, text_at(held.request, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES), card});
      answer_create(&held.request, held.from, 0, "its module is not running");
      it = held_.erase(it);
    }
  }

  void start_answered(ose::SIGNAL** sig, ose::PROCESS from) {
    auto it = ose::sigsize(sig) >= START_OFF_ARGS ? held_.find(ose::get32(*sig, START_OFF_TAG)) : held_.end();
    if (it == held_.end() || it->second.control != from) {
      appmgr_log("process control: start answer from 0x%x ignored", from);
      return;
    }
    Held held = it->second;
    held_.erase(it);
    const bool started = ose::get32(*sig, VAZI_OFF_STATUS) == VAZI_STATUS_OK;
    const ose::PROCESS pid = started ? ose::get32(*sig, START_OFF_PID) : 0;
    if (pid) watch(pid, text_at(held.request, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES), false);
    answer_create(&held.request, held.from, pid, pid ? nullptr : "its module refused it");
  }

  void answer_create(ose::SIGNAL** sig, ose::PROCESS to, ose::PROCESS pid, const char* refusal) {
    const std::string entry = text_at(*sig, APPMGR_OFF_ENTRY, APPMGR_ENTRY_BYTES);
    if (refusal)
      appmgr_log("create %s: status 1, %s", entry.c_str(), refusal);
    else
      appmgr_log("create %s: status 0, process 0x%x", entry.c_str(), pid);
    ose::put32(*sig, 0, APPMGR_CREATE_PROCESS_RSP);
    ose::put32(*sig, APPMGR_OFF_STATUS, pid ? APPMGR_STATUS_OK : APPMGR_STATUS_FAILED);
    ose::put32(*sig, APPMGR_OFF_PID, pid);
    ose::send(sig, to);
  }

  void kill(ose::SIGNAL** sig, ose::PROCESS from) {
    const ose::PROCESS pid = ose::get32(*sig, APPMGR_KILL_OFF_PID);
    appmgr_log("kill 0x%x from 0x%x", pid, from);
    auto it = started_.find(pid);
    if (it == started_.end()) return answer_kill(sig, from, APPMGR_STATUS_FAILED);
    if (it->second.own) {
      ose::kill_proc(pid);
      return answer_kill(sig, from, APPMGR_STATUS_OK);
    }
    ose::SIGNAL* wrapped = ose::alloc(kWrappedBytes, VAZI_WRAPPED);
    std::memset(reinterpret_cast<uint8_t*>(wrapped) + 4, 0, kWrappedBytes - 4);
    ose::put32(wrapped, VAZI_OFF_INNER, VAZI_KILL);
    ose::put32(wrapped, kWrappedOffTag, next_tag_);
    held_[next_tag_++] = {*sig, from, pid};
    *sig = nullptr;
    ose::send(&wrapped, pid);
  }

  // The kill's answer comes from the control process acting for the
  // addressee: it names the request by its tag.
  void kill_answered(ose::SIGNAL** sig, ose::PROCESS from) {
    auto it = ose::sigsize(sig) >= kWrappedBytes ? held_.find(ose::get32(*sig, kWrappedOffTag)) : held_.end();
    if (it == held_.end() || ose::get32(it->second.request, 0) != APPMGR_KILL_PROCESS) {
      appmgr_log("process control: kill answer from 0x%x ignored", from);
      return;
    }
    Held held = it->second;
    held_.erase(it);
    const uint32_t status =
        ose::get32(*sig, VAZI_OFF_STATUS) == VAZI_STATUS_OK ? APPMGR_STATUS_OK : APPMGR_STATUS_FAILED;
    answer_kill(&held.request, held.from, status);
  }

  void answer_kill(ose::SIGNAL** sig, ose::PROCESS to, uint32_t status) {
    appmgr_log("kill 0x%x: status %u", ose::get32(*sig, APPMGR_KILL_OFF_PID), status);
    ose::put32(*sig, 0, APPMGR_KILL_PROCESS_RSP);
    ose::put32(*sig, APPMGR_OFF_STATUS, status);
    ose::send(sig, to);
  }

  ProcessControlSetup setup_;
  std::map<ose::PROCESS, Started> started_;
  std::map<uint32_t, Held> held_;                             // by tag
  std::map<ose::PROCESS, std::vector<std::string>> entries_;  // by control process
  std::map<uint32_t, std::set<std::string>> carried_;         // by card: what its modules ever carried
  std::set<Waiting> waiting_;
  std::set<ose::PROCESS> watched_controls_;  // attached: they held a start
  uint32_t next_tag_ = 1;
};

// The slot manager.
[[noreturn]] void answer_slot_queries(const ProcessControlSetup& setup) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::PROCESS from = ose::sender(&sig);
    if (ose::get32(sig, 0) != SLOTMGR_QUERY || ose::sigsize(&sig) < SLOTMGR_QUERY_BYTES) {
      appmgr_log("slot manager: signal 0x%x from 0x%x ignored", ose::get32(sig, 0), from);
      ose::free_buf(&sig);
      continue;
    }
    const uint32_t processor = ose::get32(sig, SLOTMGR_OFF_PROCESSOR);
    const Card* card = setup.profile->card(processor);
    const bool active = card && card->kind == Card::Kind::function && !setup.controls(processor).empty();
    ose::put32(sig, SLOTMGR_OFF_STATE, active ? SLOTMGR_ACTIVE : 0);
    appmgr_log("slot query for processor %u from 0x%x: %u", processor, from, active ? SLOTMGR_ACTIVE : 0);
    ose::send(&sig, from);
  }
}

}  // namespace

void module_joined(uint32_t card) {
  ose::PROCESS control = 0;
  if (!ose::hunt(kProcessControlName, 0, &control, nullptr)) return;
  ose::SIGNAL* joined = ose::alloc(kJoinedBytes, kModuleJoined);
  ose::put32(joined, 4, card);
  ose::send(&joined, control);
}

void start_process_control(const ProcessControlSetup& setup) {
  auto control = std::make_shared<ProcessControl>(setup);
  start_process(kProcessControlName, kPriority, [control] { control->run(); });
  start_process(kSlotManagerName, kPriority, [setup] { answer_slot_queries(setup); });
}

}  // namespace appmgr
