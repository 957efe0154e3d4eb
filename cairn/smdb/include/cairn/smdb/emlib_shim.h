// emlib_shim_t: a management application's table, served by one of its
// iterators, as a table of the management agent.
//
// Ordinary load modules own tables through the agent library (embmgt/):
// they register their rows with the broker and answer the broker's row
// requests. A management application (the web server, the SNMP agent, the
// RMON monitor) keeps its tables as smdb_iterator subclasses instead. The
// shim registers such a table with the application's agent and, when the
// broker routes a request for it, runs the request on the iterator and
// answers exactly as an owner does.
//
// The shim and its iterator belong to the process that runs the agent; the
// agent hands it one request at a time.
#pragma once

#include <cstdint>

#include "cairn/embmgt/em_table.h"
#include "cairn/embmgt/em_types.h"

namespace cairn {

class smdb_iterator;

class emlib_shim_t : public em_TableCB {
 public:
  // Adds the table of `properties` to the agent `library` (a handle that
  // must not be 0: a fatal assertion) and serves it with `iterator`, which
  // the caller keeps alive as long as the shim.
  emlib_shim_t(uint32_t library, const em_TableProps_t* properties, smdb_iterator* iterator);
  // Withdraws every registration of the shim.
  ~emlib_shim_t() override;
  emlib_shim_t(const emlib_shim_t&) = delete;
  emlib_shim_t& operator=(const emlib_shim_t&) = delete;

  // Registers all rows of the table for the vSwitch/vRouter `subRealm`,
  // with the agent's option `replay`. 0, or 33 for an unknown table.
  cairn_err registerRows(uint32_t subRealm, em_RegType_t type, bool replay);
  cairn_err deregisterRows(uint32_t subRealm, em_RegType_t type);
  // Has the broker replay every stored row of the table into it; the agent
  // takes the completion signal (a pointer to null for none). 0, 33, 41.
  cairn_err replay(cairn_Signal_t** completion, uint32_t subRealm, em_RegType_t type);

  // Serves one request of the broker (get, next, create, modify, delete,
  // externalize, upgrade): the request header fills the iterator's
  // environment, its fields the iterator's row, and the operation's result
  // comes back in *response with the row (only its reserved items on a
  // failure): 35 when the fields do not decode, 36 for an operation the
  // table does not serve, the iterator's result otherwise. No answer when
  // the request asks for none (flag 0x0008) or memory runs out. The request
  // stays the agent's: false.
  bool operator()(cairn_Signal_t* request, cairn_Signal_t** response) override;

  uint32_t tableIndex() const { return tableIndex_; }

 private:
  cairn_err run(uint32_t number, bool stored, bool replayed);
  cairn_Signal_t* answer(cairn_err result);

  uint32_t library_;
  const em_TableProps_t* properties_;
  smdb_iterator* iterator_;
  uint32_t tableIndex_;
};

}  // namespace cairn
