// The box: its root directory, its arena, its hub, the processes the platform
// runs for each card, and the load modules, which it starts, restarts and
// stops.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/box_log.h"
#include "appmgr/dozud_registry.h"
#include "appmgr/hub.h"
#include "appmgr/memory_service.h"
#include "appmgr/name_server.h"
#include "appmgr/profile.h"
#include "ose/ose.h"

namespace board {
class CardNps;
class NpInterrupts;
}  // namespace board
namespace hw::np4gs3 {
class NpPorts;
}

namespace appmgr {

// One load module running on one card.
struct Instance {
  std::string name;     // the deliverable, as the profile names it
  std::string program;  // its executable
  uint32_t card = 0;
  uint32_t slot = 0;  // its module slot in the box
  uintptr_t slice_base = 0;
  size_t slice_bytes = 0;
  pid_t pid = 0;              // its Linux process while it runs
  uint32_t early_deaths = 0;  // deaths in a row before it said hello to the hub
  uint32_t restarts = 0;      // restarts in a row, for the back-off
  ose::OSTICK started = 0;
  ose::OSTICK restart_at = 0;  // when to start it again, 0 when it runs or is not to
  bool joined = false;         // it said hello to the hub since it was last started
  bool late_logged = false;    // "not joined in 10 s" was logged for this start
  bool again = false;          // started again after a death: its joining is logged
};

class Box {
 public:
  // `modules` is the directory holding lm/<name>/<name>.
  Box(Profile profile, std::string root, std::string modules);
  ~Box();

  // Checks the profile's programs, takes the root (no other box may use
  // it), prepares it and plans the arena. False with a one-line message in
  // *error.
  bool prepare(std::string* error);

  // Runs the box until SIGINT or SIGTERM; the exit status.
  int run();

 private:
  int run_box();
  bool lock_root(std::string* error);
  bool make_root(std::string* error);
  bool plan_arena(std::string* error);
  void supervise();
  void watch_joins();
  ose::OSTIME next_wake() const;
  std::string summary() const;
  std::string card_prefix(uint32_t slot) const;
  void start_cards();
  void set_card_variables(ose::PROCESS block, uint32_t slot, const Card& card) const;
  board::NpInterrupts* make_nps(uint32_t slot, const Card& card);
  // Whether the card has a complex (a function card that runs C14M), and
  // the bytes of the arena the profile's complexes take.
  bool has_c14(uint32_t slot, const Card& card) const;
  size_t complexes_bytes() const;
  void make_c14(uint32_t slot, const Card& card);
  static void set_c14_variables(ose::PROCESS block, const Card& card);
  void make_np_ports(uint32_t slot, uint32_t first_np);
  void spawn(Instance& in);
  void reap();
  void died(Instance& in, int status);
  void restart_due();
  void reset_card(uint32_t slot);
  void start_card_platproc(const Card& card);
  void start_card_lsm(uint32_t slot, const Card& card);
  ose::OSTIME next_restart() const;
  void stop_modules();
  // Asks the running instances that `pick` takes to end, and waits up to the
  // grace time; what is left then is killed.
  void end_modules(const std::function<bool(const Instance&)>& pick);
  // Whether the profile has the module start `process`.
  bool starts(const Instance& in, const char* process) const;
  std::string card_root(uint32_t card) const;
  bool starts_on(uint32_t card, const std::string& process) const;
  bool runs_on(uint32_t card, const std::string& module) const;
  bool parses_documents() const;
  std::string source_of(const Instance& in) const;
  void log(const std::string& text) { log_->line("appliance", text); }

  Profile profile_;
  std::string root_;
  std::string modules_dir_;
  std::vector<Instance> instances_;
  size_t arena_bytes_ = 0;
  uintptr_t appliance_slice_ = 0;
  size_t appliance_bytes_ = 0;
  HubArea hub_area_{};
  int arena_fd_ = -1;
  int signal_fd_ = -1;
  int null_fd_ = -1;
  int lock_fd_ = -1;  // holds the root's lock while the box lives
  std::unique_ptr<BoxLog> log_;
  bool all_joined_ = false;  // the operator was told that the box runs
  std::string stop_reason_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<NameRegistry> names_;         // of the name servers of every card
  RegionTable regions_;                         // of the memory services of every card
  std::map<uint32_t, uint32_t> rings_;          // each card's debug ring (arena address)
  std::map<uint32_t, uint32_t> calendars_;      // each card's calendar (arena address)
  std::map<uint32_t, std::string> mgmt_ports_;  // each management card's "management port ..."
  // Each card's network processors; their interrupts' threads end before the
  // arena does.
  std::map<uint32_t, std::unique_ptr<board::CardNps>> nps_;
  // Each function-card slice's engine complex (arena address), which lives
  // as long as the box.
  std::map<uint32_t, uint32_t> c14_;
  // The ports of each card's NPs that have links; they end before their NPs.
  std::map<uint32_t, std::unique_ptr<hw::np4gs3::NpPorts>> np_ports_;

  std::vector<std::shared_ptr<DozudRegistry>> dozud_;
  bool stopping_ = false;
  int status_ = 0;
};

}  // namespace appmgr
