// The client of the hardware-abstraction agent: how the protocol layers find
// the agent, decide whether it is faked out, and turn each hardware
// operation into one request signal (the families are in hal_*_api.h).
//
// Every request function takes the request's values, then the destination
// process (the agent or the agent's service the caller has found), then,
// for a request that waits for its reply, the caller's abort signal number
// and a pointer to its abort flag byte. It returns 0 when the request was
// sent (and, when it waits, answered with status 0), 1 when not: a
// destination of 0, no signal buffer, a refused reply, the agent's end
// during the wait (the abort flag then set to 1), no reply within
// HALAPI_REPLY_TMO, or a reply too short for what the function reads.
//
// A waited request takes only its own reply from the destination (each
// carries a sequence number in the header's unused bytes) and the abort
// signal from the destination; every other signal stays queued for the
// caller's main loop, in its order. A reply that comes after its wait ended
// is freed by the next wait for the same number, or by the main loop.
//
// A request that does not wait reports only that it was sent: its reply, if
// the agent sends one, reaches the caller's main loop as request + 1, with
// the client tag it was sent with.
//
// The module state below is shared by the processes of the load module and
// written only during binding.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// The agent found by halapi_hunt_for_hal; 0 until found, never cleared.
extern ose::PROCESS hal_pid;
// Fake mode (the low byte of the key FAKE_OUT_HAL): non-zero, the layers run
// without the agent.
extern uint8_t fake_out_hal_agent;

// The client tag of the requests that carry no tag of the caller's.
inline constexpr uint32_t HALAPI_TAG = 1234;
// The attach signal halapi_hunt_for_hal arms toward the agent (4 bytes).
inline constexpr ose::SIGSELECT HALAPI_ATTACH_SIG = 0x1a0a;
// How long a waited request waits for its reply, in milliseconds.
inline constexpr ose::OSTIME HALAPI_REPLY_TMO = 5000;

// Binds the calling layer: reads FAKE_OUT_HAL from "/ftl0/cfgUtil" (when
// present its low byte becomes fake_out_hal_agent, when absent the flag
// keeps its value). Sets *agent to 0 first. Results: 0 ready (fake mode, or
// the agent found: its id in *agent); 1 not faked and no agent found.
uint32_t halapi_init(ose::PROCESS* agent);

// The low byte of FAKE_OUT_HAL as configured now; 0 when the key is absent.
// Leaves fake_out_hal_agent alone.
uint8_t halapi_test_fake();

// Finds the agent under its process names (kHalAgentNames, in order, each
// looked up once) and attaches HALAPI_ATTACH_SIG to it, once. Results: 1
// hal_pid is known (found now or earlier); 0 no agent found, or no buffer for
// the attach signal (hal_pid then stays set).
uint32_t halapi_hunt_for_hal();

// One OS hunt for `name`: 1 when a process of that name exists now (its id
// in *pid), else 0 (*pid 0).
uint32_t halapi_name_hunt_for_hal(const char* name, ose::PROCESS* pid);

// Forgets the module state, as in a load module that has just started: for
// tests that run kernels one after the other in one Linux process.
void halapi_reset_module_state();

}  // namespace hal
