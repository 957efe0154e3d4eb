// The security models' helpers for a configured SNMP user.

#include <memory>
#include <string>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/security/agent_services.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/snmp/transport.h"

namespace cairn {

namespace {

// The row's vRouter index; all ones when it names none or did not resolve.
uint32_t vrouterOf(const smdb_row& row) {
  if (!row.haveField(kUserVRouter)) return NamedIndex::kNoIndex;
  // The cast is unchecked: it relies on this column holding a NamedIndex.
  return static_cast<const NamedIndex*>(row.value(kUserVRouter))->index();
}

bool isVSwitchProfile(const std::string& profile) { return profile == "vSwitchAdmin" || profile == "vSwitchOperator"; }

}  // namespace

// A stored address of 0 admits every source, and so does a mask of 0, since both sides then become
// 0. A mask of 0xFFFFFF00 compares the top 24 bits, so senders differing only in the last byte
// pass.
bool snmpSecurityModel::srcAddressOk(const snmpTransportMap& transport, const smdb_iterator& user) {
  const uint32_t address = fieldWord(user.row(), kUserAddress, 0);
  const uint32_t mask = fieldWord(user.row(), kUserMask, 0xFFFFFFFF);
  return address == 0 || (mask & address) == (mask & transport.MsgAddress());
}

void snmpSecurityModel::setupProfile(snmpTransportMap& transport, const smdb_iterator& user, refp<cairn_env>& env,
                                     const asnObj& name, const char* method) {
  const smdb_row& row = user.row();
  // The name is counted bytes, so it is copied to get the terminator that c_str() supplies.
  const std::string userName(reinterpret_cast<const char*>(name.data()), name.length());
  // This has to precede the vSwitch test below, which reads env->profile.
  env->set_profile(userName.c_str(), "snmp", method, transport.Identify(),
                   profileEnum2profileString(fieldWord(row, kUserProfile)));
  // Kept apart from realm, so the vSwitch byte still comes from the user's own row when realm is
  // overridden.
  const uint32_t own = vrouterOf(row);
  uint32_t realm = own;
  if (!isVSwitchProfile(env->profile)) OverrideUserVrouter(transport.GetDstAddress(), realm);
  // The vSwitch is bits 8 to 15 of the index. Own index 0x0203 with no override gives subRealm
  // 0x02000203; with realm overridden to 0x0105 it gives 0x02000105. A user without a vrouter and
  // no override gets 0xFF00FFFF.
  const uint32_t vSwitch = own == NamedIndex::kNoIndex ? 0xFF : (own >> 8) & 0xFF;
  env->subRealm = (vSwitch << 24) | (realm & 0xFFFF);
}

std::unique_ptr<smdb_iterator> snmpSecurityModel::configuredUser(const asnObj& name, uint32_t method) {
  std::unique_ptr<smdb_iterator> user = snmpTableIterator("snmpusers");
  // Both key fields must be set before get() looks the row up; a failure at any step ends in a
  // null result, so callers test just the pointer.
  const bool found = user && user->row().fromBytes(kUserName, smdb_bytes(name.data(), int(name.length()), false)) &&
                     user->row().fromBytes(kUserMethod, smdb_bytes::number(method)) && user->get();
  if (!found) user.reset();
  return user;
}

}  // namespace cairn
