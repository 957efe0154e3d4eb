#include "cairn/snmp/security/sec_profile.h"

namespace cairn {

snmpSecProfile::snmpSecProfile(const asnStrObj<unsigned char, 4>& name, uint32_t model, uint32_t level,
                               const cairn_env* env)
    : securityName(name), model_(model), level_(level), env_(const_cast<cairn_env*>(env)) {}

}  // namespace cairn
