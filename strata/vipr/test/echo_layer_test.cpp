// The IP layer's echo responder: made, configured, made again and ended by
// the ipCfg row and the attach signals, and its state in the ipStatus and
// ipCtrs rows. The responder finds no socket service here, so it never
// listens (the sockets, and the end of the IP layer, are the test of the
// process itself).
#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"
#include "strata/vipr/vipr_echo.h"

namespace strata::test {
namespace {

using Buffer = cairn::cairn_SignalBuffer;

std::function<void(Buffer&)> responder(bool enabled, std::optional<uint32_t> port = std::nullopt) {
  return [=](Buffer& b) {
    b.putTag(258);
    const uint8_t on = enabled ? 1 : 0;
    b.put(1, &on);
    if (port) cairn::test::put_u32(b, 259, *port);
  };
}

std::string env(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (!text) return "";
  std::string out = text;
  ose::free_buf(&text);
  return out;
}

class EchoLayer : public EngineTest {
 protected:
  ose::PROCESS responderPid() const { return EchoResponderImpl::find(ipPid); }
  uint32_t operState() {
    const RowAnswer a = row(cairn::CAIRN_GET, "ipStatus", [](Buffer&) {});
    return a.u32(258);
  }
};

TEST_F(EchoLayer, TheRowMakesTheResponderAndItsDeathAnother) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    EXPECT_EQ(responderPid(), 0u);
    EXPECT_EQ(operState(), 3u) << "none runs";
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ipCfg", responder(true, 0)).result, 0u);
    pass(10);
    const ose::PROCESS first = responderPid();
    ASSERT_NE(first, 0u);
    char name[32];
    std::snprintf(name, sizeof name, "EchoResponder-%08x", unsigned(ipPid));
    EXPECT_EQ(EchoResponderImpl::nameOf(ipPid), name);
    EXPECT_EQ(env(first, kEchoAdminEnv), "1");
    EXPECT_EQ(env(first, kEchoPortEnv), "7") << "port 0";
    EXPECT_EQ(env(first, kEchoParentEnv), std::to_string(ipPid));
    EXPECT_EQ(env(first, "VAZI_REALM"), "5");
    EXPECT_EQ(ose::get_envp(first, "VAZI_REALM"), 5u) << "the socket library's realm";
    EXPECT_EQ(operState(), 1u) << "not listening yet";
    const RowAnswer ctrs = row(cairn::CAIRN_GET, "ipCtrs", [](Buffer&) {});
    EXPECT_EQ(ctrs.u32(277), 0u) << "current connections";
    EXPECT_EQ(ctrs.u32(278), 0u) << "total connections";
    EXPECT_EQ(ctrs.fields.count(280), 0u) << "no errors, no field";

    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ipCfg", responder(true, 2007)).result, 0u);
    EXPECT_EQ(env(first, kEchoPortEnv), "2007") << "the running one's configuration";
    EXPECT_EQ(responderPid(), first);

    ose::kill_proc(first);
    pass(10);
    const ose::PROCESS second = responderPid();
    EXPECT_NE(second, 0u) << "made again";
    EXPECT_NE(second, first);
    EXPECT_EQ(env(second, kEchoPortEnv), "2007");

    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ipCfg", responder(false)).result, 0u);
    EXPECT_EQ(env(second, kEchoAdminEnv), "2");
    pass(10500);
    EXPECT_EQ(responderPid(), 0u) << "ended at its next check";
    pass(100);
    EXPECT_EQ(responderPid(), 0u) << "and not made again";
  });
}

}  // namespace
}  // namespace strata::test
