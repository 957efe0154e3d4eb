// The port requests.

#include "hal/api/hal_eth_api.h"

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "request.h"

namespace hal {

uint32_t halapi_eth_query(ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalEthIfQueryReq::kNumber, HalEthIfQueryReq::kSize, 0, pid);
  return sig ? request::send(&sig, pid) : 1;
}

uint32_t halapi_eth_reg(uint32_t portId, uint32_t ifIndex, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, ifIndex, pid);
  if (!sig) return 1;
  ose::put32(sig, HalEthIfRegReq::kPortId, portId);
  ose::put32(sig, HalEthIfRegReq::kIfIndex, ifIndex);
  return request::send(&sig, pid);
}

uint32_t halapi_eth_dereg(uint32_t ifIndex, ose::PROCESS pid) {
  return request::send_word(HalEthIfDeregReq::kNumber, HalEthIfDeregReq::kSize, ifIndex, HalEthIfDeregReq::kIfIndex,
                            ifIndex, pid);
}

uint32_t halapi_eth_enable(uint32_t ifIndex, ose::PROCESS pid) {
  return request::send_word(HalEthIfEnableReq::kEnable, HalEthIfEnableReq::kSize, ifIndex, HalEthIfEnableReq::kIfIndex,
                            ifIndex, pid);
}

uint32_t halapi_eth_disable(uint32_t ifIndex, ose::PROCESS pid) {
  return request::send_word(HalEthIfEnableReq::kDisable, HalEthIfEnableReq::kSize, ifIndex, HalEthIfEnableReq::kIfIndex,
                            ifIndex, pid);
}

uint32_t halapi_eth_configure(uint32_t ifIndex, const uint8_t* config, ose::PROCESS pid) {
  if (!config) return 1;
  ose::SIGNAL* sig = request::make(HalEthIfConfigReq::kNumber, HalEthIfConfigReq::kSize, ifIndex, pid);
  if (!sig) return 1;
  ose::put32(sig, HalEthIfConfigReq::kIfIndex, ifIndex);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + HalEthIfConfigReq::kConfig, config, HalEthIfConfigReq::kConfigSize);
  return request::send(&sig, pid);
}

uint32_t halapi_eth_query_rx_stats(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag) {
  return request::send_word(HalEthIfQueryRxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize, tag,
                            HalEthIfQueryRxStatsReq::kIfIndex, ifIndex, pid);
}

uint32_t halapi_eth_query_tx_stats(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag) {
  return request::send_word(HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryTxStatsReq::kSize, tag,
                            HalEthIfQueryTxStatsReq::kIfIndex, ifIndex, pid);
}

uint32_t halapi_eth_query_portState(uint32_t ifIndex, ose::PROCESS pid, uint32_t tag) {
  return request::send_word(HalEthIfQueryPortStateReq::kNumber, HalEthIfQueryPortStateReq::kSize, tag,
                            HalEthIfQueryPortStateReq::kIfIndex, ifIndex, pid);
}

uint32_t halapi_eth_gigMedia(uint32_t ifIndex, uint8_t mediaType, ose::PROCESS pid) {
  ose::SIGNAL* sig = request::make(HalEthIfMediaChangeReq::kNumber, HalEthIfMediaChangeReq::kSize, ifIndex, pid);
  if (!sig) return 1;
  ose::put32(sig, HalEthIfMediaChangeReq::kIfIndex, ifIndex);
  ose::put8(sig, HalEthIfMediaChangeReq::kMediaType, mediaType);
  return request::send(&sig, pid);
}

}  // namespace hal
