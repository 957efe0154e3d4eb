// Transport maps: one exchange with one peer. A map receives a datagram
// into the caller's buffer, remembers who sent it and to which local
// address, sends the answer back to that peer from that address, and names
// the peer in log lines. The engine sees only snmpTransportMap; the system's
// one concrete map is snmpUdpTransportMap, over a UDP socket of the socket
// client library (kosInetApi), whose calls carry BSD error numbers.
//
// A map lives for one exchange and owns neither the socket nor the buffer;
// one process uses it.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

class snmpTransportMap {
 public:
  // `owner`: the party whose outstanding requests this map's answers belong
  // to (the request manager's key); null in the agent.
  snmpTransportMap(uint32_t maxSize, const void* owner) : maxMsgSize(maxSize), owner(owner) {}
  virtual ~snmpTransportMap() = default;

  // One datagram into buffer[0..length): true with receivedLength its size.
  virtual bool RecvFrom(unsigned char* buffer, uint32_t length) = 0;
  // Sends buffer[0..length) to the peer: the bytes sent, or negative.
  virtual int32_t SendTo(const unsigned char* buffer, uint32_t length) = 0;
  // Logs the peer at `level`.
  virtual void IdMsg(int level) = 0;
  // The peer as text.
  virtual std::string Identify() = 0;
  // The peer's IPv4 address and port (host order), the local address the
  // last datagram came to (host order; 0 when unknown). 0 in the base.
  virtual uint32_t MsgAddress() const { return 0; }
  virtual uint16_t MsgPort() const { return 0; }
  virtual uint32_t GetDstAddress() const { return 0; }

  uint32_t maxMsgSize;         // the largest datagram accepted; the answers' buffer size
  int32_t receivedLength = 0;  // the last datagram's bytes, or the failed call's negative result
  const void* owner;
};

class snmpUdpTransportMap : public snmpTransportMap {
 public:
  snmpUdpTransportMap(int socket, uint32_t maxSize, const void* owner = nullptr);
  // A map towards `peer` (host order) and `port`, as a sender of its own
  // messages builds it.
  snmpUdpTransportMap(int socket, uint32_t maxSize, uint32_t peer, uint16_t port, const void* owner = nullptr);

  // ksl_recvfrom. False, logging "snmp: recvfrom: unable to fetch message
  // from socket." at level 3, when the call fails other than with EAGAIN
  // (35, which logs nothing); false, logging "snmp: arriving packet size is
  // too big, dropping packet." at level 3, when the datagram is larger than
  // the maximum size.
  bool RecvFrom(unsigned char* buffer, uint32_t length) override;
  // ksl_recvmsg with the peer's address and the datagram's destination (the
  // socket delivers it when asked with option 7 of level 0). A failed call
  // raises the debug event of its error number (see the source) and answers
  // false; a peer address longer than 16 bytes raises "...: Returned src
  // address too big\n" and keeps the old peer. The caller's buffer length
  // bounds the datagram; `flags` are the call's (BSD numbers).
  bool RecvMsg(unsigned char* buffer, uint32_t length, int flags = 0);
  // ksl_sendto to the peer; first, when the local address is known,
  // SetSendSource of it (a refusal raises the debug event of its error
  // number, and the datagram goes anyway).
  int32_t SendTo(const unsigned char* buffer, uint32_t length) override;
  // Option 70 of level 0: the socket's datagrams leave from `address` (host
  // order) until it is given another. False, raising the debug event of its
  // error number, when the socket refuses it.
  bool SetSendSource(uint32_t address);
  // "snmp transport map: UDP addr(10.1.2.3) port(161)".
  void IdMsg(int level) override;
  // "10.1.2.3".
  std::string Identify() override;
  uint32_t MsgAddress() const override;
  uint16_t MsgPort() const override;
  uint32_t GetDstAddress() const override { return localAddress_; }
  void SetDstAddress(uint32_t address) { localAddress_ = address; }

 private:
  // The 16-byte BSD IPv4 address: length, family, port and address in
  // network order, 8 zero bytes.
  unsigned char peer_[16] = {};
  uint32_t localAddress_ = 0;  // host order
  int socket_;
  uint32_t peerLength_ = 16;
};

}  // namespace cairn
