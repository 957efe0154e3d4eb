// The fast path's start-up settings: the configuration keys as cases, the
// block error handler of "FP_STOP" and the FTP address pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "fp_run_failing.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "utils/cfgutil.h"

namespace duza {
namespace {

using namespace loadmod::test;

// A kernel whose card has the key file `keys` and a ring; `body` gets the ring's text.
void with_keys(const std::string& keys, const std::function<void(const std::function<std::string()>&)>& body) {
  // The steps follow a fixed order: the key file is on disk before the configuration is read, and
  // the ring and the event manager stand before `body` runs.
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    std::filesystem::create_directories(root + "/ftl0");
    // The stream is a temporary, so it is closed at the end of this statement and its bytes are
    // out before cfgUtilInit runs.
    std::ofstream(root + "/ftl0/cfgUtil") << keys;
    utils::cfgUtilInit();
    const test::CardRing ring(root);
    be_the_event_manager();
    // `body` gets a getter, not a string, so each call returns the ring as it is then. The getter
    // refers to the local ring and must not be kept after `body` returns.
    body([&ring] { return ring.text(); });
  });
}

// A file on the flash volume.
void flash(const char* name, const std::string& bytes) {
  // O_TRUNC lets a test replace a longer file by a shorter one, as when "other" takes the place of
  // 19 bytes.
  const int fd =
      ose::open((std::string("/ftl0/") + name).c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  // A failed assertion leaves this helper only; the calling test goes on.
  ASSERT_GE(fd, 0) << name;
  ose::write(fd, bytes.data(), bytes.size());
  ose::close(fd);
}

// The text of the next internal-error event of the fast path.
std::string next_internal_error() {
  // Other events are dropped on the way. An id of 0 means that no event came, and the loop then
  // ends with that empty event, so a caller looking for its message fails instead of hanging.
  test::SeenOsmEvent seen;
  do {
    seen = test::next_event();
  } while (seen.id != 0 && seen.id != duza_fp_internal_error.id);
  return seen.first;
}

TEST(FpStartUp, ThePolicyEnginesParseIsLiberalWhenTheKeySaysSo) {
  for (const auto& [keys, liberal] : {std::pair<const char*, uint32_t>{"", 0}, {"OPE_LIBERAL_PARSE \"1\"\n", 1}}) {
    SCOPED_TRACE(keys);
    // The init-capture turns the structured binding into an ordinary variable, which a C++17
    // lambda needs to capture it.
    with_keys(keys, [liberal = liberal](const std::function<std::string()>&) {
      auto ope = std::make_unique<OPE>();
      ope->initialize(nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(ope->extraction.liberalParse, liberal);
    });
  }
}

TEST(FpStartUp, TheConfigurationKeysAsCases) {
  // One row is the content of the key file and then every setting expected from it, including
  // those that its keys must leave at their defaults.
  struct Case {
    const char* name;
    std::string keys;
    bool killOnFatal, srvflood;
    uint32_t sessions, gor;
    bool policyFilesRead;
    uint32_t mask, debugBits, gDebug, ports;
    const char* printed;  // null: no "Found cfgUtil" line
  };
  // The first row gives the defaults, and the others change little from it. In the trigger rows a
  // key works on one bit of the mask: 0x1ff with c14TriggerSorry "0" loses bit 0 and becomes
  // 0x1fe, while c14TriggerNoPktDesc "1" sets bit 8. PIP_PORT_COUNT is read as hexadecimal without
  // a prefix, so "10" is 16, and "7E01" is 32257, one above the limit, and comes out as 32256.
  const Case cases[] = {
      {"no keys", "", true, false, 300, 4096, false, 0, 0, 0, 0, nullptr},
      {"srvflood_sessions 0 means 300", "srvflood \"1\"\nsrvflood_sessions \"0\"\n", true, true, 300, 4096, false, 0, 0,
       0, 0, nullptr},
      {"srvflood_sessions 50", "srvflood_sessions \"50\"\nerrorReboot \"0\"\n", false, false, 50, 4096, false, 0, 0, 0,
       0, nullptr},
      {"a trigger key clears its bit", "c14TriggerMask \"0x1ff\"\nc14TriggerSorry \"0\"\n", true, false, 300, 4096,
       false, 0x1fe, 0, 0, 0, nullptr},
      {"a trigger key sets its bit", "c14TriggerNoPktDesc \"1\"\n", true, false, 300, 4096, false, 0x100, 0, 0, 0,
       nullptr},
      {"useDle 1", "useDle \"1\"\n", true, false, 300, 5120, true, 0, 0, 0, 0, nullptr},
      {"useDle 2", "useDle \"2\"\n", true, false, 300, 4096, false, 0, 0, 0, 0, nullptr},
      {
          "FPTRACE_DEBUG_MASK 1",
          "FPTRACE_DEBUG_MASK \"1\"\n",
          true,
          false,
          300,
          4096,
          false,
          0,
          1,
          999,
          0,
          "FP [",
      },
      {"PIP_PORT_COUNT in hexadecimal", "PIP_PORT_COUNT \"10\"\n", true, false, 300, 4096, false, 0, 0, 0, 16,
       "Found cfgUtil, setting portCount to 0x00000010\n"},
      {"PIP_PORT_COUNT above the queue", "PIP_PORT_COUNT \"7E01\"\n", true, false, 300, 4096, false, 0, 0, 0, 32256,
       "%Warning: PIP_PORT_COUNT 0x00007e01 above the 32256 ports of an address, using 32256\n"},
      {"PIP_PORT_COUNT at the queue", "PIP_PORT_COUNT \"7E00\"\n", true, false, 300, 4096, false, 0, 0, 0, 32256,
       "setting portCount to 0x00007e00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_keys(c.keys, [&](const std::function<std::string()>& ring) {
      fp_Settings s;
      // Starts as the opposite of the default, so the rows that expect true prove that
      // fp_readEngineKeys stores it.
      bool killOnFatal = false;
      // Both programs are on the volume in every case, so whether they are read depends on useDle
      // alone: "1" reads them and "2" does not.
      flash(C14BootDleSpe::kParserFile, "PA");
      flash(C14BootDleSpe::kPolicyEngineFile, "PE");
      C14BootDleSpe dle;
      fp_readEngineKeys(s, killOnFatal, dle);
      fp_readDebugKeys(s);
      EXPECT_EQ(killOnFatal, c.killOnFatal);
      EXPECT_EQ(s.srvflood, c.srvflood);
      EXPECT_EQ(s.srvfloodSessions, c.sessions);
      EXPECT_EQ(s.gorBufferBytes, c.gor);
      EXPECT_EQ(dle.gotFiles(), c.policyFilesRead);
      EXPECT_EQ(s.c14TriggerMask, c.mask);
      EXPECT_EQ(s.debugBits, c.debugBits);
      // g_debug is a global and no member of `s`. The rows after the debug mask one expect 0
      // again, so the 999 must not outlive its case.
      EXPECT_EQ(fp::g_debug, c.gDebug);
      EXPECT_EQ(s.pipPortCount, c.ports);
      if (c.printed == nullptr) {
        EXPECT_EQ(ring().find("Found cfgUtil"), std::string::npos) << ring();
      } else {
        // A row may name just a part of the line, such as "FP [", where the rest is checked
        // elsewhere.
        EXPECT_NE(ring().find(c.printed), std::string::npos) << ring();
      }
    });
  }
}

TEST(FpStartUp, TheDlePolicyFilesAreReadWholeAndOnce) {
  with_keys("", [](const std::function<std::string()>&) {
    flash(C14BootDleSpe::kParserFile, "0123456789abcdefXYZ");
    flash(C14BootDleSpe::kPolicyEngineFile, "PE");
    C14BootDleSpe dle;
    // The parser file has 19 bytes against the 16 passed here, so a result cut at the argument
    // would show in the comparison below.
    dle.getPolicyFiles(16);
    // 99 is the size of neither file, so a size that was not stored cannot pass for a right one.
    uint32_t size = 99;
    const uint8_t* parser = dle.paDatap(&size);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parser), size), "0123456789abcdefXYZ") << "the whole file";
    const uint8_t* policyEngine = dle.peDatap(&size);
    ASSERT_NE(policyEngine, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(policyEngine), size), "PE");
    size = 99;
    // The same pointer comes back: the program stays in a buffer of `dle` and is not loaded anew
    // for each caller.
    EXPECT_EQ(dle.paDatap(), parser);
    EXPECT_EQ(size, 99u) << "no size asked, none stored";

    // The file now has 5 bytes, so a second read would change the size from 19 to 5.
    flash(C14BootDleSpe::kParserFile, "other");
    dle.getPolicyFiles(16);
    EXPECT_EQ(dle.paDatap(&size), parser);
    EXPECT_EQ(size, 19u) << "a second call reads nothing";
  });
}

TEST(FpStartUp, AnEmptyOrMissingPolicyFileAndAReadBeforeTheFilesAreSliceErrors) {
  // Each row leads to one fatal message. In the last one both files are good and only the call of
  // getPolicyFiles is left out.
  struct Case {
    const char* name;
    const char* parser;  // null: no file
    const char* policyEngine;
    bool read;  // getPolicyFiles before the read of the parser program
    const char* error;
  };
  const Case cases[] = {
      {"no parser program", nullptr, "PE", true, "%Error: Download of 'dle_spe_pa.bin' failed.\n"},
      {"an empty parser program", "", "PE", true, "%Error: Download of 'dle_spe_pa.bin' failed.\n"},
      {"an empty policy-engine program", "PA", "", true, "%Error: Download of 'dle_spe_pe.bin' failed.\n"},
      {"not read yet", "PA", "PE", false, "%Error: m_gotFiles == 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_keys("", [&](const std::function<std::string()>&) {
      // The kernel is fresh for each case, so without this write there is no parser file left over
      // from the row before.
      if (c.parser != nullptr) flash(C14BootDleSpe::kParserFile, c.parser);
      flash(C14BootDleSpe::kPolicyEngineFile, c.policyEngine);
      fp::fp_FatalSettings settings;
      // The body is expected to die, so it runs under run_failing, which reports the death in its
      // outcome and lets the test go on.
      const test::Outcome outcome = test::run_failing(&settings, [&] {
        // The handlers are installed before the first use of `dle`, since the slice errors below
        // are raised from its calls.
        fp::fp_installC14ReportHandlers();
        C14BootDleSpe dle;
        // With `read` false, paDatap itself has to notice that nothing was loaded. In the other
        // rows the test does not tell which of the two calls fails.
        if (c.read) dle.getPolicyFiles(8192);
        dle.paDatap();
      });
      EXPECT_TRUE(outcome.died);
      EXPECT_NE(next_internal_error().find(c.error), std::string::npos);
    });
  }
}

TEST(FpStartUp, TheDebugMaskLineNamesTheBits) {
  with_keys("FPTRACE_DEBUG_MASK \"81\"\n", [](const std::function<std::string()>& ring) {
    fp_Settings s;
    fp_readDebugKeys(s);
    // The line is checked in two pieces, because the text between the brackets is not fixed by
    // this test.
    EXPECT_NE(ring().find("FP ["), std::string::npos);
    EXPECT_NE(ring().find("]: Found cfgUtil, setting fpGlobalData_p->debugBits to 0x00000081\n"), std::string::npos)
        << ring();
    // The level is 999 for the mask 0x81 just as for the mask 1 in the table of cases, so it does
    // not follow the mask's value.
    EXPECT_EQ(fp::g_debug, 999u);
  });
}

TEST(FpStartUp, FpStopInstallsTheErrorHandlerThatStopsTheProcess) {
  // A missing key and "0" mean the same: init installs nothing and sends no event.
  for (const char* keys : {"", "FP_STOP \"0\"\n"}) {
    SCOPED_TRACE(keys);
    with_keys(keys, [](const std::function<std::string()>&) {
      ErrorHandler handler;
      handler.init(ose::current_process());
      EXPECT_FALSE(handler.installed());
      EXPECT_EQ(test::next_event(10).id, 0u) << "no event";
    });
  }
  with_keys("FP_STOP \"1\"\n", [](const std::function<std::string()>& ring) {
    ErrorHandler* handler = nullptr;
    const ose::PROCESS rd = ose::test::spawn("RD.1.0", 16, [&handler] {
      // The static object keeps `handler` valid for the checks outside this process. It is
      // constructed once per program, so the assignment below clears what an earlier run of the
      // test left in it.
      static ErrorHandler h;
      h = ErrorHandler();
      handler = &h;
      h.init(ose::current_process());
      // With the handler installed this call does not come back: the process is stopped here.
      ose::error(0x123);
    });
    // Gives the spawned process time to run up to its error; until then `handler` is still null.
    ose::delay(10);
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->installed());
    EXPECT_EQ(test::next_event().id, duza_rd_errhnd_init.id);
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::stopped) << "stopped in place for inspection";
    EXPECT_NE(ring().find("%Error: RD stopped by error handler\n"), std::string::npos) << ring();
    // A stopped process does not end by itself, so the test removes it.
    ose::kill_proc(rd);
  });
}

TEST(FpStartUp, TheFtpPatternTakesPortAnd227Apart) {
  in_fresh_kernel_to_the_end([](const std::string&) {
    pcre2_real_code_8* pattern = fp_compileFtpPattern();
    ASSERT_NE(pattern, nullptr);
    struct Case {
      const char* text;
      bool found;
      uint32_t fields[6];
    };
    // The command matches in either case of letters and the reply with its parentheses. The last
    // row has a full address but no line end and must not match, so a command cut off in
    // mid-number is not taken for a shorter address.
    const Case cases[] = {
        {"PORT 10,0,0,1,4,1\r\n", true, {10, 0, 0, 1, 4, 1}},
        {"227 Entering Passive Mode (10,0,0,1,4,1)\r\n", true, {10, 0, 0, 1, 4, 1}},
        {"port 192,168,1,20,200,7\r\n", true, {192, 168, 1, 20, 200, 7}},
        {"USER anonymous\r\n", false, {}},
        {"PORT 10,0,0,1,4,1", false, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      uint32_t fields[6] = {};
      EXPECT_EQ(fp_ftpAddressFields(pattern, c.text, fields), c.found);
      if (c.found) {
        // Fields 0 to 3 are the IPv4 address and 4 and 5 the port, high byte first: 4,1 is 4 * 256
        // + 1 = 1025. They are compared only on a match; nothing is asked of them otherwise.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(fields[i], c.fields[i]) << i;
      }
    }
    // The compiled pattern belongs to the caller, who gives it back here.
    fp_freeFtpPattern(pattern);
  });
}

}  // namespace
}  // namespace duza
