// A capture of the slice's engine complex in a running box: a process of
// card 1 opens a VI from the card's C14M, and the bring-up's capture runs
// through it into the reader, the gzip sink and the remote print sink,
// whose signals cross to "kos_0/rprint" of card 0; the file rprint writes
// under the box root is a gzip stream that gzip and Python read, holding the
// dump header, the mark the process wrote into DLE memory and the slot.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The remote print process's name is "kos_0/rprint": the system is "kos".
const char kProfile[] =
    "system.name = kos\n"
    "card.0.kind = management\n"
    "card.1.kind = function\n"
    "module.appMgr.cards = 0\n"
    "module.appMgr.arena = 32M\n"
    "module.helm.cards = 1\n"
    "module.helm.start = C14M args 1\n"
    "module.capbox_user.cards = 1\n"
    "module.capbox_user.program = " CAPBOX_USER_PROGRAM
    "\n"
    "module.capbox_user.start = CAPUSER at 4.0\n";

// A shell command's exit status and standard output.
std::pair<int, std::string> shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  return {pclose(p), out};
}

TEST(C14CaptureBox, TheCaptureCrossesToTheRemotePrintProcessAsAGzipDump) {
  BoxRun box(kProfile);
  auto user = [&] { return box.volume_file(1, "capbox.log"); };
  ASSERT_TRUE(eventually([&] { return user().find("captured") != std::string::npos; }, 120)) << user() << box.box_log();
  const std::string file = (box.root() / "rprint" / "slot1.dat").string();
  // The stream's end (the sink's last, empty signal) closes the file.
  ASSERT_TRUE(eventually([&] { return shell("gzip -t " + file + " 2>/dev/null").first == 0; }, 30))
      << shell("ls -l " + file).second << box.box_log();
  // Python reads it too: the header's magic and version, the mark in a data
  // record, the slot's string record, the header repeated after the end.
  const auto [status, out] = shell(
      "python3 -c 'import gzip,sys; d=gzip.open(sys.argv[1]).read(); "
      "print(d[:8].hex(), bytes.fromhex(\"c14ca97e0b0e0c0d123456789abcdef0\") in d, "
      "b\"slot\\0\\0\\0\\0\" + b\"1\\0\\0\\0\" in d, d[-64:] == d[:64])' " +
      file);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "1212196900000002 True True True\n");
  EXPECT_EQ(box.box_log().find("%Error"), std::string::npos) << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
