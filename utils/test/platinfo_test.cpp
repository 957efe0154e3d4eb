// Platform information on a box of cards: the records of the local and other
// slots, the identity from "SystemName", platform processes that are absent,
// late or die in mid-request, the other requests, features, time and random
// bytes.
#include <sys/stat.h>

#include <cstring>

#include "appmgr/signals/platproc_signals.h"
#include "box_fixture.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/platinfo.h"

namespace utils::test {
namespace {

using PlatInfo = BoxTest;

TEST_F(PlatInfo, TheLocalRecord) {
  run([&] {
    start_card(0, true);  // card 0 again: its platform process
    uint8_t* rec = platGetInfo();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(platGetInfoForSlot(0, 0), rec) << "slot 32 and the local slot share the record";
    // The expected values here and below come from the fixture's profile for card 0, so a change
    // there has to be matched in this test.
    EXPECT_EQ(platGetPlatType(rec), 5u);
    EXPECT_STREQ(platGetSystemName(rec), "box");
    EXPECT_EQ(platGetSlot(rec), 0);
    EXPECT_EQ(platGetMaxSystemSlots(rec), 8u);
    EXPECT_EQ(platGetBootFlags(rec), 3);
    EXPECT_EQ(platGetNumNps(rec), 2u);
    EXPECT_EQ(platGetSysMemSize(rec), 512u << 20);
    EXPECT_EQ(platGetIsStandAlone(rec), 0);
    EXPECT_EQ(ose::get32(platGetIPAddress(rec), 0), 0x0A000001u);
    EXPECT_EQ(ose::get32(platGetIPMask(rec), 0), 0xFFFFFF00u);
    const uint8_t mac[] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x10};
    EXPECT_EQ(std::memcmp(platGetMacAddress(rec), mac, 6), 0);
    EXPECT_EQ(platGetAddress(rec), 0u);
    EXPECT_EQ(platIsChabric(rec), 1);
    // 33 is the first number past 32, the alias of the local slot; it gives no record and sets the
    // error number.
    EXPECT_EQ(platGetInfoForSlot(33, 0), nullptr);
    EXPECT_EQ(platGetErrno(), PLAT_ERRNO_BAD_SLOT);
  });
}

TEST_F(PlatInfo, RecordsOfAnotherSlot) {
  run([&] {
    start_card(3);
    uint8_t* rec = platGetInfoForSlot(3, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(platGetSlot(rec), 3);
    EXPECT_EQ(platGetSlice(rec), 1);
    EXPECT_EQ(platGetProcIndex(rec), 2);
    // The address packs slot, slice and processor index into one byte each: 3, 1 and 2 give
    // 0x030102.
    EXPECT_EQ(platGetAddress(rec), 0x030102u);
    EXPECT_EQ(platGetPlatType(rec), 8u) << "a function card's own board type, which its part number names";
    // Card 0's address ends in 0x10 and this one in 0x13, so a mixed-up record would be noticed.
    EXPECT_EQ(platGetMacAddress(rec)[5], 0x13);
    uint8_t hw[appmgr::kHwConfigBytes];
    ASSERT_EQ(platGetHwConfigInfo(3, hw), PLAT_OK);
    EXPECT_STREQ(platGetPartNumber(hw), "510002400");
    EXPECT_STREQ(platGetSerialNumber(hw), "FNC00000003");
    // The revision is read from both records: through a pointer into the hardware configuration,
    // and as a value from the platform information.
    EXPECT_EQ(*platGetHwRevisionNumber(hw), 'D');
    EXPECT_EQ(platGetHwRevision(rec), 'D');
    EXPECT_EQ(platGetInfoForSlot(4, 0), nullptr) << "no platform process on slot 4";
  });
}

TEST_F(PlatInfo, TheIdentityFromSystemName) {
  struct Case {
    const char* value;
    const char* name;
    uint8_t slot;
  };
  // The name is split at its last underscore, so "a_b_12" gives "a_b" and slot 12. With no
  // underscore, or with nothing after it, the slot is 0.
  const Case cases[] = {{"chassis_3", "chassis", 3}, {"plain", "plain", 0}, {"a_b_12", "a_b", 12}, {"x_", "x", 0}};
  for (const Case& c : cases) {
    run([&] {
      // The variable appears half a second late: the first call waits for it.
      ose::set_env(card0_.block, "SystemName", nullptr);
      // The setter needs a process of its own, because the test process is the one that blocks in
      // platGetLocalSystemName.
      spawn_here("setter", [&] {
        ose::delay(500);
        ose::set_env(card0_.block, "SystemName", c.value);
      });
      ose::OSTICK before = ose::get_ticks();
      EXPECT_STREQ(platGetLocalSystemName(), c.name) << c.value;
      EXPECT_EQ(platGetLocalSlot(), c.slot) << c.value;
      // At least 500 ticks must have gone by, which shows that the call waited for the variable
      // and did not settle for a missing one.
      EXPECT_GE(ose::get_ticks() - before, 500u);
    });
  }
}

// A local slot beyond the 32 slots of the cache is refused, not used as an
// index.
TEST_F(PlatInfo, ALocalSlotBeyondTheCache) {
  run([&] {
    ose::set_env(card0_.block, "SystemName", "big_40");
    // The parsed slot is reported as it stands; the limit applies only when a record is looked up,
    // in the next call.
    EXPECT_EQ(platGetLocalSlot(), 40);
    EXPECT_EQ(platGetInfo(), nullptr);
    EXPECT_EQ(platGetErrno(), PLAT_ERRNO_BAD_SLOT);
  });
}

// A platform process that dies on the first request it gets.
void dying_platproc() {
  // The request is taken before the process dies, so the caller has already found it and is
  // waiting for a reply that will not come.
  ose::SIGNAL* request = ose::receive(ose::kAnySignal);
  ose::free_buf(&request);
  ose::kill_proc(ose::current_process());
}

TEST_F(PlatInfo, APlatformProcessThatDiesDoesNotBlockTheCaller) {
  run([&] {
    // The card starts without its platform process, so that the dying one can take the name
    // "platProc" there.
    TestCard card = start_card(5, false);
    // run_on puts the process in card 5's block, where the client looks for that slot's platform
    // process.
    run_on(card, [] { spawn_here("platProc", dying_platproc); });
    EXPECT_EQ(platGetInfoForSlot(5, 0), nullptr);
    // Only the text up to the request's ID is compared, since the number after it is not fixed.
    EXPECT_NE(ring_text().find("[Platform Process Client] >> PlatProc died while doing PLAT_PROC_SIG_REQUEST ID = 0x"),
              std::string::npos)
        << ring_text();

    // One that dies in the middle of a hardware configuration request.
    TestCard other = start_card(3);
    // The record must be fetched while the real process lives. Without one the configuration
    // request would end in PLAT_NO_RECORD, as it does for an empty slot, and would not reach the
    // dying process.
    ASSERT_NE(platGetInfoForSlot(3, 0), nullptr);
    // The real process has to go first, so that the next request finds the dying one under the
    // same name.
    ose::kill_proc(other.platproc);
    run_on(other, [] { spawn_here("platProc", dying_platproc); });
    uint8_t hw[appmgr::kHwConfigBytes];
    EXPECT_EQ(platGetHwConfigInfo(3, hw), PLAT_UNREACHABLE);
    EXPECT_NE(ring_text().find("PlatProc died while doing PLAT_PROC_GETHWCONFIGINFO_REQUEST ID = 0x"),
              std::string::npos);
  });
}

// A platform process whose first record is incomplete (word 112 is 0).
TEST_F(PlatInfo, AnIncompleteRecordIsAskedForAgain) {
  run([&] {
    int asked = 0;
    // This process takes the place of card 0's platform process, which the test does not start,
    // and counts the requests it answers.
    spawn_here("platProc", [&] {
      for (;;) {
        ose::SIGNAL* request = ose::receive(ose::kAnySignal);
        ose::SIGNAL* reply = ose::alloc(appmgr::kPlatSignalBytes, appmgr::PLAT_PROC_SIG_REPLY);
        // The record starts at byte 4 of the signal, after the number, so record word 112 lies at
        // signal byte 116.
        std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, appmgr::kPlatInfoBytes);
        for (size_t word : {0, 112, 120, 128}) ose::put32(reply, 4 + word, 1);
        // Only the first reply has the zero word; later replies are complete.
        if (++asked == 1) ose::put32(reply, 4 + 112, 0);
        // The sender is read from the request, so the request may be freed only after this line.
        ose::send(&reply, ose::sender(&request));
        ose::free_buf(&request);
      }
    });
    // Even the incomplete record is handed to the caller; being incomplete only means that the
    // next call asks again.
    EXPECT_NE(platGetInfo(), nullptr);
    EXPECT_EQ(asked, 1);
    platGetInfo();
    EXPECT_EQ(asked, 2) << "the incomplete record is not final";
    platGetInfo();
    EXPECT_EQ(asked, 2) << "the complete one is";
  });
}

TEST_F(PlatInfo, AnAbsentPlatformProcessCostsASecondOrIsWaitedFor) {
  run([&] {
    ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(platGetInfo(), nullptr);
    // With no process to answer, platGetInfo gives up after exactly 1000 ticks.
    EXPECT_EQ(ose::get_ticks() - before, 1000u);
    // The card comes up 5000 ticks after the first call gave up at 1000, so the waiting variant
    // cannot return before tick 6000, counted from before.
    spawn_here("late", [&] {
      ose::delay(5000);
      start_card(0, true);
    });
    EXPECT_NE(platGetInfoWait(), nullptr);
    EXPECT_GE(ose::get_ticks() - before, 6000u);
  });
}

TEST_F(PlatInfo, HardwareConfigurationClockStatisticsAndLoad) {
  run([&] {
    start_card(0, true);
    uint8_t hw[appmgr::kHwConfigBytes];
    ASSERT_EQ(platGetHwConfigInfo(32, hw), PLAT_OK);
    // The serial number lies at byte 223 of the record. The 12 bytes are its 11 characters and the
    // terminator.
    std::memcpy(hw + 223, "NEW00000009", 12);
    EXPECT_EQ(platPutHwConfigInfo(32, hw), PLAT_OK);
    uint8_t again[appmgr::kHwConfigBytes];
    // The record was written through slot 32 and is read back through slot 0, so both must reach
    // the same platform process.
    ASSERT_EQ(platGetHwConfigInfo(0, again), PLAT_OK);
    EXPECT_STREQ(platGetSerialNumber(again), "NEW00000009");
    EXPECT_EQ(platGetHwConfigInfo(33, hw), PLAT_NO_RECORD);
    EXPECT_EQ(platGetHwConfigInfo(4, hw), PLAT_NO_RECORD) << "no record for slot 4";
    // The missing output buffer is reported with a code of its own, although slot 0 has a record.
    EXPECT_EQ(platGetHwConfigInfo(0, nullptr), PLAT_NO_OUTPUT);

    uint8_t time[appmgr::kTimeRecordBytes] = {};
    // With every other word 0, the day in word 12 is the only one that has to be set, as days
    // count from 1.
    ose::put32(time, 12, 1);  // the 1st of January 1900, midnight
    EXPECT_EQ(platSetHwClock(0, time), PLAT_OK);
    // Months count from 0, so 11 is December and 12 is out of range.
    ose::put32(time, 16, 12);  // a thirteenth month
    EXPECT_EQ(platSetHwClock(0, time), PLAT_CLOCK_NOT_SET);

    uint8_t* rec = platGetStats(0);
    // The statistics are part of the shared record, so the same pointer comes back, not a separate
    // buffer.
    ASSERT_EQ(rec, platGetInfo());
    EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NONE);
    EXPECT_EQ(platGetStatsFanOper(rec), 1);
    EXPECT_EQ(platGetStatsIsFanSpeedHi(rec), 0);
    EXPECT_EQ(platGetStatsPowerAac(rec), 1);
    EXPECT_EQ(platGetStats(4), nullptr);
    EXPECT_EQ(platGetErrno(), PLAT_ERRNO_NOT_COMPLETE);

    // 1000 is no possible percentage, so the upper bound below fails if the call leaves the
    // variable alone.
    uint32_t load = 1000;
    EXPECT_EQ(platGetCPULoad(0, &load), PLAT_OK);
    EXPECT_LE(load, 100u);
    EXPECT_EQ(platGetCPULoad(0, nullptr), PLAT_NO_OUTPUT);
    ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(platGetCPULoad(4, &load), PLAT_UNREACHABLE);
    // An absent card costs this request 2000 ticks, twice what platGetInfo spends on one.
    EXPECT_EQ(ose::get_ticks() - before, 2000u);

    // The sevens show that the call really stores the 0 that is checked below.
    uint32_t watchdog[2] = {7, 7};
    EXPECT_EQ(platSoftwareWatchdog(0, watchdog), PLAT_OK);
    EXPECT_EQ(watchdog[0], 0u);
  });
}

// NVRAM goes to slot 0's platform process, also from another card, and is
// kept in a file under the root that only the box may read.
TEST_F(PlatInfo, NvramAreasInAFile) {
  run([&] {
    start_card(0, true);
    TestCard other = start_card(3);
    // The store is made from card 3 and the read further down from card 0, which only agree if
    // both reach slot 0's process.
    run_on(other, [] {
      // Three leading bytes and 20 bytes of 0x5A make up the 23 bytes of the record.
      uint8_t salt[23] = {0, 0, 1};
      std::memset(salt + 3, 0x5A, 20);
      uint32_t length = sizeof salt;
      EXPECT_EQ(platStoreUserSalt(salt, &length), PLAT_OK);
      EXPECT_EQ(length, 23u);
    });
    uint8_t buffer[128];
    // The 0xFF fill marks the bytes the read must not touch: byte 22 is the last one stored, byte
    // 23 must still be 0xFF.
    std::memset(buffer, 0xFF, sizeof buffer);
    // The length goes in as the room in the buffer and comes out as the bytes delivered, here 128
    // and then 23.
    uint32_t length = sizeof buffer;
    EXPECT_EQ(platReadUserSalt(buffer, &length), PLAT_OK);
    EXPECT_EQ(length, 23u) << "the bytes written so far";
    EXPECT_EQ(buffer[2], 1);
    EXPECT_EQ(buffer[22], 0x5A);
    EXPECT_EQ(buffer[23], 0xFF);

    uint32_t small = 4;
    // 23 bytes are stored, so a read of 4 from offset 20 finds only 23 - 20 = 3. A short read
    // still counts as success.
    EXPECT_EQ(platNvram(buffer, &small, 1, 20, 1), PLAT_OK);
    EXPECT_EQ(small, 3u) << "from offset 20 to the end";
    uint32_t none = 16;
    EXPECT_EQ(platNvram(buffer, &none, 2, 0, 1), PLAT_OK);
    EXPECT_EQ(none, 0u) << "an area never written";
    uint32_t too_far = 8;
    // Eight bytes from offset 4095 would reach to offset 4102; the request is refused as a whole,
    // not shortened.
    EXPECT_EQ(platNvram(buffer, &too_far, 1, 4095, 0), PLAT_REFUSED);
    EXPECT_EQ(platNvram(buffer, &too_far, 16, 0, 1), PLAT_REFUSED);

    struct stat st;
    ASSERT_EQ(::stat((root_ + "/nvram/slot0-area1").c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((root_ + "/nvram").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  });
}

TEST_F(PlatInfo, TheSwitchResetAndShutdown) {
  run([&] {
    std::vector<std::string> lines;
    std::vector<uint32_t> shutdowns;
    // The hooks write into the two vectors by reference, and the platform process calls them
    // later, so the vectors must outlive the run's use of them.
    appmgr::PlatProcHooks hooks;
    hooks.log = [&](const std::string& line) { lines.push_back(line); };
    hooks.shutdown = [&](uint32_t address) { shutdowns.push_back(address); };
    ose::OSTICK before = ose::get_ticks();
    // Card 3's address does not matter yet: the request goes to slot 0's platform process, which
    // has not been started.
    EXPECT_EQ(platReset(0x030102), PLAT_UNREACHABLE) << "no slot-0 platform process";
    EXPECT_EQ(ose::get_ticks() - before, 1000u) << "after one more try a second later";

    start_card(0, true, hooks);
    start_card(3);
    EXPECT_EQ(platReset(0x030102), PLAT_OK);
    // Slot 5 has no card here, yet the request succeeds, since slot 0's process is the one that
    // accepts it.
    EXPECT_EQ(platShutdown(0x050000), PLAT_OK);
    // The delay gives the platform process time to run its hooks before the lines are counted.
    ose::delay(10);
    ASSERT_EQ(lines.size(), 2u);
    // rfind from position 0 tests for a prefix only, so the rest of the line may change. The text
    // is 0x030102 taken apart into slot 3, slice 1 and unit 2.
    EXPECT_EQ(lines[0].rfind("reset of the card at slot 3, slice 1, unit 2", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("shutdown of the card at slot 5, slice 0, unit 0", 0), 0u) << lines[1];
    // Only the shutdown reaches this hook; the reset is logged but must not show up here.
    EXPECT_EQ(shutdowns, (std::vector<uint32_t>{0x050000}));

    // The index is not the slot: 0, 1 and 2 stand for slots 1, 2 and 0.
    EXPECT_EQ(platToggleSwtchBnA(2), PLAT_OK) << "index 2 is slot 0";
    EXPECT_EQ(lines.back(), "B/A switch toggle 2");
    EXPECT_EQ(platToggleSwtchBnA(0), PLAT_NO_RECORD) << "index 0 is slot 1, which has no card";
    std::vector<std::string> slot2_lines;
    appmgr::PlatProcHooks slot2;
    slot2.log = [&](const std::string& line) { slot2_lines.push_back(line); };
    // Slot 2 gets hooks of its own, so that the line shows which platform process carried out the
    // toggle.
    start_card(2, true, slot2);
    EXPECT_EQ(platToggleSwtchBnA(1), PLAT_OK);
    EXPECT_EQ(slot2_lines, (std::vector<std::string>{"B/A switch toggle 1"})) << "index 1 is slot 2";
    EXPECT_EQ(platToggleSwtchBnA(5), PLAT_NO_RECORD) << "outside the table";
    EXPECT_EQ(platGetErrno(), PLAT_ERRNO_BAD_SLOT);
  });
}

TEST_F(PlatInfo, HuntNames) {
  run([&] {
    start_card(0, true);
    char name[64];
    const uint8_t* rec = platGetInfo();
    // Without a record there is no system name to put in front, and the bare process name is the
    // result.
    platMakeHuntName(nullptr, "dumpDisk", 0, name, sizeof name);
    EXPECT_STREQ(name, "dumpDisk");
    // Slot 3 comes from the top byte of the address 0x030000, the system name from the record.
    platMakeHuntName(rec, "dumpDisk", 0x030000, name, sizeof name);
    EXPECT_STREQ(name, "box_3/dumpDisk");
    // The name needs 14 characters and a terminator, so 8 bytes are too few and the call returns
    // -1.
    EXPECT_EQ(platMakeHuntName(rec, "dumpDisk", 0x030000, name, 8), -1) << "snprintf's result";
  });
}

// Feature tests by platform type, part number, revision and the key file.
TEST_F(PlatInfo, Features) {
  struct Case {
    uint32_t type;
    const char* part;  // of card 0, whose record is asked
    char revision;
    bool use_ssl_key;
    uint32_t feature;
    int has;
  };
  // The rows go in contrasting pairs: the same card with and without the key, with part 510002400
  // against 510002401, or with revision E against D. Changing one column thus shows which
  // condition decides a feature.
  const Case cases[] = {
      {5, "510002800", 'E', true, 1, 1},   {5, "510002800", 'E', false, 1, 0},  {8, "510002400", 'E', false, 1, 1},
      {8, "510002401", 'E', false, 1, 0},  {11, "510002900", 'A', false, 1, 1}, {13, "000000000", 'A', false, 1, 1},
      {2, "510002800", 'E', true, 1, 0},   {8, "510002400", 'E', false, 8, 1},  {8, "510002400", 'D', false, 8, 0},
      {11, "000000000", 'A', false, 8, 1}, {5, "510002800", 'A', true, 16, 1},  {5, "510002801", 'A', true, 16, 0},
      {7, "510002800", 'A', false, 2, 1},  {6, "510002800", 'A', false, 2, 0},  {5, "510002800", 'A', true, 4, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh profile, so no part or revision is carried over from the row
    // before.
    appmgr::Profile profile = test_profile();
    profile.platform = c.type;
    profile.cards[0].part = c.part;
    profile.cards[0].revision = c.revision;
    run([&] {
      // The key file is removed first, so that a case without the key cannot find one left by an
      // earlier case.
      ose::unlink("/ftl0/cfgUtil");
      if (c.use_ssl_key) {
        int fd = ose::open("/ftl0/cfgUtil", ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
        // The 11 bytes are the line with its newline; the string's terminator is not written.
        ose::write(fd, "USE_SSL \"\"\n", 11);  // an empty value counts
        ose::close(fd);
      }
      start_card(profile, 0, true);
      EXPECT_EQ(platHasFeature(platGetInfo(), c.feature), c.has)
          << "type " << c.type << " part " << c.part << " revision " << c.revision << " feature " << c.feature;
    });
  }
}

TEST_F(PlatInfo, TheTimeBase) {
  run([&] {
    start_card(0, true);
    // The divisor for the conversions below: 100 cycles make one microsecond.
    EXPECT_EQ(platGetCyclesPerUsec(), 100u);
    uint64_t start = timeUsec();
    ose::delay(250);
    // 250 ticks of a millisecond each are 250000 microseconds.
    EXPECT_EQ(timeUsec() - start, 250000u);
    EXPECT_EQ(timeFromStartupInUsec(), gettbr() / 100);
    uint32_t ns = 0;
    // 12345 / 100 gives 123 whole microseconds. The second result is the full time in nanoseconds,
    // 12345 * 1000 / 100 = 123450, not the remainder.
    EXPECT_EQ(platConvertToUsec(12345, &ns), 123u);
    EXPECT_EQ(ns, 123450u);
  });
  appmgr::Profile unknown = test_profile();
  unknown.platform = 6;  // its time base is not known
  run([&] {
    start_card(unknown, 0, true);
    EXPECT_EQ(timeUsec(), 0u);
    // A nonzero start value shows that the nanoseconds are set to 0 when the rate is unknown, not
    // left as they were.
    uint32_t ns = 9;
    EXPECT_EQ(platConvertToUsec(12345, &ns), 0u);
    EXPECT_EQ(ns, 0u);
    EXPECT_EQ(platGetCyclesPerUsec(), 0u);
    std::string text = ring_text();
    EXPECT_NE(text.find("Unknown processor type in timeFromStartupInMicroSecs\r\n"
                        "Must add board type 0x0006 to case statement\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Unknown processor type in platGetCyclesPerUsec()\r\n"), std::string::npos);
  });
}

TEST_F(PlatInfo, TheCyclesWordIsGivenWholeAndOnlyAZeroDivisorIsRefused) {
  appmgr::Profile profile = test_profile();
  // 65536 cycles per microsecond: nonzero as a whole word, but 0 for code that takes only its low
  // half.
  profile.time_base_rate = 0x10000;  // its low 16 bits are 0
  run([&] {
    start_card(profile, 0, true);
    EXPECT_EQ(platGetCyclesPerUsec(), 0x10000u);
    uint32_t ns = 0;
    // 0x30000 / 0x10000 is 3, and 3 microseconds are 3000 nanoseconds.
    EXPECT_EQ(platConvertToUsec(0x30000, &ns), 3u) << "divides by the whole word";
    EXPECT_EQ(ns, 3000u);
    // These divide by the low 16 bits, here 0.
    EXPECT_EQ(timeUsec(), 0u);
    EXPECT_EQ(timeFromStartupInUsec(), 0u);
    // The zero results above come from the divisor, so the message for an unknown board type must
    // not appear.
    EXPECT_EQ(ring_text().find("Unknown processor type"), std::string::npos) << "the type is known";
  });
}

// A fake of the random-number service that answers each request by `mode`.
enum class Answer { bytes, failure, short_bytes, never };

ose::PROCESS random_service(Answer mode) {
  return spawn_here("randomService", [mode] {
    for (;;) {
      ose::SIGNAL* request = ose::receive(ose::kAnySignal);
      uint32_t n = ose::get32(request, 12);
      // The sender has to be noted before the request is freed, as the reply is addressed to it.
      ose::PROCESS from = ose::sender(&request);
      ose::free_buf(&request);
      // The service stays alive and goes on receiving, so the caller meets a silent process and
      // not a dead one.
      if (mode == Answer::never) continue;
      // For a request of 8 bytes this gives 8, 7 in the short case and 0 on failure.
      uint32_t given = mode == Answer::bytes ? n : mode == Answer::short_bytes ? n - 1 : 0;
      ose::SIGNAL* reply = ose::alloc(24 + given, RND_REPLY);
      ose::put32(reply, 4, 1);
      // Word 12 carries the service's status, 0 for success. The short reply also says success, so
      // only its count in word 16 gives it away.
      ose::put32(reply, 12, mode == Answer::failure ? 1 : 0);
      ose::put32(reply, 16, given);
      std::memset(reinterpret_cast<uint8_t*>(reply) + 20, 0xA5, given);
      ose::send(&reply, from);
    }
  });
}

TEST_F(PlatInfo, RandomBytesReportFailures) {
  struct Case {
    Answer mode;
    int result;
    uint8_t first;  // the buffer's first byte afterwards
    ose::OSTICK waited;
  };
  const Case cases[] = {
      {Answer::bytes, 1, 0xA5, 0},
      {Answer::failure, 0, 0x11, 0},
      {Answer::short_bytes, 0, 0x11, 0},
      {Answer::never, 0, 0x11, 1000},
  };
  for (const Case& c : cases) {
    run([&] {
      ose::PROCESS service = random_service(c.mode);
      uint8_t buffer[16];
      std::memset(buffer, 0x11, sizeof buffer);
      ose::OSTICK before = ose::get_ticks();
      EXPECT_EQ(platGetRandom(service, 8, buffer), c.result) << int(c.mode);
      // In the short case 7 good bytes arrive, yet the buffer keeps its 0x11: a partial answer is
      // not copied.
      EXPECT_EQ(buffer[0], c.first) << int(c.mode);
      // Byte 8 is the first one past the 8 that were asked for.
      EXPECT_EQ(buffer[8], 0x11) << "never more than asked for";
      // Only the silent service costs time, a timeout of 1000 ticks; the failures that are
      // answered return at once.
      EXPECT_EQ(ose::get_ticks() - before, c.waited);
    });
  }
}

}  // namespace
}  // namespace utils::test
