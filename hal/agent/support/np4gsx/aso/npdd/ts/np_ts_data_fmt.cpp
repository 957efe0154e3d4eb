// The frame header and the data frames: their encoders and decoders.

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"

#include <cstring>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/npdd.h"
#include "hw/np4gs3/npdd_ts.h"
#include "np_ts_frame.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal {
namespace {

using hw::np4gs3::np_rbuf;
using hw::np4gs3::NP_TS_COMPONENT;

// `value` cut to `width` bits, placed at bit `at`.
constexpr uint32_t field(uint32_t value, uint32_t width, uint32_t at) {
  return (value & ((uint64_t{1} << width) - 1)) << at;
}
// The `width` bits of `word` from bit `at`.
constexpr uint32_t bits(uint32_t word, uint32_t width, uint32_t at) {
  return uint32_t((word >> at) & ((uint64_t{1} << width) - 1));
}

bool unicast_type(uint8_t type) {
  switch (type) {
    case NP_HFH_U1:
    case NP_HFH_U4:
    case NP_HFH_UJ1:
    case NP_HFH_UJ2:
    case NP_HFH_UJ3:
    case NP_HFH_UJ4:
    case NP_HFH_U5:
    case NP_HFH_U6:
    case NP_HFH_U7:
    case NP_HFH_U8:
    case NP_HFH_U9: return true;
    default: return false;
  }
}

uint32_t invalid(const char* text) {
  SS_TERROR(NP_TS_COMPONENT, "%s", text);
  return NP_FMT_INVALID;
}

}  // namespace

bool np_ts_ready(const char* function) {
  if (hw::np4gs3::np_ts_data_initialized()) return true;
  SS_TEVENT(NP_TS_COMPONENT, hw::np4gs3::NP_TS_EVT_NOT_INIT, function);
  return false;
}

bool np_ts_payload(uint8_t* rbuf, NpTsPayload* payload) {
  payload->at = hw::np4gs3::np_rbuf_payload(rbuf);
  if (!payload->at) return false;
  const uint32_t length = ose::get32(rbuf, np_rbuf::kLength), room = hw::np4gs3::np_rbuf_room(rbuf);
  payload->length = length < room ? length : room;
  return true;
}

void np_ts_set_payload(uint8_t* rbuf, uint8_t* at, uint32_t length) {
  ose::put32(rbuf, np_rbuf::kPayload, ose::toWord32(at));
  ose::put32(rbuf, np_rbuf::kLength, length);
}

const char* np_hfh_type_name(uint8_t type) {
  static const char* const kNames[] = {"",    "u1", "",    "",   "u4", "uj1", "uj2", "uj3",
                                       "uj4", "m1", "mj2", "u5", "u6", "u7",  "u8",  "u9"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "";
}

const char* _dis_fhf(uint32_t fhf) {
  switch (fhf) {
    case NP_FHF_IP: return "ip entry point";
    case NP_FHF_L2: return "L2 entry point";
    case NP_FHF_SEND_TO_CP: return "send-to-CP entry point";
    case NP_FHF_TTE_EGRESS: return "TTE egress entry point";
    case NP_FHF_TTE_SESSION: return "TTE session install entry point";
    case NP_FHF_OUTBOUND_NAT: return "Outbound NAT entry point";
    case NP_FHF_FULCRUM_RING: return "FULCRUM Ring entry point";
    case NP_FHF_SOFTWARE_JUMP: return "software jump";
    default: return "";
  }
}

const char* _dis_fhe_action(uint32_t action) {
  switch (action) {
    case NP_FHE_ACTION_L2: return "layer 2";
    case NP_FHE_ACTION_IPC: return "ipc";
    case NP_FHE_ACTION_DATA: return "data";
    case NP_FHE_ACTION_L2_LEARN: return "layer 2 - SA learn & redirect";
    default: return "";
  }
}

// ---------------------------------------------------------------------------
// The frame header

namespace {

uint32_t make_lid(const np_lid_s* lid, uint32_t* value) {
  *value = 0;
  const auto& u = lid->u;
  switch (lid->type) {
    case NP_HFH_U1:
      *value = field(u.u1.no_ttl_decrement, 1, 20) | field(u.u1.queue_index, 4, 16) | field(u.u1.no_crc, 1, 15) |
               field(u.u1.target_port, 7, 8) | field(u.u1.sp_qualifier, 2, 6) | field(u.u1.layer3_stake, 6, 0);
      return NP_FMT_OK;
    case NP_HFH_U4:
      *value = field(u.u4.learn_only, 1, 20) | field(u.u4.queue_index, 4, 16) | field(u.u4.target_port, 7, 8) |
               field(u.u4.sp_qualifier, 2, 6);
      return NP_FMT_OK;
    case NP_HFH_UJ1:
    case NP_HFH_UJ2: {
      const auto& v = lid->type == NP_HFH_UJ1 ? u.uj1 : u.uj2;
      *value = field(v.queue_index, 4, 16) | field(v.no_crc, 1, 15) | field(v.target_port, 7, 8) |
               field(v.sp_qualifier, 2, 6);
      return NP_FMT_OK;
    }
    case NP_HFH_UJ3:
      *value = field(u.uj3.queue_index, 4, 16) | field(u.uj3.no_crc, 1, 15) | field(u.uj3.target_port, 7, 8);
      return NP_FMT_OK;
    case NP_HFH_UJ4:
      *value = field(u.uj4.queue_index, 4, 16) | field(u.uj4.target_port, 7, 8) | field(u.uj4.sp_qualifier, 2, 6);
      return NP_FMT_OK;
    case NP_HFH_U5:
      *value = field(u.u5.layer3_stake, 5, 16) | field(u.u5.no_crc, 1, 15) | field(u.u5.target_port, 7, 8) |
               field(u.u5.sp_qualifier, 2, 6) | field(u.u5.ingress_context_hi, 4, 0);
      return NP_FMT_OK;
    case NP_HFH_U6:
      *value = field(u.u6.tcp_syn, 1, 20) | field(u.u6.pcb_index, 12, 8) | field(u.u6.subscriber, 8, 0);
      return NP_FMT_OK;
    case NP_HFH_U8: *value = field(u.u8.ingress_context, 12, 0); return NP_FMT_OK;
    case NP_HFH_U7:
    case NP_HFH_U9: return NP_FMT_OK;
    default: return invalid("bad hfh type to make lid");
  }
}

uint32_t make_fhe(const np_fhe_s* fhe, uint32_t* value) {
  *value = 0;
  const auto& u = fhe->u;
  switch (fhe->type) {
    case NP_HFH_U1: *value = u.u1.next_hop_ip_addr; return NP_FMT_OK;
    case NP_HFH_U4:
    case NP_HFH_U7:
    case NP_HFH_U9: return NP_FMT_OK;
    case NP_HFH_U5:
      *value = field(u.u5.header_type, 2, 29) | field(u.u5.component, 5, 24) | field(u.u5.reason_code, 8, 16) |
               field(u.u5.ingress_context_lo, 8, 8) | field(u.u5.realm, 8, 0);
      return NP_FMT_OK;
    case NP_HFH_U6:
      *value = field(u.u6.queue_index, 4, 28) | field(u.u6.new_session_handle, 20, 8) | field(u.u6.realm, 8, 0);
      return NP_FMT_OK;
    case NP_HFH_U8:
      *value = field(u.u8.pcb_index, 16, 16) | field(u.u8.subscriber, 8, 8) | field(u.u8.realm, 8, 0);
      return NP_FMT_OK;
    case NP_HFH_UJ1:
    case NP_HFH_UJ4: {
      const auto& v = fhe->type == NP_HFH_UJ1 ? u.uj1 : u.uj4;
      *value =
          field(v.header_type, 2, 29) | field(v.component, 5, 24) | field(v.reason_code, 8, 16) | field(v.action, 8, 0);
      return NP_FMT_OK;
    }
    case NP_HFH_UJ2: *value = u.uj2.action; return NP_FMT_OK;
    case NP_HFH_UJ3: *value = field(u.uj3.crc_action, 1, 8) | field(u.uj3.action, 8, 0); return NP_FMT_OK;
    case NP_HFH_M1: {
      const auto& m = u.m1;
      *value = field(m.skip_bridge_elb, 1, 31) | field(m.unregistered_multicast, 1, 30) |
               field(m.received_on_trunk, 1, 29) | field(m.no_ttl_decrement, 1, 28) | field(m.queue_index, 4, 24) |
               field(m.srce_trunk, 8, 16) | field(m.no_crc, 1, 15) | field(m.reason_code_valid, 1, 14) |
               field(m.header_type, 2, 12) | field(m.component, 4, 8) | field(m.reason_code, 6, 2);
      return NP_FMT_OK;
    }
    case NP_HFH_MJ2:
      *value = field(u.mj2.queue_index, 4, 24) | field(u.mj2.no_crc, 1, 15) | field(u.mj2.action, 8, 0);
      return NP_FMT_OK;
    default: return invalid("bad hfh type to make fhe");
  }
}

// Bytes 4 and 5 of a head, common to every variant.
void put_head_tail(uint8_t* p, uint8_t fhf, uint8_t srcePort, uint8_t srceNp) {
  p[4] = uint8_t(field(fhf, 2, 6) | field(srcePort, 6, 0));
  p[5] = uint8_t(field(srceNp, 6, 0));
}

// The 6-byte head of a multicast variant: `low` in byte 2 bits 1-0, `stake`
// in byte 3 bits 7-2.
void put_multicast_head(uint8_t* p, uint8_t mcUc, uint8_t fcinfo, uint32_t mid, uint8_t low, uint8_t stake, uint8_t fhf,
                        uint8_t srcePort, uint8_t srceNp) {
  p[0] = uint8_t(field(mcUc, 1, 7) | field(fcinfo, 4, 3) | bits(mid, 3, 14));
  p[1] = uint8_t(bits(mid, 8, 6));
  p[2] = uint8_t(field(mid, 6, 2) | field(low, 2, 0));
  p[3] = uint8_t(field(stake, 6, 2) | bits(fhf, 2, 2));
  put_head_tail(p, fhf, srcePort, srceNp);
}

// Behind the 6-byte head: the fhe, the cursor advanced by 4 on success.
uint32_t put_fhe(const np_fhe_s* fhe, uint8_t** cursor) {
  uint32_t value = 0;
  if (uint32_t rc = make_fhe(fhe, &value)) return rc;
  ose::put32(*cursor, 0, value);
  *cursor += 4;
  return NP_FMT_OK;
}

uint32_t enc_hfh(const np_hfh_s* hfh, uint8_t** cursor) {
  uint8_t* p = *cursor;
  if (unicast_type(hfh->type)) {
    const auto& h = hfh->u.uc;
    uint32_t lid = 0;
    if (uint32_t rc = make_lid(&h.lid, &lid)) return rc;
    p[0] = uint8_t(field(h.mc_uc, 1, 7) | field(h.fcinfo, 4, 3) | bits(lid, 3, 18));
    p[1] = uint8_t(bits(lid, 8, 10));
    p[2] = uint8_t(bits(lid, 8, 2));
    p[3] = uint8_t(field(bits(lid, 2, 0), 2, 6) | field(h.dsu, 4, 2) | bits(h.fhf, 2, 2));
    put_head_tail(p, h.fhf, h.srce_port, h.srce_np);
    *cursor += 6;
    return put_fhe(&h.fhe, cursor);
  }
  if (hfh->type == NP_HFH_M1) {
    const auto& h = hfh->u.m1;
    put_multicast_head(p, h.mc_uc, h.fcinfo, h.mid, h.sp_qualifier, h.layer3_stake, h.fhf, h.srce_port, h.srce_np);
    *cursor += 6;
    return put_fhe(&h.fhe, cursor);
  }
  if (hfh->type == NP_HFH_MJ2) {
    // fhf bits 1-0 stand in byte 2 as well, where m1 has its sp_qualifier.
    const auto& h = hfh->u.mj2;
    put_multicast_head(p, h.mc_uc, h.fcinfo, h.mid, h.fhf, 0, h.fhf, h.srce_port, h.srce_np);
    *cursor += 6;
    return put_fhe(&h.fhe, cursor);
  }
  return invalid("bad hfh type to make hfh");
}

uint32_t dec_lid(np_lid_s* lid, uint32_t shift, uint8_t** cursor) {
  const uint32_t w = (ose::get32(*cursor, 0) << shift) >> 8;
  *cursor += 4;
  auto& u = lid->u;
  switch (lid->type) {
    case NP_HFH_U1:
      u.u1 = {uint8_t(bits(w, 1, 20)), uint8_t(bits(w, 4, 16)), uint8_t(bits(w, 1, 15)),
              uint8_t(bits(w, 7, 8)),  uint8_t(bits(w, 2, 6)),  uint8_t(bits(w, 6, 0))};
      return NP_FMT_OK;
    case NP_HFH_U4:
      u.u4 = {uint8_t(bits(w, 1, 20)), uint8_t(bits(w, 4, 16)), uint8_t(bits(w, 7, 8)), uint8_t(bits(w, 2, 6))};
      return NP_FMT_OK;
    case NP_HFH_UJ1:
    case NP_HFH_UJ2:
      (lid->type == NP_HFH_UJ1 ? u.uj1 : u.uj2) = {uint8_t(bits(w, 4, 16)), uint8_t(bits(w, 1, 15)),
                                                   uint8_t(bits(w, 7, 8)), uint8_t(bits(w, 2, 6))};
      return NP_FMT_OK;
    case NP_HFH_UJ3:
      u.uj3 = {uint8_t(bits(w, 4, 16)), uint8_t(bits(w, 1, 15)), uint8_t(bits(w, 7, 8))};
      return NP_FMT_OK;
    case NP_HFH_UJ4:
      u.uj4 = {uint8_t(bits(w, 4, 16)), uint8_t(bits(w, 7, 8)), uint8_t(bits(w, 2, 6))};
      return NP_FMT_OK;
    case NP_HFH_U5:
      u.u5 = {uint8_t(bits(w, 5, 16)), uint8_t(bits(w, 1, 15)), uint8_t(bits(w, 7, 8)), uint8_t(bits(w, 2, 6)),
              uint8_t(bits(w, 4, 0))};
      return NP_FMT_OK;
    case NP_HFH_U6:
      u.u6 = {uint8_t(bits(w, 1, 20)), uint16_t(bits(w, 12, 8)), uint8_t(bits(w, 8, 0))};
      return NP_FMT_OK;
    case NP_HFH_U8: u.u8 = {uint16_t(bits(w, 12, 0))}; return NP_FMT_OK;
    case NP_HFH_U7:
    case NP_HFH_U9: return NP_FMT_OK;
    default: return invalid("bad hfh type to dec lid");
  }
}

// The variant of an fhe, 0 when fhf and the action name none.
uint8_t fhe_variant(uint8_t unicast, uint8_t fhf, uint8_t action, const char** error) {
  switch (fhf) {
    case NP_FHF_IP: return unicast ? NP_HFH_U1 : NP_HFH_M1;
    case NP_FHF_L2: return NP_HFH_U4;
    case NP_FHF_SEND_TO_CP: return NP_HFH_U5;
    case NP_FHF_TTE_EGRESS: return NP_HFH_U6;
    case NP_FHF_TTE_SESSION: return NP_HFH_U7;
    case NP_FHF_OUTBOUND_NAT: return NP_HFH_U8;
    case NP_FHF_FULCRUM_RING: return NP_HFH_U9;
    case NP_FHF_SOFTWARE_JUMP:
      switch (action) {
        case NP_FHE_ACTION_L2: return NP_HFH_UJ1;
        case NP_FHE_ACTION_IPC: return unicast ? NP_HFH_UJ2 : NP_HFH_MJ2;
        case NP_FHE_ACTION_DATA: return NP_HFH_UJ3;
        case NP_FHE_ACTION_L2_LEARN: return NP_HFH_UJ4;
        default: *error = "bad action to dec fhe"; return 0;
      }
    default: *error = "bad hfh type to dec fhe"; return 0;
  }
}

uint32_t dec_fhe(uint8_t unicast, uint8_t fhf, np_fhe_s* fhe, uint8_t** cursor) {
  const uint32_t w = ose::get32(*cursor, 0);
  const char* error = nullptr;
  const uint8_t type = fhe_variant(unicast, fhf, uint8_t(w), &error);
  if (!type) return invalid(error);
  fhe->type = type;
  auto& u = fhe->u;
  const auto b8 = [w](uint32_t width, uint32_t at) { return uint8_t(bits(w, width, at)); };
  switch (type) {
    case NP_HFH_U1: u.u1 = {w}; break;
    case NP_HFH_U5: u.u5 = {b8(3, 29), b8(5, 24), b8(8, 16), b8(8, 8), b8(8, 0)}; break;
    case NP_HFH_U6: u.u6 = {bits(w, 20, 8), b8(4, 28), b8(8, 0)}; break;
    case NP_HFH_U8: u.u8 = {uint16_t(bits(w, 16, 16)), b8(8, 8), b8(8, 0)}; break;
    case NP_HFH_UJ1:
    case NP_HFH_UJ4: (type == NP_HFH_UJ1 ? u.uj1 : u.uj4) = {b8(3, 29), b8(5, 24), b8(8, 16), b8(8, 0)}; break;
    case NP_HFH_UJ2: u.uj2 = {b8(8, 0)}; break;
    case NP_HFH_UJ3: u.uj3 = {b8(1, 8), b8(8, 0)}; break;
    case NP_HFH_M1:
      u.m1 = {b8(1, 31), b8(1, 30), b8(1, 29), b8(1, 28), b8(4, 24), b8(8, 16),
              b8(1, 15), b8(1, 14), b8(2, 12), b8(4, 8),  b8(6, 2)};
      break;
    case NP_HFH_MJ2: u.mj2 = {b8(4, 24), b8(1, 15), b8(8, 0)}; break;
    default:  // u4, u7, u9: no fields
      break;
  }
  *cursor += 4;
  return NP_FMT_OK;
}

uint32_t dec_hfh(np_hfh_s* hfh, uint8_t** cursor) {
  uint8_t* p = *cursor;
  const auto mcUc = uint8_t(bits(p[0], 1, 7)), fcinfo = uint8_t(bits(p[0], 4, 3)), dsu = uint8_t(bits(p[3], 4, 2));
  const auto fhf = uint8_t(field(p[3], 2, 2) | bits(p[4], 2, 6));
  const auto srcePort = uint8_t(bits(p[4], 6, 0)), srceNp = uint8_t(bits(p[5], 6, 0));
  *cursor += 6;
  np_fhe_s fhe;
  if (uint32_t rc = dec_fhe(mcUc, fhf, &fhe, cursor)) return rc;
  hfh->type = fhe.type;
  const uint32_t mid = field(p[0], 3, 14) | field(p[1], 8, 6) | bits(p[2], 6, 2);
  if (fhe.type == NP_HFH_M1) {
    hfh->u.m1 = {mcUc, fcinfo, mid, uint8_t(bits(p[2], 2, 0)), uint8_t(bits(p[3], 6, 2)), fhf, srcePort, srceNp, fhe};
    return NP_FMT_OK;
  }
  if (fhe.type == NP_HFH_MJ2) {
    hfh->u.mj2 = {mcUc, fcinfo, mid, fhf, srcePort, srceNp, fhe};
    return NP_FMT_OK;
  }
  auto& h = hfh->u.uc;
  h.mc_uc = mcUc;
  h.fcinfo = fcinfo;
  h.dsu = dsu;
  h.fhf = fhf;
  h.srce_port = srcePort;
  h.srce_np = srceNp;
  h.fhe = fhe;
  h.lid.type = fhe.type;
  uint8_t* head = p;
  return dec_lid(&h.lid, 2, &head);
}

}  // namespace

// The frame header's codecs, each first checking that the transport services
// have started (the data frames' codecs check once for their nested ones).

uint32_t _fmt_make_lid(const np_lid_s* lid, uint32_t* value) {
  return np_ts_ready(__func__) ? make_lid(lid, value) : NP_FMT_TS_NOT_INIT;
}

uint32_t _fmt_make_fhe(const np_fhe_s* fhe, uint32_t* value) {
  return np_ts_ready(__func__) ? make_fhe(fhe, value) : NP_FMT_TS_NOT_INIT;
}

uint32_t _fmt_enc_hfh(uint8_t*, const np_hfh_s* hfh, uint8_t** cursor) {
  return np_ts_ready(__func__) ? enc_hfh(hfh, cursor) : NP_FMT_TS_NOT_INIT;
}

uint32_t _fmt_dec_lid(uint8_t*, np_lid_s* lid, uint32_t shift, uint8_t** cursor) {
  return np_ts_ready(__func__) ? dec_lid(lid, shift, cursor) : NP_FMT_TS_NOT_INIT;
}

uint32_t _fmt_dec_fhe(uint8_t*, uint8_t unicast, uint8_t fhf, np_fhe_s* fhe, uint8_t** cursor) {
  return np_ts_ready(__func__) ? dec_fhe(unicast, fhf, fhe, cursor) : NP_FMT_TS_NOT_INIT;
}

uint32_t _fmt_dec_hfh(uint8_t*, np_hfh_s* hfh, uint8_t** cursor) {
  return np_ts_ready(__func__) ? dec_hfh(hfh, cursor) : NP_FMT_TS_NOT_INIT;
}

// ---------------------------------------------------------------------------
// Data frames

namespace {

constexpr uint8_t kSubtypeD201 = 1, kSubtypeD203 = 3, kSubtypeD204 = 4, kSubtypeD205 = 5, kSubtypeD206 = 6,
                  kSubtypeD207 = 7;

// Prepends the Ethernet header and a layout of `layout` bytes led by its
// subtype; `fill` writes the layout's fields (from the subtype byte) and
// answers the nested codecs' status.
template <class Fill>
uint32_t encode(uint8_t* rbuf, uint32_t layout, uint8_t subtype, const char* function, Fill fill) {
  if (!np_ts_ready(function)) return NP_FMT_TS_NOT_INIT;
  NpTsPayload payload;
  const uint32_t total = NP_ETH_HEADER_BYTES + layout;
  if (!np_ts_payload(rbuf, &payload) || payload.at < rbuf + np_rbuf::kWork ||
      uint32_t(payload.at - (rbuf + np_rbuf::kWork)) < total)
    return NP_FMT_INVALID;
  uint8_t* frame = payload.at - total;
  std::memset(frame, 0, total);
  ose::put16(frame, 12, NP_ETHERTYPE_DATA);
  uint8_t* o = frame + NP_ETH_HEADER_BYTES;
  o[0] = subtype;
  const uint32_t rc = fill(o);
  np_ts_set_payload(rbuf, frame, ose::get32(rbuf, np_rbuf::kLength) + total);
  return rc;
}

// Reads a layout of `layout` bytes at the payload; `read` answers the nested
// codecs' status; consumed on success unless peeking.
template <class Read>
uint32_t decode(uint8_t* rbuf, uint32_t layout, uint8_t peek, const char* function, Read read) {
  if (!np_ts_ready(function)) return NP_FMT_TS_NOT_INIT;
  NpTsPayload payload;
  if (!np_ts_payload(rbuf, &payload) || payload.length < layout) return NP_FMT_INVALID;
  if (uint32_t rc = read(payload.at)) return rc;
  if (!peek) np_ts_set_payload(rbuf, payload.at + layout, ose::get32(rbuf, np_rbuf::kLength) - layout);
  return NP_FMT_OK;
}

void put_reassembly(uint8_t* o, const np_reassembly_s& r) {
  ose::put16(o, 0, r.frame_size);
  ose::put16(o, 2, r.frame_id);
  o[4] = uint8_t(field(r.fragmented, 1, 7) | field(r.more_fragments, 1, 6) | field(r.thread_id, 5, 0));
  o[5] = r.fragment_sequence;
}

np_reassembly_s get_reassembly(const uint8_t* o) {
  return {ose::get16(o, 0),          ose::get16(o, 2),          uint8_t(bits(o[4], 1, 7)),
          uint8_t(bits(o[4], 1, 6)), uint8_t(bits(o[4], 5, 0)), o[5]};
}

// The first failure of two.
uint32_t first(uint32_t a, uint32_t b) { return a ? a : b; }

}  // namespace

uint32_t np_ts_fmt_enc_d201(uint8_t* rbuf, np_d201_s*) {
  return encode(rbuf, NP_D201_BYTES, kSubtypeD201, __func__, [](uint8_t*) { return NP_FMT_OK; });
}

uint32_t np_ts_fmt_enc_d203(uint8_t* rbuf, np_d203_s* r) {
  return encode(rbuf, NP_D203_BYTES, kSubtypeD203, __func__, [r](uint8_t* o) {
    r->protocol_type |= 0x8000;
    o[1] = r->srce_port_wrap;
    ose::put32(o, 2, r->ip_lookup_addr);
    ose::put32(o, 6, r->ip_mc_source_addr);
    ose::put16(o, 10, r->protocol_type);
    ose::put16(o, 12, r->ingress_context);
    o[14] = uint8_t(field(r->l4_skip, 1, 7) | field(r->ba_flag, 1, 6) | field(r->ba_table_number, 3, 2));
    o[15] = r->realm;
    o[16] = uint8_t(field(r->fcinfo, 4, 4) | field(r->no_ttl_decrement, 1, 0));
    o[17] = r->subscriber;
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_enc_d204(uint8_t* rbuf, np_d204_s* r) {
  return encode(rbuf, NP_D204_BYTES, kSubtypeD204, __func__, [r](uint8_t* o) {
    o[1] = r->realm;
    uint8_t* cursor = o + 2;
    const uint32_t rc = enc_hfh(&r->hfh, &cursor);
    o[12] = uint8_t(field(r->header_type, 3, 5) | field(r->component, 5, 0));
    o[13] = r->reason_code;
    put_reassembly(o + 16, r->rea);
    return rc;
  });
}

uint32_t np_ts_fmt_enc_d205(uint8_t* rbuf, np_d205_s* r) {
  return encode(rbuf, NP_D205_BYTES, kSubtypeD205, __func__, [r](uint8_t* o) {
    o[1] = r->srce_port_wrap;
    o[2] = uint8_t(r->dest_np);  // the identity
    o[3] = r->dest_port;
    o[4] = uint8_t(field(r->oc48, 1, 7));
    o[5] = r->realm;
    o[6] = r->subscriber;
    uint32_t lid = 0, fhe = 0;
    const uint32_t lidRc = make_lid(&r->lid, &lid);
    o[7] = uint8_t(bits(lid, 5, 16));
    o[8] = uint8_t(bits(lid, 8, 8));
    o[9] = uint8_t(bits(lid, 8, 0));
    o[10] = uint8_t(field(r->fhf, 4, 0));
    o[11] = uint8_t(field(r->fcinfo, 4, 4) | field(r->switch_priority, 1, 1));
    ose::put16(o, 12, uint16_t(field(r->egress_context, 12, 0)));
    const uint32_t fheRc = make_fhe(&r->fhe, &fhe);
    ose::put32(o, 14, fhe);
    return first(lidRc, fheRc);
  });
}

uint32_t np_ts_fmt_enc_d206(uint8_t* rbuf, np_d206_s* r) {
  return encode(rbuf, NP_D206_BYTES, kSubtypeD206, __func__, [r](uint8_t* o) {
    o[3] = r->srce_np;
    o[4] = uint8_t(field(r->sp_qualifier, 2, 6));
    o[5] = r->srce_port;
    put_reassembly(o + 8, r->rea);
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_enc_d207(uint8_t* rbuf, np_d207_s* r) {
  return encode(rbuf, NP_D207_BYTES, kSubtypeD207, __func__, [r](uint8_t* o) {
    o[1] = r->srce_port_wrap;
    o[3] = uint8_t(bits(r->mid, 1, 16));
    o[4] = uint8_t(bits(r->mid, 8, 8));
    o[5] = uint8_t(bits(r->mid, 8, 0));
    ose::put16(o, 6, r->mc_switchdest);
    o[8] = uint8_t(field(r->mc_switchdest_flag, 1, 7));
    o[9] = r->stake;
    o[10] = uint8_t(field(r->fhf, 4, 0));
    o[11] = uint8_t(field(r->fcinfo, 4, 4) | field(r->switch_priority, 1, 1));
    uint32_t fhe = 0;
    const uint32_t rc = make_fhe(&r->fhe, &fhe);
    ose::put32(o, 14, fhe);
    return rc;
  });
}

uint32_t np_ts_fmt_dec_d201(uint8_t* rbuf, np_d201_s* r, uint8_t peek) {
  return decode(rbuf, NP_D201_BYTES, peek, __func__, [r](const uint8_t* o) {
    r->subtype = o[0];
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_dec_d203(uint8_t* rbuf, np_d203_s* r, uint8_t peek) {
  return decode(rbuf, NP_D203_BYTES, peek, __func__, [r](const uint8_t* o) {
    *r = {o[0],
          o[1],
          ose::get32(o, 2),
          ose::get32(o, 6),
          ose::get16(o, 10),
          ose::get16(o, 12),
          uint8_t(bits(o[14], 1, 7)),
          uint8_t(bits(o[14], 1, 6)),
          uint8_t(bits(o[14], 3, 2)),
          o[15],
          uint8_t(bits(o[16], 4, 4)),
          uint8_t(bits(o[16], 1, 0)),
          o[17]};
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_dec_d204(uint8_t* rbuf, np_d204_s* r, uint8_t peek) {
  return decode(rbuf, NP_D204_BYTES, peek, __func__, [r](uint8_t* o) {
    r->subtype = o[0];
    r->realm = o[1];
    uint8_t* cursor = o + 2;
    if (uint32_t rc = dec_hfh(&r->hfh, &cursor)) return rc;
    r->header_type = uint8_t(bits(o[12], 3, 5));
    r->component = uint8_t(bits(o[12], 5, 0));
    r->reason_code = o[13];
    r->rea = get_reassembly(o + 16);
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_dec_d205(uint8_t* rbuf, np_d205_s* r, uint8_t peek) {
  return decode(rbuf, NP_D205_BYTES, peek, __func__, [r](uint8_t* o) {
    r->subtype = o[0];
    r->srce_port_wrap = o[1];
    r->dest_np = o[2];  // the identity
    r->dest_port = o[3];
    r->oc48 = uint8_t(bits(o[4], 1, 7));
    r->realm = o[5];
    r->subscriber = o[6];
    r->fhf = uint8_t(bits(o[10], 4, 0));
    r->fcinfo = uint8_t(bits(o[11], 4, 4));
    r->switch_priority = uint8_t(bits(o[11], 1, 1));
    r->egress_context = uint16_t(bits(ose::get16(o, 12), 12, 0));
    uint8_t* cursor = o + 14;
    if (uint32_t rc = dec_fhe(1, r->fhf, &r->fhe, &cursor)) return rc;
    r->lid.type = r->fhe.type;
    cursor = o + 7;
    return dec_lid(&r->lid, 0, &cursor);
  });
}

uint32_t np_ts_fmt_dec_d206(uint8_t* rbuf, np_d206_s* r, uint8_t peek) {
  return decode(rbuf, NP_D206_BYTES, peek, __func__, [r](const uint8_t* o) {
    *r = {o[0], o[3], uint8_t(bits(o[4], 2, 6)), o[5], get_reassembly(o + 8)};
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_dec_d207(uint8_t* rbuf, np_d207_s* r, uint8_t peek) {
  return decode(rbuf, NP_D207_BYTES, peek, __func__, [r](uint8_t* o) {
    r->subtype = o[0];
    r->srce_port_wrap = o[1];
    r->mid = (uint32_t{o[3]} << 16 | uint32_t{o[4]} << 8 | o[5]) % 0x20000;
    r->mc_switchdest = ose::get16(o, 6);
    r->mc_switchdest_flag = uint8_t(bits(o[8], 1, 7));
    r->stake = o[9];
    r->fhf = uint8_t(bits(o[10], 4, 0));
    r->fcinfo = uint8_t(bits(o[11], 4, 4));
    r->switch_priority = uint8_t(bits(o[11], 1, 1));
    uint8_t* cursor = o + 14;
    return dec_fhe(0, r->fhf, &r->fhe, &cursor);
  });
}

uint32_t np_ts_fmt_dec_subtype(uint8_t* rbuf, uint8_t* subtype, uint8_t peek) {
  return decode(rbuf, 1, peek, __func__, [subtype](const uint8_t* o) {
    *subtype = o[0];
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_dec_header(uint8_t* rbuf, np_eth_header_s* header, uint8_t peek) {
  return decode(rbuf, NP_ETH_HEADER_BYTES, peek, __func__, [header](const uint8_t* o) {
    std::memcpy(header->dest_addr, o, 6);
    std::memcpy(header->srce_addr, o + 6, 6);
    header->ethertype = ose::get16(o, 12);
    return NP_FMT_OK;
  });
}

uint32_t np_ts_fmt_is_Rbuf_data(uint8_t* rbuf, uint8_t* flag) {
  np_eth_header_s header;
  *flag = np_ts_fmt_dec_header(rbuf, &header, 1) == NP_FMT_OK && header.ethertype == NP_ETHERTYPE_DATA;
  return NP_FMT_OK;
}

uint8_t _encode_network_processor(uint32_t np) {
  return np_ts_ready(__func__) ? uint8_t(np) : uint8_t(NP_FMT_TS_NOT_INIT);
}

uint32_t _decode_network_processor(uint8_t np) { return np_ts_ready(__func__) ? np : NP_FMT_TS_NOT_INIT; }

}  // namespace hal
