// The key-pair and health-check profile types in the broker's build: the
// choices they read from the key-pair and profile tables, their texts and
// forms as named indexes, and their type objects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_cdb.h"
#include "provisioned.h"
#include "provisioning.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/shcHttp.h"
#include "cairn/types/tesseraCert.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::bytesOf;
using test::hex;
using test::keyPairRefs;
using Texts = std::vector<std::string>;

constexpr uint32_t kVSwitch = 1u << 8;
// The vRouter number goes into the low eight bits: vRouter 2 of vSwitch 1 is 256 + 2 = 258.
constexpr uint32_t kVRouter = kVSwitch | 2;

// Key pairs a to e of vSwitch 1 (indexes 0 to 4) and the health-check
// profiles web1, ping1 and web2 of its vRouter 2 (indexes 0 to 2).
void with_keys_and_profiles(const std::function<void()>& body) {
  test::with_store([&] {
    const Texts pairs[] = {{"a", "rsa", "certifiedPair"},
                           {"b", "rsa", "uncertifiedPair"},
                           {"c", "dsa", "uncertifiedPair"},
                           {"d", "rsa", "certifiedPair"},
                           {"e", "dsa", "csr"}};
    // The order of creation gives the indexes that kFormCases spells out: d is the fourth row, so
    // its saved form begins with 00000003. A row inserted in front would shift them.
    for (const Texts& pair : pairs)
      ASSERT_EQ(test::create_row(test::tessera_keypairs, kVSwitch, pair)->result(), CAIRN_SUCCESS) << pair[0];
    // Profiles belong to a vRouter, so they are created under kVRouter, while the key pairs above
    // belong to the vSwitch as a whole.
    for (const Texts& profile : {Texts{"web1", "HTTP"}, Texts{"ping1", "PING"}, Texts{"web2", "HTTP"}})
      ASSERT_EQ(test::create_row(test::ServerHealthCheckType, kVRouter, profile)->result(), CAIRN_SUCCESS)
          << profile[0];
    // Reached only when all rows exist, since a failed assertion above leaves the lambda.
    body();
  });
}

struct Offer {
  bool offered;
  Texts choices;
  Texts helps;
};

// Makes one haveChoices call for field 1 and returns its answer together with both lists, so that
// a test can compare the three at once.
Offer ask(const smdb_type& type, const std::string& prefix, const smdb_iterator* it,
          token::action action = token::completion) {
  // The lists start with an entry that belongs to no table. It must be gone afterwards, which
  // shows that these types clear the lists, also when they offer nothing.
  Offer o{false, {"stale"}, {"stale"}};
  o.offered = type.haveChoices(prefix, o.choices, o.helps, it, 1, action);
  return o;
}

// One walk over a table: the type, the row name it starts after, and the names expected from there
// on.
struct ChoiceCase {
  smdb_type* type;
  const char* prefix;
  Texts choices;
};

// The walk starts after the row the prefix names; the empty prefix, which
// the key refuses, starts at the first row.
const ChoiceCase kChoiceCases[] = {
    {&smdb_type_rsaCert_instance, "", {"a", "d"}},
    {&smdb_type_rsaCert_instance, "a", {"d"}},
    {&smdb_type_rsaCert_instance, "b", {"d"}},
    {&smdb_type_rsaCert_instance, "d", {}},
    {&smdb_type_dsaCert_instance, "", {"c"}},
    {&smdb_type_dsaCert_instance, "a", {"c"}},
    {&smdb_type_dsaCert_instance, "c", {}},
    {&smdb_type_shcHttp_instance, "", {"web1", "web2"}},
    {&smdb_type_shcHttp_instance, "ping1", {"web1", "web2"}},
    {&smdb_type_shcHttp_instance, "web1", {"web2"}},
    {&smdb_type_shcHttp_instance, "web2", {}},
};

// A row counts by algorithm and state together: rsaCert passes over the uncertified b, dsaCert
// takes the uncertified c but not e, which is only a csr. For shcHttp the PING profile ping1 is
// left out, though its name still serves as a starting point.
TEST(KeyPairChoices, TheRowsThatServeTheKind) {
  with_keys_and_profiles([] {
    // The asking row belongs to vRouter 2, yet it finds the key pairs of its vSwitch as well as
    // the profiles of its own vRouter.
    test::row_op refs = test::keyed_row(keyPairRefs, kVRouter, {"r1"});
    for (const ChoiceCase& c : kChoiceCases) {
      for (token::action action : {token::completion, token::help}) {
        // The kind name is a member of the named-index class, not of smdb_type, hence the cast; it
        // tells apart types that share the name "NamedIndex".
        SCOPED_TRACE(std::string(static_cast<smdb_type_NamedIndex_class*>(c.type)->kindName) + " after \"" + c.prefix +
                     "\", action " + std::to_string(action));
        const Offer o = ask(*c.type, c.prefix, refs.it.get(), action);
        // An empty list goes with the answer false: after "d" no rsa pair is left, so nothing is
        // offered.
        EXPECT_EQ(o.offered, !c.choices.empty());
        EXPECT_EQ(o.choices, c.choices);
        // The helps stay parallel to the choices, one empty text for each.
        EXPECT_EQ(o.helps, Texts(c.choices.size()));
      }
    }
  });
}

TEST(KeyPairChoices, NoneWithoutARequestOrAContext) {
  with_keys_and_profiles([] {
    test::row_op refs = test::keyed_row(keyPairRefs, kVRouter, {"r1"});
    // Key pairs and profiles are read in the context of the field's row: a
    // row of no vSwitch has none, and another vSwitch and vRouter has none
    // of these.
    smdb_iterator noEnvironment(keyPairRefs, nullptr);
    // The shift binds tighter than the bitwise or, so this is vRouter 3 of vSwitch 2, the number
    // 515.
    test::row_op elsewhere = test::keyed_row(keyPairRefs, 2u << 8 | 3, {"r1"});
    for (smdb_type* type : {&smdb_type_rsaCert_instance, &smdb_type_dsaCert_instance, &smdb_type_shcHttp_instance}) {
      // The five cases are, in order, the action none, the action usage, no iterator, an iterator
      // without an environment, and a row elsewhere. The first two use the row that does get
      // choices for completion and help, so only the action can be the reason.
      const Offer refused[] = {ask(*type, "", refs.it.get(), token::none), ask(*type, "", refs.it.get(), token::usage),
                               ask(*type, "", nullptr), ask(*type, "", &noEnvironment),
                               ask(*type, "", elsewhere.it.get())};
      for (const Offer& o : refused) {
        SCOPED_TRACE(std::string(static_cast<smdb_type_NamedIndex_class*>(type)->kindName) + " case " +
                     std::to_string(&o - refused));
        EXPECT_FALSE(o.offered);
        EXPECT_TRUE(o.choices.empty() && o.helps.empty());
      }
    }
  });
}

// Sixty-five characters, a name that is refused for its length. It must stay above kFormCases,
// which keeps a pointer to its characters and is initialized after it.
const std::string kLongName(65, 'w');

// The saved form is a four-byte index with the high byte first, then the name and a zero byte:
// web2 at index 2 is 00000002 77656232 00. A name without a row, such as newKey, carries FFFFFFFF,
// which lies above the largest index.
struct FormCase {
  smdb_type* type;
  const char* text;
  const char* bytes;  // null: the text is refused
  const char* saved;  // the saved and the signal form
};

const FormCase kFormCases[] = {
    {&smdb_type_rsaCert_instance, "d", "64", "00000003 64 00"},
    {&smdb_type_rsaCert_instance, "b", "62", "00000001 62 00"},  // any key pair of the table resolves
    {&smdb_type_dsaCert_instance, "c", "63", "00000002 63 00"},
    {&smdb_type_dsaCert_instance, "newKey", "6E65774B6579", "FFFFFFFF 6E65774B6579 00"},
    {&smdb_type_shcHttp_instance, "web2", "77656232", "00000002 77656232 00"},
    {&smdb_type_shcHttp_instance, "ping1", "70696E6731", "00000001 70696E6731 00"},
    {&smdb_type_rsaCert_instance, "a b", nullptr, nullptr},
    {&smdb_type_shcHttp_instance, kLongName.c_str(), nullptr, nullptr},
};

TEST(KeyPairTypes, TextsAndFormsAreNamedIndexes) {
  with_keys_and_profiles([] {
    test::row_op refs = test::keyed_row(keyPairRefs, kVRouter, {"r1"});
    const smdb_iterator& it = *refs.it;
    for (const FormCase& c : kFormCases) {
      SCOPED_TRACE(std::string(c.type->name()) + " " + c.text);
      smdb_type_auto_ptr v(*c.type);
      ASSERT_EQ(c.type->fromString(v.get(), c.text), c.bytes != nullptr);
      // A refused text leaves no value to encode, and its bytes and saved pointers are null.
      if (!c.bytes) continue;
      EXPECT_EQ(c.type->toString(v.get(), nullptr), c.text);
      // The byte form is the name alone, with neither index nor closing zero.
      EXPECT_EQ(bytesOf(c.type->toBytes(v.get())), hex(c.bytes));
      EXPECT_EQ(bytesOf(c.type->toCDB(v.get(), it)), hex(c.saved));
      EXPECT_EQ(bytesOf(c.type->toSignal(v.get(), it)), hex(c.saved));
      // A received index alone brings its name back.
      if (smdb_type_NamedIndex_class::constValueOf(v.get()).hasIndex()) {
        // Cuts the form down to the index and an empty name: 00000003 64 00 becomes 00000003 00,
        // and reading it must find "d" in the table. newKey has no index and is skipped.
        test::Bytes indexOnly = hex(c.saved);
        indexOnly.resize(4);
        indexOnly.push_back(0);
        smdb_type_auto_ptr received(*c.type);
        ASSERT_TRUE(c.type->fromSignal(received.get(), test::holder(indexOnly), it));
        EXPECT_EQ(c.type->toString(received.get(), nullptr), c.text);
      }
      // The full saved form must read back as an equal value, also for newKey, whose index names
      // no row.
      smdb_type_auto_ptr saved(*c.type);
      ASSERT_TRUE(c.type->fromCDB(saved.get(), test::holder(hex(c.saved)), it));
      EXPECT_TRUE(c.type->equal(saved.get(), v.get()));
    }
  });
}

TEST(KeyPairTypes, TypeObjects) {
  const struct {
    smdb_type* type;
    const char* kind;
    const char* base;
  } objects[] = {
      {&smdb_type_rsaCert_instance, "rsaCert", "tessera_keypairs"},
      {&smdb_type_dsaCert_instance, "dsaCert", "tessera_keypairs"},
      {&smdb_type_shcHttp_instance, "shcHttp", "ServerHealthCheckType"},
  };
  for (const auto& o : objects) {
    const auto& type = static_cast<const smdb_type_NamedIndex_class&>(*o.type);
    EXPECT_STREQ(type.kindName, o.kind);
    EXPECT_STREQ(type.baseTableName, o.base);
    // All three report the common name and label of their base class; only kindName and
    // baseTableName tell them apart.
    EXPECT_STREQ(type.name(), "NamedIndex");
    EXPECT_STREQ(type.label(), "NamedIndex");
    EXPECT_EQ(type.width(), 20);
    EXPECT_FALSE(type.isChartable());
    EXPECT_EQ(type.minIndex, 0u);
    EXPECT_EQ(type.maxIndex, 0xFFFFFFFEu);
    // Comparing type objects does not separate the kinds: each equals the plain named-index type
    // although it is a different object.
    EXPECT_TRUE(type == smdb_type_NamedIndex_instance);
  }
  // The algorithm number is what separates the two key-pair types, which read the same table.
  EXPECT_EQ(static_cast<smdb_type_instance_tesseraCert&>(smdb_type_rsaCert_instance).algorithm, 0u);
  EXPECT_EQ(static_cast<smdb_type_instance_tesseraCert&>(smdb_type_dsaCert_instance).algorithm, 1u);
}

}  // namespace
}  // namespace cairn
