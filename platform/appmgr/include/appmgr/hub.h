// The hub of the box: ids, names and deaths of every load module.
//
// It runs on a thread of its own in the appliance, an epoll loop over one
// SOCK_SEQPACKET channel per module slot (ose/box_channel.h). It keeps the box-wide
// name table and the pending hunts, hands out the rings over which modules
// send each other signals (from its area of the arena), forwards requests for
// variables to the module that owns them, and tells every module of the
// others' coming and going. Signals themselves never pass through it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ose/box_channel.h"

namespace appmgr {

// Where the hub keeps its part of the arena.
struct HubArea {
  uintptr_t controls;  // kMaxModules ModuleControl blocks
  uintptr_t rings;     // ring buffers
  size_t ring_bytes;
};

class Hub {
 public:
  explicit Hub(const HubArea& area);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void start();
  void stop();  // tells every module to stop, and ends the thread

  // Gives a module slot its channel (the hub's end) and its ids before the
  // module runs; an incarnation still on the slot is gone from now on.
  void add_module(uint32_t slot, int fd, ose::PROCESS first_id, uint32_t ids, uint32_t card);

  // Whether the module now on the slot said hello.
  bool connected(uint32_t slot);

  // The arena address of a slot's control block.
  uint64_t control_of(uint32_t slot) const;

 private:
  struct Module {
    int fd = -1;
    bool hello = false;
    ose::PROCESS first_id = 0;
    uint32_t ids = 0;
    uint32_t card = 0;
    int doorbell = -1;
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
  };
  struct DownRing {  // a ring of a module that went, freed once the other end is done with it
    uintptr_t ring;
    uint32_t other;
  };

  void loop();
  void wake();
  void take_new_modules();
  void read_channel(uint32_t slot);
  void handle(uint32_t slot, const std::vector<uint8_t>& message, int fd);
  void hello(uint32_t slot, uint32_t seq, int doorbell);
  void down(uint32_t slot);
  void down_done(uint32_t slot, uint32_t gone);
  void name_add(uint32_t slot, const ose::box::HubName& n);
  void name_remove(const ose::box::HubName& n);
  void hunt_wait(uint32_t slot, const ose::box::HubName& n);
  void name_find(uint32_t slot, const ose::box::HubName& n);
  void name_of(uint32_t slot, const ose::box::HubName& n);
  void ring_open(uint32_t slot, const ose::box::HubRing& r);
  void env(uint32_t slot, const ose::box::HubEnv& e);
  void env_reply(const ose::box::HubEnv& e);
  int owner_of(ose::PROCESS pid) const;
  ose::box::HubModule record_of(uint32_t slot) const;
  void send(uint32_t slot, const void* message, size_t bytes, int fd = -1);
  uintptr_t new_ring(uint32_t from);
  void free_ring(uintptr_t ring);

  HubArea area_;
  std::thread thread_;
  int epoll_ = -1;
  int wakeup_ = -1;

  std::mutex mutex_;  // guards what the appliance's thread hands over
  struct Added {
    uint32_t slot;
    int fd;
    ose::PROCESS first_id;
    uint32_t ids;
    uint32_t card;
  };
  std::vector<Added> added_;
  bool hello_[ose::box::kMaxModules] = {};
  bool stopping_ = false;

  Module modules_[ose::box::kMaxModules];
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
