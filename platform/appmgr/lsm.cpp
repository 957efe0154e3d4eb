// The local system monitor of a function card.
#include "appmgr/lsm.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/profile.h"
#include "appmgr/signals/lsm_signals.h"
#include "appmgr/signals/parser_signals.h"
#include "appmgr/signals/platproc_signals.h"
#include "loadmod/signals/control_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

namespace pi = plat_info;

// Its own signals: the hunt for the module's control process, the watch
// on it, and the end of its wait for the module's tables (+4 the wait's
// number).
constexpr ose::SIGSELECT kControlFound = 0x1a10;
constexpr ose::SIGSELECT kControlGone = 0x1a11;
constexpr ose::SIGSELECT kTablesLate = 0x1a12;

constexpr char kC14m[] = "C14M";
// The module whose tables the control point observes besides its own
// (roster's bandwidth resources).
constexpr char kObservedModule[] = "roster";
constexpr uint8_t kSystemWide = 255;

class Lsm {
 public:
  explicit Lsm(LsmConfig config) : config_(std::move(config)) {}

  [[noreturn]] void run() {
    hunt_control();
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      serve(&sig);
      if (sig != nullptr) ose::free_buf(&sig);
    }
  }

 private:
  std::string control_name() const { return control_process_name(config_.module); }

  void log(const std::string& line) const {
    const std::string text = "lsm card " + std::to_string(config_.slot) + ": " + line;
    if (config_.log) {
      config_.log(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  }
  void record(const std::string& line) const {
    if (config_.record) config_.record("lsm card " + std::to_string(config_.slot) + ": " + line);
  }

  // A process of the module on this card.
  bool of_module(ose::PROCESS pid) const {
    std::string name;
    uint32_t card = 0;
    return ose::module_name(ose::slot_of(pid)) == config_.module && ose::get_name_and_card(pid, &name, &card) &&
           card == config_.slot;
  }

  void hunt_control() {
    ose::SIGNAL* found = ose::alloc(4, kControlFound);
    hunt_ = found;
    ose::hunt(control_name().c_str(), 0, nullptr, &found);
  }

  void serve(ose::SIGNAL** sig) {
    const ose::PROCESS from = ose::sender(sig);
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    // The hunt's and the attach's returns are the buffers handed over.
    if (number == kControlFound && *sig == hunt_ && of_module(from)) return control_found(sig, from);
    if (number == kControlGone && *sig == attach_ && from == control_) return control_gone(sig);
    if ((number == loadmod::VAZI_START_REPLY) && control_ != 0 && from == control_) return start_answered(*sig);
    if (number == KTC_ROWS_READY && parser_ != 0 && from == parser_) return tables_ready(*sig);
    if (number == kTablesLate && from == ose::current_process()) return tables_late(*sig);
    if (number == LSM_C14M_REPORT && of_module(from)) return report(*sig, from);
    char line[96];
    std::snprintf(line, sizeof line, "signal 0x%x from 0x%x is none of the monitor's: freed", number, from);
    log(line);
  }

  // The module's control process is there: watched, and asked to start the
  // control point, once the module's tables are in the broker.
  void control_found(ose::SIGNAL** sig, ose::PROCESS control) {
    hunt_ = nullptr;
    control_ = control;
    ose::put32(*sig, 0, kControlGone);
    attach_ = *sig;
    ose::attach(sig, control);
    if (!await_tables()) start_control_point();
  }

  // A variable of the module's control process, else of its block, where
  // the module's keys are ("" without it).
  std::string control_key(const char* key) const {
    char* text = ose::get_env(control_, key);
    if (text == nullptr) text = ose::get_env(ose::get_bid(control_), key);
    if (text == nullptr) return "";
    std::string value = text;
    ose::free_buf(&text);
    return value;
  }

  // A module with schema documents has its control point started once the
  // box's schema parser has their rows in the broker, and those of roster,
  // whose bandwidth resources the control point observes, as the
  // application manager starts the processes of such a module, so that the
  // control point's first registrations find their tables; at most 120 s.
  // False, no wait, for a module without documents or a box without broker
  // or parser.
  bool await_tables() {
    const std::string module = control_key("ARGV");
    const std::string parser = config_.systemName + "_0/" + kKtcParserProcess;
    if (!config_.tablesInBroker || module.empty() || control_key("VAZI_KTCFILES").empty() ||
        !ose::hunt(parser.c_str(), 0, &parser_, nullptr))
      return false;
    ++wait_;
    std::vector<std::string> awaited = {module};
    if (module != kObservedModule) awaited.emplace_back(kObservedModule);
    // Each module's wait has a tag of its own (the parser keeps one wait a
    // sender and tag): the wait's number, then the module's bit.
    modulesAwaited_ = 0;
    for (uint32_t i = 0; i < awaited.size(); ++i) {
      ose::SIGNAL* wait = ose::alloc(KTC_ROWS_WAIT_BYTES, KTC_ROWS_WAIT);
      std::memset(reinterpret_cast<uint8_t*>(wait) + 4, 0, KTC_ROWS_WAIT_BYTES - 4);
      ose::put32(wait, KTC_ROWS_OFF_TAG, wait_ << 1 | i);
      ose::put_text(wait, KTC_ROWS_OFF_MODULE, KTC_ROWS_MODULE_BYTES, awaited[i].c_str());
      ose::send(&wait, parser_);
      modulesAwaited_ |= 1u << i;
    }
    ose::SIGNAL* late = ose::alloc(8, kTablesLate);
    ose::put32(late, 4, wait_);
    ose::request_tmo(KTC_ROWS_LONGEST_WAIT_MS, &late);
    waiting_ = true;
    return true;
  }

  void tables_ready(ose::SIGNAL* sig) {
    if (!waiting_ || ose::sigsize(&sig) < KTC_ROWS_READY_BYTES) return;
    const uint32_t tag = ose::get32(sig, KTC_ROWS_OFF_TAG);
    if (tag >> 1 != wait_ || (modulesAwaited_ & 1u << (tag & 1)) == 0) return;
    modulesAwaited_ &= ~(1u << (tag & 1));
    if (modulesAwaited_ != 0) return;
    waiting_ = false;
    start_control_point();
  }

  void tables_late(ose::SIGNAL* sig) {
    if (!waiting_ || ose::get32(sig, 4) != wait_) return;
    waiting_ = false;
    log("the tables of " + config_.module + " are not in the broker after " +
        std::to_string(KTC_ROWS_LONGEST_WAIT_MS / 1000) + " s: " + kC14m + " starts");
    start_control_point();
  }

  void start_control_point() {
    const std::string args = std::string(LSM_START_ARGUMENT) + '\0';
    const auto size = ose::OSBUFSIZE(loadmod::START_OFF_ARGS + args.size());
    ose::SIGNAL* start = ose::alloc(size, loadmod::VAZI_START);
    std::memset(reinterpret_cast<uint8_t*>(start) + 4, 0, size - 4);
    ose::put_text(start, loadmod::START_OFF_DESCRIPTION, loadmod::START_NAME_BYTES, kC14m);
    ose::put8(start, loadmod::START_OFF_SUBSCRIBER, kSystemWide);
    ose::put8(start, loadmod::START_OFF_REALM, 0);
    ose::put32(start, loadmod::START_OFF_ARGLEN, uint32_t(args.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(start) + loadmod::START_OFF_ARGS, args.data(), args.size());
    ose::send(&start, control_);
  }

  // The module ended: the monitor starts its control point again once the
  // module's control process is back.
  void control_gone(ose::SIGNAL** sig) {
    record("the module " + config_.module + " ended: its control point starts with it again");
    control_ = 0;
    attach_ = nullptr;
    waiting_ = false;
    ose::free_buf(sig);
    hunt_control();
  }

  void start_answered(ose::SIGNAL* reply) const {
    if (ose::sigsize(&reply) < loadmod::START_OFF_ARGS) return;
    const uint32_t status = ose::get32(reply, loadmod::VAZI_OFF_STATUS);
    char line[128];
    if (status == loadmod::VAZI_STATUS_OK) {
      char name[loadmod::START_FULL_NAME_BYTES + 1] = {};
      std::memcpy(name, reinterpret_cast<const char*>(reply) + loadmod::START_OFF_FULL_NAME,
                  loadmod::START_FULL_NAME_BYTES);
      std::snprintf(line, sizeof line, "%s started (pid 0x%x)", name, ose::get32(reply, loadmod::START_OFF_PID));
      return record(line);
    }
    std::snprintf(line, sizeof line, "%s could not be started (status %u)", kC14m, status);
    log(line);
  }

  void report(ose::SIGNAL* sig, ose::PROCESS from) const {
    char line[128];
    if (ose::sigsize(&sig) < LSM_C14M_REPORT_BYTES) {
      std::snprintf(line, sizeof line, "a report of %u bytes from 0x%x is shorter than its 12: freed",
                    unsigned(ose::sigsize(&sig)), from);
      return log(line);
    }
    const uint32_t status = ose::get32(sig, LSM_OFF_STATUS);
    if (status == LSM_STATUS_UP) {
      std::snprintf(line, sizeof line, "the control point 0x%x is up", from);
      return record(line);
    }
    if (status != LSM_STATUS_RESET_CARD) {
      std::snprintf(line, sizeof line, "a report of status %u from 0x%x means nothing: freed", status, from);
      return log(line);
    }
    std::snprintf(line, sizeof line, "the control point 0x%x met a fatal error: the card is reset", from);
    log(line);
    ask_reset();
  }

  // The slot-0 card's platform process resets cards.
  void ask_reset() const {
    const std::string platproc = config_.systemName + "_0/platProc";
    ose::PROCESS pid = 0;
    if (!ose::hunt(platproc.c_str(), 0, &pid, nullptr)) return log("no " + platproc + " to reset the card");
    ose::SIGNAL* request = ose::alloc(kPlatSignalBytes, PLAT_PROC_RESET_REQUEST);
    std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, kPlatSignalBytes - 4);
    ose::put8(request, 4 + pi::kSlot, uint8_t(config_.slot));
    ose::send(&request, pid);
  }

  LsmConfig config_;
  const void* hunt_ = nullptr;    // the hunt signal while handed over
  const void* attach_ = nullptr;  // the attach signal while handed over
  ose::PROCESS control_ = 0;
  ose::PROCESS parser_ = 0;      // the schema parser asked for the module's tables
  uint32_t wait_ = 0;            // that wait's number
  uint32_t modulesAwaited_ = 0;  // the bits of the modules whose tables that wait still waits for
  bool waiting_ = false;
};

}  // namespace

ose::PROCESS start_lsm(const LsmConfig& config) {
  auto lsm = std::make_shared<Lsm>(config);
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "lsm", [lsm] { lsm->run(); }, 0, 12, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
