// The transport services' senders: frames without an interface, and out of
// a port interface.

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/bytes.h"

namespace hal {
namespace {

namespace np = hw::np4gs3;
using np::NP_TS_COMPONENT;

// The values the kit itself puts into a routed packet's d203.
constexpr uint8_t kProtFcinfo = 12, kProtNoTtlDecrement = 1;
// Keeps the low twelve bits of an interface id: 0x1234 becomes 0x234.
constexpr uint16_t kIfIdMask = 0xFFF;
constexpr uint8_t kFlagL4Skip = 0x04, kFlagBa = 0x02;

// An address block starts with a byte for its kind, and the address follows from offset 1. Null
// counts as not IPv4.
bool ipv4_block(const uint8_t* block) { return block && block[0] == NP_TS_ADDR_IPV4; }

// Laid out by the indexes below: priority 0, queue 0, fcinfo 15. Moving an index means moving
// these values too.
constexpr uint8_t kDefaultOptions[NP_TS_OPTION_BYTES] = {0, 0, 15};
constexpr uint32_t kOptionPriority = 0, kOptionQueue = 1, kOptionFcinfo = 2;

// Hands an encoded frame to the transport; a failed encoder is reported
// (event 20) and its frame not sent.
uint32_t transmit(uint8_t* rbuf, uint32_t encoded, const char* codec, const char* sender) {
  // Has its own result and raises no event 20, unlike the other encoder failures.
  if (encoded == NP_FMT_TS_NOT_INIT) return np::NP_RC_NOT_INITIALIZED;
  if (encoded != NP_FMT_OK) {
    SS_TEVENT(NP_TS_COMPONENT, np::NP_TS_EVT_PROC_FAILS, codec, int(encoded), sender);
    return np::NP_RC_BADPARMS;
  }
  // From here on the result is the transport's, passed on unchanged.
  return pts_transmit(rbuf);
}

// A d205 to the interface's NP and port, with the options' fcinfo and
// switch priority.
np_d205_s to_port(const np::np_ts_port_itf_s& itf, const uint8_t* options) {
  // Fills only what both interface senders share; each adds its lid, fhf and fhe before encoding.
  np_d205_s frame;
  frame.dest_np = uint8_t(itf.np);
  frame.dest_port = itf.port;
  frame.fcinfo = options[kOptionFcinfo];
  frame.switch_priority = options[kOptionPriority];
  return frame;
}

}  // namespace

// The second parameter is unnamed because a raw frame needs no values from the caller.
uint32_t np_ts_sndData_raw(uint8_t* rbuf, const uint32_t*) {
  np_d201_s frame;
  // The encoder runs while the arguments are evaluated, so transmit gets a frame that is already
  // encoded, or the status that says it isn't.
  return transmit(rbuf, np_ts_fmt_enc_d201(rbuf, &frame), "np_ts_fmt_enc_d201", __func__);
}

uint32_t np_ts_sndData_prot(uint8_t* rbuf, const np_ts_prot_parms_s* parms) {
  // Both address blocks are required; a missing source is refused just like a missing lookup
  // address.
  if (!parms || parms->protocol != NP_TS_PROTOCOL_IP || !ipv4_block(parms->lookup) || !ipv4_block(parms->source))
    return np::NP_RC_BADPARMS;
  np_d203_s frame;
  // Offset 1 skips the kind byte that ipv4_block has tested.
  frame.ip_lookup_addr = ose::get32(parms->lookup, 1);
  frame.ip_mc_source_addr = ose::get32(parms->source, 1);
  frame.protocol_type = parms->protocol;
  frame.ingress_context = parms->ifId & kIfIdMask;
  // The comparison turns the masked bit into 0 or 1. Flags of 0x06 set both l4_skip and ba_flag.
  frame.l4_skip = (parms->flags & kFlagL4Skip) != 0;
  frame.ba_flag = (parms->flags & kFlagBa) != 0;
  frame.ba_table_number = parms->baTable;
  frame.realm = parms->realm;
  frame.fcinfo = kProtFcinfo;
  frame.no_ttl_decrement = kProtNoTtlDecrement;
  frame.subscriber = parms->subscriber;
  return transmit(rbuf, np_ts_fmt_enc_d203(rbuf, &frame), "np_ts_fmt_enc_d203", __func__);
}

// The record opens with the interface's 32-bit handle; the options follow at their fixed offset
// and are always taken from there, without defaults.
uint32_t np_ts_snd_raw_itf(uint8_t* rbuf, const uint8_t* record) {
  np::np_ts_port_itf_s itf;
  if (!np::np_ts_port_itf_by_handle(ose::get32(record, 0), &itf)) return np::NP_RC_ITF_HANDLE_NOT_FOUND;
  const uint8_t* options = record + NP_TS_RAW_ITF_OPTIONS;
  np_d205_s frame = to_port(itf, options);
  // The lid and fhe types have to name the same variant, UJ3 here and U1 in
  // np_ts_sndData_prot_itf, as each one selects its union member.
  frame.lid.type = NP_HFH_UJ3;
  frame.lid.u.uj3.queue_index = options[kOptionQueue];
  frame.lid.u.uj3.target_port = itf.port;
  frame.fhf = NP_FHF_SOFTWARE_JUMP;
  frame.fhe.type = NP_HFH_UJ3;
  frame.fhe.u.uj3.action = NP_FHE_ACTION_DATA;
  return transmit(rbuf, np_ts_fmt_enc_d205(rbuf, &frame), "np_ts_fmt_enc_d205", __func__);
}

uint32_t np_ts_sndData_prot_itf(uint8_t* rbuf, const np_ts_prot_itf_parms_s* parms) {
  // Tested before the handle is looked up, so bad parameters are reported as such even when the
  // handle is unknown too.
  if (!parms || parms->protocol != NP_TS_PROTOCOL_IP || !ipv4_block(parms->nextHop)) return np::NP_RC_BADPARMS;
  np::np_ts_port_itf_s itf;
  if (!np::np_ts_port_itf_by_handle(parms->handle, &itf)) return np::NP_RC_ITF_HANDLE_NOT_FOUND;
  // The options are optional in this call: null selects the defaults above.
  const uint8_t* options = parms->options ? parms->options : kDefaultOptions;
  np_d205_s frame = to_port(itf, options);
  frame.realm = parms->realm;
  frame.subscriber = parms->subscriber;
  frame.lid.type = NP_HFH_U1;
  frame.lid.u.u1.queue_index = options[kOptionQueue];
  frame.lid.u.u1.target_port = itf.port;
  frame.fhf = NP_FHF_IP;
  // The interface id goes into the egress context here, whereas np_ts_sndData_prot puts it into
  // the ingress context.
  frame.egress_context = parms->ifId & kIfIdMask;
  frame.fhe.type = NP_HFH_U1;
  frame.fhe.u.u1.next_hop_ip_addr = ose::get32(parms->nextHop, 1);
  return transmit(rbuf, np_ts_fmt_enc_d205(rbuf, &frame), "np_ts_fmt_enc_d205", __func__);
}

}  // namespace hal
