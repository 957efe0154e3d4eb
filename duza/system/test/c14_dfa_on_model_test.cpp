// The memory writes and the wake-me-up on the slice's model, as the access
// layer sends them on a VI with its trace on: the bytes they change, the
// returns printed by their codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common_spec_class_vregs.h"
#include "dfa_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/c14_message.h"
#include "hw/c14/c14.h"

namespace duza::test {
namespace {

class C14DfaMessagesOnModel : public ViOnModel {};

// The return a command with an acknowledgement asked gets, awaited (the
// access layer's wait ends with a slice error past its deadline).
template <size_t N>
void sendAndAwait(C14AccVi& acc, const uint8_t* cmd, uint32_t cmdBytes, uint8_t (&rtn)[N]) {
  acc.accSendWait1Rtn(cmd, cmdBytes, rtn, N, nullptr, false);
}

TEST_F(C14DfaMessagesOnModel, AWriteAndAZeroingChangeExactlyTheirBytes) {
  run([&] {
    uint8_t* memory = hw::c14::c14_dle_memory(model_);
    std::memset(memory + 0x1000, 0xEE, 0x1100);
    vi_->debugLevel = 3;
    C14AccVi acc(vi_);
    WriteMemCmd* write = WriteMemCmd::create(5);
    ASSERT_NE(write, nullptr);
    write->setWord(2, uint32_t(kSubscr) << 24);
    write->setAddr(0x2000001000);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    std::memcpy(write->bytes + WriteMemCmd::kBytes, five, sizeof five);
    uint8_t written[WriteMemRtn::kBytes];
    sendAndAwait(acc, write->bytes, WriteMemCmd::kBytes + sizeof five, written);
    std::free(write);
    WriteMemZeroCmd* zero = WriteMemZeroCmd::create();
    ASSERT_NE(zero, nullptr);
    zero->setWord(0, zero->word(0) | 64);
    zero->setWord(2, uint32_t(kSubscr) << 24);
    zero->setAddr(0x2000002000);
    uint8_t zeroed[WriteMemZeroRtn::kBytes];
    sendAndAwait(acc, zero->bytes, WriteMemZeroCmd::kBytes, zeroed);
    std::free(zero);
    for (uint32_t i = 0; i < 0x1100; ++i) {
      const uint32_t at = 0x1000 + i;
      const uint8_t want = at < 0x1005 ? five[i] : (at >= 0x2000 && at < 0x2040 ? 0 : 0xEE);
      ASSERT_EQ(memory[at], want) << std::hex << at;
    }
    // Each return prints by its code, with its status.
    for (const auto& [rtn, code] : {std::pair{written, "WRMEMR"}, std::pair{zeroed, "WRMEMZR"}}) {
      duzaOstringstream stream;
      stream << Message(rtn, 12);
      EXPECT_EQ(std::string(stream.view()).rfind(std::string(code) + ": s05, tag=0x", 0), 0u) << stream.view();
      EXPECT_NE(std::string(stream.view()).find(", st=OK, lowAddr=0x"), std::string::npos) << stream.view();
    }
    // The trace shows what was sent and what came back.
    const std::string& trace = printed_.out;
    EXPECT_NE(trace.find("cmdSend: WRMEMC: s05, tag=0x00000000, noAck=0, addr=2000001000, len=5"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("cmdSend: WRMEMZC: s05, tag=0x00000000, noAck=0, addr=2000002000, len=64"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" WRMEMR: s05, tag=0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" WRMEMZR: s05, tag=0x"), std::string::npos) << trace;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DfaMessagesOnModel, AWakeUpIsAnsweredByItsReturn) {
  run([&] {
    vi_->debugLevel = 3;
    C14AccVi acc(vi_);
    WakeMeUpCmd* cmd = WakeMeUpCmd::create();
    ASSERT_NE(cmd, nullptr);
    cmd->setWord(2, uint32_t(kSubscr) << 24 | 9);
    uint8_t rtn[WakeMeUpRtn::kBytes];
    sendAndAwait(acc, cmd->bytes, WakeMeUpCmd::kBytes, rtn);
    std::free(cmd);
    duzaOstringstream stream;
    stream << Message(rtn, sizeof rtn);
    EXPECT_EQ(std::string(stream.view()).rfind("WMUR: s05, tag=0x", 0), 0u) << stream.view();
    EXPECT_NE(std::string(stream.view()).find(", st=OK, sessId="), std::string::npos) << stream.view();
    EXPECT_NE(printed_.out.find(" WMUR: s05, tag=0x"), std::string::npos) << printed_.out;
    EXPECT_NE(printed_.out.find("cmdSend: WMUC: s05, tag=0x"), std::string::npos) << printed_.out;
    EXPECT_NE(printed_.out.find("noAck=0, sessId=9, wmuSn=0x00000000"), std::string::npos) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace duza::test
