// A broker of the tests' own, for the management applications' build: a
// process under the broker's name that answers the greeting and the
// table-id query, answers every table registration (recording its request
// id), and hands every row request to the test.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "ose/ose.h"

namespace cairn::test {

class PeerBroker {
 public:
  // Starts the process `name`.
  explicit PeerBroker(const char* name = "CAIRNBroker:255.0");

  // The ids the table-id query answers, by table name (others: 33).
  std::map<std::string, uint32_t> ids;
  // Serves one row request: leaves its answer in the signal (answer() below
  // makes one), or clears it to answer nothing. Null: 0 without a row.
  std::function<void(cairn_Signal_t*& request)> onRow;
  // The greeting goes unanswered and the process ends.
  bool dieAtHello = false;
  // What came, by number, and the table ids the row requests named.
  std::map<ose::SIGSELECT, int> received;
  std::vector<uint32_t> tableIds;
  // The request ids of the registrations, in order.
  std::vector<uint32_t> registered;

  ose::PROCESS pid = 0;
};

// Greets the system-wide broker "CAIRNBroker:255.0" as a process of the
// system-wide instance of an application.
void greet_system_broker();

// Replaces a request by its answer: `result` and the fields `fill` writes.
void answer(cairn_Signal_t*& request, uint32_t result, const std::function<void(cairn_SignalBuffer&)>& fill = {});

}  // namespace cairn::test
