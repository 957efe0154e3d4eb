// The server's random numbers with the card's hardware generator: the
// crypto library's generator seeded once from it, and the software
// generator from then on when the read fails, never asked again.
#include <gtest/gtest.h>

#include <memory>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "module_fixture.h"
#include "ose/services.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_kex.h"

namespace ssh {
namespace {

class SshdHwRandom : public evtMgr::test::ModuleTest {};

TEST_F(SshdHwRandom, TheLibrarySeededFromTheGeneratorServesOrTheSoftwareOnceItsReadFailed) {
  struct Case {
    const char* name;
    bool device_answers;
    int32_t rngState;
    uint32_t rngSource;
  };
  for (const Case c : {Case{"the generator answers", true, 1, 'H'}, Case{"its read fails", false, -1, 'S'}}) {
    SCOPED_TRACE(c.name);
    run([&] {
      appmgr::start_ddal();
      // The device's direct control, counted; refused when it is to fail.
      unsigned reads = 0;
      ose::bios_install("rootbios",
                        [&](ose::OSADDRESS, ose::OSADDRESS words, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
                          const auto* w = reinterpret_cast<const uint32_t*>(words);
                          ++reads;
                          uint32_t answer = 0;
                          return c.device_answers && board::device_by_id(w[1])->direct(w[0], w + 2, &answer)
                                     ? answer
                                     : appmgr::DDAL_ERR_NOT_FOUND;
                        });
      auto env = std::make_unique<SshdEnv>();
      sshd_SetEnvPtr(env.get());
      SshdOper& oper = *env->SshdEnvGetOperPtr();
      ASSERT_EQ(oper.haveHwRng, 1u);
      oper.useHwRng = 1;
      const uint32_t first = sshd_Random();
      EXPECT_EQ(oper.rngState, c.rngState);
      EXPECT_EQ(oper.rngSource, c.rngSource);
      const unsigned readsAfterFirst = reads;
      EXPECT_EQ(readsAfterFirst, 1u);
      EXPECT_NE(sshd_Random(), first);
      EXPECT_EQ(oper.rngSource, c.rngSource);
      EXPECT_EQ(reads, readsAfterFirst) << "the generator is read once, whatever came of it";
      EXPECT_EQ(oper.operRngErrors, 0u);
      sshd_SetEnvPtr(nullptr);
    });
  }
}

}  // namespace
}  // namespace ssh
