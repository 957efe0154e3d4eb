// The VRRP engine's test fixture.

#include "vrrp_fixture.h"

#include <cstring>

#include "ose/bytes.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr_icmp.h"

namespace strata::test {
namespace {

// A packet signal of `length` zeroed bytes after `room` bytes of room.
ose::SIGNAL* packet(uint16_t length, uint16_t room) {
  const uint32_t end = uint32_t(room) + length;
  ose::SIGNAL* pdu = ose::alloc(ose::OSBUFSIZE(PduSig::kOverhead + end), PduSig::kNumber);
  // Starting at byte 4 spares the signal number that the allocation wrote in the first four bytes,
  // and the length stops just short of the guard word placed below.
  std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData - 4 + end);
  ose::put8(pdu, PduSig::kRoom, uint8_t(room));
  ose::put32(pdu, PduSig::kEnd, end);
  ose::put32(pdu, PduSig::kData + end, PduSig::kGuard);
  return pdu;
}

uint8_t* dataOf(ose::SIGNAL* pdu) { return reinterpret_cast<uint8_t*>(pdu) + PduSig::kData; }

}  // namespace

bool FakeHost::vipr_addrValidForIf(uint32_t address, uint32_t lower) const {
  auto it = addresses.find(lower);
  return it != addresses.end() && it->second.count(address) != 0;
}

uint32_t FakeHost::vipr_getNextIfAddr(uint32_t lower, uint32_t address) const {
  auto it = addresses.find(lower);
  if (it == addresses.end()) return 0;
  auto next = it->second.upper_bound(address);
  return next == it->second.end() ? 0 : *next;
}

// As the layer's: the payload holds what the buffer held before.
ose::SIGNAL* FakeHost::l_allocPdu(uint16_t length, uint16_t room) {
  if (noPdus) return nullptr;
  ose::SIGNAL* pdu = packet(length, room);
  // This undoes packet()'s zeroes for the payload alone, so a header byte the engine forgets to
  // set shows up as 0xA5 in a sent advertisement.
  std::memset(dataOf(pdu) + room, 0xA5, length);
  return pdu;
}

bool FakeHost::vipr_sendPdu(ose::SIGNAL** pdu) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(*pdu);
  // The whole signal is copied, header included, because readAdvert finds its fields by their
  // PduSig offsets and the signal itself is freed next.
  sent.emplace_back(b, b + ose::sigsize(pdu));
  ose::free_buf(pdu);
  return true;
}

SentAdvert readAdvert(const std::vector<uint8_t>& pdu) {
  SentAdvert out;
  const size_t room = pdu.at(PduSig::kRoom);
  const size_t end = ose::get32(pdu.data(), PduSig::kEnd);
  const uint8_t* data = pdu.data() + PduSig::kData;
  const size_t link = pdu.at(PduSig::kLinkOffset), linkLength = pdu.at(PduSig::kLinkLength);
  out.eth.assign(data + link, data + link + linkLength);
  out.ip.assign(data + room, data + room + 20);
  out.vrrp.assign(data + room + 20, data + end);
  out.ipFlags = ose::get32(pdu.data(), PduSig::kIpFlags);
  return out;
}

void VrrpTest::inEngine(const std::function<void()>& body) {
  run(
      [&] {
        // The engine is built and destroyed inside the process, as its timers belong to the
        // process that requests them: vrrp_handleSignal refuses a timer signal from another
        // sender, and the destructor cancels those still running.
        vrrp = VrrpImpl::createInstance(host);
        body();
        vrrp.reset();
      },
      false);
}

VrrpVirtRouter& VrrpTest::addRouter(uint8_t vrid, uint8_t priority, std::vector<uint32_t> addresses, uint32_t preempt,
                                    uint16_t interval) {
  auto router = std::make_unique<VrrpVirtRouter>(*vrrp, kLower, vrid, std::move(addresses), 0, priority, interval,
                                                 preempt, false);
  // The reference is taken before the move and stays good because the engine's map holds the
  // router by pointer. The vrid must be new on kLower, since a refused router is destroyed.
  VrrpVirtRouter& r = *router;
  EXPECT_TRUE(vrrp->addVirtualRouter(std::move(router)));
  return r;
}

VrrpVirtRouter& VrrpTest::backupRouter(uint8_t priority) {
  VrrpVirtRouter& r = addRouter(7, priority);
  vrrp->startVirtualRouter(r);
  EXPECT_EQ(r.state, kVrrpBackup);
  return r;
}

VrrpVirtRouter& VrrpTest::masterRouter(uint8_t priority) {
  VrrpVirtRouter& r = backupRouter(priority);
  // One millisecond past the interval lets the timer fall due inside the wait; handing the signal
  // back is what makes the router master.
  EXPECT_EQ(fire(r.masterDownInterval + 1), kMasterDownTimer);
  EXPECT_EQ(r.state, kVrrpMaster);
  return r;
}

void VrrpTest::receive(const Advert& a, uint32_t lower) {
  const size_t count = a.count < 0 ? a.addresses.size() : size_t(a.count);
  const size_t ihl = size_t(a.ihl) * 4;
  const size_t message = 8 + 4 * a.addresses.size() + 8;
  const size_t total = std::max<size_t>(ihl, 20) + message;
  // With one address the message is 8 + 4 + 8 = 20 bytes and the total 40, so a cut of 5 leaves a
  // frame of 35. A cut of the total or more leaves 0.
  const size_t frame = total > size_t(a.cut) ? total - size_t(a.cut) : 0;
  ose::SIGNAL* pdu = packet(uint16_t(frame), 14);
  std::vector<uint8_t> bytes(total, 0);
  bytes[0] = uint8_t(0x40 | a.ihl);
  // The total length stays that of the uncut datagram, so a cut frame claims more than it holds.
  ose::put16(bytes.data(), 2, uint16_t(total));
  bytes[8] = a.ttl;
  bytes[9] = 112;
  ose::put32(bytes.data(), 12, a.src);
  ose::put32(bytes.data(), 16, 0xE0000012);
  uint8_t* msg = bytes.data() + std::max<size_t>(ihl, 20);
  msg[0] = a.verType;
  msg[1] = a.vrid;
  msg[2] = a.priority;
  msg[3] = uint8_t(count);
  msg[5] = a.interval;
  for (size_t i = 0; i < a.addresses.size(); ++i) ose::put32(msg, 8 + 4 * i, a.addresses[i]);
  // The sum is taken while its own field is still 0 and after the other fields are set; a field
  // changed later would spoil it.
  uint16_t sum = IcmpImpl::icmp_cksum(msg, message);
  if (a.badChecksum) sum ^= 0x0101;
  ose::put16(msg, 6, sum);
  std::memcpy(dataOf(pdu) + 14, bytes.data(), frame);
  EXPECT_TRUE(vrrp->vrrp_rxPdu(&pdu, lower));
  EXPECT_EQ(pdu, nullptr);
}

int VrrpTest::fire(ose::OSTIME ms, ose::OSTICK* at) {
  static const ose::SIGSELECT kTimer[] = {1, kVrrpTmoSig};
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, kTimer);
  if (!sig) return -1;
  if (at) *at = ose::get_ticks();
  // The kind is read before the handover, because an advertisement timer's signal is armed again
  // by the engine and is then no longer ours to read.
  const int kind = int(ose::get32(sig, kVrrpTmoKind));
  if (!vrrp->vrrp_handleSignal(&sig)) ose::free_buf(&sig);
  return kind;
}

std::vector<SentAdvert> VrrpTest::takeSent() {
  std::vector<SentAdvert> out;
  for (const auto& pdu : host.sent) out.push_back(readAdvert(pdu));
  host.sent.clear();
  return out;
}

}  // namespace strata::test
