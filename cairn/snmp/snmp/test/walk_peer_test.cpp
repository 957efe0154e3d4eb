// The command responder, the trap handler and the response handler against
// net-snmp's tools: their requests come in on a socket of the socket client
// library, run through the community models and the applications over the
// MIB groups' test tables (registered in the tree, served by their owners
// over the real broker), and the answers are what the tools print.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/snmp/applications.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "community_driver.h"
#include "group_fixture.h"
#include "kslsock_standin.h"
#include "net_snmp_peer.h"
#include "security_tables.h"
#include "v3_messages.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;

const std::string kEnterprise = ".1.3.6.1.4.1.32473";
const std::string kTables = kEnterprise + ".11";

std::string indexKey(int32_t index) {
  char key[16];
  // Flipping the sign bit makes the text sort as the signed numbers do: 1 becomes "80000001" and
  // -1 becomes "7fffffff", which comes first. The fixed eight digits keep the order of text and
  // number the same.
  std::snprintf(key, sizeof key, "%08x", uint32_t(index) ^ 0x80000000u);
  return key;
}

// What a tool printed without the lines of its own set-up ("Created
// directory: ...").
std::string printedLines(const std::string& output) {
  // Each run of a tool has a new directory as its home, so such lines would differ between two
  // runs that are otherwise equal and spoil the comparison of their outputs.
  std::istringstream lines(output);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Created directory", 0) != 0) kept += line + "\n";
  return kept;
}

// The numeric names of the lines a walk printed ("<name> = ..."), and its
// last line.
struct Walk {
  std::vector<std::string> names;
  std::string last;
};
Walk walked(const std::string& output) {
  Walk w;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // Taken before the filter below, so that it also holds the message that ends a walk, which is
    // not counted as a name.
    w.last = line;
    // The closing line of a v2c walk also has the form "<name> = ...", repeating the last name,
    // and must be left out or that name would appear twice.
    if (line.rfind(kTables, 0) == 0 && line.find(" = ") != std::string::npos &&
        line.find("No more variables") == std::string::npos)
      w.names.push_back(line.substr(0, line.find(" = ")));
  }
  return w;
}

struct Calls {
  std::vector<int> statuses;
  std::vector<unsigned char> types;
};
// A call-out is a plain function with no object behind it, so what it saw is kept in a global. The
// fixture's constructor clears it, and a test that expects a second round clears it again.
Calls calls;
void record(int status, int, snmpPdu* pdu, const void*) {
  calls.statuses.push_back(status);
  // A call-out may come without a PDU; type 0 is recorded then, so both lists keep the same
  // length.
  calls.types.push_back(pdu ? pdu->type : 0);
}

class SnmpWalkPeer : public GroupOwnersTest {
 protected:
  SnmpWalkPeer() {
    // The peers are real programs that count their time-outs in real time.
    realClock = true;
    calls = {};
  }
  // Runs after a failed assertion too, so sockets a test left open do not reach the next one.
  ~SnmpWalkPeer() override { kosInetApi::test::kslsock_close_all(); }

  // The body with the broker, the socket service, the agent, the
  // community "good" and the tables' rows: the scalars, rows 1 to 3 of the
  // row-creation table, rows "a" and "bc" of the named table.
  // With `v3Users`, also the engine and the users of test/v3_messages.h.
  // Every user is of the box's shared vRouter, as a user of no vRouter
  // reaches no table.
  void withAgent(const std::function<void()>& body, bool v3Users = false) {
    withOwners([&] {
      kosInetApi::test::start_kslsock(0);
      AgentStandIn standIn;
      SecurityTables owners;
      // Points at a local of this lambda, so `security` may be used only from within the body.
      security = &owners;
      owners.communities.table->add({"1", "good", ""});
      // A fatal assertion here leaves the lambda before body() is called: a test does not run over
      // tables that are half set up.
      ASSERT_TRUE(SecurityTables::addSharedVRouter());
      ASSERT_TRUE(SecurityTables::addUser({"good"}));
      // 1 << 40 needs more than 32 bits, so the walk can show that the counter is not cut: it must
      // print 1099511627776.
      scalars->rows[""] = {"hello", 1ull << 40, 7, true, true};
      for (int i = 1; i <= 3; ++i)
        rowStatus->rows[indexKey(i)] = {"r" + std::to_string(i), uint64_t(i), uint32_t(10 * i), true, true};
      named->rows["a"] = {"first", 1, 1, true, true};
      named->rows["bc"] = {"second", 2, 2, true, true};
      ASSERT_TRUE(!v3Users || v3::addUsers(standIn, owners));
      body();
    });
  }

  // Runs the tool against the driver's command responder and trap handler
  // in the notification process; the tool's output.
  std::string exchange(std::vector<std::string> argv, const std::vector<std::string>& objects) {
    // Filled in by reference, as the body runs in another process and returns nothing. It stays
    // empty when an assertion in there ends the body early.
    std::string output;
    inTrapProcess([&] {
      CommunityDriver driver;
      ASSERT_NE(driver.port(), 0);
      snmpAppRequestHandler responder(driver.engine());
      snmpAppTrapHandler traps(driver.engine());
      // One responder serves the four request types, while notifications go to a handler of their
      // own. Both are locals and are registered by address, so they are declared after the driver
      // and used only while it serves.
      for (unsigned char type : {GET_REQ_MSG, GETNEXT_REQ_MSG, GETBULK_REQ_MSG, SET_REQ_MSG})
        driver.engine().app.Register(type, &responder);
      driver.engine().app.Register(TRP2_REQ_MSG, &traps);
      // The 4 is the length of "good", passed apart from the text.
      traps.RegisterCallOut("good", 4, record);
      TempDir dir;
      // The options and the target come first and the objects last, the order in which the
      // net-snmp tools read their arguments. -r0 turns off retries, so one request is sent once
      // and a lost answer shows as a time-out of two seconds.
      argv.insert(argv.end(), {"-r0", "-t2", "-m", "", "-On", "udp:127.0.0.1:" + std::to_string(driver.port())});
      argv.insert(argv.end(), objects.begin(), objects.end());
      Program tool(argv, netSnmpEnvironment(dir.path()));
      // wait(0ms) only polls: it is negative while the tool runs. The driver keeps serving until
      // the tool exits or ten seconds are over; the longer wait after it collects the tool's exit
      // before the output is read.
      driver.serve([&] { return tool.wait(0ms) >= 0; }, 10000ms);
      tool.wait(20s);
      output = tool.output();
    });
    settle();
    return output;
  }
  // The same against the agent's engine, each datagram through its inbound
  // packet flow.
  std::string throughEngine(std::vector<std::string> argv, const std::vector<std::string>& objects) {
    std::string output;
    inTrapProcess([&] {
      CommunityDriver driver;
      ASSERT_NE(driver.port(), 0);
      // No handlers are registered here, unlike in exchange: the engine brings its own. The driver
      // supplies the socket and the serving loop.
      snmpUdpEngine engine;
      TempDir dir;
      argv.insert(argv.end(), {"-r0", "-t2", "-m", "", "-On", "udp:127.0.0.1:" + std::to_string(driver.port())});
      argv.insert(argv.end(), objects.begin(), objects.end());
      Program tool(argv, netSnmpEnvironment(dir.path()));
      driver.serve(
          engine, [&] { return tool.wait(0ms) >= 0; }, 10000ms);
      tool.wait(20s);
      output = tool.output();
    });
    settle();
    return output;
  }
  // The security tables while withAgent's body runs.
  SecurityTables* security = nullptr;

  std::string get(const std::string& version, const std::string& name) {
    return exchange({"snmpget", version, "-c", "good"}, {name});
  }

  // The names of every visible column of every row, in order: the scalars,
  // the named table (columns 2-4), the row-creation table (columns 2-5).
  std::vector<std::string> everyVariable(bool v1) {
    // The list is in the order of the object identifiers, .1 then .3 then .5, and by column before
    // row, as a walk goes. It has 3 + 6 + 12 = 21 names; for v1, which has no 64-bit counters, one
    // column less in each table leaves 2 + 4 + 9 = 15.
    std::vector<std::string> all;
    for (unsigned c : {1u, 2u, 3u})
      if (!(v1 && c == 2)) all.push_back(kTables + ".1." + std::to_string(c) + ".0");
    for (unsigned c : {2u, 3u, 4u})
      if (!(v1 && c == 3))
        for (const char* instance : {".1.97", ".2.98.99"})
          all.push_back(kTables + ".3.1." + std::to_string(c) + instance);
    // An integer index is one number in the name, whereas the named table's text index above is
    // its length and then its bytes: "bc" is .2.98.99.
    for (unsigned c : {2u, 3u, 4u, 5u})
      if (!(v1 && c == 3))
        for (int row = 1; row <= 3; ++row)
          all.push_back(kTables + ".5.1." + std::to_string(c) + "." + std::to_string(row));
    return all;
  }
};

TEST_F(SnmpWalkPeer, WalksPrintEveryColumnInOrderAndEndCleanly) {
  if (const std::string m = missing({"snmpwalk", "snmpbulkwalk", "snmpgetnext"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    // The walk starts above the tables, so it must also find its way into the first one. The end
    // differs by version: v1 has only an error for it, which the tool prints as "End of MIB", and
    // v2c returns a value that says so.
    const std::string v1 = exchange({"snmpwalk", "-v1", "-c", "good"}, {kEnterprise});
    Walk w = walked(v1);
    EXPECT_EQ(w.names, everyVariable(true)) << v1;
    EXPECT_NE(v1.find("End of MIB"), std::string::npos) << v1;

    const std::string v2c = exchange({"snmpwalk", "-v2c", "-c", "good"}, {kEnterprise});
    w = walked(v2c);
    EXPECT_EQ(w.names, everyVariable(false)) << v2c;
    EXPECT_NE(w.last.find("No more variables left in this MIB View (It is past the end of the MIB tree)"),
              std::string::npos)
        << v2c;
    EXPECT_NE(v2c.find(kTables + ".5.1.2.2 = STRING: \"r2\""), std::string::npos) << v2c;
    EXPECT_NE(v2c.find(kTables + ".1.2.0 = Counter64: 1099511627776"), std::string::npos) << v2c;

    // With ten repetitions the 21 names cannot fit one response, so the walk also crosses from one
    // response, row and table to the next; the output must not show where.
    const std::string bulk = exchange({"snmpbulkwalk", "-v2c", "-Cr10", "-c", "good"}, {kEnterprise});
    EXPECT_EQ(printedLines(bulk), printedLines(v2c)) << "the same lines";

    const std::string last = exchange({"snmpgetnext", "-v2c", "-c", "good"}, {everyVariable(false).back()});
    EXPECT_NE(last.find("No more variables left in this MIB View"), std::string::npos) << last;
  });
}

TEST_F(SnmpWalkPeer, SetsChangeRowsAndCreateAndDestroyThem) {
  if (const std::string m = missing({"snmpset", "snmpget"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    const std::string row1 = kTables + ".5.1.2.1";
    std::string out = exchange({"snmpset", "-v2c", "-c", "good"}, {row1, "s", "renamed"});
    EXPECT_NE(out.find(row1 + " = STRING: \"renamed\""), std::string::npos) << out;
    // Looks at the owner's row and not at the tool's output, which proves that the set went
    // through the broker to the table.
    EXPECT_EQ(rowStatus->rows[indexKey(1)].label, "renamed");
    out = get("-v2c", row1);
    EXPECT_NE(out.find("STRING: \"renamed\""), std::string::npos) << out;

    // Two refusals, a column that cannot be written and an integer for a text column; the label
    // checked after them must be the one from the first set.
    out = exchange({"snmpset", "-v2c", "-c", "good"}, {kTables + ".5.1.3.1", "u", "5"});
    EXPECT_NE(out.find("notWritable"), std::string::npos) << out;
    out = exchange({"snmpset", "-v2c", "-c", "good"}, {row1, "i", "4"});
    EXPECT_NE(out.find("wrongType"), std::string::npos) << out;
    EXPECT_EQ(rowStatus->rows[indexKey(1)].label, "renamed");

    // createAndGo with the required columns.
    const std::string status7 = kTables + ".5.1.5.7", label7 = kTables + ".5.1.2.7";
    // Both columns travel in one request, so the row can be created complete. 4 is createAndGo in
    // the standard RowStatus, 5 is createAndWait, 1 is active and 6 is destroy.
    out = exchange({"snmpset", "-v2c", "-c", "good"}, {status7, "i", "4", label7, "s", "seven"});
    EXPECT_EQ(rowStatus->seen.creates, 1) << out;
    EXPECT_EQ(rowStatus->rows[indexKey(7)].label, "seven");

    // createAndWait, then the column, then active.
    const std::string status8 = kTables + ".5.1.5.8", label8 = kTables + ".5.1.2.8";
    // Three separate requests, each served by a new driver and a new responder, so what is known
    // of the unfinished row has to outlast the handler that took the first one.
    exchange({"snmpset", "-v2c", "-c", "good"}, {status8, "i", "5"});
    exchange({"snmpset", "-v2c", "-c", "good"}, {label8, "s", "eight"});
    out = exchange({"snmpset", "-v2c", "-c", "good"}, {status8, "i", "1"});
    EXPECT_EQ(rowStatus->seen.creates, 2) << out;
    EXPECT_EQ(rowStatus->rows[indexKey(8)].label, "eight") << out;

    out = exchange({"snmpset", "-v2c", "-c", "good"}, {status7, "i", "6"});
    // The row is gone from the owner's table, and the count of creates stays at 2: destroying one
    // does not pass through a create.
    EXPECT_EQ(rowStatus->rows.count(indexKey(7)), 0u) << out;
    EXPECT_EQ(rowStatus->seen.creates, 2) << "one create each time";
  });
}

TEST_F(SnmpWalkPeer, TrapsReachTheirCallOutAndInformsTheirAnswer) {
  if (const std::string m = missing({"snmptrap", "snmptrapd"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    exchange({"snmptrap", "-v2c", "-c", "good"}, {"", kEnterprise + ".99"});
    // The call-out's status tells the cases apart: 1 for a trap that arrived, and below 0 for an
    // inform that was answered and 2 for one that timed out.
    ASSERT_EQ(calls.statuses, std::vector<int>{1}) << "the trap under its community";
    EXPECT_EQ(calls.types[0], TRP2_REQ_MSG);

    calls = {};
    inTrapProcess([&] {
      CommunityDriver driver;
      ASSERT_NE(driver.port(), 0);
      snmpAppResponseHandler responses(driver.engine());
      driver.engine().app.Register(GET_RSP_MSG, &responses);
      TempDir dir;
      const uint16_t port = freeUdpPort();
      // snmptrapd drops notifications of a community it was not told to accept, so without this
      // line the inform would get no answer.
      const std::string config = dir.write("snmptrapd.conf", "authCommunity log good\n");
      auto trapd =
          std::make_unique<Program>(std::vector<std::string>{"snmptrapd", "-f", "-Lo", "-C", "-c", config, "-m", "",
                                                             "-On", "udp:127.0.0.1:" + std::to_string(port)},
                                    netSnmpEnvironment(dir.path()));
      // The inform may go only once the daemon is up; sent earlier, it could reach a port nobody
      // listens on.
      ASSERT_TRUE(trapd->waitFor("NET-SNMP version", 10s)) << trapd->output();
      // The result is not 0 when the inform was sent. The answer comes later, through the response
      // handler to `record`, and only while the driver serves.
      ASSERT_NE(driver.inform("good", 0x7F000001, port, record, 3000), 0u);
      driver.serve([&] { return !calls.statuses.empty(); }, 5000ms);
      EXPECT_EQ(calls.statuses, std::vector<int>{0}) << trapd->output();
      EXPECT_EQ(calls.types, std::vector<unsigned char>{GET_RSP_MSG});
      EXPECT_TRUE(trapd->waitFor(kEnterprise + ".99", 5s)) << "snmptrapd logged the inform\n" << trapd->output();

      // Ending the program leaves the port without a listener, so the next inform must run into
      // its time-out: 300 ms, well within the 3000 ms the driver serves.
      trapd.reset();  // stopped
      calls = {};
      ASSERT_NE(driver.inform("good", 0x7F000001, port, record, 300), 0u);
      driver.serve([&] { return !calls.statuses.empty(); }, 3000ms);
      EXPECT_EQ(calls.statuses, std::vector<int>{2}) << "the time-out";
    });
  });
}

// ---------------------------------------------------------------------------
// Every version through the agent's engine

using SnmpNetSnmpPeer = SnmpWalkPeer;

// The security options of the users of test/v3_messages.h.
std::vector<std::string> asUser(const std::string& level, const std::string& user,
                                const std::vector<std::string>& more = {}) {
  // The options come without the tool's name, which `with` puts in front, so the same user can be
  // tried with different tools.
  std::vector<std::string> argv = {"-v3", "-l", level, "-u", user};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}
const std::vector<std::string> kMD5 = {"-a", "MD5", "-A", v3::kPassword};
const std::vector<std::string> kSHA = {"-a", "SHA", "-A", v3::kPassword};
const std::vector<std::string> kSHAandDES = {"-a", "SHA", "-A", v3::kPassword, "-x", "DES", "-X", v3::kPassword};

std::vector<std::string> with(const char* tool, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

TEST_F(SnmpNetSnmpPeer, EveryVersionAndLevelReadsTheTables) {
  if (const std::string m = missing({"snmpget", "snmpwalk", "snmpbulkwalk"}); !m.empty()) GTEST_SKIP() << m;
  withAgent(
      [&] {
        const std::string scalar = kTables + ".1.1.0";
        const std::vector<std::vector<std::string>> options = {{"-v1", "-c", "good"},
                                                               {"-v2c", "-c", "good"},
                                                               asUser("noAuthNoPriv", "u0"),
                                                               asUser("authNoPriv", "u1", kMD5),
                                                               asUser("authNoPriv", "u2", kSHA),
                                                               asUser("authPriv", "u3", kSHAandDES)};
        for (const std::vector<std::string>& o : options) {
          SCOPED_TRACE(o[0] + " " + o.back());
          const std::string out = throughEngine(with("snmpget", o), {scalar});
          EXPECT_NE(out.find(scalar + " = STRING: \"hello\""), std::string::npos) << out;
        }
        // Walk and bulk walk go under different users and levels and must still print the same
        // lines: neither the protection of a message nor the way of walking changes what is seen.
        const std::string walk = throughEngine(with("snmpwalk", asUser("authPriv", "u3", kSHAandDES)), {kEnterprise});
        EXPECT_EQ(walked(walk).names, everyVariable(false)) << walk;
        const std::string bulk =
            throughEngine(with("snmpbulkwalk", asUser("authNoPriv", "u2", kSHA)), {"-Cr10", kEnterprise});
        EXPECT_EQ(printedLines(bulk), printedLines(walk)) << "the same lines";
      },
      true);
}

TEST_F(SnmpNetSnmpPeer, ASetUnderPrivacy) {
  if (const std::string m = missing({"snmpset"}); !m.empty()) GTEST_SKIP() << m;
  withAgent(
      [&] {
        const std::string row1 = kTables + ".5.1.2.1";
        const std::string out =
            throughEngine(with("snmpset", asUser("authPriv", "u3", kSHAandDES)), {row1, "s", "private"});
        EXPECT_NE(out.find(row1 + " = STRING: \"private\""), std::string::npos) << out;
        // The label in the owner's row shows that the value was decrypted correctly, beyond what
        // the tool printed.
        EXPECT_EQ(rowStatus->rows[indexKey(1)].label, "private");
      },
      true);
}

TEST_F(SnmpNetSnmpPeer, RefusalsAsTheToolsPrintThem) {
  if (const std::string m = missing({"snmpget"}); !m.empty()) GTEST_SKIP() << m;
  withAgent(
      [&] {
        struct Case {
          const char* what;
          std::vector<std::string> options;
          const char* printed;
        };
        // The two wrong passwords fail at different steps: with a correct authentication password
        // the message passes that check and fails at decryption. The last two cases use a level
        // below and a level above what the user is set up for, and both are refused.
        const Case cases[] = {
            {"a wrong password", asUser("authNoPriv", "u1", {"-a", "MD5", "-A", "maplesirup"}),
             "Authentication failure (incorrect password, community or key)"},
            {"a wrong privacy password",
             asUser("authPriv", "u3", {"-a", "SHA", "-A", v3::kPassword, "-x", "DES", "-X", "maplesirup"}),
             "Decryption error"},
            {"an unknown user", asUser("authNoPriv", "nobody", kMD5), "Unknown user name"},
            {"an authPriv user at authNoPriv", asUser("authNoPriv", "u3", kSHA), "Unsupported security level"},
            {"a noAuthNoPriv user at authNoPriv", asUser("authNoPriv", "u0", kMD5), "Unsupported security level"},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.what);
          const std::string out = throughEngine(with("snmpget", c.options), {kTables + ".1.1.0"});
          EXPECT_NE(out.find(c.printed), std::string::npos) << out;
          // A refusal must not carry the value, whatever else the tool prints.
          EXPECT_EQ(out.find("hello"), std::string::npos) << out;
        }
      },
      true);
}

// A context name reaches the owner of a table of each vRouter that
// registered in the vSwitch and vRouter it names, and only that one;
// without it the request reaches the owner of the agent's own vRouter. A
// vSwitchOperator of s1 naming s2 reaches none of s2's rows: its own
// vSwitch stays in the request, and the core refuses the other.
TEST_F(SnmpNetSnmpPeer, TheContextNameScopesTheRequestToItsVSwitchAndVRouter) {
  if (const std::string m = missing({"snmpwalk"}); !m.empty()) GTEST_SKIP() << m;
  static const unsigned int scopedOid[] = {1, 3, 6, 1, 4, 1, 32473, 11, 7, 1};
  // The size is in bytes, not in numbers: ten of four bytes each make 40. Identifier and group are
  // static because they are handed over by address.
  static const snmpRegisterMibGroup scopedGroup = {scopedOid, sizeof scopedOid, snmpTableGroup::mkGroup,
                                                   &snmp_groupScopedProp, nullptr};
  // Done before withAgent, so that the group is in the tree by the time the agent and the owners
  // start.
  snmpRegisterMibObj(&scopedGroup);
  withAgent(
      [&] {
        ASSERT_TRUE(SecurityTables::addVSwitch("s1", 1, "r1", 2));
        // The broker tells the vRouters of a table of each vRouter apart by
        // their numbers alone: s2's r1 is number 3.
        ASSERT_TRUE(SecurityTables::addVSwitch("s2", 2, "r1", 3));
        // "op": a vSwitchOperator of s1/r1 without authentication.
        security->usmUsers.table->add({v3::kEngine, "op", {}, {}, {}, {}});
        UserRow op{"op"};
        op.method = kUsmMethod;
        op.profile = 4;
        op.vrouter = "s1:r1";
        ASSERT_TRUE(SecurityTables::addUser(op));

        OwnerOf<ScopedOwner> own("scopedOwner");
        own.table->rows["a"] = {"own row", 1, 1, true, true};
        // The owner's place is packed as the vSwitch's number in the upper byte and the vRouter's
        // in the lower: 1 << 8 | 2 is 258 for s1 and r1, and 2 << 8 | 3 is 515 for s2 and its r1.
        // The numbers must match those given to addVSwitch.
        OwnerOf<ScopedOwner> s1r1("scopedOwnerS1R1", 1 << 8 | 2);
        s1r1.table->rows["y"] = {"s1 r1 row", 2, 2, true, true};
        OwnerOf<ScopedOwner> s2r1("scopedOwnerS2R1", 2 << 8 | 3);
        s2r1.table->rows["z"] = {"s2 r1 row", 3, 3, true, true};
        const std::string labels = kTables + ".7.1.2";
        struct Case {
          const char* user;
          const char* context;  // null: none
          const char* row;      // the one row printed; null: none
          ScopedOwner* asked;   // the one owner asked; null: none
        };
        const Case cases[] = {
            {"u0", "vswitch=s1 vrouter=r1", ".1.121 = STRING: \"s1 r1 row\"", s1r1.table.get()},
            {"u0", "VSWITCH=s2 VROUTER=r1", ".1.122 = STRING: \"s2 r1 row\"", s2r1.table.get()},
            {"u0", nullptr, ".1.97 = STRING: \"own row\"", own.table.get()},
            {"op", "vswitch=s1 vrouter=r1", ".1.121 = STRING: \"s1 r1 row\"", s1r1.table.get()},
            {"op", "vswitch=s2 vrouter=r1", nullptr, nullptr},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.user) + " " + (c.context ? c.context : "no context"));
          // The owners count over the whole test, so each case compares with the counts from
          // before its own walk.
          const int nexts[] = {own.table->seen.nexts, s1r1.table->seen.nexts, s2r1.table->seen.nexts};
          std::vector<std::string> context;
          if (c.context) context = {"-n", c.context};
          const std::string out = throughEngine(with("snmpwalk", asUser("noAuthNoPriv", c.user, context)), {labels});
          int rows = 0;
          // Counts which of the three labels were printed, so a row of another vRouter beside the
          // expected one fails the case as well.
          for (const char* row : {"own row", "s1 r1 row", "s2 r1 row"}) rows += out.find(row) != std::string::npos;
          EXPECT_EQ(rows, c.row ? 1 : 0) << out;
          if (c.row) {
            EXPECT_NE(out.find(labels + c.row), std::string::npos) << out;
          }
          const ScopedOwner* owners[] = {own.table.get(), s1r1.table.get(), s2r1.table.get()};
          for (int o = 0; o < 3; ++o) {
            // An owner must have been asked exactly when it is the expected one. With a null
            // `asked` the right side is false for all three, so the refused request may reach none
            // of them, not even the operator's own.
            EXPECT_EQ(owners[o]->seen.nexts > nexts[o], owners[o] == c.asked) << "owner " << o;
          }
        }
      },
      true);
}

}  // namespace
}  // namespace cairn::test
