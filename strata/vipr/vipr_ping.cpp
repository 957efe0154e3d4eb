// Ping sessions and the output that ping and traceroute sessions share.

#include "strata/vipr/vipr_ping.h"

#include <algorithm>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ip_schema.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_lcm.h"
#include "vipr_pdu.h"
#include "vipr_session.h"

namespace strata {
namespace {

using namespace ipdu;
using session::format;

// The ping document's message of no replies.
constexpr uint32_t ERR_NO_REPLIES = 2;
// The ICMP echo header after the IP header.
constexpr size_t kEchoIdentifier = 4, kEchoSequence = 6, kEchoData = 8;

// Sets the two answer fields of a web table's codec and answers `request`;
// false when `table` is not of `Codec`.
template <class Codec>
bool answerAs(cairn::em_Table* table, ose::SIGNAL** request, const std::string& text, int32_t ok) {
  auto* codec = dynamic_cast<Codec*>(table);
  if (!codec) return false;
  codec->clearValues();
  codec->set_result(text);
  codec->set_cairn_ok_extended(ok);
  codec->sendResponse(request, cairn::CAIRN_SUCCESS);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output

PushAnswer SessionOutput::report(const std::string& text) {
  if (web()) return PushAnswer::accepted;
  switch (cairn::em_appPushMessage(layer_.l_emHandle(), mgmtPid_, text.c_str(), cairn::CAIRN_APP_MESSAGES, 0)) {
    case cairn::CAIRN_CONTROL_C: return PushAnswer::interrupted;
    case cairn::CAIRN_SUCCESS: return PushAnswer::accepted;
    default: return PushAnswer::other;
  }
}

void SessionOutput::append(const std::string& text) {
  text_.append(text, 0, std::min(text.size(), limit_ - 1 - std::min(text_.size(), limit_ - 1)));
}

void SessionOutput::finish(uint32_t result, uint32_t message) {
  if (!web()) cairn::em_appPushMessage(layer_.l_emHandle(), mgmtPid_, "", cairn::cairn_err(result), message);
  mgmtPid_ = 0;
}

void SessionOutput::answerWeb(int32_t ok) {
  mgmtPid_ = 0;
  if (!pending) return;
  cairn::em_Table* table = pendingSystem ? layer_.systemPingTable(true) : layer_.shareTable(pendingTable);
  if (!answerAs<webIpPingBaseTable>(table, &pending, text_, ok) &&
      !answerAs<systemWebPingBaseTable>(table, &pending, text_, ok) &&
      !answerAs<webIpTraceRtBaseTable>(table, &pending, text_, ok))
    ose::free_buf(&pending);
  pending = nullptr;
}

// ---------------------------------------------------------------------------
// A session

Ping::Ping(PingTbl& table, uint32_t target, ose::PROCESS mgmtPid, uint16_t identifier, Mode mode,
           const PingParams& params)
    : table_(table),
      target_(target),
      identifier_(identifier),
      p_(params),
      out_(table.layer(), mgmtPid, mode == webIpPing || mode == systemWebPing ? kWebText : 0) {
  // The pattern's length travels in 8 bits.
  p_.pattern.resize(p_.pattern.size() % 256);
}

Ping::~Ping() {
  canTmr();
  if (out_.pending) ose::free_buf(&out_.pending);
}

void Ping::start() {
  requestNo_ = answeredNo_ = 0;
  received_ = minRtt_ = maxRtt_ = 0;
  avgRtt_ = 0;
  state_ = kRunning;
  sendRqst();
  setTmr(p_.timeout);
}

int Ping::sendRqst() {
  ++requestNo_;
  uint32_t size = p_.size;
  if (requestNo_ > 1 && p_.incrSize) size += uint32_t(p_.incrSize) * (requestNo_ - 1u);
  size = std::min<uint32_t>(size, kMaxData);
  line_ =
      format("Pinging %d.%d.%d.%d with %d bytes of data, request #%d", VIPR_IP(target_), int(p_.size), int(requestNo_));
  if (pingReport(line_) == PushAnswer::interrupted) {
    const size_t pushed = line_.size();
    line_ = "Ping stopped\n";
    pingOverwritePreviousMessage(pushed);
    stop(false);
    return 0;
  }
  previous_ = out_.web() ? 0 : line_.size();
  const uint32_t sent = table_.layer().icmp().icmp_sendEchoRqst(
      p_.srcAddr, target_, uint16_t(size), p_.ttl, p_.tos, p_.dontFrag != 0, identifier_, requestNo_,
      p_.pattern.empty() ? nullptr : p_.pattern.data(), uint32_t(p_.pattern.size()));
  if (sent == Icmp::kSent) return 1;
  pingErasePreviousMessage();
  line_ = sent == Icmp::kNoPdu ? format("Ping to %d.%d.%d.%d FAILED: unable to allocate packet", VIPR_IP(target_))
                               : format("Ping to %d.%d.%d.%d FAILED, no route to host", VIPR_IP(target_));
  appendMessage(line_);
  if (pingReport(line_) == PushAnswer::interrupted) stop(false);
  return 0;
}

// The line overwrites the previous `n` characters on the terminal: n
// backspaces ahead of it, and blanks before its line end to cover what it
// does not.
void Ping::pingOverwritePreviousMessage(size_t n) {
  if (out_.web()) return;
  const size_t blanks = line_.size() < n ? n - line_.size() + 1 : 0;
  if (n + line_.size() + blanks > kLine - 1) return;
  std::string covered = line_;
  covered.insert(std::min(covered.find('\n'), covered.size()), blanks, ' ');
  line_ = std::string(n, '\b') + covered;
}

void Ping::pingErasePreviousMessage() {
  if (out_.web()) return;
  const size_t n = std::min<size_t>(line_.size(), 195);
  line_.clear();
  pingOverwritePreviousMessage(n);
  pingReport(line_);
  pingReport(std::string(n + 1, '\b'));
  line_.clear();
  previous_ = 0;
}

bool Ping::reportLine(bool overwrite) {
  appendMessage(line_);
  if (overwrite) pingOverwritePreviousMessage(previous_);
  previous_ = 0;
  if (pingReport(line_) != PushAnswer::interrupted) return true;
  stop(false);
  return false;
}

void Ping::rxTmo(ose::SIGNAL* sig) {
  if (!running() || ose::get16(sig, session::kTmoStep) != requestNo_) return;
  if (answeredNo_ != requestNo_) {
    const bool failed = line_.find("FAILED") != std::string::npos;
    line_ = failed ? std::string(" (timed out)\n")
                   : format("Ping request #%d to %d.%d.%d.%d timed out\n", int(requestNo_), VIPR_IP(target_));
    if (!reportLine(!failed)) return;
  }
  if (requestNo_ < p_.count) {
    sendRqst();
    setTmr(p_.timeout);
  } else {
    stop(true);
  }
}

void Ping::rxReply(ose::SIGNAL* pdu) {
  const size_t ihl = headerLength(pdu);
  const size_t icmpBytes = std::min<size_t>(totalLength(pdu), length(pdu)) - ihl;
  const uint8_t* icmp = ip(pdu) + ihl;
  const uint16_t sequence = ose::get16(icmp, kEchoSequence);
  const uint32_t from = src(pdu);
  if (running() && sequence == requestNo_ && from == target_) {
    // The first 4 data bytes carry the send time; a shorter reply has none.
    const uint32_t sentAt = icmpBytes >= kEchoData + 4 ? ose::get32(icmp, kEchoData) : 0;
    const uint32_t now = session::nowMicros();
    const uint32_t rtt = icmpBytes >= kEchoData + 4 && now > sentAt ? now - sentAt : 0;
    line_ = format("Ping reply #%d from %d.%d.%d.%d ipBytes=%d time=%dus TTL=%d%s\n", int(sequence), VIPR_IP(from),
                   int(totalLength(pdu)), int(rtt), int(ttl(pdu)), rtt / 1000 > p_.timeout ? " (late)" : "");
    if (!reportLine(true)) return;
    answeredNo_ = requestNo_;
    ++received_;
    if (received_ == 1) {
      minRtt_ = maxRtt_ = rtt;
      avgRtt_ = rtt;
    } else {
      minRtt_ = std::min(minRtt_, rtt);
      maxRtt_ = std::max(maxRtt_, rtt);
      avgRtt_ = (avgRtt_ * (received_ - 1) + rtt) / received_;
    }
    if (requestNo_ >= p_.count)
      stop(true);
    else
      setTmr(kFastTmr);
    return;
  }
  if (from != target_) {
    if (line_.size() > 1 && line_.back() != '\n') {
      line_ = "\n";
      if (!reportLine(false)) return;
    }
    line_ = format("Ping reply #%d from %d.%d.%d.%d ignored...expected #%d, from %d.%d.%d.%d\n", int(sequence),
                   VIPR_IP(from), int(requestNo_), VIPR_IP(target_));
  } else {
    line_ = format("Ping reply #%d from %d.%d.%d.%d ignored...expected #%d\n", int(sequence), VIPR_IP(target_),
                   int(requestNo_));
  }
  reportLine(false);
}

void Ping::printResults() {
  const uint32_t sent = requestNo_;
  uint32_t extra = 0;
  if (received_ > sent) {
    extra = received_ - sent;
    received_ = sent;
  }
  // Nothing sent is nothing lost.
  const uint32_t loss = sent ? (sent - received_) * 100 / sent : 0;
  line_ = extra ? format(
                      "Ping statistics for %d.%d.%d.%d \n     Packets: Sent = %d, Received = %d (and %d extra), "
                      "Lost = %d (%d%% loss)\n",
                      VIPR_IP(target_), int(sent), int(received_), int(extra), int(sent - received_), int(loss))
                : format(
                      "Ping statistics for %d.%d.%d.%d \n     Packets: Sent = %d, Received = %d, Lost = %d (%d%% "
                      "loss)\n",
                      VIPR_IP(target_), int(sent), int(received_), int(sent - received_), int(loss));
  appendMessage(line_);
  pingReport(line_);
  if (!received_) return;
  line_ =
      format("Approximate round trip times in microseconds: \n     Minimum = %dus, Maximum = %dus, Average = %dus \n",
             int(minRtt_), int(maxRtt_), int(avgRtt_));
  appendMessage(line_);
  pingReport(line_);
}

void Ping::stop(bool withResults) {
  if (out_.web()) {
    if (running()) {
      canTmr();
      printResults();
      state_ = kStopped;
    }
    out_.answerWeb(received_ ? 0 : int32_t(cairn::CAIRN_CONTINUE_QUERY));
    return;
  }
  if (running()) {
    canTmr();
    // Stopped first: an interrupt of these pushes stops nothing again.
    state_ = kStopped;
    if (withResults)
      printResults();
    else
      pingReport(" \n");
  }
  if (out_.mgmtPid())
    out_.finish(received_ ? cairn::CAIRN_SUCCESS : cairn::CAIRN_CMD_FAILED, received_ ? 0 : ERR_NO_REPLIES);
}

void Ping::setTmr(ose::OSTIME ms) {
  if (running()) session::setTmr(tmr_, VIPR_LCM_pingTmo, table_.layer(), identifier_, target_, requestNo_, ms);
}

void Ping::canTmr() { session::canTmr(tmr_); }

// ---------------------------------------------------------------------------
// The table

uint32_t PingTbl::start(Ping::Mode mode, const PingParams& params, ose::PROCESS mgmtPid, ose::SIGNAL** pending) {
  killByMgmtPid(mgmtPid);
  last_ = last_ >= 32767 ? 1 : uint16_t(last_ + 1);
  auto ping = std::make_shared<Ping>(*this, params.host, mgmtPid, last_, mode, params);
  const bool web = ping->output().web();
  if (web && pending) {
    ping->output().pending = *pending;
    ping->output().pendingSystem = mode == Ping::systemWebPing;
    *pending = nullptr;
  }
  sessions_.insert(last_, ping);
  ping->start();
  if (ping->running()) return web ? cairn::CAIRN_PENDING_RESPONSE : cairn::CAIRN_APP_MESSAGES;
  kill(ping->identifier());
  return cairn::CAIRN_SUCCESS;
}

bool PingTbl::rxReply(ose::SIGNAL** pdu) {
  const uint8_t* icmp = ip(*pdu) + headerLength(*pdu);
  sessions_.handle(ose::get16(icmp, kEchoIdentifier), [&](Ping& ping) { ping.rxReply(*pdu); });
  ose::free_buf(pdu);
  return true;
}

bool PingTbl::rxTmo(ose::SIGNAL** sig) {
  // Only the process's own time-outs are its sessions' timers.
  if (session::ownTimer(layer_, sig, "ping"))
    sessions_.handle(ose::get16(*sig, session::kTmoKey), [&](Ping& ping) { ping.rxTmo(*sig); });
  return false;
}

}  // namespace strata
