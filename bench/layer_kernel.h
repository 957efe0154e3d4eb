// The kernel the layer benchmarks run their layers on: a fresh standalone
// kernel with the card, the name server, the fake broker and an event sink.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "ose/ose.h"

namespace cairn::test {
class FakeBroker;
}

namespace bench {

// Runs `body` as a process of a fresh kernel (its box root `root`, none
// when empty; on a virtual clock when `virtualClock`, so that the layers'
// timers expire as soon as every process waits); the broker keeps if_cfg,
// if_stack_cfg and the further `tables` (name and key count).
void in_layer_kernel(const std::function<void()>& body, std::initializer_list<std::pair<const char*, int>> tables = {},
                     const std::string& root = {}, bool virtualClock = false);

// The broker of the running kernel, for a body that declares tables of its
// own or sends it row requests.
cairn::test::FakeBroker& kernel_broker();

// Sends a new 4-byte signal `number` to `to`.
void send_new(ose::SIGSELECT number, ose::PROCESS to);
// Receives the next signal `number` and frees it.
void take(ose::SIGSELECT number);

}  // namespace bench
