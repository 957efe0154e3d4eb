#include "vipr_pdu_fixture.h"

#include <cstring>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace hal::test {
namespace {

namespace rb = hw::np4gs3;

// Written in the module's process by its senders, read by the test once it
// settled.
std::vector<Transmitted> g_transmitted;
uint32_t g_rc = 0;

uint32_t keep(uint8_t* rbuf, Transmitted t) {
  const uint8_t* data = rb::np_rbuf_payload(rbuf);
  t.frame.assign(data, data + ose::get32(rbuf, rb::np_rbuf::kLength));
  g_transmitted.push_back(std::move(t));
  if (g_rc == 0) np_ss_ret_Rbuf(rbuf);
  return g_rc;
}

uint32_t record_raw_itf(uint8_t* rbuf, const uint8_t* itf) {
  Transmitted t{"raw_itf"};
  t.handle = ose::get32(itf, 0);
  return keep(rbuf, t);
}

uint32_t record_raw(uint8_t* rbuf, const uint32_t*) { return keep(rbuf, {"raw"}); }

uint32_t record_prot(uint8_t* rbuf, const np_ts_prot_parms_s* p) {
  Transmitted t{"prot"};
  t.lookup = p->lookup[0] == NP_TS_ADDR_IPV4 ? ose::get32(p->lookup, 1) : 0;
  t.source = p->source[0] == NP_TS_ADDR_IPV4 ? ose::get32(p->source, 1) : 0;
  t.ifId = p->ifId;
  t.realm = p->realm;
  t.subscriber = p->subscriber;
  return keep(rbuf, t);
}

uint32_t record_prot_itf(uint8_t* rbuf, const np_ts_prot_itf_parms_s* p) {
  Transmitted t{"prot_itf"};
  t.handle = p->handle;
  t.nextHop = p->nextHop[0] == NP_TS_ADDR_IPV4 ? ose::get32(p->nextHop, 1) : 0;
  t.ifId = p->ifId;
  t.realm = p->realm;
  t.subscriber = p->subscriber;
  return keep(rbuf, t);
}

}  // namespace

Bytes ipv4(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& body, uint16_t fragment, uint16_t id) {
  Bytes p(20, 0);
  p[0] = 0x45;
  ose::put16(p.data(), 2, uint16_t(20 + body.size()));
  ose::put16(p.data(), 4, id);
  ose::put16(p.data(), 6, fragment);
  p[8] = 64;
  p[9] = protocol;
  ose::put32(p.data(), 12, source);
  ose::put32(p.data(), 16, destination);
  ose::put16(p.data(), 10, uint16_t(SvcMod_VIPR_NP::icmp_cksum(p.data(), 20)));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

Bytes macHeader(const Bytes& destination, uint16_t type) {
  Bytes h = destination;
  h.insert(h.end(), {0x00, 0x11, 0x22, 0x33, 0x44, 0x02, uint8_t(type >> 8), uint8_t(type)});
  return h;
}

np_redirection_data_s toCpData(uint8_t realm, uint16_t context, uint8_t l3stake) {
  using R = np_redirection_data_s;
  R d;
  d.bytes[R::kType] = NP_REDIRECTION_TYPE_TO_CP;
  d.bytes[R::kRealm] = d.bytes[R::kRealmU5] = realm;
  ose::put16(d.bytes, R::kIngressContext, context);
  d.bytes[R::kL3StakeU5] = l3stake;
  return d;
}

np_redirection_data_s unicastData(uint8_t realm, uint8_t l3stake) {
  using R = np_redirection_data_s;
  R d;
  d.bytes[R::kType] = NP_REDIRECTION_TYPE_IP_UC;
  d.bytes[R::kRealm] = realm;
  d.bytes[R::kL3StakeU1] = l3stake;
  return d;
}

np_redirection_data_s typeData(uint8_t type) {
  np_redirection_data_s d;
  d.bytes[np_redirection_data_s::kType] = type;
  return d;
}

void PduTest::recordTransmits(uint32_t rc) {
  act([&] {
    g_transmitted.clear();
    g_rc = rc;
    vipr().m_transmit = {record_raw_itf, record_raw, record_prot, record_prot_itf};
  });
}

std::vector<Transmitted> PduTest::transmitted() {
  settle();
  std::vector<Transmitted> seen;
  act([&] { seen = g_transmitted; });
  return seen;
}

void PduTest::sendPdu(const PduLayout& pdu) {
  const uint32_t end = pdu.end.value_or(pdu.room + uint32_t(pdu.payload.size()));
  const uint32_t dataBytes =
      std::max<uint32_t>(pdu.room + uint32_t(pdu.payload.size()), pdu.l2Offset + uint32_t(pdu.mac.size()));
  const uint32_t size = pdu.size.value_or(52 + dataBytes + 4);
  ose::SIGNAL* sig = ose::alloc(size, 3328);
  auto* s = reinterpret_cast<uint8_t*>(sig);
  std::memset(s + 4, 0, size - 4);
  const auto put = [&](uint32_t at, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size() && at + i < size; ++i) s[at + i] = bytes[i];
  };
  if (size >= 52) {
    ose::put32(s, 8, pdu.dstIf);
    ose::put32(s, 12, pdu.nextHop);
    ose::put32(s, 16, pdu.srcIf);
    s[24] = s[25] = pdu.realm;
    s[26] = uint8_t(pdu.mac.size());
    s[27] = pdu.l2Offset;
    s[36] = pdu.room;
    ose::put32(s, 48, end);
  }
  put(52 + pdu.l2Offset, pdu.mac);
  put(52 + pdu.room, pdu.payload);
  ose::send(&sig, process->pid);
  settle();
}

ose::SIGNAL* PduTest::takeSignal(ose::SIGSELECT number) {
  settle();
  return ose::receive_w_tmo(1000, ose::test::Sel{number});
}

void PduTest::upcall(uint32_t ifIndex, const Bytes& packet, uint8_t headerType, uint8_t component, uint8_t reason,
                     const np_redirection_data_s& data) {
  act([&] {
    uint8_t* rbuf = np_ss_get_Rbuf(uint32_t(packet.size()) + 1);
    ASSERT_NE(rbuf, nullptr);
    std::memcpy(rb::np_rbuf_payload(rbuf), packet.data(), packet.size());
    ose::put32(rbuf, rb::np_rbuf::kLength, uint32_t(packet.size()));
    EXPECT_EQ(vipr().if_data_upcall(ifIndex, rbuf, headerType, component, reason, data.bytes), 0u);
    np_ss_ret_Rbuf(rbuf);
  });
  settle();
}

uint32_t PduTest::credit(uint32_t realmNo) {
  uint32_t c = ~0u;
  act([&] {
    if (SvcMod_VIPR_RealmInfo* r = realm(realmNo)) c = r->m_pduCredit;
  });
  return c;
}

void PduTest::giveCredit(uint32_t realmNo, uint32_t increment, ose::PROCESS from) {
  using C = HalViprPduCreditReq;
  ose::SIGNAL* sig = ose::alloc(C::kSize, C::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, C::kSize - 4);
  ose::put32(sig, C::kRealm, realmNo);
  ose::put32(sig, C::kCredit, increment);
  ose::send_w_s(&sig, from ? from : ose::current_process(), process->pid);
  settle();
}

SentUp read_sent_up(ose::SIGNAL* pdu) {
  const auto* s = reinterpret_cast<const uint8_t*>(pdu);
  SentUp u;
  u.dstIf = ose::get32(s, 8);
  u.srcIf = ose::get32(s, 16);
  u.srcSpecific = ose::get32(s, 20);
  u.flags = ose::get32(s, 28);
  u.end = ose::get32(s, 48);
  u.realm = s[24];
  u.realm2 = s[25];
  u.l2HdrLen = s[26];
  u.l2HdrOffset = s[27];
  u.room = s[36];
  const size_t size = ose::sigsize(&pdu);
  if (52u + u.l2HdrOffset + u.l2HdrLen <= size)
    u.mac.assign(s + 52 + u.l2HdrOffset, s + 52 + u.l2HdrOffset + u.l2HdrLen);
  if (u.room <= u.end && 52u + u.end + 4 <= size) {
    u.packet.assign(s + 52 + u.room, s + 52 + u.end);
    u.guard = ose::get32(s, 52 + u.end);
  }
  return u;
}

}  // namespace hal::test
