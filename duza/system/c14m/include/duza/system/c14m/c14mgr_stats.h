// The statistics poll's reads: a block of C14 registers or memory copied
// into the control point's memory by read commands of at most 2048 bytes on
// the provider's own VI, all sent at once in address order, the last one
// carrying the caller's completion function. One process-wide count of the
// reads still in flight tells the framework, at each tick, whether the
// previous poll has finished.
#pragma once

#include <cstdint>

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

}  // namespace duza::c14m
