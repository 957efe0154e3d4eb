// The master agent's classifier policy in the running box with real
// traffic: host A pings host B through the NP model (forwarded_hosts.h);
// an access list of the management vRouter that denies ICMP from A, bound
// inbound on A's port through the broker, reaches the NPs through strata's
// IP layer and the master's policy module in one batched download, and the
// model drops the pings it would forward until the binding goes and the
// next download leaves the rule out. The master's statistics (4840) show
// each download's id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "forwarded_hosts.h"
#include "rows_client_steps.h"
#include "test_modules.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The download ids of a 4840 answer as the client logs it: completed,
// failed, started, next; -1 each when the answer is not one.
struct DownloadIds {
  long completed = -1, failed = -1, started = -1, next = -1;
};
DownloadIds ids_of(const std::string& answer) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex(R"(status 0 completed (\d+) failed (\d+) started (\d+) next (\d+))")))
    return {};
  return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

TEST(AnvilPolicyBox, AnAccessListDenyingThePeersIcmpStopsItsPingsThroughTheModelUntilItIsUnbound) {
  if (::geteuid() != 0) GTEST_SKIP() << "the namespaces and the ports' TAPs need root";
  hal::test::ForwardedHosts hosts("pb");
  BoxRun box(appmgr::test::default_box() + hal::test::probe_module() + hosts.profile() +
             hal::test::card0_module("policy_rows_client", "8M", POLICY_ROWS_CLIENT_PROGRAM));
  const auto ring = [&] { return box.volume_file(0, "ring.txt"); };
  ASSERT_EQ(hosts.setUp(box), "") << ring();
  hal::test::RowsClientSteps client(box, "policy_rows.log");
  ASSERT_TRUE(eventually([&] { return client.rows().find("policyRows up\n") != std::string::npos; }, 60))
      << box.stderr_text();
  const auto pings = [&] { return hosts.a.run("ping -c 3 -i 0.2 -W 2 -q 10.9.0.2 >/dev/null") == 0; };
  ASSERT_TRUE(eventually(pings, 30)) << "the model forwards A's pings to B: " << ring();
  const DownloadIds before = ids_of(client.answer("ids"));
  ASSERT_GE(before.completed, 0) << client.rows();

  // The binding turns active once the NPs completed the download that took
  // the list; from then on A's echoes die in NP 2.
  const std::string denied = client.answer("deny");
  EXPECT_EQ(denied, "2 rules 0 0 bind 0 state [active]") << client.rows() << ring();
  const DownloadIds withList = ids_of(client.answer("ids"));
  EXPECT_GT(withList.completed, before.completed) << "a download took the list";
  EXPECT_EQ(withList.completed, withList.started) << "every NP answered the last one started";
  EXPECT_EQ(withList.next, withList.completed + 1);
  EXPECT_EQ(withList.failed, before.failed) << "none failed";
  EXPECT_NE(hosts.a.run("ping -c 3 -i 0.2 -W 1 -q 10.9.0.2 >/dev/null"), 0) << "denied by the list";

  // Unbound, the rule leaves the NPs with the next download.
  EXPECT_EQ(client.answer("allow"), "4 unbind 0 state") << client.rows();
  EXPECT_TRUE(eventually(pings, 60)) << "A's pings pass again: " << ring();
  const DownloadIds after = ids_of(client.answer("ids"));
  EXPECT_GT(after.completed, withList.completed) << "a download left the rule out";
  EXPECT_EQ(after.next, after.completed + 1);
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
