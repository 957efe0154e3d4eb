// The software policy engine's files on the slice's model: the default
// policy-rule block, the global tables' load into the DLE (the file's
// layout, each fault refused before anything reaches the chip) and the
// programs read once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot_dlespe.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// Plants a global-tables file in the model's flash directory, has the loader run, then reads the
// model's registers and memory directly to see what arrived. The fixture keeps no state of its
// own: the flash directory, the model and the captured output in printed_ come from its base
// class. A loading test must set the features register first, since table 0's base there fixes
// where the slots lie. Faults show only as text in printed_.errors, so tests that provoke several
// clear it in between.
constexpr uint64_t kDleParsGblTables = 0x203413F010;
constexpr uint64_t kDleParsFeatures = 0x203413F000;
constexpr uint32_t kTable0Base4kB = 0x80;  // table 0 at 512 KB, past the get-object rings

class C14PolicyLoad : public ViOnModel {
 protected:
  void flash(const char* name, const std::vector<uint8_t>& bytes) const {
    // The stream is a temporary, so the file is closed and complete when this statement ends,
    // before a load can read it. Opening it also truncates, so a shorter file fully replaces a
    // longer one.
    std::ofstream(root_ + "/ftl0/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // "DLE3", the five lengths, then `data`.
  static std::vector<uint8_t> globals(const std::vector<uint8_t>& lengths, const std::vector<uint8_t>& data) {
    // Each length byte counts units of 256 bytes: {1, 0, 0, 0, 2} needs 768 bytes of data, and the
    // file is 4 + 5 + 768 = 777 bytes.
    std::string file = "DLE3";
    file.append(lengths.begin(), lengths.end());
    file.append(data.begin(), data.end());
    return {file.begin(), file.end()};
  }
  // The error reported, from its "%Error: " on ("" when none).
  std::string errorText() const {
    // Runs to the end of the output, so comparing it for equality also rules out a second error
    // after the first.
    const size_t at = printed_.errors.find("%Error: ");
    return at == std::string::npos ? "" : printed_.errors.substr(at);
  }
  uint8_t* dleMemory() const { return hw::c14::c14_dle_memory(model_); }
  uint32_t reg(uint64_t address) const { return ose::get32(hw::c14::c14_register(model_, address, 4), 0); }
  void setReg(uint64_t address, uint32_t value) const {
    ose::put32(hw::c14::c14_register(model_, address, 4), 0, value);
  }
  // Whether any byte of the slots (table 0's base on) was written.
  bool slotsUntouched() const {
    const uint8_t* slots = dleMemory() + (kTable0Base4kB << 12);
    // Six slots of 4 KB, table 0's and those of tables 1 to 5. The check relies on this memory
    // being zero beforehand and cannot see a zero being written.
    for (uint32_t i = 0; i < 6 * 4096; ++i)
      if (slots[i] != 0) return false;
    return true;
  }
};

TEST_F(C14PolicyLoad, TheDefaultPrBlockIsTheSignatureTheMasksAndTheirTally) {
  run([&] {
    DlePrBlock block{};
    // Nonzero filler, so a word the call failed to set would show: word 1 starts as 2 and must end
    // as 0x33.
    for (uint32_t w = 0; w < DlePrBlock::kWords; ++w) block.setWord(w, w + 1);
    C14BootDleSpe::getDefaultPrBlock(&block);
    EXPECT_EQ((std::vector<uint32_t>{block.word(0), block.word(1), block.word(2), block.word(3)}),
              (std::vector<uint32_t>{0xD1E4900D, 0x00000033, 0xEEEEEFFF, 0xEEEEEEEE}));
    EXPECT_EQ(printed_.errors, "");
    C14BootDleSpe::getDefaultPrBlock(nullptr);
    EXPECT_NE(printed_.errors.find("%Error: prBlkp == 0\n"), std::string::npos) << printed_.errors;
  });
}

TEST_F(C14PolicyLoad, TheGlobalTablesGoToTheirSlotsAndTheirSizesToTheRegister) {
  runGranting([&] {
    setReg(kDleParsFeatures, kTable0Base4kB << 12);
    setReg(kDleParsGblTables, 0x3F << 12);  // table 3's size, which the load leaves
    std::vector<uint8_t> data(768);
    // Byte 256 is 256 * 7 + 1, which is 1 modulo 256, so a copy running past table 1 would leave a
    // nonzero byte where zero is expected below.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    flash(C14BootDleSpe::kGlobalFile, globals({1, 0, 0, 0, 2}, data));
    C14Acc acc(vi_);
    C14BootDleSpe::loadGlobals(&acc);
    EXPECT_EQ(printed_.errors, "");
    // The size fields are 6 bits wide: table 1's starts at bit 0, table 3's at bit 12 and table
    // 5's at bit 24.
    const uint32_t sizes = reg(kDleParsGblTables);
    EXPECT_EQ(sizes & 0x3F, 1u) << "table1Size256B";
    EXPECT_EQ(sizes >> 24 & 0x3F, 2u) << "table5Size256B";
    EXPECT_EQ(sizes & 0x00FFF000, 0x3Fu << 12) << "tables 2 to 4 as they were";
    const uint8_t* table0 = dleMemory() + (kTable0Base4kB << 12);
    EXPECT_EQ(std::memcmp(table0 + 4096, data.data(), 256), 0) << "table 1 at table 0 + 4 KB, word for word";
    EXPECT_EQ(std::memcmp(table0 + 20 * 1024, data.data() + 256, 512), 0) << "table 5 at table 0 + 20 KB";
    EXPECT_EQ(table0[4096 + 256], 0) << "nothing past table 1";
    EXPECT_EQ(table0[0], 0) << "nothing in table 0's slot";
    // The first four data bytes are 1, 8, 15 and 22, that is 01 08 0F 16.
    EXPECT_EQ(ose::get32(table0 + 4096, 0), 0x01080F16u) << "the file's big-endian word as the chip reads it";
  });
}

TEST_F(C14PolicyLoad, AFileWithNoTablesLoadsNothingAndPasses) {
  run([&] {
    setReg(kDleParsFeatures, kTable0Base4kB << 12);
    // Still a full 9-byte header, so it passes the length check with no data to follow.
    flash(C14BootDleSpe::kGlobalFile, globals({0, 0, 0, 0, 0}, {}));
    C14Acc acc(vi_);
    C14BootDleSpe::loadGlobals(&acc);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(reg(kDleParsGblTables), 0u);
    EXPECT_TRUE(slotsUntouched());
  });
}

// Every fault of the file is refused with its text before a byte or a
// size reaches the chip.
TEST_F(C14PolicyLoad, ABadGlobalTablesFileIsRefusedAndNothingIsWritten) {
  const std::vector<uint8_t> good = globals({1, 0, 0, 0, 2}, std::vector<uint8_t>(768, 0x5A));
  struct Case {
    std::string name;
    std::vector<uint8_t> file;  // empty: no file
    const char* error;
  };
  std::vector<Case> cases = {
      {"missing", {}, "%Error: Download of dle_spe_global.bin failed\n"},
      {"a byte more", good, "%Error: bdata != begin + bits.size()\n"},
      {"another magic", good, "%Error: *bdata++ != magic()[i]\n"},
      {"a table past its slot", globals({1, 0, 17, 0, 0}, std::vector<uint8_t>(18 * 256)),
       "%Error: global table 3 longer than its 4KB slot\n"},
  };
  // 778 bytes where the lengths account for 777.
  cases[1].file.push_back(0);
  cases[2].file[3] = '2';
  // Truncated at every length: the header's (a short file) and the tables'.
  for (size_t size = 1; size < good.size(); ++size) {
    // Eight bytes still cut the header; nine hold all of it but no table data, so the other check
    // reports. Size 0 is left out because an empty vector means no file.
    cases.push_back({"truncated to " + std::to_string(size),
                     {good.begin(), good.begin() + long(size)},
                     size < 9 ? "%Error: bits.size() < 9\n" : "%Error: bdata != begin + bits.size()\n"});
  }
  runGranting([&] {
    setReg(kDleParsFeatures, kTable0Base4kB << 12);
    C14Acc acc(vi_);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Files outlive a case, so the one without a file must not find an earlier one.
      std::remove((root_ + "/ftl0/" + C14BootDleSpe::kGlobalFile).c_str());
      if (!c.file.empty()) flash(C14BootDleSpe::kGlobalFile, c.file);
      printed_.errors.clear();
      C14BootDleSpe::loadGlobals(&acc);
      EXPECT_EQ(errorText(), c.error);
      EXPECT_EQ(reg(kDleParsGblTables), 0u);
      // Leaves the whole lambda on failure: the memory is not reset between cases, so later ones
      // would fail as well.
      ASSERT_TRUE(slotsUntouched());
    }
    printed_.errors.clear();
    C14BootDleSpe::loadGlobals(nullptr);
    EXPECT_NE(printed_.errors.find("%Error: accp == 0\n"), std::string::npos);
  });
}

TEST_F(C14PolicyLoad, ATableSelectorOutsideThreeToSevenOrAPartialUnitIsRefused) {
  run([&] {
    C14Acc acc(vi_);
    const uint32_t words[64] = {};
    // The nearest values on either side of the accepted range.
    for (const int tblNum : {2, 8}) {
      printed_.errors.clear();
      C14BootDleSpe::loadSymTab(&acc, tblNum, words, 64);
      EXPECT_NE(printed_.errors.find("%Error: Bad tblNum"), std::string::npos) << tblNum;
    }
    printed_.errors.clear();
    // The selector is valid here, so the size alone is at fault: 63 does not make a whole 256-byte
    // unit.
    C14BootDleSpe::loadSymTab(&acc, 3, words, 63);
    EXPECT_NE(printed_.errors.find("%Error: bsize%256 != 0\n"), std::string::npos);
    EXPECT_EQ(reg(kDleParsGblTables), 0u);
  });
}

}  // namespace
}  // namespace duza::test
