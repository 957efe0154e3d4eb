// The platform's processes against signals that do not keep to their layouts:
// each gets a clear refusal, nothing is lost and the process lives on.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/bios_proxy.h"
#include "appmgr/signals/bios_signals.h"
#include "appmgr/dozud_registry.h"
#include "appmgr/signals/dozud_signals.h"
#include "appmgr/signals/dump_signals.h"
#include "board/dump_store.h"
#include "appmgr/dumpdisk.h"
#include "appmgr/platproc.h"
#include "appmgr/signals/platproc_signals.h"
#include "ose/test_kernel.h"

namespace appmgr::test {

using namespace ose::test;
// Sends each process requests that are too short, claim more than they carry or name values out of
// range, and checks the status, or the silence, that comes back. Most tests walk a table or
// sequence of requests against one running process, so a later good answer also shows that an
// earlier bad request did no harm. Where data is stored, the files under a temporary root are
// examined afterwards. The dump store is called directly, without a process around it.
inline constexpr size_t kArenaBytes = 512u << 20;
namespace {

// Parsed on the first call and kept until the program ends, so the references and card pointers
// taken from it stay valid in every test.
const Profile& profile() {
  static const Profile p = [] {
    std::string error;
    return *parse_profile(default_profile_text(), &error);
  }();
  return p;
}

TEST(PlatProc, RefusesNvramRequestsOutsideTheirBounds) {
  TempDir root;
  in_kernel([&] {
    ose::PROCESS plat = start_platproc(profile(), *profile().card(0), root.path());
    struct Case {
      ose::OSBUFSIZE size;
      uint32_t direction, length, area, offset;
      uint32_t status;
    };
    // Direction 0 writes and 1 reads; 28 bytes come before the data. A range may end exactly at
    // the area's end: offset kNvramAreaBytes - 2 with length 2 passes, with length 16 it runs 14
    // bytes over. In the last case the 32-bit sum of offset and length wraps.
    const Case cases[] = {
        {8, 0, 0, 0, 0, 1},        // shorter than its layout
        {28 + 4, 0, 4, 1, 0, 0},   // a good write of 4 bytes
        {28 + 4, 0, 40, 1, 0, 1},  // says 40 bytes, carries 4
        {28, 1, 16, kNvramAreas, 0, 1},
        {28, 1, 2, 1, kNvramAreaBytes - 2, 0},   // reads what is there: nothing
        {28, 1, 16, 1, kNvramAreaBytes - 2, 1},  // past the area's end
        {28 + 8, 0, 8, 1, kNvramAreaBytes - 4, 1},
        {28, 1, 0xFFFFFFFF, 1, 0xFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply = ask(plat, PLAT_PROC_NVRAM_REQUEST, c.size, PLAT_PROC_NVRAM_REPLY, [&](ose::SIGNAL* s) {
        // The 8-byte signal has no room for these fields; filling them in would write past its
        // buffer.
        if (c.size < 28) return;
        ose::put32(s, nvram::kDirection, c.direction);
        ose::put32(s, nvram::kLength, c.length);
        ose::put32(s, nvram::kArea, c.area);
        ose::put32(s, nvram::kOffset, c.offset);
      });
      ASSERT_NE(reply, nullptr) << c.size << " " << c.length;
      EXPECT_EQ(ose::get32(reply, nvram::kStatus), c.status) << c.size << " " << c.length;
      ose::free_buf(&reply);
    }
    struct stat st;
    ASSERT_EQ(::stat((root.path() + "/nvram/slot0-area1").c_str(), &st), 0);
    // Only the one good write of 4 bytes reached the file; the refused write near the area's end
    // would have made it longer.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

TEST(PlatProc, KeepsTheHardwareClocksTimeAndRefusesOneOutOfRange) {
  TempDir root;
  in_kernel([&] {
    ose::PROCESS plat = start_platproc(profile(), *profile().card(0), root.path());
    struct Case {
      uint32_t fields[9];
      uint32_t result;
    };
    // The fields follow struct tm: months count from 0 and years from 1900. The first case is
    // 12:30:59 on 31 December 2024, whose day of the year is 365, counted from 0 in a leap year.
    // It must come first, as the refused ones after it must leave it in place.
    const Case cases[] = {
        {{59, 30, 12, 31, 11, 124, 2, 365, 0}, 0}, {{0, 0, 0, 1, 12, 124, 0, 0, 0}, 1},  // month 12
        {{61, 0, 0, 1, 0, 124, 0, 0, 0}, 1},       {{0, 0, 0, 0, 0, 124, 0, 0, 0}, 1},   // day 0
        {{0, 0, 0, 1, 0, 0xFFFFFFFF, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply =
          ask(plat, PLAT_PROC_SETHWCLOCK_REQUEST, kPlatSignalBytes, PLAT_PROC_SETHWCLOCK_REPLY, [&](ose::SIGNAL* s) {
            // The record's offsets do not count the 4-byte signal number, hence the added 4.
            for (int i = 0; i < 9; ++i) ose::put32(s, 4 + plat_info::kTimeRecord + 4 * i, c.fields[i]);
          });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get32(reply, 4 + plat_info::kClockResult), c.result) << c.fields[4];
      ose::free_buf(&reply);
    }
    ose::SIGNAL* record = ask(plat, PLAT_PROC_GETHWCONFIGINFO_REQUEST, 4, PLAT_PROC_GETHWCONFIGINFO_REPLY);
    ASSERT_NE(record, nullptr);
    // Four refused settings came after the good one, so finding its values shows that a refusal
    // changes nothing.
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(ose::get32(record, 4 + plat_info::kTimeRecord + 4 * i), cases[0].fields[i]) << "the one set";
    ose::free_buf(&record);
  });
}

TEST(PlatProc, AnswersShortRequestsWithoutStoringThem) {
  TempDir root;
  in_kernel([&] {
    std::vector<std::string> lines;
    PlatProcHooks hooks;
    hooks.log = [&](const std::string& line) { lines.push_back(line); };
    ose::PROCESS plat = start_platproc(profile(), *profile().card(0), root.path(), hooks);
    // A short request is still answered, so its sender does not wait in vain; the log line tells
    // that its contents were ignored.
    ose::SIGNAL* reply = ask(plat, PLAT_PROC_PUTHWCONFIGINFO_REQUEST, 100, PLAT_PROC_PUTHWCONFIGINFO_REPLY);
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
    EXPECT_EQ(lines, (std::vector<std::string>{"a short hardware configuration request was ignored"}));
    reply = ask(plat, PLAT_PROC_SETHWCLOCK_REQUEST, 8, PLAT_PROC_SETHWCLOCK_REPLY);
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
    // No reply is expected, so the reply number is just one that should not arrive.
    reply = ask(plat, PLAT_PROC_SHUTDOWN_REQUEST, 4, 0x9999);
    EXPECT_EQ(reply, nullptr) << "not answered";
    // rfind from position 0 tests for a prefix, leaving the rest of the line open.
    EXPECT_EQ(lines.back().rfind("shutdown of the card at slot 0, slice 0, unit 0", 0), 0u);
    reply = ask(plat, 0x1234, 16, 0x1235);
    EXPECT_EQ(reply, nullptr) << "an unknown signal is dropped";
    reply = ask(plat, PLAT_PROC_GETHWCONFIGINFO_REQUEST, 4, PLAT_PROC_GETHWCONFIGINFO_REPLY);
    ASSERT_NE(reply, nullptr) << "and the process lives on";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 4 + plat_info::kHwConfig + hw_config::kPartNumber),
              profile().card(0)->part);
    ose::free_buf(&reply);
  });
}

TEST(DumpDisk, RefusesWhatItCannotServe) {
  TempDir root;
  in_kernel([&] {
    ose::PROCESS dump = start_dumpdisk(root.path());
    // Relies on each reply being numbered one above its request, with the result at offset 8.
    // Returns 0xFFFF when no reply came. Section and length are written only if the signal is long
    // enough to hold them.
    auto result = [&](ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t section, uint32_t length) {
      ose::SIGNAL* reply = ask(dump, number, size, number + 1, [&](ose::SIGNAL* s) {
        if (size >= 12) ose::put32(s, 8, section);
        if (size >= 16) ose::put32(s, 12, length);
      });
      EXPECT_NE(reply, nullptr);
      uint32_t r = reply ? ose::get32(reply, 8) : 0xFFFF;
      if (reply) ose::free_buf(&reply);
      return r;
    };
    // The order matters from here on: section 1 is written before it is opened, then opened,
    // written and closed, and closed once more. Each result depends on the state the calls before
    // it left.
    EXPECT_EQ(result(DUMP_OPEN_SIG_REQUEST, 8, 0, 0), DUMP_BAD_REQUEST);
    EXPECT_EQ(result(DUMP_OPEN_SIG_REQUEST, 12, 9, 0), DUMP_BAD_SECTION);
    EXPECT_EQ(result(DUMP_WRITE_SIG_REQUEST, 20 + 8, 1, 8), DUMP_NOT_OPEN);
    EXPECT_EQ(result(DUMP_OPEN_SIG_REQUEST, 12, 1, 0), DUMP_OK);
    // The data starts at byte 20, so this signal carries 8 bytes while claiming 4000.
    EXPECT_EQ(result(DUMP_WRITE_SIG_REQUEST, 20 + 8, 1, 4000), DUMP_BAD_REQUEST) << "more than it carries";
    EXPECT_EQ(result(DUMP_WRITE_SIG_REQUEST, 12, 1, 0), DUMP_BAD_REQUEST);
    EXPECT_EQ(result(DUMP_WRITE_SIG_REQUEST, 20 + 8, 1, 8), DUMP_OK);
    EXPECT_EQ(result(DUMP_CLOSE_SIG_REQUEST, 12, 1, 0), DUMP_OK);
    EXPECT_EQ(result(DUMP_CLOSE_SIG_REQUEST, 12, 1, 0), DUMP_NOT_OPEN);
    EXPECT_EQ(ask(dump, 0x4106, 12, 0x4107), nullptr) << "not one of its requests";
  });
}

TEST(DumpStore, SectionsAreFilesOfBoundedSize) {
  TempDir root;
  board::DumpStore store(root.path());
  // Exactly one section's capacity; the cast makes the product a size_t.
  std::vector<uint8_t> full(size_t(board::kDumpSectionSectors) * kDumpSectorBytes, 0x42);
  EXPECT_EQ(store.open(2), DUMP_OK);
  EXPECT_EQ(store.write(2, full.data(), full.size() - 1), DUMP_OK);
  // One byte is left, so 2 do not fit. The next write of 1 byte succeeds, which it could not if
  // part of this one had been stored.
  EXPECT_EQ(store.write(2, full.data(), 2), DUMP_FULL) << "nothing of it is written";
  EXPECT_EQ(store.write(2, full.data(), 1), DUMP_OK);
  EXPECT_EQ(store.clear(2), DUMP_OK);
  EXPECT_EQ(store.write(2, full.data(), 10), DUMP_OK) << "cleared while open: written from the start";
  EXPECT_EQ(store.close(2), DUMP_OK);
  struct stat st;
  ASSERT_EQ(::stat((root.path() + "/dump/section2").c_str(), &st), 0);
  // Just the 10 bytes written after the clear; the full section before it is gone.
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root.path() + "/dump").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store.clear(5), DUMP_OK) << "a section never written";
  uint32_t sectors[kDumpSections];
  store.sizes(sectors);
  // Section 8 was never written here, so the sizes give each section's capacity and not its use.
  EXPECT_EQ(sectors[8], board::kDumpSectionSectors);
}

TEST(Dozud, RegistrationsAndLinesAreBoundedByTheirSignals) {
  in_kernel([] {
    std::shared_ptr<DozudRegistry> registry = start_dozud_registry();
    ose::PROCESS pid = 0;
    ASSERT_TRUE(ose::hunt("dozudCmdRegisty", 0, &pid, nullptr));
    ose::SIGNAL* sig = ose::alloc(kDozudInstallBytes, DOZUD_INSTALL_CMD);
    std::memset(reinterpret_cast<char*>(sig) + 4, 'n', 32);  // no NUL within the name's 32 bytes
    // Name and help lie back to back, at bytes 4 to 35 and 36 to 99. With no NUL in either, a
    // reader that did not stop at the field's end would run from the name into the help.
    std::memset(reinterpret_cast<char*>(sig) + 36, 'h', 64);
    ose::put32(sig, kDozudHandle, 7);
    ose::send(&sig, pid);
    sig = ose::alloc(50, DOZUD_INSTALL_CMD);  // too short: dropped
    ose::send(&sig, pid);
    // Gives the registry's process time to take both signals before its list is read directly.
    ose::delay(1);
    ASSERT_EQ(registry->commands().size(), 1u);
    const DozudRegistry::Command& c = registry->commands()[0];
    EXPECT_EQ(c.name, std::string(32, 'n'));
    EXPECT_EQ(c.help, std::string(64, 'h'));
    EXPECT_EQ(c.handle, 7u);
    // The runner is whoever sent the registration; no field of the signal was set for it.
    EXPECT_EQ(c.runner, ose::current_process());

    std::vector<std::string> printed;
    ose::PROCESS proxy = start_print_proxy("proxy", [&](const std::string& line) { printed.push_back(line); });
    // Request and reply share one number because the proxy hands the line back to its sender.
    ose::SIGNAL* reply = ask(proxy, DOZUD_PRINT, 12, DOZUD_PRINT, [](ose::SIGNAL* s) {
      std::memset(reinterpret_cast<char*>(s) + 4, 'z', 8);  // no NUL at all
    });
    ASSERT_NE(reply, nullptr) << "the proxy returns the line";
    ose::free_buf(&reply);
    EXPECT_EQ(printed, (std::vector<std::string>{"zzzzzzzz"}));
  });
}

TEST(BiosProxy, AnswersEachAnnouncementAndRefusesAMalformedOne) {
  in_kernel([&] {
    ose::PROCESS proxy = start_bios_proxy();
    struct Case {
      ose::OSBUFSIZE size;
      uint32_t handle;
      std::string name;
      uint32_t status;
    };
    // The name field holds 24 bytes including its NUL, so 24 letters fill it completely and are
    // refused.
    const Case cases[] = {
        {kBiosInstallBytes, 3, "sysLogger", BIOS_PROXY_OK},
        {kBiosInstallBytes, 0, "sysLogger", BIOS_PROXY_BAD_REQUEST},           // no handle
        {kBiosInstallBytes, 3, "", BIOS_PROXY_BAD_REQUEST},                    // no name
        {kBiosInstallBytes, 3, std::string(24, 'n'), BIOS_PROXY_BAD_REQUEST},  // no NUL within 24 bytes
        {20, 3, "", BIOS_PROXY_BAD_REQUEST},                                   // shorter than its layout
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply = ask(proxy, BIOS_PROXY_INSTALL, c.size, BIOS_PROXY_INSTALL_REPLY, [&](ose::SIGNAL* s) {
        ose::put32(s, kBiosOffHandle, c.handle);
        ose::put32(s, kBiosOffOne, 1);
        // The 20-byte case has room for the words but not for the name.
        if (c.size >= kBiosInstallBytes)
          std::memcpy(reinterpret_cast<char*>(s) + kBiosOffName, c.name.data(), c.name.size());
      });
      ASSERT_NE(reply, nullptr) << c.name;
      EXPECT_EQ(ose::get32(reply, kBiosOffStatus), c.status) << c.size << " " << c.handle << " " << c.name;
      ose::free_buf(&reply);
    }
    // Only the signal number, so there is not even a handle to read; unlike the 20-byte case, this
    // gets no refusal.
    ose::SIGNAL* tiny = ose::alloc(4, BIOS_PROXY_INSTALL);
    ose::send(&tiny, proxy);
    ose::delay(1);
    EXPECT_TRUE(ose::get_pcb(proxy).has_value()) << "the proxy lives on";
    // A timeout of 0 sees only what has already arrived, so the delay above has to come first.
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{BIOS_PROXY_INSTALL_REPLY}), nullptr) << "a signal without its words is dropped";
  });
}

}  // namespace
}  // namespace appmgr::test
