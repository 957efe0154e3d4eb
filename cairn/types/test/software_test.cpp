// The software-installation types: their texts and forms, and the versions
// offered from the software directory.
#include "cairn/types/software.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cairn/smdb/registry.h"
#include "value_fixture.h"
#include "volume_kernel.h"

namespace cairn {
namespace {

using test::Bytes;
using test::in_volumes;
using test::put_file;
using test::Value;

using Strings = std::vector<std::string>;

// A version may have 20 characters, so these two sit on either side of the limit. They must stay
// above kTextCases, which copies them while the file's objects are initialized.
const std::string k20(20, 'v');
const std::string k21(21, 'v');

// Takes the whole string with its inner zeros and adds no terminator. Where a form ends with a
// NUL, the caller puts it into the string.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct TextCase {
  smdb_type* type;
  std::string text;
  bool ok;
};

// A valid text prints as itself, is saved as its characters and travels
// with a NUL behind them.
const TextCase kTextCases[] = {
    {&smdb_type_kciFile_instance, "/ftl0/V10B2.kci", true},
    {&smdb_type_kciFile_instance, "", true},
    {&smdb_type_kciFile_instance, "/ftl0/" + std::string(300, 'k') + ".kci", true},
    {&smdb_type_kciFile_instance, "a b\x80\xff", true},
    {&smdb_type_kciFile_instance, "a\tb", false},
    {&smdb_type_kciFile_instance, "line\n", false},
    {&smdb_type_kciFile_instance, "\x1f", false},
    {&smdb_type_kciFile_instance, "del\x7f", false},
    {&smdb_type_softwareVersion_instance, "V10B1", true},
    {&smdb_type_softwareVersion_instance, "", true},
    {&smdb_type_softwareVersion_instance, k20, true},
    {&smdb_type_softwareVersion_instance, k21, false},
    {&smdb_type_softwareVersion_instance, "V10\tB1", false},
    {&smdb_type_softwareVersion_instance, "V10B1\r", false},
};

TEST(SoftwareTypes, ParsePrintAndEncodeTheirTexts) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string(c.type->name()) + " [" + c.text + "]");
    // The constructor parses the text and parsed() tells how that went, so refused texts go
    // through the same line as accepted ones.
    Value v(*c.type, c.text);
    ASSERT_EQ(v.parsed(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.bytes(), bytes(c.text));
    EXPECT_EQ(v.cdb(), bytes(c.text));
    // Appending '\0' to a std::string makes it one character longer, so the expected signal form
    // is one byte more than the saved form.
    EXPECT_EQ(v.signal(), bytes(c.text + '\0'));
  }
}

TEST(SoftwareTypes, DecodeUpToTheFirstNulAndCheckWhatCameBefore) {
  struct Case {
    smdb_type* type;
    std::string bytes;
    bool ok;
    std::string text;
  };
  // Strings with an inner zero are given their length, as a plain literal would stop at the zero.
  // The checks cover only what precedes the first NUL: 20 characters and then "\0junk" pass, while
  // 21 characters before the NUL are refused. For the same reason "\0\x01" decodes to the empty
  // text despite its control character.
  const Case cases[] = {
      {&smdb_type_softwareVersion_instance, std::string("V10B1\0", 6), true, "V10B1"},  // signal form
      {&smdb_type_softwareVersion_instance, "V10B1", true, "V10B1"},                    // saved form
      {&smdb_type_softwareVersion_instance, std::string("V1\0\0\0\0", 6), true, "V1"},  // padded
      {&smdb_type_softwareVersion_instance, k20 + std::string("\0junk", 5), true, k20},
      {&smdb_type_softwareVersion_instance, k21 + '\0', false, ""},
      {&smdb_type_softwareVersion_instance, "V1\n", false, ""},
      {&smdb_type_softwareVersion_instance, "", true, ""},
      {&smdb_type_kciFile_instance, std::string("/ftl0/a.kci\0", 12), true, "/ftl0/a.kci"},
      {&smdb_type_kciFile_instance, "/ftl0/a.kci", true, "/ftl0/a.kci"},
      {&smdb_type_kciFile_instance, std::string("\0\x01", 2), true, ""},
      {&smdb_type_kciFile_instance, "bad\x01", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type->name()) + " [" + c.bytes + "]");
    // The three decoders have one signature, so a pointer to member runs each case through all of
    // them. They must agree, whichever form the bytes were taken from.
    for (auto decode : {&Value::fromBytes, &Value::fromCDB, &Value::fromSignal}) {
      // A fresh value for each decoder, so a refused item must leave "before" and not the result
      // of the decoder ahead of it.
      Value v(*c.type, "before");
      ASSERT_EQ((v.*decode)(bytes(c.bytes)), c.ok);
      EXPECT_EQ(v.text(), c.ok ? c.text : "before");
    }
  }
}

TEST(SoftwareTypes, TextsOrderByteByByteAPrefixFirst) {
  for (smdb_type* t : {&smdb_type_kciFile_instance, &smdb_type_softwareVersion_instance}) {
    SCOPED_TRACE(t->name());
    // "V1a" and "V\x80" differ at the second byte, 0x31 against 0x80. As signed characters 0x80
    // would be -128 and come first.
    const Value a(*t, "V1"), ab(*t, "V1a"), high(*t, "V\x80"), empty(*t);
    EXPECT_TRUE(a < ab);
    EXPECT_FALSE(ab < a);
    EXPECT_TRUE(ab < high) << "bytes are unsigned";
    EXPECT_TRUE(empty < a);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == ab);
  }
}

Strings choices_of(token::action action, bool* offered = nullptr) {
  // The stale entries show what the call does with its vectors: they are gone if it cleared or
  // filled them and still there if it left them alone.
  Strings choices{"stale"}, helps{"stale"};
  const unsigned fx = 0;
  const bool any = smdb_type_softwareVersion_instance.haveChoices("V", choices, helps, nullptr, fx, action);
  if (offered) *offered = any;
  // Choices and helps are matched by position, so they need the same length even where nothing is
  // offered.
  EXPECT_EQ(helps.size(), choices.size());
  if (any) {
    EXPECT_EQ(helps, Strings(choices.size(), "")) << "no help texts";
  }
  return choices;
}

TEST(SoftwareVersion, OffersTheVersionsOfTheSoftwareDirectory) {
  in_volumes([](const std::string& root) {
    bool offered = true;
    // This must run before the first put_file, while the directory does not exist. The vectors
    // come back empty although the answer is that nothing is offered.
    EXPECT_EQ(choices_of(token::completion, &offered), Strings{}) << "no directory";
    EXPECT_FALSE(offered);

    // Five files go into the directory and four give a version. "readme" has no ".toc", and
    // "V10B1.toc.old" is cut at its ".toc" and gives V10B1 a second time. The 21-character name is
    // offered as well.
    put_file(root, "/ftl0/dist/V10B1.toc", "");
    put_file(root, "/ftl0/dist/V10B2.toc", "");
    put_file(root, "/ftl0/dist/readme", "");
    put_file(root, "/ftl0/dist/V10B1.toc.old", "");
    put_file(root, "/ftl0/dist/" + k21 + ".toc", "");
    put_file(root, "/ftl0/V9.toc", "");  // not in the software directory
    // The directory's own order, which the type keeps.
    Strings expected;
    // directory_iterator promises no sorted order, so the expected list is read from the directory
    // itself and not written down.
    for (const auto& entry : std::filesystem::directory_iterator(root + "/ftl0/dist")) {
      const std::string name = entry.path().filename();
      if (const auto at = name.find(".toc"); at != std::string::npos) expected.push_back(name.substr(0, at));
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(choices_of(token::completion, &offered), expected);
    EXPECT_TRUE(offered);
    EXPECT_EQ(choices_of(token::help), expected);
    // Sorted only after the comparisons above, which depend on the directory's order. The fixed
    // list below then shows that the double V10B1 is kept.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, (Strings{"V10B1", "V10B1", "V10B2", k21}));

    // Unlike the missing directory, which emptied the vectors, an action that asks for no choices
    // leaves them untouched.
    EXPECT_EQ(choices_of(token::none, &offered), Strings{"stale"}) << "other actions leave the vectors";
    EXPECT_FALSE(offered);
    EXPECT_EQ(choices_of(token::usage), Strings{"stale"});

    Value v(smdb_type_softwareVersion_instance);
    EXPECT_FALSE(v.parse(k21)) << "a version offered with a name too long is refused when entered";
  });
}

TEST(SoftwareTypes, AreRegisteredAsTheTableGivesThem) {
  for (smdb_type* t : {&smdb_type_kciFile_instance, &smdb_type_softwareVersion_instance}) {
    SCOPED_TRACE(t->name());
    // The lookup must give the same object and not just a type of the same name.
    EXPECT_EQ(cairn_types_registry.lookup(t->name()), t);
    EXPECT_STREQ(t->label(), t->name());
    EXPECT_EQ(t->width(), 20);
    EXPECT_FALSE(t->isChartable());
  }
  Strings choices, helps;
  const unsigned fx = 0;
  // kciFile takes a text of the same kind but offers nothing to choose from, even for completion.
  EXPECT_FALSE(smdb_type_kciFile_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
}

}  // namespace
}  // namespace cairn
