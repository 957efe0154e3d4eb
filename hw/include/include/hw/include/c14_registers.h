// The register models the fast path writes into the C14 engines: the TTE's
// connection control block `Tcb` (64 words) and the DLE's 32-byte PE block
// `DlePeBlock`. Each model keeps the bytes as the engine holds them
// (big-endian words), so a whole model goes out by DMA as it is; fields are
// named runs of bits inside one word.
#pragma once

#include <cstdint>
#include <span>

namespace duza {

class duzaOstringstream;

// A field: its word and its bits, high..low (31..0 the whole word).
struct RegField {
  uint8_t word;
  uint8_t high;
  uint8_t low;

  uint32_t mask() const { return (high - low == 31 ? ~0u : ((1u << (high - low + 1)) - 1)) << low; }
};

template <uint32_t Words>
class RegisterModel {
 public:
  static constexpr uint32_t kWords = Words;
  static constexpr uint32_t kBytes = Words * 4;

  void fieldsZero() {
    for (uint8_t& byte : bytes) byte = 0;
  }
  uint32_t word(uint32_t index) const {
    const uint8_t* p = bytes + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  void setWord(uint32_t index, uint32_t value) {
    uint8_t* p = bytes + 4 * index;
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
  }
  // The value is cut to the field's width; the word's other bits stay.
  void set(RegField field, uint32_t value) {
    const uint32_t mask = field.mask();
    setWord(field.word, (word(field.word) & ~mask) | ((value << field.low) & mask));
  }
  uint32_t get(RegField field) const { return (word(field.word) & field.mask()) >> field.low; }
  // Every bit of the field set: the form of a mask image.
  void setAll(RegField field) { setWord(field.word, word(field.word) | field.mask()); }

  uint8_t bytes[kBytes] = {};
};

// The TTE's TCP control block; the fields the fast path's templates set and
// those the control point's template rows start with.
struct Tcb : RegisterModel<64> {
  static constexpr RegField SessKey{2, 31, 0};
  static constexpr RegField InitParseWithData{3, 27, 27};
  static constexpr RegField NnPe{3, 11, 8};
  static constexpr RegField TcbStatOffset{3, 7, 0};
  static constexpr RegField XmtRTT{4, 31, 27};
  static constexpr RegField EstShortTimeout{4, 26, 26};
  static constexpr RegField ShortTimeLog2{4, 25, 22};
  static constexpr RegField LongTimeLog2{4, 21, 18};
  static constexpr RegField RxUseLongTime{4, 16, 16};
  static constexpr RegField EnableHttpMode{7, 30, 30};
  static constexpr RegField HttpGetPiggyBack{7, 26, 26};
  static constexpr RegField FlgDisableNagle{7, 10, 10};
  static constexpr RegField FlgSetDF{7, 11, 11};
  static constexpr RegField XmtTcpPush{7, 9, 9};
  static constexpr RegField NnSubscrValid{7, 8, 8};
  static constexpr RegField NnSubscr{7, 7, 0};
  static constexpr RegField RcvWndDisabled{13, 30, 30};
  static constexpr RegField RcvLog2Multiply{13, 29, 28};
  static constexpr RegField RcvAdvWnd{13, 22, 0};
  static constexpr RegField XmtCwLim256{14, 31, 20};
  static constexpr RegField RcvOrphanValid{16, 31, 28};
  static constexpr RegField RcvWnd{16, 22, 0};
  static constexpr RegField XmtSsThresh{17, 31, 0};
  static constexpr RegField RcvMss{19, 31, 16};
  static constexpr RegField XmtMss{19, 15, 0};
  static constexpr RegField SmmStreamId{20, 23, 0};
  static constexpr RegField NnPeHandleCopy{22, 31, 0};
  static constexpr RegField IpParametersCopy{23, 31, 0};
  static constexpr RegField Pd0Empty{30, 28, 28};
  static constexpr RegField XmtRetryLimit{31, 15, 12};
  static constexpr RegField EstRetryLimit{31, 11, 8};
  static constexpr RegField NnPeHandle{35, 31, 0};
  static constexpr RegField IpParameters{36, 31, 0};
  static constexpr RegField IpHdrLength{36, 27, 24};
  static constexpr RegField IpTtl{36, 23, 16};
  static constexpr RegField IpTos{36, 15, 8};

  // Every field of the block as Name=value (the value in the stream's
  // radix), in the order of the TTE's field list (word 63 down to word 0,
  // fields that share bits included), joined by `separator`.
  duzaOstringstream& dump(duzaOstringstream& stream, const char* separator) const;
};

// The block dumped one field a line.
duzaOstringstream& operator<<(duzaOstringstream& stream, const Tcb& tcb);

// A field of the TTE's field list by its name.
struct TcbFieldInfo {
  const char* name;
  RegField field;
};
// Every field of the block in the TTE's order (the order it prints in).
std::span<const TcbFieldInfo> tcbFieldList();

// The DLE's PE block of a virtual service or service group.
struct DlePeBlock : RegisterModel<8> {
  static constexpr uint32_t kMagicValid = 0xD1E1900D;

  static constexpr RegField magic{0, 31, 0};
  static constexpr RegField maxNumObjBytes256B{1, 31, 24};
  static constexpr RegField maxTrailerLen{1, 19, 16};
  static constexpr RegField maxParsLenM1{1, 15, 8};
  static constexpr RegField parseMode{1, 7, 5};
  static constexpr RegField spareW2{2, 31, 0};
  static constexpr RegField spareW3{3, 31, 0};
  static constexpr RegField useNewSpace{4, 31, 31};
  static constexpr RegField as4Parser{4, 23, 0};
  static constexpr RegField as5Policy{5, 23, 0};
  static constexpr RegField adSeg6{6, 23, 0};
  static constexpr RegField adSeg7{7, 23, 0};
};

// The TTE's counter block of one statistics group (32 words); the byte
// counts are 64 bits, their upper word first.
struct TcbFastStats : RegisterModel<32> {
  enum Word : uint32_t {
    ActiveOpens,
    ActiveDrops,
    PassiveOpens,
    PassiveDrops,
    ConnFailures,
    RcvTotalSegs,
    RcvCtrl,
    RcvOOSegs,
    RcvByteHi,
    RcvByteLo,
    RcvDrop,
    RcvAfterWin,
    RcvWinProbe,
    RcvAckTooMuch,
    RcvWinUpd,
    RcvOrphanDrops,
    SndTotalSegs,
    SndCtrl,
    SndRexmtSegs,
    SndRttSegs,
    SndByteHi,
    SndByteLo,
    SndRstSegs,
    SmmWrStrErrs,
    SndDelAck,
    RexmtTimeout,
    PersistTimeout,
    InActivityTimeout,
    CngSynDiscard,
    CngAccTimeOut,
    CngConnAborts,
    Unused,
  };
};

// The SRP's counter block of one SSL statistics group (8 words).
struct SrpStats : RegisterModel<8> {
  enum Word : uint32_t {
    EncRecords,
    EncBytesHi,
    EncBytesLo,
    EncErrRecords,
    DecRecords,
    DecBytesHi,
    DecBytesLo,
    DecErrRecords,
  };
};

// The engines' statistics registers (40-bit C14 addresses): the TTE's
// counter blocks of groups 0..127 (group g at + 128 g), its three SYN-cookie
// counters (sent, validated, failed) and secret, its congestion levels
// (vSwitch n's word at + 4 n), and the SRP's counter blocks of groups 0..127
// (group g at + 32 g).
inline constexpr uint64_t R_TteStatFastCntrs = 0x3F44410000;
inline constexpr uint64_t R_TteSndCookies = 0x3F44500030;
inline constexpr uint64_t R_TteRcvCookies = 0x3F44500034;
inline constexpr uint64_t R_TteRcvCookieDrops = 0x3F44500038;
inline constexpr uint64_t R_TteSynCookie = 0x3F44500064;
inline constexpr uint64_t R_TteCngMgmt = 0x3F44501000;
inline constexpr uint64_t R_SrpStats = 0x6F01004000;

}  // namespace duza
