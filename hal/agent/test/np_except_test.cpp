// The NP's exception reports: traces, system events, the self test's
// lines and the reports that end the agent.
#include <gtest/gtest.h>

#include <string>

#include "anvil_fixture.h"
#include "hal/agent/testing/bare_device.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/hw/np4gsx/np_except.h"
#include "loadmod/event.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// A device that only carries the events.
using testing::BareDevice;

// What varies between reports. Fields left out are zero, so {68} is a complete report of type 68.
struct Report {
  uint8_t type;
  uint32_t word0 = 0;    // fail code, user-data length, or the thread
  uint32_t address = 0;  // a boot failure's failing address
};

// Lays the report out as 32-bit words from byte 8: word0, expected, actual, address, then words 4
// to 11 filled with 0x100 plus their index. A traced value thus tells its place: detail8(0x10B) is
// word 11, at byte 8 + 4 * 11 = 52, the last of the 56 bytes.
std::vector<uint8_t> indication(const Report& r) {
  std::vector<uint8_t> ind(kNpmsExceptionBytes);
  ind[0] = r.type;
  ind[1] = 1;
  ose::put32(ind.data(), 4, 3);
  ose::put32(ind.data(), 8, r.word0);
  ose::put32(ind.data(), 12, 0xE1);  // expected data, or user data 1
  ose::put32(ind.data(), 16, 0xA1);
  ose::put32(ind.data(), 20, r.address);
  for (uint32_t w = 4; w < 12; ++w) ose::put32(ind.data(), 8 + 4 * w, 0x100 + w);
  return ind;
}

class NpExceptions : public AnvilTest {
 protected:
  // Reports in a process of its own: false when the report ended it.
  bool report(const Report& r, uint32_t bytes = kNpmsExceptionBytes) {
    const std::vector<uint8_t> ind = indication(r);
    return ose::test::returns([&] {
      BareDevice device;
      // The 5 is the NP's number that the self test's line prints as "NP 5".
      npmsExceptionReport(device, 2, 5, ind.data(), bytes);
    });
  }
  // The type text of the last event `number` (after the NP number).
  std::string eventTypeText(uint32_t number) const {
    const strata::test::SeenEvent* e = last(hal_event_id(number));
    // The type text starts four bytes past the event header. With no such event the result is
    // "(none)", so a comparison fails instead of reading through null.
    return e ? e->text(loadmod::EVT_HEADER_BYTES + 4) : "(none)";
  }
};

TEST_F(NpExceptions, EachReportIsTracedRaisedOrEndsTheAgent) {
  runAgents([&] {
    struct Case {
      Report report;
      // Whether the report ends the process it is made in, so that report() gives false.
      bool ends;
      uint32_t event;  // hal_genhw_excpt_rpt 1, hal_sw_excpt_rpt 2, none 0
      std::vector<std::string> lines;
      // Lines that must not appear, such as a reason for a fail code that has none.
      std::vector<std::string> absent;
    };
    // The upper half of the fail code selects the reason: 0xC0000000 looks up 0xC000 and gives
    // POST_PASSED, while 0xBEEF0001 looks up 0xBEEF, finds nothing and prints no "Reason:". For
    // type 69 the user-data length is the top byte of word0, so 0x04000000 is length 4, yet six
    // data words are traced.
    const Case cases[] = {
        {{64, 0xBEEF0001, 0x00A00000},
         true,
         0,
         {"NPMS Exception: Type: BOOT_FAILURE (0x40)(64), Fatal: Yes, Count: 3", "memory bank: Reserved-2:10",
          "expected_data(0xE1), actual_data(0xA1), address(0xA00000)", "NP 5 POST Test FAILED", "Fail Code: 0xbeef0001",
          "rc: [0x00000061]", "detail8(0x10B)"},
         {"Reason:"}},
        {{64, 0xC0000000, 0x02F00000}, true, 0, {"memory bank: D3-D", "Reason: POST_PASSED"}, {}},
        {{65, 0xC80F0000, 0x03300000},
         true,
         0,
         {"EXCEPT_TIMEOUT", "memory bank: D6-D", "Reason: THREAD_TSE_FM_TEST_TIMEOUT"},
         {}},
        {{66, 0x1234}, false, 1, {"INIT_DONE_FAIL", "Violating thread=0x1234"}, {"POST Test"}},
        {{67, 7}, false, 1, {"PLL_LOCK_FAIL (0x43)(67)"}, {}},
        {{68}, true, 0, {"RETRIES_EXHAUSTED", "rc: [0x00000050]"}, {}},
        {{69, 0x04000000},
         false,
         2,
         {"SOFTWARE_ERR_NOTIFICATION", "userdata length(4), userdata(0xE1, 0xA1, 0x0, 0x104, 0x105, 0x106)"},
         {}},
        {{3}, false, 1, {"Type: Unknown (0x3)(3)"}, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.report.type));
      // The ring and the event counts run on over all cases, so their state is noted first and
      // only what this report adds is judged.
      const size_t from = ring().size();
      const int before1 = events(hal_event_id(1)), before2 = events(hal_event_id(2));
      EXPECT_EQ(report(c.report), !c.ends);
      settle();
      const std::string whole = ring();
      // Must come before substr, which throws when the start lies past the end of the text.
      ASSERT_GE(whole.size(), from) << "the debug ring wrapped";
      const std::string text = whole.substr(from);
      for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line;
      for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line;
      // Both events are checked in every case, so a report that raises the wrong one, or both,
      // fails as well.
      EXPECT_EQ(events(hal_event_id(1)) - before1, c.event == 1 ? 1 : 0);
      EXPECT_EQ(events(hal_event_id(2)) - before2, c.event == 2 ? 1 : 0);
      // Without an event of its own, the last one seen could be from an earlier case.
      if (c.event) {
        EXPECT_EQ(eventTypeText(c.event), str_npms_except_type(c.report.type));
      }
    }
  });
}

// Runs through all 256 values of the type byte, with code and address at all ones so that the
// lookups get values at their limits.
TEST_F(NpExceptions, EveryTypeIsReportedAndOnlyTheBootFailuresEndTheAgent) {
  runAgents([&] {
    for (uint32_t type = 0; type < 256; ++type) {
      const bool fatal = type == 64 || type == 65 || type == 68;
      // A process that died on a type outside the three fatal ones would give false here and fail.
      EXPECT_EQ(report({uint8_t(type), 0xFFFFFFFF, 0xFFFFFFFF}), !fatal) << type;
    }
    // Type 64 would end the agent at full length, so returning shows that the length is checked
    // before the type. One byte short of 56 gives the 55 in the trace.
    EXPECT_TRUE(report({64}, kNpmsExceptionBytes - 1)) << "a short report is dropped";
    EXPECT_EQ(ringCount("short report of 55 bytes dropped"), 1);
  });
}

TEST(NpExceptionTexts, TypesMemoryBanksAndSelfTestCodes) {
  EXPECT_STREQ(str_npms_except_type(0), "BCB_Th_0");
  EXPECT_STREQ(str_npms_except_type(176), "SEM_MAN_ERR_INTERRUPT");
  EXPECT_STREQ(str_npms_except_type(3), "Unknown");
  EXPECT_STREQ(str_npms_except_type(255), "Unknown");
  // Bits 20 to 25 of the address choose the bank. 0x02F00000 gives 10 11 11, that is D3 and its
  // part D; 0x00A00000 gives 00 10 10, Reserved-2:10. Higher bits do not count, as 0xFCA00000
  // shows, and for D6 neither do bits 22 and 23: 0x03000000 is D6-A and 0x03F00000 is D6-D.
  const std::pair<uint32_t, const char*> banks[] = {
      {0x00000000, "NULL"},
      {0x00100000, "Reserved-0:01"},
      {0x00500000, "Reserved-1:01"},
      {0x01F00000, "Reserved-7:11"},
      {0x00400000, "Z0"},
      {0x00800000, "H0"},
      {0x00900000, "H1"},
      {0x02000000, "D0-A"},
      {0x02400000, "D1-A"},
      {0x02F00000, "D3-D"},
      {0x03000000, "D6-A"},
      {0x03F00000, "D6-D"},
      {0xFCA00000, "Reserved-2:10"},
  };
  for (const auto& [address, name] : banks) EXPECT_STREQ(getMemoryBankName(address), name) << std::hex << address;
  EXPECT_STREQ(npPicoPost[0].text, "POST_PASSED");
  EXPECT_STREQ(npPicoPost[kNpPicoPostEntries - 1].text, "DA_TEST_BASE_ERROR");
  EXPECT_STREQ(np_post_reason(0xC000), "POST_PASSED");  // the first of two entries
  EXPECT_STREQ(np_post_reason(0xCA2F), "DA_DMUW_PATT_FAILED");
  // An unknown code gives null, so a caller has to check before printing.
  EXPECT_EQ(np_post_reason(0xBEEF), nullptr);
}

}  // namespace
}  // namespace hal::test
