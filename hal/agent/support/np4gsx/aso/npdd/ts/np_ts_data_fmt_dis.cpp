// The data-frame printer: raw, decoded field by field, or both, through the
// driver's trace.

#include <cstdio>
#include <cstring>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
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

// Also sizes the digit buffer in hex_bytes, so a caller must hand that function at most this many
// bytes; print_frame cuts longer payloads to it.
constexpr uint32_t kPayloadShown = 128;

// "<prefix><variant>.<field>", or "<prefix><field>" without a variant.
struct Label {
  // A label longer than 79 characters is cut by snprintf instead of running past the array.
  char text[80];
  Label(const char* prefix, const char* variant, const char* name) {
    // The variant must not be null, since its first character decides about the dot. Prefix
    // "lid->u.", variant "u1" and name "queue_index" give "lid->u.u1.queue_index"; an empty
    // variant leaves out both itself and the dot.
    std::snprintf(text, sizeof text, "%s%s%s%s", prefix, variant, *variant ? "." : "", name);
  }
  // Labels a field that stands directly in a record: "realm" becomes "fd->realm".
  explicit Label(const char* name) : Label("fd->", "", name) {}
  // The pointer leads into the object itself. A temporary Label passed to a print helper lives
  // until that call ends, but the pointer must not be kept any longer.
  operator const char*() const { return text; }
};

// The value goes through int, so anything from 0x80000000 up prints as a negative number.
void dec(const char* label, uint32_t value) { SS_TDUMP(NP_TS_COMPONENT, "     %s: %d", label, int(value)); }
void hex(const char* label, uint32_t value) { SS_TDUMP(NP_TS_COMPONENT, "     %s: x%X", label, value); }
// Takes the address as a host-order number with the first octet in the top byte: 0x0A000001 prints
// as 10.0.0.1.
void ip(const char* label, uint32_t a) {
  SS_TDUMP(NP_TS_COMPONENT, "     %s: %d.%d.%d.%d", label, int(a >> 24), int(a >> 16 & 0xFF), int(a >> 8 & 0xFF),
           int(a & 0xFF));
}
void hex_named(const char* label, uint32_t value, const char* name) {
  SS_TDUMP(NP_TS_COMPONENT, "     %s: x%X (%s)", label, value, name);
}
void dec_named(const char* label, uint32_t value, const char* name) {
  SS_TDUMP(NP_TS_COMPONENT, "     %s: %d (%s)", label, int(value), name);
}
void text(const char* label, const char* value) { SS_TDUMP(NP_TS_COMPONENT, "     %s: %s", label, value); }

// `n` bytes as "%02X" pairs.
void hex_bytes(const char* label, const uint8_t* bytes, uint32_t n) {
  // Two digits a byte and one terminator. The array starts out zeroed, so n = 0 prints an empty
  // value.
  char digits[2 * kPayloadShown + 1] = {};
  // Size 3 leaves room for two digits and a terminator; the terminator is overwritten by the next
  // byte's first digit, and the last one ends the string.
  for (uint32_t i = 0; i < n; ++i) std::snprintf(digits + 2 * i, 3, "%02X", bytes[i]);
  text(label, digits);
}

// The lowest of bits 0-14 named, then "+d2" for bit 15.
void protocol(const char* label, uint16_t type) {
  // Indexed by bit number, so the order of the names is significant. Entry 15 is used only for the
  // suffix.
  static const char* const kNames[16] = {"erif", "vlan", "qvlan", "snap",       "sap",   "dix", "ip options", "ttl<=1",
                                         "arp",  "mpls", "rarp",  "is-is clns", "jumbo", "ipx", "ip",         "d2"};
  // Stays in place when bits 0-14 are all clear: 0x8000 prints as "unnamed+d2".
  const char* lowest = "unnamed";
  // Only the first set bit from below is named. 0x4010 has bits 4 and 14 set and prints as "sap";
  // 0x8100 has bits 8 and 15 and prints as "arp+d2". The raw value is printed beside the name, so
  // the other bits aren't lost.
  for (uint32_t bit = 0; bit < 15; ++bit)
    if (type >> bit & 1) {
      lowest = kNames[bit];
      break;
    }
  char name[32];
  std::snprintf(name, sizeof name, "%s%s%s", lowest, type & 0x8000 ? "+" : "", type & 0x8000 ? kNames[15] : "");
  hex_named(label, type, name);
}

// Shared by the d204 and d206 printers, whose records both carry this block.
void reassembly(const np_reassembly_s& r) {
  dec("rea->frame_size", r.frame_size);
  dec("rea->frame_id", r.frame_id);
  dec("rea->fragmented", r.fragmented);
  dec("rea->more_fragments", r.more_fragments);
  dec("rea->thread_id", r.thread_id);
  dec("rea->fragment_sequence", r.fragment_sequence);
}

void fhf(const char* label, uint8_t value) { hex_named(label, value, _dis_fhf(value)); }

// An event of the transport services.
void report_failure(const char* codec, uint32_t rc) {
  // The last argument is fixed: whichever helper notices the failure, the event carries the name
  // of the public function that started the dump.
  SS_TEVENT(NP_TS_COMPONENT, hw::np4gs3::NP_TS_EVT_PROC_FAILS, codec, int(rc), "np_ts_data_fmt_decode_Rbuf");
}

// Decodes the layout at the payload and prints it; the decoder's status.
template <class Record>
uint32_t decode_and_print(uint8_t* rbuf, uint32_t (*decoder)(uint8_t*, Record*, uint8_t), const char* name,
                          void (*printer)(const Record*)) {
  Record record;
  // Any status other than 0 ends here, so the printer never gets a record whose decoding failed.
  if (uint32_t rc = decoder(rbuf, &record, 0)) {
    report_failure(name, rc);
    return rc;
  }
  printer(&record);
  return NP_FMT_OK;
}

// The layout of `subtype`, printed: 0, the decoder's status, or for a
// subtype without layout event 4 with 0 (2 and 8) or 1.
uint32_t print_layout(uint8_t* rbuf, uint8_t subtype, uint16_t ethertype) {
  // Decoder and printer of a case must use the same record type. The template deduces Record from
  // both arguments, so a mixed pair doesn't compile.
  switch (subtype) {
    case 1: return decode_and_print(rbuf, np_ts_fmt_dec_d201, "np_ts_fmt_dec_d201", np_ts_fmt_dis_d201);
    case 3: return decode_and_print(rbuf, np_ts_fmt_dec_d203, "np_ts_fmt_dec_d203", np_ts_fmt_dis_d203);
    case 4: return decode_and_print(rbuf, np_ts_fmt_dec_d204, "np_ts_fmt_dec_d204", np_ts_fmt_dis_d204);
    case 5: return decode_and_print(rbuf, np_ts_fmt_dec_d205, "np_ts_fmt_dec_d205", np_ts_fmt_dis_d205);
    case 6:
      // Written into the caller's buffer before the decoder runs, replacing the 1 that print_frame
      // may just have put there. It stays after the dump, because only the payload address and
      // length are put back.
      ose::put8(rbuf, np_rbuf::kClass, 3);
      return decode_and_print(rbuf, np_ts_fmt_dec_d206, "np_ts_fmt_dec_d206", np_ts_fmt_dis_d206);
    case 7: return decode_and_print(rbuf, np_ts_fmt_dec_d207, "np_ts_fmt_dec_d207", np_ts_fmt_dis_d207);
    default:
      // Subtypes 2 and 8 raise this event as well, though their result counts as success.
      SS_TEVENT(NP_TS_COMPONENT, hw::np4gs3::NP_TS_EVT_INV_SUBTYPE, uint32_t{subtype}, uint32_t{ethertype});
      return subtype == 2 || subtype == 8 ? NP_FMT_OK : NP_FMT_INVALID;
  }
}

// Prints the decoded frame; the payload's address and length are the
// caller's to restore.
uint32_t print_frame(uint8_t* rbuf) {
  // Works from the front of the frame to its end: Ethernet header, subtype, layout, then what is
  // left as hex. The first step that fails ends the dump with its status, after whatever has been
  // printed so far.
  np_eth_header_s hd;
  if (uint32_t rc = np_ts_fmt_dec_header(rbuf, &hd, 0)) {
    report_failure("np_ts_fmt_dec_header", rc);
    return rc;
  }
  // The header is printed before its ethertype is tested, so a rejected frame still shows its
  // addresses and type in the trace.
  hex_bytes("hd->dest_addr", hd.dest_addr, 6);
  hex_bytes("hd->srce_addr", hd.srce_addr, 6);
  hex("hd->ethertype", hd.ethertype);
  if (hd.ethertype != NP_ETHERTYPE_DATA) {
    SS_TEVENT(NP_TS_COMPONENT, hw::np4gs3::NP_TS_EVT_INV_ETHTYPE, uint32_t{hd.ethertype});
    return NP_FMT_INVALID;
  }
  // Only a class of 0 is replaced; a class that is already set is kept. The step comes after the
  // ethertype test, so a frame of another type leaves the buffer's class alone.
  if (ose::get8(rbuf, np_rbuf::kClass) == 0) ose::put8(rbuf, np_rbuf::kClass, 1);
  uint8_t subtype = 0;
  if (uint32_t rc = np_ts_fmt_dec_subtype(rbuf, &subtype, 1)) {
    report_failure("np_ts_fmt_dec_subtype", rc);
    return rc;
  }
  // print_layout returns 0 for 2 and 8 too, so its status alone can't tell that nothing was
  // decoded. This flag ends the dump for them before the payload lines.
  const bool layout = subtype != 2 && subtype != 8;
  if (uint32_t rc = print_layout(rbuf, subtype, hd.ethertype); rc || !layout) return rc;
  NpTsPayload rest;
  // An empty rest prints no line at all. Of 200 bytes left the first 128 are shown, of 40 all 40;
  // the cut keeps hex_bytes within its buffer.
  if (np_ts_payload(rbuf, &rest) && rest.length)
    hex_bytes("NP_RBUF_PAYLOAD_ADDR(Rbuf)", rest.at, rest.length < kPayloadShown ? rest.length : kPayloadShown);
  return NP_FMT_OK;
}

// The value of a digit in either case, such as 11 for 'b' and 'B', or -1 for anything else. The
// terminating NUL also gives -1, which np_ts_data_fmt_decode_frame relies on to stop.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The lid holds a union, and its type says which member is filled. Each case must therefore read
// only the member of its own type; the type's name also becomes the variant part of each label.
void _fmt_dis_lid(const np_lid_s* lid) {
  const char* v = np_hfh_type_name(lid->type);
  const auto l = [v](const char* name) { return Label("lid->u.", v, name); };
  const auto& u = lid->u;
  switch (lid->type) {
    case NP_HFH_U1:
      dec(l("no_ttl_decrement"), u.u1.no_ttl_decrement);
      dec(l("queue_index"), u.u1.queue_index);
      dec(l("no_crc"), u.u1.no_crc);
      dec(l("target_port"), u.u1.target_port);
      dec(l("sp_qualifier"), u.u1.sp_qualifier);
      dec(l("layer3_stake"), u.u1.layer3_stake);
      break;
    case NP_HFH_U4:
      dec(l("learn_only"), u.u4.learn_only);
      dec(l("queue_index"), u.u4.queue_index);
      dec(l("target_port"), u.u4.target_port);
      dec(l("sp_qualifier"), u.u4.sp_qualifier);
      break;
    case NP_HFH_UJ1:
    case NP_HFH_UJ2: {
      // Both variants show the same four fields, so one body serves them; the type is tested again
      // to read the matching union member.
      const auto& j = lid->type == NP_HFH_UJ1 ? u.uj1 : u.uj2;
      dec(l("queue_index"), j.queue_index);
      dec(l("no_crc"), j.no_crc);
      dec(l("target_port"), j.target_port);
      dec(l("sp_qualifier"), j.sp_qualifier);
      break;
    }
    case NP_HFH_UJ3:
      dec(l("queue_index"), u.uj3.queue_index);
      dec(l("no_crc"), u.uj3.no_crc);
      dec(l("target_port"), u.uj3.target_port);
      break;
    case NP_HFH_UJ4:
      dec(l("queue_index"), u.uj4.queue_index);
      dec(l("target_port"), u.uj4.target_port);
      dec(l("sp_qualifier"), u.uj4.sp_qualifier);
      break;
    case NP_HFH_U5:
      dec(l("layer3_stake"), u.u5.layer3_stake);
      dec(l("no_crc"), u.u5.no_crc);
      dec(l("target_port"), u.u5.target_port);
      dec(l("sp_qualifier"), u.u5.sp_qualifier);
      // Only the upper part of the context is kept here. The lower part is in the fhe of the same
      // variant and is printed by _fmt_dis_fhe, so the two lines must be read together.
      hex(l("ingress_context_hi"), u.u5.ingress_context_hi);
      break;
    case NP_HFH_U6:
      dec(l("tcp_syn"), u.u6.tcp_syn);
      hex(l("pcb_index"), u.u6.pcb_index);
      dec(l("subscriber"), u.u6.subscriber);
      break;
    case NP_HFH_U8: hex(l("ingress_context"), u.u8.ingress_context); break;
    default:  // u7, u9 and the multicast variants have no lid fields
      break;
  }
}

// Built like _fmt_dis_lid: the type picks the union member and the label's variant.
void _fmt_dis_fhe(const np_fhe_s* fhe) {
  const char* v = np_hfh_type_name(fhe->type);
  const auto l = [v](const char* name) { return Label("fhe->u.", v, name); };
  // Prints an action as its number with its name behind, for the variants that carry one.
  const auto action = [&l](uint8_t value) { dec_named(l("action"), value, _dis_fhe_action(value)); };
  const auto& u = fhe->u;
  switch (fhe->type) {
    case NP_HFH_U1: ip(l("next_hop_ip_addr"), u.u1.next_hop_ip_addr); break;
    case NP_HFH_U5:
      dec(l("header_type"), u.u5.header_type);
      dec(l("component"), u.u5.component);
      hex(l("reason_code"), u.u5.reason_code);
      // The lower eight bits of the context. With ingress_context_hi = 0x1 and 0x23 here, the
      // whole context is 0x123, as put_to_cp in np_ts_rcv.cpp joins it.
      hex(l("ingress_context_lo"), u.u5.ingress_context_lo);
      dec(l("realm"), u.u5.realm);
      break;
    case NP_HFH_U6:
      dec(l("queue_index"), u.u6.queue_index);
      hex(l("new_session_handle"), u.u6.new_session_handle);
      dec(l("realm"), u.u6.realm);
      break;
    case NP_HFH_U8:
      hex(l("pcb_index"), u.u8.pcb_index);
      dec(l("subscriber"), u.u8.subscriber);
      dec(l("realm"), u.u8.realm);
      break;
    case NP_HFH_UJ1:
    case NP_HFH_UJ4: {
      const auto& j = fhe->type == NP_HFH_UJ1 ? u.uj1 : u.uj4;
      dec(l("header_type"), j.header_type);
      dec(l("component"), j.component);
      hex(l("reason_code"), j.reason_code);
      action(j.action);
      break;
    }
    case NP_HFH_UJ2: action(u.uj2.action); break;
    case NP_HFH_UJ3:
      dec(l("crc_action"), u.uj3.crc_action);
      action(u.uj3.action);
      break;
    // A multicast head has no lid, so queue index, TTL and CRC settings, which unicast variants
    // keep in the lid, are found here.
    case NP_HFH_M1: {
      const auto& m = u.m1;
      dec(l("skip_bridge_elb"), m.skip_bridge_elb);
      dec(l("unregistered_multicast"), m.unregistered_multicast);
      dec(l("received_on_trunk"), m.received_on_trunk);
      dec(l("no_ttl_decrement"), m.no_ttl_decrement);
      dec(l("queue_index"), m.queue_index);
      dec(l("srce_trunk"), m.srce_trunk);
      dec(l("no_crc"), m.no_crc);
      dec(l("reason_code_valid"), m.reason_code_valid);
      dec(l("header_type"), m.header_type);
      dec(l("component"), m.component);
      // Printed in decimal, while the u5, uj1 and uj4 cases print their reason code in hex.
      dec(l("reason_code"), m.reason_code);
      break;
    }
    case NP_HFH_MJ2:
      dec(l("queue_index"), u.mj2.queue_index);
      dec(l("no_crc"), u.mj2.no_crc);
      action(u.mj2.action);
      break;
    default:  // u4, u7, u9 have no fhe fields
      break;
  }
}

// There are three shapes of head: m1, mj2, and one that the unicast variants share. Nested parts
// are printed where they occur, so "lid->" and "fhe->" lines stand among the "hfh->" lines.
void _fmt_dis_hfh(const np_hfh_s* hfh) {
  const char* v = np_hfh_type_name(hfh->type);
  const auto l = [v](const char* name) { return Label("hfh->u.", v, name); };
  if (hfh->type == NP_HFH_M1) {
    const auto& h = hfh->u.m1;
    dec(l("mc_uc"), h.mc_uc);
    hex(l("fcinfo"), h.fcinfo);
    hex(l("mid"), h.mid);
    dec(l("sp_qualifier"), h.sp_qualifier);
    dec(l("layer3_stake"), h.layer3_stake);
    fhf(l("fhf"), h.fhf);
    dec(l("srce_port"), h.srce_port);
    dec(l("srce_np"), h.srce_np);
    _fmt_dis_fhe(&h.fhe);
  } else if (hfh->type == NP_HFH_MJ2) {
    // Shows the fields of the m1 head except sp_qualifier and layer3_stake.
    const auto& h = hfh->u.mj2;
    dec(l("mc_uc"), h.mc_uc);
    hex(l("fcinfo"), h.fcinfo);
    hex(l("mid"), h.mid);
    fhf(l("fhf"), h.fhf);
    dec(l("srce_port"), h.srce_port);
    dec(l("srce_np"), h.srce_np);
    _fmt_dis_fhe(&h.fhe);
  } else if (*v) {
    // Reached by every other type that has a name. A type with an empty name prints nothing, as
    // there is no telling which member is filled.
    const auto& h = hfh->u.uc;
    dec(l("mc_uc"), h.mc_uc);
    hex(l("fcinfo"), h.fcinfo);
    // The lid and the fhe are printed by their own type fields, not by hfh->type, so all three
    // must have been set alike when the head was decoded.
    _fmt_dis_lid(&h.lid);
    hex(l("dsu"), h.dsu);
    fhf(l("fhf"), h.fhf);
    dec(l("srce_port"), h.srce_port);
    dec(l("srce_np"), h.srce_np);
    _fmt_dis_fhe(&h.fhe);
  }
}

void np_ts_fmt_dis_d201(const np_d201_s* r) { hex(Label("subtype"), r->subtype); }

// Apart from subtype and srce_port_wrap, these are the fields np_ts_sndData_prot fills in before
// sending.
void np_ts_fmt_dis_d203(const np_d203_s* r) {
  hex(Label("subtype"), r->subtype);
  dec(Label("srce_port_wrap"), r->srce_port_wrap);
  ip(Label("ip_lookup_addr"), r->ip_lookup_addr);
  ip(Label("ip_mc_source_addr"), r->ip_mc_source_addr);
  // A bit mask rather than a number, hence the printer that names a bit.
  protocol(Label("protocol_type"), r->protocol_type);
  hex(Label("ingress_context"), r->ingress_context);
  dec(Label("l4_skip"), r->l4_skip);
  dec(Label("ba_flag"), r->ba_flag);
  dec(Label("ba_table_number"), r->ba_table_number);
  dec(Label("realm"), r->realm);
  hex(Label("fcinfo"), r->fcinfo);
  dec(Label("no_ttl_decrement"), r->no_ttl_decrement);
  dec(Label("subscriber"), r->subscriber);
}

// The layout that deliver_d204 passes up; header type, component and reason code here are the ones
// its upcall receives.
void np_ts_fmt_dis_d204(const np_d204_s* r) {
  hex(Label("subtype"), r->subtype);
  dec(Label("realm"), r->realm);
  dec(Label("header_type"), r->header_type);
  dec(Label("component"), r->component);
  hex(Label("reason_code"), r->reason_code);
  _fmt_dis_hfh(&r->hfh);
  reassembly(r->rea);
}

// Here lid and fhe stand directly in the record, without a head around them, so each is printed by
// its own call.
void np_ts_fmt_dis_d205(const np_d205_s* r) {
  hex(Label("subtype"), r->subtype);
  dec(Label("srce_port_wrap"), r->srce_port_wrap);
  dec(Label("dest_np"), r->dest_np);
  dec(Label("dest_port"), r->dest_port);
  dec(Label("oc48"), r->oc48);
  dec(Label("realm"), r->realm);
  dec(Label("subscriber"), r->subscriber);
  _fmt_dis_lid(&r->lid);
  fhf(Label("fhf"), r->fhf);
  hex(Label("fcinfo"), r->fcinfo);
  dec(Label("switch_priority"), r->switch_priority);
  hex(Label("egress_context"), r->egress_context);
  _fmt_dis_fhe(&r->fhe);
}

void np_ts_fmt_dis_d206(const np_d206_s* r) {
  hex(Label("subtype"), r->subtype);
  dec(Label("srce_np"), r->srce_np);
  dec(Label("sp_qualifier"), r->sp_qualifier);
  dec(Label("srce_port"), r->srce_port);
  reassembly(r->rea);
}

void np_ts_fmt_dis_d207(const np_d207_s* r) {
  hex(Label("subtype"), r->subtype);
  dec(Label("srce_port_wrap"), r->srce_port_wrap);
  hex(Label("mid"), r->mid);
  // Printed only when its flag is set; a missing line means the flag was clear, not that the value
  // was 0.
  if (r->mc_switchdest_flag) hex(Label("mc_switchdest"), r->mc_switchdest);
  hex(Label("stake"), r->stake);
  fhf(Label("fhf"), r->fhf);
  hex(Label("fcinfo"), r->fcinfo);
  dec(Label("switch_priority"), r->switch_priority);
  _fmt_dis_fhe(&r->fhe);
}

// Bit 0 of the trace format asks for the raw dump, bit 1 for the decoded one. 3 gives both, raw
// first; 2 gives the ruler and the fields; with neither bit set the call prints nothing and
// succeeds.
uint32_t np_ts_data_fmt_decode_Rbuf(uint8_t* rbuf, uint32_t direction) {
  const uint8_t format = hw::np4gs3::np_ts_get_data_trace_format();
  if (format & 3) SS_TDUMP(NP_TS_COMPONENT, "%s", "________________________________________________________________");
  // Must come before the decoding, which may change the buffer's class and payload fields.
  if (format & 1) SS_TRBUF(NP_TS_COMPONENT, rbuf, direction);
  if (!(format & 2)) return NP_FMT_OK;
  // Tested only for the decoded form; the raw dump above has been printed by then.
  if (!hw::np4gs3::np_rbuf_payload(rbuf)) return NP_FMT_INVALID;
  // Saved because print_frame leaves both words changed.
  const uint32_t address = ose::get32(rbuf, np_rbuf::kPayload), length = ose::get32(rbuf, np_rbuf::kLength);
  // The status is held, not returned at once, so that the payload is put back after a failure too.
  const uint32_t rc = print_frame(rbuf);
  ose::put32(rbuf, np_rbuf::kPayload, address);
  ose::put32(rbuf, np_rbuf::kLength, length);
  return rc;
}

// Turns a line of hex text into a frame and prints it. The caller's text is overwritten with the
// bytes and can't be used as text afterwards.
uint32_t np_ts_data_fmt_decode_frame(char* text, uint32_t direction) {
  // The frame's address is stored below as a 32-bit word, so the text must lie in the arena.
  if (!text || !ose::arena::contains(text)) return NP_FMT_INVALID;
  // Pairs of digits into bytes, in place: byte n lands at or before the
  // pair it came from.
  uint32_t bytes = 0;
  // Ends at the terminator, at a newline or at the first pair that isn't two digits. "0A1" gives
  // the single byte 0x0A; the lone last digit is dropped.
  for (size_t at = 0; text[at] && text[at] != '\n'; at += 2) {
    const int high = hex_digit(text[at]);
    // The second character is read only when the first was a digit, so the loop never looks beyond
    // the terminator.
    const int low = high < 0 ? -1 : hex_digit(text[at + 1]);
    if (low < 0) break;
    text[bytes++] = char(high << 4 | low);
  }
  // A buffer header on the stack that describes the text as if it were a driver's buffer. It is
  // valid only during this call.
  uint8_t view[np_rbuf::kHeaderBytes] = {};
  auto* frame = reinterpret_cast<uint8_t*>(text);
  // Both guard words must be right, or np_ts_payload refuses the buffer.
  ose::put32(view, np_rbuf::kGuard1, np_rbuf::kGuard);
  ose::put32(view, np_rbuf::kXbuf, ose::toWord32(frame));
  // The block is exactly as long as the decoded bytes, so the payload can't reach into the
  // undecoded rest of the text.
  ose::put32(view, np_rbuf::kXbufSize, bytes);
  ose::put32(view, np_rbuf::kGuard2, np_rbuf::kGuard);
  np_ts_set_payload(view, frame, bytes);
  return np_ts_data_fmt_decode_Rbuf(view, direction);
}

}  // namespace hal
