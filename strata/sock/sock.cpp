// The socket layer: its process, its downlink to the IP layer, the
// realm's addresses and the datagrams from the IP layer.

#include "strata/sock/sock.h"

#include <cstdarg>
#include <cstring>

#include "kosInet/kosInet.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "strata/layer/lcm.h"
#include "strata/sock/sock_evt.h"
#include "strata/sock/sock_tables.h"
#include "utils/sll.h"

namespace strata {

using Sig = SockSignals;

namespace {

constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17, kOspf = 89;
constexpr size_t kIpHeader = 20, kUdpHeader = 8;

#define SOCK_IP(a) int((a) >> 24), int(((a) >> 16) & 0xFF), int(((a) >> 8) & 0xFF), int((a)&0xFF)

// An address as the Address List keeps it: its bytes, the list's key.
uint32_t* newEntry(uint32_t address) {
  auto* entry = static_cast<uint32_t*>(loadmod::malloc(4));
  if (entry) ose::put32(entry, 0, address);
  return entry;
}

struct Key {
  explicit Key(uint32_t address) { ose::put32(bytes, 0, address); }
  uint8_t bytes[4];
};

// The IPv4 datagram of a packet from the IP layer: where it lies and what
// of it the packet holds.
struct Datagram {
  const uint8_t* ip = nullptr;
  size_t held = 0;    // bytes of the packet from the IP header on
  size_t header = 0;  // the IP header's length
  size_t total = 0;   // the IP total length
  uint32_t src = 0, dst = 0;
  uint8_t protocol = 0;
  uint16_t srcPort = 0, dstPort = 0;
};

// Reads the datagram of a well-formed packet: false when its header does
// not lie in the packet, its header length is below 5 words, or its total
// length is shorter than the header or longer than the packet holds.
bool readDatagram(ose::SIGNAL* pdu, Datagram* d) {
  d->ip = reinterpret_cast<const uint8_t*>(pdu) + PduSig::kData + PduSig::room(pdu);
  d->held = PduSig::end(pdu) - PduSig::room(pdu);
  if (d->held < kIpHeader) return false;
  d->header = size_t(d->ip[0] & 0x0F) * 4;
  d->total = ose::get16(d->ip, 2);
  d->src = ose::get32(d->ip, 12);
  d->dst = ose::get32(d->ip, 16);
  d->protocol = d->ip[9];
  if (d->header < kIpHeader || d->header > d->held || d->total < d->header || d->total > d->held) return false;
  if (d->total >= d->header + 4) {
    d->srcPort = ose::get16(d->ip, d->header);
    d->dstPort = ose::get16(d->ip, d->header + 2);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The process

void sock_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  if (!Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  Sock layer(vSwitch, vRouter);
  layer.l_main();
}

Sock::Sock(uint8_t subscriber, uint8_t realm) : Layer(LayerDescr::ld_find(kSock), realm, subscriber, realm) {
  l_printLevel = 6;
  auto dnlink = std::make_unique<SockDnlink>(*this, 1);
  so_dnlink = dnlink.get();
  l_dns[1] = std::move(dnlink);
  so_dnlink->lif_stack(kIp, realm, kUplink, 1);
  so_addrList = utils::sllHdlInit(kAddressListCapacity, 4, utils::SLL_DUMP_FAILURE);
  if (!so_addrList) ose::error(ose::OSE_FATAL | 0x5100001);
  kosInet::kosInetInitSockLayer(0, realm, static_cast<bsdsocket::BsdSockLayer*>(this));
  so_pid = ose::current_process();
  // The Linux stack keeps its own time: no tick period.
  l_priorityQuota = 5;
}

Sock::~Sock() {
  while (void* entry = utils::sllHdlFirst(so_addrList)) {
    utils::sllHdlRemove(so_addrList, entry, nullptr);
    loadmod::free(entry);
  }
  utils::sllHdlDestroy(so_addrList);
}

void Sock::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kSockTextEvents, priority, l_printLevel, l_pktTrace != 0, format, args);
  va_end(args);
}

void Sock::l_initMgt() {
  Layer::l_initMgt();
  LOGEVT(7, "%s registering with CAIRN for TCP Mgt", l_nameStr());
  LOGEVT(7, "%s registering with CAIRN for UDP Mgt", l_nameStr());
  so_tables = sock_makeTables(*this);
}

std::vector<uint32_t> Sock::sock_addresses() const {
  std::vector<uint32_t> out;
  utils::sllHdlForEach(
      so_addrList,
      [](void* item, void* arg) { static_cast<std::vector<uint32_t>*>(arg)->push_back(ose::get32(item, 0)); }, &out);
  return out;
}

// ---------------------------------------------------------------------------
// Control signals from the IP layer

int Sock::l_rxCtl(ose::SIGNAL** sig) {
  const uint32_t number = ose::get32(*sig, 0);
  if (number < 0xF01 || number > 0xFFF) return Layer::l_rxCtl(sig);
  const bool addressed = ose::sigsize(sig) >= Sig::kFrom + 4;
  const uint32_t to = addressed ? ose::get32(*sig, Sig::kTo) : 0;
  const uint32_t from = addressed ? ose::get32(*sig, Sig::kFrom) : 0;
  // Only the IP layer the downlink is connected to speaks here.
  const bool fromPeer = ose::sender(sig) == so_dnlink->lif_peerPid() && so_dnlink->lif_peerPid() != 0;
  if (!addressed || !fromPeer || LayerIfIndex{to}.layerId() != l_id) {
    if (l_printLevel >= 4) loadmod::genevent(&sock_evt_bad_lcm, l_nameStr(), number, to, from);
  } else if (number == Sig::kProtoReged) {
    sock_protoReged(*sig);
  } else if (number == Sig::kAddAddr) {
    sock_addAddr(*sig);
  } else if (number == Sig::kRemAddr) {
    sock_remAddr(*sig);
  } else if (l_printLevel >= 4) {
    loadmod::genevent(&sock_evt_unknown_lcm, l_nameStr(), number, to, from);
  }
  ose::free_buf(sig);
  return kHandled;
}

void Sock::sock_protoReged(ose::SIGNAL* sig) {
  const uint32_t to = ose::get32(sig, Sig::kTo), from = ose::get32(sig, Sig::kFrom);
  if (!(LayerIfIndex{to} == so_dnlink->lif_ifIndex()) || ose::sigsize(&sig) < Sig::kFlag + 4) {
    if (l_printLevel >= 4) loadmod::genevent(&sock_evt_bad_protoreg_lcm, l_nameStr(), to, from);
    return;
  }
  so_dnlink->sdl_protoReged(from, ose::get32(sig, Sig::kFlag));
}

bool Sock::sock_addrNotice(ose::SIGNAL* sig, const loadmod::EventRecord& wrong, uint32_t* count) {
  const uint32_t to = ose::get32(sig, Sig::kTo), from = ose::get32(sig, Sig::kFrom);
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  const uint32_t n = size >= Sig::kCount + 4 ? ose::get32(sig, Sig::kCount) : 0;
  const bool fits = size >= Sig::kAddresses && n <= (size - Sig::kAddresses) / 4;
  if (!(LayerIfIndex{to} == so_dnlink->lif_ifIndex()) || !fits) {
    if (l_printLevel >= 4) loadmod::genevent(&wrong, l_nameStr(), to, from);
    return false;
  }
  *count = n;
  return true;
}

void Sock::sock_addAddr(ose::SIGNAL* sig) {
  uint32_t count = 0;
  if (!sock_addrNotice(sig, sock_evt_bad_add_addr_lcm, &count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = ose::get32(sig, Sig::kAddresses + 4 * i);
    if (utils::sllHdlLookup(so_addrList, Key(address).bytes)) continue;
    uint32_t* entry = newEntry(address);
    if (!entry) {
      if (l_printLevel >= 4) loadmod::genevent(&sock_evt_malloc_addr_failed, l_nameStr(), address);
      continue;
    }
    if (const uint32_t rc = utils::sllHdlAdd(so_addrList, entry); rc != utils::SLL_SUCCESS) {
      if (l_printLevel >= 4) loadmod::genevent(&sock_evt_add_addr_failed, l_nameStr(), address, utils::sllHdlError(rc));
      loadmod::free(entry);
      continue;
    }
    if (!so_activeAddr) sock_install(address);
  }
}

void Sock::sock_remAddr(ose::SIGNAL* sig) {
  uint32_t count = 0;
  if (!sock_addrNotice(sig, sock_evt_bad_rm_addr_lcm, &count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = ose::get32(sig, Sig::kAddresses + 4 * i);
    void* entry = nullptr;
    if (const uint32_t rc = utils::sllHdlRemove(so_addrList, Key(address).bytes, &entry); rc != utils::SLL_SUCCESS) {
      if (l_printLevel >= 4) loadmod::genevent(&sock_evt_rm_addr_failed, l_nameStr(), address, utils::sllHdlError(rc));
      continue;
    }
    loadmod::free(entry);
    if (address != so_activeAddr) continue;
    kosInet::kosInetRemAddress(address);
    so_activeAddr = 0;
    if (void* first = utils::sllHdlFirst(so_addrList)) sock_install(ose::get32(first, 0));
  }
}

void Sock::sock_install(uint32_t address) {
  so_activeAddr = address;
  kosInet::kosInetAddAddress(address);
}

// ---------------------------------------------------------------------------
// Other signals

bool Sock::l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) {
  // The monitor of the socket service died (its attach): the stack lost
  // nothing, but the address goes in again.
  const auto monitor = ose::PROCESS(ose::get_envp(ose::get_bid(so_pid), "MON_PROC_PID"));
  if (ose::get32(*sig, 0) == ose::OS_ATTACH_SIG && monitor && sender == monitor) {
    if (so_activeAddr) kosInet::kosInetAddAddress(so_activeAddr);
    ose::free_buf(sig);
    return true;
  }
  return Layer::l_rxSig(sig, sender);
}

// ---------------------------------------------------------------------------
// Datagrams from the IP layer

bool Sock::l_rxDnlinkPdu(LayerIf*, ose::SIGNAL** pdu) {
  Datagram d;
  if (!readDatagram(*pdu, &d)) {
    ++so_ctrs.malformed;
    LOGEVT(8, "%s dropping pkt: IP header or length outside the packet from %d.%d.%d.%d", l_nameStr(), SOCK_IP(d.src));
    ose::free_buf(pdu);
    return true;
  }
  const size_t segment = d.total - d.header;
  bool deliver = true;
  switch (d.protocol) {
    case kUdp: {
      const uint16_t udpLength = segment >= kUdpHeader ? ose::get16(d.ip, d.header + 4) : 0;
      if (udpLength < kUdpHeader || udpLength > segment) {
        ++so_ctrs.malformed;
        deliver = false;
        break;
      }
      if (ose::get16(d.ip, d.header + 6) != 0 && udp_cksum(d.ip) != 0) {
        ++so_ctrs.udpBadCksum;
        LOGEVT(8, "%s dropping UDP pkt: bad checksum from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d",
               l_nameStr(), SOCK_IP(d.src), SOCK_IP(d.dst), d.srcPort, d.dstPort);
        deliver = false;
        break;
      }
      ++so_ctrs.udpAccepted;
      LOGEVT(8, "%s Received valid UDP pkt from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", l_nameStr(),
             SOCK_IP(d.src), SOCK_IP(d.dst), d.srcPort, d.dstPort);
      break;
    }
    case kTcp:
      if (tcp_cksum(d.ip) != 0) {
        ++so_ctrs.tcpBadCksum;
        LOGEVT(8, "%s dropping TCP pkt: bad checksum from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d",
               l_nameStr(), SOCK_IP(d.src), SOCK_IP(d.dst), d.srcPort, d.dstPort);
        deliver = false;
        break;
      }
      ++so_ctrs.tcpAccepted;
      LOGEVT(8, "%s Received valid TCP pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d",
             l_nameStr(), int(segment), SOCK_IP(d.src), SOCK_IP(d.dst), d.srcPort, d.dstPort);
      break;
    case kOspf:
    case kIcmp:
      ++so_ctrs.otherPassed;
      LOGEVT(8,
             d.protocol == kOspf ? "%s Received valid OSPF pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d prot %d"
                                 : "%s Received valid Raw pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d prot %d",
             l_nameStr(), int(d.total), SOCK_IP(d.src), SOCK_IP(d.dst), int(d.protocol));
      break;
    default:
      if (l_printLevel >= 4)
        loadmod::genevent(&sock_evt_bad_prot, l_nameStr(), int(d.protocol), SOCK_IP(d.src), SOCK_IP(d.dst),
                          int(d.srcPort), int(d.dstPort));
      deliver = false;
  }
  if (deliver && !bsdsocket::bsdIfInput(d.ip, int(d.total))) ++so_ctrs.notTaken;
  ose::free_buf(pdu);
  return true;
}

// ---------------------------------------------------------------------------
// The downlink

SockDnlink::SockDnlink(Sock& layer, uint16_t id) : LayerIf(layer, kDownlink, id), sdl_sock(layer) {}

void SockDnlink::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  raiseText(kSockTextEvents, priority, lif_printLevel, lif_pktTrace != 0, format, args);
  va_end(args);
}

LayerIfState SockDnlink::lif_selfTest() {
  if (sdl_reg == kUnregistered) {
    LOGEVT(7, "%s State Down: VIPR protocol registraton incomplete", lif_nameStr());
    return kDown;
  }
  return LayerIf::lif_selfTest();
}

void SockDnlink::lif_connResp(ose::SIGNAL* resp, ose::PROCESS sender) {
  LayerIf::lif_connResp(resp, sender);
  if (lif_conn != kConnected) return;
  sdl_reg = kUnregistered;
  if (lif_remIndex.layerType() != kIp)
    ose::assertion_failed("the socket layer's peer is an IP layer", __FILE__, __LINE__);
  LOGEVT(7, "LayerIf %s registering tcp/udp with vipr", lif_nameStr());
  sdl_sendProtoReg();
}

void SockDnlink::sdl_sendProtoReg() {
  ose::SIGNAL* reg = ose::alloc(Sig::kProtoRegSize, Sig::kProtoReg);
  std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, Sig::kProtoRegSize - 4);
  ose::put32(reg, Sig::kTo, lif_remIndex.word);  // the uplink itself, its id kept
  ose::put32(reg, Sig::kFrom, lif_index.word);
  ose::put16(reg, Sig::kCount, 2);
  ose::put16(reg, Sig::kEntries + Sig::kEntryProtocol, kUdp);
  ose::put16(reg, Sig::kEntries + Sig::kEntrySize + Sig::kEntryProtocol, kTcp);
  ose::send(&reg, lif_remPid);
}

void SockDnlink::sdl_protoReged(uint32_t from, uint32_t flag) {
  if (from != lif_remIndex.word) {
    if (lif_printLevel >= 4) loadmod::genevent(&sock_evt_bad_protoreg, lif_nameStr(), from);
    return;
  }
  LOGEVT(7, "%s rxd proto-reged msg", lif_nameStr());
  sdl_reg = flag ? kConfirmed : kRegistered;
  lif_updateState(kUp);
}

bool SockDnlink::lif_rxPdu(ose::SIGNAL** pdu) {
  Sock& s = sdl_sock;
  if (s.so_tokens >= Sig::kTokensPerGrant) {
    if (ose::SIGNAL* grant = ose::alloc_or_null(Sig::kPktTokenSize, Sig::kPktToken)) {
      std::memset(reinterpret_cast<uint8_t*>(grant) + 4, 0, Sig::kPktTokenSize - 4);
      ose::put32(grant, Sig::kTokens, Sig::kTokensPerGrant);
      ose::send(&grant, ose::sender(pdu));
      s.so_tokens -= Sig::kTokensPerGrant;
    }
  }
  ++s.so_tokens;
  return LayerIf::lif_rxPdu(pdu);
}

// ---------------------------------------------------------------------------
// The stack's side (any process of the block)

bool Sock::bsd_output(const uint8_t* datagram, uint32_t length, uint32_t flags, uint32_t routeTo) {
  if (length > 0xFFFF) return false;
  uint8_t* data = nullptr;
  ose::SIGNAL* pdu = sockIpAllocPdu(uint16_t(length), this, &data, flags, routeTo);
  if (!pdu) return false;
  std::memcpy(data, datagram, length);
  sockIpSendPdu(&pdu, this);
  return true;
}

uint32_t Sock::bsd_saLookup(uint32_t destination) { return sockIpSaLookup(destination, this); }

ose::SIGNAL* sockIpAllocPdu(uint16_t length, Sock* sock, uint8_t** data, uint32_t flags, uint32_t routeTo) {
  ose::SIGNAL* pdu = sock->sock_dnlink().lif_allocPdu(length, Sig::kHeaderRoom);
  if (!pdu) return nullptr;
  uint32_t word = 0;
  if (flags & bsdsocket::kBsdDontRoute) word |= Sig::kPduDontRoute;
  if (routeTo) {
    word |= Sig::kPduRouteTo;
    ose::put32(pdu, PduSig::kNextHop, routeTo);
  }
  ose::put32(pdu, PduSig::kIpFlags, word);
  *data = reinterpret_cast<uint8_t*>(pdu) + PduSig::kData + Sig::kHeaderRoom;
  return pdu;
}

void sockIpSendPdu(ose::SIGNAL** pdu, Sock* sock) {
  uint8_t* ip = reinterpret_cast<uint8_t*>(*pdu) + PduSig::kData + PduSig::room(*pdu);
  const size_t held = PduSig::end(*pdu) - PduSig::room(*pdu);
  const size_t header = held >= kIpHeader ? size_t(ip[0] & 0x0F) * 4 : 0;
  if (header >= kIpHeader && ip[9] == kTcp && held >= header + 18) ose::put16(ip, header + 16, 0);
  if (!sock->sock_dnlink().lif_txPdu(pdu)) ose::free_buf(pdu);
}

uint32_t sockIpSaLookup(uint32_t destination, Sock* sock) {
  const ose::PROCESS ip = sock->sock_dnlink().lif_peerPid();
  if (!ip) return 0;
  ose::SIGNAL* ask = ose::alloc_or_null(Sig::kSaSize, Sig::kSaLookup);
  if (!ask) return 0;
  const uint32_t id = sock->sock_nextLookupId();
  std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, Sig::kSaSize - 4);
  ose::put32(ask, Sig::kSaDestination, destination);
  ose::put32(ask, Sig::kSaId, id);
  ose::send(&ask, ip);
  const ose::SIGSELECT answer[] = {1, Sig::kSaAnswer};
  ose::SIGNAL* got = ose::receive_from(Sig::kSaWait, answer, ip);
  if (!got) return 0;
  const bool mine = ose::sigsize(&got) >= Sig::kSaSize && ose::get32(got, Sig::kSaDestination) == destination &&
                    ose::get32(got, Sig::kSaId) == id;
  const uint32_t source = mine ? ose::get32(got, Sig::kSaSource) : 0;
  ose::free_buf(&got);
  return source;
}

}  // namespace strata
