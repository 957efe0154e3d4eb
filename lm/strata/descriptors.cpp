// The process descriptions of strata.

#include "kosInetApi/ksl_signals.h"
#include "strata/eth/eth_mgmt.h"
#include "strata/eth/eth_mod.h"
#include "strata/ethLag/ethLag.h"
#include "strata/sock/sock.h"
#include "strata/vipr/vipr.h"
#include "strata/vrrp/vrrp_factory.h"
#include "strata/vlan/vlan_mod.h"
#include "loadmod/lmdef.h"

namespace strata {

using loadmod::VAZI_ANCHOR_ADDRESS;

VAZI_POCDEF(ethMod_main, VAZI_ANCHOR_ADDRESS + 0x30, "ethMod_main", "1.0", 0, ethMod_main, 8192, 20, 0, 0,
            loadmod::vazi_default_sigsizes, 256000, 0, "eth.%u");
// The management port's pool holds, besides its 40 packet buffers, the
// frames that wait for the IP layer's credit and those passed up to it, in
// each class a frame may take: a frame from the device that finds it full
// stops its module's inbound link, and the IP layer's routing answers
// behind it.
VAZI_POCDEF(ethMgmt_main, VAZI_ANCHOR_ADDRESS + 0x60, "ethMgmt_main", "1.0", 0, ethMgmt_main, 2048, 20, 0, 0,
            loadmod::vazi_default_sigsizes, 409600, 0, "ethMgmt.%u");
// The socket layer's block hosts the realm's socket service: its classes
// take the largest request of the service's clients. A vRouter of a user's
// vSwitch held at most 6 KiB of its pool in boxes of twenty and a hundred
// vSwitches of a hundred services each: a quarter of a MiB leaves forty
// times that.
VAZI_POCDEF(sock_main, VAZI_ANCHOR_ADDRESS + 0x90, "sock_main", "1.0", 0, sock_main, 2048, 20, 0, 73728,
            kosInetApi::ksl_service_sigsizes, 2097152, 0, "sock.%r", 0x40000);
VAZI_POCDEF(vipr_main, VAZI_ANCHOR_ADDRESS + 0x300, "vipr_main", "1.0", 0, vipr_main, 4096, 20, 0, 35840,
            loadmod::vazi_default_sigsizes, 524288, 0, "ip.%r");

// A link-aggregation group: argument 4 its instance, argument 5 its name.
const uint32_t kEthLagSigSizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};
VAZI_POCDEF(ethLag_main, VAZI_ANCHOR_ADDRESS + 0x1E0, "lag", "1.0", 0, ethLag_main, 4096, 20, 0, 0, kEthLagSigSizes,
            98304, 0, "lag.%1");

// The IP layer's engines with VRRP, in place before any process of the
// module starts.
const bool gViprEngines = (viprInstallShare(&vrrpEngineFactory()), true);

// The IP layer completes the socket layer's TCP segments with its checksum.
const bool gSockCksum = (viprInstallTcpCksum(Sock::tcp_cksum), true);

// A user's vRouter held at most 12 KiB of its VLAN layer's pool in the same
// boxes: a quarter of a MiB leaves twenty times that.
VAZI_POCDEF(vlanMod_main, VAZI_ANCHOR_ADDRESS + 0x150, "vlanMod_main", "1.0", 0, vlanMod_main, 4096, 20, 0, 0,
            loadmod::vazi_default_sigsizes, 0x271000, 0, "vlan.%r", 0x40000);

}  // namespace strata
