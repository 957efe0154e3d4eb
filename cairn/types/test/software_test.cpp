// The software-installation types: their texts and forms, and the versions
// offered from the software directory.
#include "types/software.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "smdb/registry.h"
#include "type_support.h"
#include "volume_kernel.h"

namespace cairn {
namespace {

using test::any_iterator;
using test::bytes_of;
using test::Held;
using test::in_volumes;
using test::put_file;

using Strings = std::vector<std::string>;

const std::string k20(20, 'v');
const std::string k21(21, 'v');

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
    Held v(*c.type);
    ASSERT_EQ(c.type->fromString(v.get(), c.text), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(bytes_of(c.type->toBytes(v.get())), c.text);
    EXPECT_EQ(bytes_of(c.type->toCDB(v.get(), any_iterator())), c.text);
    EXPECT_EQ(bytes_of(c.type->toSignal(v.get(), any_iterator())), c.text + '\0');
  }
}

TEST(SoftwareTypes, DecodeUpToTheFirstNulAndCheckWhatCameBefore) {
  struct Case {
    smdb_type* type;
    std::string bytes;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {&smdb_type_softwareVersion_instance, std::string("V10B1\0", 6), true, "V10B1"},  // signal form
      {&smdb_type_softwareVersion_instance, "V10B1", true, "V10B1"},                     // saved form
      {&smdb_type_softwareVersion_instance, std::string("V1\0\0\0\0", 6), true, "V1"},   // padded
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
    const smdb_bytes b(reinterpret_cast<const unsigned char*>(c.bytes.data()), int(c.bytes.size()), false);
    for (auto decode : {+[](smdb_type* t, void* v, const smdb_bytes& b) { return t->fromBytes(v, b); },
                        +[](smdb_type* t, void* v, const smdb_bytes& b) { return t->fromCDB(v, b, any_iterator()); },
                        +[](smdb_type* t, void* v, const smdb_bytes& b) {
                          return t->fromSignal(v, b, any_iterator());
                        }}) {
      Held v(*c.type, "before");
      ASSERT_EQ(decode(c.type, v.get(), b), c.ok);
      EXPECT_EQ(v.text(), c.ok ? c.text : "before");
    }
  }
}

TEST(SoftwareTypes, TextsOrderByteByByteAPrefixFirst) {
  for (smdb_type* t : {&smdb_type_kciFile_instance, &smdb_type_softwareVersion_instance}) {
    SCOPED_TRACE(t->name());
    const Held a(*t, "V1"), ab(*t, "V1a"), high(*t, "V\x80"), empty(*t);
    EXPECT_TRUE(t->less(a.get(), ab.get()));
    EXPECT_FALSE(t->less(ab.get(), a.get()));
    EXPECT_TRUE(t->less(ab.get(), high.get())) << "bytes are unsigned";
    EXPECT_TRUE(t->less(empty.get(), a.get()));
    EXPECT_TRUE(t->equal(a.get(), a.get()));
    EXPECT_FALSE(t->equal(a.get(), ab.get()));
  }
}

Strings choices_of(token::action action, bool* offered = nullptr) {
  Strings choices{"stale"}, helps{"stale"};
  const unsigned fx = 0;
  const bool any = smdb_type_softwareVersion_instance.haveChoices("V", choices, helps, nullptr, fx, action);
  if (offered) *offered = any;
  EXPECT_EQ(helps.size(), choices.size());
  if (any) {
    EXPECT_EQ(helps, Strings(choices.size(), "")) << "no help texts";
  }
  return choices;
}

TEST(SoftwareVersion, OffersTheVersionsOfTheSoftwareDirectory) {
  in_volumes([](const std::string& root) {
    bool offered = true;
    EXPECT_EQ(choices_of(token::completion, &offered), Strings{}) << "no directory";
    EXPECT_FALSE(offered);

    put_file(root, "/ftl0/dist/V10B1.toc", "");
    put_file(root, "/ftl0/dist/V10B2.toc", "");
    put_file(root, "/ftl0/dist/readme", "");
    put_file(root, "/ftl0/dist/V10B1.toc.old", "");
    put_file(root, "/ftl0/dist/" + k21 + ".toc", "");
    put_file(root, "/ftl0/V9.toc", "");  // not in the software directory
    // The directory's own order, which the type keeps.
    Strings expected;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/ftl0/dist")) {
      const std::string name = entry.path().filename();
      if (const auto at = name.find(".toc"); at != std::string::npos) expected.push_back(name.substr(0, at));
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(choices_of(token::completion, &offered), expected);
    EXPECT_TRUE(offered);
    EXPECT_EQ(choices_of(token::help), expected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, (Strings{"V10B1", "V10B1", "V10B2", k21}));

    EXPECT_EQ(choices_of(token::none, &offered), Strings{"stale"}) << "other actions leave the vectors";
    EXPECT_FALSE(offered);
    EXPECT_EQ(choices_of(token::usage), Strings{"stale"});

    // A version offered with a name too long is refused when entered.
    Held v(smdb_type_softwareVersion_instance);
    EXPECT_FALSE(smdb_type_softwareVersion_instance.fromString(v.get(), k21));
  });
}

TEST(SoftwareTypes, AreRegisteredAsTheTableGivesThem) {
  for (smdb_type* t : {&smdb_type_kciFile_instance, &smdb_type_softwareVersion_instance}) {
    SCOPED_TRACE(t->name());
    EXPECT_EQ(cairn_types_registry.lookup(t->name()), t);
    EXPECT_STREQ(t->label(), t->name());
    EXPECT_EQ(t->width(), 20);
    EXPECT_FALSE(t->isChartable());
  }
  std::vector<std::string> choices, helps;
  const unsigned fx = 0;
  EXPECT_FALSE(smdb_type_kciFile_instance.haveChoices("", choices, helps, nullptr, fx, token::completion));
}

}  // namespace
}  // namespace cairn
