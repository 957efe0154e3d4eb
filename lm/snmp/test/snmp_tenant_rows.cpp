// The rows module of the agent's vSwitch box check: "tenantRows" owns the
// rows of snmpTenantRows in every vSwitch (one registration for all) and
// answers gets and nexts from the vSwitch of the request: vSwitch n has the
// rows 1 to n + 1, each the text "vSwitch <n> row <i>".

#include <string>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "snmp_tenant_rows_schema.h"
#include "utils/dispatch.h"

namespace {

class TenantRows : public snmp_tenant::snmpTenantRowsBaseTable {
 public:
  explicit TenantRows(cairn::em_Lib* agent) : snmpTenantRowsBaseTable(agent, cairn::OWNER, cairn::kWildcardSubRealm) {}

 protected:
  cairn::cairn_err get_imp() override { return load(index); }
  // The row after the key given; the agent's first next of a walk gives
  // the lowest number.
  cairn::cairn_err next_imp() override { return load(isPresent(index_fx) && index > 0 ? int64_t(index) + 1 : 1); }

 private:
  // Row `row` of the request's vSwitch, if it has one.
  cairn::cairn_err load(int64_t row) {
    const int vSwitch = getSubscriber();
    if (row < 1 || row > vSwitch + 1) return cairn::CAIRN_NO_ENTRY;
    set_index(int32_t(row));
    set_text("vSwitch " + std::to_string(vSwitch) + " row " + std::to_string(row));
    return cairn::CAIRN_SUCCESS;
  }
};

void rows_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  cairn::em_Lib* agent = cairn::em_Lib::fromHandle(cairn::em_Init(dispatcher, 0, nullptr));
  TenantRows rows(agent);
  rows.registerRows();
  // Each signal goes to the agent's handlers; one without any is freed.
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!utils::dispatch_Offer(dispatcher, &sig)) ose::free_buf(&sig);
  }
}

}  // namespace

VAZI_POCDEF(rows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "tenantRows", "1.0", 0, rows_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
