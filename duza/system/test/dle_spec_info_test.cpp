// The DLE's register map entered into a registry: names of addresses in
// its arrays and alternative views, the registry's flag on the elements
// of long arrays, the whole map walked in address order (what overlaps,
// what is dropped, every name a class of the chip), the process's
// registry and dump list, and the registers a new model holds.
#include "duza/system/dle_spec_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common_spec_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14regs.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {
namespace {

// One entry: its first and last byte and its name, with "[index]" for an
// array's element.
struct Span {
  Address first, last;
  std::string name;
};

class DleRegMap : public testing::Test {
 protected:
  void SetUp() override { dle_spec_info::add_registers(&info_); }

  std::string name(Address a) {
    char buffer[64];
    return info_.addr_name(a, buffer, sizeof buffer);
  }
  const VregsRegEntry& at(Address a) {
    const VregsRegEntry* e = info_.find_by_addr(a);
    static const VregsRegEntry none;
    if (e == nullptr) ADD_FAILURE() << "nothing at " << std::hex << a;
    return e != nullptr ? *e : none;
  }
  // Every entry in address order.
  std::vector<Span> entries() {
    std::vector<Span> all;
    info_.forEach([&](const VregsRegEntry& e) {
      std::string name = e.name;
      if (e.stride != 0) name += "[" + std::to_string(e.index) + "]";
      all.push_back({e.address, e.address + e.size - 1, name});
    });
    return all;
  }

  VregsRegInfo info_;
};

std::string base(const std::string& entryName) { return entryName.substr(0, entryName.find('[')); }

TEST_F(DleRegMap, AnAddressIsNamedByItsRegisterIndexAndOffset) {
  const struct {
    Address address;
    const char* name;
  } cases[] = {
      {0x2034000088, "R_DleGblCntrs[2]"},
      {0x2034000006, "R_DleGblConfig+2"},
      {0x2034010000, "R_DleScPreparsArgs[0]"},
      {0x2034010020, "R_DleScPreparsRtns[0]"},
      {0x2034010104, ""},  // the dump window's word, dropped with its registration
      {0x2034060000, "R_DleCtxStreamDmp0[0]"},
      {0x2034060400, ""},  // the stream RAM, dropped under its dump
      {0x2034061000, "R_DleCtxStreamDmp1[0]"},
      {0x2034001000 + 8 * 61, "R_DleMemSubscr[3d]"},
      {0x2034030000 + 4 * 5, "R_DleOfGetObjRings[5]"},
      {0x203401F800, "R_DleScWorkQueHT[0]"},
      {0x203401F804, "R_DleScWorkQueTail[0]"},
      {0x203401F806, "R_DleScWorkQueTail[0]+2"},
      {0x203401F808, "R_DleScWorkQueHead[1]"},
      {0x20340E0004, "R_DlePeIcDataRam0[1]"},
      {0x20340E017C, "R_DlePeIcDataRam0[5f]"},
      {0x20340E0180, "R_DlePeIcDataRam0[5f]+4"},
      {0x20340E0184, ""},
      {0x20340EA100, "R_DlePeIcMisc1"},
      {0x203413F000, "R_DleParsFeatures"},
      {0x2034173000 + 4 * 511, "R_DleParQFpProgMemQ3[1ff]"},
      {0x2035000028, "R_DleDmcEccIntStatus"},
      {0x2034020010, "R_DleCapState"},
      {0x20340B0008, "R_DlePcnCnts[1]"},
      {0x2040000010, "R_DleRam+10"},
      {0x207FFFFFFF, "R_DleRam+3fffffff"},
      {0x2080000000, ""},
      {0x2034000018, ""},
      {0x2035000040, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name(c.address), c.name) << std::hex << c.address;
}

TEST_F(DleRegMap, TheRegistryMarksTheUnlistedElementsOfLongArraysOnly) {
  // Sixteen elements are all listed.
  EXPECT_EQ(at(0x2034010000 + 5 * 256).flags, 0x10u) << "R_DleScPreparsArgs[5]";
  for (uint32_t i : {3u, 5u, 6u, 7u}) EXPECT_EQ(at(0x203401F804 + 8 * i).flags, 0x14u) << "R_DleScWorkQueTail " << i;
  for (uint32_t i : {0u, 1u, 2u, 4u, 8u, 128u, 255u})
    EXPECT_EQ(at(0x203401F804 + 8 * i).flags, 0x10u) << "R_DleScWorkQueTail " << i;
}

TEST_F(DleRegMap, AnArrayOfStrideEqualToItsSizeIsOneEntry) {
  const VregsRegEntry& counters = at(0x2034000080);
  EXPECT_STREQ(counters.name, "R_DleGblCntrs");
  EXPECT_EQ(counters.size, 128u);
  EXPECT_EQ(counters.stride, 4u);
  uint32_t args = 0;
  for (const Span& e : entries()) {
    if (base(e.name) != "R_DleScPreparsArgs") continue;
    ++args;
    EXPECT_EQ(e.last - e.first + 1, 4u) << e.name;
  }
  EXPECT_EQ(args, 16u);
  const VregsRegEntry& rev = at(0x2034000000);
  EXPECT_EQ(rev.m1, 0x60FFFFFFu);
  EXPECT_EQ(rev.m3, 0x219u);
  EXPECT_EQ(rev.m4, 0xFFFFu);
  const VregsRegEntry& ram = at(0x2040000000);
  EXPECT_EQ(ram.size, 0x40000000u);
  EXPECT_EQ(ram.flags, 0x18u);
}

// The names of the chip's register classes, its instances of the shared
// blocks' registers among them: its unit's.
std::set<std::string> registerClasses() {
  std::set<std::string> names;
  auto add = [&](const char* n) {
    const std::string s(n);
    if (s.rfind("R_", 0) == 0) names.insert(s);
  };
#define DLE_CLASS(name) add(#name);
  DLE_SPEC_CLASS_VREGS_CLASSES(DLE_CLASS)
#undef DLE_CLASS
  return names;
}

TEST_F(DleRegMap, TheWholeMapOverlapsOnlyWhereItViewsWordsAgain) {
  const std::vector<Span> all = entries();
  ASSERT_EQ(all.size(), info_.count());
  // Alternative views: a head and tail pair over a head and a tail, and the
  // 8-byte elements 4 bytes apart of the instruction caches and string
  // buffers.
  auto mayOverlap = [](const std::string& a, const std::string& b) {
    if (a == "R_DleScWorkQueHT") return b == "R_DleScWorkQueHead" || b == "R_DleScWorkQueTail";
    return a == b && (a.rfind("R_DlePeIcDataRam", 0) == 0 || a == "R_DlePeIcMisc0" || a.rfind("R_DlePeStrBuf", 0) == 0);
  };
  std::set<std::string> registered;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    registered.insert(base(all[i].name));
    if (i > 0) {
      EXPECT_GT(all[i].first, all[i - 1].first) << "ascending";
    }
    for (size_t j = i; j-- > 0 && all[j].last >= all[i].first;) {
      if (all[j].last < all[i].first) continue;
      EXPECT_TRUE(mayOverlap(base(all[j].name), base(all[i].name))) << "overlaps " << all[j].name;
    }
    const bool registers = all[i].first >= 0x2034000000 && all[i].last <= 0x203500003F;
    const bool window = all[i].first >= 0x2040000000 && all[i].last <= 0x207FFFFFFF;
    EXPECT_TRUE(registers || window) << std::hex << all[i].first << "-" << all[i].last;
  }
  EXPECT_EQ(name(0x203401F800), "R_DleScWorkQueHT[0]") << "the first head element is dropped";
  // What the map registers but the registry drops: the dumps over their
  // context's first arguments, the stream RAMs under their dumps.
  std::set<std::string> dropped;
  for (int i = 0; i < 16; ++i) dropped.insert("R_DleScPreparsDmp" + std::to_string(i));
  for (int i = 0; i < 4; ++i) dropped.insert("R_DleScScanBodyDmp" + std::to_string(i));
  for (int i = 0; i < 4; ++i) dropped.insert("R_DleCtxStreamRam" + std::to_string(i));
  for (const std::string& d : dropped) EXPECT_EQ(registered.count(d), 0u) << d;
  std::set<std::string> mapped = registered;
  mapped.insert(dropped.begin(), dropped.end());
  EXPECT_EQ(mapped, registerClasses()) << "every row names a generated class, and every register class has its row";
  EXPECT_EQ(mapped.size(), 197u);
}

TEST_F(DleRegMap, LoadingTwiceAddsNothing) {
  const size_t once = info_.count();
  dle_spec_info::add_registers(&info_);
  EXPECT_EQ(info_.count(), once);
  EXPECT_EQ(name(0x2034010000), "R_DleScPreparsArgs[0]");
}

TEST_F(DleRegMap, TheProcessRegistryHoldsTheMap) {
  C14Regs::init();
  char buffer[48];
  EXPECT_STREQ(C14Regs::addr_name(0x2034000100, buffer, sizeof buffer), "R_DleMemConfig");
  EXPECT_STREQ(C14Regs::addr_name(0x2034001000 + 8 * 61, buffer, sizeof buffer), "R_DleMemSubscr[3d]");
  EXPECT_STREQ(C14Regs::addr_name(0x2034030000 + 4 * 5, buffer, sizeof buffer), "R_DleOfGetObjRings[5]");
  EXPECT_STREQ(C14Regs::addr_name(0x2034000088, buffer, sizeof buffer), "R_DleGblCntrs[2]");
}

// Each range starts at a register the registry names (a context's window
// at its first arguments, read as far as its dump registers reach).
TEST_F(DleRegMap, TheDumpListReadsTheMapAndNoWriteOnlyRegister) {
  uint32_t ranges = 0;
  for (uint32_t i = 0; i + 1 < dump_info_count; ++i) {
    const C14RegDumpInfo& r = dump_info_values[i];
    if (r.start >> 32 != 0x20) continue;
    ++ranges;
    SCOPED_TRACE(std::to_string(i));
    EXPECT_NE(info_.find_by_addr(r.start), nullptr) << std::hex << r.start;
    EXPECT_NE(info_.find_by_next_addr(r.start + r.bytes - 1), nullptr) << std::hex << r.start + r.bytes;
    for (Address a = r.start; a < r.start + r.bytes; a += 4) {
      const VregsRegEntry* e = info_.find_by_addr(a);
      if (e != nullptr) {
        EXPECT_NE(e->m1, 0u) << "reads " << e->name << " at " << std::hex << a;
      }
    }
  }
  EXPECT_GT(ranges, 100u);
}

}  // namespace

namespace test {
namespace {

class DleRegsOnModel : public ViOnModel {};

TEST_F(DleRegsOnModel, TheRevisionAndConfigurationReadThroughAViAreTheirResetValues) {
  VregsRegInfo map;
  dle_spec_info::add_registers(&map);
  run([&] {
    C14Acc acc(vi_);
    const VregsRegEntry* rev = map.find_by_addr(0x2034000000);
    const VregsRegEntry* config = map.find_by_addr(0x2034000004);
    ASSERT_NE(rev, nullptr);
    ASSERT_NE(config, nullptr);
    const R_DleGblRev revision(acc.readLong(rev->address));
    const R_DleGblConfig configuration(acc.readLong(config->address));
    EXPECT_EQ(revision.word(0) & rev->m4, rev->m3);
    EXPECT_EQ(configuration.word(0) & config->m4, config->m3);
    duzaOstringstream stream;
    stream << revision.dump(", ");
    EXPECT_EQ(std::string(stream.view()),
              "posclkIsFaster=0, hasCmp=0, bigGorsAndFtp=0, hasPerfCntrs=0, hasCapture=0, numPolicyEngs=0, "
              "numParsers=0, rev=HEAD");
    stream.clear();
    stream << configuration.dump(", ");
    EXPECT_EQ(std::string(stream.view()),
              "useAlternateIsn=0, noFxbTimeout=0, noPosOutTimeout=0, rsvd=0, objDestChip=DUZA, disabParser=1, "
              "disabPolicyEng=1, deferParse0Len=0");
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace test
}  // namespace duza
