// The random source of the TLS layer on platforms with and without the
// crypto device (the card's device server and its HIFN 7951 model), and the
// secure data store.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "allegro/random.h"
#include "allegro/server_control_block.h"
#include "allegro/ssi_store.h"
#include "allegro/www_events.h"
#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "module_fixture.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "runtime_fixture.h"

namespace allegro {
namespace {

// Each test picks a platform number, starts the device server and an event sink in a kernel, and
// checks return codes, buffers and event texts. AcGetDeviceRandomInfo tells its source by its
// result: 1 for device bytes, 20 for software digits. Device bytes need tqInitHwRngDevice first;
// setting hwRandom alone leaves the software path in use. The failure test breaks the device in
// stages, so its steps depend on their order.
constexpr uint32_t kWithoutGenerator = 1;  // a platform type without feature 2
// Expected to report no generator either.
constexpr uint32_t kTypeThree = 3;
constexpr uint32_t kWithGenerator = 5;

class WebRandom : public evtMgr::test::ModuleTest {
 protected:
  // Runs `body` with the card's device server on `platform`, the caller
  // holding a control block.
  void on(uint32_t platform, const std::function<void(ServerControlBlock&)>& body) {
    run(
        [&] {
          ddal_ = appmgr::start_ddal();
          sink_ = std::make_unique<loadmod::test::EventSink>();
          // AcGetDeviceRandomInfo is not handed this block and still fills its buffer, so the
          // block must exist before `body` runs.
          ServerControlBlock* block = AllegroTaskInitKestraneMemory();
          ASSERT_NE(block, nullptr);
          body(*block);
          AllegroTaskDeInitKestraneMemory(block);
          // Released while the kernel still runs, since the member itself lives on until the
          // fixture goes.
          sink_.reset();
        },
        platform);
  }
  // The texts of the random-data events raised until none comes for a second.
  std::vector<std::string> random_events() {
    std::vector<std::string> texts;
    // An id of 0 ends the loop. Other events are taken and dropped, so each call empties the sink
    // and the next one sees only what was raised since.
    for (loadmod::test::SeenEvent e; (e = sink_->next()).id != 0;)
      if (e.id == www_evt_random_data.id) texts.push_back(e.first_text);
    return texts;
  }
  static bool digits(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
      if (!std::isdigit(data[i])) return false;
    // The length is part of the check, so an empty result is refused although the loop finds no
    // wrong character in it.
    return length == 20;
  }

  std::unique_ptr<loadmod::test::EventSink> sink_;
  ose::PROCESS ddal_ = 0;
};

TEST_F(WebRandom, OnlyAPlatformWithTheGeneratorUsesTheDevice) {
  for (const uint32_t platform : {kWithoutGenerator, kTypeThree, kWithGenerator}) {
    on(platform, [&](ServerControlBlock&) { EXPECT_EQ(tqIsHwRngAvailable(), platform == kWithGenerator) << platform; });
  }
}

TEST_F(WebRandom, TheFirstTlsRequestTakes500DeviceBytesLaterOnes4) {
  on(kWithGenerator, [&](ServerControlBlock& block) {
    ASSERT_EQ(tqInitHwRngDevice(&block), 1);
    block.hwRandom = 1;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(AcGetDeviceRandomInfo(nullptr, &data, &length), 1);
    EXPECT_EQ(length, 500u);
    // The caller gets a pointer into the control block, not a copy.
    EXPECT_EQ(data, block.randomBuffer);
    EXPECT_EQ(block.firstRandom, 0u);
    EXPECT_EQ(AcGetDeviceRandomInfo(nullptr, &data, &length), 1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(random_events(), (std::vector<std::string>(2, "(tqGetHwRngData) HW OK. Got random data")));
  });
}

TEST_F(WebRandom, EachFailingDeviceStepSaysSoAndSoftwareDigitsAreUsed) {
  on(kWithGenerator, [&](ServerControlBlock& block) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // No device access yet: software data.
    block.hwRandom = 1;
    EXPECT_EQ(AcGetDeviceRandomInfo(nullptr, &data, &length), 20);
    EXPECT_TRUE(digits(data, length)) << std::string(reinterpret_cast<const char*>(data), length);
    // Without an initialised device no hardware step is tried, so the fallback raises no event.
    EXPECT_EQ(random_events(), std::vector<std::string>{});

    ASSERT_EQ(tqInitHwRngDevice(&block), 1);
    // The device refuses its read: software digits in its place.
    ose::bios_install(
        "rootbios", [](ose::OSADDRESS, ose::OSADDRESS words, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
          // The first word is the request and the second the device, with the arguments behind
          // them. Only the generator's read is refused; other requests still reach the device
          // model, so the ioctl is the one step reported as failed.
          const auto* w = reinterpret_cast<const uint32_t*>(words);
          uint32_t answer = 0;
          if (w[0] == board::HIFN_RNG_READ) return appmgr::DDAL_ERR_NOT_FOUND;
          return board::device_by_id(w[1])->direct(w[0], w + 2, &answer) ? answer : appmgr::DDAL_ERR_NOT_FOUND;
        });
    EXPECT_EQ(AcGetDeviceRandomInfo(nullptr, &data, &length), 20);
    EXPECT_TRUE(digits(data, length));
    // The device has delivered nothing in this test and firstRandom is 0 all the same, so software
    // digits use up the first request too.
    EXPECT_EQ(block.firstRandom, 0u);
    EXPECT_EQ(random_events(), (std::vector<std::string>{"(tqGetHwRngData) ddal_sync_ioctl failed",
                                                         "(tqGetHwRngData) HW failure, Error 04"}));
    // Puts the normal handler back, so that the failures below come from the missing device server
    // alone.
    board::install_rootbios();

    // Without the device server every step fails.
    ose::kill_proc(ddal_);
    // Called directly, a failure shows as -1 and no software digits step in. The later steps are
    // tried even after an earlier one failed, which gives four reports and then the summary.
    EXPECT_EQ(tqGetHwRngData(block.randomBuffer, 8), -1);
    EXPECT_EQ(random_events(), (std::vector<std::string>{
                                   "(tqGetHwRngData) ddal_sync_query failed",
                                   "(tqGetHwRngData) ddal_sync_open failed",
                                   "(tqGetHwRngData) ddal_sync_ioctl failed",
                                   "(tqGetHwRngData) ddal_sync_close failed",
                                   "(tqGetHwRngData) HW failure, Error 0f",
                               }));
    EXPECT_EQ(tqGetHwRngData(nullptr, 8), -1);
    EXPECT_EQ(tqGetHwRngData(block.randomBuffer, 0), -1);
    const auto bad = random_events();
    ASSERT_EQ(bad.size(), 2u);
    // Entry 1 belongs to the call with length 0. The event prints the low 32 bits of the buffer's
    // address as eight hex digits, so the expected text is built the same way.
    EXPECT_EQ(
        bad[1], "(tqGetHwRngData) bad input params. buf: " + [&] {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%08x", unsigned(uintptr_t(block.randomBuffer)));
          return std::string(hex);
        }() + ", max: 0");

    // The device's step fails: software digits, two draws apart.
    const std::string first(reinterpret_cast<const char*>(data), length);
    EXPECT_EQ(AcGetDeviceRandomInfo(nullptr, &data, &length), 20);
    EXPECT_TRUE(digits(data, length));
    // The first draw was copied into a string before the second call; comparing through the
    // pointers could compare one buffer with itself.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(data), length), first);
  });
}

TEST_F(WebRandom, TheSecureStoreKeepsTwoRecordsWithinTheirSizes) {
  on(kWithoutGenerator, [&](ServerControlBlock&) {
    // One byte more than the largest record, so the refused length of 4097 still lies within real
    // data.
    const std::vector<uint8_t> big(4097, 0xAB);
    bool complete = false;
    uint32_t length = 0;
    uint8_t buffer[4096];
    // No store.
    EXPECT_EQ(SsiStore(nullptr, 0, 0, big.data(), 1), kSsiStoreRefused);
    EXPECT_EQ(SsiRetrieve(nullptr, 0, 0, buffer, sizeof buffer), kSsiNothingToRetrieve);
    EXPECT_EQ(SsiRetrieveStatus(nullptr, 0, &complete, &length), kSsiNothingToRetrieve);

    ASSERT_NE(SsiSecDataStoreInit(), nullptr);
    // Type 0 takes up to 4096 bytes and type 1 up to 1024; a length of 0 and the unknown type 2
    // are refused. The last two rows store at the exact limits and leave the records that are read
    // below.
    const struct {
      uint32_t type, length;
      int stored;
    } stores[] = {{0, 4097, kSsiStoreRefused},
                  {0, 0, kSsiStoreRefused},
                  {1, 1025, kSsiStoreRefused},
                  {2, 1, kSsiStoreRefused},
                  {0, 4096, 0},
                  {1, 1024, 0}};
    for (const auto& s : stores)
      EXPECT_EQ(SsiStore(nullptr, 3, s.type, big.data(), s.length), s.stored) << s.type << "/" << s.length;
    EXPECT_EQ(SsiStoreStatus(nullptr, 3, &complete), 0);
    EXPECT_TRUE(complete);

    // A buffer one byte short is refused outright; the record is not cut to fit.
    EXPECT_EQ(SsiRetrieve(nullptr, 5, 0, buffer, 4095), kSsiNothingToRetrieve);  // does not fit
    EXPECT_EQ(SsiRetrieve(nullptr, 5, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[4095], 0xAB);
    EXPECT_EQ(SsiRetrieveStatus(nullptr, 5, &complete, &length), 0);
    EXPECT_EQ(length, 4096u);
    // Records are found by type and not by the number they were stored with: both went in under 3
    // and are read under 5 and 6.
    EXPECT_EQ(SsiRetrieve(nullptr, 6, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(SsiRetrieveStatus(nullptr, 6, &complete, &length), 0);
    EXPECT_EQ(length, 1024u);

    // Cleared (a key reset): nothing left, the selection too.
    SsiSecDataStoreClear();
    EXPECT_EQ(SsiRetrieve(nullptr, 5, 0, buffer, sizeof buffer), kSsiNothingToRetrieve);
    EXPECT_EQ(SsiRetrieveStatus(nullptr, 5, &complete, &length), kSsiNothingToRetrieve);
    // The length was 1024 from the call before, so the refused status call sets it to 0 itself.
    EXPECT_EQ(length, 0u);
    SsiSecDataStoreDeInit();
    EXPECT_EQ(ssiDataPtr(), nullptr);
  });
}

}  // namespace
}  // namespace allegro
