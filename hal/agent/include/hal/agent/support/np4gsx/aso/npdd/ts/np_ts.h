// The transport services' senders of frames without an interface (a raw
// MAC frame, an IPv4 packet the NP routes by a look-up address) and their
// receive of data frames: a d204 the NP sent up
// becomes the data upcall of the frame's interface, with the frame's header
// type, component and reason and the 20 bytes of redirection data
// (np_redirection_data_s) that the frame header's variant fills.
//
// A frame whose source port (NP and port of its frame header) has a port
// interface with a data upcall (np_ims_interface_register) goes to that
// upcall with the interface's ifIndex; every other frame to the calling
// process's no-interface upcall (np_ts_rcvData_no_itf_register in
// hw/np4gs3/npdd_ts.h) with ifIndex 0.
#pragma once

#include <cstdint>

namespace hal {

struct np_d204_s;

// The redirection data: a type, then the fields of the frame header's
// variant (big-endian, each at the offset the port's upcalls read it).
struct np_redirection_data_s {
  static constexpr uint32_t kSize = 20;
  static constexpr uint32_t kType = 0, kRealm = 1, kSwitchdest = 2, kPortnum = 4, kFcinfo = 8, kQueueIndex = 9,
                            kTargetPort = 10, kNoTtlDecrement = 11, kNextHop = 12, kL3StakeU1 = 16, kMid = 12,
                            kNoTtlDecrementM1 = 16, kL3StakeM1 = 17, kRealmU5 = 8, kIngressContext = 10,
                            kL3StakeU5 = 12;
  uint8_t bytes[kSize] = {};
};

// The types, by the frame header's variant: an L2 frame (u4: no realm of
// its own), an IP unicast frame (u1), an IP multicast frame (m1), a frame
// the picocode sent to the control point (u5). Other variants give type 0.
inline constexpr uint8_t NP_REDIRECTION_TYPE_L2 = 1, NP_REDIRECTION_TYPE_IP_UC = 2, NP_REDIRECTION_TYPE_IP_MC = 4,
                         NP_REDIRECTION_TYPE_TO_CP = 5;

// The redirection data of a decoded d204.
np_redirection_data_s np_ts_redirection_data(const np_d204_s& frame);

// Takes one data frame (the payload at its Ethernet header): a d204 goes,
// its payload moved behind the d204, to the no-interface upcall; its
// result is NP_RC_SUCCESS. Subtypes without a layout from the NP (2, 8 and
// those the control point sends) are reported (event 4) and dropped
// (NP_RC_BADPARMS), as is a frame that is not a data frame (event 3) or a
// d204 that does not decode (event 20). Without an upcall, and for IPC
// frames (d206, not taken yet), the frame is dropped with a trace
// (NP_RC_ITF_HANDLE_NOT_FOUND). The buffer stays the caller's.
uint32_t np_ts_rcv_data(uint8_t* rbuf);

// An address block: {u8 4 (IPv4), u32 address}, unaligned.
inline constexpr uint32_t NP_TS_ADDR_BYTES = 5;
inline constexpr uint8_t NP_TS_ADDR_IPV4 = 4;
inline constexpr uint16_t NP_TS_PROTOCOL_IP = 0x4000;

// The senders: each builds its data frame in front of the buffer's payload
// (which needs 32 bytes of room there) and hands it to the physical
// transport. On NP_RC_SUCCESS the buffer is the transport's (it releases
// it once the NP has it); on any other code it is the caller's again, its
// content then undefined. NP_RC_BADPARMS for a refused block or a buffer
// without room, NP_RC_NOT_INITIALIZED before the process's transport
// services start; otherwise the transport's code.

// A complete MAC frame without an interface (d201); the block's one word
// is not read.
uint32_t np_ts_sndData_raw(uint8_t* rbuf, const uint32_t* block);

// An IPv4 packet the NP routes by `lookup` (d203). The protocol must be
// 0x4000 and both addresses IPv4 blocks; the interface id's low 12 bits
// are the ingress context; flags bit 2 is l4_skip, bit 1 ba_flag.
struct np_ts_prot_parms_s {
  uint16_t protocol = NP_TS_PROTOCOL_IP;
  const uint8_t* lookup = nullptr;
  const uint8_t* source = nullptr;
  uint16_t ifId = 0;
  uint8_t baTable = 0, flags = 0, realm = 0, subscriber = 0;
};
uint32_t np_ts_sndData_prot(uint8_t* rbuf, const np_ts_prot_parms_s* parms);

// The option block of the interface senders: {u8 switch priority, u8
// queue index, u8 fcinfo}; {0, 0, 15} when none is given.
inline constexpr uint32_t NP_TS_OPTION_BYTES = 3;

// An IPv4 packet out of the port interface `handle` toward `nextHop` (d205,
// frame-header format 1, variant u1): the interface's NP and port as its
// destination (hw/np4gs3/npdd_ts.h, the process's port interfaces), the
// interface id's low 12 bits as egress context. The protocol must be
// 0x4000 and the next hop an IPv4 block; NP_RC_ITF_HANDLE_NOT_FOUND for a
// handle that names no port interface of the process.
struct np_ts_prot_itf_parms_s {
  uint32_t handle = 0;
  uint16_t protocol = NP_TS_PROTOCOL_IP;
  const uint8_t* nextHop = nullptr;
  const uint8_t* options = nullptr;
  uint8_t flags = 0, realm = 0, subscriber = 0;
  uint16_t ifId = 0;
};
uint32_t np_ts_sndData_prot_itf(uint8_t* rbuf, const np_ts_prot_itf_parms_s* parms);

// A complete MAC frame out of a port interface: the routine the driver's
// np_ts_sndData_raw_itf hands its frames to once the process's transport
// services run (hw/np4gs3/npdd_ts.h). The 12-byte record: +0 u32 the
// interface handle, +4 the option block, +7 u8 the packet's priority, +8
// u8 its frame type (neither has a field in the frame). A d205 of format 15,
// variant uj3 (action 3, crc_action 0), to the interface's NP and port,
// its port the target port; queue index, fcinfo and switch priority from
// the options. NP_RC_ITF_HANDLE_NOT_FOUND for a handle of no port
// interface of the process.
inline constexpr uint32_t NP_TS_RAW_ITF_BYTES = 12, NP_TS_RAW_ITF_OPTIONS = 4;
uint32_t np_ts_snd_raw_itf(uint8_t* rbuf, const uint8_t* itf);

}  // namespace hal
