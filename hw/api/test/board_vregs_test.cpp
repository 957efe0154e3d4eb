// The board's registers (hw/api/vregs/bryle.xml): the Galileo controller's
// ECC registers at their addresses and the chips' read and write registers,
// each held against texts written from its field table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bryle_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Golden;
using vregs_test::print;

#define REG(R) VREGS_GOLDEN(R)
// After the register come the mask of its reserved bits, the text for a word of zeros and the text
// for a word of ones. The two ECC bytes leave the upper 24 bits reserved, hence 0xFFFFFF00; the
// address register has 30 bits of address and 2 of type, hence 3fffffff and 3.
const Golden kGolden[] = {
    {REG(R_GalileoSdErrDataHi), 0, "Data=0", "Data=ffffffff"},
    {REG(R_GalileoSdErrDataLo), 0, "EccData=0", "EccData=ffffffff"},
    {REG(R_GalileoSdRecEcc), 0xFFFFFF00, "EccRec=0", "EccRec=ff"},
    {REG(R_GalileoSdCalcEcc), 0xFFFFFF00, "EccCalc=0", "EccCalc=ff"},
    {REG(R_GalileoSdErrAddr), 0, "EccAddr=0, ErrType=0", "EccAddr=3fffffff, ErrType=3"},
    {REG(R_GalileoSdEccCount), 0, "Count=0", "Count=ffffffff"},
    {REG(R_BryleDleRead), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleDleWrite), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleSmmRead), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleSmmWrite), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleSrpRead), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleSrpWrite), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleTteRead), 0, "Data=0", "Data=ffffffff"},
    {REG(R_BryleTteWrite), 0, "Data=0", "Data=ffffffff"},
};
#undef REG

TEST(BoardRegs, EveryRegisterPrintsItsFieldsAndNoReservedBit) {
  for (const Golden& g : kGolden) {
    vregs_test::expectZeroAndOnes(g);
    vregs_test::expectReservedBitsNeverPrint(g);
  }
  // Fixes the number of rows, six of the controller and eight of the chips, so that a dropped
  // register does not go unnoticed.
  EXPECT_EQ(std::size(kGolden), 14u);
}

TEST(BoardRegs, TheEccRegistersInEitherBase) {
  struct Case {
    std::string printed;
    const char* expected;
  };
  // 0x12345679 without its two lowest bits, 01, is 0x48d159e or 76354974, so address and type must
  // separate the same way in both bases.
  const Case cases[] = {
      {print<R_GalileoSdErrAddr>(0x00000003), "EccAddr=0, ErrType=3"},
      {print<R_GalileoSdErrAddr>(0x12345679, ", ", 'd'), "EccAddr=76354974, ErrType=1"},
      {print<R_GalileoSdErrAddr>(0x12345679, ", ", 'h'), "EccAddr=48d159e, ErrType=1"},
      // The bits above the ECC byte never show; one field, no separator.
      {print<R_GalileoSdRecEcc>(0xffffff5a, ", ", 'd'), "EccRec=90"},
      {print<R_GalileoSdRecEcc>(0xffffff5a, ", ", 'h'), "EccRec=5a"},
      {print<R_GalileoSdCalcEcc>(0xffffff5a, ", ", 'd'), "EccCalc=90"},
      {print<R_GalileoSdCalcEcc>(0xffffff5a, ", ", 'h'), "EccCalc=5a"},
      {print<R_GalileoSdErrDataHi>(0xdeadbeef, ", ", 'h'), "Data=deadbeef"},
      {print<R_GalileoSdErrDataLo>(0xdeadbeef, ", ", 'h'), "EccData=deadbeef"},
      {print<R_BryleSrpRead>(1234, ", ", 'd'), "Data=1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
  // The addresses the board epilog reads them at.
  EXPECT_EQ(R_GalileoSdErrDataHi::kOffset, 0xf1000480u);
  // The registers follow one another in steps of 4 up to 0xf1000490; the count then skips a word
  // and lies at 0xf1000498.
  EXPECT_EQ(R_GalileoSdErrDataLo::kOffset, 0xf1000484u);
  EXPECT_EQ(R_GalileoSdRecEcc::kOffset, 0xf1000488u);
  EXPECT_EQ(R_GalileoSdCalcEcc::kOffset, 0xf100048cu);
  EXPECT_EQ(R_GalileoSdErrAddr::kOffset, 0xf1000490u);
  EXPECT_EQ(R_GalileoSdEccCount::kOffset, 0xf1000498u);
}

TEST(BoardRegs, AChipRegisterDumpsOneLine) {
  // oOut is shared with other code and tests, so this test empties it before it prints and again
  // at the end; text left from elsewhere would break the comparison of the full contents.
  oOut.clear();
  // Both dumps below expect hexadecimal, and the base is set only here.
  oOut.setBase('h');
  R_BryleTteWrite(0x0badf00d).dumpCout();
  EXPECT_EQ(std::string(oOut.view()), "Data=badf00d\n");
  oOut.clear();
  R_GalileoSdErrAddr(0x12345679).dumpCout();
  // With two fields, dumpCout puts a line break and a tab between them and ends with a line break.
  EXPECT_EQ(std::string(oOut.view()), "EccAddr=48d159e\n\tErrType=1\n");
  oOut.clear();
}

}  // namespace
}  // namespace duza
