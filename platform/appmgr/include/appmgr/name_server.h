// The OS name server "ose_ns": the registry of published service names.
//
// A process publishes a name (0x7B70, withdrawn with 0x7B72) and holds it
// until it withdraws it or dies; others look a name up (0x7B76), or subscribe
// to it (0x7B78, cancelled with 0x7B7F) and are told whenever a holder of it
// appears (0x7B7B) or goes (0x7B7C), with the hunt path of the holder as seen
// from the subscriber's card. The box runs one server on each card, all over
// one registry, so that a name published anywhere is seen everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace appmgr {

class NameRegistry {
 public:
  explicit NameRegistry(std::string system_name) : system_(std::move(system_name)) {}

  struct Holder {
    std::string name;     // the published name
    ose::PROCESS pid;     // the process that holds it
    std::string process;  // its process name and card
    uint32_t card;
    ose::PROCESS server;  // the server it published through
  };
  struct Subscription {
    uint32_t id;
    std::string name;
    ose::PROCESS subscriber;
    uint32_t card;
    ose::PROCESS server;
  };

  std::vector<Holder> holders;  // in the order they were published
  std::vector<Subscription> subscriptions;
  uint32_t next_id = 1;

  // The hunt path of a holder for a process on `card`.
  std::string path(const Holder& h, uint32_t card) const;

  // Forgets what came through servers that are no longer alive.
  void forget_dead_servers();

 private:
  std::string system_;
};

// Starts a name server "ose_ns" in the caller's block (on its card); the
// registry must outlive it.
ose::PROCESS start_name_server(NameRegistry& registry);

}  // namespace appmgr
