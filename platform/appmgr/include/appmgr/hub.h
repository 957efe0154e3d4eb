// The hub of the box: ids, names and deaths of every load module.
//
// It runs on a thread of its own in the appliance, an epoll loop over one
// SOCK_SEQPACKET channel per module slot (ose/box_channel.h). It hands out the
// ranges of process ids, keeps the box-wide name table and the pending
// hunts, hands out the rings over which modules send each other signals
// (from its area of the arena), forwards requests for variables to the module
// that owns them, and tells every module of the others' coming and going.
// Signals themselves never pass through it.
//
// Nothing holds the hub up: it never waits to send. What a module's channel
// does not take waits in a bounded queue. Every `alive_ms` the hub asks each
// module that joined for a sign of life, which the module's scheduler
// answers between two of its processes. A module whose channel stays full
// for `stall_ms`, that leaves a sign-of-life request unanswered as long
// (stopped, or a process that never yields), or whose queue overflows, is
// taken as dead: logged, killed (its Linux process, which the box then
// starts again) and gone for the others. A forwarded variable request that
// its owner leaves unanswered for `env_ms` fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ose/box_channel.h"
#include "ose/id_ranges.h"

namespace appmgr {

// Where the hub keeps its part of the arena.
struct HubArea {
  uintptr_t controls;  // kMaxModules ModuleControl blocks
  uintptr_t rings;     // ring buffers
  size_t ring_bytes;   // bytes of the ring area
  uint32_t ring_data;  // data bytes of each ring
};

struct HubLimits {
  uint32_t stall_ms = 10000;  // a channel full, or a sign of life missing, this long: its module is dead
  uint32_t alive_ms = 500;    // between two sign-of-life requests to a module
  uint32_t env_ms = 5000;     // a forwarded variable request unanswered this long fails
  size_t queue = 1024;        // messages that may wait for one module's channel
};

class Hub {
 public:
  explicit Hub(const HubArea& area, HubLimits limits = {}, uint32_t range_bits = ose::box::kRangeBits);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void start();
  void stop();  // tells every module to stop, and ends the thread

  // Gives a module slot its channel (the hub's end), takes a range of ids for
  // it and returns the range's first id (0 when the box has none left),
  // before the module runs; an incarnation still on the slot is gone from
  // now on. `name`: the module, as the hub's lines name it; `manager`: the
  // slot runs the application manager.
  ose::PROCESS add_module(uint32_t slot, int fd, uint32_t card, const std::string& name, bool manager = false);

  // The Linux process of the module now on the slot (0: none), which the hub
  // kills when it takes the module as dead. Only a module with a Linux
  // process of its own is asked for signs of life.
  void set_linux_pid(uint32_t slot, pid_t pid);

  // Whether the module now on the slot said hello.
  bool connected(uint32_t slot);

  // The arena address of a slot's control block.
  uint64_t control_of(uint32_t slot) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Outgoing {
    std::vector<uint8_t> bytes;
    int fd;  // a descriptor of the hub's own (dup'ed), or -1
  };
  struct Module {
    int fd = -1;
    bool hello = false;
    bool failed = false;  // taken as dead, to be let go
    uint32_t card = 0;
    std::string name;
    bool asked = false;            // a sign of life was asked and not given yet
    uint32_t ask_seq = 0;          // the request's number
    Clock::time_point asked_at{};  // when it was asked
    int doorbell = -1;
    std::vector<uint32_t> ranges;  // its ranges of ids, the first one first
    std::deque<Outgoing> queue;    // what its channel did not take yet
    Clock::time_point stalled{};   // since when its channel takes nothing; epoch when it takes
  };
  struct PendingHunt {
    uint32_t card;
    std::string name;
    uint32_t slot;
    uint32_t token;
  };
  struct EnvWait {
    uint32_t asker;
    uint32_t seq;
    uint32_t owner;
    ose::box::HubEnv request;
    Clock::time_point deadline;
  };
  struct DownRing {  // a ring of a module that went, freed once the other end is done with it
    uintptr_t ring;
    uint32_t other;
  };

  void loop();
  int next_timeout_ms();
  void check_deadlines();
  void ask_for_life();
  void alive(uint32_t slot, uint32_t seq);
  std::string module_text(uint32_t slot) const;
  void wake();
  void take_new_modules();
  void read_channel(uint32_t slot);
  void write_channel(uint32_t slot);
  void watch_output(uint32_t slot, bool on);
  void handle(uint32_t slot, const std::vector<uint8_t>& message, int fd);
  void hello(uint32_t slot, uint32_t seq, int doorbell);
  void fail(uint32_t slot, const std::string& why);
  void let_failed_go();
  void down(uint32_t slot);
  void down_done(uint32_t slot, uint32_t gone);
  void name_add(uint32_t slot, const ose::box::HubName& n);
  void name_remove(uint32_t slot, const ose::box::HubName& n);
  void hunt_wait(uint32_t slot, const ose::box::HubName& n);
  void name_find(uint32_t slot, const ose::box::HubName& n);
  void name_of(uint32_t slot, const ose::box::HubName& n);
  void range_new(uint32_t slot, const ose::box::HubRange& r);
  void range_done(uint32_t slot, const ose::box::HubRange& r);
  void ring_open(uint32_t slot, const ose::box::HubRing& r);
  void env(uint32_t slot, const ose::box::HubEnv& e);
  void env_reply(uint32_t slot, const ose::box::HubEnv& e);
  void env_fails(uint32_t token, ose::box::EnvFound why);
  int owner_of(ose::PROCESS pid) const;
  void give_range(uint32_t slot, uint32_t range);
  ose::box::HubModule record_of(uint32_t slot) const;
  void send(uint32_t slot, const void* message, size_t bytes, int fd = -1);
  void log(const std::string& text);
  uintptr_t new_ring(uint32_t from);
  void free_ring(uintptr_t ring);

  HubArea area_;
  HubLimits limits_;
  std::thread thread_;
  int epoll_ = -1;
  int wakeup_ = -1;

  std::mutex mutex_;  // guards what the appliance's thread hands over, and the ids
  struct Added {
    uint32_t slot;
    int fd;
    ose::PROCESS first_id;
    uint32_t card;
    std::string name;
    bool manager;
  };
  std::vector<Added> added_;
  bool hello_[ose::box::kMaxModules] = {};
  pid_t pids_[ose::box::kMaxModules] = {};
  bool stopping_ = false;
  ose::IdRanges ids_;
  Clock::time_point started_ = Clock::now();  // the ids' clock counts from here
  Clock::time_point next_ask_{};              // the next round of sign-of-life requests

  Module modules_[ose::box::kMaxModules];
  uint32_t manager_slot_ = ose::kNoSlot;
  std::vector<uint8_t> range_owner_;  // by range: slot + 1 of its live module, 0 for none
  std::map<std::pair<uint32_t, std::string>, std::vector<ose::PROCESS>> names_;  // oldest first
  std::vector<PendingHunt> hunts_;
  std::map<std::pair<uint32_t, uint32_t>, uintptr_t> rings_;  // (writer, reader)
  std::map<uint32_t, std::vector<DownRing>> down_rings_;      // by the slot still to answer
  std::vector<uintptr_t> free_rings_;
  size_t rings_carved_ = 0;
  std::map<uint32_t, EnvWait> env_waits_;
  uint32_t next_token_ = 1;
};

}  // namespace appmgr
