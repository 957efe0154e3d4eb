// The owners of the served rows, the probe and the trace of the tests and benchmarks that run table
// commands beside the real broker, and the iterator factory that sends one
// process's row requests to that broker.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ami_served_schema.h"
#include "ose/ose.h"

namespace cairn::test {

// Serves the rows from a map. It refuses to change or remove the row
// "locked", naming the document's message for it.
class ServedOwner : public amiServedBaseTable {
 public:
  using amiServedBaseTable::amiServedBaseTable;

  struct Row {
    uint32_t size = 0;
    std::string note;
    bool operator==(const Row&) const = default;
  };
  std::map<std::string, Row> rows;

  static constexpr uint8_t kRowLocked = 2;  // the table's second message

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  cairn_err load(std::map<std::string, Row>::const_iterator it);
  bool refused();
};

// Probes a host: its replies and a summary, the results the command
// prints; no replies from the host "silent" (the document's message).
class ProbeOwner : public amiServedProbeBaseTable {
 public:
  using amiServedProbeBaseTable::amiServedProbeBaseTable;

  static constexpr uint8_t kNoReplies = 2;  // the table's second message
  std::vector<std::string> probed;

 protected:
  cairn_err create_imp() override;
};

// Traces the host its key names, which no get finds (an action has no
// rows): the hosts traced, each answered with its name's length in hops.
class TraceOwner : public amiServedTraceBaseTable {
 public:
  using amiServedTraceBaseTable::amiServedTraceBaseTable;

  std::vector<std::string> traced;

 protected:
  cairn_err create_imp() override;
};

// While it lives, the iterators that `client` makes send their requests to
// `broker`; every other process's (the broker's own rows: the load module
// has one factory) are made as before.
class broker_route {
 public:
  explicit broker_route(ose::PROCESS broker, ose::PROCESS client = 0);
  ~broker_route();
  broker_route(const broker_route&) = delete;
  broker_route& operator=(const broker_route&) = delete;

  // The process whose requests go to the broker, when it is known later.
  static void route(ose::PROCESS client);
};

}  // namespace cairn::test
