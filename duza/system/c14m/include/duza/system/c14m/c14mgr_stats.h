// The statistics poll's reads: a block of C14 registers or memory copied
// into the control point's memory by read commands of at most 2048 bytes on
// the provider's own VI, all sent at once in address order, the last one
// carrying the caller's completion function. One process-wide count of the
// reads still in flight tells the framework, at each tick, whether the
// previous poll has finished.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14vi.h"
#include "hw/api/c14_types.h"

namespace duza::c14m {

inline constexpr uint32_t kStatPollChunkBytes = 2048;

// Reads sent by c14_readInChunks whose response has not been handled.
extern int32_t readsInFlight;
// Set at every tick when the reads of the previous one had all been
// answered; the polling components start a tick's reads only then.
extern bool lastStatPollCompleted;
// Consecutive ticks at which the previous reads had not finished.
extern uint32_t accumIncompletePolls;

using StatPollCompletion = void (*)();

// Starts the reads of `length` bytes at `address` into `destination` (memory
// registered with the provider VI) and returns at once; `completion` (or
// none) runs once the whole block is in place. A length of 0 sends nothing.
void c14_readInChunks(Address address, void* destination, uint32_t length, StatPollCompletion completion);

// The response function of every poll read: its `user` is the completion
// function of the block's last read, else null. A response while no read is
// in flight is a slice error.
void callBackC14StatPollRead(C14Vi* vi, void* user, C14RespWrap* response, void* userHandle);

// The tick's first step: lastStatPollCompleted from readsInFlight, and the
// count of incomplete polls.
void c14mgr_statPollAccounting();

// --- What the polling components' tables share

// The sub-realm that registers a vSwitch table's rows for every vSwitch.
inline constexpr uint32_t kEveryVSwitch = 0xFE00;

// A request's slot key as it came: absent, 0.
template <class Row>
uint32_t c14m_slotOf(const Row& r) {
  return r.isPresent(Row::slot_fx) ? r.slot : 0;
}

// The name of vSwitch `vSwitch` in the broker's named index
// "subscriberConfig" (the broker of the agent `emHandle`); false without one.
bool c14m_vSwitchName(uint32_t emHandle, uint32_t vSwitch, std::string* name);

// Makes a table of the control point over the agent `emHandle` in
// `subRealm`, presets its `slot` (and, with `engine`, its engineIndex) and
// registers its rows; a refusal raises c14m_unexpected_embmgt_error with
// `failure` and ends the slice.
template <class Table>
Table* c14m_makeTable(uint32_t emHandle, uint32_t subRealm, uint32_t slot, const uint32_t* engine,
                      const char* failure) {
  auto* table = new Table(cairn::em_Lib::fromHandle(emHandle), cairn::OWNER, subRealm);
  table->set_slot(slot);
  if constexpr (requires { table->set_engineIndex(0u); })
    if (engine != nullptr) table->set_engineIndex(*engine);
  const cairn::cairn_err result = table->registerRows();
  if (result != cairn::CAIRN_SUCCESS) {
    C14M_RAISE(c14m_unexpected_embmgt_error, failure, result);
    C14MgrErrHandler::errSliceFatal();
  }
  return table;
}

}  // namespace duza::c14m
