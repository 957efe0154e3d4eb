// The stack's network interfaces on Linux (bsdsocket/init/README.md):
// "eth", a TUN device "eth1" in the realm's namespace that carries the
// realm's active address as /32 and the default route, and "lo", the
// namespace's own loopback. Datagrams for the stack are written into eth1;
// what the kernel sends out of eth1 is read by the process "sockTun" of the
// block and handed to the socket layer, marked with the do-not-route flag
// and the next hop its flow asked for (bsd_flow_*).
//
// The socket layer, a higher layer, is reached through BsdSockLayer, the
// block's pointer variable "SOCK_OBJ".
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace bsdsocket {

// What the stack needs of its realm's socket layer.
class BsdSockLayer {
 public:
  // Sends one datagram of the stack down toward the IP layer, `flags` with
  // kBsdDontRoute when it must not be routed, `routeTo` its next hop (0:
  // the route's). False when it went nowhere.
  virtual bool bsd_output(const uint8_t* datagram, uint32_t length, uint32_t flags, uint32_t routeTo) = 0;
  // The source address the IP layer names toward `destination`; 0: none.
  // Waits (in the calling proxy) for the answer.
  virtual uint32_t bsd_saLookup(uint32_t destination) = 0;

 protected:
  ~BsdSockLayer() = default;
};

// The mbuf flag of a datagram that must not be routed.
inline constexpr uint32_t kBsdDontRoute = 0x2000;

// The caller's socket layer: "SOCK_OBJ" of its process, else of its block;
// null when none.
BsdSockLayer* bsd_sock_layer();

// What passed the interfaces.
struct BsdIfCounters {
  uint32_t in = 0;           // datagrams written into eth1
  uint32_t in_dropped = 0;   // not written: no eth1 (no address yet, the host's namespace), a refusal
  uint32_t out = 0;          // read from eth1 and handed down
  uint32_t out_dropped = 0;  // read and not handed down: not IPv4, no socket layer, no buffer
};
BsdIfCounters* bsd_if_counters();

// Adds `address` (host order) to the interface `name`: "eth" (made the
// first time, with its reader) or "lo" (which holds 127.0.0.1 already).
// Nothing is installed where the realm's sockets are the host's. Another
// name is a fatal error (0x5100005).
void bsdIfCreate(uint32_t address, const char* name);
// Removes `address` from `name`; the interface stays. "eth" that was never
// made is a fatal error (0x5100006), another name 0x5100005.
void bsdIfDelete(uint32_t address, const char* name);
// The default route through eth1 with source `address`, added or removed:
// false when the kernel refuses (or there is no eth1).
bool bsdRtAddDf(uint32_t address);
bool bsdRtRemDf(uint32_t address);

// Hands one received IPv4 datagram (`length` its total length) to the
// stack: false when it is dropped (counted in in_dropped).
bool bsdIfInput(const void* datagram, int length);

// The source address toward `destination`: for 127.0.0.1 the block's
// "ACTIVE_ADDR", otherwise the socket layer's lookup; 0 when none.
uint32_t bsdLookupSrc(uint32_t destination);
// Whether the stack of the caller's block chooses its sources itself
// through bsdLookupSrc: only with a socket layer and a namespace of the
// realm's own (elsewhere the kernel's choice stands).
bool bsd_looks_up_sources();

// The flows whose datagrams the socket layer marks: by protocol, local
// address and port, remote address and port (host order), the
// do-not-route flag and the next hop. Recording a flow without either
// forgets it.
struct BsdFlowKey {
  uint8_t protocol;
  uint32_t local;
  uint16_t local_port;
  uint32_t remote;
  uint16_t remote_port;
  auto operator<=>(const BsdFlowKey&) const = default;
};
void bsd_flow_record(const BsdFlowKey& key, bool dontRoute, uint32_t routeTo);
void bsd_flow_forget(const BsdFlowKey& key);
// The key of the flow of the Linux socket `fd` toward `remote` (host
// order; its peer's name when null, which a connect still under way has
// not): its protocol, its local name (an address of 0 read as
// "ACTIVE_ADDR"; no ports for raw sockets). False when it has none.
bool bsd_flow_key_of(int fd, const BsdFlowKey* remote, BsdFlowKey* key);
void bsd_flow_forget_socket(int fd);
// A closed connection's flow keeps its marks while the kernel still sends
// its end (the FIN, the last ACK, their retransmissions, up to FIN_WAIT2's
// and TIME_WAIT's minute each): released, it is forgotten kBsdFlowLingerMs
// later, unless recorded again meanwhile.
inline constexpr ose::OSTICK kBsdFlowLingerMs = 120000;
void bsd_flow_release(const BsdFlowKey& key);
void bsd_flow_release_socket(int fd);
// Whether released flows are still kept: a connection made without marks
// then forgets those of its key.
bool bsd_flows_released();
// An ICMP health-check probe's owner id: the word at offset 36 of an
// echo reply that carries the probe text from offset 40 on; 0 for any other
// datagram (`length` bytes at `ip`).
uint32_t isKestraneProbePacket(const uint8_t* ip, uint32_t length);

// The marks of an outgoing datagram (its IPv4 header at `ip`, `length`
// bytes): false when its flow asked for none.
bool bsd_flow_marks(const uint8_t* ip, uint32_t length, uint32_t* flags, uint32_t* routeTo);

}  // namespace bsdsocket
