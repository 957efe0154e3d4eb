// The policy requests of the HAL client (halapi.h tells their common shape).
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal {

// 0x12e0: a rule of the subscriber and realm, copied whole, with its counter
// number and the caller's value; the agent watches the caller (tag: the
// caller's). The reply, with the rule handle, reaches the main loop. A null
// rule gives 1, nothing sent.
uint32_t halapi_policy_add_rule(uint8_t subscriber, uint32_t realm, const hal_policy_rule_s* rule, ose::PROCESS pid,
                                uint32_t tag, uint8_t counter, uint32_t value);
// 0x12e2 (tag: the caller's).
uint32_t halapi_policy_rm_rule(uint8_t subscriber, uint32_t handle, ose::PROCESS pid, uint32_t tag, uint8_t flag);
// 0x12e4: suspends (1) or resumes (0) the realm's rule downloads; the
// subscriber is not sent (tag: the caller's).
uint32_t halapi_policy_manage_download(uint8_t subscriber, uint32_t realm, uint8_t suspend, ose::PROCESS pid,
                                       uint32_t tag);

// 0x12e6: a rule's hit count, stored in hits[0] (high word) and hits[1]
// (tag 1234). Waits. A null `hits` gives 1, nothing sent.
uint32_t halapi_policy_query_rule(uint32_t handle, uint8_t flag, uint32_t* hits, ose::PROCESS pid,
                                  ose::SIGSELECT abortSig, uint8_t* abortFlag);

// 0x12e8: the policy counters (tag 1234); the reply reaches the main loop.
uint32_t halapi_policy_get_stats(ose::PROCESS pid);

// 0x12ec: the subscriber's percent of the rule table (tag 1234). Waits.
uint32_t halapi_policy_set_sub_limits(uint8_t subscriber, uint16_t percent, ose::PROCESS pid, ose::SIGSELECT abortSig,
                                      uint8_t* abortFlag);

}  // namespace hal
