// The key manager's process: its start-up and what ends it, the replay,
// the random service's tracking, the senders it answers and the signals it
// refuses.

#include <gtest/gtest.h>

#include <filesystem>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

class TesseraProcess : public KeyManagerTest {
 protected:
  // A get request for a pair that does not exist answers 2 once the box key
  // is there, 24 without it.
  uint32_t probe() {
    ose::SIGNAL* answer = ask(newRequest(tessera_GetCertSig, TesseraGetCert::kSize, 1, 9), tessera_GetCertAck);
    // Silence becomes 0xFFFFFFFF, which is neither 2 nor 24, so a test that compares the result
    // also fails when no answer comes.
    if (!answer) return 0xFFFFFFFF;
    const uint32_t result = ose::get32(answer, TesseraAnswer::kResult);
    ose::free_buf(&answer);
    return result;
  }
};

// Follows a first start with a stored salt: the tables are registered and replayed in one order.
// The probe's TESSERA_NO_ROW shows that the box key was derived, since without it the answer would
// be 24.
TEST_F(TesseraProcess, StartsAfterTheReplayAndServesTheClientsOfKeys) {
  writeSaltArea(saltRecord("correct horse"));
  runBox([&] {
    startTessera();
    ASSERT_TRUE(published());
    const auto own = [](const std::vector<std::string>& tables) {
      std::vector<std::string> out;
      for (const std::string& t : tables)
        if (t.rfind("tessera", 0) == 0 || t.rfind("TESSERA", 0) == 0) out.push_back(t);
      return out;
    };
    // The key-pair table, then the operators' tables in their order.
    std::vector<std::string> tables = {"tessera_keypairs"};
    for (const auto& [name, keys, level] : kOperatorTables) tables.push_back(name);
    EXPECT_EQ(own(broker.registered), tables);
    EXPECT_EQ(own(broker.replayed), tables);
    EXPECT_EQ(random.requests, 1) << "seeded once from the random service";
    EXPECT_EQ(probe(), TESSERA_NO_ROW);
    EXPECT_EQ(count(tessera_ZodWarning), 0);
    // The box secret was made at this first start: 40 bytes only its owner reads.
    EXPECT_EQ(boxSecret().size(), kTesseraBoxSecretBytes);
    // Masking with all permission bits and comparing for equality fails on an extra bit too, so a
    // group or world right is caught as well as a missing owner right.
    EXPECT_EQ(std::filesystem::status(flashPath("tesseraBoxSecret")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(flashPath("tesseraBoxSecret.tmp")));
  });
}

TEST_F(TesseraProcess, KeepsItsBoxSecretAcrossStarts) {
  writeSaltArea(saltRecord("correct horse"));
  std::vector<uint8_t> first;
  runBox([&] {
    startTessera();
    // The secret is read while the first process still runs and compared after the second has
    // published, so a start that wrote a new one would show as a difference.
    first = boxSecret();
    ose::kill_proc(tesseraPid);
    startTessera();
    EXPECT_TRUE(published());
  });
  EXPECT_EQ(boxSecret(), first);
}

// This test stores no salt, so the box key behind the probe's answer comes from the setting. On
// this platform the salt table is left out of the registrations while the key generation table
// stays, and one warning is raised.
TEST_F(TesseraProcess, OnTheDevelopmentPlatformWarnsAndUsesTheDevelopmentSalt) {
  platformType = 3;
  randomService = false;  // insecure mode does not ask for it
  runBox([&] {
    loadmod::test::set_config("tessera_developmentSalt=48150372649158203716");
    startTessera();
    ASSERT_TRUE(published());
    EXPECT_EQ(count(tessera_ZodWarning), 1);
    EXPECT_EQ(std::count(broker.registered.begin(), broker.registered.end(), "TESSERA_salt"), 0);
    EXPECT_EQ(std::count(broker.registered.begin(), broker.registered.end(), "TESSERA_genkeypair"), 1);
    EXPECT_EQ(probe(), TESSERA_NO_ROW) << "the box key derived from the development salt";
  });
}

TEST_F(TesseraProcess, OnTheDevelopmentPlatformWithoutTheSettingRunsWithoutABoxKey) {
  platformType = 3;
  runBox([&] {
    startTessera();
    ASSERT_TRUE(published());
    EXPECT_EQ(probe(), TESSERA_NO_USER_SALT);
  });
}

// What ends the start-up: the event it raises and its text argument.
struct StartFailure {
  const char* what;
  // A plain function pointer, so the lambdas in the table capture nothing and reach the fixture
  // only through the argument; the table is built before a fixture exists.
  void (*arrange)(KeyManagerTest& t);
  const loadmod::EventRecord* event;
  // When empty, the event's text is not compared, only its count.
  const char* text;
};

// Secrets of 39 and 41 bytes lie on both sides of the 40 that a first start writes, so a check for
// too few or too many bytes alone would let one case through. A random service that gives zeros
// and one that is silent must end in the same event, while an absent service has its own.
const StartFailure kStartFailures[] = {
    {"NoPlatformInformation", [](KeyManagerTest& t) { t.platProc = false; }, &tessera_PlatformFailure, "platGetInfo()"},
    {"SerialOf10", [](KeyManagerTest& t) { t.serial = "MGT0000001"; }, &tessera_SerialNumberFailure, "length of 10"},
    {"SerialOf12", [](KeyManagerTest& t) { t.serial = "MGT000000001"; }, &tessera_SerialNumberFailure, "length of 12"},
    {"BoxSecretOf39Bytes",
     [](KeyManagerTest& t) { writeFile(t.flashPath("tesseraBoxSecret"), std::vector<uint8_t>(39, 7)); },
     &tessera_InternalFailure, ""},
    {"BoxSecretOf41Bytes",
     [](KeyManagerTest& t) { writeFile(t.flashPath("tesseraBoxSecret"), std::vector<uint8_t>(41, 7)); },
     &tessera_InternalFailure, ""},
    {"DirectoryInTheBoxSecretsPlace",
     [](KeyManagerTest& t) { std::filesystem::create_directories(t.flashPath("tesseraBoxSecret")); },
     &tessera_InternalFailure, ""},
    {"NoRandomService", [](KeyManagerTest& t) { t.randomService = false; }, &tessera_NoRngFailure, ""},
    {"RandomServiceOfZeros", [](KeyManagerTest& t) { t.random.fill = 0; }, &tessera_BrokenRngFailure, ""},
    {"SilentRandomService", [](KeyManagerTest& t) { t.random.silent = true; }, &tessera_BrokenRngFailure, ""},
};

class TesseraStartFailure : public KeyManagerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(TesseraStartFailure, EndsTheProcess) {
  const StartFailure& c = GetParam();
  std::filesystem::create_directories(flashPath(""));
  std::filesystem::create_directories(root.path() + "/ram");
  writeSaltArea(saltRecord("correct horse"));
  // Runs after the directories exist, because some cases write into flash, and before the process
  // starts, so that the fault is met during start-up.
  c.arrange(*this);
  const bool isDirectory = std::filesystem::is_directory(flashPath("tesseraBoxSecret"));
  const std::vector<uint8_t> secretBefore = isDirectory ? std::vector<uint8_t>() : boxSecret();
  runBox([&] {
    startTessera();
    EXPECT_FALSE(running()) << "the process ended";
    EXPECT_FALSE(published());
    ASSERT_EQ(count(*c.event), 1);
    for (const cairn::test::SeenEvent& e : seenEvents) {
      if (e.id == c.event->id && *c.text) {
        EXPECT_EQ(e.text, c.text);
      }
    }
  });
  // In these cases something unusable lies in the secret's place. The process must end without
  // replacing or removing it: a directory stays a directory, and 39 bytes stay the same 39 bytes.
  if (c.event == &tessera_InternalFailure) {
    EXPECT_EQ(std::filesystem::is_directory(flashPath("tesseraBoxSecret")), isDirectory);
    EXPECT_TRUE(isDirectory || boxSecret() == secretBefore) << "the store left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(TesseraProcess, TesseraStartFailure, ::testing::ValuesIn(kStartFailures),
                         [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.what; });

TEST_F(TesseraProcess, EndsWhenATableCannotBeRegistered) {
  runBox([&] {
    broker.refuse("tessera_keypairs", 7, 1);
    startTessera();
    EXPECT_FALSE(running());
    ASSERT_EQ(count(tessera_TableRegFailure), 1);
    // The failure is the process's last event. Its arguments begin with the broker's 4-byte
    // answer, here the 7 given to refuse(), and the table's text follows at offset 4.
    const cairn::test::SeenEvent e = tesseraEvents().back();
    EXPECT_EQ(ose::get32(e.args.data(), 0), 7u);
    EXPECT_EQ(std::string(e.args.c_str() + 4), "keypairsTable");
  });
}

TEST_F(TesseraProcess, DropsRequestsDuringTheReplayAndPublishesAfterIt) {
  writeSaltArea(saltRecord("correct horse"));
  runBox([&] {
    broker.holdReplays = true;
    tesseraPid = spawn("tessera:255.0", 20, [] { tessera_main(0, nullptr); });
    // Waiting for a held replay makes sure that the request sent next arrives while the process is
    // still loading.
    within([&] { return broker.held() > 0; });
    ose::SIGNAL* early = newRequest(tessera_GetKeySig, TesseraGetKey::kSenderSize, 1, 1);
    ose::send(&early, tesseraPid);
    settle();
    EXPECT_FALSE(published());
    broker.holdReplays = false;
    ASSERT_TRUE(within([&] {
      if (broker.held()) broker.release();
      return published();
    }));
    EXPECT_EQ(ose::receive_from(2000, Sel{tessera_GetKeyAck}, tesseraPid), nullptr) << "dropped unanswered";
    // A request dropped during the replay raises no warning, unlike the strays in the next test.
    EXPECT_EQ(count(tessera_StraySignalWarning), 0);
  });
}

// Sends four signals that must each raise a stray-signal warning without ending the process: one
// of the wrong direction, one from the wrong sender, one from a module not entitled to ask, and
// one of the wrong size.
TEST_F(TesseraProcess, RefusesStrangersAndAnswersOfItsOwn) {
  writeSaltArea(saltRecord("correct horse"));
  runBox([&] {
    startTessera();
    // An answer's number sent to it.
    ose::SIGNAL* reply = newRequest(tessera_GenKeyAck, TesseraIndexAnswer::kSize, 1, 1);
    ose::send(&reply, tesseraPid);
    // A completion that the process did not send itself.
    send_new(cairn::CAIRN_INIT_COMPLETE, tesseraPid, 4);
    // A request of a module that does not use keys.
    const ose::PROCESS fulcrum = ose::create_process(ose::OS_PHANTOM, "fulcrum", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::set_phantom_slot(fulcrum, kFulcrumSlot);
    ose::SIGNAL* foreign = newRequest(tessera_GetKeyAndCertSig, TesseraGetKeyAndCert::kSize, 1, 1);
    // Sent in the phantom's name, so the process sees fulcrum as the sender and not the test. The
    // size is correct, which leaves the sender as the reason to refuse it.
    ose::send_w_s(&foreign, fulcrum, tesseraPid);
    // A request shorter than its record.
    ose::SIGNAL* shortOne = newRequest(tessera_GetKeySig, 20, 1, 1);
    ose::send(&shortOne, tesseraPid);
    ASSERT_TRUE(within([&] { return count(tessera_StraySignalWarning) == 4; }));
    // Pairs of signal number and sender, in the order sent. The warning carries them as two 32-bit
    // values at offsets 0 and 4; the third names fulcrum, the others the test itself.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x1506, uint32_t(ose::current_process())},
                                                                 {0xA19, uint32_t(ose::current_process())},
                                                                 {0x1591, uint32_t(fulcrum)},
                                                                 {0x150C, uint32_t(ose::current_process())}};
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const cairn::test::SeenEvent& e : tesseraEvents())
      if (e.id == tessera_StraySignalWarning.id)
        seen.emplace_back(ose::get32(e.args.data(), 0), ose::get32(e.args.data(), 4));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ose::receive_w_tmo(100, Sel{tessera_GetKeyAck}), nullptr) << "no answer to a cut request";
    EXPECT_TRUE(running());
  });
}

TEST_F(TesseraProcess, FollowsTheRandomService) {
  writeSaltArea(saltRecord("correct horse"));
  runBox([&] {
    startTessera();
    ose::PROCESS known = 0;
    inTessera([&] { known = tessera_rndPid(); });
    EXPECT_EQ(known, random.pid);
    // A departure notice from another process changes nothing.
    send_new(kTesseraRndGone, tesseraPid, 4);
    settle();
    inTessera([&] { known = tessera_rndPid(); });
    EXPECT_EQ(known, random.pid);
    // The service's end is noted without an event; a new one is followed.
    const size_t events = tesseraEvents().size();
    ose::kill_proc(random.pid);
    settle();
    inTessera([&] { known = tessera_rndPid(); });
    EXPECT_EQ(known, 0u);
    EXPECT_EQ(tesseraEvents().size(), events);
    random.start();
    ASSERT_TRUE(within([&] {
      inTessera([&] { known = tessera_rndPid(); });
      return known == random.pid;
    }));
  });
}

// Calls the handler directly and compares the whole ring text, so order and extra output count.
// 0x80000002 and 0x80000020 each add a line of advice, the user-called code 2 adds none, and the
// result is 0 in all three calls.
TEST_F(TesseraProcess, ItsErrorHandlerSaysWhatItWasToldAndLeavesTheError) {
  runBox([&] {
    EXPECT_EQ(tessera_errHandler(false, 0x80000002, 0x1234), 0u);
    EXPECT_EQ(tessera_errHandler(false, 0x80000020, 0), 0u);
    EXPECT_EQ(tessera_errHandler(true, 2, 0), 0u);
    EXPECT_EQ(ring(),
              "tessera error handler!\nuser_called: false\necode: 0x80000002\nextra: 0x1234\n"
              "Need bigger stack size (OSE_ENO_USER_STACKSPACE)\n"
              "tessera error handler!\nuser_called: false\necode: 0x80000020\nextra: 0x0\n"
              "Need bigger user signal pool (OSE_ENO_USER_SIGSPACE)\n"
              "tessera error handler!\nuser_called: true\necode: 0x2\nextra: 0x0\n");
  });
}

}  // namespace
}  // namespace tessera::test
