// Shared vRouters against the provisioned appliance: names parsed and
// resolved by kind, indexes named, and the vRouter choices.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_cdb.h"
#include "ose/test_kernel.h"
#include "provisioned.h"
#include "provisioning.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/sharedVRouters.h"

namespace cairn {
namespace {

using test::vRouterRefs;

// Tests vRouter names of the form "vSwitch:vRouter" and their indexes, with the vSwitch number
// above the vRouter's low byte, over the provisioned rows. Parsing, lookups in both directions,
// the choices offered and the selection of a vRouter in a request environment run through this
// wrapper, since they depend on those rows. Splitting a name is plain string work and runs without
// a store.
void provisioned(const std::function<void()>& body) { test::with_store(body, true); }

struct Parsed {
  bool accepted;
  uint32_t index;
};

// The value is read back as a NamedIndex, so the type passed must be one of that family. The index
// is returned for a refused text too, but callers should look at it just when the text was
// accepted.
Parsed parse(smdb_type& type, const std::string& text) {
  smdb_type_auto_ptr v(type);
  const bool accepted = type.fromString(v.get(), text);
  return {accepted, smdb_type_NamedIndex_class::constValueOf(v.get()).index()};
}

TEST(SharedVRouters, NamesByKind) {
  provisioned([] {
    smdb_type* kinds[] = {&smdb_type_sharedVRouters_instance, &smdb_type_vRouter_instance,
                          &smdb_type_existingVRouter_instance, &smdb_type_paddedVRouter_instance,
                          &smdb_type_paddedExistingVRouter_instance};
    struct Case {
      const char* text;
      bool accepted[5];  // by the five kinds in the order above
      uint32_t index;    // when accepted
    };
    const uint32_t kNone = NamedIndex::kNoIndex;
    // The index of vs1:vr2 is 2 << 8 | 5 = 517. A well-formed name without a row is accepted
    // without an index, except by the two existing kinds, which refuse it. The shared kind alone
    // refuses system:management. An empty half such as "vs1:" still parses as a name here,
    // although splitSubAndRealmNames refuses it.
    const Case cases[] = {
        {"vs1:vr2", {true, true, true, true, true}, 2u << 8 | 5},
        {"tenant1:default", {true, true, true, true, true}, 1u << 8 | 2},
        {"vs1:nosuch", {true, true, false, true, false}, kNone},
        {"system:management", {false, true, true, true, true}, 1},
        {"vs1", {false, false, false, false, false}, kNone},
        {"vs1:vr 2", {false, false, false, false, false}, kNone},
        {"vs1:vr@2", {false, false, false, false, false}, kNone},
        {"vs1:", {true, true, false, true, false}, kNone},
        {":vr2", {true, true, false, true, false}, kNone},
        {"", {false, false, false, false, false}, kNone},
    };
    for (const Case& c : cases) {
      for (int k = 0; k < 5; ++k) {
        const Parsed p = parse(*kinds[k], c.text);
        EXPECT_EQ(p.accepted, c.accepted[k]) << c.text << " kind " << k;
        if (p.accepted) {
          EXPECT_EQ(p.index, c.index) << c.text << " kind " << k;
        }
      }
    }
  });
}

TEST(SharedVRouters, TheIndexOfANamedVRouter) {
  provisioned([] {
    test::row_op refs = test::keyed_row(vRouterRefs, 1u << 8 | 2, {"r1"});
    auto& type = static_cast<smdb_type_NamedIndex_class&>(smdb_type_vRouter_instance);
    void* field = refs->row().value(2);
    NamedIndex& value = smdb_type_NamedIndex_class::valueOf(field);
    value.setIndex(2u << 8 | 5);
    EXPECT_TRUE(type.lookupName(field, *refs.it));
    EXPECT_STREQ(value.name(), "vs1:vr2");
    // Finding the name clears the index, so the value holds one or the other until lookupIndex
    // resolves the name again.
    EXPECT_EQ(value.index(), NamedIndex::kNoIndex);
    EXPECT_TRUE(type.lookupIndex(field, *refs.it));
    EXPECT_EQ(value.index(), 2u << 8 | 5);
    // Only the vRouter byte is compared.
    value.setIndex(7u << 8 | 3);
    // vSwitch 7 is not provisioned, yet the low byte 3 is enough to find web, and the name found
    // carries web's real vSwitch.
    EXPECT_TRUE(type.lookupName(field, *refs.it));
    EXPECT_STREQ(value.name(), "tenant1:web");
    value.setIndex(9);
    // No provisioned vRouter has the number 9.
    EXPECT_FALSE(type.lookupName(field, *refs.it));
    // The request's context is as it was.
    EXPECT_EQ(refs.env->subRealm, 1u << 8 | 2);
    // Nothing is assigned or released.
    EXPECT_TRUE(type.assignIndex(field, *refs.it));
    EXPECT_TRUE(type.unassignIndex(field, *refs.it));
  });
}

TEST(SharedVRouters, Choices) {
  provisioned([] {
    struct Case {
      unsigned fx;          // the vRouter field asking
      const char* vSwitch;  // the row's "vSwitch" field
      std::vector<std::string> choices;
    };
    // The order is by name, not by creation: vr0 was created after vr2 but comes before it.
    const std::vector<std::string> all = {"system:management", "tenant1:default", "tenant1:web",
                                          "vs1:default",       "vs1:vr0",         "vs1:vr2"};
    const Case cases[] = {
        {2, "", all},
        {2, "vs1", {"vs1:default", "vs1:vr0", "vs1:vr2"}},
        // Shared mode offers every vSwitch's vRouters but none numbered 0.
        {3, "vs1", {"system:management", "tenant1:default", "tenant1:web", "vs1:default", "vs1:vr2"}},
    };
    for (const Case& c : cases) {
      // The second text fills field 1, the vSwitch name that narrows the choices of field 2 and
      // that field 3 disregards.
      test::row_op refs = test::keyed_row(vRouterRefs, 1u << 8 | 2, {"r1", c.vSwitch});
      std::vector<std::string> choices, helps;
      const smdb_type& type = *vRouterRefs.getFieldType(c.fx);
      EXPECT_TRUE(type.haveChoices("", choices, helps, refs.it.get(), c.fx, token::completion));
      EXPECT_EQ(choices, c.choices) << c.fx << " " << c.vSwitch;
      // Must stop the test on a mismatch, because the first element of both lists is read next.
      ASSERT_EQ(helps.size(), choices.size());
      const size_t colon = choices[0].find(':');
      // The help is the description stored in the vRouter's row, so "system:management" has
      // "management of system".
      EXPECT_EQ(helps[0], choices[0].substr(colon + 1) + " of " + choices[0].substr(0, colon));
      // The lists still hold the choices of the call before; a token that asks for none must empty
      // them as well as return false.
      EXPECT_FALSE(type.haveChoices("", choices, helps, refs.it.get(), c.fx, token::none));
      EXPECT_TRUE(choices.empty());
    }
  });
}

TEST(SharedVRouters, TheRequestEnvironmentSelectsOne) {
  provisioned([] {
    smdb_type_auto_ptr v(smdb_type_vRouter_instance);
    ASSERT_TRUE(smdb_type_vRouter_instance.fromString(v.get(), "vs1:vr2"));
    const NamedIndex& value = smdb_type_NamedIndex_class::constValueOf(v.get());
    refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
    // The high byte is set to show that selecting a vRouter replaces just the low 16 bits:
    // 0xAB000000 becomes 0xAB000205.
    env->subRealm = 0xAB000000;
    EXPECT_TRUE(env->set_subscriberRealm(value));
    EXPECT_EQ(env->subRealm, 0xAB000205u);
    EXPECT_EQ(env->vSwitchName, "vs1");
    EXPECT_EQ(env->vRouterName, "vr2");

    EXPECT_FALSE(env->set_subscriberRealm(NamedIndex()));
    // A value without an index is refused, but the environment still changes: its low 16 bits
    // become FFFF.
    EXPECT_EQ(env->subRealm, 0xAB00FFFFu);
    NamedIndex noColon;
    noColon.fromString("vs1");
    noColon.setIndex(0x0104);
    // A name without a colon can't be split, so the call returns false. The index 0x0104 is stored
    // all the same, and the two names stay those of the earlier successful call. After a false
    // return, the number and the names need not agree.
    EXPECT_FALSE(env->set_subscriberRealm(noColon));
    EXPECT_EQ(env->subRealm, 0xAB000104u);
    EXPECT_EQ(env->vSwitchName, "vs1");
    EXPECT_EQ(env->vRouterName, "vr2");
  });
}

TEST(SharedVRouters, SplittingNames) {
  struct Case {
    const char* text;
    bool split;
    const char* vSwitch;
    const char* vRouter;
  };
  // The split is at the first colon, so "a:b:c" leaves "b:c" as the vRouter. A missing colon, an
  // empty half or a null text gives false, with both outputs still empty.
  const Case cases[] = {{"vs1:vr2", true, "vs1", "vr2"}, {"a:b:c", true, "a", "b:c"}, {"vs1", false, "", ""},
                        {":vr", false, "", ""},          {"vs:", false, "", ""},      {nullptr, false, "", ""}};
  for (const Case& c : cases) {
    std::string vSwitch, vRouter;
    // Streaming a null character pointer is undefined, so the message substitutes a word for it.
    EXPECT_EQ(splitSubAndRealmNames(c.text, vSwitch, vRouter), c.split) << (c.text ? c.text : "null");
    EXPECT_EQ(vSwitch, c.vSwitch);
    EXPECT_EQ(vRouter, c.vRouter);
  }
}

}  // namespace
}  // namespace cairn
