// The configuration records, and the derivation of a DRAM controller's
// register images from the SPD data of its DIMMs.
#include "duza/system/c14cfg.h"

#include <cstdio>

#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"

namespace duza {

namespace c14m {
// Turns the SPD bytes of DIMMs into a DRAM controller's bus, population and interval images, and
// fills the chip configurations that contain such controllers. setSpdTable stores a copy per
// socket; spdCfgDmc then checks the valid sockets in order and builds the images, so it has to run
// again after a table changes. The DLE, TTE and SRP constructors and C14CfgSmm::init take this
// path with a default table. Bad SPD data is reported through the slice error handler, not
// returned to the caller of spdCfgDmc.
int g_debug = 0;
}  // namespace c14m

namespace {

duzaOstringstream& errorLine(int line) { return utilLine(__FILE__, line, "C14Cfg", 0) << "%Error: "; }
duzaOstringstream& warningLine(int line) { return utilLine(__FILE__, line, "C14Cfg", 0) << "%Warning: "; }
duzaOstringstream& outLine(int line) { return utilLine(__FILE__, line, "C14Cfg", 0); }

// Formats into its own buffer, so the number comes out in hexadecimal whatever base the stream is
// set to. Eight digits and the terminator fit into the 12 bytes.
struct Hex {
  char text[12];
  explicit Hex(unsigned value) { std::snprintf(text, sizeof text, "%x", value); }
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const Hex& hex) { return stream << hex.text; }

// "DMC SPD, Dimm <socket>, Byte <byte><field><expectation><value>", all in
// hexadecimal.
duzaOstringstream& spdLine(duzaOstringstream& line, unsigned socket, unsigned byte, const char* field,
                           const char* expectation, unsigned value) {
  return line << "DMC SPD, Dimm " << Hex(socket) << ", Byte " << Hex(byte) << field << expectation << Hex(value)
              << "\n";
}

constexpr uint8_t kRegistered = 1u << 1;
constexpr uint8_t kFetSwitches = 3u << 3;
constexpr uint8_t kDifferentialClock = 1u << 5;

}  // namespace

// Describes a DIMM with one bank. 13 rows and 9 columns make 1 << (13 + 9 - 20) = 4 units of 32 MB
// in checkGeometry, or 128 MB; the 11 columns used for SMM and SRP make 16 units, or 512 MB.
I2cSpdTable c14CfgDefaultSpd(C14ChipNum chip) {
  I2cSpdTable spd;
  uint8_t* t = spd.table;
  t[2] = 7;
  t[3] = 13;
  t[4] = chip == C14ChipNum::SMM || chip == C14ChipNum::SRP ? 11 : 9;
  t[5] = 1;
  t[6] = 0x48;
  t[8] = 4;
  t[15] = 1;
  t[16] = 6;
  t[17] = 4;
  t[18] = 8;
  t[19] = 1;
  t[20] = 2;
  t[21] = chip == C14ChipNum::SMM ? 0x26 : 0x24;
  uint32_t sum = 0;
  // Byte 63 takes the low eight bits of the sum of bytes 0 to 62, so it must be set after all of
  // them; checkGeometry rejects a table whose sum differs.
  for (int i = 0; i < 63; ++i) sum += t[i];
  t[63] = uint8_t(sum);
  return spd;
}

namespace {

void loadDefault(C14CfgDmc& dmc, C14ChipNum chip) {
  I2cSpdTable spd = c14CfgDefaultSpd(chip);
  dmc.setSpdTable(0, &spd);
  dmc.spdCfgDmc();
}

}  // namespace

void C14CfgDmc::setSpdTable(unsigned char socket, const I2cSpdTable* table) {
  // A socket out of range is ignored without a message. A null table takes the DIMM out of use but
  // leaves its old bytes in place, where spdCfgDump still finds them.
  if (socket >= kSockets) return;
  if (table == nullptr) {
    dimm[socket].valid = 0;
    if (debugLevel >= 4)
      c14HandleOut(outLine(__LINE__) << "spdtable pointer for dimm " << Hex(socket)
                                     << " is NULL.  Disabling that dimm from C14CfgDmc.\n");
    return;
  }
  dimm[socket].spd = *table;
  dimm[socket].valid = 1;
}

uint8_t C14CfgDmc::encodeRowSize(unsigned char rows) const {
  // The field stores the distance from the smallest size: 12 rows become 0, 13 become 1, 14 become
  // 2. A bad count is reported and also yields 0, so the range has to be checked beforehand, as
  // checkGeometry does.
  if (rows >= 12 && rows <= 14) return uint8_t(rows - 12);
  c14HandleSliceError(errorLine(__LINE__)
                      << "Error: Invalid Row Size, value must be from 12 to 14, was " << Hex(rows) << ".\n");
  return 0;
}

uint8_t C14CfgDmc::encodeColSize(unsigned char cols) const {
  // The codes run from 0 for 8 columns to 5 for 13, and a bad count again yields 0.
  if (cols >= 8 && cols <= 13) return uint8_t(cols - 8);
  c14HandleSliceError(errorLine(__LINE__)
                      << "Error: Invalid Column Size, value must be from 8 to 13 " << Hex(cols) << ".\n");
  return 0;
}

// Each populated image holds the running end of its bank in units of 32 MB, so the highest end is
// the total and nothing has to be summed. Ends of 4 and 8 give 8 << 25, or 256 MB.
uint64_t C14CfgDmc::memSize() const {
  uint32_t highest = 0;
  for (uint32_t image : popCfg)
    if ((image & kPop) != 0 && ((image >> kMaxAddrShift) & kMaxAddrMask) > highest)
      highest = (image >> kMaxAddrShift) & kMaxAddrMask;
  return uint64_t(highest) << 25;
}

namespace {

// The result is false in every case, which lets a check report and fail in one return statement.
bool failSpd(const uint8_t* t, unsigned socket, unsigned byte, const char* field, const char* expectation) {
  c14HandleSliceError(spdLine(errorLine(__LINE__), socket, byte, field, expectation, t[byte]));
  return false;
}

// The bytes checked after the data width, in order, and what each must be.
struct SpdRule {
  unsigned byte;
  bool (*ok)(uint8_t value);
  const char* field;
  const char* expectation;
};
const SpdRule kTimingRules[] = {
    {7, [](uint8_t v) { return v == 0; }, ": Module Data Width msb.", " Expecting: 0x00, Dimm contained: "},
    {8, [](uint8_t v) { return v == 4; }, ": Voltage Interface Level.", " Expecting: 0x04, Dimm contained: "},
    {15, [](uint8_t v) { return v == 1; }, ": Back-to-back Random Column Access.",
     " Expecting: 0x01, Dimm contained: "},
    {16, [](uint8_t v) { return (v & 4) != 0; }, ": Burst Length Support.",
     " Expecting bit[2] set for 4-burst, Dimm contained: "},
    {17, [](uint8_t v) { return v == 4; }, ": Number of Banks on SDRAM Device.", " Expecting: 0x04, Dimm contained: "},
    {18, [](uint8_t v) { return (v & 0x1E) != 0; }, ": CAS Latency Support.",
     " Expecting any of bits {4-1} set, Dimm contained: "},
    {19, [](uint8_t v) { return v == 1; }, ": Chip Select Latency.", " Expecting: 0x01, Dimm contained: "},
    {20, [](uint8_t v) { return v == 2; }, ": Write Latency.", " Expecting: 0x02, Dimm contained: "},
};

}  // namespace

bool C14CfgDmc::checkGeometry(unsigned socket, uint32_t& total) {
  const uint8_t* t = dimm[socket].spd.table;
  uint32_t sum = 0;
  for (int i = 0; i < 63; ++i) sum += t[i];
  if (uint8_t(sum) != t[63]) {
    c14HandleSliceError(errorLine(__LINE__)
                        << "DMC SPD Checksum mismatch, Dimm " << Hex(socket) << ", Byte " << Hex(63)
                        << ", Expecting: " << Hex(sum & 0xFFFF) << ", Dimm contained: " << Hex(t[63]) << "\n");
    return false;
  }
  if (t[2] != 7) {
    spdCfgDump(static_cast<unsigned char>(socket));
    return failSpd(t, socket, 2, ": Memory Type.", " Expecting: 0x07, Dimm contained: ");
  }
  if (t[5] != 1 && t[5] != 2)
    return failSpd(t, socket, 5, ": # Physical Banks on DIMM.", " Expecting: 0x01 or 0x02, Dimm contained: ");
  if ((t[3] >> 4) != 0)
    return failSpd(t, socket, 3, ": # Row Addresses - Asymmetric DIMM Check.",
                   " Expecting: bits[7:4] == 0, Dimm contained: ");
  const unsigned rows = t[3] & 0xF;
  if (rows < 12 || rows > 14)
    return failSpd(t, socket, 3, ": # Row Addresses", " Expecting: 12 to 14, Dimm contained: ");
  if ((t[4] >> 4) != 0)
    return failSpd(t, socket, 4, ": # Column Addresses - Asymmetric DIMM Check.",
                   " Expecting: bits[7:4] == 0, Dimm contained: ");
  const unsigned cols = t[4] & 0xF;
  if (cols < 8 || cols > 13)
    return failSpd(t, socket, 4, ": # Column Addresses", " Expecting: 8 to 13, Dimm contained: ");
  for (unsigned bank = 0; bank < t[5]; ++bank) {
    // The range checks above keep the shift between 0 (12 + 8 - 20) and 7 (14 + 13 - 20). total
    // runs on across banks and sockets: two banks of 13 rows and 9 columns, starting from 0, end
    // at 4 and 8.
    total += 1u << (rows + cols - 20);
    // Only sockets 0 and 1 have chip selects; 2 and 3 are validated only.
    if (socket >= 2) continue;
    // Each socket owns two neighbouring entries, so bank 1 of socket 1 lands in popCfg[3]. The end
    // written is the one that already includes this bank.
    popCfg[socket * 2 + bank] = kPop | (total & kMaxAddrMask) << kMaxAddrShift |
                                uint32_t(encodeRowSize(uint8_t(rows))) << kRowSizeShift | encodeColSize(uint8_t(cols));
  }
  return true;
}

bool C14CfgDmc::checkSocket(unsigned socket, int& registered, uint32_t& total, bool& burst4) {
  const uint8_t* t = dimm[socket].spd.table;
  if (!checkGeometry(socket, total)) return false;
  if (t[6] == 0x48) {
    ecc = 1;
  } else if (t[6] == 0x40) {
    ecc = 0;
    if (debugLevel >= 9)
      c14HandleOut(outLine(__LINE__) << "DMC SPD, Dimm " << Hex(socket) << ","
                                     << " Byte " << Hex(6) << ": Module Data Width lsb."
                                     << " Memory does not support ECC.\n");
  } else {
    return failSpd(t, socket, 6, ": Module Data Width lsb.", " Expecting: 0x48 or 0x40, Dimm contained: ");
  }
  // The first rule that fails ends the check, so later faults of the same DIMM are not reported.
  for (const SpdRule& rule : kTimingRules) {
    if (rule.ok(t[rule.byte])) continue;
    if (rule.byte == 16) burst4 = false;
    return failSpd(t, socket, rule.byte, rule.field, rule.expectation);
  }
  const int isRegistered = (t[21] & kRegistered) != 0 ? 1 : 0;
  // registered is -1 until the first valid DIMM sets it to 0 or 1; each later DIMM must agree with
  // that.
  if (registered >= 0 && registered != isRegistered) {
    c14HandleSliceError(errorLine(__LINE__) << "DMC SPD: Bus has mixed Registered & Unregistered DIMMs.\n");
    return false;
  }
  registered = isRegistered;
  if ((t[21] & kFetSwitches) != 0)
    return failSpd(t, socket, 21, ": FET Switched DIMMs installed.",
                   " Expecting none of bits {4,3} set, Dimm contained: ");
  // A missing differential clock bit only warns; the socket still passes.
  if ((t[21] & kDifferentialClock) == 0)
    c14HandleSliceWarn(spdLine(warningLine(__LINE__), socket, 21, ": Differential Clock Input absent.",
                               " Expecting bit 5 set, Dimm contained: ", t[21]));
  return true;
}

// The images are cleared first so that nothing of an earlier run survives. A rejected socket ends
// the run with busCfg and intCfg still 0, while popCfg entries written by then remain; a nonzero
// busCfg therefore marks a completed run.
void C14CfgDmc::spdCfgDmc() {
  busCfg = 0;
  intCfg = 0;
  for (uint32_t& image : popCfg) image = 0;
  int registered = -1;
  uint32_t total = 0;
  bool burst4 = true;
  bool any = false;
  for (unsigned socket = 0; socket < kSockets; ++socket) {
    if (dimm[socket].valid == 0) continue;
    any = true;
    if (!checkSocket(socket, registered, total, burst4)) return;
  }
  if (!any) {
    c14HandleSliceError(errorLine(__LINE__) << "DMC SPD: No SPD Arrays were configured.\n");
    return;
  }
  intCfg = 0x258u << kRefIntervalShift;
  if (!burst4) {
    c14HandleSliceError(errorLine(__LINE__) << "DMC SPD: Bus does not comply with supported burst lengths.\n");
    return;
  }
  busCfg = 2u << kBrstLenShift | 2u << kCasLatShift | (registered == 1 ? kRegDimms : 0) | kDrvStrength;
}

void C14CfgDmc::spdCfgCheck(double clockMHz) const {
  // This goes over all sockets, valid or not. A table of zeros does not match the bytes checkSpd
  // looks for and passes silently.
  for (const I2cSpd& socket : dimm) socket.spd.checkSpd(clockMHz);
}

void C14CfgDmc::spdCfgDump() const {
  for (unsigned char socket = 0; socket < kSockets; ++socket) spdCfgDump(socket);
}

void C14CfgDmc::spdCfgDump(unsigned char socket) const {
  if (socket >= kSockets) return;
  const uint8_t* t = dimm[socket].spd.table;
  // Trailing zeros are left out, and a table of zeros prints nothing. Past this point last is at
  // least 0, so the loop below sets line on its first turn, before anything is written to it.
  int last = I2cSpdTable::kBytes - 1;
  while (last >= 0 && t[last] == 0) --last;
  if (last < 0) return;
  duzaOstringstream* line = nullptr;
  for (int i = 0; i <= last; ++i) {
    if (i % 16 == 0) {
      if (line != nullptr) c14HandleOut(*line << "\n");
      line = &outLine(__LINE__);
      if (c14m::g_debug >= 0) *line << "SPD Dimm " << Hex(socket) << ": ";
    }
    char text[4];
    // Two digits, the blank and the terminator fill the four bytes exactly.
    std::snprintf(text, sizeof text, "%02x ", t[i]);
    if (i % 4 == 0) *line << " ";
    *line << text;
  }
  c14HandleOut(*line << "\n");
}

void I2cSpdTable::checkSpd(double clockMHz) const {
  // The part is recognised by four bytes together, and tables with 0x20 in byte 31 and two
  // physical banks are exempt. The limit tested below is 84, so a clock of 83.3 MHz still passes.
  bool micronRevB = table[64] == 0x2C && table[65] == 0xFF && table[89] == 'B' && table[90] == '1';
  if (!micronRevB || (table[31] == 0x20 && table[5] == 2)) return;
  if (c14m::g_debug >= 0) c14HandleOut(outLine(__LINE__) << "DIMM contains a Micron Rev B part\n");
  if (clockMHz > 84.0)
    c14HandleSliceError(errorLine(__LINE__) << "DIMM contains a Micron Rev B part, can't run over 83MHz\n");
}

C14CfgDle::C14CfgDle() { loadDefault(dmc, C14ChipNum::DLE); }

bool C14CfgDle::validate(bool enable) {
  // The complaints below do not change the result, which says only whether the DLE is enabled. A
  // useDle of 0 or 1 requires both the parser and the policy engine to be disabled; the default of
  // 2 does not.
  useDle = int32_t(C14Sys::varLong("useDle", 2));
  if (useDle < 0) {
    c14HandleSliceError(errorLine(__LINE__) << oDec << "Config useDle=" << useDle << " must be non-negative.\n"
                                            << oHex);
  } else if (useDle <= 1 && (disabParser == 0 || disabPolicyEng == 0)) {
    c14HandleSliceError(errorLine(__LINE__)
                        << oDec << "DuZA cannot enable Parser or PolicyEng for config useDle=" << useDle << "\n"
                        << oHex);
  }
  // Passing true clears an earlier disable; passing false leaves the flag as it was.
  if (enable) disabled = 0;
  return disabled == 0;
}

// Begins with a fresh default object, so anything the setters stored earlier is lost, the
// fixed-in-hardware flags included. Call it before them.
void C14CfgSmm::init() {
  *this = C14CfgSmm{};
  for (C14CfgBm& settings : bm) settings.firstBuffer = 1;
  for (C14CfgDmc& controller : dmc) loadDefault(controller, C14ChipNum::SMM);
}

namespace {

// Returns true when the current value has to stay. The refusal is only printed and raises no
// error, so a caller that needs to know must look at the field afterwards.
template <typename Value>
bool fixedInHw(uint8_t fixed, const char* name, Value asked, Value current) {
  if (fixed == 0) return false;
  if (c14m::g_debug >= 0)
    c14HandleOut(outLine(__LINE__) << "Can't set " << name << " to " << asked
                                   << " for this chip; value is fixed in hardware to be " << current << "\n");
  return true;
}

}  // namespace

void C14CfgSmm::setPageSize(uint32_t value) {
  if (!fixedInHw(pageSizeFixedInHw, "pageSize", value, pageSize)) pageSize = value;
}

void C14CfgSmm::setHashTableBase(Address value) {
  // C14AddrText makes the message show both values as addresses. The same flag guards the table's
  // base and its size.
  if (!fixedInHw(hashTableFixedInHw, "hashTableBase", C14AddrText(value), C14AddrText(hashTableBase)))
    hashTableBase = value;
}

void C14CfgSmm::setHashTableSize(uint32_t value) {
  if (!fixedInHw(hashTableFixedInHw, "hashTableSize", value, hashTableSize)) hashTableSize = value;
}

C14CfgTte::C14CfgTte() { loadDefault(dmc, C14ChipNum::TTE); }

C14CfgSrp::C14CfgSrp() { loadDefault(dmc, C14ChipNum::SRP); }

C14Cfg::C14Cfg() { smm.init(); }

// The chips are stored in the one global configuration, so a later call replaces the earlier pair
// for all its users.
void C14Cfg::tteTestCfg(C14ChipNum first, C14ChipNum second) {
  c14.tte.testChips[0] = first;
  c14.tte.testChips[1] = second;
}

// Constructed during static initialisation, and the default SPD tables are loaded then too. A
// global in another source file cannot count on this object being ready while it is itself
// initialised.
C14Cfg C14Cfg::c14;

}  // namespace duza
