// The slice's VI provider in a running box: the box makes the slice's
// engine complex before the card's modules start; helm's "C14M.1" opens the
// provider on it and conduit's forwarding process "SCP" opens its VI over
// real signals and shared regions. Killing conduit shuts that process's VI,
// and the SCP of the conduit the box starts again opens a VI of its own.
// The slice's TTE starts beside the provider, in the profile's namespace.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "hw/testing/netns.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

// A box root whose card 1 has its cfgUtil: the provider's debug level 1,
// from its start on, a subscriber's scrub at level 1 and an SMM of 65,536
// streams. At level 1 the provider's VI prints each answer it takes: at its
// own level 9 the scrub prints every pass, and the SMM's boot fills the
// stream-id stack of the control point's 4,194,304 streams in 4,096 writes;
// with the VIs' dumps of them either overruns the card's debug ring between
// two reads of it, so that the provider's lines the tests look for were
// lost.
struct ViBoxRoot {
  ViBoxRoot() {
    char pattern[] = "/tmp/vibox-root-XXXXXX";
    path = mkdtemp(pattern);
    std::filesystem::create_directories(path / "card1" / "ftl0");
    std::ofstream(path / "card1" / "ftl0" / "cfgUtil")
        << "C14M_VI_DEBUG_LEVEL \"1\"\nC14M_C14VIPROV_DEBUG \"1\"\nC14M_BOOT_DEBUG_SCRUB \"1\"\n"
           "smmKStreams \"0x10000\"\n";
  }
  ~ViBoxRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Card 1, a slice, with its control point "C14M.1", which the card's local
// system monitor starts (at the provider's debug level 1 of the card's
// cfgUtil, vi_box_root, the provider tells each VI it creates, shuts down
// and closes in the card's debug print), with the broker and the random
// service it needs, in the system `name`.
std::string sliceBox(const std::string& name) {
  return "system.name = " + name +
         "\n"
         "system.platform = 5\n"
         "card.0.kind = management\n"
         "card.1.kind = function\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; rndmgr; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.roster.cards = 0\n"  // the control point observes its bandwidth resources
         "module.roster.start = roster\n"
         "module.vibox_rows.cards = 0\n"  // the shares of vSwitches 3 and 4, whose processes register
         "module.vibox_rows.program = " VIBOX_ROWS_PROGRAM
         "\n"
         "module.helm.cards = 1\n";
}

// What the box logged and card 1's debug print, where the provider writes.
std::string printed(const BoxRun& box) {
  return box.box_log() + appmgr::test::read_text(box.root() / "card1" / "ram" / "debug.log");
}

// The error lines of the control point (its lines carry its tag "CM").
std::string c14mErrors(const BoxRun& box) {
  std::istringstream lines(printed(box));
  std::string errors;
  for (std::string line; std::getline(lines, line);)
    if (line.find("%Error") != std::string::npos && line.find(" CMs") != std::string::npos) errors += line + "\n";
  return errors;
}

// Roster's shares of card 1 for vSwitches 3 and 4 (vibox_rows) given to
// card 1's C14M once it is up, as roster gives a control point those of the
// vSwitches it made: true once they are.
bool shared(const std::filesystem::path& root) {
  const auto has = [&](const std::filesystem::path& file, const std::string& what) {
    return appmgr::test::read_text(file).find(what) != std::string::npos;
  };
  if (!eventually([&] { return has(root / "card1" / "ram" / "lsm.log", " is up"); }, 90)) return false;
  std::ofstream(root / "card0" / "ftl0" / "share") << "\n";
  return eventually([&] { return has(root / "card0" / "ftl0" / "rows.log", "shared"); }, 60);
}

const std::string kProfile = sliceBox("vibox") +
                             "module.conduit.cards = 1\n"
                             "module.conduit.start = SCP at 3.0\n";

// The same card with a forwarding process of the test's own that uses DLE
// memory through its VI and a policy-memory block of subscriber 4 (the
// block key of an older profile loads, and is ignored).
const std::string kUserProfile = kProfile +
                                 "module.vibox_user.cards = 1\n"
                                 "module.vibox_user.program = " VIBOX_USER_PROGRAM
                                 "\n"
                                 "module.vibox_user.start = VIUSER at 4.0\n"
                                 "card.1.sblocks = 4:2\n";

// The VIs the provider created, in order, with the owner's pid.
struct Created {
  std::string vi, pid;
};
std::vector<Created> created(const std::string& log) {
  static const std::regex line("(vi[0-9a-f]+): Created for pid ?([0-9]+)");
  std::vector<Created> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1], (*it)[2]});
  return out;
}

// The VIs the agent granted to forwarding processes on their request, in
// order, with the owner's pid (hexadecimal): not the provider's own nor
// those C14M's children open beside it.
std::vector<Created> granted(const std::string& log) {
  static const std::regex line("Vi request succeded, vin=(vi[0-9a-f]+) for PID=([0-9a-f]+)");
  std::vector<Created> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1], (*it)[2]});
  return out;
}

// The name the provider's lines give the VI the test's process logged as
// opened ("vi" and three hexadecimal digits); "" when it opened none.
std::string openedVi(const std::string& userLog) {
  std::smatch opened;
  if (!std::regex_search(userLog, opened, std::regex("opened vi ([0-9]+)\n"))) return "";
  char name[8];
  std::snprintf(name, sizeof name, "vi%03x", unsigned(std::stoul(opened[1])));
  return name;
}

TEST(ViProviderBox, TheForwardingProcessOpensItsViAndAKilledOnesIsShutAndOpenedAgain) {
  ViBoxRoot root;
  BoxRun box(kProfile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto log = [&] { return printed(box); };
  auto appMgr = [&] { return appmgr::test::read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  // The provider's own VIs (0, and the one it reads registers through, over
  // which the control point also serves the policy-memory blocks)...
  ASSERT_TRUE(eventually([&] { return created(log()).size() >= 3; }, 90)) << log() << appMgr();
  const std::string provider = created(log())[0].pid;
  std::vector<Created> own;
  for (const Created& c : created(log()))
    if (c.pid == provider) own.push_back(c);
  ASSERT_EQ(own.size(), 2u) << log();
  EXPECT_EQ(own[0].vi, "vi000") << log();
  // ...then the forwarding process's.
  ASSERT_TRUE(eventually([&] { return granted(log()).size() == 1; }, 90)) << log() << appMgr();
  const Created scp = granted(log())[0];
  EXPECT_EQ(log().find("No slice model"), std::string::npos) << log();
  EXPECT_NE(log().find("TTE started in the host's namespace"), std::string::npos) << log();

  const pid_t conduit = box.module_pid("conduit");
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  // Its end shuts its VI (the provider's attach)...
  const std::string shut = scp.vi + ": Entering SHUTDOWN state";
  ASSERT_TRUE(eventually([&] { return log().find(shut) != std::string::npos; }, 60)) << log();
  // ...and the forwarding process of the conduit started again opens anew,
  // while the provider's own VIs stay open.
  ASSERT_TRUE(eventually([&] { return granted(log()).size() == 2; }, 120)) << log() << appMgr();
  EXPECT_NE(granted(log())[1].pid, scp.pid) << log();
  for (const Created& c : own) EXPECT_EQ(log().find(c.vi + ": Entering SHUTDOWN"), std::string::npos) << log();
  EXPECT_EQ(box.stop(), 0);
}

// helm killed: the box starts it again, and its C14M takes over the VIs on
// the surviving slice instead of finding them open in the hardware. The
// forwarding process's VI stays open; killing conduit afterwards shuts it
// (the new C14M watches the owners it took over). The SCP started again
// asks the new C14M, whose roster layer knows no share of vSwitch 3: the
// broker's replay gives a control point the shares of roster's own
// vSwitches only, and the box's vSwitch 3 is none (its share, made for the
// first C14M, is not made again): the new process is denied its VI.
TEST(ViProviderBox, AControlPointStartedAgainKeepsTheVisAndWatchesTheirOwners) {
  ViBoxRoot root;
  BoxRun box(kProfile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto log = [&] { return printed(box); };
  ASSERT_TRUE(eventually([&] { return created(log()).size() >= 4; }, 90)) << log();
  const std::string provider = created(log())[0].pid;
  ASSERT_TRUE(eventually([&] { return granted(log()).size() == 1; }, 90)) << log();
  const Created scp = granted(log())[0];

  const pid_t helm = box.module_pid("helm");
  ASSERT_GT(helm, 0);
  ::kill(helm, SIGKILL);
  static const std::regex again("Provider started again: ([0-9]+) VIs kept from pid ?" + provider + "\n");
  std::string text;
  std::smatch kept;
  ASSERT_TRUE(eventually(
      [&] {
        text = log();
        return std::regex_search(text, kept, again);
      },
      120))
      << log();
  EXPECT_EQ(kept.str(1), "5") << "its own two, its children's two and the SCP's";
  EXPECT_EQ(c14mErrors(box), "") << log();
  EXPECT_EQ(log().find(scp.vi + ": Entering SHUTDOWN"), std::string::npos) << log();

  const pid_t conduit = box.module_pid("conduit");
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find(scp.vi + ": Entering SHUTDOWN state") != std::string::npos; }, 60))
      << log();
  const std::string deny = "subscriberRegisterFp Deny registration, vswitch=3";
  ASSERT_TRUE(eventually(
      [&] {
        const std::string t = log();
        const size_t restart = t.find(kept.str(0));
        return restart != std::string::npos && t.find(deny, restart) != std::string::npos;
      },
      60))
      << log();
  EXPECT_EQ(granted(log()).size(), 1u) << log();
  const std::string afterRestart = log().substr(log().find(kept.str(0)));
  EXPECT_EQ(created(afterRestart).size(), 2u)
      << "the new C14M opened none of its own again, its children theirs" << log();
  EXPECT_EQ(box.stop(), 0);
}

// The forwarding process's VI keeps working while helm is killed and
// started again: its DLE memory is read back equal after the restart, and
// the new C14M closes the VI its last run opened.
TEST(ViProviderBox, AViKeepsWorkingAcrossARestartOfItsControlPoint) {
  std::string profile = kUserProfile;
  const std::string start = "VIUSER at 4.0\n";
  profile.replace(profile.find(start), start.size(), "VIUSER at 4.0 args restart\n");
  ViBoxRoot root;
  BoxRun box(profile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto user = [&] { return box.volume_file(1, "vibox.log"); };
  ASSERT_TRUE(eventually([&] { return user().find("waiting for C14M to end") != std::string::npos; }, 90))
      << user() << printed(box);
  const pid_t helm = box.module_pid("helm");
  ASSERT_GT(helm, 0);
  ::kill(helm, SIGKILL);
  ASSERT_TRUE(eventually([&] { return user().find("closed") != std::string::npos; }, 120)) << user() << printed(box);
  EXPECT_NE(user().find("after the restart: read back equal, on the slice equal\n"), std::string::npos) << user();
  const std::string name = openedVi(user());
  ASSERT_FALSE(name.empty()) << user();
  // The close is the new provider's, after it took over.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = printed(box);
        const size_t again = log.find("Provider started again: ");
        return again != std::string::npos && log.find(name + ": Entering CLOSED state", again) != std::string::npos;
      },
      30))
      << printed(box);
  EXPECT_EQ(c14mErrors(box), "") << printed(box);
  EXPECT_EQ(box.stop(), 0) << printed(box);
}

// 64 KiB written into DLE memory through a VI of the card's C14M read back
// equal, and equal on the slice's complex that every module of the card
// shares; the VI closes.
TEST(ViProviderBox, AForwardingProcessWritesAndReadsDleMemoryThroughItsVi) {
  ViBoxRoot root;
  BoxRun box(kUserProfile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto user = [&] { return box.volume_file(1, "vibox.log"); };
  ASSERT_TRUE(eventually([&] { return user().find("closed") != std::string::npos; }, 90)) << user() << printed(box);
  EXPECT_NE(user().find("read back equal, on the slice equal\n"), std::string::npos) << user();
  const std::string name = openedVi(user());
  ASSERT_FALSE(name.empty()) << user();
  EXPECT_TRUE(eventually([&] { return printed(box).find(name + ": Entering CLOSED state") != std::string::npos; }, 30))
      << name << printed(box);
  EXPECT_EQ(c14mErrors(box), "") << printed(box);
  EXPECT_EQ(box.stop(), 0);
}

// The card's C14M serves the policy-memory block of the vSwitch the roster
// layer created: one unit of the pool the DLE's boot leaves of its memory
// (at 96 MiB), given back; the profile's block key is ignored, with its
// line.
TEST(ViProviderBox, AForwardingProcessGetsAndFreesItsPolicyMemoryBlock) {
  ViBoxRoot root;
  BoxRun box(kUserProfile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto user = [&] { return box.volume_file(1, "vibox.log"); };
  ASSERT_TRUE(eventually([&] { return user().find("freed") != std::string::npos; }, 90)) << user() << printed(box);
  EXPECT_NE(user().find("block 100663296 262144 0\n"), std::string::npos) << user();
  EXPECT_NE(user().find("freed 0\n"), std::string::npos) << user();
  EXPECT_NE(printed(box).find("card 1: sblocks and sblock_double are ignored"), std::string::npos) << printed(box);
  EXPECT_EQ(box.stop(), 0);
}

// A capture of the slice's engine complex in a running box: a process of
// card 1 opens a VI from the card's C14M, and the bring-up's capture runs
// through it into the reader, the gzip sink and the remote print sink,
// whose signals cross to "kos_0/rprint" of card 0; the file rprint writes
// under the box root is a gzip stream that gzip and Python read, holding the
// dump header, the mark the process wrote into DLE memory and the slot.
TEST(C14CaptureBox, TheCaptureCrossesToTheRemotePrintProcessAsAGzipDump) {
  // The remote print process's name is "kos_0/rprint": the system is "kos".
  ViBoxRoot root;
  BoxRun box(sliceBox("kos") +
                 "module.capbox_user.cards = 1\n"
                 "module.capbox_user.program = " CAPBOX_USER_PROGRAM
                 "\n"
                 "module.capbox_user.start = CAPUSER at 4.0\n",
             {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(shared(root.path)) << printed(box);
  auto user = [&] { return box.volume_file(1, "capbox.log"); };
  ASSERT_TRUE(eventually([&] { return user().find("captured") != std::string::npos; }, 120)) << user() << printed(box);
  const std::string file = (box.root() / "rprint" / "slot1.dat").string();
  // The stream's end (the sink's last, empty signal) closes the file.
  ASSERT_TRUE(eventually([&] { return output_of("gzip -t " + file + " 2>/dev/null && echo good") == "good\n"; }, 30))
      << output_of("ls -l " + file) << printed(box);
  // Python reads it too: the header's magic and version, the mark in a data
  // record, the slot's string record, the header repeated after the end.
  const std::string out = output_of(
      "python3 -c 'import gzip,sys; d=gzip.open(sys.argv[1]).read(); "
      "print(d[:8].hex(), bytes.fromhex(\"c14ca97e0b0e0c0d123456789abcdef0\") in d, "
      "b\"slot\\0\\0\\0\\0\" + b\"1\\0\\0\\0\" in d, d[-64:] == d[:64])' " +
      file);
  EXPECT_EQ(out, "1212196900000002 True True True\n");
  EXPECT_EQ(c14mErrors(box), "") << printed(box);
  EXPECT_EQ(box.stop(), 0);
}

// The profile's card.1.c14_netns: helm's C14M starts the slice's TTE in
// that namespace, and again when helm was killed and the box started it
// again (the TTE's sockets went with the dead process).
TEST(C14TteBox, TheSlicesTteStartsInTheProfilesNamespaceAndAgainWithItsModule) {
  hw::testing::TestNetns ns("ttebox");
  if (!ns.made()) GTEST_SKIP() << "no network namespace: " << ns.why();
  ViBoxRoot root;
  BoxRun box(sliceBox("ttebox") + "card.1.c14_netns = " + ns.name() + "\n", {}, appmgr::test::Output::files, root.path);
  auto log = [&] { return printed(box); };
  const std::string started = "TTE started in namespace " + ns.name();
  auto starts = [&] {
    const std::string text = log();
    size_t count = 0;
    for (size_t at = text.find(started); at != std::string::npos; at = text.find(started, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(eventually([&] { return starts() == 1 || log().find("No TTE") != std::string::npos; }, 90)) << log();
  if (log().find("No TTE: setns") != std::string::npos) GTEST_SKIP() << "the box may not enter the namespace";
  ASSERT_EQ(starts(), 1u) << log();
  const pid_t helm = box.module_pid("helm");
  ASSERT_GT(helm, 0);
  ::kill(helm, SIGKILL);
  EXPECT_TRUE(eventually([&] { return starts() == 2; }, 120)) << log();
  EXPECT_EQ(log().find("No TTE"), std::string::npos) << log();
  EXPECT_EQ(box.stop(), 0) << log();
}

}  // namespace
