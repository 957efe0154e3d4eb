// A terminated SSL virtual service of corral in the running box: the
// default box with the test module ckeys_peer in tessera's place, which
// offers the key pairs' table, runs the key manager's stand-in
// "tesseraService" and makes, through the real broker, a vSwitch, a key
// pair and an L4FULCRUM_SSL service naming it: corral resolves the pair's
// name through the broker and fetches its key and certificate from the key
// manager before it answers the create.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

TEST(CorralKeysBox, AnSslServiceNamingAKeyPairFetchesItsKeyAndCertificateFromTheKeyManager) {
  BoxRun box(appmgr::test::with_lines(appmgr::test::default_box(),
                                      "module.tessera.arena = 16M\nmodule.tessera.start = keysRows\n"
                                      "module.tessera.program = " CKEYS_PEER_PROGRAM "\n"));
  const auto keys = [&] { return box.volume_file(0, "keys.log"); };
  const auto why = [&] { return keys() + read_text(box.root() / "card0" / "ram" / "appMgr.log") + box.stderr_text(); };
  ASSERT_TRUE(eventually([&] { return keys().find("fetch ") != std::string::npos; }, 150)) << why();
  EXPECT_EQ(keys().substr(0, keys().find("fetch ")), "created 0\nkeypair 0\nengine 0\nrows 0 0 0\nservice 0\n")
      << why();
  // One fetch of 288 bytes, of vSwitch 1's pair by its row index: the key
  // wanted (flag 1), in the engines' RSA layout (7) with the certificate
  // chain (9).
  EXPECT_TRUE(std::regex_search(keys(), std::regex("fetch 1 size 288 vSwitch 1 pair [1-4] flag 1 formats 7 9\n")))
      << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
