// The box of the control point's packet path, for its test and its
// benchmark: the default box with the management vRouter's sockets in a
// namespace of their own (off the machine that runs it), and the address
// client (NP_PATH_ROWS_CLIENT_PROGRAM), which gives eth.1.1 (the first NP's
// port 0, the master's) 192.0.2.1/24 and eth.1.5 (the second NP's port 0)
// 198.51.100.1/24 and enables the TCP echo responder (and, when asked, gives
// the management port the card's address, 10.0.0.1/24). The ports that
// Linux reaches are TAPs the box moves into namespaces.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "../test_modules.h"
#include "default_box.h"
#include "box_fixture.h"
#include "hw/testing/netns.h"

namespace hal::test {

// A port of the box seen from Linux: its TAP, in a namespace, with an
// address beside the box's.
struct NpPathPeer {
  std::string tap, address, boxAddress;
};

// The box's profile, with `ports` the lines that put its ports on TAPs.
inline std::string np_path_profile(const std::string& ports) {
  std::string text = appmgr::test::default_box();
  const std::string host = "realm.0.0.netns = no";
  if (const size_t at = text.find(host); at != std::string::npos)
    text.replace(at, host.size(), "realm.0.0.netns = yes");
  return text + card0_module("np_path_rows_client", "16M", NP_PATH_ROWS_CLIENT_PROGRAM) + ports;
}

// Has the address client of a box about to start on `root` give the
// management port the card's address. The realm's sockets take the first
// address that comes up, so a test of its TCP services leaves it out.
inline void np_path_ask_mgmt_address(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "card0" / "ftl0");
  std::ofstream(root / "card0" / "ftl0" / "mgmt_address").close();
}

// The profile's line that puts NP `np`'s port `port` on the TAP of `peer`
// in `netns`.
inline std::string np_port_on_tap(int np, int port, const NpPathPeer& peer, const hw::testing::TestNetns& netns) {
  return "np." + std::to_string(np) + ".port." + std::to_string(port) + " = " + peer.tap + "@" + netns.name() + "\n";
}

// Brings the TAP up in its namespace, where the box moved it, with the
// peer's address: "" then, else what failed.
inline std::string np_path_peer_up(const hw::testing::TestNetns& netns, const NpPathPeer& peer) {
  using appmgr::test::eventually;
  if (!eventually([&] { return netns.run("ip link show dev " + peer.tap + " >/dev/null 2>&1") == 0; }, 60))
    return "the box never made " + peer.tap;
  if (netns.run("sysctl -qw net.ipv6.conf." + peer.tap + ".disable_ipv6=1") != 0 ||
      netns.run("ip addr add " + peer.address + "/24 dev " + peer.tap) != 0 ||
      netns.run("ip link set dev " + peer.tap + " up") != 0)
    return "the namespace's end of " + peer.tap + " did not come up";
  return "";
}

// Whether the box's address answers a ping from the peer within `seconds`.
// The IP layer answers once it has stacked on the port, and learns the
// peer from the peer's ARP request (the NP resolves nothing for it): a
// fresh one each time, as one sent before the address was there went
// unanswered.
inline bool np_path_answers(const hw::testing::TestNetns& netns, const NpPathPeer& peer, int seconds) {
  return appmgr::test::eventually(
      [&] {
        return netns.run("ip neigh flush dev " + peer.tap) == 0 &&
               netns.run("ping -c 1 -W 1 " + peer.boxAddress + " >/dev/null 2>&1") == 0;
      },
      seconds);
}

}  // namespace hal::test
