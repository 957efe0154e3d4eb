// Test support: the table layer's routing of the entry signals.
#include "duza/mgmt/osm_table_router.h"

#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// The signals of one kind and its entry's handlers.
template <class E>
struct Handlers {
  ose::SIGSELECT add, del, deactivate, closure;
  void (E::*onAdd)(ose::SIGNAL**);
  bool (E::*onDelete)(ose::SIGNAL**);
  void (E::*onDeactivate)(ose::SIGNAL**);
  bool (E::*onClosure)(ose::SIGNAL**);
};

template <class E, class M>
bool routeTo(M& map, const Handlers<E>& h, ose::SIGNAL** sig, TableRouter& router) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number != h.add && number != h.del && number != h.deactivate && number != h.closure) return false;
  const uint32_t id = ose::get32(*sig, number == h.closure ? kOoClosureId : 8);
  E* entry = static_cast<E*>(map.find(id));
  if (number == h.add && entry == nullptr) {
    entry = map.template add<E>(id);
    entry->initTableEntryData(sig, &router.registry, &router.tables, 0, router.epoch);
  }
  if (entry == nullptr) return true;
  bool erase = false;
  if (number == h.add) (entry->*h.onAdd)(sig);
  if (number == h.deactivate) (entry->*h.onDeactivate)(sig);
  if (number == h.del) erase = (entry->*h.onDelete)(sig);
  if (number == h.closure) erase = (entry->*h.onClosure)(sig);
  if (erase) map.erase(id);
  return true;
}

using Vs = osmcairntable_VirtualServiceEntry;
using Qp = osmcairntable_RequestPolicyEntry;
using Pp = osmcairntable_ResponsePolicyEntry;
using Sg = osmcairntable_ServiceGroupEntry;
const Handlers<Vs> kVs = {OA_VSAD,
                          OA_VSDL,
                          OA_VSDE,
                          OO_VSCL,
                          &Vs::virtSvcAdd,
                          &Vs::virtSvcDelete,
                          &Vs::virtSvcDeactivate,
                          &Vs::virtSvcClosure};
const Handlers<Qp> kQp = {OA_QPAD,
                          OA_QPDL,
                          OA_QPDE,
                          OO_QPCL,
                          &Qp::requestPolicyAdd,
                          &Qp::requestPolicyDelete,
                          &Qp::requestPolicyDeactivate,
                          &Qp::requestPolicyClosure};
const Handlers<Pp> kPp = {OA_PPAD,
                          OA_PPDL,
                          OA_PPDE,
                          OO_PPCL,
                          &Pp::responsePolicyAdd,
                          &Pp::responsePolicyDelete,
                          &Pp::responsePolicyDeactivate,
                          &Pp::responsePolicyClosure};
const Handlers<Sg> kSg = {
    OA_SGAD, OA_SGDL, OA_SGDE, OO_SGCL, &Sg::svcGrpAdd, &Sg::svcGrpDelete, &Sg::svcGrpDeactivate, &Sg::svcGrpClosure};

}  // namespace

void TableRouter::route(ose::SIGNAL** sig) {
  routeTo(tables.virtualServices, kVs, sig, *this) || routeTo(tables.requestPolicies, kQp, sig, *this) ||
      routeTo(tables.responsePolicies, kPp, sig, *this) || routeTo(tables.serviceGroups, kSg, sig, *this);
}

}  // namespace duza::test
