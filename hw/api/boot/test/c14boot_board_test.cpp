// The board's epilog on the slice's model: its name at level 1, and the
// Galileo controller's SDRAM ECC registers checked on the boards that carry
// one, a latched error or a count reported as one warning with the six
// registers, nothing otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// The six registers as a board holds them, in address order.
struct Galileo {
  uint32_t dataHi, dataLo, received, calculated, address, count;
};

class BoardRegs : public ViOnModel {
 protected:
  void SetUp() override {
    was_ = C14Boot::s_debug;
    C14Boot::s_debug = 1;
    boardType_ = 8;
  }
  void TearDown() override { C14Boot::s_debug = was_; }

  void plant(const Galileo& g) {
    const std::pair<uint32_t, uint32_t> words[] = {{0x00, g.dataHi},     {0x04, g.dataLo},  {0x08, g.received},
                                                   {0x0C, g.calculated}, {0x10, g.address}, {0x18, g.count}};
    for (const auto& [offset, value] : words)
      ose::put32(hw::c14::c14_map(model_, hw::c14::kGalileoSdEcc + offset, 4), 0, value);
  }

  // The board's epilog over the registers `g`; what it warned.
  std::string epilog(const Galileo& g) {
    std::string warned;
    run([&] {
      plant(g);
      C14Acc acc(vi_);
      C14Boot::c14.board.epilog(&acc);
      EXPECT_NE(printed_.out.find(" Epilog Board: BRYLE\n"), std::string::npos) << printed_.out;
      EXPECT_EQ(printed_.errors, "");
      warned = printed_.warnings;
    });
    return warned;
  }

  int32_t was_ = 0;
};

TEST_F(BoardRegs, AnEpilogWarnsOfALatchedErrorOrACountWithTheSixRegisters) {
  // Neither a count nor a latched error: the data and ECC words say nothing.
  EXPECT_EQ(epilog({0xdeadbeef, 0x01234567, 0x5a, 0xa5, 0x12345670, 0}), "");
  const std::string latched = epilog({0xdeadbeef, 0x01234567, 0xffffff5a, 0xa5, 0x12345672, 0});
  EXPECT_NE(latched.find("%Warning: Galileo ECC errors detected @ 0012345672"
                         "\n\tR_GalileoSdEccCount: Count=0"
                         "\n\tR_GalileoSdErrAddr: EccAddr=48d159c, ErrType=2"
                         "\n\tR_GalileoSdErrDataHi: Data=deadbeef"
                         "\n\tR_GalileoSdErrDataLo: EccData=1234567"
                         "\n\tR_GalileoSdRecEcc: EccRec=5a"
                         "\n\tR_GalileoSdCalcEcc: EccCalc=a5\n"),
            std::string::npos)
      << latched;
  const std::string counted = epilog({0, 0, 0, 0, 0x00000100, 3});
  EXPECT_NE(counted.find("%Warning: Galileo ECC errors detected @ 0000000100\n\tR_GalileoSdEccCount: Count=3\n\t"
                         "R_GalileoSdErrAddr: EccAddr=40, ErrType=0\n"),
            std::string::npos)
      << counted;
}

TEST_F(BoardRegs, ABoardWithoutTheControllerIsNotRead) {
  boardType_ = 9;
  run([&] {
    EXPECT_EQ(hw::c14::c14_map(model_, hw::c14::kGalileoSdEcc, 4), nullptr) << "no such registers on board 9";
    C14Acc acc(vi_);
    C14Boot::c14.board.epilog(&acc);
    EXPECT_NE(printed_.out.find(" Epilog Board: C14SIM\n"), std::string::npos) << printed_.out;
    EXPECT_EQ(printed_.warnings, "");
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace duza::test
