// The SNMP agent in the running default box as an operator meets it over
// Debian's telnet (snmp_session.py): disabled on port 161 in a fresh box;
// enabled on a port another program holds, it says why it cannot serve and
// serves once the port is free; moved to another port, it serves there and
// lets the first go; a disable asks first, "n" keeps it serving, "y" lets
// the port go. The system group and the engine as the CLI shows them, the
// system named over telnet, the communities added, refused, renamed and
// removed. Debian's snmpget: its SNMPv3 discovery learns
// the engine ID and boots (its user is unknown: no user is configured yet);
// a wrong community gets silence and is counted. With the SNMP users of two
// communities configured over telnet, Debian's snmpget, snmpwalk,
// snmpbulkwalk and snmpset reach the registered MIB objects (serves_the_mib);
// the USM users op adds over telnet read the system group at authPriv (SHA
// and DES), authNoPriv (MD5) and noAuthNoPriv, a wrong password is refused,
// a user of the station 10.9.9.9 is unknown from loopback, and no
// password reaches the box's log or the show; Debian's snmpusm
// changes their passwords over usmUserTable (the old ones then fail) and
// clones a user, and usmUserSpinLock moves on by TestAndIncr; snmpset makes
// target addresses by createAndGo, 21 at most; saved, the users work again
// after the restart with the new passwords, and the targets are kept;
// disabled, the agent answers none of them.
// The engine's boot count on the flash and over the wire grows by one with
// each start of the box.
// With the management vRouter in a namespace of its own (root): the card's
// address made to manage system:management over telnet, a systemAdmin's
// snmpset of sysContact and sysLocation on that address acts there and is
// kept; on loopback, which manages no vRouter, and by a vSwitchAdmin on
// that address, the same set is refused.
// With the snmp module of a table of vSwitch level and its rows' owner in
// two vSwitches made over telnet, each vSwitch's operator reads its own
// vSwitch's rows alone.
// The notification process (TrapProcessBox): disabled and down in a fresh
// box; enabled, "up" within a pass; a disable asks first, "n" keeps it up,
// "y" takes it down; system events as traps switched on and off. The trap
// destinations op configures over telnet are the agent's target addresses,
// parameters and trap tag as Debian's snmpwalk reads them; a manager's
// target address and its removal meet the destinations' texts; fifteen
// destinations saved come back after a restart with their targets.
// With Debian's snmptrapd as the receiver (SnmpTrapdBox) of an SNMPv1, an
// SNMPv2c and (a second snmptrapd, with the USM user's keys at the box's
// engine) an SNMPv3 authPriv destination made over telnet: the cold start
// when the process is enabled, and the authenticationFailure of a wrong
// community, each at every version, counted as traps sent; with system
// events as traps, op's logout line reaches the destination whose filter
// profile passes INFO as the system-event notification, and no other. An
// SNMPv3
// inform target made over SNMP: answered after the discovery; through a
// relay that drops the first response, the inform goes again with a new
// message ID; unanswered, its probes stop after the retries. An RMON
// alarm's rising alarm reaches snmptrapd as the system event of its line.
// With the management port on a TAP in a namespace of the test's (root)
// and link traps on for the management vRouter's interface over it, the
// TAP going down and up reaches snmptrapd as linkDown and linkUp.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "net_snmp_peer.h"
#include "udp_port.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using cairn::agent_test::bind_udp;
using cairn::agent_test::udp_held;

std::string account(const fs::path& root) {
  return output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                   root.string() + " --create --stdin op systemAdmin");
}

// snmp_session.py in `mode`, in the namespace `netns` enters (none: the
// test's own).
std::string session(const std::string& mode, uint16_t telnet, const std::string& argument,
                    const std::string& netns = "") {
  return output_of(netns + "env KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SNMP_SESSION " " + mode + " " +
                   std::to_string(telnet) + (argument.empty() ? "" : " " + argument));
}
std::string session(const std::string& mode, uint16_t telnet, uint16_t snmp = 0) {
  return session(mode, telnet, snmp ? std::to_string(snmp) : "");
}

// Debian's snmpget with an SNMPv3 user the agent does not know, of the
// system description: what it printed, with the engine times it learnt.
std::string v3_probe(uint16_t port) {
  return output_of("snmpget -v3 -u nobody -l noAuthNoPriv -r 1 -t 5 -m '' -Dlcd_set_enginetime 127.0.0.1:" +
                   std::to_string(port) + " 1.3.6.1.2.1.1.1.0");
}

std::string engine_seen(uint32_t boots) {
  return "engineID 80 00 7E D9 03 02 00 5E 00 00 10 : boots=" + std::to_string(boots) + ",";
}

// One of Debian's net-snmp tools at SNMPv2c (or `version`) with `community`,
// numeric names (the MIBs are not installed), one retry; to `address`, from
// the namespace `netns` enters (none: the test's own).
std::string net_snmp(const std::string& tool, const std::string& community, uint16_t port, const std::string& args,
                     const std::string& version = "2c", const std::string& address = "127.0.0.1",
                     const std::string& netns = "") {
  return output_of(netns + tool + " -v" + version + " -c " + community + " -r 1 -t 5 -m '' -On " + address + ":" +
                   std::to_string(port) + " " + args);
}

// The agent's audit of SNMP sets, a scalar of its private configuration
// group: on 1, off 2.
const std::string kAuditLogging = "1.3.6.1.4.1.32473.2.165.1.27.1.1.1.3.0";
// The name and status of the community of index "c9" (implied: its
// octets alone).
const std::string kC9Name = "1.3.6.1.6.3.18.1.1.1.2.99.57";
const std::string kC9Status = "1.3.6.1.6.3.18.1.1.1.8.99.57";

// The registered MIB objects as Debian's snmpget, snmpwalk, snmpbulkwalk and
// snmpset meet them with the communities c-ro (systemOperator) and c-rw
// (systemAdmin) that op configured over telnet.
void serves_the_mib(uint16_t port) {
  const std::string system = "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.2.0 1.3.6.1.6.3.10.2.1.1.0";
  for (const char* version : {"1", "2c"})
    EXPECT_EQ(net_snmp("snmpget", "c-ro", port, system, version),
              ".1.3.6.1.2.1.1.1.0 = STRING: \"Veyco Application Switch\"\n"
              ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473.2.165.5.2.0.6\n"
              ".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: 80 00 7E D9 03 02 00 5E 00 00 10 \n")
        << "SNMPv" << version;
  const std::string walked = net_snmp("snmpwalk", "c-ro", port, "1.3.6.1.2.1.1");
  for (const char* line :
       {"\n.1.3.6.1.2.1.1.3.0 = Timeticks: (", "\n.1.3.6.1.2.1.1.4.0 = STRING: \"ops@example.org\"\n",
        "\n.1.3.6.1.2.1.1.5.0 = STRING: \"lab-box\"\n", "\n.1.3.6.1.2.1.1.7.0 = INTEGER: 70\n"})
    EXPECT_NE(walked.find(line), std::string::npos) << line << " in " << walked;
  // sysORLastChange (8) is not kept: the walk ends at the services.
  EXPECT_EQ(std::count(walked.begin(), walked.end(), '\n'), 7) << walked;
  // The wrong community of before, counted.
  const std::string counters = net_snmp("snmpwalk", "c-ro", port, "1.3.6.1.2.1.11");
  EXPECT_NE(counters.find("\n.1.3.6.1.2.1.11.4.0 = Counter32: 1\n"), std::string::npos) << counters;
  EXPECT_NE(net_snmp("snmpwalk", "c-ro", port, "1.3.6.1.6.3.10.2.1").find(".1.3.6.1.6.3.10.2.1.4.0 = INTEGER: 1450\n"),
            std::string::npos);

  // A writable object is set by a systemAdmin, refused to a systemOperator;
  // a set of an object without its write bit is refused as not writable.
  EXPECT_EQ(net_snmp("snmpset", "c-rw", port, kAuditLogging + " i 2"), "." + kAuditLogging + " = INTEGER: 2\n");
  EXPECT_NE(net_snmp("snmpset", "c-ro", port, kAuditLogging + " i 1").find("Reason: authorizationError"),
            std::string::npos);
  EXPECT_EQ(net_snmp("snmpget", "c-ro", port, kAuditLogging), "." + kAuditLogging + " = INTEGER: 2\n");
  const std::string descr = net_snmp("snmpset", "c-rw", port, "1.3.6.1.2.1.1.1.0 s other");
  EXPECT_NE(descr.find("Reason: notWritable"), std::string::npos) << descr;
  EXPECT_NE(net_snmp("snmpget", "c-ro", port, "1.3.6.1.2.1.1.1.0").find("\"Veyco Application Switch\""),
            std::string::npos);

  // createAndGo on the community table makes a bound row, destroy removes it;
  // on the target address extensions, a table without row creation, refused.
  EXPECT_EQ(net_snmp("snmpset", "c-rw", port, kC9Name + " s c-nine " + kC9Status + " i 4"),
            "." + kC9Name + " = STRING: \"c-nine\"\n." + kC9Status + " = INTEGER: 4\n");
  const std::string rows = net_snmp("snmpbulkwalk -Cr25", "c-rw", port, "1.3.6.1.6.3.18.1.1");
  for (const char* row :
       {".1.3.6.1.6.3.18.1.1.1.2.99.49 = STRING: \"c-ro\"\n", ".1.3.6.1.6.3.18.1.1.1.2.99.50 = STRING: \"c-rw\"\n",
        ".1.3.6.1.6.3.18.1.1.1.2.99.57 = STRING: \"c-nine\"\n", ".1.3.6.1.6.3.18.1.1.1.7.99.57 = INTEGER: 4\n",
        ".1.3.6.1.6.3.18.1.1.1.8.99.57 = INTEGER: 1\n"})
    EXPECT_NE(rows.find(row), std::string::npos) << row << " in " << rows;
  EXPECT_EQ(net_snmp("snmpset", "c-rw", port, kC9Status + " i 6"), "." + kC9Status + " = INTEGER: 6\n");
  EXPECT_EQ(net_snmp("snmpget", "c-rw", port, kC9Name),
            "." + kC9Name + " = No Such Instance currently exists at this OID\n");
  const std::string extension = net_snmp("snmpset", "c-rw", port, "1.3.6.1.6.3.18.1.2.1.3.99.57 i 4");
  EXPECT_NE(extension.find("Reason: notWritable"), std::string::npos) << extension;
}

// Debian's net-snmp tools at SNMPv3 with `security` (the level, user and
// keys' options).
std::string net_snmp_v3(const std::string& tool, const std::string& security, uint16_t port, const std::string& args) {
  return output_of(tool + " -v3 " + security + " -r 1 -t 5 -m '' -On 127.0.0.1:" + std::to_string(port) + " " + args);
}

const std::string kSysDescr = "1.3.6.1.2.1.1.1.0";

// The USM users op made over telnet (snmp_session.py v3users), at each level.
const std::string kV3Sha = "-l authPriv -u v3sha -a SHA -A shapass-1 -x DES -X despass-12";
const std::string kV3Md5 = "-l authNoPriv -u v3md5 -a MD5 -A md5pass-1";
const std::string kV3None = "-l noAuthNoPriv -u v3none";
// Their passwords after the changes over usmUserTable (changes_v3_passwords).
const std::string kV3Md5Changed = "-l authNoPriv -u v3md5 -a MD5 -A md5pass-2";
const std::string kV3ShaChanged = "-l authPriv -u v3sha -a SHA -A shapass-1 -x DES -X despass-13";
const char* const kV3Passwords[] = {"shapass-1", "despass-12", "md5pass-1", "md5pass-2", "despass-13", "farpass-1"};

// The system group read by each USM user, walked with privacy; a wrong
// password refused; a user of another management station refused.
void serves_v3_users(uint16_t port) {
  for (const std::string& security : {kV3Sha, kV3Md5, kV3None})
    EXPECT_EQ(net_snmp_v3("snmpget", security, port, "1.3.6.1.2.1.1.1.0"),
              ".1.3.6.1.2.1.1.1.0 = STRING: \"Veyco Application Switch\"\n")
        << security;
  const std::string walked = net_snmp_v3("snmpwalk", kV3Sha, port, "1.3.6.1.2.1.1");
  EXPECT_NE(walked.find("\n.1.3.6.1.2.1.1.5.0 = STRING: \"lab-box\"\n"), std::string::npos) << walked;
  EXPECT_EQ(std::count(walked.begin(), walked.end(), '\n'), 7) << walked;
  const std::string bulk = net_snmp_v3("snmpbulkwalk", kV3Md5, port, "1.3.6.1.2.1.1");
  EXPECT_EQ(std::count(bulk.begin(), bulk.end(), '\n'), 7) << bulk;
  const std::string wrong =
      net_snmp_v3("snmpget", "-l authNoPriv -u v3md5 -a MD5 -A wrongpass1", port, "1.3.6.1.2.1.1.1.0");
  EXPECT_NE(wrong.find("Authentication failure"), std::string::npos) << wrong;
  // The MD5 user cannot ask for privacy it has no key of.
  const std::string unsupported =
      net_snmp_v3("snmpget", "-l authPriv -u v3md5 -a MD5 -A md5pass-1 -x DES -X md5pass-1", port, "1.3.6.1.2.1.1.1.0");
  EXPECT_EQ(unsupported.find("Veyco"), std::string::npos) << unsupported;
  // v3far is a user of the station 10.9.9.9 alone: from loopback the
  // agent knows no such user (usmStatsUnknownUserNames) and serves nothing.
  const std::string far = net_snmp_v3("snmpget", "-l authNoPriv -u v3far -a MD5 -A farpass-1", port, kSysDescr);
  EXPECT_EQ(far, "snmpget: Unknown user name\n");
}

// Debian's snmpusm as `security` (with the command's options) runs `command`.
std::string snmpusm(const std::string& security, uint16_t port, const std::string& command) {
  return output_of("snmpusm -v3 " + security + " -r 1 -t 5 -m '' 127.0.0.1:" + std::to_string(port) + " " + command);
}

// The index of v3clone's usmUserTable row: the box's engine ID and the
// name, each after its length.
const std::string kV3Clone = ".11.128.0.126.217.3.2.0.94.0.0.16.7.118.51.99.108.111.110.101";
const std::string kDescribed = "." + kSysDescr + " = STRING: \"Veyco Application Switch\"\n";

// Over usmUserTable with snmpusm: v3md5 changes its own authentication
// password, v3sha its privacy password (an SHA user's DES key): the old
// ones fail, the new ones work; a user cloned from v3sha is made.
void changes_v3_passwords(uint16_t port) {
  EXPECT_EQ(snmpusm(kV3Md5 + " -Ca", port, "passwd md5pass-1 md5pass-2"), "SNMPv3 Key(s) successfully changed.\n");
  const std::string old_auth = net_snmp_v3("snmpget", kV3Md5, port, kSysDescr);
  EXPECT_NE(old_auth.find("Authentication failure"), std::string::npos) << old_auth;
  EXPECT_EQ(net_snmp_v3("snmpget", kV3Md5Changed, port, kSysDescr), kDescribed);
  EXPECT_EQ(snmpusm(kV3Sha + " -Cx", port, "passwd despass-12 despass-13"), "SNMPv3 Key(s) successfully changed.\n");
  const std::string old_priv = net_snmp_v3("snmpget", kV3Sha, port, kSysDescr);
  EXPECT_NE(old_priv.find("Decryption error"), std::string::npos) << old_priv;
  EXPECT_EQ(net_snmp_v3("snmpget", kV3ShaChanged, port, kSysDescr), kDescribed);
  EXPECT_EQ(snmpusm(kV3ShaChanged, port, "create v3clone v3sha"), "User successfully created.\n");
  const std::string names = net_snmp_v3("snmpwalk", kV3ShaChanged, port, "1.3.6.1.6.3.15.1.2.2.1.3");
  EXPECT_NE(names.find(".1.3.6.1.6.3.15.1.2.2.1.3" + kV3Clone + " = STRING: \"v3clone\"\n"), std::string::npos)
      << names;
  // The clone has v3sha's protocols (SHA, DES) and is active.
  const std::string clone = ".1.3.6.1.6.3.15.1.2.2.1.5" + kV3Clone + " .1.3.6.1.6.3.15.1.2.2.1.8" + kV3Clone +
                            " .1.3.6.1.6.3.15.1.2.2.1.13" + kV3Clone;
  EXPECT_EQ(net_snmp_v3("snmpget", kV3ShaChanged, port, clone),
            ".1.3.6.1.6.3.15.1.2.2.1.5" + kV3Clone + " = OID: .1.3.6.1.6.3.10.1.1.3\n.1.3.6.1.6.3.15.1.2.2.1.8" +
                kV3Clone + " = OID: .1.3.6.1.6.3.10.1.2.2\n.1.3.6.1.6.3.15.1.2.2.1.13" + kV3Clone + " = INTEGER: 1\n");
  // usmUserSpinLock: a set of the value read moves it on, the same set
  // again is refused (RFC 3414's TestAndIncr).
  const std::string lock = "1.3.6.1.6.3.15.1.2.1.0";
  const std::string read = net_snmp_v3("snmpget", kV3ShaChanged, port, lock);
  const std::string prefix = "." + lock + " = INTEGER: ";
  ASSERT_EQ(read.rfind(prefix, 0), 0u) << read;
  const unsigned long value = std::stoul(read.substr(prefix.size()));
  EXPECT_EQ(net_snmp_v3("snmpset", kV3ShaChanged, port, lock + " i " + std::to_string(value)),
            prefix + std::to_string(value) + "\n");
  EXPECT_EQ(net_snmp_v3("snmpget", kV3ShaChanged, port, lock), prefix + std::to_string(value + 1) + "\n");
  const std::string stale = net_snmp_v3("snmpset", kV3ShaChanged, port, lock + " i " + std::to_string(value));
  EXPECT_NE(stale.find("Reason: inconsistentValue"), std::string::npos) << stale;
}

// The instance of a column of a target-MIB table whose index is an
// implied name: the name's octets.
std::string implied(const std::string& column, const std::string& name) {
  std::string oid = column;
  for (unsigned char c : name) oid += "." + std::to_string(c);
  return oid;
}

// snmpTargetAddrTable over SNMP: c-rw makes targets by createAndGo (UDP
// domain, address 10.0.0.5:162) until the store holds 21: the 22nd is
// refused and never becomes active; the spin lock and the context counters
// of the target MIB read.
const std::string kTargetEntry = "1.3.6.1.6.3.12.1.2.1";
void serves_the_targets(uint16_t port) {
  const std::string& entry = kTargetEntry;
  auto create = [&](const std::string& name) {
    return net_snmp("snmpset", "c-rw", port,
                    implied(entry + ".2", name) + " o 1.3.6.1.6.1.1 " + implied(entry + ".3", name) +
                        " x 0A00000500A2 " + implied(entry + ".7", name) + " s p1 " + implied(entry + ".9", name) +
                        " i 4");
  };
  for (int n = 1; n <= 21; ++n) {
    const std::string name = "t" + std::to_string(n);
    EXPECT_EQ(create(name), "." + implied(entry + ".2", name) + " = OID: .1.3.6.1.6.1.1\n." +
                                implied(entry + ".3", name) + " = Hex-STRING: 0A 00 00 05 00 A2 \n." +
                                implied(entry + ".7", name) + " = STRING: \"p1\"\n." + implied(entry + ".9", name) +
                                " = INTEGER: 4\n")
        << name;
  }
  const std::string refused = create("t22");
  EXPECT_NE(refused.find("Failed object: ." + implied(entry + ".9", "t22")), std::string::npos) << refused;
  const std::string statuses = net_snmp("snmpbulkwalk -Cr25", "c-rw", port, entry + ".9");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), '\n'), 22) << statuses;
  EXPECT_NE(statuses.find("." + implied(entry + ".9", "t21") + " = INTEGER: 1\n"), std::string::npos) << statuses;
  // Refused, t22 waits in the agent's rows under creation (notReady).
  EXPECT_NE(statuses.find("." + implied(entry + ".9", "t22") + " = INTEGER: 3\n"), std::string::npos) << statuses;
  EXPECT_EQ(net_snmp("snmpget", "c-rw", port, "1.3.6.1.6.3.12.1.1.0 1.3.6.1.6.3.12.1.4.0 1.3.6.1.6.3.12.1.5.0"),
            ".1.3.6.1.6.3.12.1.1.0 = INTEGER: 1\n.1.3.6.1.6.3.12.1.4.0 = Counter32: 0\n"
            ".1.3.6.1.6.3.12.1.5.0 = Counter32: 0\n");
}

std::string served(uint16_t port) { return "[CAIRNSNMP] serves snmp on 127.0.0.1:" + std::to_string(port) + "\n"; }

TEST(SnmpAgentBox, TheOperatorEnablesMovesAndDisablesTheAgentOverTelnetAndItsBootsGrowWithEachStart) {
  if (access("/usr/bin/snmpget", X_OK) != 0) GTEST_SKIP() << "no snmpget (tools/setup installs snmp)";
  const fs::path root = fs::temp_directory_path() / ("snmp-agent-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port();
  const uint16_t held = hw::testing::test_port(), moved = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root);
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
    EXPECT_EQ(session("fresh", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(box.volume_file(0, "config/snmp.dat"), "EngineBoots=1\n");

    const int holder = bind_udp(held);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(session("enable", telnet, held), "OK\n") << box.box_log();
    const std::string refused = "[CAIRNSNMP] cannot serve snmp on 127.0.0.1:" + std::to_string(held) +
                                ": address already in use; trying again in 1 s\n";
    EXPECT_TRUE(eventually([&] { return box.box_log().find(refused) != std::string::npos; }, 60)) << box.box_log();
    ::close(holder);
    EXPECT_TRUE(eventually([&] { return box.box_log().find(served(held)) != std::string::npos; }, 60)) << box.box_log();
    // Told once however many rounds it failed.
    const std::string log = box.box_log();
    EXPECT_EQ(log.find(refused), log.rfind(refused)) << log;
    EXPECT_TRUE(udp_held(held));

    EXPECT_EQ(session("port", telnet, moved), "OK\n") << box.box_log();
    EXPECT_TRUE(eventually([&] { return box.box_log().find(served(moved)) != std::string::npos; }, 60))
        << box.box_log();
    EXPECT_TRUE(eventually([&] { return !udp_held(held); }, 30));
    EXPECT_TRUE(udp_held(moved));

    const std::string probed = v3_probe(moved);
    EXPECT_NE(probed.find(engine_seen(1)), std::string::npos) << probed;
    EXPECT_NE(probed.find("Unknown user name"), std::string::npos) << probed;
    const std::string wrong = output_of(
        "snmpget -v2c -c not-a-community -r 0 -t 2 -m '' 127.0.0.1:" + std::to_string(moved) + " 1.3.6.1.2.1.1.1.0");
    EXPECT_NE(wrong.find("Timeout"), std::string::npos) << wrong;
    EXPECT_EQ(session("stats", telnet, 1), "OK\n") << box.box_log();
    EXPECT_EQ(session("system", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(session("communities", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(session("users", telnet), "OK\n") << box.box_log();
    serves_the_mib(moved);
    EXPECT_EQ(session("v3users", telnet), "OK\n") << box.box_log();
    serves_v3_users(moved);
    changes_v3_passwords(moved);
    serves_the_targets(moved);
    for (const char* password : kV3Passwords) EXPECT_EQ(box.box_log().find(password), std::string::npos) << password;

    // What op configured (the users, the communities, the agent enabled
    // on `moved`) and c-rw's set of the audit flag to off are saved; the
    // box starts again from them below.
    EXPECT_EQ(session("save", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(session("keep", telnet), "OK\n") << box.box_log();
    EXPECT_TRUE(udp_held(moved));
    EXPECT_EQ(session("disable", telnet), "OK\n") << box.box_log();
    EXPECT_TRUE(eventually([&] { return !udp_held(moved); }, 30));
    // Disabled, the agent answers no one, c-rw neither.
    const std::string silent = net_snmp("snmpget", "c-rw", moved, "1.3.6.1.2.1.1.1.0");
    EXPECT_NE(silent.find("Timeout"), std::string::npos) << silent;
    EXPECT_EQ(box.stop(30), 0);
  }
  BoxRun again(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << again.box_log();
  EXPECT_TRUE(eventually([&] { return again.volume_file(0, "config/snmp.dat") == "EngineBoots=2\n"; }, 60))
      << again.volume_file(0, "config/snmp.dat");
  EXPECT_EQ(session("enable", telnet, moved), "OK\n") << again.box_log();
  ASSERT_TRUE(eventually([&] { return again.box_log().find(served(moved)) != std::string::npos; }, 60))
      << again.box_log();
  const std::string probed = v3_probe(moved);
  EXPECT_NE(probed.find(engine_seen(2)), std::string::npos) << probed;
  // The saved users work again: c-ro reads the flag c-rw set before the
  // restart, c-rw sets it back and c-ro is still refused a set.
  EXPECT_EQ(net_snmp("snmpget", "c-ro", moved, kAuditLogging), "." + kAuditLogging + " = INTEGER: 2\n");
  EXPECT_EQ(net_snmp("snmpset", "c-rw", moved, kAuditLogging + " i 1"), "." + kAuditLogging + " = INTEGER: 1\n");
  EXPECT_NE(net_snmp("snmpset", "c-ro", moved, kAuditLogging + " i 2").find("Reason: authorizationError"),
            std::string::npos);
  EXPECT_EQ(net_snmp("snmpget", "c-ro", moved, "1.3.6.1.2.1.1.5.0"), ".1.3.6.1.2.1.1.5.0 = STRING: \"lab-box\"\n");
  // The saved USM users too, by their keys.
  EXPECT_EQ(net_snmp_v3("snmpget", kV3ShaChanged, moved, "1.3.6.1.2.1.1.5.0"),
            ".1.3.6.1.2.1.1.5.0 = STRING: \"lab-box\"\n");
  EXPECT_EQ(net_snmp_v3("snmpget", kV3Md5Changed, moved, kSysDescr), kDescribed);
  const std::string old_auth = net_snmp_v3("snmpget", kV3Md5, moved, kSysDescr);
  EXPECT_NE(old_auth.find("Authentication failure"), std::string::npos) << old_auth;
  // The 21 targets are saved; the refused one is gone.
  const std::string statuses = net_snmp("snmpbulkwalk -Cr25", "c-rw", moved, kTargetEntry + ".9");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), '\n'), 21) << statuses;
  EXPECT_EQ(statuses.find(implied(kTargetEntry + ".9", "t22")), std::string::npos) << statuses;
  for (const char* password : kV3Passwords) EXPECT_EQ(again.box_log().find(password), std::string::npos) << password;
  EXPECT_EQ(again.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// The nsenter prefix into the namespace of the box's management vRouter:
// the one of the strata module's namespaces in which telnet listens; "" while
// there is none.
std::string management_netns(const BoxRun& box, uint16_t telnet) {
  const pid_t strata = box.module_pid("strata");
  if (strata <= 0) return "";
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(strata) + "/fd", error)) {
    const std::string link = fs::read_symlink(fd.path(), error).string();
    if (link.rfind("net:", 0) != 0) continue;
    std::string enter = "nsenter --net=" + fd.path().string() + " ";
    if (output_of(enter + "ss -Hltn 'sport = :" + std::to_string(telnet) + "'").find("LISTEN") != std::string::npos)
      return enter;
  }
  return "";
}

TEST(SnmpAgentBox, ASetOnTheAddressThatManagesTheManagementVRouterActsThere) {
  if (geteuid() != 0) GTEST_SKIP() << "the management vRouter's namespace needs root";
  if (access("/usr/bin/snmpset", X_OK) != 0 || access("/usr/bin/nsenter", X_OK) != 0)
    GTEST_SKIP() << "no snmpset or nsenter (tools/setup installs snmp and util-linux)";
  const uint16_t telnet = hw::testing::test_port(), snmp = hw::testing::test_port();
  std::string profile = appmgr::test::default_box(telnet);
  const std::string host = "realm.0.0.netns = no";
  ASSERT_NE(profile.find(host), std::string::npos);
  profile.replace(profile.find(host), host.size(), "realm.0.0.netns = yes");
  const fs::path root = fs::temp_directory_path() / ("snmp-agent-netns-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  BoxRun box(profile, {}, appmgr::test::Output::files, root);
  std::string netns;
  ASSERT_TRUE(eventually([&] { return !(netns = management_netns(box, telnet)).empty(); }, 180)) << box.box_log();
  for (const char* mode : {"enable", "communities", "users"})
    ASSERT_EQ(session(mode, telnet, mode == std::string("enable") ? std::to_string(snmp) : "", netns), "OK\n")
        << mode << box.box_log();
  const std::string contact = "1.3.6.1.2.1.1.4.0", location = "1.3.6.1.2.1.1.6.0";
  const std::string card = "10.0.0.1";
  auto set = [&](const char* community, const std::string& address, const std::string& args) {
    return net_snmp("snmpset", community, snmp, args, "2c", address, netns);
  };
  // Served on the card's address (the contact is empty).
  ASSERT_TRUE(eventually(
      [&] { return net_snmp("snmpget", "c-ro", snmp, contact, "2c", card, netns) == "." + contact + " = \"\"\n"; }, 60))
      << net_snmp("snmpget", "c-ro", snmp, contact, "2c", card, netns);
  // No address manages a vRouter yet: the user's own, system:shared, where
  // the system group cannot be set.
  EXPECT_NE(set("c-rw", card, contact + " s ops@example.org").find("Reason: notWritable"), std::string::npos);
  EXPECT_EQ(session("snmpvirt", telnet, card, netns), "OK\n") << box.box_log();
  EXPECT_EQ(set("c-rw", card, contact + " s ops@example.org " + location + " s lab"),
            "." + contact + " = STRING: \"ops@example.org\"\n." + location + " = STRING: \"lab\"\n");
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, contact, "2c", card, netns),
            "." + contact + " = STRING: \"ops@example.org\"\n");
  // Loopback manages no vRouter; a vSwitchAdmin's vRouter is never taken
  // over by the address.
  EXPECT_NE(set("c-rw", "127.0.0.1", contact + " s other").find("Reason: notWritable"), std::string::npos);
  EXPECT_NE(set("c-vs", card, contact + " s other").find("Reason: notWritable"), std::string::npos);
  EXPECT_EQ(net_snmp("snmpget", "c-ro", snmp, contact, "2c", card, netns),
            "." + contact + " = STRING: \"ops@example.org\"\n");
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

const std::string kTenantColumn = "1.3.6.1.4.1.32473.13.1.1.1.1";

// The vSwitch whose rows of snmpTenantRows `user`, a vSwitchOperator of
// op's (tenants), walks with snmpwalk, and how many rows it read; vSwitch -1
// when a line is not the next row of the first line's vSwitch (the owner,
// snmp_tenant_rows, gives vSwitch n the rows 1 to n + 1, "vSwitch <n> row
// <i>").
struct TenantWalk {
  int vSwitch = -1;
  int rows = 0;
  std::string walked;
};
TenantWalk tenant_walk(uint16_t port, const std::string& user, const std::string& password) {
  TenantWalk walk;
  walk.walked = net_snmp_v3("snmpwalk", "-l authNoPriv -u " + user + " -a MD5 -A " + password, port, kTenantColumn);
  const std::regex row(R"re(\.1\.3\.6\.1\.4\.1\.32473\.13\.1\.1\.1\.1\.(\d+) = STRING: "vSwitch (\d+) row (\d+)")re");
  std::istringstream lines(walk.walked);
  int vSwitch = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".1.", 0) != 0) continue;  // net-snmp's own notices ("Created directory: ...") on a first run
    std::smatch m;
    const int next = walk.rows + 1;
    if (!std::regex_match(line, m, row) || std::stoi(m[1]) != next || std::stoi(m[3]) != next ||
        (walk.rows > 0 && std::stoi(m[2]) != vSwitch))
      return {-1, 0, walk.walked};
    vSwitch = std::stoi(m[2]);
    walk.rows = next;
  }
  walk.vSwitch = vSwitch;
  return walk;
}

// With the snmp module of a table of vSwitch level (snmp_tenant_test) and
// the owner of its rows in every vSwitch: op makes s1 and s2 and a
// vSwitchOperator of each over telnet; each walks the rows of its own
// vSwitch alone, and a row only the other vSwitch has is no instance to it.
TEST(SnmpAgentBox, AVSwitchOperatorReadsTheRowsOfItsOwnVSwitchAlone) {
  if (access("/usr/bin/snmpwalk", X_OK) != 0) GTEST_SKIP() << "no snmpwalk (tools/setup installs snmp)";
  const fs::path root = fs::temp_directory_path() / ("snmp-tenant-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port(), snmp = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet) + "module.snmp.program = " SNMP_TENANT_TEST
                                                                  "\n"
                                                                  "module.snmp_tenant_rows.cards = 0\n"
                                                                  "module.snmp_tenant_rows.start = tenantRows\n"
                                                                  "module.snmp_tenant_rows.program = " SNMP_TENANT_ROWS
                                                                  "\n";
  BoxRun box(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  for (const char* mode : {"enable", "tenants"})
    ASSERT_EQ(session(mode, telnet, mode == std::string("enable") ? snmp : 0), "OK\n") << mode << box.box_log();
  const TenantWalk s1 = tenant_walk(snmp, "vs1op", "vs1pass-1"), s2 = tenant_walk(snmp, "vs2op", "vs2pass-1");
  EXPECT_GE(s1.vSwitch, 1) << s1.walked;
  EXPECT_EQ(s1.rows, s1.vSwitch + 1) << s1.walked;
  EXPECT_GE(s2.vSwitch, 1) << s2.walked;
  EXPECT_NE(s2.vSwitch, s1.vSwitch) << s2.walked;
  EXPECT_EQ(s2.rows, s2.vSwitch + 1) << s2.walked;
  // The last row of the vSwitch of more rows: its operator gets it, the
  // other operator does not.
  const bool s1More = s1.rows > s2.rows;
  const std::string last = kTenantColumn + "." + std::to_string(std::max(s1.rows, s2.rows));
  const std::string vs1 = "-l authNoPriv -u vs1op -a MD5 -A vs1pass-1",
                    vs2 = "-l authNoPriv -u vs2op -a MD5 -A vs2pass-1";
  EXPECT_NE(net_snmp_v3("snmpget", s1More ? vs1 : vs2, snmp, last).find(" = STRING: \"vSwitch "), std::string::npos);
  EXPECT_EQ(net_snmp_v3("snmpget", s1More ? vs2 : vs1, snmp, last),
            "." + last + " = No Such Instance currently exists at this OID\n");
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

TEST(TrapProcessBox, TheOperatorEnablesAndDisablesTheNotificationProcessOverTelnet) {
  const fs::path root = fs::temp_directory_path() / ("trap-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  for (const char* mode : {"traps", "traps-enable", "traps-keep", "traps-disable", "traps-events"})
    EXPECT_EQ(session(mode, telnet), "OK\n") << mode << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// The target tables' columns of RFC 3413 as snmpwalk prints them.
const std::string kTargetAddress = "1.3.6.1.6.3.12.1.2.1.3", kTargetTags = "1.3.6.1.6.3.12.1.2.1.6",
                  kTargetParams = "1.3.6.1.6.3.12.1.2.1.7", kTargetStatus = "1.3.6.1.6.3.12.1.2.1.9";
const std::string kParams = "1.3.6.1.6.3.12.1.3.1", kNotify = "1.3.6.1.6.3.13.1.1.1";

// The lines of `walked` that begin with "." + `column`.
size_t rows_under(const std::string& walked, const std::string& column) {
  size_t rows = 0;
  for (size_t at = walked.find("." + column + "."); at != std::string::npos;
       at = walked.find("." + column + ".", at + 1))
    if (at == 0 || walked[at - 1] == '\n') ++rows;
  return rows;
}

TEST(TrapProcessBox, TheOperatorsTrapDestinationsAreTheAgentsTargetsAndComeBackAfterARestart) {
  if (access("/usr/bin/snmpwalk", X_OK) != 0) GTEST_SKIP() << "no snmpwalk (tools/setup installs snmp)";
  const fs::path root = fs::temp_directory_path() / ("trap-destinations-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const uint16_t telnet = hw::testing::test_port(), snmp = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  const auto walk = [&](const std::string& subtree) { return net_snmp_v3("snmpwalk", kV3Sha, snmp, subtree); };
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root);
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
    for (const char* mode : {"communities", "users", "v3users"})
      ASSERT_EQ(session(mode, telnet), "OK\n") << mode << box.box_log();
    ASSERT_EQ(session("enable", telnet, snmp), "OK\n") << box.box_log();
    ASSERT_TRUE(eventually([&] { return box.box_log().find(served(snmp)) != std::string::npos; }, 60)) << box.box_log();
    EXPECT_EQ(session("destinations", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(session("destinations-v3", telnet), "OK\n") << box.box_log();

    // d1 and d2 (moved to 2162) with the trap tag and the parameters of
    // c-ro at SNMPv2c; d3's parameters (c-rw, SNMPv1) went with it, v3's
    // of v3md5 (p2 again) when it moved to v3sha at authPriv (p3), all as
    // a USM user at authPriv reads them.
    const std::string targets = walk("1.3.6.1.6.3.12.1.2");
    for (const std::string& row : {
             "." + kTargetAddress + ".100.49 = Hex-STRING: 7F 00 00 01 00 A2 \n",
             "." + kTargetAddress + ".100.50 = Hex-STRING: 0A 01 01 02 08 72 \n",
             "." + kTargetTags + ".100.49 = STRING: \"n1\"\n",
             "." + kTargetParams + ".100.50 = STRING: \"p1\"\n",
         })
      EXPECT_NE(targets.find(row), std::string::npos) << row << " in " << targets;
    EXPECT_EQ(rows_under(targets, kTargetAddress), 3u) << targets;
    const std::string params = walk(kParams);
    for (const char* row : {".2.112.49 = INTEGER: 1\n", ".3.112.49 = INTEGER: 2\n", ".4.112.49 = STRING: \"c-ro\"\n",
                            ".5.112.49 = INTEGER: 1\n", ".2.112.51 = INTEGER: 3\n", ".3.112.51 = INTEGER: 3\n",
                            ".4.112.51 = STRING: \"v3sha\"\n", ".5.112.51 = INTEGER: 3\n"})
      EXPECT_NE(params.find("." + kParams + row), std::string::npos) << row << " in " << params;
    EXPECT_EQ(rows_under(params, kParams + ".2"), 2u) << params;
    const std::string notify = walk(kNotify);
    EXPECT_NE(notify.find("." + kNotify + ".2.110.49 = STRING: \"n1\"\n"), std::string::npos) << notify;
    EXPECT_NE(notify.find("." + kNotify + ".3.110.49 = INTEGER: 1\n"), std::string::npos) << notify;

    // A manager's target "mgr" keeps its index from the destinations; d2's
    // target removed by the manager, d2's removal warns.
    const std::string mgr = ".109.103.114";
    EXPECT_EQ(
        net_snmp("snmpset", "c-rw", snmp, kTargetAddress + mgr + " x 0A09090900A2 " + kTargetStatus + mgr + " i 4"),
        "." + kTargetAddress + mgr + " = Hex-STRING: 0A 09 09 09 00 A2 \n." + kTargetStatus + mgr + " = INTEGER: 4\n");
    EXPECT_EQ(session("destinations-target", telnet, "mgr"), "OK\n") << box.box_log();
    EXPECT_EQ(net_snmp("snmpset", "c-rw", snmp, kTargetStatus + ".100.50 i 6"),
              "." + kTargetStatus + ".100.50 = INTEGER: 6\n");
    EXPECT_EQ(session("destinations-gone", telnet, "d2"), "OK\n") << box.box_log();

    EXPECT_EQ(session("destinations-full", telnet), "OK\n") << box.box_log();
    const std::string full = walk(kTargetAddress);
    EXPECT_EQ(rows_under(full, kTargetAddress), 16u) << full;
    EXPECT_EQ(session("save", telnet), "OK\n") << box.box_log();
    EXPECT_EQ(box.stop(30), 0);
  }
  // Replayed, the fifteen saved destinations keep their target rows and
  // their two parameters rows.
  BoxRun again(profile, {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << again.box_log();
  EXPECT_EQ(session("destinations-listed", telnet), "OK\n") << again.box_log();
  ASSERT_TRUE(eventually([&] { return again.box_log().find(served(snmp)) != std::string::npos; }, 60))
      << again.box_log();
  const std::string kept = walk(kTargetAddress);
  EXPECT_EQ(rows_under(kept, kTargetAddress), 16u) << kept;
  EXPECT_EQ(rows_under(walk(kParams), kParams + ".2"), 2u);
  EXPECT_EQ(again.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// snmptrapd's lines of an SNMPv2c notification from 127.0.0.1 (-On): the
// sender, then the up-time first and snmpTrapOID.0 `notification` second.
bool v2c_received(const std::string& printed, const std::string& notification) {
  const std::string oid = "\t.1.3.6.1.6.3.1.1.4.1.0 = OID: " + notification + "\n";
  const std::string upTime = ".1.3.6.1.2.1.1.3.0 = Timeticks: (";
  for (size_t at = printed.find(oid); at != std::string::npos; at = printed.find(oid, at + 1)) {
    const size_t line = printed.rfind('\n', at) + 1;
    if (line < 2) continue;
    const size_t sender = printed.rfind('\n', line - 2) + 1;
    if (printed.compare(line, upTime.size(), upTime) == 0 &&
        printed.substr(sender, line - sender).find(" [UDP: [127.0.0.1]:") != std::string::npos)
      return true;
  }
  return false;
}

// snmptrapd's lines of an SNMPv1 trap of c-rw from 127.0.0.1 (-On): agent
// address 0.0.0.0, enterprise snmpTraps and the generic trap `trap`.
bool v1_received(const std::string& printed, const std::string& trap) {
  const std::string text = "TRAP, SNMP v1, community c-rw\n\t.1.3.6.1.6.3.1.1.5 " + trap + " Uptime: ";
  for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) {
    const size_t line = printed.rfind('\n', at) + 1;
    if (printed.substr(line, at - line).find(" 0.0.0.0 [0.0.0.0] (via UDP: [127.0.0.1]:") != std::string::npos)
      return true;
  }
  return false;
}

// The box's engine ID as snmpget of snmpEngineID reads it over SNMPv2c
// ("0x" and its octets, as snmptrapd's createUser -e takes it); empty when
// unread.
std::string engine_id(uint16_t port) {
  const std::string read = net_snmp("snmpget", "c-ro", port, "1.3.6.1.6.3.10.2.1.1.0");
  const std::string prefix = ".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: ";
  if (read.rfind(prefix, 0) != 0) return "";
  std::string id = "0x";
  for (char c : read.substr(prefix.size()))
    if (std::isxdigit(static_cast<unsigned char>(c))) id += c;
  return id;
}

// snmptrapd on 127.0.0.1:`port` with the configuration `conf`, numeric
// names, its persistent files in a directory of its own; started when it
// greets.
struct Snmptrapd {
  explicit Snmptrapd(const std::string& conf)
      : port(cairn::snmp_test::freeUdpPort()),
        program({"snmptrapd", "-f", "-Lo", "-n", "-C", "-m", "", "-On", "-c", dir.write("snmptrapd.conf", conf),
                 "udp:127.0.0.1:" + std::to_string(port)},
                cairn::snmp_test::netSnmpEnvironment(dir.path())) {}
  bool started() { return program.waitFor("NET-SNMP version", std::chrono::seconds(30)); }
  cairn::snmp_test::TempDir dir;
  uint16_t port;
  cairn::snmp_test::Program program;
};

TEST(SnmpTrapdBox, TheColdStartAndAWrongCommunitysAuthenticationFailureReachSnmptrapdAtSnmpV1V2cAndV3AuthPriv) {
  if (const std::string m = cairn::snmp_test::missing({"snmptrapd", "snmpget"}); !m.empty()) GTEST_SKIP() << m;
  const fs::path root = fs::temp_directory_path() / ("trapd-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  Snmptrapd trapd("authCommunity log c-ro\nauthCommunity log c-rw\n");
  ASSERT_TRUE(trapd.started()) << trapd.program.output();
  const uint16_t telnet = hw::testing::test_port(), snmp = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  for (const char* mode : {"communities", "users", "v3users"})
    ASSERT_EQ(session(mode, telnet), "OK\n") << mode << box.box_log();
  ASSERT_EQ(session("enable", telnet, snmp), "OK\n") << box.box_log();
  ASSERT_TRUE(eventually([&] { return box.box_log().find(served(snmp)) != std::string::npos; }, 60)) << box.box_log();
  // The SNMPv3 receiver knows v3sha's keys at the box's engine, as a
  // manager learns it.
  const std::string engine = engine_id(snmp);
  ASSERT_EQ(engine, "0x80007ED90302005E000010");
  Snmptrapd trapd3("createUser -e " + engine + " v3sha SHA shapass-1 DES despass-12\nauthUser log v3sha priv\n");
  ASSERT_TRUE(trapd3.started()) << trapd3.program.output();
  ASSERT_EQ(session("trap-receiver-v3", telnet, trapd3.port), "OK\n") << box.box_log();
  ASSERT_EQ(session("trap-receiver", telnet, trapd.port), "OK\n") << box.box_log();

  // The cold start as the process starts sending: generic trap 0 of
  // snmpTraps at SNMPv1, snmpTrapOID.0 coldStart at SNMPv2c and SNMPv3.
  const auto v2c = [](Snmptrapd& receiver, const std::string& notification) {
    return receiver.program.waitFor("= OID: " + notification + "\n", std::chrono::seconds(60)) &&
           v2c_received(receiver.program.output(), notification);
  };
  const auto v1 = [&](const std::string& trap) {
    return trapd.program.waitFor(trap + " Uptime: ", std::chrono::seconds(60)) &&
           v1_received(trapd.program.output(), trap);
  };
  const auto printed = [&] { return trapd.program.output() + trapd3.program.output() + box.box_log(); };
  EXPECT_TRUE(v1("Cold Start Trap (1)")) << printed();
  EXPECT_TRUE(v2c(trapd, ".1.3.6.1.6.3.1.1.5.1")) << printed();
  EXPECT_TRUE(v2c(trapd3, ".1.3.6.1.6.3.1.1.5.1")) << printed();
  EXPECT_EQ(trapd.program.output().find(".1.3.6.1.6.3.1.1.5.5"), std::string::npos) << trapd.program.output();
  // The box log tells the process's state and each of its first sends.
  const std::string log = box.box_log();
  const auto to = [](const Snmptrapd& receiver) { return " to 127.0.0.1:" + std::to_string(receiver.port) + " as "; };
  for (const std::string& line :
       {std::string("[trap] sends notifications (run state 4)\n"), "[trap] coldStart" + to(trapd) + "SNMPv1: ",
        "[trap] coldStart" + to(trapd) + "SNMPv2c: ", "[trap] coldStart" + to(trapd3) + "SNMPv3: "})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;

  // A wrong community: the agent's authentication-failure event becomes
  // generic trap 4 and snmpTrapOID.0 authenticationFailure.
  net_snmp("snmpget", "wrong", snmp, "1.3.6.1.2.1.1.1.0");
  EXPECT_TRUE(v1("Authentication Failure Trap (5)")) << printed();
  EXPECT_TRUE(v2c(trapd, ".1.3.6.1.6.3.1.1.5.5")) << printed();
  EXPECT_TRUE(v2c(trapd3, ".1.3.6.1.6.3.1.1.5.5")) << printed();
  EXPECT_EQ(session("traps-sent", telnet, 6), "OK\n") << box.box_log();

  // System events as traps: the system logger's line of op's logout over
  // telnet (INFO) reaches the SNMPv2c destination, whose filter profile
  // passes INFO, as the system-event notification with the line and its
  // level; the two others' profile (defaultTrapd) drops it.
  ASSERT_EQ(session("traps-system-events", telnet), "OK\n") << box.box_log();
  EXPECT_EQ(session("traps-sent", telnet, 6), "OK\n") << box.box_log();
  static const std::regex logout(
      R"re(\t\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 = OID: \.1\.3\.6\.1\.4\.1\.32473\.2\.165\.1\.32\.2\.0\.1)re"
      R"re(\t\.1\.3\.6\.1\.4\.1\.32473\.2\.165\.1\.32\.2\.1\.1\.0 = STRING: "<134> [^"]+ v0 MgmtAudit )re"
      R"re(\[0/[0-9a-f]+\] \[INFO\]: telnet :: /telnet/[0-9]+ :: op :: Logging out :: Success"\t)re"
      R"re(\.1\.3\.6\.1\.4\.1\.32473\.2\.165\.1\.32\.2\.1\.2\.0 = INTEGER: 6\n)re");
  EXPECT_TRUE(trapd.program.waitFor(":: op :: Logging out :: Success", std::chrono::seconds(60))) << printed();
  EXPECT_TRUE(std::regex_search(trapd.program.output(), logout)) << trapd.program.output();
  // Every system-event trap the box sent went to the SNMPv2c destination.
  const std::string sends = box.box_log(), systemEvent = "[trap] veycoAppSwitchTrapSystemEvent";
  const std::string toV2c = to(trapd) + "SNMPv2c: ";
  EXPECT_NE(sends.find(systemEvent + toV2c), std::string::npos) << sends;
  for (size_t at = sends.find(systemEvent); at != std::string::npos; at = sends.find(systemEvent, at + 1))
    EXPECT_EQ(sends.compare(at + systemEvent.size(), toV2c.size(), toV2c), 0)
        << sends.substr(at, sends.find('\n', at) - at);
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// The management port on a TAP in a namespace of the test's (root): op
// makes the SNMPv2c destination of snmptrapd and turns link traps on for
// the management vRouter's IP interface over the port over telnet
// (snmp_session.py link-traps); the TAP set down, then up, in its namespace
// reaches snmptrapd as linkDown (.1.3.6.1.6.3.1.1.5.3), then linkUp (.5.4),
// each after the up-time, with the interface's index, admin and
// operational status.
TEST(SnmpTrapdBox, TheManagementPortsTapGoingDownAndUpReachesSnmptrapdAsLinkDownAndLinkUp) {
  if (const std::string m = cairn::snmp_test::missing({"snmptrapd"}); !m.empty()) GTEST_SKIP() << m;
  hw::testing::TestNetns netns("stns");
  if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP: " << netns.why();
  const fs::path root = fs::temp_directory_path() / ("trapd-link-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  Snmptrapd trapd("authCommunity log c-ro\n");
  ASSERT_TRUE(trapd.started()) << trapd.program.output();
  const std::string tap = "st" + std::to_string(::getpid());
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(
      appmgr::test::default_box(telnet) + "card.0.mgmt_tap = " + tap + "\ncard.0.mgmt_netns = " + netns.name() + "\n",
      {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 60))
      << box.box_log();
  ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  for (const char* mode : {"communities", "users"}) ASSERT_EQ(session(mode, telnet), "OK\n") << mode << box.box_log();
  ASSERT_EQ(session("trap-receiver-v2c", telnet, trapd.port), "OK\n") << box.box_log();
  ASSERT_EQ(session("link-traps", telnet), "OK\n") << box.box_log();
  // Each notification after the up-time, with ifAdminStatus, ifIndex and
  // ifOperStatus (down 2, up 1).
  for (const auto& [state, number, oper] : {std::tuple{"down", "3", "2"}, std::tuple{"up", "4", "1"}}) {
    ASSERT_EQ(netns.run("ip link set dev " + tap + " " + state), 0);
    const std::regex trap(std::string(R"re(\.1\.3\.6\.1\.2\.1\.1\.3\.0 = Timeticks: \([0-9]+\)[^\t]*\t)re") +
                          R"re(\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 = OID: \.1\.3\.6\.1\.6\.3\.1\.1\.5\.)re" + number +
                          R"re(\t\.1\.3\.6\.1\.2\.1\.2\.2\.1\.7 = INTEGER: [0-9]+\t)re"
                          R"re(\.1\.3\.6\.1\.2\.1\.2\.2\.1\.1 = INTEGER: [0-9]+\t)re"
                          R"re(\.1\.3\.6\.1\.2\.1\.2\.2\.1\.8 = INTEGER: )re" +
                          oper + "\n");
    EXPECT_TRUE(
        trapd.program.waitFor("OID: .1.3.6.1.6.3.1.1.5." + std::string(number) + "\t", std::chrono::seconds(60)) &&
        std::regex_search(trapd.program.output(), trap))
        << state << "\n"
        << trapd.program.output() << box.box_log();
  }
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// With the monitor's test rows module (vigil_box_rows) beside the default
// box: op configures the SNMPv1 and SNMPv2c destinations and system events
// as traps over telnet, then an RMON alarm on the row of "debug
// rmonTestTable" (vigil_session.py); its rising alarm reaches snmptrapd
// through the SNMPv2c destination as the system-event notification with
// the alarm's line and its level (warning).
TEST(SnmpTrapdBox, AnRmonAlarmsRisingAlarmReachesSnmptrapdAsTheSystemEventOfItsLine) {
  if (const std::string m = cairn::snmp_test::missing({"snmptrapd"}); !m.empty()) GTEST_SKIP() << m;
  const fs::path root = fs::temp_directory_path() / ("trapd-rmon-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  Snmptrapd trapd("authCommunity log c-ro\nauthCommunity log c-rw\n");
  ASSERT_TRUE(trapd.started()) << trapd.program.output();
  const uint16_t telnet = hw::testing::test_port();
  BoxRun box(appmgr::test::default_box(telnet) +
                 "module.vigil_box_rows.cards = 0\n"
                 "module.vigil_box_rows.arena = 32M\n"
                 "module.vigil_box_rows.program = " VIGIL_BOX_ROWS "\n",
             {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  for (const char* mode : {"communities", "users"}) ASSERT_EQ(session(mode, telnet), "OK\n") << mode << box.box_log();
  ASSERT_EQ(session("trap-receiver", telnet, trapd.port), "OK\n") << box.box_log();
  ASSERT_EQ(session("traps-system-events", telnet), "OK\n") << box.box_log();
  ASSERT_EQ(output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " VIGIL_SESSION " alarm " + std::to_string(telnet)),
            "OK\n")
      << box.box_log();
  const std::string rising =
      "VIGIL-ALARM: Rising threshold triggered for alarm: 1 command: debug rmonTestTable counter32 index 1 , "
      "Last Value: 3000, Threshold: 2500, Exceeded: 1 time(s) in last 5 seconds";
  ASSERT_TRUE(trapd.program.waitFor(rising, std::chrono::seconds(60))) << trapd.program.output() << box.box_log();
  const std::string received = trapd.program.output();
  const size_t line = received.rfind('\n', received.find(rising)) + 1;
  const std::string trap = received.substr(line, received.find('\n', line) - line);
  EXPECT_NE(trap.find("\t.1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.2.165.1.32.2.0.1\t"
                      ".1.3.6.1.4.1.32473.2.165.1.32.2.1.1.0 = STRING: \""),
            std::string::npos)
      << trap;
  EXPECT_NE(trap.find(rising + "\"\t.1.3.6.1.4.1.32473.2.165.1.32.2.1.2.0 = INTEGER: 4"), std::string::npos) << trap;
  EXPECT_EQ(box.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

// The octets of `hex` ("80 00 ..." or "8000...") as sub-identifiers of an
// index, after their count.
std::string index_of(const std::vector<uint8_t>& octets) {
  std::string index = "." + std::to_string(octets.size());
  for (uint8_t o : octets) index += "." + std::to_string(o);
  return index;
}
std::vector<uint8_t> octets_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string hex_of(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  for (size_t i = 0; i < n; ++i) text += std::string{digits[bytes[i] >> 4], digits[bytes[i] & 15]};
  return text;
}

// The key of `password` localised to `engine` (SHA-1, RFC 3414 A.2.2):
// its first `length` octets, as snmptrapd's createUser -l takes it.
std::string localized_key(const std::string& password, const std::vector<uint8_t>& engine, size_t length) {
  std::string expanded;
  expanded.reserve(1048576);
  while (expanded.size() < 1048576) expanded += password;
  expanded.resize(1048576);
  unsigned char ku[20], kul[20];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(expanded.data(), expanded.size(), ku, &n, EVP_sha1(), nullptr), 1);
  std::vector<unsigned char> localised(ku, ku + 20);
  localised.insert(localised.end(), engine.begin(), engine.end());
  localised.insert(localised.end(), ku, ku + 20);
  EXPECT_EQ(EVP_Digest(localised.data(), localised.size(), kul, &n, EVP_sha1(), nullptr), 1);
  return hex_of(kul, length);
}

// snmpset's arguments that set the columns of the row `index` of `entry`,
// each "<entry>.<column><index> <type> <value>".
std::string set_row(const std::string& entry, const std::string& index,
                    const std::vector<std::pair<int, std::string>>& columns) {
  std::string args;
  for (const auto& [column, value] : columns) {
    if (!args.empty()) args += ' ';
    args += entry;
    args += '.';
    args += std::to_string(column);
    args += index;
    args += ' ';
    args += value;
  }
  return args;
}

// The message ID and flags of an SNMPv3 message (RFC 3412's header, before
// any security); nullopt for anything else.
struct V3Header {
  uint32_t id;
  uint8_t flags;
};
std::optional<V3Header> v3_header(const cairn::snmp_test::Bytes& message) {
  size_t at = 0;
  // Steps into the TLV of `tag` at `at`: its content's length.
  const auto enter = [&](uint8_t tag) -> std::optional<size_t> {
    if (at + 2 > message.size() || message[at] != tag) return std::nullopt;
    size_t length = message[at + 1];
    at += 2;
    if (length & 0x80) {
      size_t octets = length & 0x7F;
      if (octets > 3 || at + octets > message.size()) return std::nullopt;
      for (length = 0; octets; --octets) length = length << 8 | message[at++];
    }
    if (at + length > message.size()) return std::nullopt;
    return length;
  };
  const auto integer = [&]() -> std::optional<uint32_t> {
    const std::optional<size_t> length = enter(0x02);
    if (!length || *length > 5) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < *length; ++i) value = value << 8 | message[at++];
    return value;
  };
  if (!enter(0x30) || integer() != 3u || !enter(0x30)) return std::nullopt;
  const std::optional<uint32_t> id = integer();
  if (!id || !integer() || enter(0x04) != 1u) return std::nullopt;
  return V3Header{*id, message[at]};
}

// A UDP relay on loopback between the box and a receiver on `to`: what the
// box sends to `port()` goes on from a socket of the relay's, and what comes
// back goes to the box. Once armed, it drops the first SNMPv3 answer with
// privacy (the response to an authPriv inform: RFC 3414's reports of the
// discovery come without it) and keeps the message IDs of the responses it
// dropped and passed.
class DroppingRelay {
 public:
  explicit DroppingRelay(uint16_t to) : to_(to), thread_([this] { run(); }) {}
  ~DroppingRelay() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return front_.port(); }
  void arm() { armed_ = true; }
  std::vector<uint32_t> dropped() const { return ids(dropped_); }
  std::vector<uint32_t> passed() const { return ids(passed_); }

 private:
  void run() {
    sockaddr_in box{};
    while (!stop_) {
      if (auto sent = front_.receive(std::chrono::milliseconds(50), &box)) back_.sendTo(to_, *sent);
      while (auto answer = back_.receive(std::chrono::milliseconds(0))) {
        const std::optional<V3Header> header = v3_header(*answer);
        const bool response = header && (header->flags & 2);
        std::lock_guard<std::mutex> lock(mutex_);
        if (response && armed_ && dropped_.empty()) {
          dropped_.push_back(header->id);
          continue;
        }
        if (response) passed_.push_back(header->id);
        front_.sendTo(box, answer->data(), answer->size());
      }
    }
  }
  std::vector<uint32_t> ids(const std::vector<uint32_t>& of) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return of;
  }
  cairn::snmp_test::UdpSocket front_, back_;
  const uint16_t to_;
  std::atomic<bool> armed_{false}, stop_{false};
  mutable std::mutex mutex_;
  std::vector<uint32_t> dropped_, passed_;
  std::thread thread_;
};

// How often `text` stands in `printed`.
size_t times(const std::string& printed, const std::string& text) {
  size_t n = 0;
  for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++n;
  return n;
}

// An SNMPv3 authPriv inform target made by managers over SNMP (the target
// address, parameters and notify rows of RFC 3413 by snmpset, v3sha cloned
// by snmpset into a user of snmptrapd's engine): the cold start reaches
// snmptrapd as an inform after the probe and the synchronisation, answered
// at once (sent once, counted as a trap sent); through a relay that drops
// the first response, the authentication failure of a wrong community goes
// once more after its time-out, with a new message ID, and is done when
// that one is answered; with snmptrapd stopped, an inform's probes go retry
// count + 1 times, then nothing.
TEST(SnmpTrapdBox, AnInformTargetsColdStartIsAnsweredBySnmptrapdAfterTheDiscovery) {
  if (const std::string m = cairn::snmp_test::missing({"snmptrapd", "snmpset"}); !m.empty()) GTEST_SKIP() << m;
  const fs::path root = fs::temp_directory_path() / ("trapd-inform-box-" + std::to_string(getpid()));
  fs::remove_all(root);
  account(root);
  const std::vector<uint8_t> box = {0x80, 0x00, 0x7E, 0xD9, 0x03, 0x02, 0x00, 0x5E, 0x00, 0x00, 0x10};
  const std::vector<uint8_t> receiver = {0x80, 0x00, 0x1F, 0x88, 0x04, 't', 'r', 'a', 'p', 'd'};
  // v3sha's keys at the box's engine, which its clone keeps: snmptrapd
  // holds them for v3inf at its own engine.
  Snmptrapd trapd("exactEngineID " + hex_of(receiver.data(), receiver.size()) + "\ncreateUser v3inf SHA -l " +
                  localized_key("shapass-1", box, 20) + " DES -l " + localized_key("despass-12", box, 16) +
                  "\nauthUser log v3inf priv\n");
  ASSERT_TRUE(trapd.started()) << trapd.program.output();
  const uint16_t telnet = hw::testing::test_port(), snmp = hw::testing::test_port();
  BoxRun run(appmgr::test::default_box(telnet), {}, appmgr::test::Output::files, root);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << run.box_log();
  for (const char* mode : {"communities", "users", "v3users"})
    ASSERT_EQ(session(mode, telnet), "OK\n") << mode << run.box_log();
  ASSERT_EQ(session("enable", telnet, snmp), "OK\n") << run.box_log();
  ASSERT_TRUE(eventually([&] { return run.box_log().find(served(snmp)) != std::string::npos; }, 60)) << run.box_log();

  const std::string users = "1.3.6.1.6.3.15.1.2.2.1", v3inf = index_of(receiver) + index_of(octets_of("v3inf"));
  const std::string clone = users + ".4" + v3inf + " o " + users + ".3" + index_of(box) + index_of(octets_of("v3sha"));
  const std::string made = net_snmp_v3("snmpset", kV3Sha, snmp, clone + " " + users + ".13" + v3inf + " i 4");
  ASSERT_NE(made.find("= INTEGER: 4"), std::string::npos) << made;
  DroppingRelay relay(trapd.port);
  ASSERT_NE(relay.port(), 0);
  char port[5];
  std::snprintf(port, sizeof port, "%04X", unsigned(relay.port()));
  // The rows "inf" (to snmptrapd through the relay, time-out 3 s, 2
  // retries, tag "inf"),
  // "pinf" (SNMPv3, USM, v3inf at authPriv) and "ninf" (tag "inf", inform).
  const std::string address = "x 7F000001" + std::string(port);
  for (const std::string& row :
       {set_row(
            kTargetEntry, ".105.110.102",
            {{2, "o 1.3.6.1.6.1.1"}, {3, address}, {4, "i 300"}, {5, "i 2"}, {6, "s inf"}, {7, "s pinf"}, {9, "i 4"}}),
        set_row(kParams, ".112.105.110.102", {{2, "i 3"}, {3, "i 3"}, {4, "s v3inf"}, {5, "i 3"}, {7, "i 4"}}),
        set_row(kNotify, ".110.105.110.102", {{2, "s inf"}, {3, "i 2"}, {5, "i 4"}})}) {
    const std::string set = net_snmp("snmpset", "c-rw", snmp, row);
    EXPECT_EQ(set.find("Error"), std::string::npos) << row << "\n" << set;
  }
  ASSERT_EQ(session("traps-on", telnet), "OK\n") << run.box_log();
  const auto printed = [&] { return trapd.program.output() + run.box_log(); };
  EXPECT_TRUE(trapd.program.waitFor("= OID: .1.3.6.1.6.3.1.1.5.1\n", std::chrono::seconds(60)) &&
              v2c_received(trapd.program.output(), ".1.3.6.1.6.3.1.1.5.1"))
      << printed();
  // Answered: past its time-out (3 s), the inform went once.
  const std::string to = " to 127.0.0.1:" + std::to_string(relay.port()) + " as SNMPv3: ";
  const std::string sent = "[trap] coldStart" + to;
  ASSERT_TRUE(eventually([&] { return run.box_log().find(sent) != std::string::npos; }, 30)) << printed();
  EXPECT_FALSE(eventually([&] { return run.box_log().find(sent) != run.box_log().rfind(sent); }, 5)) << printed();
  EXPECT_EQ(session("traps-sent", telnet, 1), "OK\n") << run.box_log();
  EXPECT_EQ(relay.passed().size(), 1u);

  // The first response to the authentication failure's inform lost: the
  // inform goes again after its time-out, with a new message ID, and is
  // answered (snmptrapd got both, as its output tells below).
  relay.arm();
  const std::string wrong = "snmpget -v2c -c wrong -r 0 -t 1 -m '' 127.0.0.1:" + std::to_string(snmp) + " " + kSysDescr;
  output_of(wrong);
  const std::string failure = "[trap] authenticationFailure" + to;
  EXPECT_TRUE(eventually([&] { return times(run.box_log(), failure) == 2 && relay.passed().size() == 2; }, 60))
      << printed();
  EXPECT_FALSE(eventually([&] { return times(run.box_log(), failure) > 2; }, 5)) << printed();
  ASSERT_EQ(relay.dropped().size(), 1u);
  ASSERT_EQ(relay.passed().size(), 2u);
  EXPECT_NE(relay.passed()[1], relay.dropped()[0]);
  EXPECT_NE(relay.passed()[1], relay.passed()[0]);

  // snmptrapd stopped (its output read to the end): the next authentication
  // failure gets retry count + 1 probes, a time-out apart, then silence.
  trapd.program.stop();
  EXPECT_EQ(times(trapd.program.output(), "= OID: .1.3.6.1.6.3.1.1.5.5\n"), 2u) << printed();
  const std::string probe = "[trap] authenticationFailure's probe" + to;
  const size_t probed = times(run.box_log(), probe);
  output_of(wrong);
  const auto probes = [&] { return times(run.box_log(), probe) - probed; };
  EXPECT_TRUE(eventually([&] { return probes() == 3; }, 60)) << run.box_log();
  EXPECT_FALSE(eventually([&] { return probes() > 3; }, 5)) << run.box_log();
  EXPECT_EQ(times(run.box_log(), failure), 2u) << "no inform without an engine";
  EXPECT_EQ(run.stop(30), 0);
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
