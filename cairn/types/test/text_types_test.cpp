// The text types: what each kind reads and stores, how it prints, its byte
// images in rows, the saved configuration and signals, its order and
// equality, and how the kinds compare as types. Passwords print masked but
// keep their text in the saved and signal forms.
#include "cairn/types/text_types.h"

#include <gtest/gtest.h>

#include <string>

#include "ose/test_kernel.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::Value;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const std::string& stored(const Value& v) { return *static_cast<const std::string*>(v.get()); }

struct TextCase {
  smdb_type* type;
  const char* text;
  bool accepted;
  const char* stored;   // the value kept
  const char* printed;  // toString
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.type->name() << " \"" << c.text << '"'; }

class TextForms : public testing::TestWithParam<TextCase> {};

// The saved form is the stored text, the signal form that and a zero byte;
// both read back unchecked. The byte form reads back through the parse.
TEST_P(TextForms, ParseStorePrintAndEncode) {
  const TextCase& c = GetParam();
  Value v(*c.type, "before");
  ASSERT_EQ(v.parse(c.text), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(stored(v), "before");
    return;
  }
  EXPECT_EQ(stored(v), c.stored);
  EXPECT_EQ(v.text(), c.printed);
  const Bytes saved = bytes(c.stored);
  Bytes signal = saved;
  signal.push_back(0);
  EXPECT_EQ(v.cdb(), saved);
  EXPECT_EQ(v.signal(), signal);
  Value fromCDB(*c.type), fromSignal(*c.type);
  EXPECT_TRUE(fromCDB.fromCDB(saved));
  EXPECT_TRUE(fromSignal.fromSignal(signal));
  EXPECT_EQ(stored(fromCDB), c.stored);
  EXPECT_EQ(stored(fromSignal), c.stored);
  Value fromBytes(*c.type);
  EXPECT_TRUE(fromBytes.fromBytes(v.bytes()));
  EXPECT_EQ(stored(fromBytes), c.stored);
}

smdb_type* const text = &smdb_type_text_instance;
smdb_type* const textNA = &smdb_type_text_or_NA_instance;
smdb_type* const keyText = &smdb_type_keyText_instance;
smdb_type* const paddedKey = &smdb_type_paddedKeyText_instance;
smdb_type* const snmpKey = &smdb_type_snmpKeyText_instance;
smdb_type* const mlText = &smdb_type_mlText_instance;
smdb_type* const bigText = &smdb_type_bigText_instance;
smdb_type* const crlfText = &smdb_type_crlfText_instance;
smdb_type* const objectRule = &smdb_type_objectRule_instance;
smdb_type* const password = &smdb_type_passwordText_instance;
smdb_type* const confirmed = &smdb_type_confirmedPassword_instance;
smdb_type* const hostRange = &smdb_type_hostIpRange_instance;

INSTANTIATE_TEST_SUITE_P(
    Keys, TextForms,
    testing::Values(TextCase{keyText, "vs-1_a.b:c@d/E9", true, "vs-1_a.b:c@d/E9", "vs-1_a.b:c@d/E9"},
                    TextCase{keyText, "a b", false, "", ""}, TextCase{keyText, "a#b", false, "", ""},
                    TextCase{keyText, "", false, "", ""}, TextCase{keyText, "a\nb", false, "", ""},
                    TextCase{keyText, "caf\xc3\xa9", false, "", ""}, TextCase{snmpKey, "user1", true, "user1", "user1"},
                    TextCase{snmpKey, "", false, "", ""}, TextCase{paddedKey, "", false, "", ""}));

INSTANTIATE_TEST_SUITE_P(LineBreaks, TextForms,
                         testing::Values(TextCase{text, "one\r\ntwo", true, "one\\r\\ntwo", "one\\r\\ntwo"},
                                         TextCase{text, "one\ntwo\n", true, "one\\r\\ntwo\\r\\n", "one\\r\\ntwo\\r\\n"},
                                         TextCase{text, "one\rtwo", true, "one\\r\\ntwo", "one\\r\\ntwo"},
                                         TextCase{text, "one\ttwo", false, "", ""},
                                         TextCase{text, "a\x7f", false, "", ""}, TextCase{text, "", true, "", ""},
                                         TextCase{text, "caf\xc3\xa9 #1", true, "caf\xc3\xa9 #1", "caf\xc3\xa9 #1"},
                                         TextCase{crlfText, "a\nb", true, "a\\r\\nb", "a\\r\\nb"},
                                         TextCase{hostRange, "h1\r\nh2", true, "h1\\r\\nh2", "h1\\r\\nh2"},
                                         TextCase{objectRule, "a\r\nb", true, "a b", "a b"},
                                         TextCase{objectRule, "a\nb\nc", true, "a b c", "a b c"},
                                         TextCase{objectRule, "a\rb", true, "a b", "a b"},
                                         TextCase{bigText, "a\r\nb\nc\r", true, "abc", "abc"},
                                         TextCase{mlText, "a\r\nb\n", true, "a\r\nb\n", "a\r\nb\n"},
                                         TextCase{mlText, "a\tb", false, "", ""}, TextCase{textNA, "", true, "", "N/A"},
                                         TextCase{textNA, "x", true, "x", "x"}));

INSTANTIATE_TEST_SUITE_P(Passwords, TextForms,
                         testing::Values(TextCase{password, "Secret-1", true, "Secret-1", "********"},
                                         TextCase{password, "x", true, "x", "********"},
                                         TextCase{password, "", true, "", ""}, TextCase{password, "***", false, "", ""},
                                         TextCase{password, "-", false, "", ""},
                                         TextCase{password, "--", false, "", ""},
                                         TextCase{password, "*-*", true, "*-*", "********"},
                                         TextCase{password, "a**", true, "a**", "********"},
                                         TextCase{password, "pa\nss", true, "pa\\r\\nss", "********"},
                                         TextCase{confirmed, "****", false, "", ""},
                                         TextCase{confirmed, "Secret-1", true, "Secret-1", "********"}));

// The padded form is a copy in the module heap.
TEST(TextTypes, APaddedKeyIsSixtyFourBytesInItsByteForm) {
  EXPECT_EQ(ose::test::in_kernel([] {
              Value v(*paddedKey, "abc");
              ASSERT_TRUE(v.parsed());
              EXPECT_EQ(v.bytes(), bytes("abc" + std::string(61, ' ')));
              EXPECT_EQ(v.cdb(), bytes("abc"));
              Value back(*paddedKey);
              EXPECT_TRUE(back.fromBytes(v.bytes()));
              EXPECT_EQ(stored(back), "abc");

              const std::string long64(64, 'k');
              Value full(*paddedKey, long64), longer(*paddedKey, long64 + "kk");
              EXPECT_EQ(full.bytes(), bytes(long64));
              EXPECT_EQ(longer.bytes(), bytes(long64 + "kk"));
            }),
            0);
}

TEST(TextTypes, TheByteFormIsParsedAndTheSavedAndSignalFormsAreNot) {
  Value v(*text);
  EXPECT_FALSE(v.fromBytes(bytes("a\tb")));
  EXPECT_TRUE(v.fromCDB(bytes("a\tb")));
  EXPECT_EQ(stored(v), "a\tb");
  EXPECT_TRUE(v.fromSignal(Bytes{'a', 'b', 0, 'c'}));
  EXPECT_EQ(stored(v), "ab");
  EXPECT_TRUE(v.fromBytes(Bytes{'x', 0, 'y'}));
  EXPECT_EQ(stored(v), "x");
  Value key(*keyText, "k");
  const std::string withZero("a\0b", 3);
  EXPECT_FALSE(key.parse(withZero));
  EXPECT_FALSE(v.parse(withZero));
  EXPECT_FALSE(key.fromBytes(Bytes{}));
  EXPECT_TRUE(key.fromCDB(Bytes{}));
  EXPECT_EQ(stored(key), "");
}

// What the saved configuration keeps of a password is what SNMPv3 makes its
// keys from when the configuration is loaded again.
TEST(TextTypes, APasswordIsMaskedInEveryTextButKeptInTheSavedAndSignalForms) {
  Value v(*password, "authPass99");
  EXPECT_EQ(v.text(), "********");
  EXPECT_EQ(v.cdb(), bytes("authPass99"));
  Value reloaded(*password);
  EXPECT_TRUE(reloaded.fromCDB(v.cdb()));
  EXPECT_EQ(stored(reloaded), "authPass99");
  // The mask is no password: printing a row and reading it back cannot
  // replace a password by its mask.
  EXPECT_FALSE(reloaded.parse(reloaded.text()));
  EXPECT_EQ(stored(reloaded), "authPass99");
}

TEST(TextTypes, KeyKindsCompareExactlyAndTheOthersIgnoreCase) {
  const struct {
    smdb_type* type;
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{text, "Admin", "admin", true},        {keyText, "Admin", "admin", false},
               {snmpKey, "Admin", "admin", false},    {paddedKey, "Admin", "admin", true},
               {mlText, "Line", "LINE", true},        {text, "Admin", "Admins", false},
               {password, "Secret", "secret", false}, {confirmed, "Secret", "Secret", true}};
  for (const auto& c : cases) {
    Value a(*c.type, c.a), b(*c.type, c.b);
    EXPECT_EQ(a == b, c.equal) << c.type->name() << ' ' << c.a << " == " << c.b;
  }
}

TEST(TextTypes, SnmpKeysOrderShorterFirst) {
  const struct {
    smdb_type* type;
    const char* a;
    const char* b;
    bool less;
  } cases[] = {{snmpKey, "z", "aa", true},   {keyText, "z", "aa", false}, {keyText, "aa", "z", true},
               {snmpKey, "ab", "aa", false}, {snmpKey, "aa", "ab", true}, {text, "a", "a\xe9", true},
               {text, "\xe9", "b", false},   {text, "ab", "ab", false},   {text, "a", "ab", true}};
  for (const auto& c : cases) {
    std::string a = c.a, b = c.b;
    EXPECT_EQ(c.type->less(&a, &b), c.less) << c.type->name() << ' ' << c.a << " < " << c.b;
  }
}

TEST(TextTypes, EveryKindButSnmpKeysIsOneTypeAndSnmpKeysAreAll) {
  smdb_type* const kinds[] = {text,     textNA,     keyText,  paddedKey, mlText,   bigText,
                              crlfText, objectRule, password, confirmed, hostRange};
  for (smdb_type* a : kinds) {
    for (smdb_type* b : kinds) EXPECT_TRUE(*a == *b) << a->name() << " == " << b->name();
    EXPECT_FALSE(*a == *snmpKey) << a->name();
    EXPECT_TRUE(*snmpKey == *a) << a->name();
    EXPECT_FALSE(*a == smdb_type_IpAddress_instance) << a->name();
  }
}

TEST(TextTypes, ObjectsAreRegisteredAndTheFirstPasswordTypeHasTheName) {
  EXPECT_EQ(cairn_types_registry.lookup("passwordText"), password);
  EXPECT_NE(password, confirmed);
  EXPECT_STREQ(confirmed->name(), "passwordText");
  const struct {
    smdb_type* type;
    const char* name;
    unsigned width;
  } cases[] = {{text, "text", 20},
               {textNA, "text_or_NA", 20},
               {keyText, "keyText", 20},
               {paddedKey, "paddedKeyText", 20},
               {snmpKey, "snmpKeyText", 20},
               {mlText, "mlText", 50},
               {bigText, "bigText", 50},
               {crlfText, "crlfText", 50},
               {objectRule, "objectRule", 50},
               {hostRange, "hostIpRange", 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(cairn_types_registry.lookup(c.name), c.type) << c.name;
    EXPECT_STREQ(c.type->label(), c.name);
    EXPECT_EQ(c.type->width(), c.width) << c.name;
    EXPECT_FALSE(c.type->isChartable());
  }
}

TEST(TextTypes, NoArithmeticAndTheMinimumIsEmpty) {
  Value v(*text, "abc");
  double out = 7;
  EXPECT_FALSE(text->diff(v.get(), v.get(), out));
  EXPECT_FALSE(text->multiply(v.get(), 2.0f, out));
  EXPECT_EQ(out, 7);
  text->setMinimum(v.get());
  EXPECT_EQ(stored(v), "");
  bool flag = false;
  EXPECT_EQ(text->showCommand(flag), nullptr);
}

}  // namespace
}  // namespace cairn
