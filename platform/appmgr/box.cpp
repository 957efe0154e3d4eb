// The box.

#include "appmgr/box_supervisor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "appmgr/bios_proxy.h"
#include "appmgr/bulk_crypto.h"
#include "appmgr/ddal_server.h"
#include "appmgr/debug_ring_log.h"
#include "appmgr/dumpdisk.h"
#include "appmgr/rprint.h"
#include "appmgr/ktc_parser.h"
#include "appmgr/eth_mgmt_link.h"
#include "appmgr/gated.h"
#include "appmgr/layer_manager.h"
#include "appmgr/lsm.h"
#include "appmgr/ntp_manager.h"
#include "appmgr/platproc.h"
#include "appmgr/shell_daemon.h"
#include "appmgr/swfab_service.h"
#include "appmgr/terminal_server.h"
#include "board/c14_slice.h"
#include "board/debug_ring.h"
#include "board/np_devices.h"
#include "hw/frame_link.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_ports.h"
#include "ose/arena.h"
#include "ose/box_channel.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

extern char** environ;

namespace appmgr {
namespace {

namespace fs = std::filesystem;
using ose::box::kMaxModules;

constexpr size_t kMiB = size_t{1} << 20;
// The appliance's slice holds its processes, the hardware models and the
// regions "ose_mms" gives the cards' modules: the function cards'
// complexes, as large as the profile makes them, and beside them at least
// this, flat in the vSwitches. With two function cards of 20,000 sessions
// the fast path's contexts of one card's 10,000 kept-alive clients leave
// about 1 MiB of it: a complex grown inside a slice of fixed size took its
// room from them, and the clients beyond went unanswered.
constexpr size_t kApplianceRest = 164 * kMiB;
constexpr size_t kControlArea = 64 * 1024;
constexpr size_t kDebugRingBytes = 256 * 1024;

// The complex of a function card as its profile lines make it.
hw::c14::ModelConfig c14_config(const Profile& profile, const Card& card) {
  hw::c14::ModelConfig config = board::kCardC14;
  // The boards with a diagnostic bus and status bytes of their own are the
  // card's platform type (the control point reads them there).
  const uint32_t platform = platform_type_of(profile, card);
  if (platform == 2 || platform == 8 || platform == 11) config.boardType = platform;
  // Sessions named without windows get two each, as many as they can use,
  // and a stream each.
  if (card.c14_sessions != 0) {
    config.sessions = card.c14_sessions;
    config.streams = card.c14_sessions;
    config.windows = 0;
  }
  if (card.c14_windows != 0) config.windows = card.c14_windows;
  if (card.c14_streams != 0) config.streams = card.c14_streams;
  return config;
}

// The management port's link of a management card: its TAP, or the UDP
// ports of the profile (free ones where it names none).
EthMgmtLinkConfig mgmt_link_config(const Profile& profile, const Card& card) {
  const auto port = [&](const char* name) {
    const auto it = profile.ports.find(name);
    return it == profile.ports.end() ? uint16_t(0) : it->second;
  };
  return {card.mgmt_tap, port("ethMgmt"), port("ethMgmt_peer"), {}, card.mgmt_netns};
}
constexpr ose::SIGSELECT kEndModule = 0x1811;
constexpr ose::OSTIME kStopGrace = 1500;   // ms the modules have to end on 0x1811
constexpr ose::OSTIME kStableRun = 10000;  // ms after which a restart counts as the first again
constexpr uint32_t kEarlyDeathsToStop = 3;
constexpr ose::OSTIME kJoinWait = 10000;  // ms a module has to join the box before it is logged
constexpr ose::OSTIME kJoinPoll = 20;     // ms between looks at modules that have not joined yet

size_t round_mib(size_t n) { return (n + kMiB - 1) & ~(kMiB - 1); }

// Writes `text` into the file at `path` unless it exists: what a card's
// flash holds stays.
std::error_code write_if_missing(const std::string& path, const char* text) {
  std::error_code ec;
  if (fs::exists(path, ec) || ec) return ec;
  std::ofstream out(path);
  if (!(out << text) || !out.flush()) return std::make_error_code(std::errc::io_error);
  return {};
}

// Appends one line to the file at `path` (a card's record of its own).
void append_line(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << '\n';
}

// The hub's rings: one for every ordered pair of the box's slots (the
// appliance's kernel among them), and one more per slot for a module started
// again while its peers still drain its last rings. They are as large as the
// room beside the slices allows, a power of two between the smallest and
// the largest ring; records larger than a quarter of a ring go in pieces.
// The area takes the room, up to twice what the rings need: pages of a
// ring never written are never touched, so it costs address space, not
// memory. None when not even the smallest rings fit.
struct RingPlan {
  size_t area;
  uint32_t ring_bytes;
};
std::optional<RingPlan> plan_rings(size_t slots, size_t room) {
  size_t pairs = slots * (slots - 1);
  for (uint32_t bytes = ose::box::kMaxRingBytes; bytes >= ose::box::kMinRingBytes; bytes /= 2) {
    size_t span = ose::box::ring_span(bytes);
    size_t need = (pairs + slots) * span;
    size_t area = std::min(round_mib(2 * need), room & ~(kMiB - 1));
    if (need <= area) return RingPlan{area, bytes};
  }
  return std::nullopt;
}

const sigset_t& ending_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGCHLD);
    return s;
  }();
  return set;
}

// Runs `start` in a process of `block`, so that what it starts lands there.
void in_block(ose::PROCESS block, const std::function<void()>& start) {
  static const ose::SIGSELECT done[] = {1, ose::OS_ATTACH_SIG};
  ose::PROCESS p = ose::create_process(ose::OS_PRI_PROC, "card_start", start, 0, 10, 0, block, nullptr, 0, 0);
  ose::attach(nullptr, p);
  ose::start(p);
  ose::SIGNAL* end = ose::receive(done);
  ose::free_buf(&end);
}

constexpr char kNtpService[] = "tq_ntp";
constexpr char kIpLayerModule[] = "strata";   // where the routing daemons' IP layers run
constexpr char kC14ControlModule[] = "helm";  // the control point of a function-card slice's complex

// The card's "main": its block carries the card's variables.
void card_main() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace

Box::Box(Profile profile, std::string root, std::string modules)
    : profile_(std::move(profile)), root_(std::move(root)), modules_dir_(std::move(modules)) {}

Box::~Box() {
  if (arena_fd_ >= 0) ::close(arena_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (null_fd_ >= 0) ::close(null_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Whether a module on `card` starts `process` (the application manager's
// starts of the profile).
bool Box::starts_on(uint32_t card, const std::string& process) const {
  for (const Module& m : profile_.modules)
    if (std::find(m.cards.begin(), m.cards.end(), card) != m.cards.end())
      for (const Start& s : m.starts)
        if (s.process == process) return true;
  return false;
}

bool Box::runs_on(uint32_t card, const std::string& module) const {
  for (const Module& m : profile_.modules)
    if (m.name == module && std::find(m.cards.begin(), m.cards.end(), card) != m.cards.end()) return true;
  return false;
}

// Whether the box parses the modules' schema documents into a broker: some
// module starts the event manager and some the broker, as the application
// manager tells.
bool Box::parses_documents() const {
  const auto anywhere = [&](const char* process) {
    for (const Module& m : profile_.modules)
      for (const Start& s : m.starts)
        if (s.process == process) return true;
    return false;
  };
  return anywhere("evtMgr") && anywhere("CAIRNBroker");
}

std::string Box::card_root(uint32_t card) const { return root_ + "/card" + std::to_string(card); }

std::string Box::source_of(const Instance& in) const { return in.name + " card " + std::to_string(in.card); }

bool Box::prepare(std::string* error) {
  uint32_t slot = 1;  // slot 0 is the appliance's own kernel
  for (const Module& m : profile_.modules) {
    std::string program = m.program.empty() ? modules_dir_ + "/" + m.name + "/" + m.name : m.program;
    if (::access(program.c_str(), X_OK) != 0) {
      *error = "no program for module " + m.name + ": " + program + ": " + std::strerror(errno);
      return false;
    }
    for (uint32_t card : m.cards) {
      if (slot == kMaxModules) {
        *error = "the profile runs more than " + std::to_string(kMaxModules - 1) + " modules";
        return false;
      }
      Instance in;
      in.name = m.name;
      in.program = program;
      in.card = card;
      in.slot = slot++;
      in.slice_bytes = round_mib(m.arena);
      instances_.push_back(in);
    }
  }
  if (!lock_root(error) || !make_root(error)) return false;
  log_ = std::make_unique<BoxLog>(root_ + "/box.log");
  return log_->open(error) && plan_arena(error);
}

// One box holds a root at a time: the lock of "<root>/box.lock", which
// names the holder's pid, is taken before anything under the root changes.
bool Box::lock_root(std::string* error) {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec || ::access(root_.c_str(), W_OK) != 0) {
    *error = "the root " + root_ + " is not a writable directory" + (ec ? ": " + ec.message() : "");
    return false;
  }
  std::string path = root_ + "/box.lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    char holder[32] = {};
    ssize_t n = ::pread(lock_fd_, holder, sizeof holder - 1, 0);
    std::string pid(holder, n > 0 ? size_t(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    *error = "the root " + root_ + " is in use by the box of pid " + (pid.empty() ? "unknown" : pid);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) != 0 || ::pwrite(lock_fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The root holds each card's volumes; "/ram" starts empty. "/ftl0/config"
// holds the saved configuration. The application manager's card gets the
// schema parser's filter profile when its flash has no key file.
bool Box::make_root(std::string* error) {
  std::error_code ec;
  for (const auto& [slot, card] : profile_.cards) {
    std::string base = card_root(slot);
    fs::create_directories(base + "/ftl0/config", ec);
    if (!ec) fs::remove_all(base + "/ram", ec);
    if (!ec) fs::create_directories(base + "/ram", ec);
    if (!ec && runs_on(slot, kAppMgrModule)) ec = write_if_missing(base + "/ftl0/cfgUtil", kKtcParserFilterKeys);
    if (ec) {
      *error = "cannot prepare " + base + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// The arena: the appliance's slice, the hub's controls and rings, then one
// slice per module, its arena: all the module's memory, its processes'
// heaps and signal pools among it. What no module and no ring takes is the
// appliance's too: its own processes, the hardware models and the regions
// that "ose_mms" gives the cards' modules to share come from its slice, and
// its pages cost nothing until they are taken.
bool Box::plan_arena(std::string* error) {
  size_t slices = 0;
  for (const Instance& in : instances_) slices += in.slice_bytes;
  const size_t appliance = kApplianceRest + complexes_bytes();
  size_t used = appliance + kControlArea + slices;
  size_t slots = instances_.size() + 1;
  std::optional<RingPlan> rings = plan_rings(slots, used < ose::arena::kMaxSize ? ose::arena::kMaxSize - used : 0);
  if (!rings) {
    *error = "the modules' arenas take " + std::to_string(used >> 20) + " MiB of the box's " +
             std::to_string(ose::arena::kMaxSize >> 20) + ": no room is left for a ring between every two of its " +
             std::to_string(slots) + " module slots";
    return false;
  }
  used += rings->area;
  if (used > ose::arena::kMaxSize) {
    *error = "the modules' arenas take " + std::to_string(used >> 20) + " MiB, more than the box's " +
             std::to_string(ose::arena::kMaxSize >> 20);
    return false;
  }
  uintptr_t at = ose::arena::kBase;
  appliance_slice_ = at;
  appliance_bytes_ = appliance + ((ose::arena::kMaxSize - used) & ~(kMiB - 1));
  at += appliance_bytes_;
  hub_area_.controls = at;
  at += kControlArea;
  hub_area_.rings = at;
  hub_area_.ring_bytes = rings->area;
  hub_area_.ring_data = rings->ring_bytes;
  at += hub_area_.ring_bytes;
  for (Instance& in : instances_) {
    in.slice_base = at;
    at += in.slice_bytes;
  }
  arena_bytes_ = at - ose::arena::kBase;
  return true;
}

int Box::run() {
  // The signals that end the box, and those of the modules' ends, are taken
  // by the supervising process; no thread takes them otherwise, so they are
  // blocked before the first thread starts.
  sigprocmask(SIG_BLOCK, &ending_signals(), nullptr);
  // What the box's own kernel, the hub and the libraries write on descriptor
  // 2 goes through the log too: it never waits on the terminal.
  int capture[2];
  if (pipe2(capture, O_CLOEXEC) != 0) return 2;
  int terminal = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(capture[1], 2);
  ::close(capture[1]);
  log_->add_pipe(capture[0], "appliance", 2);
  log_->start_reader();
  int status = run_box();
  if (terminal >= 0) {
    dup2(terminal, 2);
    ::close(terminal);
  }
  log_->stop_reader();
  return status;
}

int Box::run_box() {
  arena_fd_ = memfd_create("box-arena", MFD_CLOEXEC);
  if (arena_fd_ < 0 || ftruncate(arena_fd_, off_t(arena_bytes_)) != 0) {
    log(std::string("cannot make the arena: ") + std::strerror(errno));
    return 2;
  }
  ose::arena::map(arena_bytes_, arena_fd_);
  null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  signal_fd_ = signalfd(-1, &ending_signals(), SFD_NONBLOCK | SFD_CLOEXEC);

  hub_ = std::make_unique<Hub>(hub_area_);
  hub_->start();
  int channel[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel);
  ose::PROCESS first_id = hub_->add_module(ose::kBoxSlot, channel[0], 0, "appliance");

  ose::KernelConfig config;
  config.name = "appliance";
  config.system_name = profile_.system_name;
  config.card_slot = 0;
  config.root = card_root(0);
  config.arena_bytes = arena_bytes_;
  config.slice_base = appliance_slice_;
  config.slice_bytes = appliance_bytes_;
  config.pool_bytes = 4 * kMiB;
  config.hub_fd = channel[1];
  config.module_slot = 0;
  // The box's own processes tell the modules' processes apart as theirs do.
  for (const Instance& in : instances_) config.module_names[in.slot] = in.name;
  config.first_id = first_id;
  config.id_range_bits = ose::box::kRangeBits;
  config.time_base_rate = profile_.time_base_rate ? profile_.time_base_rate : config.time_base_rate;
  ose::run(config, "appliance", [this] { supervise(); });
  np_ports_.clear();
  nps_.clear();
  hub_->stop();
  ::close(channel[1]);
  return status_;
}

// ---------------------------------------------------------------------------
// The supervising process, on the appliance's kernel

// The variables every module of the card reads.
void Box::set_card_variables(ose::PROCESS block, uint32_t slot, const Card& card) const {
  std::string system = profile_.system_name + "_" + std::to_string(slot);
  ose::set_env(block, "SystemName", system.c_str());
  ose::set_env(block, "ROOT", "/ftl0");
  ose::set_env(block, "VERSION", "V2_0R6");
  ose::set_env(block, "STOP_ON_ERROR", "0");
  for (const auto& [key, value] : profile_.realm_netns) ose::set_env(block, key.c_str(), value.c_str());
  set_c14_variables(block, card);
  // The operator ports, for the servers of the card's modules.
  for (const auto& [name, port] : profile_.ports)
    ose::set_env(block, ("port." + name).c_str(), std::to_string(port).c_str());
}

// Each card has its "main", its name server and its memory services.
void Box::start_cards() {
  names_ = std::make_unique<NameRegistry>(profile_.system_name);
  uint32_t first_np = 0;  // the box's number of the card's first NP
  for (const auto& by_slot : profile_.cards) {
    const uint32_t slot = by_slot.first;
    const Card& card = by_slot.second;
    ose::PROCESS block = ose::create_block("card", 0, false, 0, false);
    ose::set_block_card(block, slot);
    set_card_variables(block, slot, card);
    ose::PROCESS main = ose::create_process(ose::OS_PRI_PROC, "main", card_main, 4096, 20, 0, block, nullptr, 0, 0);
    ose::start(main);
    rings_[slot] = board::debug_ring_format(ose::arena::alloc_pages(kDebugRingBytes), kDebugRingBytes);
    calendars_[slot] = ose::format_calendar(ose::arena::alloc_pages(ose::arena::kPage), ose::arena::kPage,
                                            int64_t(card.calendar_offset) * 1'000'000);
    ose::use_card_calendar(slot, calendars_[slot]);
    board::NpInterrupts* interrupts = make_nps(slot, card);
    make_c14(slot, card);
    make_np_ports(slot, first_np);
    first_np += card.nps;
    in_block(block, [&] {
      start_name_server(*names_);
      start_memory_service(regions_);
      start_memory_cleanup(regions_);
      start_card_platproc(card);
      dozud_.push_back(start_dozud_registry());
      start_ddal(interrupts);
      // The fabric driver of the card's NP agents (they wait for it).
      if (card.nps) start_swfab_service("-" + profile_.system_name);
      start_bios_proxy();
      start_debug_ring_log(rings_[slot], card_root(slot) + "/ram/debug.log");
      start_shell_daemon();
      start_layer_manager();
      if (card.kind == Card::Kind::management) {
        std::string port;
        start_eth_mgmt_link(mgmt_link_config(profile_, card), &port);
        mgmt_ports_[slot] = (port.rfind("none:", 0) == 0 ? "management port: " : "management port ") + port;
      }
      if (card.kind == Card::Kind::function && runs_on(slot, kC14ControlModule))
        start_bulk_crypto_ready("-" + profile_.system_name);
      start_card_lsm(slot, card);
      if (starts_on(slot, kNtpService)) start_ntp_manager(profile_.system_name, slot, profile_.ntp_of(slot));
      if (runs_on(slot, kIpLayerModule))
        for (const RoutedVrouter& v : profile_.routed) start_gated({v.vSwitch, v.vRouter, v.routes, {}, {}});
      if (slot == 0) {
        start_dumpdisk(root_);
        start_rprint(root_);
        start_ktc_parser(profile_.system_name);
        start_terminal_server();
      }
    });
  }
}

// The card's platform process; a reset it is asked for starts the card's
// modules again.
void Box::start_card_platproc(const Card& card) {
  PlatProcHooks hooks;
  hooks.reset = [this](uint32_t address) { reset_card(address >> 16 & 0xFF); };
  start_platproc(profile_, card, root_, std::move(hooks));
}

// The monitor of a function card whose control points run: it starts and
// watches them, its routine in the card's "/ram/lsm.log".
void Box::start_card_lsm(uint32_t slot, const Card& card) {
  if (!has_c14(slot, card)) return;
  start_lsm({slot, profile_.system_name, kC14ControlModule, parses_documents(),
             [this](const std::string& line) { log(line); },
             [path = card_root(slot) + "/ram/lsm.log"](const std::string& line) { append_line(path, line); }});
}

// The card's network processors, in the appliance's arena: their devices,
// served by the card's "ddal", which delivers their interrupts. Null
// without NPs.
board::NpInterrupts* Box::make_nps(uint32_t slot, const Card& card) {
  if (!card.nps) return nullptr;
  std::unique_ptr<board::CardNps> nps = board::CardNps::create(slot, card.nps, board::np_phy_layout(profile_.platform));
  if (!nps) {
    log("card " + std::to_string(slot) + ": no room in the arena for its " + std::to_string(card.nps) +
        " network processors; the card has none");
    return nullptr;
  }
  board::NpInterrupts* interrupts = &nps->interrupts();
  nps_[slot] = std::move(nps);
  return interrupts;
}

// The engine complex of a function-card slice whose control point runs
// (the module "helm"), made before any module of the card starts and listed
// among the card's regions. A box of many cards that drive no complex pays
// no arena for one.
// The namespace of the slice's TTE's sockets, as the card's variable
// (lm/helm/c14m_entry.cpp reads it).
void Box::set_c14_variables(ose::PROCESS block, const Card& card) {
  if (card.kind != Card::Kind::function) return;
  ose::set_env(block, "c14.netns", card.c14_netns.c_str());
}

bool Box::has_c14(uint32_t slot, const Card& card) const {
  return card.kind == Card::Kind::function && runs_on(slot, kC14ControlModule);
}

size_t Box::complexes_bytes() const {
  size_t bytes = 0;
  for (const auto& [slot, card] : profile_.cards)
    if (has_c14(slot, card)) bytes += round_mib(hw::c14::c14_model_bytes(c14_config(profile_, card)));
  return bytes;
}

void Box::make_c14(uint32_t slot, const Card& card) {
  if (!has_c14(slot, card)) return;
  // The control point sizes the blocks of the vSwitches it provisions: a
  // stored profile's block keys still load, and are ignored.
  if (!card.sblocks.empty() || card.sblock_double)
    log("card " + std::to_string(slot) +
        ": sblocks and sblock_double are ignored: the control point sizes the policy-memory blocks itself");
  hw::c14::C14Model* model = hw::c14::c14_create(c14_config(profile_, card));
  if (model == nullptr) {
    log("card " + std::to_string(slot) + ": no room in the arena for its engine complex; the slice has none");
    return;
  }
  record_card_complex(regions_, slot, model);
  c14_[slot] = ose::toWord32(model);
}

// The links of the card's NP ports that the profile names (np.<NP>.port.<id>,
// NP counted over the box), each logged as it opened.
void Box::make_np_ports(uint32_t slot, uint32_t first_np) {
  const auto nps = nps_.find(slot);
  if (nps == nps_.end()) return;
  const hw::np4gs3::NpModel& model = nps->second->model();
  std::vector<hw::np4gs3::NpPortLink> links;
  for (const auto& [where, value] : profile_.np_ports) {
    const auto [np, port] = where;
    if (np < first_np || np >= first_np + model.count()) continue;
    std::string line = "np " + std::to_string(np) + " port " + std::to_string(port);
    std::string description, error;
    std::unique_ptr<hw::FrameLink> link = hw::np4gs3::np_open_port_link(value, &description, &error);
    line += link ? ": " + description : " has no link (" + error + ")";
    log(line);
    if (link) links.push_back({np - first_np, port, std::move(link)});
  }
  if (!links.empty()) np_ports_[slot] = std::make_unique<hw::np4gs3::NpPorts>(model, std::move(links));
}

void Box::supervise() {
  start_cards();
  for (const auto& [slot, port] : mgmt_ports_) log(card_prefix(slot) + port);
  for (Instance& in : instances_) spawn(in);
  watch_joins();  // a box without modules runs at once
  while (!stopping_) {
    uint32_t events = ose::wait_fd(signal_fd_, EPOLLIN, next_wake());
    if (events) reap();
    restart_due();
    watch_joins();
  }
  stop_modules();
}

// Modules that joined the box since they were started; one that has not
// after 10 s is logged, and so is one started again that joined. Once all
// joined, the operator is told the box runs.
void Box::watch_joins() {
  bool all = true;
  for (Instance& in : instances_) {
    if (in.pid && !in.joined) in.joined = hub_->connected(in.slot);
    if (in.joined && in.again) {
      log("module " + in.name + " on card " + std::to_string(in.card) + " joined the box again");
      in.again = false;
    }
    if (in.pid && !in.joined && !in.late_logged && ose::get_ticks() - in.started >= kJoinWait) {
      log("module " + in.name + " on card " + std::to_string(in.card) + " has not joined the box in " +
          std::to_string(kJoinWait / 1000) + " s");
      in.late_logged = true;
    }
    all = all && in.joined;
  }
  if (all && !all_joined_) log_->notice(summary());
  all_joined_ = all_joined_ || all;
}

// The supervisor wakes for signals, restarts and, while a module has not
// joined yet, to look again.
ose::OSTIME Box::next_wake() const {
  bool waiting =
      std::any_of(instances_.begin(), instances_.end(), [](const Instance& in) { return in.pid && !in.joined; });
  return std::min<ose::OSTIME>(next_restart(), waiting ? kJoinPoll : ose::OS_NO_TIMEOUT);
}

// What names a management card's port in the box's lines: nothing when the
// box has one management card, "card <slot> " otherwise.
std::string Box::card_prefix(uint32_t slot) const {
  return mgmt_ports_.size() > 1 ? "card " + std::to_string(slot) + " " : "";
}

// "system box runs 3 modules on 2 cards (appMgr card 0; helm cards 1, 2),
// root /var/box, box log /var/box/box.log, management port udp
// 127.0.0.1:41234 to :41235, ports served: telnet 127.0.0.1:2323" ("none
// yet" before a module said it serves one)
std::string Box::summary() const {
  std::string modules;
  for (const Module& m : profile_.modules) {
    modules += modules.empty() ? "" : "; ";
    modules += m.name + (m.cards.size() == 1 ? " card" : " cards");
    for (size_t i = 0; i < m.cards.size(); ++i) modules += (i ? ", " : " ") + std::to_string(m.cards[i]);
  }
  std::error_code ec;
  std::string root = fs::absolute(root_, ec).lexically_normal().string();
  std::string ports;
  for (const auto& [slot, port] : mgmt_ports_) ports += card_prefix(slot) + port + ", ";
  // The operator ports its modules said they serve by now; each says so in
  // a line of its own when it does.
  std::string served;
  for (const std::string& port : log_->served_ports()) served += (served.empty() ? "" : ", ") + port;
  return "system " + profile_.system_name + " runs " + std::to_string(instances_.size()) + " modules on " +
         std::to_string(profile_.cards.size()) + " cards (" + modules + "), root " + root + ", box log " + root +
         "/box.log, " + ports + "ports served: " + (served.empty() ? "none yet" : served);
}

namespace {

// What a module's Linux process is started with.
struct Launch {
  std::string program;
  std::string arg0;
  std::vector<std::string> environment;
  int hub;
  int arena;
  int null;
  int out;  // the pipes the box reads the module's descriptors 1 and 2 from
  int err;
};

// Forks and runs the program. The child reads only the worker thread's own
// stack and the heap, which fork copies; never the arena, which the parent
// goes on changing.
pid_t launch(const Launch& shared) {
  Launch l = shared;
  std::vector<char*> envp;
  for (std::string& v : l.environment) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {l.arg0.data(), nullptr};
  pid_t parent = getpid();
  pid_t child = fork();
  if (child != 0) return child;
  // Only async-signal-safe calls until the program runs.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  int hub = fcntl(l.hub, F_DUPFD, 10);
  int arena = fcntl(l.arena, F_DUPFD, 10);
  dup2(l.null, 0);
  dup2(l.out, 1);
  dup2(l.err, 2);
  dup2(hub, 3);
  dup2(arena, 4);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(l.program.c_str(), argv, envp.data());
  _exit(127);
}

}  // namespace

// The environment of a module: the appliance's, and where it stands in the box.
void Box::spawn(Instance& in) {
  int channel[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel);
  ose::PROCESS first_id = hub_->add_module(in.slot, channel[0], in.card, in.name, in.name == kAppMgrModule);

  // What the module writes on its descriptors 1 and 2 reaches the log
  // through pipes of its own.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    log(std::string("cannot start module ") + in.name + ": " + std::strerror(errno));
    in.restart_at = ose::get_ticks() + 1000;
    return;
  }
  Launch l{in.program, in.name, {}, channel[1], arena_fd_, null_fd_, out[1], err[1]};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OSE_", 4) != 0) l.environment.emplace_back(*e);
  l.environment.push_back(std::string(ose::box::kEnvHubFd) + "=3");
  l.environment.push_back(std::string(ose::box::kEnvArenaFd) + "=4");
  l.environment.push_back(std::string(ose::box::kEnvArenaSize) + "=" + std::to_string(arena_bytes_));
  l.environment.push_back(std::string(ose::box::kEnvModule) + "=" + std::to_string(in.slot) + " " +
                          std::to_string(in.slice_base) + " " + std::to_string(in.slice_bytes) + " " +
                          std::to_string(first_id) + " " + std::to_string(ose::box::kRangeBits));
  l.environment.push_back(std::string(ose::box::kEnvCard) + "=" + profile_.system_name + " " + std::to_string(in.card));
  l.environment.push_back(std::string(ose::box::kEnvRoot) + "=" + card_root(in.card));
  l.environment.push_back(std::string(ose::box::kEnvBoard) + "=" + std::to_string(rings_[in.card]) + " " +
                          std::to_string(profile_.time_base_rate ? profile_.time_base_rate : 100) + " " + root_);
  l.environment.push_back(std::string(ose::box::kEnvCalendar) + "=" + std::to_string(calendars_[in.card]));
  if (auto nps = nps_.find(in.card); nps != nps_.end())
    l.environment.push_back(std::string(ose::box::kEnvNps) + "=" + std::to_string(nps->second->table()));
  if (auto c14 = c14_.find(in.card); c14 != c14_.end())
    l.environment.push_back(std::string(ose::box::kEnvC14) + "=" + std::to_string(c14->second));
  std::string modules = std::string(ose::box::kEnvModules) + "=";
  for (const Instance& other : instances_) modules += std::to_string(other.slot) + " " + other.name + " ";
  l.environment.push_back(modules);
  // The application manager starts what the profile names.
  if (in.name == kAppMgrModule) l.environment.push_back(std::string(kProfileEnv) + "=" + profile_.text);
  // A process's stack lies in the shared arena, which a child would share
  // rather than copy: the fork is made on a worker thread's own stack.
  int launch_error = 0;
  pid_t pid = ose::blocking([&] {
    pid_t child = launch(l);
    launch_error = errno;
    return child;
  });
  for (int fd : {channel[1], out[1], err[1]}) ::close(fd);
  log_->add_pipe(out[0], source_of(in), 1);
  log_->add_pipe(err[0], source_of(in), 2);
  in.pid = pid;
  hub_->set_linux_pid(in.slot, pid > 0 ? pid : 0);
  in.started = ose::get_ticks();
  in.restart_at = 0;
  in.joined = false;
  in.late_logged = false;
  if (pid < 0) {
    log("cannot start module " + in.name + ": " + std::strerror(launch_error));
    in.pid = 0;
    in.restart_at = ose::get_ticks() + 1000;
  }
}

void Box::reap() {
  signalfd_siginfo info;
  while (::read(signal_fd_, &info, sizeof info) == ssize_t(sizeof info))
    if ((info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) && !stopping_) {
      stopping_ = true;
      stop_reason_ = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
    }
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    auto it = std::find_if(instances_.begin(), instances_.end(), [&](const Instance& in) { return in.pid == pid; });
    if (it != instances_.end()) died(*it, status);
  }
}

// Whether a module that ended as the box stopped failed at its end. The
// signals that stop the box reach the modules too when they are sent to its
// process group (Ctrl-C, a service manager's stop): ended by one of them, or
// killed by the box after the grace time, a module ended as asked.
namespace {
bool failed_at_its_end(int status) {
  if (!WIFSIGNALED(status)) return WEXITSTATUS(status) != 0;
  const int signal = WTERMSIG(status);
  return signal != SIGKILL && !sigismember(&ending_signals(), signal);
}
}  // namespace

// A module ended: it runs again after a back-off, unless it keeps dying
// before it even joins the box. One that fails as the box stops (a crash in
// its end, an exit status not 0) makes the box's own status 1: a stop that
// lost a module's end is not a clean one.
void Box::died(Instance& in, int status) {
  in.pid = 0;
  hub_->set_linux_pid(in.slot, 0);
  std::string module = "module " + in.name + " on card " + std::to_string(in.card);
  const std::string how = std::string(WIFSIGNALED(status) ? "signal " : "status ") +
                          std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  if (stopping_) {
    if (failed_at_its_end(status)) {
      log(module + " ended (" + how + ") as the box stopped");
      status_ = 1;
    }
    return;
  }
  bool joined = hub_->connected(in.slot);
  ose::OSTICK lived = ose::get_ticks() - in.started;
  log(module + " ended (" + how + ") after " + std::to_string(lived) + " ms");
  in.early_deaths = joined ? 0 : in.early_deaths + 1;
  if (in.early_deaths == kEarlyDeathsToStop) {
    stop_reason_ = module + " died " + std::to_string(kEarlyDeathsToStop) + " times before joining the box";
    log(stop_reason_ + ": the box stops");
    status_ = 1;
    stopping_ = true;
    return;
  }
  in.restarts = lived >= kStableRun ? 1 : in.restarts + 1;
  ose::OSTIME backoff = std::min<ose::OSTIME>(100u << std::min<uint32_t>(in.restarts - 1, 6), 5000);
  in.restart_at = ose::get_ticks() + backoff;
  if (in.restart_at == 0) in.restart_at = 1;
}

// A card's reset: every module running on it is ended and, as any module
// that dies, starts again.
void Box::reset_card(uint32_t slot) {
  if (stopping_) return;
  for (Instance& in : instances_) {
    if (in.card != slot || in.pid == 0) continue;
    log("card " + std::to_string(slot) + " reset: module " + in.name + " ends and starts again");
    ::kill(in.pid, SIGKILL);
  }
}

void Box::restart_due() {
  if (stopping_) return;
  ose::OSTICK now = ose::get_ticks();
  for (Instance& in : instances_)
    if (!in.pid && in.restart_at && int32_t(now - in.restart_at) >= 0) {
      log("module " + in.name + " on card " + std::to_string(in.card) + " starts again");
      spawn(in);
      in.again = true;
    }
}

ose::OSTIME Box::next_restart() const {
  ose::OSTIME wait = ose::OS_NO_TIMEOUT;
  ose::OSTICK now = ose::get_ticks();
  for (const Instance& in : instances_)
    if (!in.pid && in.restart_at) {
      int32_t left = int32_t(in.restart_at - now);
      wait = std::min<ose::OSTIME>(wait, left > 0 ? ose::OSTIME(left) : 0);
    }
  return wait;
}

bool Box::starts(const Instance& in, const char* process) const {
  for (const Module& m : profile_.modules)
    if (m.name == in.name)
      for (const Start& s : m.starts)
        if (s.process == process) return true;
  return false;
}

// The modules end in four steps: those the platform's services serve, then
// the socket layer's (the management vRouter's "sock", whose death ends the
// web server's module and cuts every operator port), then the application
// manager's and the event manager's, then the broker's, whose every other
// module (those too) is a client: a module whose service ended first would
// find it gone at its own end (each management agent would log its lost
// broker, roster its lost application manager, the web server its lost
// socket layer).
void Box::stop_modules() {
  const auto broker = [&](const Instance& in) { return starts(in, "CAIRNBroker"); };
  const auto platform = [&](const Instance& in) {
    return broker(in) || in.name == kAppMgrModule || starts(in, "evtMgr");
  };
  const auto sockets = [&](const Instance& in) { return starts(in, "sock"); };
  end_modules([&](const Instance& in) { return !platform(in) && !sockets(in); });
  end_modules([&](const Instance& in) { return !platform(in); });
  end_modules([&](const Instance& in) { return !broker(in); });
  end_modules([](const Instance&) { return true; });
  log_->notice("system " + profile_.system_name + " stopped (" + stop_reason_ + ")");
}

// Each picked module's main is asked to end the module (0x1811); what is
// left of them after the grace time is killed.
void Box::end_modules(const std::function<bool(const Instance&)>& pick) {
  for (Instance& in : instances_) {
    if (!in.pid || !pick(in)) continue;
    std::string main = profile_.system_name + "_" + std::to_string(in.card) + "/DEDIDO:" + in.name;
    ose::PROCESS pid = 0;
    if (!ose::hunt(main.c_str(), 0, &pid, nullptr)) continue;
    ose::SIGNAL* end = ose::alloc(16, kEndModule);
    ose::send(&end, pid);
  }
  ose::OSTICK deadline = ose::get_ticks() + kStopGrace;
  auto running = [&] {
    return std::any_of(instances_.begin(), instances_.end(),
                       [&](const Instance& in) { return in.pid != 0 && pick(in); });
  };
  while (running()) {
    int32_t left = int32_t(deadline - ose::get_ticks());
    if (left <= 0) break;
    if (ose::wait_fd(signal_fd_, EPOLLIN, ose::OSTIME(left))) reap();
  }
  for (Instance& in : instances_)
    if (in.pid && pick(in)) {
      log("module " + in.name + " on card " + std::to_string(in.card) + " did not end within " +
          std::to_string(kStopGrace) + " ms: killed");
      ::kill(in.pid, SIGKILL);
    }
  for (Instance& in : instances_)
    if (in.pid && pick(in)) {
      waitpid(in.pid, nullptr, 0);
      in.pid = 0;
    }
}

}  // namespace appmgr
