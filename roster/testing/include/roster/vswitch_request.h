// A vSwitch asked of the broker as an operator's management application
// asks it: the box test's peer and the vSwitch benchmark's client.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace roster::box_test {

// A request for the vSwitch `name` (of id `index`) to the broker: its
// result in the low byte, the vSwitch's id above it (all ones: no answer
// within 120 s).
inline uint32_t vSwitchRequest(ose::SIGSELECT number, const std::string& name, uint32_t index) {
  const cairn::smdb_table* table = cairn::smdb_table::lookupTableByName("subscriberConfig");
  if (!table) return ~0u;
  cairn::cairn_SignalBuffer b;
  b.putTag(256);
  toSignal(cairn::cairn_NamedIndex_t(index, name.c_str()), b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  ose::put32(sig, cairn::kSigNo, number);
  ose::put32(sig, cairn::kSigVersion, cairn::CAIRN_SIG_VERSION);
  ose::put32(sig, cairn::kSubRealm, 0);
  ose::put32(sig, cairn::kRequestId, number);
  ose::put32(sig, cairn::kEnvWord, ose::current_process());
  ose::put32(sig, cairn::kTableId, table->signalId());  // learnt by the first rows asked
  ose::put32(sig, cairn::kTableVersion, table->version());
  ose::put16(sig, cairn::kFlags, 0);
  cairn::cairn_send(&sig, cairn::broker_pid);
  const ose::SIGSELECT answers[] = {1, cairn::CAIRN_RESPONSE};
  ose::SIGNAL* answer = ose::receive_w_tmo(120000, answers);
  if (!answer) return ~0u;
  uint32_t id = 0;
  cairn::cairn_SignalBuffer fields(answer, false);
  cairn::cairn_NamedIndex_t key;
  if (fields.seek(256) && fromSignal(key, fields)) id = key.index;
  const uint32_t result = ose::get32(answer, cairn::kResult);
  ose::free_buf(&answer);
  return id << 8 | (result & 0xFF);
}

}  // namespace roster::box_test
