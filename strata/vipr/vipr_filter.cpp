// The management port's access filter: the rules of the access list bound
// in the packet's direction, in index order, the first that matches and is
// not overlapped deciding, as the network processor decides for the data
// interfaces; a packet that none matches is denied.

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_path_evt.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

bool ViprDnlink::vdl_filterPdu(ose::SIGNAL* pdu, uint32_t src, uint32_t dst, bool inbound) {
  if (!vdl_isMgmtPort()) return false;
  Acl* acl = vdl_aclSlot(inbound);
  // A frame without a whole header has nothing to match: the receive
  // checks drop it.
  if (!acl || !acl->enabled() || !holds(pdu, kHeader) || !holds(pdu, headerLength(pdu))) return false;
  const char* direction = inbound ? "inbound" : "outbound";
  if (AclRule* rule = acl->firstMatch(ip(pdu), length(pdu), src, dst)) {
    ++rule->mgmtHits(inbound);
    if (lif_printLevel >= 7)
      loadmod::genevent(&vipr_evt_acl_rule_applied, acl->name(), direction, rule->index, lif_nameStr());
    return rule->descr.denies();
  }
  if (lif_printLevel >= 7) loadmod::genevent(&vipr_evt_acl_default_rule_applied, acl->name(), direction, lif_nameStr());
  return true;
}

}  // namespace strata
