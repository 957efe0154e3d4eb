#include "cairn/snmp/snmp/snmp_stats.h"

#include <memory>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/snmp_events.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace cairn {

namespace snmpStatOids {

// The standard objects' identifiers, by statistics type.
const unsigned int UnKwnSecMod[] = {1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0};
const unsigned int InvMsgs[] = {1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0};
const unsigned int UnkwnPDU[] = {1, 3, 6, 1, 6, 3, 11, 2, 1, 3, 0};
const unsigned int UnSupSecLvl[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0};
const unsigned int UnKwnSecUserName[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const unsigned int NotInTimeWindows[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
const unsigned int UnKwnUserName[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
const unsigned int UnKwnEngId[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const unsigned int DecryptErr[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};
const unsigned int AuthError[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0};
const unsigned int UnKnowContexts[] = {1, 3, 6, 1, 6, 3, 12, 1, 5, 0};
const unsigned int UnavailblContexts[] = {1, 3, 6, 1, 6, 3, 12, 1, 4, 0};
const unsigned int IncomingPkts[] = {1, 3, 6, 1, 2, 1, 11, 1, 0};
const unsigned int IncomingBadVersions[] = {1, 3, 6, 1, 2, 1, 11, 3, 0};
const unsigned int IncomingBadCommunityNames[] = {1, 3, 6, 1, 2, 1, 11, 4, 0};
const unsigned int IncomingBadCommunityUses[] = {1, 3, 6, 1, 2, 1, 11, 5, 0};
const unsigned int InAsnParseErrs[] = {1, 3, 6, 1, 2, 1, 11, 6, 0};
const unsigned int SilentEngineDrops[] = {1, 3, 6, 1, 2, 1, 11, 31, 0};
const unsigned int ProxyEngineDrops[] = {1, 3, 6, 1, 2, 1, 11, 32, 0};

}  // namespace snmpStatOids

namespace {

struct Identifier {
  const unsigned int* ids;
  unsigned int bytes;
};
template <size_t N>
constexpr Identifier id(const unsigned int (&ids)[N]) {
  return {ids, unsigned(N * sizeof(unsigned int))};
}

using namespace snmpStatOids;
const Identifier kIdentifiers[snmpStats::count] = {
    id(UnKwnSecMod),
    id(InvMsgs),
    id(UnkwnPDU),
    id(UnSupSecLvl),
    id(UnKwnSecUserName),
    id(NotInTimeWindows),
    id(UnKwnUserName),
    id(UnKwnEngId),
    id(DecryptErr),
    id(AuthError),
    id(UnKnowContexts),
    id(UnavailblContexts),
    id(IncomingPkts),
    id(IncomingBadVersions),
    id(IncomingBadCommunityNames),
    id(IncomingBadCommunityUses),
    id(InAsnParseErrs),
    id(SilentEngineDrops),
    id(ProxyEngineDrops),
};

// Where a report reads each counter: the agent's statistics table and its
// field; types 12 to 18 have none (their reports carry 0).
struct Source {
  const char* table;
  unsigned field;
};
const Source kSources[12] = {
    {"snmpMPDStats", 0}, {"snmpMPDStats", 1}, {"snmpMPDStats", 2},      {"usmStats", 0},
    {"usmStats", 2},     {"usmStats", 1},     {"usmStats", 2},          {"usmStats", 3},
    {"usmStats", 5},     {"usmStats", 4},     {"snmpTargetObjects", 2}, {"snmpTargetObjects", 1},
};

// The 32-bit field of the table's one row, read without a request
// environment; 0 when the row cannot be read or lacks the field.
uint32_t readCounter(const Source& s) {
  std::unique_ptr<smdb_iterator> it = snmpTableIterator(s.table);
  return it && it->get() ? fieldWord(it->row(), s.field) : 0;
}

}  // namespace

snmpStats::snmpStats() {
  for (unsigned t = 0; t < count; ++t) {
    counters_[t].oid = kIdentifiers[t].ids;
    counters_[t].oidSize = kIdentifiers[t].bytes;
    byType_[t] = &counters_[t];
  }
}

uint32_t* snmpStats::counter(unsigned int type) { return type < count ? &byType_[type]->value : &spare_.value; }

const snmpStats::Counter& snmpStats::record(unsigned int type) const { return type < count ? *byType_[type] : spare_; }

// Only the agent and the notification process of the snmp load module call
// this: the agent's handler takes signal 0x2800 from no other process.
void IncrementSnmpStat(unsigned int type) {
  ose::PROCESS agent = 0;
  if (!ose::hunt(snmpAgentProcess, 0, &agent, nullptr)) {
    loadmod::genevent(&snmpevt_generic_debug, "Couldn't allocate a signal. Counter not incremented.");
    return;
  }
  ose::SIGNAL* sig = utils::kalloc(SNMP_STAT_INCR_SIZE, SNMP_STAT_INCR);
  if (!sig) return;
  ose::put32(sig, SNMP_STAT_INCR_TYPE, type);
  ose::send(&sig, agent);
}

void snmpStatusInfo::GetVarBind(snmpStats::Type type, snmpVarBind& b) {
  if (type >= snmpStats::count) return;
  const uint32_t value = type < 12 ? readCounter(kSources[type]) : 0;
  b.name.newValue(kIdentifiers[type].ids, kIdentifiers[type].bytes);
  b.value.setUnsigned(value, COUNTER32);
}

}  // namespace cairn
