// The codecs of the SSH server's tables as an owner's agent holds them: a
// row travels with only its present fields, field n under tag 0x100 + n - 1,
// and a key that cannot be read fails the decode with that field flagged.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "cairn/embmgt/signal_buffer.h"
#include "ose/bytes.h"
#include "ssh/sshd_tables.h"

namespace ssh {
namespace {

using namespace cairn::test;

class SshdSchema : public AgentTest {};

// The tags of the fields a buffer holds, among 0x100 to 0x100 + `fields`.
std::vector<uint32_t> tags_in(cairn::cairn_Signal_t* written, uint32_t fields) {
  std::vector<uint32_t> tags;
  for (uint32_t tag = 0x100; tag < 0x100 + fields; ++tag) {
    cairn::cairn_SignalBuffer read(written, false);
    if (read.seek(tag)) tags.push_back(tag);
  }
  return tags;
}

TEST_F(SshdSchema, ARowTravelsWithItsPresentFieldsOnlyAndNeedsReadableKeys) {
  run([&] {
    Owner owner("sshd:0.0");
    owner.act([&] {
      SshdSessionTable session(&owner.agent(), 0);
      session.clearKeys();
      session.clearValues();
      session.set_clientIp(0x0A010203);
      session.set_clientPort(40022);
      session.set_userName("admin");
      cairn::cairn_SignalBuffer out;
      ASSERT_TRUE(session.toSignal_(out));
      cairn::cairn_Signal_t* written = out.signalBuffer();
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(tags_in(written, 64), (std::vector<uint32_t>{0x100, 0x101, 0x104}));
      cairn::cairn_SignalBuffer back(written, false);
      SshdSessionTable read(&owner.agent(), 0);
      read.clearKeys();
      read.clearValues();
      ASSERT_TRUE(read.fromSignal_(back));
      EXPECT_EQ(read.clientIp, 0x0A010203u);
      EXPECT_EQ(read.clientPort, 40022u);
      EXPECT_EQ(read.userName, "admin");
      EXPECT_FALSE(read.isPresent(SshdSessionBaseTable::sesType_fx));
      cairn::cairn_free_buf(&written);

      SshdConfigTable config(&owner.agent(), 0);
      config.clearKeys();
      config.clearValues();
      config.set_idleTimeout(600);
      cairn::cairn_SignalBuffer one;
      ASSERT_TRUE(config.toSignal_(one));
      cairn::cairn_Signal_t* single = one.signalBuffer();
      EXPECT_EQ(tags_in(single, 64), (std::vector<uint32_t>{0x100 + SshdConfigBaseTable::idleTimeout_fx}));
      cairn::cairn_free_buf(&single);

      cairn::cairn_SignalBuffer bad;
      bad.putTag(0x100);
      cairn::toSignal(std::string("not an address"), bad);
      cairn::cairn_Signal_t* sig = bad.signalBuffer();
      cairn::cairn_SignalBuffer decode(sig, false);
      SshdSessionTable malformed(&owner.agent(), 0);
      malformed.clearKeys();
      malformed.clearValues();
      EXPECT_FALSE(malformed.fromSignal_(decode));
      EXPECT_TRUE(malformed.fieldFlagged(SshdSessionBaseTable::clientIp_fx));
      EXPECT_FALSE(malformed.fieldFlagged(SshdSessionBaseTable::clientPort_fx));
      cairn::cairn_free_buf(&sig);
    });
  });
}

class SshdConfigOps : public AgentTest {};

// A configured algorithm list against the supported one: the negotiation's
// first common name, and the check that every element is supported.
TEST_F(SshdConfigOps, AListIsAcceptedOnlyWhenEveryElementIsSupported) {
  struct Case {
    const char* input;
    const char* supported;
    const char* match;
    int result;
  };
  const std::string long_name(250, 'z');
  const std::string long_list = "none," + long_name;
  const Case cases[] = {
      {"none", "none", "none", 1},
      {"zlib,none", "none,zlib", "zlib", 1},
      {"none,,", "none", "none", 1},  // empty elements are left out
      {"zlib", "none", "", 0},
      {"", "none", "", 0},
      {"none,zlib", "none", "none", -1},  // one of two supported
      {long_list.c_str(), "none", "none", -1},
      {"non", "none", "", 0},  // whole names only
      {nullptr, "none", "", -1},
      {"none", nullptr, "", -1},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input ? c.input : "(null)");
      if (c.input && c.supported) {
        EXPECT_EQ(sshd_match_list(c.input, c.supported), c.match);
      }
      EXPECT_EQ(sshd_config_TestListInput(c.input, c.supported), c.result);
    }
  });
}

}  // namespace
}  // namespace ssh
