// The agent's management process "halMgmt": it owns the agent's management
// tables, so that a slow table request never holds the agent's receive
// loop, and serves them by sending HAL requests to its agent.
//
// The agent starts it with a start signal (57005) that names its fabric
// address; the sender is its agent. It registers the rows of picoCodeCounters
// and cabRegister keyed by that address (the broker routes a row of key n to
// the halMgmt of agent n), replays them, and then serves requests. It ends
// when a table cannot be registered; the agent then starts another.
#pragma once

#include <cstdint>

#include "hal_schema.h"
#include "ose/ose.h"

namespace hal {

inline constexpr char kHalMgmtName[] = "halMgmt";

// The process entry.
void hal_mgmt_main();

// What one halMgmt keeps: its agent, the agent's index, the state of the
// cabRegister row, and the number of its last request.
struct HalMgmt {
  static constexpr uint32_t kAgentIndexes = 6;  // fabric addresses 0 to 5
  static constexpr ose::OSTIME kReplyWait = 60000;

  ose::PROCESS agent = 0;
  uint32_t agentIndex = 0;
  uint32_t cabAddress = 0, cabData = 0, cabSetData = 0;
  uint32_t lastRequest = 0;

  // The 16 counters of picocode counter block `block` from the NPs of
  // `mask`; false when no request can be had, no answer comes within 60 s
  // or the answer fails.
  bool halMgmt_read_pico_counters(uint32_t block, uint16_t mask, uint64_t out[16]);
  // A CAB register read into *out, or written; false as above (*out is
  // then untouched).
  bool halMgmt_cab_read(uint32_t address, uint32_t* out);
  bool halMgmt_cab_write(uint32_t address, uint32_t data);

 private:
  // A zero-filled request numbered in the header's unused bytes, which the
  // agent returns unchanged; null when none can be had.
  ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE size);
  // Sends it and waits for its own answer (request + 1, the same number; a
  // late answer of an earlier request is freed): the answer on status 0,
  // else null.
  ose::SIGNAL* exchange(ose::SIGNAL** sig);
};

class picoCodeCountersTable : public picoCodeCountersBaseTable {
 public:
  picoCodeCountersTable(cairn::em_Lib* agent, HalMgmt& mgmt);

 protected:
  // The four counter blocks, 0 to 3, from every NP; the first that cannot
  // be read ends the request with 37 (the fields read stay).
  cairn::cairn_err get_imp() override;
  // One row per agent, reached by its key.
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }

 private:
  HalMgmt& mgmt_;
};

class cabRegisterTable : public cabRegisterBaseTable {
 public:
  cabRegisterTable(cairn::em_Lib* agent, HalMgmt& mgmt);

 protected:
  // The values kept, without touching the hardware.
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }
  // Write the set data when given, else read: always 0 (a failed read
  // keeps the data).
  cairn::cairn_err create_imp() override;
  // The same, at the address last used unless one is given.
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }

 private:
  void access();
  void showKept();

  HalMgmt& mgmt_;
};

}  // namespace hal
