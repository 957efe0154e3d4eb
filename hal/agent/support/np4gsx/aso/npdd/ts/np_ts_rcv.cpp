// The transport services' receive of data frames.

#include <cstring>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/bytes.h"

namespace hal {
namespace {

namespace np = hw::np4gs3;
using R = np_redirection_data_s;
using np::NP_TS_COMPONENT;

// The subtypes that np_ts_rcv_data tells apart from invalid ones; only the first is delivered.
constexpr uint8_t kSubtypeD204 = 4, kSubtypeD206 = 6;

// Where the frame entered the NPs: the source NP as switch destination and
// the source port, as every variant's head carries them.
void put_source(R& data, uint8_t srceNp, uint8_t srcePort) {
  // deliver_d204 reads both values back from the block to find the interface, so each variant has
  // to pass through here.
  ose::put16(data.bytes, R::kSwitchdest, srceNp);
  data.bytes[R::kPortnum] = srcePort;
}

// Valid only for type U1, as it reads the u1 members of both unions: queue, port, TTL setting and
// stake from the lid, the next hop from the fhe.
void put_ip_unicast(R& data, const np_hfh_s::u_s::uc_s& head) {
  const auto& lid = head.lid.u.u1;
  data.bytes[R::kType] = NP_REDIRECTION_TYPE_IP_UC;
  data.bytes[R::kFcinfo] = head.fcinfo;
  data.bytes[R::kQueueIndex] = lid.queue_index;
  data.bytes[R::kTargetPort] = lid.target_port;
  data.bytes[R::kNoTtlDecrement] = lid.no_ttl_decrement;
  ose::put32(data.bytes, R::kNextHop, head.fhe.u.u1.next_hop_ip_addr);
  data.bytes[R::kL3StakeU1] = lid.layer3_stake;
}

// Without a lid in the multicast head, queue index and TTL setting come from the fhe, while
// fcinfo, mid and stake come from the head itself.
void put_ip_multicast(R& data, const np_hfh_s::u_s::m1_s& head) {
  const auto& fhe = head.fhe.u.m1;
  data.bytes[R::kType] = NP_REDIRECTION_TYPE_IP_MC;
  data.bytes[R::kFcinfo] = head.fcinfo;
  data.bytes[R::kQueueIndex] = fhe.queue_index;
  ose::put32(data.bytes, R::kMid, head.mid);
  data.bytes[R::kNoTtlDecrementM1] = fhe.no_ttl_decrement;
  data.bytes[R::kL3StakeM1] = head.layer3_stake;
}

void put_to_cp(R& data, const np_hfh_s::u_s::uc_s& head) {
  const auto& lid = head.lid.u.u5;
  const auto& fhe = head.fhe.u.u5;
  data.bytes[R::kType] = NP_REDIRECTION_TYPE_TO_CP;
  // The realm of the fhe, kept apart from the frame's own realm, which np_ts_redirection_data
  // stores under kRealm.
  data.bytes[R::kRealmU5] = fhe.realm;
  // Joins the halves that travel in lid and fhe: 0x1 and 0x23 give 0x0123.
  ose::put16(data.bytes, R::kIngressContext, uint16_t(lid.ingress_context_hi << 8 | fhe.ingress_context_lo));
  data.bytes[R::kL3StakeU5] = lid.layer3_stake;
}

uint32_t deliver_d204(uint8_t* rbuf) {
  np_d204_s frame;
  // The decoder's own status goes only into the event; the caller sees NP_RC_BADPARMS for each
  // failure.
  if (const uint32_t rc = np_ts_fmt_dec_d204(rbuf, &frame, 0)) {
    SS_TEVENT(NP_TS_COMPONENT, np::NP_TS_EVT_PROC_FAILS, "np_ts_fmt_dec_d204", int(rc), __func__);
    return np::NP_RC_BADPARMS;
  }
  // Built before the lookup because source NP and port are taken from it, whatever the head's
  // shape.
  const R data = np_ts_redirection_data(frame);
  const uint16_t srceNp = ose::get16(data.bytes, R::kSwitchdest);
  const uint8_t srcePort = data.bytes[R::kPortnum];
  np::np_ts_port_itf_s itf;
  np::np_data_upcall upcall = nullptr;
  void* user = nullptr;
  uint32_t ifIndex = 0;
  // The upcall of the port's interface comes first, with a null user. An interface without one is
  // treated like no interface: the general upcall is used and ifIndex stays 0.
  if (np::np_ts_port_itf_by_port(srceNp, srcePort, &itf) && itf.upcall) {
    upcall = itf.upcall;
    ifIndex = itf.ifIndex;
  } else if (!np::np_ts_no_itf_upcall(&upcall, &user)) {
    SS_TDEBUG(NP_TS_COMPONENT, "no data upcall for a frame of NP %u port %u, dropped", srceNp, srcePort);
    return np::NP_RC_ITF_HANDLE_NOT_FOUND;
  }
  // The redirection bytes are a local of this function, so the upcall must copy what it wants to
  // keep.
  upcall(user, ifIndex, rbuf, frame.header_type, frame.component, frame.reason_code, data.bytes);
  return np::NP_RC_SUCCESS;
}

}  // namespace

R np_ts_redirection_data(const np_d204_s& frame) {
  R data;
  data.bytes[R::kRealm] = frame.realm;
  const auto& head = frame.hfh.u;
  switch (frame.hfh.type) {
    // Both multicast types return from this switch, since the code below reads the head as
    // unicast.
    case NP_HFH_M1:
      put_source(data, head.m1.srce_np, head.m1.srce_port);
      put_ip_multicast(data, head.m1);
      return data;
    case NP_HFH_MJ2: put_source(data, head.mj2.srce_np, head.mj2.srce_port); return data;
    default: put_source(data, head.uc.srce_np, head.uc.srce_port); break;
  }
  // Sees only types with the unicast head. Those not listed get realm and source but no
  // redirection type of their own.
  switch (frame.hfh.type) {
    case NP_HFH_U4: data.bytes[R::kType] = NP_REDIRECTION_TYPE_L2; break;
    case NP_HFH_U1: put_ip_unicast(data, head.uc); break;
    case NP_HFH_U5: put_to_cp(data, head.uc); break;
    default: break;
  }
  return data;
}

uint32_t np_ts_rcv_data(uint8_t* rbuf) {
  np_eth_header_s header;
  // The ethertype is compared only after a successful decode; both failures end with the same
  // event and result.
  if (np_ts_fmt_dec_header(rbuf, &header, 0) || header.ethertype != NP_ETHERTYPE_DATA) {
    SS_TEVENT(NP_TS_COMPONENT, np::NP_TS_EVT_INV_ETHTYPE, header.ethertype);
    return np::NP_RC_BADPARMS;
  }
  // The decoder's status isn't looked at. If it leaves the 0 in place, the frame falls into the
  // default case and is refused as an invalid subtype.
  uint8_t subtype = 0;
  np_ts_fmt_dec_subtype(rbuf, &subtype, 1);
  switch (subtype) {
    case kSubtypeD204: return deliver_d204(rbuf);
    case kSubtypeD206:
      SS_TDEBUG(NP_TS_COMPONENT, "IPC frame dropped: no IPC receiver");
      return np::NP_RC_ITF_HANDLE_NOT_FOUND;
    default:
      SS_TEVENT(NP_TS_COMPONENT, np::NP_TS_EVT_INV_SUBTYPE, subtype, header.ethertype);
      return np::NP_RC_BADPARMS;
  }
}

}  // namespace hal
