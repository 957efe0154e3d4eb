// The access questions: view subtrees under family masks, and the access
// check that admits every variable.

#include "cairn/snmp/security/usm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/snmp/security/sec_profile.h"

namespace cairn {
namespace {

Oid oid(const std::vector<unsigned>& ids) { return Oid(ids.data(), unsigned(ids.size())); }
// An empty vector makes a zero-length mask, which is how the "no mask" rows ask for a plain prefix
// test.
HexString mask(const std::vector<unsigned char>& bytes) { return HexString(bytes.data(), unsigned(bytes.size())); }

TEST(SnmpViewCheck, SubtreesUnderFamilyMasks) {
  // Ten sub-identifiers, so the second mask byte rules positions 8 and 9. The column is position
  // 9: clear in A0 (1010 0000), set in C0 (1100 0000).
  const std::vector<unsigned> ifIndex = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
  struct Case {
    const char* what;
    std::vector<unsigned> subtree;
    std::vector<unsigned char> mask;
    std::vector<unsigned> oid;
    bool under;
  };
  // Two rows fail on length alone: an oid shorter than the subtree is refused even under an
  // all-zero mask, and 17 mask bytes are refused although 16 of the same value pass.
  const Case cases[] = {
      {"FF A0: positions 9 and 11 on are wildcards", ifIndex, {0xFF, 0xA0}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 7}, true},
      {"FF A0: the column is one", ifIndex, {0xFF, 0xA0}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, true},
      {"FF C0: the column must match", ifIndex, {0xFF, 0xC0}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, false},
      {"FF C0: the same column", ifIndex, {0xFF, 0xC0}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 7}, true},
      {"no mask: a prefix", {1, 3, 6, 1}, {}, {1, 3, 6, 1, 4}, true},
      {"no mask: not a prefix", {1, 3, 6, 1}, {}, {1, 3, 6, 2, 4}, false},
      {"no mask: the subtree itself", {1, 3, 6, 1}, {}, {1, 3, 6, 1}, true},
      {"a subtree longer than the oid", {1, 3, 6, 1, 4}, {0x00}, {1, 3, 6, 1}, false},
      {"17 mask bytes", {1, 3}, std::vector<unsigned char>(17, 0xFF), {1, 3, 6}, false},
      {"16 mask bytes", {1, 3}, std::vector<unsigned char>(16, 0xFF), {1, 3, 6}, true},
      {"one byte, five sub-identifiers: bit 4 wild", {1, 3, 6, 1, 9}, {0xF7}, {1, 3, 6, 1, 4, 8}, true},
      {"one byte, five sub-identifiers: bit 3 exact", {1, 3, 6, 1, 9}, {0xF7}, {1, 3, 6, 2, 9}, false},
      {"bits beyond the subtree do not matter", {1, 3}, {0xC0, 0xFF}, {1, 3, 7, 7}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snmpV3SecModel::IsUnderSubtree(oid(c.subtree), mask(c.mask), oid(c.oid)), c.under) << c.what;
}

// The answer must not depend on the profile's environment, the view number, or whether a context
// and variable are given.
TEST(SnmpViewCheck, EveryVariableIsAllowed) {
  const asnObjId variable{1, 3, 6, 1, 2, 1, 1, 1, 0};
  const asnStrObj<unsigned char, 4> context;
  const refp<snmpSecProfile> bare = new snmpSecProfile(context, 2, snmpSecProfile::noAuthNoPriv, nullptr);
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
  // The local env reference is declared first and so released last, after the profile that was
  // handed its raw pointer.
  const refp<snmpSecProfile> user = new snmpSecProfile(context, 3, snmpSecProfile::authPriv, env.get());
  for (const snmpSecProfile* p : {bare.get(), user.get()}) {
    for (unsigned char view : {0, 1, 2}) {
      EXPECT_EQ(snmpV3SecModel::AccessAllowed(*p, &context, view, &variable), snmpV3SecModel::accessAllowed);
      // Null context and variable must be accepted, so the check may not dereference either.
      EXPECT_EQ(snmpV3SecModel::AccessAllowed(*p, nullptr, view, nullptr), snmpV3SecModel::accessAllowed);
    }
  }
}

}  // namespace
}  // namespace cairn
