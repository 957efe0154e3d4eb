// Sock: the socket layer of a realm (layer type 3, the process
// "sock.<realm>"), which joins the realm's stack (the socket service's, on
// the Linux kernel: bsdsocket/init) to the realm's IP layer. Its one
// downlink, SockDnlink, is stacked on the IP layer's uplink.
//
// From the IP layer come the realm's local TCP, UDP, OSPF and ICMP
// datagrams: the layer checks the TCP and UDP checksums and feeds them to
// the stack (bsdIfInput). What the stack sends comes back through
// bsd_output (from the process that reads the stack's interface), which
// hands it down with sockIpAllocPdu and sockIpSendPdu. The layer keeps the
// realm's local addresses as the IP layer announces them and installs one
// of them, the active address, in the stack (kosInetAddAddress). Its
// constructor starts the realm's socket service.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bsdsocket/init/bsd_if.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"

namespace cairn {
class em_Table;
}
namespace loadmod {
struct EventRecord;
}
namespace utils {
struct sllHdl;
}

namespace strata {

class Sock;

// The signals the layer exchanges with the IP layer besides packets (the
// IP layer's side is strata/vipr/vipr_uplink.h and vipr_lcm.h).
struct SockSignals {
  // 0xf01, 56 bytes: +12 the IP layer's uplink, +16 this downlink, +20 the
  // 16-bit entry count 2, entries of 16 bytes from +24 (the protocol at +8
  // of each): UDP, then TCP.
  static constexpr ose::SIGSELECT kProtoReg = 0xf01, kProtoReged = 0xf02, kAddAddr = 0xf07, kRemAddr = 0xf08;
  static constexpr ose::OSBUFSIZE kProtoRegSize = 56;
  static constexpr size_t kTo = 12, kFrom = 16, kCount = 20, kEntries = 24, kEntrySize = 16, kEntryProtocol = 8;
  // 0xf02: +20 the confirmation flag. 0xf07/0xf08: +20 the count n, n
  // addresses from +24.
  static constexpr size_t kFlag = 20, kAddresses = 24;
  // The packet token, 16 bytes: +12 the tokens granted.
  static constexpr ose::SIGSELECT kPktToken = 0x1005;
  static constexpr ose::OSBUFSIZE kPktTokenSize = 16;
  static constexpr size_t kTokens = 12;
  static constexpr uint32_t kTokensPerGrant = 20;
  // The source-address lookup, 24 bytes: +12 the destination, +16 the
  // source (in the answer), +20 the lookup id.
  static constexpr ose::SIGSELECT kSaLookup = 0x1001, kSaAnswer = 0x1002;
  static constexpr ose::OSBUFSIZE kSaSize = 24;
  static constexpr size_t kSaDestination = 12, kSaSource = 16, kSaId = 20;
  static constexpr ose::OSTIME kSaWait = 500;
  // The flags word of a packet sent down: do not route; a next hop at +12.
  static constexpr uint32_t kPduDontRoute = 0x01000000, kPduRouteTo = 0x02000000;
  static constexpr uint16_t kHeaderRoom = 40;
};

// The layer's counters of what came up from the IP layer.
struct SockCounters {
  uint32_t tcpBadCksum = 0, tcpAccepted = 0;
  uint32_t udpBadCksum = 0, udpAccepted = 0;
  uint32_t otherPassed = 0;  // OSPF and ICMP
  // The mends of the Linux stack: datagrams whose IP header does not lie
  // in the packet, and those the stack could not take (no interface yet,
  // the host's namespace).
  uint32_t malformed = 0, notTaken = 0;
};

class SockDnlink : public LayerIf {
 public:
  // 0 not registered, 1 registered, 2 registered with the IP layer's
  // confirmation flag.
  enum Registration : uint8_t { kUnregistered = 0, kRegistered = 1, kConfirmed = 2 };

  SockDnlink(Sock& layer, uint16_t id);

  // As LayerIf::LOGEVT, raised as the socket layer's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // Down while the protocol registration is incomplete.
  LayerIfState lif_selfTest() override;
  // Grants the IP layer 20 tokens each 20 packets, before the 20th is
  // handed on; then the common receive.
  bool lif_rxPdu(ose::SIGNAL** pdu) override;
  // Connected: the peer must be an IP layer (else the process stops), and
  // hears the protocol registration.
  void lif_connResp(ose::SIGNAL* resp, ose::PROCESS sender) override;

  // The IP layer's answer to the registration, from `from` (its +16).
  void sdl_protoReged(uint32_t from, uint32_t flag);
  Registration sdl_registration() const { return sdl_reg; }

 private:
  void sdl_sendProtoReg();

  Sock& sdl_sock;
  Registration sdl_reg = kUnregistered;
};

class Sock : public Layer, public bsdsocket::BsdSockLayer {
 public:
  static constexpr uint32_t kAddressListCapacity = 500;

  // The layer of `realm`, its downlink stacked on the realm's IP layer, the
  // socket service started.
  Sock(uint8_t subscriber, uint8_t realm);
  ~Sock() override;

  // As Layer::LOGEVT, raised as the socket layer's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  void l_initMgt() override;
  int l_rxCtl(ose::SIGNAL** sig) override;
  bool l_rxDnlinkPdu(LayerIf* lif, ose::SIGNAL** pdu) override;
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override;

  // The stack's datagram, sent down (any process of the block).
  bool bsd_output(const uint8_t* datagram, uint32_t length, uint32_t flags, uint32_t routeTo) override;
  // The IP layer's source toward `destination` (a proxy waits for it).
  uint32_t bsd_saLookup(uint32_t destination) override;

  // The TCP and UDP checksums of the datagram at `ip` as it lies (its IP
  // header length from the first byte, the TCP length from the total
  // length, the UDP length from the UDP header): the ones'-complement sum
  // over the pseudo-header and the segment, an odd length padded with a
  // zero byte, complemented; 0 for a correct segment. The caller ensures
  // the segment lies in the buffer.
  static uint16_t tcp_cksum(const uint8_t* ip);
  static uint16_t udp_cksum(const uint8_t* ip);

  SockDnlink& sock_dnlink() { return *so_dnlink; }
  const SockCounters& sock_counters() const { return so_ctrs; }
  uint32_t sock_activeAddr() const { return so_activeAddr; }
  // The Address List, in its order.
  std::vector<uint32_t> sock_addresses() const;
  ose::PROCESS sock_pid() const { return so_pid; }
  // The id of the next source-address lookup.
  uint32_t sock_nextLookupId() { return ++so_lookupId; }

 private:
  friend class SockDnlink;
  void sock_protoReged(ose::SIGNAL* sig);
  void sock_addAddr(ose::SIGNAL* sig);
  void sock_remAddr(ose::SIGNAL* sig);
  // Whether a 0xf07/0xf08 is addressed to the downlink (else the event
  // `wrong`) and holds its count of addresses: their number.
  bool sock_addrNotice(ose::SIGNAL* sig, const loadmod::EventRecord& wrong, uint32_t* count);
  void sock_install(uint32_t address);

  SockDnlink* so_dnlink = nullptr;
  std::vector<std::unique_ptr<cairn::em_Table>> so_tables;  // tcp, tcpConn, udp, udpConn
  SockCounters so_ctrs;
  utils::sllHdl* so_addrList = nullptr;
  uint32_t so_activeAddr = 0;
  ose::PROCESS so_pid = 0;
  uint32_t so_tokens = 1;  // packets since the last grant, from 1
  uint32_t so_lookupId = 0;
};

// The process entry of "sock.<realm>".
void sock_main(int argc, char** argv);

// A packet signal for a datagram of `length` bytes from `sock`, with header
// room 40 and the flags word (+40) of the stack's packet flags (do not
// route) and next hop (`routeTo`, at +12); *data is where the datagram
// goes. None when no buffer can be had.
ose::SIGNAL* sockIpAllocPdu(uint16_t length, Sock* sock, uint8_t** data, uint32_t flags, uint32_t routeTo);
// Sends the packet down, a TCP segment's checksum cleared for the IP
// layer to fill; frees it when the downlink does not take it.
void sockIpSendPdu(ose::SIGNAL** pdu, Sock* sock);
// The source the IP layer names toward `destination` within 500 ms; 0 for
// none, no IP layer, or an answer to another lookup.
uint32_t sockIpSaLookup(uint32_t destination, Sock* sock);
uint16_t sockUdpCksum(const uint8_t* ip, Sock* sock);

}  // namespace strata
