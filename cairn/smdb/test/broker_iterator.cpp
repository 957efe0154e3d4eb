// The tests' broker client.
#include "broker_iterator.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

cairn_err broker_iterator::request(ose::SIGSELECT number) {
  cairn_SignalBuffer b;
  if (!toSignal(b)) return CAIRN_RESOURCE_LIMIT;
  cairn_Signal_t* sig = b.signalBuffer();
  if (!sig) return CAIRN_RESOURCE_LIMIT;
  CairnHeader header;
  cairn_env::setupCairnHeader(header, env());
  ose::put32(header.bytes, CairnHeader::kRequestId, uint32_t(++requests));
  ose::put32(header.bytes, CairnHeader::kOrigin, ose::current_process());
  ose::put32(header.bytes, CairnHeader::kTableId, table().id());
  ose::put32(header.bytes, CairnHeader::kTableVersion, table().version());
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kSubRealm, header.bytes, CairnHeader::kBytes);
  ose::put32(sig, kSigNo, number);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  cairn_send(&sig, broker_);

  cairn_Signal_t* answer = nullptr;
  const ose::SIGSELECT response[] = {1, CAIRN_RESPONSE};
  if (cairn_receive_w_tmo(5000, response, &answer) != CAIRN_SUCCESS || !answer) return CAIRN_NOT_RESPONDING;
  const cairn_err result = ose::get32(answer, kResult);
  const auto* bytes = reinterpret_cast<const unsigned char*>(answer);
  const bool decoded = fromSignal(bytes + kArea, ose::get32(answer, kAreaLength));
  cairn_free_buf(&answer);
  return decoded ? result : this->result();
}

cairn_err broker_iterator::get_imp() { return request(CAIRN_GET); }
cairn_err broker_iterator::next_imp() { return request(CAIRN_NEXT); }
cairn_err broker_iterator::nextseq_imp() { return request(CAIRN_NEXT); }
cairn_err broker_iterator::create_imp() { return request(CAIRN_CREATE); }
cairn_err broker_iterator::modify_imp() { return request(CAIRN_MODIFY); }
cairn_err broker_iterator::remove_imp() { return request(CAIRN_DELETE); }

}  // namespace cairn::test
