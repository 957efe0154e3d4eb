// The running configuration in a running box, beside the real broker: a
// test module owns the interpreter's own tables and brings a document of
// sites and their hosts, which the broker keeps. In a first box it writes
// rows through the broker and the running configuration to a file; a
// second box, on a fresh root whose volume holds only that file, reads it
// back with import and holds the same rows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "box_fixture.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::Output;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.rcbox.cards = 0\n"
         "module.rcbox.arena = 32M\n"
         "module.rcbox.program = " RCBOX_PROGRAM
         "\n"
         "module.rcbox.start = owner; shower\n";
}

// Waits for the module's last line, that of the file written or read: the
// module's log.
std::string finished(const BoxRun& box, const char* last) {
  std::string log;
  eventually([&] { return (log = box.volume_file(0, "rcbox.log")).find(last) != std::string::npos; }, 150);
  return log;
}

// The interpreter's tables answer from their owner in the module: the
// debug level it was given, no method; no batch run yet (37).
const std::string kOwned =
    "amidebug modify: 0 level=3\n"
    "amidebug get: 0 level=3\n"
    "batch_stats get: 37\n";

// The file's text with the date line's time as "<date>" and the sealed
// password as "<sealed>".
std::string text_of(const std::string& file) {
  const std::string dated = std::regex_replace(
      file, std::regex("(#  Date       : )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d [0-9:]{8} \\d{4}"), "$1<date>");
  return std::regex_replace(dated, std::regex("encrypted:\\S+"), "encrypted:<sealed>");
}

// The running configuration of the rows: each site a command mode that
// holds its hosts, each host one too, closed by "exit;" lines.
const std::string kHashes = std::string(80, '#') + "\n";
const std::string kConfiguration = kHashes + "#  Date       : <date>\n" + kHashes +
                                   "commandModeEntry on\n"
                                   "\n"
                                   "config\n"
                                   "#\n"
                                   "# Sites\n"
                                   "#\n"
                                   "site s1 5 \\\n"
                                   "  encrypted:<sealed> \n"
                                   "site s1 \n"
                                   "    #\n"
                                   "    # Hosts of a site\n"
                                   "    #\n"
                                   "    host h1 80 {two words} \n"
                                   "    host h1 \n"
                                   "    exit;\n"
                                   "\n"
                                   "    host h2 \n"
                                   "    exit;\n"
                                   "\n"
                                   "exit;\n"
                                   "\n"
                                   "site s2 \n"
                                   "    #\n"
                                   "    # Hosts of a site\n"
                                   "    #\n"
                                   "    host h3 443 {x\"y} \n"
                                   "    host h3 \n"
                                   "    exit;\n"
                                   "\n"
                                   "exit;\n"
                                   "\n";

// The rows the first box made, as the broker gives them (a password
// hidden).
const std::string kRows =
    "rcBoxSite s1 5 ********\n"
    "rcBoxSite s2 - -\n"
    "rcBoxHost s1 h1 80 two words\n"
    "rcBoxHost s1 h2 - -\n"
    "rcBoxHost s2 h3 443 x\"y\n";

std::string opening(const char* what) {
  return std::string("\r\nNote: Opening file \"/ftl0/usr/home/rcbox.cfg\" to ") + what + ".\r\n\r\n";
}

// A root of the test's own, removed at its end.
struct scratch_root {
  fs::path path = fs::temp_directory_path() / ("rc-box-" + std::to_string(getpid()) + "-" + std::to_string(++made));
  static inline int made = 0;
  scratch_root() { fs::remove_all(path); }
  ~scratch_root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(RcBox, TheRunningConfigurationOfOneBoxRebuildsItsRowsInAnother) {
  std::string file;
  {
    scratch_root root;
    fs::create_directories(root.path / "card0/ftl0/usr/home");
    BoxRun first(profile(), {}, Output::files, root.path);
    const std::string log = finished(first, "written: ");
    ASSERT_EQ(log, kOwned +
                       "rcBoxSite create: 0 site=s1 size=5 secret=********\n"
                       "rcBoxSite create: 0 site=s2\n"
                       "rcBoxHost create: 0 site=s1 host=h1 port=80 note=two words\n"
                       "rcBoxHost create: 0 site=s1 host=h2\n"
                       "rcBoxHost create: 0 site=s2 host=h3 port=443 note=x\"y\n"
                       "written: 5\n")
        << first.volume_file(0, "written.out") << first.box_log();
    EXPECT_EQ(first.volume_file(0, "written.out"), opening("write running-config"));
    file = first.volume_file(0, "usr/home/rcbox.cfg");
    EXPECT_EQ(first.volume_file(0, "rows.written"), kRows);
    EXPECT_EQ(first.stop(), 0);
  }
  EXPECT_EQ(text_of(file), kConfiguration) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << "the password is sealed\n" << file;

  // A fresh box whose volume holds only the file.
  scratch_root root;
  fs::create_directories(root.path / "card0/ftl0/usr/home");
  std::ofstream(root.path / "card0/ftl0/usr/home/rcbox.cfg") << file;
  BoxRun second(profile(), {}, Output::files, root.path);
  const std::string log = finished(second, "read: ");
  EXPECT_EQ(log, kOwned + "read: 5\n") << second.volume_file(0, "read.out") << second.box_log();
  EXPECT_EQ(second.volume_file(0, "read.out"), opening("read runningConfig"));
  EXPECT_EQ(second.volume_file(0, "rows.read"), kRows) << second.volume_file(0, "read.out");
  EXPECT_EQ(second.stop(), 0);
}

}  // namespace
