// Traceroute sessions: UDP probes of rising TTL and the ICMP answers that
// quote them.

#include <algorithm>
#include <cstring>

#include "cairn/embmgt/signals/cairn_err.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_lcm.h"
#include "strata/vipr/vipr_ping.h"
#include "vipr_pdu.h"
#include "vipr_session.h"

namespace strata {
namespace {

using namespace ipdu;
using session::format;

// The traceroute document's message of a target never reached.
constexpr uint32_t ERR_NO_REPLIES = 6;
constexpr uint8_t kTimeExceeded = 11, kUnreachable = 3;
constexpr size_t kIcmpHeader = 8, kUdpHeader = 8;

uint16_t step(uint8_t ttl, uint8_t probeNo) { return uint16_t(ttl << 8 | probeNo); }

}  // namespace

TraceRt::TraceRt(TraceRtTbl& table, ose::PROCESS mgmtPid, uint16_t identifier, bool web, const TraceRtParams& params)
    : table_(table), identifier_(identifier), p_(params), out_(table.layer(), mgmtPid, web ? kWebText : 0) {}

TraceRt::~TraceRt() {
  canTmr();
  if (out_.pending) ose::free_buf(&out_.pending);
}

void TraceRt::start() {
  probeNo_ = 0;
  ttl_ = p_.minTTL;
  sentAt_ = 0;
  state_ = kRunning;
  nextStep();
}

void TraceRt::nextStep() {
  if (!running()) return;
  if (probeNo_ >= p_.count) {
    probeNo_ = 0;
    // The last hop probed is maxTTL, also at 255.
    if (unsigned(ttl_) + 1 > p_.maxTTL) {
      stop(true);
      return;
    }
    ++ttl_;
  }
  sendProbe();
  setTmr(p_.timeout);
}

void TraceRt::sendProbe() {
  // A probe without a buffer still counts: it times out.
  ++probeNo_;
  sourcePort_ = uint16_t(identifier_ + ttl_);
  destPort_ = uint16_t(p_.port + probeNo_ - 1);
  sentAt_ = session::nowMicros();
  Vipr& layer = table_.layer();
  ose::SIGNAL* pdu = layer.l_allocPdu(uint16_t(p_.size + kHeader + kUdpHeader), kRoom);
  if (!pdu) return;
  uint8_t* header = ip(pdu);
  std::memset(header, 0, kHeader + kUdpHeader);
  header[kVerIhl] = 0x45;
  ose::put16(header, kTotalLength, uint16_t(p_.size + kHeader + kUdpHeader));
  header[kTtl] = ttl_;
  header[kProtocol] = kUdp;
  ose::put32(header, kSrc, p_.srcAddr);
  ose::put32(header, kDst, p_.host);
  uint8_t* udp = header + kHeader;
  ose::put16(udp, 0, sourcePort_);
  ose::put16(udp, 2, destPort_);
  ose::put16(udp, 4, uint16_t(p_.size + kUdpHeader));
  for (size_t i = 0; i < p_.size; ++i) udp[kUdpHeader + i] = uint8_t(i);
  if (!layer.vipr_sendPdu(&pdu) && pdu) ose::free_buf(&pdu);
}

PushAnswer TraceRt::traceRtReport(const std::string& text) {
  if (!out_.web()) return out_.report(text);
  out_.append(text);
  return PushAnswer::accepted;
}

void TraceRt::rxReply(uint32_t from, uint16_t sourcePort, uint16_t destPort) {
  if (!running() || sourcePort != sourcePort_ || destPort != destPort_) return;
  const uint32_t ms = (session::nowMicros() - sentAt_) / 1000;
  const bool fromTarget = from == p_.host;
  const std::string address = format("%d.%d.%d.%d", VIPR_IP(from));
  const std::string line = format(fromTarget ? " reached %15s on hop #%-3d sequence #%-2d in %d ms\n"
                                             : " hopping %15s on hop #%-3d sequence #%-2d in %d ms\n",
                                  address.c_str(), int(ttl_), int(probeNo_), int(ms));
  const PushAnswer answer = traceRtReport(line);
  if (fromTarget) reached_ = true;
  if (answer == PushAnswer::interrupted) {
    stop(false);
    return;
  }
  if (probeNo_ >= p_.count && fromTarget)
    stop(true);
  else
    nextStep();
}

void TraceRt::rxTmo(ose::SIGNAL* sig) {
  if (!running() || ose::get16(sig, session::kTmoStep) != step(ttl_, probeNo_)) return;
  const std::string line =
      format(" timeout %15s on hop #%-3d sequence #%-2d (timed out)\n", "---------------", int(ttl_), int(probeNo_));
  if (traceRtReport(line) == PushAnswer::interrupted) {
    stop(false);
    return;
  }
  nextStep();
}

void TraceRt::stop(bool withFinish) {
  const std::string finish = format("TraceRoute to %d.%d.%d.%d Finished\n", VIPR_IP(p_.host));
  if (out_.web()) {
    if (running()) {
      canTmr();
      out_.append(finish);
      state_ = kStopped;
    }
    out_.answerWeb(reached_ ? 0 : int32_t(cairn::CAIRN_CONTINUE_QUERY));
    return;
  }
  if (running()) {
    canTmr();
    state_ = kStopped;
    out_.report(withFinish ? finish : std::string(" \n"));
  }
  if (out_.mgmtPid())
    out_.finish(reached_ ? cairn::CAIRN_SUCCESS : cairn::CAIRN_CMD_FAILED, reached_ ? 0 : ERR_NO_REPLIES);
}

void TraceRt::setTmr(ose::OSTIME ms) {
  if (running())
    session::setTmr(tmr_, VIPR_LCM_traceRtTmo, table_.layer(), identifier_, p_.host, step(ttl_, probeNo_), ms);
}

void TraceRt::canTmr() { session::canTmr(tmr_); }

// ---------------------------------------------------------------------------
// The table

uint32_t TraceRtTbl::start(bool web, const TraceRtParams& params, ose::PROCESS mgmtPid, ose::SIGNAL** pending) {
  killByMgmtPid(mgmtPid);
  // Identifiers cycle through 0xc000, 0xc100, ..., 0xff00.
  last_ = uint16_t(last_ + 0x100);
  if (last_ < kFirstIdentifier) last_ = kFirstIdentifier;
  auto trace = std::make_shared<TraceRt>(*this, mgmtPid, last_, web, params);
  if (web && pending) {
    trace->output().pending = *pending;
    trace->output().pendingTable = ShareTable::webIpTraceRt;
    *pending = nullptr;
  }
  sessions_.insert(last_, trace);
  trace->start();
  const bool running = trace->running();
  if (!running) kill(trace->identifier());
  if (!web) return cairn::CAIRN_APP_MESSAGES;
  return running ? cairn::CAIRN_PENDING_RESPONSE : cairn::CAIRN_SUCCESS;
}

// An answer quotes a whole UDP probe header: the message's own and quoted
// lengths and the bytes held say so before anything quoted is read.
bool TraceRtTbl::rxReply(ose::SIGNAL** pdu) {
  if (!holds(*pdu, kHeader) || headerLength(*pdu) < kHeader) return false;
  const size_t ihl = headerLength(*pdu);
  const size_t total = std::min<size_t>(totalLength(*pdu), length(*pdu));
  const size_t quoted = ihl + kIcmpHeader;
  if (total < 36 || total < quoted + kHeader + kUdpHeader) return false;
  const uint8_t* icmp = ip(*pdu) + ihl;
  if (!(icmp[0] == kTimeExceeded && icmp[1] == 0) && icmp[0] != kUnreachable) return false;
  const uint8_t* probe = ip(*pdu) + quoted;
  if (probe[kVerIhl] != 0x45 || probe[kProtocol] != kUdp || ose::get16(probe, kTotalLength) < kHeader + kUdpHeader)
    return false;
  const uint16_t sourcePort = ose::get16(probe, kHeader), destPort = ose::get16(probe, kHeader + 2);
  const uint32_t from = src(*pdu);
  if (!sessions_.handle(uint16_t(sourcePort & 0xFF00),
                        [&](TraceRt& trace) { trace.rxReply(from, sourcePort, destPort); }))
    return false;
  ose::free_buf(pdu);
  return true;
}

bool TraceRtTbl::rxTmo(ose::SIGNAL** sig) {
  if (session::ownTimer(layer_, sig, "traceroute"))
    sessions_.handle(ose::get16(*sig, session::kTmoKey), [&](TraceRt& trace) { trace.rxTmo(*sig); });
  return false;
}

}  // namespace strata
