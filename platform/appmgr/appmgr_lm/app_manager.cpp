// The application manager.

#include "appmgr/appmgr_lm/app_manager.h"

#include "appmgr/appmgr_lm/process_control.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/signals/parser_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/fmt.h"
#include "utils/proc.h"

namespace appmgr {
namespace {

using namespace loadmod;

// Its own signals: the hunts for a module's main and control process, and
// the watch on the main (+4 the target's index).
constexpr ose::SIGSELECT kMainFound = 0x18A2;
constexpr ose::SIGSELECT kControlFound = 0x18A3;
constexpr ose::SIGSELECT kMainGone = 0x18A4;
constexpr ose::SIGSELECT kLookAgain = 0x18A5;  // the time-out after a main's death
constexpr ose::OSTIME kLookAgainDelay = 100;
// The time-out of a module's wait for its tables in the broker (+4 the
// target's index, +8 its wait's number).
constexpr ose::SIGSELECT kTablesLate = 0x18A8;
constexpr uint32_t kOffIndex = 4;
constexpr uint32_t kOffWait = 8;

// A wrapped request carries the manager's tag behind the fields the
// runtime uses; the reply is the same buffer.
constexpr uint32_t kWrappedBytes = 0x18;
constexpr uint32_t kOffTag = 0x14;
constexpr uint32_t kOffWord = 0x10;
constexpr uint32_t kPresenceBytes = 0x20;
constexpr uint32_t kVersionBytes = 16;

// `name` as the manager hunts it on `card`.
std::string hunt_name(const std::string& name, uint32_t card) {
  char path[96];
  return vazi_make_hunt_name(path, sizeof path, name.c_str(), card) ? path : name;
}

void hunt_with(const std::string& name, ose::SIGSELECT number, uint32_t index) {
  ose::SIGNAL* sig = ose::alloc(8, number);
  ose::put32(sig, kOffIndex, index);
  ose::hunt(name.c_str(), 0, nullptr, &sig);
}

// One module on one card.
struct Target {
  std::string module;
  uint32_t card;
  const std::vector<Start>* starts;
  std::string main_name;     // as hunted
  std::string control_name;  // as told to main
  ose::PROCESS main = 0;
  ose::PROCESS control = 0;
  // A module beside those that start the event manager and the broker: its
  // processes start once the rows of every such module's schema documents
  // are in the broker, since they may serve another module's tables.
  bool behind_broker = false;
  // A module with starts, but not those: its processes start after those of
  // the modules with starts before it in the profile on its card, so that
  // they find the servers of the modules listed earlier (the agents before
  // the layers that bind to them), at most 120 s after it joined.
  bool ordered = false;
  bool waiting = false;      // for its tables or its turn
  bool ready = false;        // its tables are in, or it needs none
  bool urgent = false;       // its wait ran out: it starts whatever the order
  bool started = false;      // this main's starts went
  uint32_t answered = 0;     // how many of them its control process answered
  bool ever_up = false;      // some main's starts were all answered
  bool told = false;         // its wait for its turn is in the log
  bool told_tables = false;  // its wait for another module's tables is in the log
  uint32_t wait = 0;         // the number of its latest wait
  ose::PROCESS parser = 0;   // the schema parser it waits for
};

// An operator's request waiting for its answer (no operator: the manager's
// own version question).
struct Pending {
  ose::PROCESS from = 0;
  ose::SIGNAL* request = nullptr;
};

class AppManager {
 public:
  explicit AppManager(const Profile& profile) {
    const auto starts = [](const Module& m, const char* process) {
      return std::any_of(m.starts.begin(), m.starts.end(), [&](const Start& s) { return s.process == process; });
    };
    const auto anywhere = [&](const char* process) {
      return std::any_of(profile.modules.begin(), profile.modules.end(),
                         [&](const Module& m) { return starts(m, process); });
    };
    const bool parsed = anywhere("evtMgr") && anywhere("CAIRNBroker");
    for (const Module& m : profile.modules) {
      const bool platform_service = starts(m, "evtMgr") || starts(m, "CAIRNBroker");
      if (m.name == kAppMgrModule) continue;
      for (uint32_t card : m.cards) {
        Target t{m.name, card, &m.starts, hunt_name("DEDIDO:" + m.name, card), control_process_name(m.name)};
        t.behind_broker = parsed && !platform_service;
        t.ordered = !platform_service && !m.starts.empty();
        targets_.push_back(std::move(t));
      }
    }
  }

  // The control processes of the modules on `card` that run.
  std::vector<ose::PROCESS> controls(uint32_t card) const {
    std::vector<ose::PROCESS> out;
    for (const Target& t : targets_)
      if (t.card == card && t.main && t.control) out.push_back(t.control);
    return out;
  }

  [[noreturn]] void run() {
    for (uint32_t i = 0; i < targets_.size(); ++i) hunt_with(targets_[i].main_name, kMainFound, i);
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      handle(&sig);
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  Target* target_of(ose::SIGNAL** sig) {
    uint32_t i = ose::sigsize(sig) >= 8 ? ose::get32(*sig, kOffIndex) : UINT32_MAX;
    return i < targets_.size() ? &targets_[i] : nullptr;
  }

  uint32_t index_of(const Target& t) const { return uint32_t(&t - targets_.data()); }

  void handle(ose::SIGNAL** sig) {
    ose::PROCESS from = ose::sender(sig);
    switch (ose::get32(*sig, 0)) {
      case kMainFound: main_found(sig, from); break;
      case VAZI_PRESENCE_REPLY: presence_answered(from); break;
      case kControlFound: control_found(sig, from); break;
      case kMainGone: main_gone(sig, from); break;
      case KTC_ROWS_READY: tables_ready(sig, from); break;
      case kTablesLate: tables_late(sig, from); break;
      case kLookAgain:
        if (Target* t = target_of(sig); t && from == ose::current_process())
          hunt_with(t->main_name, kMainFound, index_of(*t));
        break;
      case VAZI_START_REPLY:
      case VAZI_START_RESTART_REPLY: start_answered(sig, from); break;
      case VAZI_VERSION_REPLY: version_answered(sig, from); break;
      case VAZI_KILL_REPLY:
      case VAZI_HEAP_STATUS_REPLY: wrapped_answered(sig); break;
      case APPMGR_REQUEST: operator_request(sig, from); break;
    }
  }

  void main_found(ose::SIGNAL** sig, ose::PROCESS from) {
    Target* t = target_of(sig);
    if (!t) return;
    t->main = from;
    ose::put32(*sig, 0, kMainGone);
    ose::attach(sig, from);
    ose::SIGNAL* presence = ose::alloc(kPresenceBytes, VAZI_PRESENCE);
    std::memset(reinterpret_cast<uint8_t*>(presence) + 4, 0, kPresenceBytes - 4);
    ose::put_text(presence, VAZI_OFF_NAME, 16, t->control_name.c_str());
    ose::send(&presence, from);
  }

  void presence_answered(ose::PROCESS from) {
    for (Target& t : targets_)
      if (t.main == from && !t.control) hunt_with(hunt_name(t.control_name, t.card), kControlFound, index_of(t));
  }

  void control_found(ose::SIGNAL** sig, ose::PROCESS from) {
    Target* t = target_of(sig);
    if (!t || !t->main) return;
    t->control = from;
    module_joined(t->card);
    ask_version(from, Pending{});
    await_tables(*t);
  }

  // Whether the ordered modules before `t` on its card are up: their starts
  // answered, not merely sent, so that their servers exist when `t` looks.
  bool earlier_up(const Target& t, const Target** holding) const {
    for (const Target& u : targets_) {
      if (&u == &t) return true;
      if (u.card == t.card && u.ordered && !u.ever_up) {
        *holding = &u;
        return false;
      }
    }
    return true;
  }

  // Whether every other module behind the broker that joined has its tables
  // in (or waited for them long enough). One that has not joined holds no
  // one: a module need not run a control process.
  bool others_ready(const Target& t, const Target** holding) const {
    for (const Target& u : targets_) {
      if (&u != &t && u.behind_broker && u.control && !u.ready) {
        *holding = &u;
        return false;
      }
    }
    return true;
  }

  // Sends the starts of every module that is ready and whose turn it is, in
  // the profile's order.
  void start_in_order() {
    for (Target& t : targets_) {
      if (!t.control || !t.ready || t.started) continue;
      const Target* holding = nullptr;
      if (t.behind_broker && !t.urgent && !others_ready(t, &holding)) {
        if (!t.told_tables)
          appmgr_log("starts of %s on card %u wait for the tables of %s", t.module.c_str(), t.card,
                     holding->module.c_str());
        t.told_tables = true;
        continue;
      }
      if (t.ordered && !t.urgent && !earlier_up(t, &holding)) {
        if (!t.told)
          appmgr_log("starts of %s on card %u wait for %s", t.module.c_str(), t.card, holding->module.c_str());
        t.told = true;
        continue;
      }
      t.waiting = false;
      t.started = true;
      t.answered = 0;
      for (uint32_t i = 0; i < t.starts->size(); ++i) send_start(t, i);
    }
  }

  void become_ready(Target& t, bool urgent) {
    t.ready = true;
    t.urgent = t.urgent || urgent;
    start_in_order();
  }

  // The module's configuration key `key` (its ARGV text, its documents'
  // addresses), as its processes read it; empty when it has none.
  std::string module_key(const Target& t, const char* key) const {
    std::string value;
    for (ose::PROCESS holder : {t.control, t.main}) {
      char* text = ose::get_env(holder, key);
      if (!text) continue;
      value = text;
      ose::free_buf(&text);
      break;
    }
    return value;
  }

  // A module beside the event manager's and the broker's with schema
  // documents is ready once the schema parser has their rows in the broker;
  // any other at once. Its starts then wait for the other modules' tables
  // and for its turn (start_in_order). No wait lasts more than
  // KTC_ROWS_LONGEST_WAIT_MS (no parser, a broker that refused the rows, a
  // module that does not come).
  void await_tables(Target& t) {
    t.ready = t.started = t.urgent = t.told = t.told_tables = false;
    const std::string module = module_key(t, "ARGV");
    const bool tables = t.behind_broker && !module_key(t, "VAZI_KTCFILES").empty() && !module.empty() &&
                        ose::hunt(hunt_name(kKtcParserProcess, 0).c_str(), 0, &t.parser, nullptr);
    t.waiting = tables || t.ordered;
    ++t.wait;
    if (t.waiting) {
      ose::SIGNAL* late = ose::alloc(12, kTablesLate);
      ose::put32(late, kOffIndex, index_of(t));
      ose::put32(late, kOffWait, t.wait);
      ose::request_tmo(KTC_ROWS_LONGEST_WAIT_MS, &late);
    }
    if (!tables) return become_ready(t, false);
    ose::SIGNAL* wait = ose::alloc(KTC_ROWS_WAIT_BYTES, KTC_ROWS_WAIT);
    std::memset(reinterpret_cast<uint8_t*>(wait) + 4, 0, KTC_ROWS_WAIT_BYTES - 4);
    ose::put32(wait, KTC_ROWS_OFF_TAG, index_of(t));
    ose::put_text(wait, KTC_ROWS_OFF_MODULE, KTC_ROWS_MODULE_BYTES, module.c_str());
    ose::send(&wait, t.parser);
  }

  void tables_ready(ose::SIGNAL** sig, ose::PROCESS from) {
    const uint32_t i = ose::sigsize(sig) >= KTC_ROWS_READY_BYTES ? ose::get32(*sig, KTC_ROWS_OFF_TAG) : UINT32_MAX;
    if (i >= targets_.size() || !targets_[i].waiting || targets_[i].ready || from != targets_[i].parser) return;
    appmgr_log("tables of %s on card %u in the broker", targets_[i].module.c_str(), targets_[i].card);
    become_ready(targets_[i], false);
  }

  void tables_late(ose::SIGNAL** sig, ose::PROCESS from) {
    Target* t = target_of(sig);
    if (!t || from != ose::current_process() || !t->waiting || ose::sigsize(sig) < 12 ||
        ose::get32(*sig, kOffWait) != t->wait)
      return;
    if (t->ready)
      appmgr_log("starts of %s on card %u do not wait longer than %u ms", t->module.c_str(), t->card,
                 unsigned(KTC_ROWS_LONGEST_WAIT_MS));
    else
      appmgr_log("tables of %s on card %u not in the broker within %u ms", t->module.c_str(), t->card,
                 unsigned(KTC_ROWS_LONGEST_WAIT_MS));
    become_ready(*t, true);
  }

  void main_gone(ose::SIGNAL** sig, ose::PROCESS from) {
    Target* t = target_of(sig);
    if (!t || t->main != from) return;
    appmgr_log("module %s on card %u ended", t->module.c_str(), t->card);
    t->main = t->control = 0;
    t->waiting = t->ready = t->started = false;
    // The box starts the module again; its new main is looked for a little
    // later, so that a main that dies at once costs no busy loop.
    ose::SIGNAL* later = ose::alloc(8, kLookAgain);
    ose::put32(later, kOffIndex, index_of(*t));
    ose::request_tmo(kLookAgainDelay, &later);
  }

  void send_start(const Target& t, uint32_t i) {
    const Start& s = (*t.starts)[i];
    std::string block;
    for (const std::string& a : s.args) block += a + '\0';
    uint32_t size = uint32_t(START_OFF_ARGS + block.size());
    ose::SIGNAL* req = ose::alloc(size, s.once ? VAZI_START : VAZI_START_RESTART);
    std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, size - 4);
    ose::put_text(req, START_OFF_DESCRIPTION, START_NAME_BYTES, s.process.c_str());
    uint32_t options = (s.held ? START_NO_START : 0) | (s.restarted ? START_RESTARTED : 0) |
                       (s.new_instance ? START_NEW_INSTANCE : 0) | (s.critical ? START_CRITICAL : 0);
    ose::put32(req, START_OFF_OPTIONS, options);
    ose::put8(req, START_OFF_SUBSCRIBER, s.subscriber);
    ose::put8(req, START_OFF_REALM, s.realm);
    ose::put32(req, START_OFF_TAG, index_of(t) << 16 | i);
    ose::put32(req, START_OFF_ARGLEN, uint32_t(block.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(req) + START_OFF_ARGS, block.data(), block.size());
    ose::send(&req, t.control);
  }

  void start_answered(ose::SIGNAL** sig, ose::PROCESS from) {
    if (ose::sigsize(sig) < START_OFF_ARGS) return;
    uint32_t tag = ose::get32(*sig, START_OFF_TAG);
    uint32_t index = tag >> 16, i = tag & 0xFFFF;
    if (index >= targets_.size() || targets_[index].control != from || i >= targets_[index].starts->size()) return;
    Target& t = targets_[index];
    const char* process = (*t.starts)[i].process.c_str();
    uint32_t status = ose::get32(*sig, VAZI_OFF_STATUS);
    if (status == VAZI_STATUS_OK) {
      char name[START_FULL_NAME_BYTES + 1] = {};
      std::memcpy(name, reinterpret_cast<char*>(*sig) + START_OFF_FULL_NAME, START_FULL_NAME_BYTES);
      appmgr_log("start %s on card %u: %s status 0, process 0x%x, name %s", t.module.c_str(), t.card, process,
                 ose::get32(*sig, START_OFF_PID), name);
    } else {
      appmgr_log("start %s on card %u: %s status %u", t.module.c_str(), t.card, process, status);
    }
    // A refused start counts too: the modules behind it wait for answers, not
    // for success.
    if (t.started && ++t.answered == t.starts->size() && !t.ever_up) {
      t.ever_up = true;
      start_in_order();
    }
  }

  void ask_version(ose::PROCESS control, Pending pending) {
    ose::SIGNAL* ask = ose::alloc(kVersionBytes, VAZI_VERSION);
    std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, kVersionBytes - 4);
    ose::send(&ask, control);
    versions_[control].push_back(pending);
  }

  void version_answered(ose::SIGNAL** sig, ose::PROCESS from) {
    auto it = versions_.find(from);
    if (it == versions_.end() || it->second.empty() || ose::sigsize(sig) < kVersionBytes) return;
    Pending p = it->second.front();
    it->second.pop_front();
    uint32_t status = ose::get32(*sig, VAZI_OFF_STATUS), version = ose::get32(*sig, VAZI_OFF_INNER);
    if (p.from) {
      answer(p, status, version);
      return;
    }
    for (const Target& t : targets_)
      if (t.control == from) appmgr_log("version %s on card %u: %u", t.module.c_str(), t.card, version);
  }

  void wrapped_answered(ose::SIGNAL** sig) {
    if (ose::sigsize(sig) < kWrappedBytes) return;
    auto it = by_tag_.find(ose::get32(*sig, kOffTag));
    if (it == by_tag_.end()) return;
    Pending p = it->second;
    by_tag_.erase(it);
    answer(p, ose::get32(*sig, VAZI_OFF_STATUS), ose::get32(*sig, kOffWord));
  }

  // An operator's request, for the process its hunt name names.
  void operator_request(ose::SIGNAL** sig, ose::PROCESS from) {
    if (!is_module_process(from) || ose::sigsize(sig) < APPMGR_REQUEST_BYTES) return;
    Pending p{from, *sig};
    *sig = nullptr;
    ose::put8(p.request, APPMGR_OFF_TARGET + APPMGR_TARGET_BYTES - 1, 0);
    uint32_t inner = ose::get32(p.request, VAZI_OFF_INNER);
    std::string name(reinterpret_cast<char*>(p.request) + APPMGR_OFF_TARGET,
                     ose::text_length(p.request, APPMGR_OFF_TARGET, APPMGR_TARGET_BYTES));
    ose::PROCESS target = 0;
    if (!ose::hunt(name.c_str(), 0, &target, nullptr)) return answer(p, APPMGR_NO_PROCESS, 0);
    if (inner == VAZI_VERSION) return ask_version(target, p);
    if (inner != VAZI_KILL && inner != VAZI_HEAP_STATUS) return answer(p, VAZI_STATUS_FAILED, 0);
    ose::SIGNAL* wrapped = ose::alloc(kWrappedBytes, VAZI_WRAPPED);
    std::memset(reinterpret_cast<uint8_t*>(wrapped) + 4, 0, kWrappedBytes - 4);
    ose::put32(wrapped, VAZI_OFF_INNER, inner);
    ose::put32(wrapped, kOffTag, next_tag_);
    by_tag_[next_tag_++] = p;
    ose::send(&wrapped, target);
  }

  void answer(Pending& p, uint32_t status, uint32_t word) {
    ose::put32(p.request, VAZI_OFF_STATUS, status);
    ose::put32(p.request, kOffWord, word);
    appmgr_log("request 0x%x for %s: status %u, 0x%x", ose::get32(p.request, VAZI_OFF_INNER),
               reinterpret_cast<char*>(p.request) + APPMGR_OFF_TARGET, status, word);
    ose::put32(p.request, 0, APPMGR_REQUEST_REPLY);
    ose::send(&p.request, p.from);
  }

  std::vector<Target> targets_;
  std::map<uint32_t, Pending> by_tag_;
  std::map<ose::PROCESS, std::deque<Pending>> versions_;
  uint32_t next_tag_ = 1;
};

// "appmgr kill|heap|version <process>": the operator's request through the
// application manager; prints the answer.
int appmgr_command(int argc, char** argv) {
  static const std::map<std::string, ose::SIGSELECT> kVerbs = {
      {"kill", VAZI_KILL}, {"heap", VAZI_HEAP_STATUS}, {"version", VAZI_VERSION}};
  auto verb = argc == 3 ? kVerbs.find(argv[1]) : kVerbs.end();
  ose::PROCESS manager = 0;
  char text[160];
  if (verb == kVerbs.end() || !ose::hunt("appMgr", 0, &manager, nullptr)) {
    int n = utils::snprintf(text, sizeof text, "usage: appmgr kill|heap|version <process>\n");
    ose::write(1, text, size_t(n > 0 ? n : 0));
    return 1;
  }
  ose::SIGNAL* req = ose::alloc(APPMGR_REQUEST_BYTES, APPMGR_REQUEST);
  std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, APPMGR_REQUEST_BYTES - 4);
  ose::put32(req, VAZI_OFF_INNER, verb->second);
  ose::put_text(req, APPMGR_OFF_TARGET, APPMGR_TARGET_BYTES, argv[2]);
  ose::SIGNAL* gone = ose::alloc(4, ose::OS_ATTACH_SIG);
  ose::OSATTREF ref = ose::attach(&gone, manager);
  ose::send(&req, manager);
  const ose::SIGSELECT answers[] = {2, APPMGR_REQUEST_REPLY, ose::OS_ATTACH_SIG};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, answers, manager);
  uint32_t status = VAZI_STATUS_FAILED;
  if (ose::get32(reply, 0) == APPMGR_REQUEST_REPLY) {
    ose::detach(&ref);
    status = ose::get32(reply, VAZI_OFF_STATUS);
    int n = utils::snprintf(text, sizeof text, "%s %s: status %u, 0x%x\n", argv[1], argv[2], status,
                            ose::get32(reply, kOffWord));
    ose::write(1, text, size_t(n > 0 ? n : 0));
  }
  ose::free_buf(&reply);
  return status == VAZI_STATUS_OK ? 0 : 1;
}

utils::KosCommand kAppMgrCommand("appmgr", "appmgr kill|heap|version <process>",
                                 "asks the application manager to kill a process, report its heap, or ask "
                                 "a control process for its version",
                                 appmgr_command);

}  // namespace

void appmgr_log(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  utils::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  int fd = ose::open(kAppMgrLog, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  ose::write(fd, text, std::strlen(text));
  ose::write(fd, "\n", 1);
  ose::close(fd);
}

void run_app_manager(const Profile& profile, std::function<bool(ose::PROCESS)> process_control_client) {
  AppManager manager(profile);
  start_process_control(
      {&profile, std::move(process_control_client), [&manager](uint32_t card) { return manager.controls(card); }});
  manager.run();
}

void appMgr_main(int, char**) {
  std::string error;
  const char* text = std::getenv(kProfileEnv);
  std::optional<Profile> profile = parse_profile(text ? text : default_profile_text(), &error);
  if (!profile) {
    appmgr_log("appMgr: the profile is unusable: %s", error.c_str());
    profile.emplace();
  }
  run_app_manager(*profile);
}

}  // namespace appmgr
