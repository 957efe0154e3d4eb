// The management port's device process "ethMgmtLink" of a management card
// (appmgr/signals/eth_mgmt_signals.h gives its signals). It carries the
// port's frames between the management-port layer of strata and a real
// device, a TAP device when the box may make one, otherwise one frame per
// datagram over loopback UDP (hw/frame_link.h).
//
// - The layer is the process that the name server gives for the layer's
//   name ("ethMgmt.1") once it sent the MAC (0xe03) or asked the status
//   (0xe0a), until that process dies (the device attaches to it); only then
//   can another process of that name become the layer. The layer is told the link
//   (0xe0a with +32 = 0, +31 the link: a TAP follows its Linux side, read
//   every second whatever else arrives; UDP is up) and gets the frames.
// - Tokens, speed settings and frames count only from the layer; a MAC, a
//   token, a setting or a frame from any other process is freed with a line
//   in the log.
// - Frames go up as 0xd00 (source 170 in the upper half of +16, the frame at
//   the data area, link offset 0, link header and header room 14, 18 when
//   tagged) within the credit the layer gave: 21 when the layer is found,
//   then what its tokens (0xe0b) add. Frames beyond it wait in the device.
// - Frames from the layer (0xd00) are written out; a frame longer than
//   1518 bytes plus a tag, either way, is dropped and counted.
// - A status query (0xe0a with a request id), from the layer or any other
//   process, is answered with the same buffer: autonegotiation complete, full duplex, 100M, the link, and the
//   frames received and sent.
// - 0xe08 (speed settings) is kept; the device runs at what it runs at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ose/ose.h"

namespace appmgr {

struct EthMgmtLinkConfig {
  std::string tap;         // the TAP device's name; empty: UDP
  uint16_t udp_local = 0;  // the box's end of the UDP link; 0: a free port
  uint16_t udp_peer = 0;   // where the frames go; 0: a port free when the link opens
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
  std::string netns;  // the namespace the TAP moves into; empty: the box's
  // The management-port layer's process on this card (strata starts it as
  // the first of its kind): only it takes the port's frames.
  std::string layer = "ethMgmt.1";
};

// Creates and starts "ethMgmtLink" (and its receiver "ethMgmtLinkRx") in
// the caller's block. A TAP that cannot be opened falls back to UDP with one
// line in the log; a link that cannot be opened at all leaves the port
// without frames and its link down. Returns the process's id, and in *port
// (unless null) the port as it opened: "udp 127.0.0.1:<local> to :<peer>",
// "TAP <name>" (with " in namespace <netns>"), or "none: <cause>".
ose::PROCESS start_eth_mgmt_link(EthMgmtLinkConfig config, std::string* port = nullptr);

}  // namespace appmgr
