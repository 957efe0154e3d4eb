// The MIB tree's printed keys against net-snmp: snmptranslate -On prints
// each registered identifier of the tests' unit as the tree prints it.

#include <gtest/gtest.h>

#include <string>

#include "cairn/snmp/mib/mib.h"
#include "net_snmp_peer.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;

TEST(SnmpMibPeer, SnmptranslatePrintsTheRegisteredIdentifiersAsTheTreeDoes) {
  if (const std::string m = missing({"snmptranslate"}); !m.empty()) GTEST_SKIP() << m;
  ASSERT_NE(MIB, nullptr) << "the tests' unit registered its records";
  TempDir dir;
  unsigned checked = 0;
  for (auto en = Enumerator<mibObject>(MIB->getEnumerator()); en.element(); en.next()) {
    const std::string key = printed(en.element()->key);
    Program translate({"snmptranslate", "-On", "-m", "", key.substr(1)}, netSnmpEnvironment(dir.path()));
    ASSERT_EQ(translate.wait(20s), 0) << translate.output();
    // The last line: the first run of a tool may note the persistent
    // directory it created.
    std::string out = translate.output();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), key);
    ++checked;
  }
  EXPECT_EQ(checked, 6u);
}

}  // namespace
}  // namespace cairn
