// The frames between the control processor and the picocode: the frame
// header, the data frames and their printer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts_data_fmt.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/np_port_frames.h"
#include "hw/np4gs3/npdd_ts.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The transport services started and every trace of theirs let through.
void start_ts(uint8_t dataFormat = 0) {
  // The data format steers the frame printer: bit 0 asks for the raw dump and bit 1 for the
  // decoded fields, so 3 gives both and 0 neither.
  hw::np4gs3::np_ts_init(dataFormat);
  np_ss_mgr_set_trace_enabled(1);
  np_ss_mgr_set_comp_filter(1u << hw::np4gs3::NP_TS_COMPONENT);
  np_ss_mgr_set_level_filter(0xFFFF);
  // Events are printed in format 1, and many tests count event lines in the ring.
  np_ss_mgr_set_trace_format(1);
}

// Random values cut to the fields' widths.
struct Random {
  // The seed is fixed, so each run draws the same records and a failing round can be found again.
  std::mt19937 engine{60};
  // The result is one byte, so a width may be at most 8. Wider fields go through wide().
  uint8_t operator()(uint32_t width) { return uint8_t(engine() & ((1u << width) - 1)); }
  // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart from the mask.
  uint32_t wide(uint32_t width) { return width == 32 ? engine() : engine() & ((1u << width) - 1); }
};

np_lid_s random_lid(uint8_t type, Random& r) {
  // The values in a brace list are drawn from left to right, which the language guarantees, so the
  // same seed gives the same record with any compiler.
  np_lid_s lid;
  lid.type = type;
  auto& u = lid.u;
  switch (type) {
    case NP_HFH_U1: u.u1 = {r(1), r(4), r(1), r(7), r(2), r(6)}; break;
    case NP_HFH_U4: u.u4 = {r(1), r(4), r(7), r(2)}; break;
    case NP_HFH_UJ1: u.uj1 = {r(4), r(1), r(7), r(2)}; break;
    case NP_HFH_UJ2: u.uj2 = {r(4), r(1), r(7), r(2)}; break;
    case NP_HFH_UJ3: u.uj3 = {r(4), r(1), r(7)}; break;
    case NP_HFH_UJ4: u.uj4 = {r(4), r(7), r(2)}; break;
    case NP_HFH_U5: u.u5 = {r(5), r(1), r(7), r(2), r(4)}; break;
    case NP_HFH_U6: u.u6 = {r(1), uint16_t(r.wide(12)), r(8)}; break;
    case NP_HFH_U8: u.u8 = {uint16_t(r.wide(12))}; break;
    // A variant without fields of its own here keeps the type and its default values.
    default: break;
  }
  return lid;
}

np_fhe_s random_fhe(uint8_t type, Random& r) {
  np_fhe_s fhe;
  fhe.type = type;
  auto& u = fhe.u;
  switch (type) {
    case NP_HFH_U1: u.u1 = {r.wide(32)}; break;
    case NP_HFH_U5: u.u5 = {r(2), r(5), r(8), r(8), r(8)}; break;
    case NP_HFH_U6: u.u6 = {r.wide(20), r(4), r(8)}; break;
    case NP_HFH_U8: u.u8 = {uint16_t(r.wide(16)), r(8), r(8)}; break;
    // The actions of the jump variants are constants, not random values. These variants share fhf
    // 15, and the decoder needs the action to find out which one it has.
    case NP_HFH_UJ1: u.uj1 = {r(2), r(5), r(8), NP_FHE_ACTION_L2}; break;
    case NP_HFH_UJ4: u.uj4 = {r(2), r(5), r(8), NP_FHE_ACTION_L2_LEARN}; break;
    case NP_HFH_UJ2: u.uj2 = {NP_FHE_ACTION_IPC}; break;
    case NP_HFH_UJ3: u.uj3 = {r(1), NP_FHE_ACTION_DATA}; break;
    case NP_HFH_M1: u.m1 = {r(1), r(1), r(1), r(1), r(4), r(8), r(1), r(1), r(2), r(4), r(6)}; break;
    // This variant and uj2 carry the same action; the multicast bit of the frame header tells them
    // apart.
    case NP_HFH_MJ2: u.mj2 = {r(4), r(1), NP_FHE_ACTION_IPC}; break;
    default: break;
  }
  return fhe;
}

// The fhf each variant is sent with.
uint8_t fhf_of(uint8_t type) {
  switch (type) {
    case NP_HFH_U1:
    case NP_HFH_M1: return 1;
    case NP_HFH_U4: return 4;
    case NP_HFH_U5:
    case NP_HFH_U6:
    case NP_HFH_U7:
    case NP_HFH_U8:
    // The variants from u5 to u9 are numbered in a row, so the distance from u5 plus 5 is the fhf:
    // u5 gives 5 and u9 gives 9. Inserting a type between them would break this.
    case NP_HFH_U9: return uint8_t(type - NP_HFH_U5 + 5);
    default: return 15;
  }
}

np_hfh_s random_hfh(uint8_t type, Random& r) {
  np_hfh_s hfh;
  hfh.type = type;
  const np_fhe_s fhe = random_fhe(type, r);
  // The first member is the unicast bit, 0 for the two multicast variants and 1 for the rest.
  // Multicast records carry a 17-bit mid where unicast records have a lid. The fhf must match the
  // type, or the decoder would choose another variant and the comparison would fail.
  if (type == NP_HFH_M1)
    hfh.u.m1 = {0, r(4), r.wide(17), r(2), r(6), fhf_of(type), r(6), r(6), fhe};
  else if (type == NP_HFH_MJ2)
    hfh.u.mj2 = {0, r(4), r.wide(17), fhf_of(type), r(6), r(6), fhe};
  else
    hfh.u.uc = {1, r(4), random_lid(type, r), r(4), fhf_of(type), r(6), r(6), fhe};
  return hfh;
}

const uint8_t kTypes[] = {NP_HFH_U1,  NP_HFH_U4, NP_HFH_UJ1, NP_HFH_UJ2, NP_HFH_UJ3, NP_HFH_UJ4, NP_HFH_M1,
                          NP_HFH_MJ2, NP_HFH_U5, NP_HFH_U6,  NP_HFH_U7,  NP_HFH_U8,  NP_HFH_U9};

// The 10 header bytes of a record; empty when the encoder fails.
Bytes encoded(const np_hfh_s& hfh) {
  uint8_t bytes[NP_HFH_BYTES] = {};
  uint8_t* cursor = bytes;
  // A failed encoding is returned as an empty vector, so callers check the size before they use
  // the bytes. On success the cursor must have moved by exactly the header's length.
  if (_fmt_enc_hfh(nullptr, &hfh, &cursor) != NP_FMT_OK) return {};
  EXPECT_EQ(cursor, bytes + NP_HFH_BYTES);
  return Bytes(bytes, bytes + NP_HFH_BYTES);
}

uint32_t decoded(Bytes bytes, np_hfh_s* hfh) {
  // The vector is a copy, so the decoder gets a writable cursor without touching the caller's
  // bytes. The cursor carries no length; the caller has to pass a complete header.
  uint8_t* cursor = bytes.data();
  return _fmt_dec_hfh(nullptr, hfh, &cursor);
}

class FrameHeader : public AsoTest {};

TEST_F(FrameHeader, EveryVariantDecodesBackToItsRecord) {
  runAso([&] {
    act([&] {
      start_ts();
      Random r;
      for (uint8_t type : kTypes)
        for (int round = 0; round < 200; ++round) {
          const np_hfh_s sent = random_hfh(type, r);
          const Bytes bytes = encoded(sent);
          ASSERT_EQ(bytes.size(), NP_HFH_BYTES) << np_hfh_type_name(type);
          np_hfh_s back;
          ASSERT_EQ(decoded(bytes, &back), NP_FMT_OK) << np_hfh_type_name(type);
          // The whole record is compared, type included, so choosing the wrong variant fails as
          // well as a wrong field.
          ASSERT_TRUE(back == sent) << np_hfh_type_name(type) << " round " << round;
        }
    });
  });
}

TEST_F(FrameHeader, FieldsLandOnTheirBits) {
  runAso([&] {
    act([&] {
      start_ts();
      np_hfh_s u6;
      u6.type = NP_HFH_U6;
      u6.u.uc.mc_uc = 1;
      u6.u.uc.fhf = 6;
      u6.u.uc.lid.type = NP_HFH_U6;
      // The lid has 1 + 12 + 8 = 21 bits: 1, 1010 1011 1100 and 0101 1101. They start in the low
      // three bits of byte 0, so the bytes get 110, 1010 1111, 0001 0111 and finally 01 at the top
      // of byte 3.
      u6.u.uc.lid.u.u6 = {1, 0xABC, 0x5D};
      u6.u.uc.fhe.type = NP_HFH_U6;
      const Bytes b = encoded(u6);
      ASSERT_EQ(b.size(), NP_HFH_BYTES);
      EXPECT_EQ(b[0] & 7, 0b110);
      EXPECT_EQ(b[1], 0xAF);
      EXPECT_EQ(b[2], 0x17);
      EXPECT_EQ(b[3] >> 6, 0b01);

      np_hfh_s u9;
      u9.type = NP_HFH_U9;
      u9.u.uc.fhf = 9;
      u9.u.uc.lid.type = u9.u.uc.fhe.type = NP_HFH_U9;
      const Bytes nine = encoded(u9);
      // The fhf 9 is 1001 in binary and lies across two bytes: 10 at the bottom of byte 3 and 01
      // at the top of byte 4.
      EXPECT_EQ(nine[3] & 3, 0b10);
      EXPECT_EQ(nine[4] >> 6, 0b01);
      // This variant has no fields in the last four bytes, so they have to be zero.
      EXPECT_EQ(Bytes(nine.begin() + 6, nine.end()), Bytes(4, 0));

      Random r;
      for (int round = 0; round < 50; ++round) {
        const Bytes mj2 = encoded(random_hfh(NP_HFH_MJ2, r));
        // In this multicast header the low two bits of the fhf appear twice, at the bottom of byte
        // 2 and at the top of byte 4. With fhf 15 both are 11.
        EXPECT_EQ(mj2[2] & 3, mj2[4] >> 6);
        EXPECT_EQ(mj2[2] & 3, 0b11);
      }
      np_hfh_s m1 = random_hfh(NP_HFH_M1, r);
      // The value sets the top bit of the 17, which would be lost if the field were handled as 16
      // bits.
      m1.u.m1.mid = 0x1ABCD;
      np_hfh_s back;
      ASSERT_EQ(decoded(encoded(m1), &back), NP_FMT_OK);
      EXPECT_EQ(back.u.m1.mid, 0x1ABCDu);
    });
  });
}

TEST_F(FrameHeader, InvalidFormatsActionsAndTypesFail) {
  runAso([&] {
    act([&] {
      start_ts();
      Random r;
      // fhf in byte 3 bits 1-0 and byte 4 bits 7-6; the action in byte 9.
      const auto with = [&](uint8_t fhf, uint8_t action) {
        // A valid header is made first and then changed in the fhf and the action alone, so a
        // failure can come from nothing else. For fhf 13, which is 1101, byte 3 gets 11 and byte 4
        // gets 01.
        Bytes b = encoded(random_hfh(NP_HFH_U4, r));
        b[3] = uint8_t((b[3] & ~3) | fhf >> 2);
        b[4] = uint8_t((b[4] & 0x3F) | (fhf & 3) << 6);
        b[9] = action;
        np_hfh_s back;
        return decoded(b, &back);
      };
      EXPECT_EQ(with(15, 0), NP_FMT_INVALID);
      EXPECT_EQ(with(15, 5), NP_FMT_INVALID);
      // None of these values names a variant, so the action 1 is not looked at. Each one leaves
      // the trace about the type, eight in all, while the two bad actions above leave the other
      // one.
      for (uint8_t fhf : {0, 2, 3, 10, 11, 12, 13, 14}) EXPECT_EQ(with(fhf, 1), NP_FMT_INVALID) << int(fhf);
      // Action 3 with fhf 15 is a known jump variant, which shows that the patched header is
      // otherwise accepted.
      EXPECT_EQ(with(15, 3), NP_FMT_OK);
      uint32_t value = 0;
      np_lid_s lid;
      for (uint8_t type : {0, 2, 3, 9, 10, 16}) {
        lid.type = type;
        EXPECT_EQ(_fmt_make_lid(&lid, &value), NP_FMT_INVALID) << int(type);
      }
      np_fhe_s fhe = random_fhe(NP_HFH_M1, r);
      EXPECT_EQ(_fmt_make_fhe(&fhe, &value), NP_FMT_OK);
      // The record stays as it was when it was encoded a moment ago; the type alone is changed, so
      // the type is what gets refused.
      fhe.type = 3;
      EXPECT_EQ(_fmt_make_fhe(&fhe, &value), NP_FMT_INVALID);
      np_hfh_s hfh;
      hfh.type = 2;
      EXPECT_TRUE(encoded(hfh).empty());
    });
    EXPECT_EQ(ringCount("\"ASO[TS  ]: bad action to dec fhe\""), 2) << ring();
    EXPECT_EQ(ringCount("\"ASO[TS  ]: bad hfh type to dec fhe\""), 8);
    EXPECT_EQ(ringCount("bad hfh type to make lid"), 6);
    EXPECT_EQ(ringCount("bad hfh type to make fhe"), 1);
    EXPECT_EQ(ringCount("bad hfh type to make hfh"), 1);
  });
}

// A buffer whose payload of `length` bytes is `fill` and ends at its block's
// end (so that a read past the length leaves the block).
uint8_t* buffer(uint32_t length, uint8_t fill = 0) {
  // The block is made exactly as large as the payload, which starts at offset 68 behind the
  // header.
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  std::memset(rbuf + 68, fill, length);
  ose::put32(rbuf, 16, length);
  return rbuf;
}
// The address is read from the header on each call. It cannot be taken as offset 68, because
// encoders move it forward to make room and decoders move it back past what they consumed.
uint8_t* payload(uint8_t* rbuf) { return ose::fromWord32<uint8_t>(ose::get32(rbuf, 12)); }
uint32_t length(uint8_t* rbuf) { return ose::get32(rbuf, 16); }
Bytes frame(uint8_t* rbuf) { return Bytes(payload(rbuf), payload(rbuf) + length(rbuf)); }
// The buffer's first 68 bytes and its payload.
Bytes snapshot(uint8_t* rbuf) {
  Bytes all(rbuf, rbuf + 68 + 36);
  const Bytes f = frame(rbuf);
  all.insert(all.end(), f.begin(), f.end());
  return all;
}

class DataFrames : public AsoTest {};

TEST_F(DataFrames, EncodersPrependTheirLayouts) {
  runAso([&] {
    act([&] {
      start_ts();
      uint8_t* rbuf = buffer(100, 0xEE);
      np_d201_s d201;
      ASSERT_EQ(np_ts_fmt_enc_d201(rbuf, &d201), NP_FMT_OK);
      // The encoder puts 32 bytes in front of the 100: 12 address bytes, the type D2 00, the
      // subtype 1 and 17 more bytes. The old payload then begins at offset 32.
      EXPECT_EQ(length(rbuf), 132u);
      Bytes f = frame(rbuf);
      EXPECT_EQ(Bytes(f.begin(), f.begin() + 12), Bytes(12, 0));
      EXPECT_EQ(f[12], 0xD2);
      EXPECT_EQ(f[13], 0x00);
      EXPECT_EQ(f[14], 0x01);
      EXPECT_EQ(Bytes(f.begin() + 15, f.begin() + 32), Bytes(17, 0));
      EXPECT_EQ(f[32], 0xEE);
      np_ss_ret_Rbuf(rbuf);

      rbuf = buffer(0);
      np_d203_s d203;
      // The encoder sets the top bit of the protocol type, so 0x4000 goes out as 0xC000. It also
      // writes the new value back into the record, which the caller can see afterwards.
      d203.protocol_type = 0x4000;
      ASSERT_EQ(np_ts_fmt_enc_d203(rbuf, &d203), NP_FMT_OK);
      f = frame(rbuf);
      EXPECT_EQ(f[24], 0xC0);
      EXPECT_EQ(f[25], 0x00);
      EXPECT_EQ(d203.protocol_type, 0xC000);
      np_ss_ret_Rbuf(rbuf);

      // The mid takes three bytes, highest first. The second value needs the 17th bit, which lands
      // alone in the first byte.
      for (const auto& [mid, bytes] : {std::pair{0x100u, Bytes{0, 1, 0}}, std::pair{0x10005u, Bytes{1, 0, 5}}}) {
        rbuf = buffer(0);
        np_d207_s d207;
        d207.subtype = 7;
        d207.mid = mid;
        // The fhf and the type of the fhe must agree, since the decoder has nothing but the fhf to
        // choose the fhe's layout by.
        d207.fhf = 1;
        d207.fhe.type = NP_HFH_M1;
        ASSERT_EQ(np_ts_fmt_enc_d207(rbuf, &d207), NP_FMT_OK);
        f = frame(rbuf);
        EXPECT_EQ(Bytes(f.begin() + 17, f.begin() + 20), bytes);
        np_eth_header_s header;
        // The Ethernet header has to be decoded first. It moves the payload on to the subtype,
        // where the layout's own decoder starts, and after both the length is 0.
        ASSERT_EQ(np_ts_fmt_dec_header(rbuf, &header, 0), NP_FMT_OK);
        np_d207_s back;
        ASSERT_EQ(np_ts_fmt_dec_d207(rbuf, &back, 0), NP_FMT_OK);
        EXPECT_EQ(back.mid, mid);
        EXPECT_TRUE(back == d207);
        EXPECT_EQ(length(rbuf), 0u);
        np_ss_ret_Rbuf(rbuf);
      }

      rbuf = buffer(0);
      np_d205_s d205;
      // The field has 12 bits, so the top digit is dropped and 0xABC is what remains in bytes 26
      // and 27.
      d205.egress_context = 0xFABC;
      d205.fhf = 1;
      d205.lid.type = d205.fhe.type = NP_HFH_U1;
      ASSERT_EQ(np_ts_fmt_enc_d205(rbuf, &d205), NP_FMT_OK);
      f = frame(rbuf);
      EXPECT_EQ(f[26], 0x0A);
      EXPECT_EQ(f[27], 0xBC);
      np_ss_ret_Rbuf(rbuf);
    });
  });
}

TEST_F(DataFrames, EveryLayoutDecodesBackAndShortFramesFailWithoutAChange) {
  runAso([&] {
    act([&] {
      start_ts();
      Random r;
      np_d203_s d203{3, 7, 0x0A000001, 0x0A000002, 0xC000, 0x1234, 1, 0, 5, 9, 12, 1, 77};
      np_d204_s d204;
      d204.subtype = 4;
      d204.realm = 3;
      d204.hfh = random_hfh(NP_HFH_U5, r);
      d204.header_type = 5;
      d204.component = 17;
      d204.reason_code = 200;
      d204.rea = {1500, 9, 1, 0, 31, 4};
      np_d205_s d205;
      d205.subtype = 5;
      d205.dest_np = 2;
      d205.dest_port = 9;
      d205.oc48 = 1;
      d205.lid = random_lid(NP_HFH_UJ3, r);
      d205.fhe = random_fhe(NP_HFH_UJ3, r);
      d205.fhf = 15;
      d205.fcinfo = 15;
      d205.switch_priority = 1;
      d205.egress_context = 0xABC;
      np_d206_s d206{6, 3, 2, 17, {64, 1, 0, 1, 3, 0}};
      uint8_t* rbuf = buffer(0);
      ASSERT_EQ(np_ts_fmt_enc_d206(rbuf, &d206), NP_FMT_OK);
      // There are 36 bytes in front of a fresh payload. The first layout takes 28 of them, and the
      // second one needs more than the 8 that are left.
      ASSERT_EQ(np_ts_fmt_enc_d205(rbuf, &d205), NP_FMT_INVALID) << "no room left in front";
      np_eth_header_s header;
      ASSERT_EQ(np_ts_fmt_dec_header(rbuf, &header, 0), NP_FMT_OK);
      np_d206_s d206back;
      ASSERT_EQ(np_ts_fmt_dec_d206(rbuf, &d206back, 0), NP_FMT_OK);
      EXPECT_TRUE(d206back == d206);
      np_ss_ret_Rbuf(rbuf);

      // The record is passed by value, so the encoder may change the copy, as it does with a
      // d203's protocol type, and the decoded record is compared with that changed copy.
      const auto round = [&](auto encoder, auto decoder, auto sent) {
        uint8_t* b = buffer(0);
        ASSERT_EQ(encoder(b, &sent), NP_FMT_OK);
        uint8_t flag = 0;
        EXPECT_EQ(np_ts_fmt_is_Rbuf_data(b, &flag), NP_FMT_OK);
        EXPECT_EQ(flag, 1);
        np_eth_header_s h;
        ASSERT_EQ(np_ts_fmt_dec_header(b, &h, 0), NP_FMT_OK);
        decltype(sent) back;
        const Bytes before = snapshot(b);
        // The last argument 1 asks for a peek: the record is filled but address and length stay.
        // The same buffer can therefore be shortened and decoded again below.
        ASSERT_EQ(decoder(b, &back, 1), NP_FMT_OK);
        EXPECT_EQ(snapshot(b), before) << "a peek consumes nothing";
        EXPECT_TRUE(back == sent);
        // One byte short of the layout.
        ose::put32(b, 16, length(b) - 1);
        const Bytes shorter = snapshot(b);
        // A refused decode must leave the buffer exactly as it was, so that the caller can still
        // trace or return it.
        EXPECT_EQ(decoder(b, &back, 0), NP_FMT_INVALID);
        EXPECT_EQ(snapshot(b), shorter);
        np_ss_ret_Rbuf(b);
      };
      round(np_ts_fmt_enc_d203, np_ts_fmt_dec_d203, d203);
      round(np_ts_fmt_enc_d204, np_ts_fmt_dec_d204, d204);
      round(np_ts_fmt_enc_d205, np_ts_fmt_dec_d205, d205);

      // A d204 whose header names fhf 2.
      rbuf = buffer(0);
      ASSERT_EQ(np_ts_fmt_enc_d204(rbuf, &d204), NP_FMT_OK);
      // The frame header starts 16 bytes in, behind the 14-byte Ethernet header, the subtype and
      // the realm. Clearing the low bits of byte 3 and writing 10 to the top of byte 4 makes the
      // fhf 2, which no variant has.
      uint8_t* head = payload(rbuf) + 16;
      head[3] = uint8_t(head[3] & ~3);
      head[4] = uint8_t((head[4] & 0x3F) | 2 << 6);
      np_ts_fmt_dec_header(rbuf, &header, 0);
      np_d204_s back;
      EXPECT_EQ(np_ts_fmt_dec_d204(rbuf, &back, 0), NP_FMT_INVALID);
      np_ss_ret_Rbuf(rbuf);

      uint8_t subtype = 9;
      rbuf = buffer(0);
      // An empty buffer has no subtype to read, which is an error. The question whether it holds
      // data is answered without an error, by a flag of 0; the flag starts at 1 to show that it
      // was written.
      EXPECT_EQ(np_ts_fmt_dec_subtype(rbuf, &subtype, 0), NP_FMT_INVALID);
      uint8_t flag = 1;
      EXPECT_EQ(np_ts_fmt_is_Rbuf_data(rbuf, &flag), NP_FMT_OK);
      EXPECT_EQ(flag, 0);
      np_ss_ret_Rbuf(rbuf);
    });
  });
}

TEST_F(DataFrames, AnEncoderWithoutRoomInFrontWritesNothing) {
  runAso([&] {
    act([&] {
      start_ts();
      struct Case {
        const char* name;
        uint32_t room;
        uint32_t (*encode)(uint8_t*);
      };
      // Each entry has one byte less room than its encoder needs. The encoders are wrapped in
      // lambdas because their records have different types while the table needs one signature.
      const Case cases[] = {
          {"d201", 31,
           [](uint8_t* b) {
             np_d201_s r;
             return np_ts_fmt_enc_d201(b, &r);
           }},
          {"d203", 31,
           [](uint8_t* b) {
             np_d203_s r;
             return np_ts_fmt_enc_d203(b, &r);
           }},
          {"d204", 35,
           [](uint8_t* b) {
             np_d204_s r;
             return np_ts_fmt_enc_d204(b, &r);
           }},
          {"d205", 31,
           [](uint8_t* b) {
             np_d205_s r;
             return np_ts_fmt_enc_d205(b, &r);
           }},
          {"d206", 27,
           [](uint8_t* b) {
             np_d206_s r;
             return np_ts_fmt_enc_d206(b, &r);
           }},
          {"d207", 31,
           [](uint8_t* b) {
             np_d207_s r;
             return np_ts_fmt_enc_d207(b, &r);
           }},
      };
      for (const Case& c : cases) {
        uint8_t* rbuf = buffer(8, 0x55);
        // The payload is moved forward so that just `room` bytes lie between offset 32 and its
        // start. For a room of 35 it moves by a single byte, so source and target overlap and
        // memmove is needed.
        std::memmove(rbuf + 32 + c.room, rbuf + 68, 8);
        ose::put32(rbuf, 12, ose::toWord32(rbuf + 32 + c.room));
        const Bytes before = snapshot(rbuf);
        EXPECT_EQ(c.encode(rbuf), NP_FMT_INVALID) << c.name;
        // Equal snapshots show that address, length and payload are unchanged, so the failure came
        // before the first write.
        EXPECT_EQ(snapshot(rbuf), before) << c.name;
        np_ss_ret_Rbuf(rbuf);
      }
    });
  });
}

TEST_F(DataFrames, BeforeTheTransportServicesStartEveryCodecAnswersThree) {
  runAso([&] {
    act([&] {
      // Only the traces are set up here and start_ts() is left out, because it would start the
      // transport services whose absence is tested.
      np_ss_mgr_set_trace_enabled(1);
      np_ss_mgr_set_comp_filter(1u << hw::np4gs3::NP_TS_COMPONENT);
      np_ss_mgr_set_level_filter(0xFFFF);
      np_ss_mgr_set_trace_format(1);
      uint8_t* rbuf = buffer(40, 0x11);
      const Bytes before = snapshot(rbuf);
      np_d201_s d201;
      np_d205_s d205;
      np_hfh_s hfh;
      uint32_t value = 0;
      uint8_t* cursor = payload(rbuf);
      EXPECT_EQ(np_ts_fmt_enc_d201(rbuf, &d201), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(np_ts_fmt_dec_d205(rbuf, &d205, 0), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_make_lid(&hfh.u.uc.lid, &value), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_make_fhe(&hfh.u.uc.fhe, &value), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_enc_hfh(rbuf, &hfh, &cursor), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_dec_hfh(rbuf, &hfh, &cursor), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_dec_lid(rbuf, &hfh.u.uc.lid, 2, &cursor), NP_FMT_TS_NOT_INIT);
      EXPECT_EQ(_fmt_dec_fhe(rbuf, 1, 1, &hfh.u.uc.fhe, &cursor), NP_FMT_TS_NOT_INIT);
      // The 3 is the same not-started status the other codecs return, not an encoded form of 7.
      EXPECT_EQ(_encode_network_processor(7), 3);
      // The codecs that work through a cursor must not move it when they refuse.
      EXPECT_EQ(cursor, payload(rbuf));
      EXPECT_EQ(snapshot(rbuf), before);
      np_ss_ret_Rbuf(rbuf);
    });
    EXPECT_EQ(ringCount("\"ASO[TS  ]: TS not init for 'np_ts_fmt_enc_d201'\""), 1) << ring();
    EXPECT_EQ(ringCount("TS not init for '_fmt_dec_hfh'"), 1);
    // There are nine calls above, and each leaves its own trace with the name of the function that
    // was called.
    EXPECT_EQ(ringCount("TS not init for '"), 9);
  });
}

TEST_F(DataFrames, DecodersTakeAnyBytesAndAnyShortLength) {
  runAso([&] {
    act([&] {
      start_ts();
      // Most of these decodes fail, and the test checks results, not traces, so the traces are
      // switched off again after start_ts().
      np_ss_mgr_set_trace_enabled(0);
      std::mt19937 random(60);
      struct Decoder {
        // The size leaves out the Ethernet header, since the layout decoders start at the subtype.
        // The header decoder has its own entry at the end.
        uint32_t size;
        uint32_t (*decode)(uint8_t*);
      };
      const Decoder decoders[] = {
          {NP_D201_BYTES,
           [](uint8_t* b) {
             np_d201_s r;
             return np_ts_fmt_dec_d201(b, &r, 0);
           }},
          {NP_D203_BYTES,
           [](uint8_t* b) {
             np_d203_s r;
             return np_ts_fmt_dec_d203(b, &r, 0);
           }},
          {NP_D204_BYTES,
           [](uint8_t* b) {
             np_d204_s r;
             return np_ts_fmt_dec_d204(b, &r, 0);
           }},
          {NP_D205_BYTES,
           [](uint8_t* b) {
             np_d205_s r;
             return np_ts_fmt_dec_d205(b, &r, 0);
           }},
          {NP_D206_BYTES,
           [](uint8_t* b) {
             np_d206_s r;
             return np_ts_fmt_dec_d206(b, &r, 0);
           }},
          {NP_D207_BYTES,
           [](uint8_t* b) {
             np_d207_s r;
             return np_ts_fmt_dec_d207(b, &r, 0);
           }},
          {NP_ETH_HEADER_BYTES,
           [](uint8_t* b) {
             np_eth_header_s r;
             return np_ts_fmt_dec_header(b, &r, 0);
           }},
      };
      for (const Decoder& d : decoders)
        for (uint32_t n = 0; n <= d.size; ++n)
          for (int round = 0; round < 20; ++round) {
            uint8_t* rbuf = np_ss_get_Rbuf(n);
            for (uint32_t i = 0; i < n; ++i) rbuf[68 + i] = uint8_t(random());
            ose::put32(rbuf, 16, n);
            const uint32_t rc = d.decode(rbuf);
            if (n < d.size) {
              EXPECT_EQ(rc, NP_FMT_INVALID) << d.size << " " << n;
            }
            EXPECT_TRUE(rc == NP_FMT_OK || rc == NP_FMT_INVALID);
            // A success has to use up the whole layout and a failure must leave the length alone.
            // Nothing between the two is accepted.
            EXPECT_EQ(length(rbuf), rc == NP_FMT_OK ? 0u : n);
            np_ss_ret_Rbuf(rbuf);
          }
      // A length past the buffer's block is cut to the block.
      uint8_t* rbuf = np_ss_get_Rbuf(10);
      // The length claims 5000 bytes in a block made for 10. Cut to the block, 10 bytes are too
      // few for a d205, so the decode fails without reading further.
      ose::put32(rbuf, 16, 5000);
      np_d205_s r;
      EXPECT_EQ(np_ts_fmt_dec_d205(rbuf, &r, 0), NP_FMT_INVALID);
      EXPECT_EQ(np_ts_fmt_dec_d205(nullptr, &r, 0), NP_FMT_INVALID);
      ose::put32(rbuf, 0, 0);
      EXPECT_EQ(np_ts_fmt_dec_d205(rbuf, &r, 0), NP_FMT_INVALID) << "a broken guard";
      // The guard is restored so that the buffer is accepted when it is returned.
      ose::put32(rbuf, 0, 0xDEADBEAD);
      np_ss_ret_Rbuf(rbuf);
    });
  });
}

class FramePrinter : public AsoTest {};

// The text of a frame's bytes, in an arena buffer (the test process's stack).
struct FrameText {
  char text[1024] = {};
  explicit FrameText(const Bytes& bytes, const char* tail = "") {
    size_t at = 0;
    // Each byte takes two digits, so a frame must stay below 512 bytes to fit with the terminating
    // zero. The frames used here have at most 32.
    for (uint8_t b : bytes) at += size_t(std::snprintf(text + at, sizeof text - at, "%02x", b));
    std::snprintf(text + at, sizeof text - at, "%s", tail);
  }
};

Bytes d203_frame(uint16_t protocol) {
  Bytes f(32, 0);
  f[12] = 0xD2;
  f[14] = 3;
  // Offset 24 is where a d203 carries its protocol type, and bytes 12 to 14 make the frame a data
  // frame of subtype 3.
  f[24] = uint8_t(protocol >> 8);
  f[25] = uint8_t(protocol);
  return f;
}

TEST_F(FramePrinter, TheFormatChoosesRawDecodedBothOrNothing) {
  for (uint8_t format : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(format));
    runAso([&] {
      act([&] {
        start_ts(format);
        uint8_t* rbuf = buffer(0);
        np_d201_s d201;
        np_ts_fmt_enc_d201(rbuf, &d201);
        const uint8_t* at = payload(rbuf);
        EXPECT_EQ(np_ts_data_fmt_decode_Rbuf(rbuf, 1), NP_FMT_OK);
        // The printer decodes the frame to show it, which moves the payload on; afterwards the
        // buffer has to be usable as before.
        EXPECT_EQ(payload(rbuf), at) << "the payload address and length are restored";
        EXPECT_EQ(length(rbuf), 32u);
        np_ss_ret_Rbuf(rbuf);
      });
      EXPECT_EQ(ringCount(std::string(64, '_')), format ? 1 : 0);
      // Raw output belongs to bit 0, so formats 1 and 3 show it. Decoded output belongs to bit 1,
      // formats 2 and 3. The separator comes with any format but 0.
      EXPECT_EQ(ringCount("[(SND:"), format & 1 ? 1 : 0) << ring();
      EXPECT_EQ(ringCount("\"ASO[TS  ]:      fd->subtype: x1\""), format & 2 ? 1 : 0) << ring();
      EXPECT_EQ(ringCount("hd->ethertype: xD200"), format & 2 ? 1 : 0);
    });
  }
}

TEST_F(FramePrinter, LayoutsPrintTheirFieldsAndThePayloadsStart) {
  runAso([&] {
    act([&] {
      start_ts(2);
      uint8_t* rbuf = buffer(200, 0xAB);
      np_d205_s d205;
      // The fhf, both types and the action describe the same variant. The frame is decoded again
      // for printing, and a mismatch would print other fields.
      d205.fhf = 15;
      d205.lid.type = d205.fhe.type = NP_HFH_UJ3;
      d205.fhe.u.uj3.action = 3;
      np_ts_fmt_enc_d205(rbuf, &d205);
      EXPECT_EQ(np_ts_data_fmt_decode_Rbuf(rbuf, 1), NP_FMT_OK);
      np_ss_ret_Rbuf(rbuf);

      rbuf = buffer(0);
      np_d207_s d207;
      d207.fhf = 1;
      d207.fhe.type = NP_HFH_M1;
      np_ts_fmt_enc_d207(rbuf, &d207);
      EXPECT_EQ(np_ts_data_fmt_decode_Rbuf(rbuf, 1), NP_FMT_OK);
      np_ss_ret_Rbuf(rbuf);
    });
    std::string shown;
    // The payload has 200 bytes, but the line stops after the first 128. The closing quote in the
    // expected text makes a longer line fail.
    for (int i = 0; i < 128; ++i) shown += "AB";
    EXPECT_EQ(ringCount("\"ASO[TS  ]:      NP_RBUF_PAYLOAD_ADDR(Rbuf): " + shown + "\""), 1) << ring();
    EXPECT_EQ(ringCount("NP_RBUF_PAYLOAD_ADDR(Rbuf)"), 1) << "the d207 has no payload";
    EXPECT_EQ(ringCount("fd->fhf: xF (software jump)"), 1);
    EXPECT_EQ(ringCount("lid->u.uj3.target_port: 0"), 1);
    EXPECT_EQ(ringCount("fhe->u.uj3.action: 3 (data)"), 1);
    EXPECT_EQ(ringCount("fd->fhf: x1 (ip entry point)"), 1);
    EXPECT_EQ(ringCount("fhe->u.m1.reason_code: 0"), 1);
    EXPECT_EQ(ringCount("fd->mc_switchdest"), 0);
    EXPECT_EQ(ringCount("fd->stake: x0"), 1);
  });
}

TEST_F(FramePrinter, TextFramesProtocolNamesAndSubtypesWithoutLayout) {
  runAso([&] {
    std::vector<uint32_t> results;
    act([&] {
      start_ts(2);
      Bytes d201(32, 0);
      d201[12] = 0xD2;
      d201[14] = 1;
      // Text behind the line break is not part of the frame, and the decode still succeeds.
      FrameText d201Text(d201, "\nignored");
      results.push_back(np_ts_data_fmt_decode_frame(d201Text.text, 0));
      FrameText arp(d203_frame(0x4100));
      results.push_back(np_ts_data_fmt_decode_frame(arp.text, 0));
      FrameText ipd2(d203_frame(0xC000));
      results.push_back(np_ts_data_fmt_decode_frame(ipd2.text, 0));
      FrameText unnamed(d203_frame(0x8000));
      results.push_back(np_ts_data_fmt_decode_frame(unnamed.text, 0));
      // Fifteen bytes reach just as far as the subtype. Subtype 2 and subtype 9 are both traced as
      // invalid, but the result is 0 for 2 and 1 for 9.
      Bytes two(15, 0);
      two[12] = 0xD2;
      two[14] = 2;
      FrameText twoText(two);
      results.push_back(np_ts_data_fmt_decode_frame(twoText.text, 0));
      two[14] = 9;
      FrameText nineText(two);
      results.push_back(np_ts_data_fmt_decode_frame(nineText.text, 0));
      // An odd last digit, and a character that is no digit, end the frame.
      FrameText odd(d201);
      // Cutting the last character leaves 63 digits, which make 31 whole bytes, one short of a
      // d201.
      odd.text[63] = 0;
      results.push_back(np_ts_data_fmt_decode_frame(odd.text, 0));
      FrameText bad(d201);
      // Character 40 is the first digit of byte 20, so the frame ends after 20 bytes and is too
      // short as well.
      bad.text[40] = 'g';
      results.push_back(np_ts_data_fmt_decode_frame(bad.text, 0));
      FrameText other(d201);
      // Characters 24 and 25 spell byte 12, so the ethertype becomes 0xC100, which is not that of
      // a data frame.
      other.text[24] = 'C';
      other.text[25] = '1';
      results.push_back(np_ts_data_fmt_decode_frame(other.text, 0));
    });
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1}));
    // All nine frames are long enough for the Ethernet header, so its fields are printed even for
    // those that are refused later.
    EXPECT_EQ(ringCount("hd->dest_addr: 000000000000\""), 9) << ring();
    EXPECT_EQ(ringCount("fd->subtype: x1\""), 1);
    EXPECT_EQ(ringCount("fd->protocol_type: x4100 (arp)\""), 1);
    EXPECT_EQ(ringCount("fd->protocol_type: xC000 (ip+d2)\""), 1);
    EXPECT_EQ(ringCount("fd->protocol_type: x8000 (unnamed+d2)\""), 1);
    EXPECT_EQ(ringCount("fd->ingress_context: x0"), 3) << "the printer goes on";
    EXPECT_EQ(ringCount("Rcv Inv subtyp 0x02 (ethtyp 0xD200)"), 1);
    EXPECT_EQ(ringCount("Rcv Inv subtyp 0x09 (ethtyp 0xD200)"), 1);
    EXPECT_EQ(ringCount("Cd proc np_ts_fmt_dec_d201 fails 1 in np_ts_data_fmt_decode_Rbuf"), 2);
    EXPECT_EQ(ringCount("Inv ethtyp 0xC100"), 1);
    EXPECT_EQ(ringCount("NP_RBUF_PAYLOAD_ADDR"), 0);
  });
}

// ---------------------------------------------------------------------------
// The receive of data frames

// What the no-interface upcall was given.
struct Upcalled {
  int calls = 0;
  // The index starts as all ones, so that a reported 0, which means no interface, can be told from
  // an upcall that never came.
  uint32_t ifIndex = ~0u;
  uint8_t headerType = 0, component = 0, reason = 0;
  Bytes packet, redirection;
};

uint32_t record_upcall(void* user, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                       uint8_t reason, const uint8_t* redirection) {
  auto* seen = static_cast<Upcalled*>(user);
  ++seen->calls;
  seen->ifIndex = ifIndex;
  seen->headerType = headerType;
  seen->component = component;
  seen->reason = reason;
  // Packet and redirection data are copied here, so the checks that follow the receive do not
  // depend on the buffer. The buffer's payload is the packet alone at this point, the layers in
  // front of it already consumed.
  seen->packet = frame(rbuf);
  seen->redirection.assign(redirection, redirection + np_redirection_data_s::kSize);
  return 0;
}

// A frame as the NP sends it up: the Ethernet header, the subtype and, for
// a d204, its realm, the 10 header bytes, header type and component,
// reason, two zero bytes and the reassembly block; then the packet.
Bytes d204(const Bytes& head, uint8_t realm, uint8_t typeAndComponent, uint8_t reason, const Bytes& packet) {
  Bytes f(12, 0);
  // Behind the 12 address bytes come 4, 10 and 10 more, so the packet begins at offset 36. The
  // header type sits in the top three bits of its byte and the component in the low five: 0x23 is
  // type 1, component 3.
  f.insert(f.end(), {0xD2, 0x00, 0x04, realm});
  f.insert(f.end(), head.begin(), head.end());
  f.insert(f.end(), {typeAndComponent, reason, 0, 0, 0x05, 0xDC, 0x00, 0x01, 0x00, 0x00});
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

uint8_t* rbuf_of(const Bytes& f) {
  // A new buffer is made for each frame because np_ts_receive is handed the buffer for good; the
  // tests do not return it themselves.
  uint8_t* rbuf = buffer(uint32_t(f.size()));
  std::memcpy(payload(rbuf), f.data(), f.size());
  return rbuf;
}

class DataReceive : public AsoTest {
 protected:
  // The transport services started as the agent starts them, with the
  // host's receive and a no-interface upcall that records.
  void start(Upcalled* seen) {
    // The services are started first, then the host's receive is installed and the upcall
    // registered. `seen` is passed as the upcall's user pointer and has to live as long as frames
    // are received.
    start_ts();
    ASSERT_EQ(hw::np4gs3::np_ts_set_data_receive(np_ts_rcv_data), 0u);
    ASSERT_EQ(hw::np4gs3::np_ts_rcvData_no_itf_register(seen, record_upcall, &handle), 0u);
  }
  uint32_t handle = 0;
};

struct RedirectionCase {
  const char* variant;
  Bytes head;  // the 10 frame-header bytes
  uint8_t realm, typeAndComponent, reason;
  Bytes redirection;  // the 20 bytes the upcall gets
};

TEST_F(DataReceive, AD204ReachesTheNoInterfaceUpcallWithItsVariantsRedirectionData) {
  // The u1 header shows how the data is found. Its first bit is 1, and the fhf bits 00 and 01 give
  // 1, so it is a u1. The 21 bits of its lid are 1, 0101, 0, 0110011, 10 and 001110, which hold qi
  // 5, tp 0x33 and stake 14. The source port 7 is in the low six bits of byte 4, and the NP 1 is
  // in byte 5.
  const RedirectionCase cases[] = {
      // u4: type 1, the source NP and port only.
      {"u4", {0x94, 0xC4, 0x90, 0x01, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00}, 3, 0x00 | 15, 4, {1, 3, 0, 2, 9, 0, 0,
                                                                                             0, 0, 0, 0, 0, 0, 0,
                                                                                             0, 0, 0, 0, 0, 0}},
      // u1: fcinfo 0xA, qi 5, tp 0x33, no TTL decrement, next hop 10.1.2.3,
      // l3stake 14.
      {"u1", {0xD5, 0x4C, 0xE3, 0x80, 0x47, 0x01, 0x0A, 0x01, 0x02, 0x03}, 9, 0x20 | 3, 6, {2, 9,    0,  1,    7, 0,  0,
                                                                                            0, 0x0A, 5,  0x33, 1, 10, 1,
                                                                                            2, 3,    14, 0,    0, 0}},
      // m1: fcinfo 0xC, the fhe's qi 9, mid 0x1ABCD, no TTL decrement,
      // l3stake 14.
      {"m1", {0x66, 0xAF, 0x35, 0x38, 0x61, 0x01, 0x19, 0x00, 0x53, 0x24}, 4, 0x20 | 19, 9, {4,    4, 0,    1,    0x21,
                                                                                             0,    0, 0,    0x0C, 9,
                                                                                             0,    0, 0x00, 0x01, 0xAB,
                                                                                             0xCD, 1, 14,   0,    0}},
      // u5: the fhe's realm 7 (the d204's 8 differs), ingress context
      // 0xA (lid) and 0xBC (fhe), l3stake 18.
      {"u5", {0x8C, 0xA1, 0x42, 0x81, 0x44, 0x03, 0x23, 0x06, 0xBC, 0x07}, 8, 0x20 | 5, 1, {5, 8, 0, 3,    4,    0,  0,
                                                                                            0, 7, 0, 0x0A, 0xBC, 18, 0,
                                                                                            0, 0, 0, 0,    0,    0}},
      // uj1: no redirection type.
      {"uj1", {0x80, 0x81, 0x00, 0x03, 0xC5, 0x00, 0x01, 0x02, 0x00, 0x01}, 2, 0x00 | 1, 2, {0, 2, 0, 0, 5, 0, 0,
                                                                                             0, 0, 0, 0, 0, 0, 0,
                                                                                             0, 0, 0, 0, 0, 0}},
  };
  runAso([&] {
    act([&] {
      Upcalled seen;
      start(&seen);
      const Bytes packet = {0x45, 0x00, 0x00, 0x14, 0xAB};
      for (const RedirectionCase& c : cases) {
        SCOPED_TRACE(c.variant);
        // The object is overwritten, not replaced, because the registration holds its address.
        seen = Upcalled{};
        EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(d204(c.head, c.realm, c.typeAndComponent, c.reason, packet))), 0u);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.ifIndex, 0u);
        EXPECT_EQ(seen.headerType, c.typeAndComponent >> 5);
        EXPECT_EQ(seen.component, c.typeAndComponent & 0x1F);
        EXPECT_EQ(seen.reason, c.reason);
        EXPECT_EQ(seen.packet, packet);
        EXPECT_EQ(seen.redirection, c.redirection);
      }
      // A data frame that went to the driver as well would be handled twice.
      EXPECT_EQ(callsOf(NpddCall::ts_receive), 0u) << "data frames stay with the host";
    });
  });
}

TEST_F(DataReceive, OtherFramesAreDroppedOrLeftToTheDriver) {
  runAso([&] {
    Upcalled seen;
    act([&] {
      start(&seen);
      const Bytes u4 = {0x94, 0xC4, 0x90, 0x01, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00};
      Bytes f = d204(u4, 3, 15, 4, {});
      for (const uint8_t subtype : {2, 8, 5}) {
        // Offset 14 is the subtype. The frame is otherwise a good d204, so the subtype alone
        // decides which answer comes back.
        f[14] = subtype;
        EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(f)), hw::np4gs3::NP_RC_BADPARMS);
      }
      f[14] = 6;
      // Subtype 6 is recognised as an IPC frame, but nobody receives those here, so the answer
      // differs from that for an unusable subtype.
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(f)), hw::np4gs3::NP_RC_ITF_HANDLE_NOT_FOUND);
      f[14] = 4;
      f[19] = 0x08;  // fhf 2: no variant
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(f)), hw::np4gs3::NP_RC_BADPARMS);
      f.resize(14 + NP_D204_BYTES - 1);  // one byte short of a d204
      // The header byte changed above is put back, so that the missing last byte is the one reason
      // for this failure.
      f[19] = u4[3];
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(f)), hw::np4gs3::NP_RC_BADPARMS);
      EXPECT_EQ(seen.calls, 0);

      // A control frame, and a frame too short for its ethertype, go to the
      // driver as they came.
      Bytes control(12, 0);
      control.insert(control.end(), {0xC1, 0x00, 0x11});
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(control)), 0u);
      // Thirteen bytes end before the ethertype is complete, so the frame cannot be known as data
      // and is left to the driver, although its bytes are all 0xD2.
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(Bytes(13, 0xD2))), 0u);
      const auto calls = driver->callsOf(NpddCall::ts_receive);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].data, control);

      // Without the upcall the frame is dropped.
      EXPECT_EQ(hw::np4gs3::np_ts_rcvData_no_itf_deregister(handle), 0u);
      // The trace names NP 2 and port 9. They come from bytes 5 and 4 of the frame header, 0x02
      // and 0x09.
      EXPECT_EQ(hw::np4gs3::np_ts_receive(rbuf_of(d204(u4, 3, 15, 4, {}))), hw::np4gs3::NP_RC_ITF_HANDLE_NOT_FOUND);
      EXPECT_EQ(seen.calls, 0);
    });
    EXPECT_EQ(ringCount("Rcv Inv subtyp 0x02 (ethtyp 0xD200)"), 1) << ring();
    EXPECT_EQ(ringCount("Rcv Inv subtyp 0x08"), 1);
    EXPECT_EQ(ringCount("Rcv Inv subtyp 0x05"), 1);
    EXPECT_EQ(ringCount("IPC frame dropped: no IPC receiver"), 1);
    EXPECT_EQ(ringCount("Cd proc np_ts_fmt_dec_d204 fails 1 in deliver_d204"), 2);
    EXPECT_EQ(ringCount("no data upcall for a frame of NP 2 port 9, dropped"), 1);
  });
}

// A 60-byte frame from a port: to `mac`, of `ethertype` (behind an 802.1Q
// tag when `tagged`), with `ip` behind the MAC header.
Bytes port_frame(const Bytes& mac, uint16_t ethertype, const Bytes& ip = {}, bool tagged = false) {
  Bytes f = mac;
  f.insert(f.end(), {0x02, 0, 0, 0, 0, 0x09});
  if (tagged) f.insert(f.end(), {0x81, 0x00, 0x00, 0x0C});
  f.insert(f.end(), {uint8_t(ethertype >> 8), uint8_t(ethertype)});
  f.insert(f.end(), ip.begin(), ip.end());
  // The frame is filled up to 60 bytes with 0xA5. The longest front part is 12 + 4 + 2 + 20 = 38
  // bytes, so nothing is cut off, and the non-zero filling shows whether the packet arrives
  // complete.
  f.resize(60, 0xA5);
  return f;
}

// A UDP packet's IPv4 header with another first byte, protocol or
// destination.
Bytes ipv4(uint8_t versionIhl, uint8_t protocol, const Bytes& destination) {
  // These 16 bytes reach up to the source address, and the destination makes it 20. A first byte
  // of 0x46 claims a header of six words, that is, options, even though filling follows where they
  // would be.
  Bytes ip = {0x45, 0, 0, 46, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 2};
  ip[0] = versionIhl;
  ip[9] = protocol;
  ip.insert(ip.end(), destination.begin(), destination.end());
  return ip;
}

struct PortFrameCase {
  const char* kind;
  Bytes frame;
  // The stake is the offset behind the MAC header: 6 + 6 + 2 = 14, or 18 with the 4 bytes of a
  // tag.
  uint8_t component, reason, stake;
};

// The NP model's side of the frames of its ports, against the host's.
class NpModelFrames : public DataReceive {};

TEST_F(NpModelFrames, AFrameFromAPortReachesTheUpcallWithItsKindsComponentAndReason) {
  const Bytes host = {0x02, 0, 0, 0, 0, 0x01}, bridges = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
  const PortFrameCase cases[] = {
      {"ARP", port_frame(host, 0x0806), 3, 0, 14},
      {"tagged ARP", port_frame(host, 0x0806, {}, true), 3, 0, 18},
      {"RARP", port_frame(host, 0x8035), 3, 1, 14},
      {"reserved multicast", port_frame(host, 0x0800, ipv4(0x45, 89, {224, 0, 0, 5})), 3, 2, 14},
      {"options", port_frame(host, 0x0800, ipv4(0x46, 17, {10, 0, 0, 1})), 3, 4, 14},
      {"ICMP", port_frame(host, 0x0800, ipv4(0x45, 1, {10, 0, 0, 1})), 3, 3, 14},
      {"multicast", port_frame(host, 0x0800, ipv4(0x45, 17, {239, 1, 1, 1})), 3, 8, 14},
      {"tagged unicast", port_frame(host, 0x0800, ipv4(0x45, 17, {10, 0, 0, 1}), true), 3, 6, 18},
      {"BPDU", port_frame(bridges, 0x0026), 6, 0, 14},
      {"IPv6", port_frame(host, 0x86DD), 6, 1, 14},
  };
  namespace np = hw::np4gs3;
  runAso([&] {
    act([&] {
      Upcalled seen;
      start(&seen);
      uint16_t id = 0;
      for (const PortFrameCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // The classification is checked by itself first, so a wrong kind can be told from an error
        // in building or reading the d204 below.
        const np::NpPortFrameKind kind = np::np_port_frame_kind(c.frame.data(), uint32_t(c.frame.size()));
        EXPECT_EQ(kind, (np::NpPortFrameKind{c.component, c.reason, c.stake}));
        // Through the host's receive: what the model sent up, as the agent
        // reads it.
        seen = Upcalled{};
        // The id is raised before each call, so no two frames of the loop have the same one.
        const Bytes d204 = np::np_port_d204(3, 9, c.frame.data(), uint32_t(c.frame.size()), ++id);
        EXPECT_EQ(np::np_ts_receive(rbuf_of(d204)), 0u);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.headerType, 0u);
        EXPECT_EQ(seen.component, c.component);
        EXPECT_EQ(seen.reason, c.reason);
        EXPECT_EQ(seen.packet, c.frame);
        // Without a redirect of its own a port's frame arrives as type 5 with realm 0, NP 3 and
        // port 9. The stake at offset 12 is the one part that changes between the cases.
        const Bytes redirection = {5, 0, 0, 3, 9, 0, 0, 0, 0, 0, 0, 0, c.stake, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(seen.redirection, redirection);
      }
    });
  });
}

// The redirects the model's IP forwarding chooses, as the agent reads them:
// a frame for the control point as send-to-CP data (type 5) with the
// port's realm and ingress context; an egress miss as IP unicast data
// (type 2) from the port it was to leave by, with the next hop.
TEST_F(NpModelFrames, TheModelsRedirectsReadAsTheirRedirectionTypes) {
  namespace np = hw::np4gs3;
  const Bytes frame = port_frame({0x02, 0, 0, 0, 0, 0x01}, 0x0800, ipv4(0x45, 17, {10, 2, 0, 9}));
  // Type, realm, source NP and port, then for type 5 the fhe's realm, the
  // context and the stake; for type 2 fcinfo, queue, target port, TTL
  // flag, next hop and stake.
  const Bytes toCp = {5, 7, 0, 3, 9, 0, 0, 0, 7, 0, 0x09, 0xAB, 14, 0, 0, 0, 0, 0, 0, 0};
  // The source is NP 1 and port 2, taken from the redirect, although the frame is built for NP 3
  // port 9. Bytes 12 to 15 are the next hop 10.2.0.1.
  const Bytes ipUnicast = {2, 7, 0, 1, 2, 0, 0, 0, 0, 0, 2, 0, 10, 2, 0, 1, 14, 0, 0, 0};
  const struct {
    const char* kind;
    np::NpPortRedirect redirect;
    const Bytes& redirection;
  } cases[] = {
      {"to the control point", {{3, 50, 14}, 7, 0x9AB}, toCp},
      {"an egress miss", {{19, 5, 14}, 7, 0, true, 1, 2, 0x0A020001}, ipUnicast},
  };
  runAso([&] {
    act([&] {
      Upcalled seen;
      start(&seen);
      uint16_t id = 0;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        seen = Upcalled{};
        const Bytes d204 = np::np_port_d204(3, 9, frame.data(), uint32_t(frame.size()), ++id, c.redirect);
        // The redirect passed to the model has to survive being built into a d204 and read back by
        // the host's receive.
        EXPECT_EQ(np::np_ts_receive(rbuf_of(d204)), 0u);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.headerType, 0u);
        EXPECT_EQ(seen.component, c.redirect.kind.component);
        EXPECT_EQ(seen.reason, c.redirect.kind.reason);
        EXPECT_EQ(seen.packet, frame);
        EXPECT_EQ(seen.redirection, c.redirection);
      }
    });
  });
}

// What a port interface's upcall was given (it has no user value).
Upcalled g_itf_seen;
uint32_t record_itf_upcall(void*, uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                           uint8_t reason, const uint8_t* redirection) {
  // The interface registration takes no user pointer, so the global stands in for it and the rest
  // is shared with the other upcall.
  return record_upcall(&g_itf_seen, ifIndex, rbuf, headerType, component, reason, redirection);
}

TEST_F(DataReceive, AFrameFromAPortWithAnInterfaceReachesItsUpcallWithItsIfIndex) {
  namespace np = hw::np4gs3;
  runAso([&] {
    act([&] {
      Upcalled seen;
      // The global keeps its content from test to test and is cleared before the first frame.
      g_itf_seen = Upcalled{};
      start(&seen);
      // A port interface of NP 2 port 9, a VLAN interface beside it.
      const uint8_t port[8] = {1, 0, 0, 2, 9, 0, 0, 0}, vlan[8] = {5, 0, 0, 12, 0, 0, 0, 0};
      uint32_t itf = 0, vlanItf = 0;
      ASSERT_EQ(np::np_ims_interface_create(port, &itf), 0u);
      ASSERT_EQ(np::np_ims_interface_create(vlan, &vlanItf), 0u);
      np::np_ts_port_itf_s found;
      // The VLAN interface was created successfully, but the lookup knows port interfaces alone. A
      // port's NP and port number come from bytes 2 to 4 of its description.
      EXPECT_FALSE(np::np_ts_port_itf_by_handle(vlanItf, &found)) << "not a port";
      ASSERT_TRUE(np::np_ts_port_itf_by_handle(itf, &found));
      EXPECT_EQ(found.np, 2u);
      EXPECT_EQ(found.port, 9u);
      ASSERT_EQ(np::np_ims_interface_register(itf, record_itf_upcall, 0x1234), 0u);

      const Bytes port9 = {0x94, 0xC4, 0x90, 0x01, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00};
      Bytes port10 = port9;
      // Byte 4 holds the source port in its low six bits. Changing 9 to 10 leaves the two fhf bits
      // above them at 0, so the frame is still a u4.
      port10[4] = 0x0A;
      const Bytes packet = {0x45, 0x00};
      EXPECT_EQ(np::np_ts_receive(rbuf_of(d204(port9, 3, 15, 4, packet))), 0u);
      EXPECT_EQ(g_itf_seen.calls, 1);
      EXPECT_EQ(g_itf_seen.ifIndex, 0x1234u);
      EXPECT_EQ(g_itf_seen.packet, packet);
      // A frame goes to one of the two upcalls, not to both.
      EXPECT_EQ(seen.calls, 0);
      EXPECT_EQ(np::np_ts_receive(rbuf_of(d204(port10, 3, 15, 4, packet))), 0u);
      EXPECT_EQ(seen.calls, 1) << "another port: no interface";
      EXPECT_EQ(seen.ifIndex, 0u);

      // Deregistered, then deleted: the frames go without an interface.
      ASSERT_EQ(np::np_ims_interface_deregister(itf), 0u);
      EXPECT_EQ(np::np_ts_receive(rbuf_of(d204(port9, 3, 15, 4, packet))), 0u);
      EXPECT_EQ(seen.calls, 2);
      // The interface is registered again so that the delete meets a live registration, which has
      // to vanish with it.
      ASSERT_EQ(np::np_ims_interface_register(itf, record_itf_upcall, 0x1234), 0u);
      ASSERT_EQ(np::np_ims_interface_delete(itf), 0u);
      EXPECT_FALSE(np::np_ts_port_itf_by_handle(itf, &found));
      EXPECT_EQ(np::np_ts_receive(rbuf_of(d204(port9, 3, 15, 4, packet))), 0u);
      EXPECT_EQ(seen.calls, 3);
      EXPECT_EQ(g_itf_seen.calls, 1);

      // A create the driver refused is not kept.
      driver->answer(NpddCall::ims_interface_create, hw::np4gs3::FakeNpdd::refuse(np::NP_RC_NO_MEMORY));
      // The driver's refusal is passed on unchanged. The port lookup after it shows that the table
      // got no entry for an interface the driver does not have.
      EXPECT_EQ(np::np_ims_interface_create(port, &itf), np::NP_RC_NO_MEMORY);
      EXPECT_FALSE(np::np_ts_port_itf_by_port(2, 9, &found));

      // One beyond the table's room is undone at the driver.
      driver->answer(NpddCall::ims_interface_create, {});
      // No port interface is left at this point, since the first was deleted and the refused one
      // never kept, so the full number fits. The same port may be used for all of them.
      for (uint32_t i = 0; i < np::NP_TS_MAX_PORT_ITFS; ++i) ASSERT_EQ(np::np_ims_interface_create(port, &itf), 0u);
      const size_t deletes = callsOf(NpddCall::ims_interface_delete);
      EXPECT_EQ(np::np_ims_interface_create(port, &itf), np::NP_RC_NO_MEMORY);
      // The driver had already created the interface when the table turned out to be full, so a
      // delete must follow, or the driver would keep one that nobody can reach.
      EXPECT_EQ(callsOf(NpddCall::ims_interface_delete), deletes + 1);
    });
  });
}

TEST_F(DataReceive, OneNoInterfaceRegistrationPerProcess) {
  runAso([&] {
    act([&] {
      namespace np = hw::np4gs3;
      uint32_t first = 0, second = 0;
      // Both the function and the place for the handle are required; the user value may be null,
      // as the accepted registration below shows.
      EXPECT_EQ(np::np_ts_rcvData_no_itf_register(nullptr, nullptr, &first), np::NP_RC_BADPARMS);
      EXPECT_EQ(np::np_ts_rcvData_no_itf_register(nullptr, record_upcall, nullptr), np::NP_RC_BADPARMS);
      EXPECT_EQ(np::np_ts_rcvData_no_itf_deregister(0), np::NP_RC_USER_HANDLE_NOT_FOUND);
      ASSERT_EQ(np::np_ts_rcvData_no_itf_register(nullptr, record_upcall, &first), 0u);
      // Handles start above 0, so a variable left at 0 does not match a registration.
      EXPECT_NE(first, 0u);
      EXPECT_EQ(np::np_ts_rcvData_no_itf_register(nullptr, record_upcall, &second), np::NP_RC_DUPLICATE_ENTRY);
      // A wrong handle is refused and leaves the registration in place, so the right one still
      // works in the next line.
      EXPECT_EQ(np::np_ts_rcvData_no_itf_deregister(first + 1), np::NP_RC_USER_HANDLE_NOT_FOUND);
      EXPECT_EQ(np::np_ts_rcvData_no_itf_deregister(first), 0u);
      EXPECT_EQ(np::np_ts_rcvData_no_itf_deregister(first), np::NP_RC_USER_HANDLE_NOT_FOUND);
      // After the deregistration the single place is free and can be taken again.
      EXPECT_EQ(np::np_ts_rcvData_no_itf_register(nullptr, record_upcall, &second), 0u);
    });
  });
}

}  // namespace
}  // namespace hal::test
