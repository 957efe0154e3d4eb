// The owners of the ping and traceroute tables.

#include "strata/vipr/vipr_ping_tables.h"

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ip_schema.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_ping.h"
#include "utils/dbg.h"
#include "vipr_pdu.h"

namespace strata {
namespace {

using cairn::cairn_err;

// The traceroute tables' messages.
constexpr uint8_t ERR_BAD_HOST = 2, ERR_TTL_ORDER = 3, WARN_SIZE = 4, ERR_BAD_SOURCE = 5, CONFIRM_MAX_TTL = 6;
// Web traceroutes above this many hops are confirmed first.
constexpr uint32_t kWebMaxTTL = 10;

// Copies the fields present in a ping row over the defaults.
template <class Row>
PingParams pingParams(const Row& row) {
  PingParams p;
  if (row.isPresent(Row::host_fx)) p.host = row.host;
  if (row.isPresent(Row::count_fx)) p.count = row.count;
  if (row.isPresent(Row::size_fx)) p.size = uint16_t(row.size);
  if (row.isPresent(Row::timeout_fx)) p.timeout = row.timeout;
  if (row.isPresent(Row::ttl_fx)) p.ttl = uint8_t(row.ttl);
  if (row.isPresent(Row::tos_fx)) p.tos = uint8_t(row.tos);
  if constexpr (requires { row.pattern; }) {
    if (row.isPresent(Row::incrSize_fx)) p.incrSize = uint16_t(row.incrSize);
    if (row.isPresent(Row::dontFrag_fx)) p.dontFrag = row.dontFrag;
    if (row.isPresent(Row::validate_fx)) p.validate = row.validate;
    if (row.isPresent(Row::pattern_fx)) p.pattern = row.pattern;
    if (row.isPresent(Row::srcAddr_fx)) p.srcAddr = row.srcAddr;
  }
  return p;
}

template <class Row>
TraceRtParams traceRtParams(const Row& row) {
  TraceRtParams p;
  if (row.isPresent(Row::host_fx)) p.host = row.host;
  if (row.isPresent(Row::srcAddr_fx)) p.srcAddr = row.srcAddr;
  if (row.isPresent(Row::timeout_fx)) p.timeout = row.timeout;
  if (row.isPresent(Row::count_fx)) p.count = uint8_t(row.count);
  if (row.isPresent(Row::minTTL_fx)) p.minTTL = uint8_t(row.minTTL);
  if (row.isPresent(Row::maxTTL_fx)) p.maxTTL = uint8_t(row.maxTTL);
  if (row.isPresent(Row::port_fx)) p.port = uint16_t(row.port);
  if (row.isPresent(Row::size_fx)) p.size = uint16_t(row.size);
  return p;
}

// A codec bound to the IP layer it belongs to.
template <class Codec>
class PingTable : public Codec {
 public:
  PingTable(Vipr& layer, cairn::em_RegType_t type, uint32_t subRealm)
      : Codec(layer.l_agent(), type, subRealm), layer_(layer) {}

 protected:
  // The layer's sessions, when it is an IP layer with the engines' tables.
  PingTbl* pings() const { return ip() ? dynamic_cast<PingTbl*>(&layer_.pingTbl()) : nullptr; }
  TraceRtTbl* traces() const { return ip() ? dynamic_cast<TraceRtTbl*>(&layer_.traceRtTbl()) : nullptr; }
  bool ip() const { return layer_.l_ifIndex().layerType() == kIp; }
  // The vRouter of the request, or the agent's own outside one.
  uint32_t requestRealm() const {
    return (this->currentRequest_ ? ose::get32(this->currentRequest_, cairn::kSubRealm) : this->getSubscriberRealm()) &
           0xFF;
  }
  bool ownRealm() const { return ip() && requestRealm() == layer_.l_vRouter(); }
  ose::PROCESS requester() const {
    return this->currentRequest_ ? ose::get32(this->currentRequest_, cairn::kEnvWord) : 0;
  }
  // The request, taken away from the agent library: the table answers it
  // itself, once.
  ose::SIGNAL* takeRequest() {
    ose::SIGNAL* request = this->currentRequest_;
    this->currentRequest_ = nullptr;
    return request;
  }

  // A command-line create: the requester hears at once that messages
  // follow, then the session's lines; a session that could not start ends
  // the output with its status. The requester's earlier session ends
  // first, so that its last message closes its own command's output.
  template <class Sessions, class Start>
  cairn_err startCommandLine(Sessions& sessions, Start start) {
    const ose::PROCESS pid = requester();
    sessions.killByMgmtPid(pid);
    ose::SIGNAL* request = takeRequest();
    this->sendResponse(&request, cairn::CAIRN_APP_MESSAGES);
    const uint32_t result = start(pid);
    if (result != cairn::CAIRN_APP_MESSAGES)
      cairn::em_appPushMessage(layer_.l_emHandle(), pid, "", cairn_err(result), 0);
    if (request) ose::free_buf(&request);
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  // A web create: the session keeps the request and answers it when it
  // ends, also when that is at once.
  template <class Start>
  cairn_err startWeb(Start start) {
    const ose::PROCESS pid = requester();
    ose::SIGNAL* request = takeRequest();
    start(pid, &request);
    if (request) ose::free_buf(&request);
    return cairn::CAIRN_PENDING_RESPONSE;
  }

  // The traceroute checks, in order: 0, 1 (a confirmation asked) or 35.
  template <bool web>
  cairn_err testTraceRt() {
    auto& row = *this;
    cairn_err result = cairn::CAIRN_SUCCESS;
    const uint32_t host = row.isPresent(Codec::host_fx) ? row.host : 0;
    const uint8_t first = ipdu::firstOctet(host);
    const uint32_t minTTL = row.isPresent(Codec::minTTL_fx) ? row.minTTL : 1;
    const uint32_t maxTTL = row.isPresent(Codec::maxTTL_fx) ? row.maxTTL : 64;
    if (first == 0 || first == 127 || first >= 224) {
      fail(ERR_BAD_HOST, Codec::host_fx, result);
    } else if (minTTL > maxTTL) {
      fail(ERR_TTL_ORDER, row.isPresent(Codec::minTTL_fx) ? Codec::minTTL_fx : Codec::maxTTL_fx, result);
    }
    if (web && maxTTL > kWebMaxTTL && !this->confirm(CONFIRM_MAX_TTL)) return cairn::CAIRN_CONFIRM_NEEDED;
    if (result == cairn::CAIRN_SUCCESS && row.isPresent(Codec::srcAddr_fx)) {
      const uint8_t source = ipdu::firstOctet(row.srcAddr);
      const bool plausible = web || (source != 0 && source != 127 && source <= 223);
      if (!plausible || !layer_.vipr_findIfAddr(row.srcAddr)) fail(ERR_BAD_SOURCE, Codec::srcAddr_fx, result);
    }
    if (result == cairn::CAIRN_SUCCESS && row.isPresent(Codec::size_fx)) {
      for (uint32_t problematic : {228u, 484u, 740u, 996u, 1252u})
        if (row.size == problematic) this->message(WARN_SIZE);
    }
    return result;
  }

  // The agent's default answers of what the table does not serve.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)

  Vipr& layer_;

 private:
  void fail(uint8_t message, unsigned field, cairn_err& result) {
    this->message(message);
    this->flagField(field);
    result = cairn::CAIRN_INVALID_FIELD;
  }
};

class ipPingTable : public PingTable<ipPingBaseTable> {
 public:
  using PingTable::PingTable;

 protected:
  cairn_err create_imp() override {
    PingTbl* sessions = ownRealm() ? pings() : nullptr;
    if (!sessions) return cairn::CAIRN_NO_ENTRY;
    const PingParams params = pingParams(*this);
    return startCommandLine(*sessions,
                            [&](ose::PROCESS pid) { return sessions->start(Ping::ipPing, params, pid, nullptr); });
  }
};

class webIpPingTable : public PingTable<webIpPingBaseTable> {
 public:
  using PingTable::PingTable;

 protected:
  cairn_err create_imp() override {
    PingTbl* sessions = ownRealm() ? pings() : nullptr;
    if (!sessions) return cairn::CAIRN_NO_ENTRY;
    const PingParams params = pingParams(*this);
    return startWeb(
        [&](ose::PROCESS pid, ose::SIGNAL** request) { sessions->start(Ping::webIpPing, params, pid, request); });
  }
};

// The system tables: the vRouter is the key's, and a request for another
// is told on the debug output.
template <class Codec>
class SystemPingTable : public PingTable<Codec> {
 public:
  SystemPingTable(Vipr& layer, const char* name, const cairn::cairn_NamedIndex_t& vrouter)
      : PingTable<Codec>(layer, cairn::OWNER, 0xFF00), name_(name) {
    this->set_vrouter(vrouter);
  }

 protected:
  cairn_err create_imp() override {
    const uint32_t realm = this->vrouter.index & 0xFF;
    PingTbl* sessions = this->pings();
    if (!sessions || realm != this->layer_.l_vRouter()) {
      utils::dbgprintf("%s::create_imp: %s, Error, realm is %d, expected %d\n", name_, viprProcessLabel().c_str(),
                       int(realm), int(this->layer_.l_vRouter()));
      return cairn::CAIRN_NO_ENTRY;
    }
    const PingParams params = pingParams(*this);
    if constexpr (std::is_same_v<Codec, systemPingBaseTable>)
      return this->startCommandLine(
          *sessions, [&](ose::PROCESS pid) { return sessions->start(Ping::systemPing, params, pid, nullptr); });
    else
      return this->startWeb(
          [&](ose::PROCESS pid, ose::SIGNAL** request) { sessions->start(Ping::systemWebPing, params, pid, request); });
  }

 private:
  const char* name_;
};

class ipTraceRtTable : public PingTable<ipTraceRtBaseTable> {
 public:
  using PingTable::PingTable;

 protected:
  cairn_err create_imp() override {
    TraceRtTbl* sessions = ownRealm() ? traces() : nullptr;
    if (!sessions) return cairn::CAIRN_NO_ENTRY;
    if (const cairn_err checked = testTraceRt<false>()) return checked;
    const TraceRtParams params = traceRtParams(*this);
    return startCommandLine(*sessions, [&](ose::PROCESS pid) { return sessions->start(false, params, pid, nullptr); });
  }
};

class webIpTraceRtTable : public PingTable<webIpTraceRtBaseTable> {
 public:
  using PingTable::PingTable;

 protected:
  cairn_err create_imp() override {
    TraceRtTbl* sessions = ownRealm() ? traces() : nullptr;
    if (!sessions) return cairn::CAIRN_NO_ENTRY;
    if (const cairn_err checked = testTraceRt<true>()) return checked;
    const TraceRtParams params = traceRtParams(*this);
    return startWeb([&](ose::PROCESS pid, ose::SIGNAL** request) { sessions->start(true, params, pid, request); });
  }
};

template <class Table>
std::unique_ptr<cairn::em_Table> make(Vipr& layer, cairn::em_RegType_t type, uint32_t subRealm) {
  return std::make_unique<Table>(layer, type, subRealm);
}

}  // namespace

std::unique_ptr<cairn::em_Table> makePingTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                               uint32_t subRealm) {
  switch (which) {
    case ShareTable::ipPing: return make<ipPingTable>(layer, type, subRealm);
    case ShareTable::webIpPing: return make<webIpPingTable>(layer, type, subRealm);
    case ShareTable::ipTraceRt: return make<ipTraceRtTable>(layer, type, subRealm);
    case ShareTable::webIpTraceRt: return make<webIpTraceRtTable>(layer, type, subRealm);
    default: return nullptr;
  }
}

std::unique_ptr<cairn::em_Table> makeSystemPingTable(Vipr& layer, bool web, const cairn::cairn_NamedIndex_t& vrouter) {
  if (web) return std::make_unique<SystemPingTable<systemWebPingBaseTable>>(layer, "systemWebPingTable", vrouter);
  return std::make_unique<SystemPingTable<systemPingBaseTable>>(layer, "systemPingTable", vrouter);
}

}  // namespace strata
