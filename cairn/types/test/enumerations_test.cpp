// The fixed enumerations: their items, the three forms of an on/off value,
// and their registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scalar_testing.h"
#include "cairn/smdb/registry.h"
#include "cairn/types/enumerations.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

struct EnumCase {
  smdb_type* type;
  const char* text;
  bool ok;
  const char* printed = "";
  Bytes cdb = {};
  Bytes bytes = {};
  Bytes signal = {};
};

std::ostream& operator<<(std::ostream& os, const EnumCase& c) { return os << c.type->name() << " \"" << c.text << '"'; }

class EnumerationForms : public testing::TestWithParam<EnumCase> {};

TEST_P(EnumerationForms, ParsePrintAndEveryEncoding) {
  const EnumCase& c = GetParam();
  Value v(*c.type);
  ASSERT_EQ(v.parse(c.text), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(v.text(), c.printed);
  EXPECT_EQ(v.cdb(), c.cdb);
  EXPECT_EQ(v.bytes(), c.bytes);
  EXPECT_EQ(v.signal(), c.signal);

  Value back(*c.type), saved(*c.type), sent(*c.type);
  EXPECT_TRUE(c.type->fromBytes(back.get(), c.type->toBytes(v.get())));
  EXPECT_TRUE(c.type->fromCDB(saved.get(), c.type->toCDB(v.get(), any_iterator), any_iterator));
  EXPECT_TRUE(c.type->fromSignal(sent.get(), c.type->toSignal(v.get(), any_iterator), any_iterator));
  for (Value* read : {&back, &saved, &sent}) EXPECT_EQ(read->text(), c.printed);
}

smdb_type* const on_off = &smdb_type_OnOff_instance;
const Bytes cdb_off{0, 0, 0, 1}, cdb_on{0, 0, 0, 2};
const Bytes truth_true{0, 0, 0, 1}, truth_false{0, 0, 0, 2};
const Bytes byte_off{0}, byte_on{1};

// Saved: the stored number; bytes: the SNMP truth value; signal: one byte.
INSTANTIATE_TEST_SUITE_P(
    OnOff, EnumerationForms,
    testing::Values(EnumCase{on_off, "on", true, "on", cdb_on, truth_true, byte_on},
                    EnumCase{on_off, "off", true, "off", cdb_off, truth_false, byte_off},
                    EnumCase{on_off, "ON", true, "on", cdb_on, truth_true, byte_on},
                    EnumCase{&smdb_type_Allow_instance, "allow", true, "allow", cdb_on, truth_true, byte_on},
                    EnumCase{&smdb_type_Allow_instance, "disallow", true, "disallow", cdb_off, truth_false, byte_off},
                    EnumCase{&smdb_type_boolean_instance, "true", true, "true", cdb_on, truth_true, byte_on},
                    EnumCase{&smdb_type_boolean_instance, "False", true, "false", cdb_off, truth_false, byte_off},
                    EnumCase{&smdb_type_enable_instance, "enabled", true, "enabled", cdb_on, truth_true, byte_on},
                    EnumCase{&smdb_type_enable_instance, "disabled", true, "disabled", cdb_off, truth_false, byte_off},
                    EnumCase{on_off, "maybe", false}, EnumCase{on_off, "2", false}, EnumCase{on_off, "", false},
                    EnumCase{&smdb_type_boolean_instance, "on", false}));

// Every form of the other enumerations is the stored number.
EnumCase plain(smdb_type& type, const char* text, const char* printed, uint8_t value) {
  return EnumCase{&type, text, true, printed, {0, 0, 0, value}, {0, 0, 0, value}, {0, 0, 0, value}};
}

INSTANTIATE_TEST_SUITE_P(Lists, EnumerationForms,
                         testing::Values(plain(smdb_type_PubkeyStatus_instance, "inuse", "inuse", 0),
                                         plain(smdb_type_PubkeyStatus_instance, "backup", "backup", 1),
                                         plain(smdb_type_storagetype_instance, "other", "other", 1),
                                         plain(smdb_type_storagetype_instance, "NONVOLATILE", "nonVolatile", 3),
                                         plain(smdb_type_storagetype_instance, "readOnly", "readOnly", 5),
                                         plain(smdb_type_securitylevel_instance, "noAuthNoPriv", "noAuthNoPriv", 1),
                                         plain(smdb_type_securitylevel_instance, "authPriv", "authPriv", 3),
                                         plain(smdb_type_trap_type_instance, "trap", "trap", 1),
                                         plain(smdb_type_trap_type_instance, "inform", "inform", 2),
                                         plain(smdb_type_radiusType_instance, "string", "string", 0),
                                         plain(smdb_type_radiusType_instance, "ipaddr", "ipaddr", 3),
                                         plain(smdb_type_radiusType_instance, "date", "date", 4),
                                         EnumCase{&smdb_type_radiusType_instance, "2", false},
                                         EnumCase{&smdb_type_storagetype_instance, "volatile ", false},
                                         EnumCase{&smdb_type_securitylevel_instance, "auth", false}));

int32_t& number(Value& v) { return v.as<int32_t>(); }

TEST(OnOffTypes, TheByteFormTakesOnlyTheTwoTruthValues) {
  Value v(*on_off);
  for (int32_t truth : {0, 3, -1}) {
    number(v) = 7;
    const smdb_bytes b = smdb_bytes::number(truth);
    EXPECT_FALSE(on_off->fromBytes(v.get(), b)) << truth;
    EXPECT_EQ(number(v), 7);
  }
  const unsigned char five[5] = {0, 0, 0, 1, 0};
  EXPECT_FALSE(on_off->fromBytes(v.get(), smdb_bytes(five, 5, false)));
  ASSERT_TRUE(on_off->fromBytes(v.get(), smdb_bytes::number(int32_t(1))));
  EXPECT_EQ(number(v), 2);
  ASSERT_TRUE(on_off->fromBytes(v.get(), smdb_bytes::number(int32_t(2))));
  EXPECT_EQ(number(v), 1);
}

TEST(OnOffTypes, TheSignalFormIsOneByteOfTheObjectAndAnyNonZeroByteIsOn) {
  Value v(*on_off);
  const unsigned char five = 0x05, zero = 0;
  ASSERT_TRUE(on_off->fromSignal(v.get(), smdb_bytes(&five, 1, false), any_iterator));
  EXPECT_EQ(number(v), 2);
  ASSERT_TRUE(on_off->fromSignal(v.get(), smdb_bytes(&zero, 1, false), any_iterator));
  EXPECT_EQ(number(v), 1);
  const unsigned char two[2] = {1, 1};
  EXPECT_FALSE(on_off->fromSignal(v.get(), smdb_bytes(two, 2, false), any_iterator));
  EXPECT_FALSE(on_off->fromSignal(v.get(), smdb_bytes::nullBytes_, any_iterator));
  EXPECT_EQ(number(v), 1);

  const smdb_bytes off = on_off->toSignal(v.get(), any_iterator);
  EXPECT_EQ(off.shared, nullptr);
  number(v) = 2;
  const smdb_bytes on = on_off->toSignal(v.get(), any_iterator);
  EXPECT_EQ(on.shared, nullptr);
  EXPECT_EQ(on_off->toSignal(v.get(), any_iterator).data, on.data);
  EXPECT_NE(on.data, off.data);
}

TEST(OnOffTypes, ValuesOutsideTheItemsEncodeByWhichSideOfOffTheyLie) {
  Value v(*on_off);
  number(v) = 3;
  EXPECT_EQ(v.bytes(), truth_true);
  EXPECT_EQ(v.signal(), byte_on);
  EXPECT_EQ(v.cdb(), (Bytes{0, 0, 0, 3}));
  EXPECT_EQ(v.text(), "3");
  number(v) = 0;
  EXPECT_EQ(v.bytes(), truth_false);
  EXPECT_EQ(v.signal(), byte_off);
}

TEST(OnOffTypes, TheSavedFormTakesAnyNumber) {
  Value v(*on_off);
  ASSERT_TRUE(on_off->fromCDB(v.get(), smdb_bytes::number(int32_t(77)), any_iterator));
  EXPECT_EQ(number(v), 77);
}

TEST(Enumerations, AreRegisteredUnderTheirNamesWithTheirChoicesAsLabel) {
  struct Registration {
    smdb_type* type;
    const char* name;
    const char* label;
  };
  const Registration registrations[] = {
      {&smdb_type_Allow_instance, "Allow", "allow|disallow"},
      {&smdb_type_OnOff_instance, "OnOff", "on|off"},
      {&smdb_type_boolean_instance, "boolean", "true|false"},
      {&smdb_type_enable_instance, "enable", "enabled|disabled"},
      {&smdb_type_PubkeyStatus_instance, "inuse|backup", "inuse|backup"},
      {&smdb_type_storagetype_instance, "storagetype", "other|volatile|nonVolatile..."},
      {&smdb_type_securitylevel_instance, "securitylevel", "noAuthNoPriv|authNoPriv|authPriv"},
      {&smdb_type_trap_type_instance, "trap_type", "trap|inform"},
      {&smdb_type_radiusType_instance, "protocol data types", "string|integer|ipaddr|date"},
  };
  for (const Registration& r : registrations) {
    EXPECT_EQ(cairn_types_registry.lookup(r.name), r.type) << r.name;
    EXPECT_STREQ(r.type->label(), r.label) << r.name;
    EXPECT_EQ(r.type->size(), 4) << r.name;
    EXPECT_EQ(r.type->width(), 20) << r.name;
    EXPECT_EQ(r.type->align(), 4) << r.name;
  }
  EXPECT_EQ(cairn_types_registry.lookup("PubkeyStatus"), nullptr);
  EXPECT_EQ(cairn_types_registry.lookup("radiusType"), nullptr);
}

TEST(Enumerations, OfferEveryItemInListOrderAndTheMinimumIsTheFirst) {
  std::vector<std::string> choices, helps;
  const unsigned fx = 0;
  ASSERT_TRUE(smdb_type_Allow_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
  EXPECT_EQ(choices, (std::vector<std::string>{"disallow", "allow"}));
  EXPECT_EQ(helps, (std::vector<std::string>{"", ""}));
  ASSERT_TRUE(smdb_type_radiusType_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
  EXPECT_EQ(choices, (std::vector<std::string>{"string", "integer", "ipaddr", "date"}));

  Value v(smdb_type_storagetype_instance);
  smdb_type_storagetype_instance.setMinimum(v.get());
  EXPECT_EQ(v.text(), "other");
  Value off(*on_off);
  on_off->setMinimum(off.get());
  EXPECT_EQ(off.text(), "off");
}

}  // namespace
}  // namespace cairn::test
