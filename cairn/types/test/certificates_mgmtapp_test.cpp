// The key-pair types in a management application: the key pairs the broker
// serves as choices, and the closed list of a certificate request's key.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "broker_iterator.h"
#include "provisioning.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/tesseraCert.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

using Texts = std::vector<std::string>;

// The vSwitch number sits above the low eight bits of the sub-realm, so vSwitch 1 is 256 with the
// low bits zero.
constexpr uint32_t kVSwitch = 1u << 8;

// Certificate requests name the RSA key pair they are made for; the key
// pairs are a closed list there.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;
const uint8_t stored[] = {0};
// The order fixes the field numbers: keyPair is field 1, the number the tests pass to haveChoices,
// isExtended and htmlControl.
const field_properties request_fields[] = {
    {kKey, "request", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {FIELD_CREATABLE | FIELD_REQUIRED, "keyPair", nullptr, "", &smdb_type_rsaCert_instance, nullptr, nullptr},
};
// One key field and one value field, matching request_fields. In the flags the shift binds tighter
// than the bitwise or, so only the virtualization level is moved to its place.
table_properties request_record{{1, 1, 0, 0},
                                TABLE_CREATABLE | TABLE_BIT19 | uint32_t(Virtualization::vSwitch) << TABLE_LEVEL_SHIFT,
                                0,
                                0,
                                "TESSERA_sslcsr",
                                "",
                                request_fields,
                                nullptr,
                                stored,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};
smdb_table TESSERA_sslcsr(request_record);

// Kept outside the fixture because through_broker is a plain function and can capture nothing. It
// is zero until serve has started the broker.
ose::PROCESS broker_pid = 0;

// Reads broker_pid at the time of the call, so an iterator made before serve sets it would be
// given process 0. The caller takes over the new iterator; the tests hold it in a refp.
smdb_iterator* through_broker(cairn_env* env, smdb_table& table) {
  return new test::broker_iterator(table, env, broker_pid);
}

refp<cairn_env> vSwitch_env() {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  env->subRealm = kVSwitch;
  return env;
}

// The key pairs live in a broker process, and the tests reach them through iterators that talk to
// it, so the types are tried as a management application uses them.
class MgmtKeyPairs : public test::AgentTest {
 protected:
  // Runs `body` with the broker serving the key pairs a (rsa, certified),
  // b (rsa, uncertified), c (dsa, uncertified) and d (rsa, certified) of
  // vSwitch 1.
  void serve(const std::function<void()>& body) {
    run([&] {
      test::FakeTable& pairs = broker.declare("tessera_keypairs", 1, true, Virtualization::vSwitch);
      // The broker's table takes the id of test::tessera_keypairs, the table object through which
      // the rows are created below.
      pairs.id = test::tessera_keypairs.id();
      pairs.named = pairs.byName = true;
      pairs.high = 100;
      // The order matters: the pid is read from the started broker, and the hook that uses it is
      // installed before the first iterator is made.
      broker.start();
      broker_pid = broker.pid();
      smdb_table::defaultMakeIterator = through_broker;
      const Texts rows[] = {{"a", "rsa", "certifiedPair"},
                            {"b", "rsa", "uncertifiedPair"},
                            {"c", "dsa", "uncertifiedPair"},
                            {"d", "rsa", "certifiedPair"}};
      // Every row gets an environment and iterator of its own, and its fields are filled before
      // create. A failure is reported without stopping, so body still runs.
      for (const Texts& row : rows) {
        refp<cairn_env> env = vSwitch_env();
        refp<smdb_iterator> it = test::tessera_keypairs.makeIterator(env.get());
        for (unsigned fx = 0; fx < row.size(); ++fx) EXPECT_TRUE(it->row().fromString(fx, row[fx]));
        EXPECT_TRUE(it->create()) << row[0] << ": " << it->getErrorText(false);
      }
      body();
      // The hook is global, so it is cleared to keep later tests from making iterators for this
      // broker. A failed assertion inside body returns only from body, so this line is still
      // reached.
      smdb_table::defaultMakeIterator = nullptr;
    });
  }
};

TEST_F(MgmtKeyPairs, ChoicesAreTheKeyPairsTheBrokerServes) {
  serve([] {
    refp<cairn_env> env = vSwitch_env();
    refp<smdb_iterator> request = TESSERA_sslcsr.makeIterator(env.get());
    // An rsa pair is offered only when certified, which leaves out b, while the uncertified dsa
    // pair c is offered. With the prefix "a" the list goes on after that row, leaving d.
    const struct {
      smdb_type* type;
      const char* prefix;
      Texts choices;
    } cases[] = {
        {&smdb_type_rsaCert_instance, "", {"a", "d"}},
        {&smdb_type_rsaCert_instance, "a", {"d"}},
        {&smdb_type_dsaCert_instance, "", {"c"}},
    };
    for (const auto& c : cases) {
      Texts choices, helps;
      // The request's iterator carries the environment of vSwitch 1, where the key pairs were
      // created.
      EXPECT_TRUE(c.type->haveChoices(c.prefix, choices, helps, request.get(), 1, token::help)) << c.prefix;
      EXPECT_EQ(choices, c.choices) << c.prefix;
    }
  });
}

TEST_F(MgmtKeyPairs, ARequestsKeyPairIsAClosedListOfTheRsaKeyPairs) {
  serve([] {
    refp<cairn_env> env = vSwitch_env();
    refp<smdb_iterator> request = TESSERA_sslcsr.makeIterator(env.get());
    // Not extended means that the field takes one of the listed values and no free text; the
    // control below has to agree.
    EXPECT_FALSE(smdb_type_rsaCert_instance.isExtended(TESSERA_sslcsr, 1));
    std::ostringstream os;
    smdb_type_rsaCert_instance.htmlControl(1, request.get(), os, "keyPair", nullptr, nullptr);
    const std::string html = os.str();
    EXPECT_NE(html.find("<SELECT"), std::string::npos) << html;
    // The brackets around the letter tie the match to an element's whole text, so an "a" inside a
    // tag or attribute does not count.
    for (const char* offered : {">a<", ">d<"}) EXPECT_NE(html.find(offered), std::string::npos) << html;
    // Neither the uncertified nor the dsa pair may appear, nor the escaped placeholder entry that
    // would stand for free text.
    for (const char* refused : {">b<", ">c<", "&lt;text&gt;"}) EXPECT_EQ(html.find(refused), std::string::npos) << html;
  });
}

}  // namespace
}  // namespace cairn
