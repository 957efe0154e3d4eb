// The summary of the frames between the network processor and the TCP
// termination engine: the frame header of its type, the IP and TCP headers
// where the frame places them, and frames shorter than the headers they
// state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/api/c14_frame.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// A frame of big-endian words, then `tail` bytes of payload.
std::vector<uint8_t> frame(const std::vector<uint32_t>& words, uint32_t tail = 0) {
  std::vector<uint8_t> bytes(4 * words.size() + tail, 0xEE);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(bytes.data(), 4 * i, words[i]);
  return bytes;
}

// IPv4 (IHL 5, total length `total`, 10.0.0.1 to 10.0.0.2), then TCP (data
// offset 5, ports 1234 and 80, sequence 0x10000000, ACK 0x20000000, `flags`).
std::vector<uint32_t> ipTcp(uint32_t total, uint32_t flags) {
  return {0x4500'0000 | total,       0, 0x4006'0000, 0x0A00'0001, 0x0A00'0002, 0x04D2'0050, 0x1000'0000, 0x2000'0000,
          0x5000'FFFF | flags << 16, 0};
}

std::vector<uint32_t> join(std::vector<uint32_t> header, const std::vector<uint32_t>& rest) {
  header.insert(header.end(), rest.begin(), rest.end());
  return header;
}

std::string summary(const std::vector<uint8_t>& bytes) {
  duzaOstringstream stream;
  npFrameSummary(stream, bytes.data(), uint32_t(bytes.size()));
  return std::string(stream.view());
}

const char kL3[] = "\t.IP-L3H:  45000030 00000000 40060000 0a000001 0a000002\n";

TEST(C14Frame, AnRnpFrameShowsItsTemplateFlagsAndHeaders) {
  auto bytes = frame(join({0x1400'002A, 0x0000'1234, 0x0515'5ABC}, ipTcp(48, 0x12)), 8);
  EXPECT_EQ(summary(bytes),
            "\tRNP-HDR: 1400002a 00001234 05155abc\n"
            "\tRNP-HDR: tempId=2748, statGrp=341, Subscr:s05, Realm=0x2a, NpHandle=0x1234 [ synFrame flowMiss "
            "genCookie serverFirst ] \n"
            "\tIP-SUMM: SrcAdr=0x0a000001, SrcPrt=1234, DstAdr=0x0a000002, DstPrt=80, PktLen=30-8, "
            "Sn=10000000:10000008 [ ACK=20000000 SYN ]\n" +
                std::string(kL3) + "\t.IP-L4H:  04d20050 10000000 20000000 5012ffff 00000000\n");
}

TEST(C14Frame, ATteIpFrame2HasASixteenByteHeader) {
  auto bytes = frame(join({0x0003'2105, 0x0000'CAFE, 0x0700'0010, 0x1111'1111}, ipTcp(40, 0x01)));
  EXPECT_EQ(
      summary(bytes),
      "\tTTE-HDR: 00032105 0000cafe 07000010 11111111\n"
      "\tTTE-HDR: sessId=16 (0x10), Subscr:s07, Realm=0x5, NpHandle=0xcafe [ fastRetr sidInstall ]\n"
      "\tIP-SUMM: SrcAdr=0x0a000001, SrcPrt=1234, DstAdr=0x0a000002, DstPrt=80, PktLen=28-0, Sn=10000000 [ FIN ]\n"
      "\t.IP-L3H:  45000028 00000000 40060000 0a000001 0a000002\n"
      "\t.IP-L4H:  04d20050 10000000 20000000 5001ffff 00000000\n");
  // Frame types 0 to 2 keep the 12-byte header.
  for (uint32_t type : {0u, 1u, 2u}) {
    std::string text = summary(frame(join({type << 16, 0, 0}, ipTcp(40, 0))));
    EXPECT_EQ(text.rfind("\tRNP-HDR: ", 0), 0u) << text;
    EXPECT_NE(text.find("PktLen=28-0"), std::string::npos) << text;
  }
}

TEST(C14Frame, HeaderFlagsPrintInTheirOrder) {
  struct Case {
    uint32_t w0;
    const char* line;  // the second header line
  };
  const Case cases[] = {
      {0x0003'7F00,
       "\tTTE-HDR: sessId=1 (0x1), Subscr:s00, Realm=0x0, NpHandle=0x0 [ fastRetr rtoRetr doNotXmt "
       "updateNpSvc sidTimeWait sidDelete sidInstall ]\n"},
      {0x6000'0000, "\tRNP-HDR: sessId=1, Subscr:s00, Realm=0x0, NpHandle=0x0 [ genRst genAck ] \n"},
      {0x0700'0000, "\tRNP-HDR: tempId=1, statGrp=0, Subscr:s00, Realm=0x0, NpHandle=0x0 [ flowMiss ] \n"},
      {0x0400'0000,
       "\tRNP-HDR: tempId=1, statGrp=0, Subscr:s00, Realm=0x0, NpHandle=0x0 [ flowMiss valCookie "
       "serverFirst ] \n"},
      {0x0000'0500, "\tRNP-HDR: sessId=1, Subscr:s00, Realm=0x0, NpHandle=0x0 [DbgHints: insaneNp ] \n"},
      {0x0000'1200, "\tRNP-HDR: sessId=1, Subscr:s00, Realm=0x0, NpHandle=0x0 [DbgHints: runtErr ] \n"},
      {0x0000'1C00,
       "\tRNP-HDR: sessId=1, Subscr:s00, Realm=0x0, NpHandle=0x0 [DbgHints: chksumErr tcpOptErr "
       "subscrErr ] \n"},
  };
  for (const Case& c : cases) {
    bool tte2 = (c.w0 >> 16 & 7) == 3;
    std::vector<uint32_t> header = tte2 ? std::vector<uint32_t>{c.w0, 0, 1, 0} : std::vector<uint32_t>{c.w0, 0, 1};
    std::string text = summary(frame(join(header, ipTcp(40, 0))));
    size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second, text.find('\n', second) + 1 - second), c.line) << text;
  }
}

TEST(C14Frame, AFrameShorterThanItsHeadersStopsWithinItsBytes) {
  auto good = frame(join({0, 0, 0}, ipTcp(40, 0)));
  auto bigIp = good;
  bigIp[12] = 0x4F;  // IHL 15: a 60-byte IP header
  auto bigTcp = good;
  bigTcp[12 + 20 + 12] = 0xF0;  // data offset 15: a 60-byte TCP header
  auto smallIp = good;
  smallIp[12] = 0x44;  // IHL 4: shorter than the IP header's fixed part
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t length;
    const char* last;  // the summary's last line
    size_t lines;
  };
  const Case cases[] = {
      {good, 11, "\t(short frame: 11 bytes)\n", 1},
      {good, 12 + 19, "\t(short frame: 31 bytes)\n", 3},
      {good, 12 + 20 + 19, "\t(short frame: 51 bytes)\n", 3},
      {bigIp, 40, "\t(short frame: 40 bytes)\n", 3},
      {bigTcp, 52, "\t(short frame: 52 bytes)\n", 3},
      {smallIp, 52, "\t(bad header lengths: IP 16, TCP 8 bytes)\n", 3},
      {good, 52, "\t.IP-L4H:  04d20050 10000000 20000000 5000ffff 00000000\n", 5},
  };
  for (const Case& c : cases) {
    // Exactly `length` bytes on the heap: the sanitizers catch a read past them.
    std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + c.length);
    std::string text = summary(bytes);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, c.lines) << text;
    ASSERT_GE(text.size(), std::string(c.last).size()) << text;
    EXPECT_EQ(text.substr(text.size() - std::string(c.last).size()), c.last) << text;
  }
}

TEST(C14Frame, TheHeadersInserterReadsAsFarAsTheFrameSays) {
  struct Frame {
    NpMessage header;
    uint8_t rest[40];
  } f{};
  auto bytes = frame(join({0x1400'002A, 0x0000'1234, 0x0515'5ABC}, ipTcp(48, 0x12)));
  static_assert(sizeof(Frame) == 52);
  std::memcpy(&f, bytes.data(), sizeof f);
  oOut.clear();
  oOut << oDec;
  oOut << f.header;
  EXPECT_EQ(oOut.base(), 'h');
  EXPECT_EQ(oOut.view(), summary(bytes));
  oOut.clear();
}

}  // namespace
}  // namespace duza
