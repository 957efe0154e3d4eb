// The BPDU listener of the agents' bridge-PDU box test: the process
// "bpduListener" makes itself the master agent's listener of eth.1.2's
// bridge PDUs (4782) and writes each packet signal it is given, whole, as
// hex to "/ftl0/bpdu.log": "listen <status>" first, then "pdu <bytes>".
#include <cstdio>
#include <string>

#include "agent_requests.h"
#include "client_log.h"
#include "loadmod/lmdef.h"

namespace bpdu_box {
namespace {

constexpr uint32_t kEth12 = 0x81020000;

void log(const std::string& line) { anvil_box::appendLine("/ftl0/bpdu.log", line); }

std::string hex(ose::SIGNAL* sig) {
  std::string text;
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  for (ose::OSBUFSIZE at = 0; at < size; ++at) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", ose::get8(sig, at));
    text += byte;
  }
  return text;
}

void bpduListener_main(int, char**) {
  using R = hal::HalL2AmBridgeReq;
  const ose::PROCESS agent = anvil_box::masterAgent();
  ose::SIGNAL* add = anvil_box::request(R::kAdd, R::kSize);
  ose::put32(add, hal::HalHeader::kTag, 1234);
  ose::put32(add, R::kIfIndex, kEth12);
  log("listen " + std::to_string(anvil_box::ask(agent, add)));
  const ose::SIGSELECT packets[] = {1, hal::kHalPacketSend};
  for (;;) {
    ose::SIGNAL* pdu = ose::receive(packets);
    log("pdu " + hex(pdu));
    ose::free_buf(&pdu);
  }
}

}  // namespace

VAZI_POCDEF(bpduListener_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "bpduListener", "1.0", 0, bpduListener_main, 32768,
            20, 0, 262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace bpdu_box
