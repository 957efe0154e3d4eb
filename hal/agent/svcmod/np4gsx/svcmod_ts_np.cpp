// The test-frame service module: text and binary frames sent through the
// driver kit's transport.

#include "hal/agent/svcmod/np4gsx/svcmod_ts_np.h"

#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define TS_TRACE(level, ...) HALTRACE(HAL_COMP_SM_TS, level, __VA_ARGS__)

using Text = HalTsTextFrameSig;
using Data = HalTsDataFrameSig;
constexpr uint32_t kEthernetHeader = 14, kIpv4Destination = 16;

// Each entry calls the module's handler through its virtual slot.
const utils::dispatch_map_s svcmod_ts_dispatch_map[SvcMod_TS_NP::kDispatchEntries] = {
    {Data::kNumber, svcmod_dispatch<SvcMod_TS_NP, &SvcMod_TS_NP::handleSendDataSig>},
    {Text::kNumber, svcmod_dispatch<SvcMod_TS_NP, &SvcMod_TS_NP::handleTclSendSig>},
};

// The leading hexadecimal digits of `text`, at most `digits` of them.
uint32_t x_atohex(const char* text, uint32_t digits) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < digits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) break;
    value = value << 4 | uint32_t(digit);
  }
  return value;
}

// A driver buffer holding `bytes` from `data`; null after the trace.
uint8_t* frame_buffer(const uint8_t* data, uint32_t bytes) {
  uint8_t* rbuf = np_ss_get_Rbuf(bytes);
  uint8_t* payload = rbuf ? npdd::np_rbuf_payload(rbuf) : nullptr;
  if (!payload) {
    if (rbuf) np_ss_ret_Rbuf(rbuf);
    TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: Could not get Rbuf");
    return nullptr;
  }
  std::memcpy(payload, data, bytes);
  ose::put32(rbuf, npdd::np_rbuf::kLength, bytes);
  return rbuf;
}

// A protocol frame toward `nextHop` (four bytes, an IPv4 address).
uint32_t send_prot(uint8_t* rbuf, const uint8_t* nextHop) {
  uint8_t lookup[NP_TS_ADDR_BYTES] = {NP_TS_ADDR_IPV4};
  std::memcpy(lookup + 1, nextHop, 4);
  np_ts_prot_parms_s parms;
  parms.lookup = lookup;
  parms.source = lookup;
  return np_ts_sndData_prot(rbuf, &parms);
}

}  // namespace

void halSvcmodTSConvertTcl(uint8_t* dest, const char* text, uint32_t count) {
  for (uint32_t i = 0; i + 1 < count; i += 2) dest[i / 2] = uint8_t(x_atohex(text + i, 2));
}

SvcMod_TS_NP::SvcMod_TS_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::TS, agent) {}

int SvcMod_TS_NP::init() {
  TS_TRACE(HAL_LVL_DEBUG, "SvcMod_TS_NP: reached init");
  return SvcMod_NP::init();
}

const utils::dispatch_map_s* SvcMod_TS_NP::getDispatchMap() const { return svcmod_ts_dispatch_map; }

bool SvcMod_TS_NP::fromSender(ose::SIGNAL** sig) {
  const ose::PROCESS sender = ose::sender(sig);
  if (ose::get_ptype(sender) != ose::OS_PHANTOM || ose::module_name(ose::slot_of(sender)) == "kiosk") return true;
  TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: text frame from 0x%08X of another module refused", unsigned(sender));
  ose::free_buf(sig);
  return false;
}

bool SvcMod_TS_NP::handleTclSendSig(ose::SIGNAL** sig) {
  if (!fromSender(sig)) return true;
  const uint32_t size = ose::sigsize(sig);
  const uint32_t count = size >= Text::kText ? ose::get32(*sig, Text::kCount) : 0;
  TS_TRACE(HAL_LVL_DEBUG, "SvcMod_TS_NP: TclSendSig entry, TCL Obj size=%d", int(count));
  if (size < Text::kText) {
    ose::free_buf(sig);
    return true;
  }
  ose::put32(*sig, 0, Text::kReply);
  const auto answer = [&](uint32_t status) {
    ose::put32(*sig, Text::kCount, status);
    ose::send(sig, ose::sender(sig));
    return true;
  };
  // The text lies in the signal and holds at least the Ethernet header and
  // the IPv4 destination.
  if (count > Text::kMostCharacters || count > size - Text::kText ||
      count / 2 < kEthernetHeader + kIpv4Destination + 4) {
    TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: TCL object too large to convert");
    return answer(Text::kTooLong);
  }
  uint8_t frame[Text::kMostCharacters / 2];
  halSvcmodTSConvertTcl(frame, reinterpret_cast<const char*>(*sig) + Text::kText, count);
  uint8_t* rbuf = frame_buffer(frame + kEthernetHeader, count / 2 - kEthernetHeader);
  if (!rbuf) return answer(Text::kNoBuffer);
  if (const uint32_t rc = send_prot(rbuf, frame + kEthernetHeader + kIpv4Destination)) {
    TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: np_ts_SndData_prot returned error %d", int(rc));
    np_ss_ret_Rbuf(rbuf);
    return answer(Text::kSendFailed);
  }
  TS_TRACE(HAL_LVL_DEBUG, "SvcMod_TS_NP: np_ts_sndData_prot successful");
  return answer(Text::kSent);
}

bool SvcMod_TS_NP::handleSendDataSig(ose::SIGNAL** sig) {
  TS_TRACE(HAL_LVL_DEBUG, "SvcMod_TS_NP: handleSendDataSig - entry");
  const uint32_t size = ose::sigsize(sig);
  const uint32_t type = size >= Data::kFrame ? ose::get32(*sig, Data::kType) : Data::kNone;
  const uint32_t length = size >= Data::kFrame ? ose::get32(*sig, Data::kLength) : 0;
  if (type == Data::kNone) {
    ose::free_buf(sig);
    return true;
  }
  if (length > size - Data::kFrame) {
    TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: frame of %u bytes past its signal of %u dropped", length, size);
    ose::free_buf(sig);
    return true;
  }
  const uint8_t* frame = reinterpret_cast<const uint8_t*>(*sig) + Data::kFrame;
  uint32_t handle = 0;
  if (type == Data::kRawItf || type == Data::kProtItf) {
    const uint32_t ifIndex = ose::get32(*sig, Data::kIfIndex);
    if (npAgent->eth.ifIndexToIfHandle(ifIndex, &handle) != 0) {
      TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: invalid ifindex %u", ifIndex);
      ose::free_buf(sig);
      return true;
    }
  }
  if (type > Data::kProt) {
    TS_TRACE(HAL_LVL_ERR, "SvcMod_TS_NP: unexpected frame type %d", int(type));
    ose::free_buf(sig);
    return true;
  }
  uint8_t* rbuf = frame_buffer(frame, length);
  if (!rbuf) {
    ose::free_buf(sig);
    return true;
  }
  uint32_t rc = 0;
  const char* sent = "";
  switch (type) {
    case Data::kRawItf: {
      uint8_t itf[NP_TS_RAW_ITF_BYTES] = {};
      ose::put32(itf, 0, handle);
      itf[NP_TS_RAW_ITF_OPTIONS + 2] = 15;  // the default fcinfo
      rc = npdd::np_ts_sndData_raw_itf(rbuf, itf);
      sent = "SvcMod_TS_NP: np_ts_SndData_raw_itf returned %d(%s)";
      break;
    }
    case Data::kRaw: {
      const uint32_t block = 0;
      rc = np_ts_sndData_raw(rbuf, &block);
      sent = "SvcMod_TS_NP: np_ts_SndData_raw returned %d(%s)";
      break;
    }
    case Data::kProtItf: {
      uint8_t nextHop[NP_TS_ADDR_BYTES] = {NP_TS_ADDR_IPV4};
      std::memcpy(nextHop + 1, reinterpret_cast<const uint8_t*>(*sig) + Data::kNextHop, 4);
      np_ts_prot_itf_parms_s parms;
      parms.handle = handle;
      parms.nextHop = nextHop;
      rc = np_ts_sndData_prot_itf(rbuf, &parms);
      sent = "SvcMod_TS_NP: np_ts_SndData_prot_itf returned %d(%s)";
      break;
    }
    default:
      // The request's one next-hop field (offset 40), as for type 2.
      rc = send_prot(rbuf, reinterpret_cast<const uint8_t*>(*sig) + Data::kNextHop);
      sent = "SvcMod_TS_NP: np_ts_SndData_prot returned %d(%s)";
      break;
  }
  TS_TRACE(rc ? HAL_LVL_ERR : HAL_LVL_DEBUG, sent, int(rc), asoRcToText(rc));
  if (rc) np_ss_ret_Rbuf(rbuf);
  ose::free_buf(sig);
  return true;
}

}  // namespace hal
