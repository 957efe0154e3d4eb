/*
 * Runs SNMP messages through an engine over a UDP socket, for tests that talk to a real peer. The
 * serve overloads share the loop in serveEach and differ in what handles a datagram: the caller's
 * answer function, the application registered in the driver's engine, or another engine's packet
 * handler. inform goes the other way and sends a request from the same socket, so its response
 * arrives in a later serve call. serveOne leaves its result in lastOutcome for the test to
 * inspect.
 */
#include "community_driver.h"

#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/transport.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"

namespace cairn::test {

namespace {

constexpr uint32_t kMaxDatagram = 1450;
constexpr int kDestinationOption = 7;  // level 0: each datagram's destination

}  // namespace

CommunityDriver::CommunityDriver(uint16_t port, uint32_t address) {
  socket_ = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
  kosInetApi::test::Address local = kosInetApi::test::inet(address, port), bound{};
  int length = int(bound.size()), on = 1;
  // The order matters: getsockname can report the port only after bind, which picks a free one
  // when `port` is 0. port_ is set last, so it is filled in only if all three calls succeeded.
  if (kosInetApi::ksl_bind(socket_, local.data(), int(local.size())) != 0 ||
      kosInetApi::ksl_getsockname(socket_, bound.data(), &length) != 0 ||
      kosInetApi::ksl_setsockopt(socket_, 0, kDestinationOption, &on, sizeof on) != 0)
    return;
  port_ = kosInetApi::test::port_of(bound);
}

CommunityDriver::~CommunityDriver() {
  if (socket_ >= 0) kosInetApi::ksl_close(socket_);
}

int CommunityDriver::serve(const std::function<bool()>& done, const Answerer& answer, std::chrono::milliseconds idle) {
  return serveEach(
      done, [&] { serveOne(answer); }, idle);
}

int CommunityDriver::serve(const std::function<bool()>& done, std::chrono::milliseconds idle) {
  return serveEach(
      done, [&] { serveOne(nullptr); }, idle);
}

int CommunityDriver::serve(snmpModelEngine& engine, const std::function<bool()>& done, std::chrono::milliseconds idle) {
  return serveEach(
      done,
      [&] {
        unsigned char buffer[kMaxDatagram];
        snmpUdpTransportMap transport(socket_, kMaxDatagram, this);
        // A failed receive ends this step only; serveEach still counts it.
        if (!transport.RecvMsg(buffer, sizeof buffer)) return;
        asn1istream in(buffer, transport.receivedLength);
        engine.inPktHandler(transport, in);
      },
      idle);
}

int CommunityDriver::serveEach(const std::function<bool()>& done, const std::function<void()>& one,
                               std::chrono::milliseconds idle) {
  constexpr kosInetApi::ksl_timeval kSlice{0, 50000};  // done is asked this often
  int served = 0;
  // `idle` measures the quiet time since the last datagram, not the whole run, and starts again
  // after each one. `done` and `idle` are looked at between slices of 50 ms, so either can be
  // noticed that much late.
  auto quietSince = std::chrono::steady_clock::now();
  while (!done() && std::chrono::steady_clock::now() - quietSince < idle) {
    // select overwrites the set, so it is built anew on each pass.
    kosInetApi::ksl_fd_set readable;
    kosInetApi::KSL_FD_ZERO(&readable);
    kosInetApi::KSL_FD_SET(socket_, &readable);
    // A timeout and an error both go back to the loop condition, which ends the wait once `idle`
    // has passed.
    if (kosInetApi::ksl_select(socket_ + 1, &readable, nullptr, nullptr, &kSlice) <= 0) continue;
    one();
    ++served;
    quietSince = std::chrono::steady_clock::now();
  }
  return served;
}

uint32_t CommunityDriver::inform(const std::string& community, uint32_t peer, uint16_t port, snmpCallOut callOut,
                                 uint32_t timeoutMs) {
  const asnStrObj<unsigned char, 4> name(reinterpret_cast<const unsigned char*>(community.data()),
                                         unsigned(community.size()));
  const refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, 0, kMaxDatagram, 0);
  const refp<snmpSecProfile> sec =
      new snmpSecProfile(name, snmpSecurity::SNMPv2c, snmpSecProfile::noAuthNoPriv, nullptr);
  // The request is registered before anything is sent, because its id goes into the PDU and is
  // what a response is matched by. An id of 0 means no request was made, and inform passes that on
  // as its own failure value.
  const uint32_t id = request_manager::mkRequest(msg.get(), sec.get(), callOut, this, timeoutMs, peer, port);
  if (id == 0) return 0;
  const refp<snmpPdu> pdu = new snmpRRPdu(INFORM_REQ_MSG, id);
  asnObj upTime;
  upTime.setUnsigned(4200, TIMETICKS);
  // An SNMPv2 notification must begin with sysUpTime.0 and snmpTrapOID.0 in this order. The time
  // counts hundredths of a second, so 4200 is 42 seconds.
  pdu->append(new snmpVarBind(asnObjId{1, 3, 6, 1, 2, 1, 1, 3, 0}, upTime));
  pdu->append(new snmpVarBind(asnObjId{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, asnObjId{1, 3, 6, 1, 4, 1, 32473, 99}));
  unsigned char buffer[kMaxDatagram];
  asn1ostream out(buffer, sizeof buffer);
  snmpStats::Type outcome = snmpStats::noError;
  snmpContext context;
  engine_.mp.GetModel(snmpMP::snmpV2c)->Process(outcome, msg.get(), sec.get(), &context, pdu.get(), out);
  snmpUdpTransportMap toPeer(socket_, kMaxDatagram, peer, port, this);
  if (outcome != snmpStats::noError || sendMessage(toPeer, out) <= 0) return 0;
  return id;
}

void CommunityDriver::serveOne(const Answerer& answer) {
  unsigned char buffer[kMaxDatagram];
  snmpUdpTransportMap transport(socket_, kMaxDatagram, this);
  if (!transport.RecvMsg(buffer, sizeof buffer)) return;
  asn1istream in(buffer, transport.receivedLength);
  // The outer sequence and the version are read here to choose the model, which then continues
  // from this position in the same stream.
  in.readSequence();
  asnObj version;
  in >> version;
  snmpMPModel* model = engine_.mp.GetModel(version.word(0));
  // Reset for each message, so an earlier failure does not stop this one. A failed receive returns
  // before this and keeps the previous outcome.
  lastOutcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> request;
  model->Process(transport, in, lastOutcome, msg, sec, context, request);
  if (lastOutcome != snmpStats::noError) return;
  // Without an answer function the engine's own application is found by context engine ID and PDU
  // type, and it is given the transport to reply on.
  if (!answer) {
    engine_.app.Get(context->engineId, request->type)
        ->Process(lastOutcome, msg.get(), sec.get(), context.get(), request.get(), transport);
    return;
  }
  const refp<snmpPdu> response = answer(*request);
  // An answer of null drops the request silently, which lets a test play an unresponsive agent.
  if (!response) return;
  unsigned char reply[kMaxDatagram];
  asn1ostream out(reply, sizeof reply);
  // The request's own profiles and context are passed back in, so the response goes out under the
  // same version and community.
  model->Process(lastOutcome, msg.get(), sec.get(), context.get(), request.get(), response.get(), out);
  if (lastOutcome == snmpStats::noError) sendMessage(transport, out);
}

}  // namespace cairn::test
