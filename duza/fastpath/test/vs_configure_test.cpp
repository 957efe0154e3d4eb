// What a virtual service's configuration builds on: the key blob check, the
// PE handles by type, the chunks of its policy-memory spaces, the chunk
// request and the data of the success answer.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

#include "duza/fastpath/scpivs.h"
#include "duza/fastpath/tls_record.h"
#include "duza/system/testing/c14_double.h"

namespace duza {
namespace {

// A length passes only with the form it belongs to: 168, 328 and 648 with the CRT bit, 136, 264
// and 520 without it. So 328 and 264 are accepted in one form and refused in the other.
TEST(FpVsBuildingBlocks, KeyBlobsAreRsaKeysOf512To2048Bits) {
  struct Case {
    uint32_t length;
    bool crt;
    bool ok;
  };
  const Case cases[] = {
      {168, true, true},  {328, true, true},   {648, true, true},  {136, false, true}, {264, false, true},
      {520, false, true}, {328, false, false}, {264, true, false}, {136, true, false}, {648, false, false},
      {7, false, false},  {0, true, false},    {649, true, false},
  };
  for (const Case& c : cases) {
    // At least 8 bytes even for the lengths 0 and 7, so writing blob[1] stays inside the vector;
    // the check is still told the case's own length.
    std::vector<uint8_t> blob(c.length < 8 ? 8 : c.length, 0);
    blob[1] = c.crt ? 0x01 : 0xFE;  // only bit 0 names the form
    EXPECT_EQ(capi_pkeyIsOk(blob.data(), c.length), c.ok) << c.length << (c.crt ? " CRT" : "");
  }
}

// Worked from the inputs: 0x1ABC keeps 0xABC, which shifted left by 12 and joined with 0x205 gives
// 0x00ABC205; types 3, 4, 9 and 10 add 0x10000000. The second handle joins 0x1B000000, 0xF7 << 12
// and 0x205 to 0x1B0F7205; types 4, 6 and 10 add 0x00200000.
TEST(FpVsBuildingBlocks, PeHandlesFollowTheApplicationType) {
  struct Case {
    uint32_t type;
    bool ok;
    uint32_t dle, srp;
  };
  // vsID 0x205, policy offset 0x1ABC (low 12 bits), statistics group 0x1F7 (low 8).
  const Case cases[] = {
      {1, true, 0x00ABC205, 0},
      {2, true, 0x00ABC205, 0x1B0F7205},
      {3, true, 0x10ABC205, 0},
      {4, true, 0x10ABC205, 0x1B2F7205},
      {5, true, 0x00ABC205, 0},
      {6, true, 0x00ABC205, 0x1B2F7205},
      {9, true, 0x10ABC205, 0},
      {10, true, 0x10ABC205, 0x1B2F7205},
      {4096, true, 0x00ABC205, 0},
      {4097, true, 0x00ABC205, 0x1B0F7205},
      {0, false, 0, 0},
      {7, false, 0, 0},
      {8, false, 0, 0},
      {11, false, 0, 0},
      {12, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t dle = 0, srp = 0;
    EXPECT_EQ(scpivs_PeHandles(0x205, c.type, 0x1ABC, 0x1F7, dle, srp), c.ok) << c.type;
    if (!c.ok) continue;
    EXPECT_EQ(dle, c.dle) << std::hex << c.type;
    EXPECT_EQ(srp, c.srp) << std::hex << c.type;
  }
}

// Four zero bytes, then four 12-byte slots of handle, address and length, high byte first. Slots
// not given stay 0xFF, so their handle reads 0xFFFFFFFF, the mark of an unused space. A fifth
// space would write past the vector.
std::vector<uint8_t> spaces_tlv(const std::vector<std::array<uint32_t, 3>>& spaces) {
  std::vector<uint8_t> value(4 + 4 * 12, 0xFF);
  for (int i = 0; i < 4; ++i) value[i] = 0;
  for (size_t s = 0; s < spaces.size(); ++s) {
    for (size_t w = 0; w < 3; ++w) {
      for (int b = 0; b < 4; ++b) value[4 + s * 12 + w * 4 + b] = uint8_t(spaces[s][w] >> (24 - 8 * b));
    }
  }
  return value;
}

}  // namespace

// How gtest prints a chunk.
void PrintTo(const scpitable_spaceChunkWriteDescriptor& d, std::ostream* os) {
  *os << "{" << d.spaceHandle << "," << d.offset << "," << d.length << "," << std::hex << d.address << std::dec << "}";
}

namespace {

TEST(FpVsBuildingBlocks, ASpaceOf1025BytesIsFetchedAs512512And1FromTheLastChunk) {
  // Space 7 of 1025 bytes at 0x4000, an unused one, space 9 of 0 bytes.
  const std::vector<uint8_t> value = spaces_tlv({{7, 0x4000, 1025}, {0xFFFFFFFF, 0, 600}, {9, 0x9000, 0}});
  std::vector<scpitable_spaceChunkWriteDescriptor> list;
  ASSERT_TRUE(scpivs_WriteDescriptorsOfSpaces(value.data(), uint32_t(value.size()), list));
  EXPECT_GE(list.capacity(), 4u) << "room for (1025 / 512 + 1) + (0 / 512 + 1) chunks";
  std::vector<scpitable_spaceChunkWriteDescriptor> fetched;
  // The pointer refers to the list's last element, so the chunk is copied before pop_back destroys
  // it.
  while (const scpitable_spaceChunkWriteDescriptor* chunk = scpivs_NextChunk(list)) {
    fetched.push_back(*chunk);
    list.pop_back();
  }
  EXPECT_EQ(fetched, (std::vector<scpitable_spaceChunkWriteDescriptor>{
                         {7, 1024, 1, 0x4400}, {7, 512, 512, 0x4200}, {7, 0, 512, 0x4000}}));
  // pop_back leaves a vector's capacity alone, so 0 means the call that returned null gave the
  // storage up.
  EXPECT_EQ(list.capacity(), 0u) << "the storage released at the end";
  EXPECT_FALSE(scpivs_WriteDescriptorsOfSpaces(value.data(), uint32_t(value.size()) - 1, list)) << "too short";

  std::vector<scpitable_spaceChunkWriteDescriptor> one;
  // 512 bytes make one full chunk with no empty one after it, and a negative length adds nothing.
  scpivs_GenerateWriteDescriptors(one, 3, 0x100, 512);
  scpivs_GenerateWriteDescriptors(one, 3, 0x100, -5);
  EXPECT_EQ(one, (std::vector<scpitable_spaceChunkWriteDescriptor>{{3, 0, 512, 0x100}}));
}

TEST(FpVsBuildingBlocks, TheChunkRequestCarriesTheChunksFields) {
  // The 0xEE filler makes the zeros expected below count: the status and the 512 data bytes behind
  // the 32-byte header must really have been written.
  std::vector<uint8_t> request(kScpivsChunkSignalBytes, 0xEE);
  scpivs_FillChunkRequest(request.data(), 5, {0x11, 512, 1, 0x4200});
  EXPECT_EQ(request.size(), 544u);
  EXPECT_EQ(test::word_at(request, 0), 0x3001u);
  EXPECT_EQ(test::word_at(request, 4), 0x00010000u) << "a 16-bit 1";
  EXPECT_EQ(test::word_at(request, 8), 0u) << "status";
  EXPECT_EQ(request[12], 5) << "subscriber";
  EXPECT_EQ(test::word_at(request, 16), 0x11u);
  EXPECT_EQ(test::word_at(request, 20), 512u);
  EXPECT_EQ(test::word_at(request, 24), 1u);
  EXPECT_EQ(test::word_at(request, 28), 0x4200u);
  EXPECT_EQ(std::vector<uint8_t>(request.begin() + 32, request.end()), std::vector<uint8_t>(512, 0)) << "data zeroed";
}

TEST(FpVsBuildingBlocks, TheSuccessAnswersDataWords) {
  // The template id keeps its low 12 bits, 0x1ABC becoming 0xABC, and the statistics offset 0x5D
  // goes in from bit 12.
  EXPECT_EQ(scpivs_TemplateAnswerWord(0x1ABC, 0x5D, 0, 0), 0x5DABCu);
  EXPECT_EQ(scpivs_TemplateAnswerWord(3, 0, 7, 0), 0x100003u) << "client first: bit 20";
  EXPECT_EQ(scpivs_TemplateAnswerWord(3, 0, 0, 1), 0x200003u) << "SYN cookies disabled: bit 21";
  const struct {
    uint32_t platform, slot;
    uint16_t word;
  } boards[] = {{8, 2, 1}, {11, 0, 1}, {8, 1, 0}, {11, 1, 0}, {9, 2, 0}, {2, 3, 0}};
  for (const auto& b : boards)
    EXPECT_EQ(scpivs_BoardAnswerWord(b.platform, b.slot), b.word) << b.platform << "/" << b.slot;
}

TEST(FpVsBuildingBlocks, TheCertificateMessageFramesTheListAndEndsWithServerHelloDone) {
  const std::vector<uint8_t> list = {0, 0, 3, 0xC1, 0xC2, 0xC3};
  // A null destination asks for the size alone: 4 header bytes, the 6 of the list and 4 for the
  // closing ServerHelloDone make 14.
  std::vector<uint8_t> message(TlsRecord::buildCertificateShd(nullptr, list.data(), 6), 0xEE);
  ASSERT_EQ(message.size(), 14u);
  EXPECT_EQ(TlsRecord::buildCertificateShd(message.data(), list.data(), 6), 14u);
  EXPECT_EQ(message, (std::vector<uint8_t>{11, 0, 0, 6, 0, 0, 3, 0xC1, 0xC2, 0xC3, 14, 0, 0, 0}));
  EXPECT_TRUE(TlsRecord::certificateShdEquals(message.data(), 14, list.data(), 6));
  std::vector<uint8_t> other = list;
  other[5] = 0xC4;
  EXPECT_FALSE(TlsRecord::certificateShdEquals(message.data(), 14, other.data(), 6));
  EXPECT_FALSE(TlsRecord::certificateShdEquals(message.data(), 14, list.data(), 5));
  EXPECT_FALSE(TlsRecord::certificateShdEquals(message.data(), 7, list.data(), 0)) << "shorter than its frame";

  // The 8 frame bytes bring 65528 to 65536, one more than 16 bits hold, while 65527 just fits. The
  // refusal has to come before the first write, as the destination here is a single byte.
  const std::vector<uint8_t> big(65528, 0);
  uint8_t untouched = 0x5C;
  EXPECT_EQ(TlsRecord::buildCertificateShd(&untouched, big.data(), 65528), 0u) << "past 65535";
  EXPECT_EQ(untouched, 0x5C);
  EXPECT_EQ(TlsRecord::buildCertificateShd(nullptr, big.data(), 65527), 65535u);
}

}  // namespace
}  // namespace duza
