// The key-pair table.

#include "tessera/tessera_keypairs.h"

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera/tessera_signals.h"

namespace tessera {

using namespace cairn;

void tessera_tableHandlerCalled(uint8_t subscriber, const char* text) {
  loadmod::genevent_s(&tessera_TableHandlerCalled, subscriber, text);
}

cairn_err tessera_keypairsTable::create_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "tessera_keypairsTable::create_imp() called\n");
  if (!isPresent(onbox_fx)) {
    flagField(onbox_fx);
    return CAIRN_INVALID_FIELD;
  }
  if (!isPresent(algo_fx) || !valid_algo()) {
    flagField(algo_fx);
    return CAIRN_INVALID_FIELD;
  }
  if (!isPresent(key_len_fx) || !valid_key_len()) {
    flagField(key_len_fx);
    return CAIRN_INVALID_FIELD;
  }
  if (isPresent(pubkey_type_fx) && !valid_pubkey_type()) {
    flagField(pubkey_type_fx);
    return CAIRN_INVALID_FIELD;
  }
  const std::vector<uint8_t>* caFields[kTesseraCaSlots] = {&ca_cert0, &ca_cert1, &ca_cert2, &ca_cert3, &ca_cert4};
  tessera_field caCerts[kTesseraCaSlots];
  for (int slot = 0; slot < kTesseraCaSlots; ++slot)
    caCerts[slot] = isPresent(ca_cert0_fx + unsigned(slot)) ? caFields[slot] : nullptr;
  const tessera_rc rc =
      tessera_loadRow(getSubscriber(), key_id.index, onbox, algo, key_len,
                      isPresent(pubkey_type_fx) ? pubkey_type : uint32_t(TESSERA_PKTYPE_NONE),
                      isPresent(privkey_fx) ? &privkey : nullptr, isPresent(pubkey_fx) ? &pubkey : nullptr, caCerts);
  switch (rc) {
    case TESSERA_OK: return CAIRN_SUCCESS;
    case TESSERA_NAME_EXISTS: return CAIRN_DUPLICATE_ENTRY;
    case TESSERA_CORRUPT: flagField(privkey_fx); return CAIRN_INVALID_FIELD;
    default: return CAIRN_RESOURCE_LIMIT;
  }
}

cairn_err tessera_keypairsTable::remove_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "tessera_keypairsTable::remove_imp() called\n");
  ose::SIGNAL* request = tessera_kalloc(TesseraRequest::kSize, tessera_DeleteKeyPairSig);
  ose::put32(request, TesseraRequest::kWord, TesseraRequest::kWordValue);
  ose::put32(request, TesseraRequest::kTag, 1);
  ose::put8(request, TesseraRequest::kVSwitch, getSubscriber());
  ose::put8(request, TesseraRequest::kName, 0);
  ose::put16(request, TesseraRequest::kIndex, uint16_t(key_id.index));
  ose::SIGNAL* reply = tessera_handleDeleteKeyPair(request, true);
  const uint32_t result = ose::get32(reply, TesseraDeleteAnswer::kResult);
  ose::free_buf(&request);
  ose::free_buf(&reply);
  return result == TESSERA_NO_ROW ? CAIRN_NO_ENTRY : CAIRN_SUCCESS;
}

cairn_err tessera_keypairsTable::modify_imp() {
  tessera_tableHandlerCalled(getSubscriber(), "tessera_keypairsTable::modify_imp() called (shouldn't happen!!!)\n");
  return CAIRN_SUCCESS;
}

}  // namespace tessera
