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

CommunityDriver::CommunityDriver() {
  engine_.security.Register(snmpSecurity::SNMPv1, &v1Security_);
  engine_.security.Register(snmpSecurity::SNMPv2c, &v2cSecurity_);
  engine_.mp.Register(snmpMP::snmpV1, &v1_);
  engine_.mp.Register(snmpMP::snmpV2c, &v2c_);
  socket_ = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
  kosInetApi::test::Address any = kosInetApi::test::inet(0, 0), bound{};
  int length = int(bound.size()), on = 1;
  if (kosInetApi::ksl_bind(socket_, any.data(), int(any.size())) != 0 ||
      kosInetApi::ksl_getsockname(socket_, bound.data(), &length) != 0 ||
      kosInetApi::ksl_setsockopt(socket_, 0, kDestinationOption, &on, sizeof on) != 0)
    return;
  port_ = kosInetApi::test::port_of(bound);
}

CommunityDriver::~CommunityDriver() {
  if (socket_ >= 0) kosInetApi::ksl_close(socket_);
}

int CommunityDriver::serve(const std::function<bool()>& done, const Answerer& answer, std::chrono::milliseconds idle) {
  constexpr kosInetApi::ksl_timeval kSlice{0, 50000};  // done is asked this often
  int served = 0;
  auto quietSince = std::chrono::steady_clock::now();
  while (!done() && std::chrono::steady_clock::now() - quietSince < idle) {
    kosInetApi::ksl_fd_set readable;
    kosInetApi::KSL_FD_ZERO(&readable);
    kosInetApi::KSL_FD_SET(socket_, &readable);
    if (kosInetApi::ksl_select(socket_ + 1, &readable, nullptr, nullptr, &kSlice) <= 0) continue;
    serveOne(answer);
    ++served;
    quietSince = std::chrono::steady_clock::now();
  }
  return served;
}

void CommunityDriver::serveOne(const Answerer& answer) {
  unsigned char buffer[kMaxDatagram];
  snmpUdpTransportMap transport(socket_, kMaxDatagram);
  if (!transport.RecvMsg(buffer, sizeof buffer)) return;
  asn1istream in(buffer, transport.receivedLength);
  in.readSequence();
  asnObj version;
  in >> version;
  snmpMPModel* model = engine_.mp.GetModel(version.word(0));
  lastOutcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> request;
  model->Process(transport, in, lastOutcome, msg, sec, context, request);
  if (lastOutcome != snmpStats::noError) return;
  const refp<snmpPdu> response = answer(*request);
  if (!response) return;
  unsigned char reply[kMaxDatagram];
  asn1ostream out(reply, sizeof reply);
  model->Process(lastOutcome, msg.get(), sec.get(), context.get(), request.get(), response.get(), out);
  if (lastOutcome == snmpStats::noError) sendMessage(transport, out);
}

}  // namespace cairn::test
