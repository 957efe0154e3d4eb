// The key pairs of corral's box tests as an operator gives them to the
// box's own key manager: openssl makes the keys and their self-signed
// certificates in the box's flash, and op, an account made in the box's
// root, imports them over Debian's telnet into a vSwitch
// (tessera/test/box/tessera_session.py pairs).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>

#include "box_fixture.h"
#include "hw/testing/free_port.h"

namespace corral_box_test {

// Makes in the flash of the box at `root`, for each of `names`, the
// RSA-2048 key "<name>.key" and its self-signed certificate "<name>.pem".
inline void makeKeys(const std::filesystem::path& root, std::initializer_list<const char*> names) {
  const std::filesystem::path flash = root / "card0" / "ftl0";
  for (const std::string name : names) {
    std::string command = "cd " + flash.string();
    command.append(" && openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=").append(name);
    command.append(".example -keyout ").append(name).append(".key -out ").append(name).append(".pem 2>&1");
    const std::string made = appmgr::test::output_of(command);
    ASSERT_TRUE(std::filesystem::exists(flash / (name + ".pem"))) << made;
  }
}

// op imports `pairs` (" NAME:KEY:CHAIN" each, files of the flash; an empty
// KEY or CHAIN leaves that half out) into `vSwitch` over telnet on
// `telnet`; the summary of the pairs after it lists each pair given both
// halves as a certified RSA-2048 pair.
inline void importPairs(const std::filesystem::path& root, uint16_t telnet, const std::string& vSwitch,
                        const std::string& pairs) {
  ASSERT_NE(appmgr::test::output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT
                                    " --root " +
                                    root.string() + " --create --stdin op systemAdmin")
                .find("account \"op\" set\n"),
            std::string::npos);
  ASSERT_TRUE(appmgr::test::eventually([&] { return hw::testing::tcp_listening(telnet); }, 120));
  const std::string session =
      appmgr::test::output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " TESSERA_SESSION " pairs " +
                              std::to_string(telnet) + " " + root.string() + " " + vSwitch + pairs);
  const std::string shown = appmgr::test::read_text(root / "show.txt");
  ASSERT_EQ(session, "OK\n") << shown;
  std::istringstream entries(pairs);
  for (std::string entry; entries >> entry;) {
    const size_t key = entry.find(':'), chain = entry.rfind(':');
    if (key + 1 == chain || chain + 1 == entry.size()) continue;
    EXPECT_NE(shown.find("Key ID     " + entry.substr(0, key) +
                         "\nAlgorithm  rsa\nBit Length 2048\nType       certifiedPair\n"),
              std::string::npos)
        << entry << "\n"
        << shown;
  }
}

}  // namespace corral_box_test
