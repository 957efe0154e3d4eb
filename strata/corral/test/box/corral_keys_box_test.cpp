// Terminated SSL virtual services of corral in the running box, with the
// box's own key manager: op imports over Debian's telnet a certified pair,
// a key without certificate and a certificate without key into the vSwitch
// "k1" that the test module ckeys_rows made through the real broker; the
// module then makes an L4FULCRUM_SSL service naming each pair, and one
// naming a pair that does not exist. corral resolves each pair's name
// through the broker and fetches its key and certificate from the key
// manager before it answers the create: only the certified pair's service
// comes up, the others say what their pair lacks, as the key manager's
// answer to the fetch tells it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "box_fixture.h"
#include "corral_key_pairs.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

TEST(CorralKeysBox, AnSslServiceComesUpOnlyWithTheKeyAndCertificateItsPairGetsFromTheKeyManager) {
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::with_lines(appmgr::test::default_box(telnet),
                                      "module.ckeys_rows.cards = 0\nmodule.ckeys_rows.arena = 16M\n"
                                      "module.ckeys_rows.program = " CKEYS_ROWS_PROGRAM "\n"));
  const auto keys = [&] { return box.volume_file(0, "keys.log"); };
  const auto why = [&] { return keys() + read_text(box.root() / "card0" / "ram" / "appMgr.log") + box.stderr_text(); };
  ASSERT_TRUE(eventually([&] { return keys().find("created ") != std::string::npos; }, 150)) << why();
  ASSERT_EQ(keys(), "created 0\n") << why();
  ASSERT_NO_FATAL_FAILURE(corral_box_test::makeKeys(box.root(), {"kp1", "other", "ca"}));
  ASSERT_NO_FATAL_FAILURE(
      corral_box_test::importPairs(box.root(), telnet, "k1", " kp1:kp1.key:kp1.pem bare:other.key: ca::ca.pem"));
  std::ofstream(box.root() / "card0" / "ftl0" / "pairs") << "go\n";
  ASSERT_TRUE(eventually([&] { return keys().find("keys done\n") != std::string::npos; }, 150)) << why();
  EXPECT_EQ(keys(),
            "created 0\nengine 0\nrows 0 0 0\n"
            "service secure 0\nservice keyOnly 0\nservice certOnly 0\nservice unknown 0\n"
            "oper secure [active Operational; Server Health Checking not configured on all ServiceGroups]\n"
            "oper keyOnly [misConfigured TESSERA keypair does not contain public key or certificate]\n"
            "oper certOnly [misConfigured TESSERA keypair does not contain private key]\n"
            "oper unknown [misConfigured SSL certificate unavailable]\n"
            "keys done\n")
      << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
