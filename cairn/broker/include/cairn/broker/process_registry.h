// The broker's process registry: which process serves (or observes) which
// rows of which table, and the routing of a request to them.
//
// Every CAIRN_REGISTER adds a registration: the table id, the registration
// type (owner or observer), the vSwitch/vRouter word masked to the table's
// virtualization level, and optionally the key fields it covers; the broker
// watches every registrant (CAIRN_ATTACH_SIG) and forgets all of a process's
// registrations when it ends. A request is copied to every registrant whose
// registration matches its table, type, vSwitch/vRouter and keys
// (em_RegKey's order and match, embmgt/regkey.h), where a registration made
// for vSwitch 254 or vRouter 1 stands for every vSwitch or vRouter.
//
// One object lives as long as the broker process, which alone touches it.
// Handlers nested in a wait may change it while an outer handler waits, so
// no caller keeps a position in it across a wait.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "cairn/embmgt/regkey.h"
#include "cairn/embmgt/transport.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

class process_registry {
 public:
  // The request-id counter starts at `firstRequestId` (the id of the
  // process that makes the registry).
  explicit process_registry(uint32_t firstRequestId) : requestId_(firstRequestId) {}

  // The next id of a request the broker originates: the counter, raised to
  // 1 first when it stands at 0, then incremented.
  uint32_t nextRequestId();

  // Records the registration of a CAIRN_REGISTER for `table` (its keys the
  // bytes from `keysAt` to the payload's end) unless the sender holds one
  // with an equal key, and watches the sender; `first` comes back true when
  // that watch is new. 0, or 41 when the keys cannot be copied.
  cairn_err register_proc(cairn_Signal_t* request, const smdb_table& table, uint32_t keysAt, bool& first);

  // Removes the sender's registration whose key equals the one the
  // CAIRN_DEREGISTER names (its word masked when `table` is known, its
  // payload the keys): 0, or 37 when none matched; 0 for an empty registry.
  cairn_err deregister_proc(cairn_Signal_t* request, const smdb_table* table);

  // Forgets every registration of `pid`, and the watch.
  void deregister_proc(ose::PROCESS pid);

  // Watches `pid` with a CAIRN_ATTACH_SIG: false when it is watched already
  // (or no signal could be had).
  bool attach_process(ose::PROCESS pid);

  // Sends a copy of `request` to each distinct process whose registration
  // matches it, in ascending order of process, and appends each to
  // `receivers`. The request's word is masked to `level`; with `matchKeys`
  // a registration's keys must match the request's. A registration without
  // the own-requests option does not receive what `requester` sent.
  // With `handOver`, a request that goes to one process only goes itself,
  // and `request` is cleared.
  // Results: 0 when a registration matched, 48 when none did, 41 when a
  // copy could not be had (the copies sent before stay sent and listed).
  cairn_err send_signal(cairn_Signal_t*& request, std::vector<ose::PROCESS>& receivers, ose::PROCESS requester,
                        Virtualization::Level level, bool matchKeys, bool handOver = false);

  // For the tests and the developer command.
  const std::multimap<em_RegKey, ose::PROCESS>& registrations() const { return registrations_; }
  bool watches(ose::PROCESS pid) const;

 private:
  // Appends to `targets` each process that a registration under `word`
  // names and that is not listed there from `first` on.
  void matching(const em_RegKey& request, uint32_t word, ose::PROCESS requester, bool matchKeys,
                std::vector<ose::PROCESS>& targets, size_t first, bool& matched) const;

  uint32_t requestId_;
  std::multimap<em_RegKey, ose::PROCESS> registrations_;
  std::vector<ose::PROCESS> attached_;
};

// The broker's one registry.
process_registry& broker_registry();

// The byte length of the leading key fields of a row's `length` bytes at
// `payload`: fields with the key tags of `table` in key order, each lying
// wholly inside the bytes, at most 65535 bytes of them.
uint16_t leading_key_bytes(const smdb_table& table, const uint8_t* payload, uint32_t length);

}  // namespace cairn
