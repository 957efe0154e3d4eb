// What a layer and its interfaces do alike: their debug texts, their state
// machine, their configuration rows and their table objects.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "cairn/embmgt/em_table.h"
#include "strata/layer/layer.h"
#include "strata/layer/lcm.h"

namespace strata {

class if_cfgTable;
class if_stack_cfgTable;

// The debug text of a layer or interface (their LOGEVT): priorities 6 and 7
// pass when they do not exceed `printLevel`, 8 only with `packetTrace`; a
// passing text is raised as the framework's info, debug or trace event.
void raiseText(EvtPri priority, int32_t printLevel, bool packetTrace, const char* format, va_list args);

// The next state of a layer or interface in `current` that moves toward
// `wanted`: from uninitialized to testing once the self test says more;
// from down to testing unless down is wanted; from testing to the self
// test's state, or down; from up to the wanted state.
template <class SelfTest>
LayerState nextState(LayerState current, LayerState wanted, SelfTest selfTest) {
  switch (current) {
    case kUninitialized: return selfTest() == kUninitialized ? kUninitialized : kTesting;
    case kDown: return wanted == kDown ? kDown : kTesting;
    case kTesting: return wanted == kDown ? kDown : selfTest();
    default: return wanted;
  }
}

// Fills the configuration row of `index` (every other field cleared): the
// admin mode, the print level, the link trap (1 on, 2 off), promiscuous
// mode off, packet trace, and the MTU when given.
void fillIfCfgRow(if_cfgTable& row, LayerIfIndex index, uint8_t admin, int32_t printLevel, uint8_t linkTrap,
                  uint8_t packetTrace, const uint32_t* mtu);

// A table object on the layer's agent, bound to the layer and `lif`.
template <class T>
std::unique_ptr<T> makeTable(Layer& layer, LayerIf* lif) {
  return std::make_unique<T>(layer.l_agent(), layer, lif);
}

// The row value of a MAC address.
inline cairn::cairn_MacAddress_t toMacAddress(const LcmMac& mac) {
  cairn::cairn_MacAddress_t value;
  std::copy(std::begin(mac.octets), std::end(mac.octets), value.octets);
  return value;
}

// Writes the if_stack_cfg row (hi, lo) through the broker, or with `clear`
// removes it; the object keeps its key `hi` for its registration.
void writeStackRow(if_stack_cfgTable& table, LayerIfIndex hi, LayerIfIndex lo, bool clear);

// The same for a layer or an interface whose replay of the table may not be
// in yet (`replayed`): until then the broker may not know the table, and
// refuses a row, which is lost; so the row waits in `held` and is written,
// with the others in their order, by writeHeldStackRows at the replay's end.
void writeStackRowOnceReplayed(if_stack_cfgTable& table, LayerIfIndex hi, LayerIfIndex lo, bool clear, bool replayed,
                               std::vector<std::pair<LayerIfIndex, bool>>& held);
void writeHeldStackRows(if_stack_cfgTable& table, LayerIfIndex hi, std::vector<std::pair<LayerIfIndex, bool>>& held);

// Asks for the replay of the stored rows that match the table's keys; the
// agent completes it with an LCM_cairnInited of `index` and the table's
// handle (the replay goes without when no buffer can be had).
void replayWithNotice(cairn::em_Table& table, LayerIfIndex index);

}  // namespace strata
