// The authorization-profile type in the broker: names of the profiles the
// table "profile" holds, its choices, and values taken as they come from
// signals and the saved configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_cdb.h"
#include "provisioned.h"
#include "provisioning.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/authprofile.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::hex;

// Creates six rows in the store and runs body while they are there. Each string is a name and a
// second key split at the blank, so "a t1" becomes the row a, t1, 4. Profile a has three rows, b
// two and systemAdmin one, so a list of rows can be told from a list of names.
void with_profiles(const std::function<void()>& body) {
  test::with_store([&] {
    for (const char* row : {"a t1", "a t2", "a t3", "b t1", "b t2", "systemAdmin t1"}) {
      const std::string text(row);
      const size_t blank = text.find(' ');
      // A failed assertion returns from the lambda, so body does not run on a partly filled table.
      ASSERT_EQ(test::create_row(test::profileTable, 0, {text.substr(0, blank), text.substr(blank + 1), "4"})->result(),
                CAIRN_SUCCESS);
    }
    body();
  });
}

TEST(AuthProfile, OnlyProfilesThatExist) {
  with_profiles([] {
    struct Case {
      const char* text;
      bool accepted;
    };
    // Names match whole and by case: "SystemAdmin" and the leading part "system" are refused
    // although systemAdmin exists.
    for (const Case& c : {Case{"systemAdmin", true}, Case{"a", true}, Case{"b", true}, Case{"SystemAdmin", false},
                          Case{"c", false}, Case{"", false}, Case{"system", false}}) {
      test::Value v(smdb_type_authprofile_instance);
      // Starts from an accepted name, so that a refused text can be seen to leave the value at
      // "b".
      v.parse("b");
      EXPECT_EQ(v.parse(c.text), c.accepted) << c.text;
      EXPECT_EQ(v.text(), c.accepted ? c.text : "b") << c.text;
    }
  });
}

TEST(AuthProfile, ChoicesAreEachProfileOnce) {
  with_profiles([] {
    std::vector<std::string> choices{"kept"}, helps{"kept"};
    // The prefix "zz" matches no profile, the iterator is null and the action is none, yet the
    // names are offered, appended behind what the lists held.
    EXPECT_TRUE(smdb_type_authprofile_instance.haveChoices("zz", choices, helps, nullptr, 0, token::none));
    EXPECT_EQ(choices, (std::vector<std::string>{"kept", "a", "b", "systemAdmin"}));
    EXPECT_EQ(helps, (std::vector<std::string>{"kept", "", "", ""}));
    bool flag = false;
    EXPECT_STREQ(smdb_type_authprofile_instance.showCommand(flag), "security login profiles");
  });
}

TEST(AuthProfile, EncodedValuesAreTakenAsTheyCome) {
  test::Value v(smdb_type_authprofile_instance);
  // No store is set up here: unlike parse, the encoded forms are not looked up in the table.
  EXPECT_TRUE(v.fromSignal(hex("6E6F6E65")));  // no profile of that name
  EXPECT_EQ(v.text(), "none");
  EXPECT_EQ(v.signal(), hex("6E6F6E65"));
  EXPECT_EQ(v.cdb(), hex("6E6F6E65"));
  EXPECT_EQ(v.bytes(), hex("6E6F6E65"));
  // An empty saved form gives the empty text, which parse refuses.
  EXPECT_TRUE(v.fromCDB({}));
  EXPECT_EQ(v.text(), "");
  EXPECT_TRUE(v.fromBytes(hex("61")));
  test::Value b(smdb_type_authprofile_instance);
  EXPECT_TRUE(b.fromBytes(hex("6162")));
  // The bytes 61 sort before 61 62: a value that is the beginning of another is the lesser.
  EXPECT_TRUE(v < b);
  EXPECT_FALSE(v == b);
  EXPECT_STREQ(smdb_type_authprofile_instance.name(), "authprofile");
  EXPECT_STREQ(smdb_type_authprofile_instance.label(), "authProfile");
  EXPECT_EQ(smdb_type_authprofile_instance.width(), 0);
}

}  // namespace
}  // namespace cairn
