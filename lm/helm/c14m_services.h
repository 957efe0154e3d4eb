// What helm's control point still serves through code of its own until the
// control point's components that own it are built, installed as the
// control point's stand-in services (duza/system/c14m/c14mgr_standins.h):
// the policy-memory blocks (0x88e, 0x890) of the vSwitches the control
// point's policy-memory component provisions, over its pool (the
// component's `blockConfig`, which it keeps current), prepared over a DLE
// VI of the control point's own, whose returns it takes every millisecond
// while a block's answer waits for them; a holder's end (0x892) leaves its
// block to the forwarding process started after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "duza/system/sblock_table.h"
#include "ose/ose.h"

namespace helm {

// The control point's own signal: a look at the DLE VI's returns while a
// block's answer waits (a time-out C14M requests itself).
inline constexpr ose::SIGSELECT kC14mBlockPoll = 0x89f;

// A variable of the card's "main" ("" when it has none).
std::string cardVariable(const char* key);

// Installs the services for the control point of this process.
void c14m_installServices();
// Forgets the blocks (the module's end).
void c14m_servicesStop();

}  // namespace helm
