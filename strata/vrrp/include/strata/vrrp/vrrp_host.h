// What the VRRP engine calls of its IP layer: the layer's VRRP hooks, its
// interfaces and addresses, its packets and the services it found. The
// engine's factory binds it to the layer (ViprVrrpHost); tests play it.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/ose.h"

namespace strata {

class VrrpHost {
 public:
  virtual ~VrrpHost() = default;

  // Whether the layer has an IP interface over the lower layer `lower`.
  virtual bool l_findIfConn(uint32_t lower) const = 0;
  // The forwarding state (VrrpFwdState) of router `vrid` over `lower`.
  virtual void vipr_vrrpRouterState(uint8_t vrid, uint32_t lower, uint8_t state) = 0;
  // The virtual addresses that router `virtualMac` (00-00-5E-00-01-VRID)
  // over `lower` now owns, and those it no longer owns.
  virtual void vipr_vrrpAddressUpdate(uint32_t lower, const uint8_t* virtualMac, const std::vector<uint32_t>& added,
                                      const std::vector<uint32_t>& removed) = 0;
  // Whether the layer answers echo requests for the router's addresses.
  virtual void vipr_vrrpIcmpState(uint8_t vrid, uint32_t lower, bool on) = 0;
  virtual bool vipr_vrrpIsIfUp(uint32_t lower) const = 0;
  // Whether `address` is one of the layer's own on the interface.
  virtual bool vipr_addrValidForIf(uint32_t address, uint32_t lower) const = 0;
  // The interface's smallest address above `address`, 0 when none.
  virtual uint32_t vipr_getNextIfAddr(uint32_t lower, uint32_t address) const = 0;
  // A packet of `length` payload bytes after `room` bytes of header room,
  // none when no buffer can be had.
  virtual ose::SIGNAL* l_allocPdu(uint16_t length, uint16_t room) = 0;
  // Sends a datagram; false when it was not sent (the caller frees it).
  virtual bool vipr_sendPdu(ose::SIGNAL** pdu) = 0;
  // The processes of the event manager and of the tandem service, 0 while
  // the layer knows none.
  virtual ose::PROCESS evtMgrPid() const = 0;
  virtual ose::PROCESS tandemPid() const = 0;
};

}  // namespace strata
