// The frames between the control processor and the network processors'
// picocode: the 10-byte frame header (a 6-byte head `hfh` with its 21-bit
// `lid` or 17-bit `mid`, then the 32-bit extension `fhe`) in its thirteen
// variants, the data frames (Ethernet header, ethertype 0xD200, a subtype
// byte and its layout d201 to d207) with their encoders and decoders, and
// their printer.
//
// Wire fields are big-endian; records hold each field right-aligned. Every
// codec answers NP_FMT_OK, NP_FMT_INVALID (an invalid type, action or format
// code, or a frame too short) or NP_FMT_TS_NOT_INIT (the calling process's
// transport services have not started: event 21 of the transport services,
// nothing touched).
#pragma once

#include <cstdint>

namespace hal {

inline constexpr uint32_t NP_FMT_OK = 0, NP_FMT_INVALID = 1, NP_FMT_TS_NOT_INIT = 3;

// The variants; one number types the hfh record and its lid and fhe.
enum np_hfh_type_t : uint8_t {
  NP_HFH_U1 = 1,
  NP_HFH_U4 = 4,
  NP_HFH_UJ1 = 5,
  NP_HFH_UJ2 = 6,
  NP_HFH_UJ3 = 7,
  NP_HFH_UJ4 = 8,
  NP_HFH_M1 = 9,
  NP_HFH_MJ2 = 10,
  NP_HFH_U5 = 11,
  NP_HFH_U6 = 12,
  NP_HFH_U7 = 13,
  NP_HFH_U8 = 14,
  NP_HFH_U9 = 15,
};
// The variant's printed name ("" for an invalid type).
const char* np_hfh_type_name(uint8_t type);

// The frame header formats (egress entry points) and the software-jump
// actions of fhf 15.
inline constexpr uint8_t NP_FHF_IP = 1, NP_FHF_L2 = 4, NP_FHF_SEND_TO_CP = 5, NP_FHF_TTE_EGRESS = 6,
                         NP_FHF_TTE_SESSION = 7, NP_FHF_OUTBOUND_NAT = 8, NP_FHF_FULCRUM_RING = 9,
                         NP_FHF_SOFTWARE_JUMP = 15;
inline constexpr uint8_t NP_FHE_ACTION_L2 = 1, NP_FHE_ACTION_IPC = 2, NP_FHE_ACTION_DATA = 3,
                         NP_FHE_ACTION_L2_LEARN = 4;
// Their names ("" for other values).
const char* _dis_fhf(uint32_t fhf);
const char* _dis_fhe_action(uint32_t action);

// The lid record: the type, then the fields of its variant.
struct np_lid_s {
  uint8_t type = 0;
  struct u_s {
    struct u1_s {
      uint8_t no_ttl_decrement, queue_index, no_crc, target_port, sp_qualifier, layer3_stake;
      bool operator==(const u1_s&) const = default;
    } u1{};
    struct u4_s {
      uint8_t learn_only, queue_index, target_port, sp_qualifier;
      bool operator==(const u4_s&) const = default;
    } u4{};
    struct uj12_s {
      uint8_t queue_index, no_crc, target_port, sp_qualifier;
      bool operator==(const uj12_s&) const = default;
    } uj1{}, uj2{};
    struct uj3_s {
      uint8_t queue_index, no_crc, target_port;
      bool operator==(const uj3_s&) const = default;
    } uj3{};
    struct uj4_s {
      uint8_t queue_index, target_port, sp_qualifier;
      bool operator==(const uj4_s&) const = default;
    } uj4{};
    struct u5_s {
      uint8_t layer3_stake, no_crc, target_port, sp_qualifier, ingress_context_hi;
      bool operator==(const u5_s&) const = default;
    } u5{};
    struct u6_s {
      uint8_t tcp_syn;
      uint16_t pcb_index;
      uint8_t subscriber;
      bool operator==(const u6_s&) const = default;
    } u6{};
    struct u8_s {
      uint16_t ingress_context;
      bool operator==(const u8_s&) const = default;
    } u8{};
    bool operator==(const u_s&) const = default;
  } u;
  bool operator==(const np_lid_s&) const = default;
};

// The fhe record.
struct np_fhe_s {
  uint8_t type = 0;
  struct u_s {
    struct u1_s {
      uint32_t next_hop_ip_addr;
      bool operator==(const u1_s&) const = default;
    } u1{};
    struct u5_s {
      uint8_t header_type, component, reason_code, ingress_context_lo, realm;
      bool operator==(const u5_s&) const = default;
    } u5{};
    struct u6_s {
      uint32_t new_session_handle;
      uint8_t queue_index, realm;
      bool operator==(const u6_s&) const = default;
    } u6{};
    struct u8_s {
      uint16_t pcb_index;
      uint8_t subscriber, realm;
      bool operator==(const u8_s&) const = default;
    } u8{};
    struct uj14_s {
      uint8_t header_type, component, reason_code, action;
      bool operator==(const uj14_s&) const = default;
    } uj1{}, uj4{};
    struct uj2_s {
      uint8_t action;
      bool operator==(const uj2_s&) const = default;
    } uj2{};
    struct uj3_s {
      uint8_t crc_action, action;
      bool operator==(const uj3_s&) const = default;
    } uj3{};
    struct m1_s {
      uint8_t skip_bridge_elb, unregistered_multicast, received_on_trunk, no_ttl_decrement, queue_index, srce_trunk,
          no_crc, reason_code_valid, header_type, component, reason_code;
      bool operator==(const m1_s&) const = default;
    } m1{};
    struct mj2_s {
      uint8_t queue_index, no_crc, action;
      bool operator==(const mj2_s&) const = default;
    } mj2{};
    bool operator==(const u_s&) const = default;
  } u;
  bool operator==(const np_fhe_s&) const = default;
};

// The hfh record: one part for every unicast variant, one for m1, one for
// mj2.
struct np_hfh_s {
  uint8_t type = 0;
  struct u_s {
    struct uc_s {
      uint8_t mc_uc, fcinfo;
      np_lid_s lid;
      uint8_t dsu, fhf, srce_port, srce_np;
      np_fhe_s fhe;
      bool operator==(const uc_s&) const = default;
    } uc{};
    struct m1_s {
      uint8_t mc_uc, fcinfo;
      uint32_t mid;
      uint8_t sp_qualifier, layer3_stake, fhf, srce_port, srce_np;
      np_fhe_s fhe;
      bool operator==(const m1_s&) const = default;
    } m1{};
    struct mj2_s {
      uint8_t mc_uc, fcinfo;
      uint32_t mid;
      uint8_t fhf, srce_port, srce_np;
      np_fhe_s fhe;
      bool operator==(const mj2_s&) const = default;
    } mj2{};
    bool operator==(const u_s&) const = default;
  } u;
  bool operator==(const np_hfh_s&) const = default;
};

inline constexpr uint32_t NP_HFH_BYTES = 10;

// The lid (21 bits) and fhe (32 bits) of a record's type into *value.
uint32_t _fmt_make_lid(const np_lid_s* lid, uint32_t* value);
uint32_t _fmt_make_fhe(const np_fhe_s* fhe, uint32_t* value);
// The 10-byte header at *cursor, which advances by 10 (by 6 when the fhe
// failed; not at all when the type or the lid did).
uint32_t _fmt_enc_hfh(uint8_t* rbuf, const np_hfh_s* hfh, uint8_t** cursor);
// The lid of the record's type from the 4 bytes at *cursor, shifted left by
// `shift` and right by 8; the cursor advances by 4.
uint32_t _fmt_dec_lid(uint8_t* rbuf, np_lid_s* lid, uint32_t shift, uint8_t** cursor);
// The fhe at *cursor, its variant chosen by fhf, the unicast flag and for
// fhf 15 the action byte; the cursor advances by 4 on success.
uint32_t _fmt_dec_fhe(uint8_t* rbuf, uint8_t unicast, uint8_t fhf, np_fhe_s* fhe, uint8_t** cursor);
// The 10-byte header at *cursor into the record; the cursor ends 10 on (6
// when the fhe failed).
uint32_t _fmt_dec_hfh(uint8_t* rbuf, np_hfh_s* hfh, uint8_t** cursor);

// ---------------------------------------------------------------------------
// Data frames

inline constexpr uint16_t NP_ETHERTYPE_DATA = 0xD200, NP_ETHERTYPE_CTRL = 0xC100;
inline constexpr uint32_t NP_ETH_HEADER_BYTES = 14;

struct np_eth_header_s {
  uint8_t dest_addr[6] = {}, srce_addr[6] = {};
  uint16_t ethertype = 0;
};

struct np_reassembly_s {
  uint16_t frame_size = 0, frame_id = 0;
  uint8_t fragmented = 0, more_fragments = 0, thread_id = 0, fragment_sequence = 0;
  bool operator==(const np_reassembly_s&) const = default;
};

struct np_d201_s {
  uint8_t subtype = 0;
  bool operator==(const np_d201_s&) const = default;
};
struct np_d203_s {
  uint8_t subtype = 0, srce_port_wrap = 0;
  uint32_t ip_lookup_addr = 0, ip_mc_source_addr = 0;
  uint16_t protocol_type = 0, ingress_context = 0;
  uint8_t l4_skip = 0, ba_flag = 0, ba_table_number = 0, realm = 0, fcinfo = 0, no_ttl_decrement = 0, subscriber = 0;
  bool operator==(const np_d203_s&) const = default;
};
struct np_d204_s {
  uint8_t subtype = 0, realm = 0;
  np_hfh_s hfh;
  uint8_t header_type = 0, component = 0, reason_code = 0;
  np_reassembly_s rea;
  bool operator==(const np_d204_s&) const = default;
};
struct np_d205_s {
  uint8_t subtype = 0, srce_port_wrap = 0, dest_np = 0, dest_port = 0, oc48 = 0, realm = 0, subscriber = 0;
  np_lid_s lid;
  uint8_t fhf = 0, fcinfo = 0, switch_priority = 0;
  uint16_t egress_context = 0;
  np_fhe_s fhe;
  bool operator==(const np_d205_s&) const = default;
};
struct np_d206_s {
  uint8_t subtype = 0, srce_np = 0, sp_qualifier = 0, srce_port = 0;
  np_reassembly_s rea;
  bool operator==(const np_d206_s&) const = default;
};
struct np_d207_s {
  uint8_t subtype = 0, srce_port_wrap = 0;
  uint32_t mid = 0;
  uint16_t mc_switchdest = 0;
  uint8_t mc_switchdest_flag = 0, stake = 0, fhf = 0, fcinfo = 0, switch_priority = 0;
  np_fhe_s fhe;
  bool operator==(const np_d207_s&) const = default;
};

// The layouts' sizes behind the Ethernet header, and what an encoder
// prepends (header and layout).
inline constexpr uint32_t NP_D201_BYTES = 18, NP_D203_BYTES = 18, NP_D204_BYTES = 22, NP_D205_BYTES = 18,
                          NP_D206_BYTES = 14, NP_D207_BYTES = 18;

// Encoders: prepend the Ethernet header (zero addresses, ethertype 0xD200)
// and the layout in front of the buffer's payload, moving the payload
// address back and raising its length by 32 (d204: 36, d206: 28). A buffer
// with less room in front of its payload than that (behind its 32-byte
// header) is refused with NP_FMT_INVALID and left as it was. d203 sets bit
// 15 of the record's protocol_type first. A nested header codec's failure
// is returned (the frame then is to be discarded).
uint32_t np_ts_fmt_enc_d201(uint8_t* rbuf, np_d201_s* record);
uint32_t np_ts_fmt_enc_d203(uint8_t* rbuf, np_d203_s* record);
uint32_t np_ts_fmt_enc_d204(uint8_t* rbuf, np_d204_s* record);
uint32_t np_ts_fmt_enc_d205(uint8_t* rbuf, np_d205_s* record);
uint32_t np_ts_fmt_enc_d206(uint8_t* rbuf, np_d206_s* record);
uint32_t np_ts_fmt_enc_d207(uint8_t* rbuf, np_d207_s* record);

// Decoders, from the subtype byte at the payload address: NP_FMT_INVALID
// for a payload shorter than the layout or an invalid nested header; on
// success the layout is consumed unless `peek`.
uint32_t np_ts_fmt_dec_d201(uint8_t* rbuf, np_d201_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_d203(uint8_t* rbuf, np_d203_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_d204(uint8_t* rbuf, np_d204_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_d205(uint8_t* rbuf, np_d205_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_d206(uint8_t* rbuf, np_d206_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_d207(uint8_t* rbuf, np_d207_s* record, uint8_t peek);
uint32_t np_ts_fmt_dec_subtype(uint8_t* rbuf, uint8_t* subtype, uint8_t peek);
// The Ethernet header (the transport services' header codec).
uint32_t np_ts_fmt_dec_header(uint8_t* rbuf, np_eth_header_s* header, uint8_t peek);
// *flag = 1 when the buffer holds a data frame (ethertype 0xD200), else 0.
uint32_t np_ts_fmt_is_Rbuf_data(uint8_t* rbuf, uint8_t* flag);

// The dest_np byte: the identity (3 when the transport services have not
// started).
uint8_t _encode_network_processor(uint32_t np);
uint32_t _decode_network_processor(uint8_t np);

// ---------------------------------------------------------------------------
// The printer, through the driver's trace (component TS), by the calling
// process's data trace format: bit 0 the separator and the raw dump, bit 1
// the separator and the decoded lines. The buffer's payload address and
// length are the same afterwards; its traffic class may become data (1) or
// IPC (3). 0 printed (or nothing asked for), 1 not a data frame or a subtype
// without layout other than 2 and 8, else the failing decoder's status.
uint32_t np_ts_data_fmt_decode_Rbuf(uint8_t* rbuf, uint32_t direction);
// The same for a frame given as hexadecimal text (in the box arena): the
// text is turned into bytes in place, pair of digits by pair, up to its NUL
// or a newline; a character that is not a hexadecimal digit, or an odd last
// digit, ends the frame there.
uint32_t np_ts_data_fmt_decode_frame(char* text, uint32_t direction);

// The records' printers.
void np_ts_fmt_dis_d201(const np_d201_s* record);
void np_ts_fmt_dis_d203(const np_d203_s* record);
void np_ts_fmt_dis_d204(const np_d204_s* record);
void np_ts_fmt_dis_d205(const np_d205_s* record);
void np_ts_fmt_dis_d206(const np_d206_s* record);
void np_ts_fmt_dis_d207(const np_d207_s* record);
void _fmt_dis_hfh(const np_hfh_s* hfh);
void _fmt_dis_lid(const np_lid_s* lid);
void _fmt_dis_fhe(const np_fhe_s* fhe);

}  // namespace hal
