// The policy engine's image of the subscriber's policy memory: what the
// configuration writes into the DLE is mirrored here, so the fast path's own
// evaluation sees the programs and PE blocks the engine holds.
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "loadmod/event.h"

#include <cstring>

namespace duza {

void OPE::setDleMemSubscr(uint32_t base, uint32_t length) {
  policyBase_ = base;
  policyLength_ = length < kPolicyImageBytes ? length : kPolicyImageBytes;
  policyImage_.assign(policyLength_ == 0 ? 0 : kPolicyImageBytes, 0);
}

bool OPE::writeMem(uint32_t address, const void* data, uint32_t length) {
  const char* refusal = nullptr;
  if (policyLength_ == 0) {
    refusal = "Policy memory bas address not initialized";
  } else if (address < policyBase_) {
    refusal = "attempt to write before policy memory base address";
  } else if (uint64_t(address) - policyBase_ + length > policyLength_) {
    refusal = "attempt to write beyond end of policy memory";
  }
  if (refusal != nullptr) {
    loadmod::genevent(&duza_spe_policy_write_error, address, refusal);
    return false;
  }
  std::memcpy(policyImage_.data() + (address - policyBase_), data, length);
  return true;
}

uint8_t OPE::policyByte(uint32_t address) const {
  if (address < policyBase_ || uint64_t(address) - policyBase_ >= policyLength_) return 0;
  return policyImage_[address - policyBase_];
}

}  // namespace duza
