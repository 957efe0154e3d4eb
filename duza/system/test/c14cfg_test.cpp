// The configuration: the records' defaults, the SPD checks message by
// message, the chip-select images two sockets give, and the DLE's switch.
#include <string>

#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m_debug.h"

namespace duza::test {
namespace {

// Takes a default SPD table, alters a few bytes and hands it to a controller record, then compares
// the printed messages and the register images that result. In a record, setSpdTable assigns
// tables to sockets first; spdCfgDmc then checks them and derives popCfg, busCfg and ecc, leaving
// busCfg zero after an error. The fixture adds nothing to its base. Printed text piles up within a
// run, so cases clear printed_ before they look for their own message.
class C14CfgSpd : public ViOnModel {};

// Byte 63 becomes the sum of bytes 0 to 62 modulo 256. Lowering byte 2 of the DLE's table from 7
// to 6 thus turns 0xA4 into 0xA3. Bytes from 64 on are not covered and can change without this
// call.
void fixChecksum(I2cSpdTable& spd) {
  uint32_t sum = 0;
  for (int i = 0; i < 63; ++i) sum += spd.table[i];
  spd.table[63] = uint8_t(sum);
}

// The table comes in by value, so the caller's base stays as it was. It can't be used for byte 63,
// because fixChecksum would overwrite the value at once.
I2cSpdTable withByte(I2cSpdTable spd, int byte, uint8_t value) {
  spd.table[byte] = value;
  fixChecksum(spd);
  return spd;
}

TEST_F(C14CfgSpd, DefaultTablesAndRecords) {
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::DLE).table[63], 164);
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::SMM).table[63], 168);
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::TTE).table[63], 164);
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::SRP).table[63], 166);
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::SMM).table[21], 0x26);
  EXPECT_EQ(c14CfgDefaultSpd(C14ChipNum::SRP).table[4], 11);

  const C14Cfg& cfg = C14Cfg::c14;
  // The default tables derived at start: 13 rows, 9 or 11 columns, one bank.
  struct Controller {
    const char* name;
    const C14CfgDmc& dmc;
    uint32_t pop0;
    uint32_t bus;
  };
  // The bus image without registered DIMMs: 0x40 | 0x10 | 0x02 = 0x52. The two SMM controllers add
  // bit 2, their default table having 0x26 in byte 21, the value of a registered DIMM.
  const uint32_t unbuffered = 2u << 5 | 2u << 3 | 1u << 1;
  // An image has bit 15 for a chip select in use, the end of its range in 32 MiB units from bit 5,
  // the encoded rows from bit 3 and the encoded columns below. With 13 rows and 9 columns, 2^13 x
  // 2^9 x 4 banks x 8 bytes are 128 MiB, or 4 units, and both sizes encode to 1: 0x8089. With 11
  // columns it is 512 MiB, 16 units and column code 3: 0x820B.
  for (const Controller& c : {Controller{"dle", cfg.dle.dmc, 0x8000 | 4u << 5 | 1u << 3 | 1, unbuffered},
                              Controller{"smm0", cfg.smm.dmc[0], 0x8000 | 16u << 5 | 1u << 3 | 3, unbuffered | 4},
                              Controller{"smm1", cfg.smm.dmc[1], 0x8000 | 16u << 5 | 1u << 3 | 3, unbuffered | 4},
                              Controller{"tte", cfg.tte.dmc, 0x8000 | 4u << 5 | 1u << 3 | 1, unbuffered},
                              Controller{"srp", cfg.srp.dmc, 0x8000 | 16u << 5 | 1u << 3 | 3, unbuffered}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.dmc.popCfg[0], c.pop0);
    EXPECT_EQ(c.dmc.popCfg[1], 0u);
    EXPECT_EQ(c.dmc.busCfg, c.bus);
    EXPECT_EQ(c.dmc.intCfg, 0x258u << 4);
    EXPECT_EQ(c.dmc.ecc, 1);
    EXPECT_EQ(c.dmc.dimm[0].valid, 1);
    EXPECT_EQ(c.dmc.dimm[1].valid, 0);
    EXPECT_EQ(c.dmc.debugLevel, 0);
  }
  EXPECT_EQ(cfg.cmp.word0, 0u);
  EXPECT_EQ(cfg.cmp.word1, 0x400u);
  EXPECT_EQ(cfg.cmp.byte0, 1);
  EXPECT_EQ(cfg.dle.disabled, 1);
  EXPECT_EQ(cfg.dle.capSize, 0x2000000u);
  EXPECT_EQ(cfg.dle.disabParser, 1);
  EXPECT_EQ(cfg.dle.disabPolicyEng, 1);
  EXPECT_EQ(cfg.dle.sizeMemory, 1);
  for (const C14CfgBm& bm : cfg.smm.bm) {
    EXPECT_EQ(bm.firstBuffer, 1u);
    EXPECT_EQ(bm.bufferIncrement, 1u);
    // Comparing floats exactly holds here because 0.25 and 2.0 are powers of two, represented
    // without rounding.
    EXPECT_EQ(bm.sharedRatio, 0.25f);
    EXPECT_EQ(bm.overSubscRatio, 2.0f);
  }
  EXPECT_EQ(cfg.tte.bm.firstBuffer, 0u);
  EXPECT_EQ(cfg.smm.pageSize, 2048u);
  EXPECT_EQ(cfg.smm.requestSize, 64u);
  EXPECT_EQ(cfg.smm.smmKStreams, 0x200000u);
  EXPECT_EQ(cfg.smm.hashTableSize, 0x2000000u);
  EXPECT_EQ(cfg.smm.pageCount, 0xFFFFFFFFu);
  // Widened before the shift: 64 << 30 is 2^36, too large for an int.
  EXPECT_EQ(cfg.smm.memSize, uint64_t{64} << 30);
  EXPECT_EQ(cfg.smm.smmIntOnSearchLimit, 1);
  EXPECT_EQ(cfg.smm.smmHaltOnSearchLimit, 0);
  EXPECT_EQ(cfg.smm.hashTableBase, 0u);
  EXPECT_EQ(cfg.smm.last, 1u);
  EXPECT_EQ(cfg.tte.numTcbs, 4096u);
  EXPECT_EQ(cfg.tte.byte0, 1);
  EXPECT_EQ(cfg.srp.sizeMemory, 1);
  EXPECT_EQ(cfg.word62, 62u);
  EXPECT_EQ(cfg.numSessions, 750000u);
  EXPECT_EQ(cfg.capEna, 1);
  EXPECT_EQ(cfg.scrubByte, 0);
}

// One SPD table of socket 0 made wrong in one byte (the checksum kept
// right, but in the checksum case): the message spdCfgDmc raises.
TEST_F(C14CfgSpd, EveryMessageOfTheChecks) {
  const I2cSpdTable good = c14CfgDefaultSpd(C14ChipNum::DLE);
  I2cSpdTable badSum = good;
  // Written directly, since withByte would put the right sum, 0xA4, back.
  badSum.table[63] = 0xA5;
  struct Case {
    I2cSpdTable spd;
    const char* error;  // "" when it passes
    const char* warning;
  };
  // The messages give byte numbers and contents in hex, so byte 21 reads 15 and 11 rows read b.
  // Rows and columns have two checks: 0x1D fails on its upper four bits although the lower ones
  // say 13, while 11 passes that and fails the range. The bit checks look at single bits: 0xB
  // lacks bit 2, 0x21 has none of bits 4 to 1, and 0x10 passes with bit 4 alone.
  const Case cases[] = {
      {good, "", ""},
      {withByte(good, 62, 0), "", ""},
      {badSum, "DMC SPD Checksum mismatch, Dimm 0, Byte 3f, Expecting: a4, Dimm contained: a5\n", ""},
      {withByte(good, 2, 6), "DMC SPD, Dimm 0, Byte 2: Memory Type. Expecting: 0x07, Dimm contained: 6\n", ""},
      {withByte(good, 5, 3),
       "DMC SPD, Dimm 0, Byte 5: # Physical Banks on DIMM. Expecting: 0x01 or 0x02, Dimm contained: 3\n", ""},
      {withByte(good, 3, 0x1D),
       "DMC SPD, Dimm 0, Byte 3: # Row Addresses - Asymmetric DIMM Check. Expecting: bits[7:4] == 0, Dimm "
       "contained: 1d\n",
       ""},
      {withByte(good, 3, 11), "DMC SPD, Dimm 0, Byte 3: # Row Addresses Expecting: 12 to 14, Dimm contained: b\n", ""},
      {withByte(good, 4, 0x29),
       "DMC SPD, Dimm 0, Byte 4: # Column Addresses - Asymmetric DIMM Check. Expecting: bits[7:4] == 0, Dimm "
       "contained: 29\n",
       ""},
      {withByte(good, 4, 14), "DMC SPD, Dimm 0, Byte 4: # Column Addresses Expecting: 8 to 13, Dimm contained: e\n",
       ""},
      {withByte(good, 6, 0x44),
       "DMC SPD, Dimm 0, Byte 6: Module Data Width lsb. Expecting: 0x48 or 0x40, Dimm contained: 44\n", ""},
      {withByte(good, 7, 1), "DMC SPD, Dimm 0, Byte 7: Module Data Width msb. Expecting: 0x00, Dimm contained: 1\n",
       ""},
      {withByte(good, 8, 5), "DMC SPD, Dimm 0, Byte 8: Voltage Interface Level. Expecting: 0x04, Dimm contained: 5\n",
       ""},
      {withByte(good, 15, 0),
       "DMC SPD, Dimm 0, Byte f: Back-to-back Random Column Access. Expecting: 0x01, Dimm contained: 0\n", ""},
      {withByte(good, 16, 0xB),
       "DMC SPD, Dimm 0, Byte 10: Burst Length Support. Expecting bit[2] set for 4-burst, Dimm contained: b\n", ""},
      {withByte(good, 17, 2),
       "DMC SPD, Dimm 0, Byte 11: Number of Banks on SDRAM Device. Expecting: 0x04, Dimm contained: 2\n", ""},
      {withByte(good, 18, 0x21),
       "DMC SPD, Dimm 0, Byte 12: CAS Latency Support. Expecting any of bits {4-1} set, Dimm contained: 21\n", ""},
      {withByte(good, 18, 0x10), "", ""},
      {withByte(good, 19, 2), "DMC SPD, Dimm 0, Byte 13: Chip Select Latency. Expecting: 0x01, Dimm contained: 2\n",
       ""},
      {withByte(good, 20, 1), "DMC SPD, Dimm 0, Byte 14: Write Latency. Expecting: 0x02, Dimm contained: 1\n", ""},
      {withByte(good, 21, 0x2C),
       "DMC SPD, Dimm 0, Byte 15: FET Switched DIMMs installed. Expecting none of bits {4,3} set, Dimm contained: "
       "2c\n",
       ""},
      {withByte(good, 21, 0x04), "",
       "%Warning: DMC SPD, Dimm 0, Byte 15: Differential Clock Input absent. Expecting bit 5 set, Dimm contained: "
       "4\n"},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      // Text from an earlier case would satisfy or spoil the expectations of this one.
      printed_ = {};
      C14CfgDmc dmc;
      dmc.setSpdTable(0, &c.spd);
      dmc.spdCfgDmc();
      if (*c.error == '\0') {
        EXPECT_EQ(printed_.errors, "");
        // Also holds for the case with a warning: a missing differential clock input is reported
        // but doesn't stop the bus image from being written.
        EXPECT_NE(dmc.busCfg, 0u);
      } else {
        EXPECT_NE(printed_.errors.find(std::string("%Error: ") + c.error), std::string::npos) << printed_.errors;
        EXPECT_EQ(dmc.busCfg, 0u) << "no bus image after an error";
      }
      if (*c.warning == '\0')
        EXPECT_EQ(printed_.warnings, "");
      else
        EXPECT_NE(printed_.warnings.find(c.warning), std::string::npos) << printed_.warnings;
    }
    // The memory type is wrong: the table is printed before the error.
    printed_ = {};
    C14CfgDmc dmc;
    I2cSpdTable wrongType = withByte(good, 2, 6);
    dmc.setSpdTable(0, &wrongType);
    dmc.spdCfgDmc();
    // Sixteen bytes to a line, with the altered type, 06, in byte 2, then 0d rows and 09 columns
    // in bytes 3 and 4.
    EXPECT_NE(printed_.out.find("SPD Dimm 0:  00 00 06 0d  09 01 48 00  04 00 00 00  00 00 00 01 \n"),
              std::string::npos)
        << printed_.out;
    // The checksum ends as a3, one less than the default a4, because the type went from 7 to 6.
    EXPECT_NE(printed_.out.find("SPD Dimm 0:  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 a3 \n"),
              std::string::npos)
        << "the last line ends at the last non-zero byte (63)";
    // The search starts at the checksum's position, as zero lines earlier in the dump are
    // legitimate.
    EXPECT_EQ(printed_.out.find("SPD Dimm 0:  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 \n",
                                printed_.out.find("a3 \n")),
              std::string::npos)
        << "nothing after it";

    // No valid socket.
    printed_ = {};
    C14CfgDmc none;
    none.spdCfgDmc();
    EXPECT_NE(printed_.errors.find("DMC SPD: No SPD Arrays were configured.\n"), std::string::npos);
  });
}

TEST_F(C14CfgSpd, TwoSocketsRegistrationAndWidth) {
  I2cSpdTable a = c14CfgDefaultSpd(C14ChipNum::DLE);
  // Ten columns with 13 rows make each table 2^13 x 2^10 x 4 x 8 bytes, or 256 MiB.
  a.table[4] = 10;
  fixChecksum(a);
  run([&] {
    C14CfgDmc dmc;
    dmc.setSpdTable(0, &a);
    dmc.setSpdTable(1, &a);
    dmc.spdCfgDmc();
    EXPECT_EQ(printed_.errors, "");
    // The size field holds the running end in 32 MiB units, not the DIMM's own size: socket 0 ends
    // at 8 and socket 1 at 16. Socket 1 starts at image 2, image 1 being kept for a second bank in
    // socket 0.
    EXPECT_EQ(dmc.popCfg[0], 0x8000u | 8u << 5 | 1u << 3 | 2u);
    EXPECT_EQ(dmc.popCfg[2], 0x8000u | 16u << 5 | 1u << 3 | 2u);
    EXPECT_EQ(dmc.memSize(), 512ull << 20);
    EXPECT_EQ(dmc.busCfg & C14CfgDmc::kRegDimms, 0u);

    // Two banks in socket 0: chip selects 0 and 1.
    I2cSpdTable twoBanks = withByte(a, 5, 2);
    C14CfgDmc banks;
    banks.setSpdTable(0, &twoBanks);
    banks.spdCfgDmc();
    // The same ends as with two DIMMs, 8 and 16, but the second range belongs to the second bank
    // of socket 0 and so lands in image 1.
    EXPECT_EQ(banks.popCfg[1], 0x8000u | 16u << 5 | 1u << 3 | 2u);

    // Mixed registered and unbuffered, either way round; two registered.
    I2cSpdTable registered = withByte(a, 21, 0x26);
    // Both orders are tried so that the check can't depend on which socket is looked at first.
    // Each pass has a fresh record and cleared output.
    for (bool registeredFirst : {false, true}) {
      printed_ = {};
      C14CfgDmc mixed;
      mixed.setSpdTable(0, registeredFirst ? &registered : &a);
      mixed.setSpdTable(1, registeredFirst ? &a : &registered);
      mixed.spdCfgDmc();
      EXPECT_NE(printed_.errors.find("DMC SPD: Bus has mixed Registered & Unregistered DIMMs.\n"), std::string::npos);
    }
    printed_ = {};
    C14CfgDmc both;
    both.setSpdTable(0, &registered);
    both.setSpdTable(1, &registered);
    both.spdCfgDmc();
    EXPECT_EQ(printed_.errors, "");
    EXPECT_NE(both.busCfg & C14CfgDmc::kRegDimms, 0u);

    // The last valid socket decides the ECC flag; its line at level 9.
    I2cSpdTable noEcc = withByte(a, 6, 0x40);
    C14CfgDmc width;
    // Set before spdCfgDmc, which prints the line about ECC while it goes through the sockets.
    width.debugLevel = 9;
    width.setSpdTable(0, &a);
    width.setSpdTable(1, &noEcc);
    width.spdCfgDmc();
    // Socket 0 has 0x48 in byte 6, a width with check bits, and socket 1 has 0x40 without; the
    // later one prevails.
    EXPECT_EQ(width.ecc, 0);
    EXPECT_NE(printed_.out.find("DMC SPD, Dimm 1, Byte 6: Module Data Width lsb. Memory does not support ECC.\n"),
              std::string::npos)
        << printed_.out;
    width.setSpdTable(1, nullptr);
    EXPECT_NE(printed_.out.find("spdtable pointer for dimm 1 is NULL.  Disabling that dimm from C14CfgDmc.\n"),
              std::string::npos);
    // Running it again on the same record starts from the sockets still valid: with socket 1 gone,
    // the flag follows socket 0 and returns to 1.
    width.spdCfgDmc();
    EXPECT_EQ(width.ecc, 1);

    // Sockets 2 and 3 are validated but write no chip-select image.
    printed_ = {};
    C14CfgDmc upper;
    upper.setSpdTable(2, &a);
    I2cSpdTable badSum = a;
    ++badSum.table[63];
    upper.setSpdTable(3, &badSum);
    upper.spdCfgDmc();
    EXPECT_NE(printed_.errors.find("Checksum mismatch, Dimm 3"), std::string::npos);
    C14CfgDmc upperGood;
    upperGood.setSpdTable(2, &a);
    upperGood.setSpdTable(3, &a);
    upperGood.spdCfgDmc();
    // No image is written although busCfg is, so a non-zero busCfg tells that the checks passed,
    // not that a chip select is in use.
    for (uint32_t image : upperGood.popCfg) EXPECT_EQ(image, 0u);
    EXPECT_NE(upperGood.busCfg, 0u);
  });
}

TEST_F(C14CfgSpd, MicronRevBParts) {
  I2cSpdTable micron = c14CfgDefaultSpd(C14ChipNum::DLE);
  // The four bytes changed here lie past byte 63, outside the checksum, so it stays right without
  // fixChecksum.
  micron.table[64] = 0x2C;
  micron.table[65] = 0xFF;
  micron.table[89] = 'B';
  micron.table[90] = '1';
  run([&] {
    // The limit lies between the two calls: 84.0 gives just the notice, 84.1 the error.
    micron.checkSpd(84.0);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_NE(printed_.out.find("DIMM contains a Micron Rev B part\n"), std::string::npos);
    micron.checkSpd(84.1);
    EXPECT_NE(printed_.errors.find("DIMM contains a Micron Rev B part, can't run over 83MHz\n"), std::string::npos);

    printed_ = {};
    I2cSpdTable dualBank = micron;
    dualBank.table[31] = 0x20;
    // Byte 5 is summed in the checksum, which is left as it was; checkSpd raises nothing about
    // that. With these two bytes the part is accepted even at 133, and the notice is gone too.
    dualBank.table[5] = 2;
    dualBank.checkSpd(133.0);
    EXPECT_EQ(printed_.errors + printed_.out, "") << "accepted silently";

    I2cSpdTable other = micron;
    // A 2 in place of the 1 keeps this table from matching. It goes in socket 0, so the error must
    // come from socket 1 and a check that stopped at the first table would miss it.
    other.table[90] = '2';
    C14CfgDmc dmc;
    dmc.setSpdTable(0, &other);
    dmc.setSpdTable(1, &micron);
    dmc.spdCfgCheck(100.0);
    EXPECT_NE(printed_.errors.find("can't run over 83MHz"), std::string::npos) << "every table checked";
  });
}

TEST_F(C14CfgSpd, EncodeLimits) {
  run([&] {
    C14CfgDmc dmc;
    // The code is the size less the smallest allowed: rows 12 to 14 give 0 to 2, columns 8 to 13
    // give 0 to 5. The sizes tried are the ends of both ranges.
    EXPECT_EQ(dmc.encodeRowSize(12), 0);
    EXPECT_EQ(dmc.encodeRowSize(14), 2);
    EXPECT_EQ(dmc.encodeColSize(8), 0);
    EXPECT_EQ(dmc.encodeColSize(13), 5);
    EXPECT_EQ(printed_.errors, "");
    dmc.encodeRowSize(15);
    // The refused value is printed in hex, 15 as f, while the range in the same text is decimal.
    EXPECT_NE(printed_.errors.find("Error: Invalid Row Size, value must be from 12 to 14, was f."), std::string::npos);
    dmc.encodeColSize(7);
    EXPECT_NE(printed_.errors.find("Error: Invalid Column Size, value must be from 8 to 13 7."), std::string::npos);
  });
}

TEST_F(C14CfgSpd, ValidateUseDle) {
  struct Case {
    const char* keys;
    bool policyOff;
    const char* error;
  };
  for (const Case& c : {Case{"", true, ""}, Case{"useDle \"1\"\n", false, ""},
                        Case{"useDle \"1\"\n", true, "DuZA cannot enable Parser or PolicyEng for config useDle=1"},
                        Case{"useDle \"-1\"\n", false, "Config useDle=-1 must be non-negative.\n"}}) {
    SCOPED_TRACE(c.keys);
    // Must be set before run, so that the keys are in place when validate looks up useDle.
    keys_ = c.keys;
    run([&] {
      C14CfgDle dle;
      // Clears the disable flag. That alone is accepted, as the case without keys shows; it
      // becomes an error together with useDle=1.
      if (c.policyOff) dle.disabPolicyEng = 0;
      // The result mirrors the argument in all four cases, also in those that print an error, so a
      // caller can't take it for the outcome of the checks.
      EXPECT_FALSE(dle.validate(false));
      EXPECT_TRUE(dle.validate(true));
      if (*c.error == '\0')
        EXPECT_EQ(printed_.errors, "");
      else
        EXPECT_NE(printed_.errors.find(c.error), std::string::npos) << printed_.errors;
    });
  }
}

TEST_F(C14CfgSpd, FixedInHardwareSetters) {
  run([&] {
    C14CfgSmm smm;
    smm.init();
    // While both flags are clear, the setters store what they get and print nothing.
    smm.setPageSize(4096);
    smm.setHashTableSize(0x100);
    smm.setHashTableBase(0x1200000000);
    EXPECT_EQ(smm.pageSize, 4096u);
    EXPECT_EQ(smm.hashTableSize, 0x100u);
    EXPECT_EQ(smm.hashTableBase, 0x1200000000u);
    EXPECT_EQ(printed_.out, "");
    smm.pageSizeFixedInHw = 1;
    // One flag guards both the size and the base of the hash table; the page size has its own.
    smm.hashTableFixedInHw = 1;
    // A refused setter keeps the value from before and leaves a note in the ordinary output. The
    // numbers there are hex: 8192 reads 2000 and the kept 4096 reads 1000.
    smm.setPageSize(8192);
    smm.setHashTableSize(0x200);
    smm.setHashTableBase(0x1300000000);
    EXPECT_EQ(smm.pageSize, 4096u);
    EXPECT_EQ(smm.hashTableSize, 0x100u);
    EXPECT_EQ(smm.hashTableBase, 0x1200000000u);
    for (const char* text : {"Can't set pageSize to 2000 for this chip; value is fixed in hardware to be 1000\n",
                             "Can't set hashTableSize to 200 for this chip; value is fixed in hardware to be 100\n",
                             "Can't set hashTableBase to 1300000000 for this chip; value is fixed in hardware to be "
                             "1200000000\n"})
      EXPECT_NE(printed_.out.find(text), std::string::npos) << text << printed_.out;
    C14Cfg::tteTestCfg(C14ChipNum::SMM, C14ChipNum::SRP);
    EXPECT_EQ(C14Cfg::c14.tte.testChips[0], C14ChipNum::SMM);
    EXPECT_EQ(C14Cfg::c14.tte.testChips[1], C14ChipNum::SRP);
    // tteTestCfg writes to the one static record, so the two chips are replaced again rather than
    // left for tests that run later in the same program.
    C14Cfg::tteTestCfg(C14ChipNum::DUZA, C14ChipNum::DUZA);
  });
}

}  // namespace
}  // namespace duza::test
