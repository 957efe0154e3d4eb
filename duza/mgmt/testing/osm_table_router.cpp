// Test support: the table layer's routing of the virtual-service signals.
#include "duza/mgmt/osm_table_router.h"

#include "duza/mgmt/osm_signals.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"

namespace duza::test {

void TableRouter::route(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const uint32_t id = ose::get32(*sig, number == OO_VSCL ? kOoClosureId : OsmVsAdd::kIndex);
  osmcairntable_VirtualServiceEntry* entry = tables.virtualServices.find(id);
  if (number == OA_VSAD && entry == nullptr) {
    entry = tables.virtualServices.add(id);
    entry->initTableEntryData(sig, &registry, &tables, 0, epoch);
  }
  if (entry == nullptr) return;
  bool erase = false;
  if (number == OA_VSAD) entry->virtSvcAdd(sig);
  if (number == OA_VSDE) entry->virtSvcDeactivate(sig);
  if (number == OA_VSDL) erase = entry->virtSvcDelete(sig);
  if (number == OO_VSCL) erase = entry->virtSvcClosure(sig);
  if (erase) tables.virtualServices.erase(id);
}

}  // namespace duza::test
