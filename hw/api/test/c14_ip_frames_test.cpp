// The frame headers between the network processor and the TCP termination
// engine and the IPv4 header behind them: their layouts as their dumps
// list them, what create() fills in, where the IP header starts, and the
// frame summary's IP line against a real decoder of the same packets.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "c14_records.h"
#include "hw/api/c14_frame.h"
#include "ose/bytes.h"
#include "ose/test_command.h"
#include "ose/test_kernel.h"

namespace duza {
namespace {

// The field names a dump prints, in its order.
std::string names(const std::string& dump) {
  std::istringstream items(dump);
  // Splits at white space and cuts each item at its equals sign; an item without one is kept
  // whole. A space follows each name, the last too, so the expected lists end in a space.
  std::string item, text;
  while (items >> item) text += item.substr(0, item.find('=')) + " ";
  return text;
}

// The five fields that open each of these dumps; a PassThru has no others.
constexpr char kNpHeader[] = "Subscr SessHandle NpHandle FrType RealmId ";

TEST(C14IpFrames, EachHeaderDumpsItsFieldsInTheOrderOfItsTable) {
  EXPECT_EQ(names(dumped(NpIpFrame{})),
            std::string(kNpHeader) +
                "TteHandle UpdateNp GenRst GenAck SynFrame TrigCap FlowMiss DisableSynCookies ClntFirstProtocol "
                "Priority SvcCat NpHints SubscrErr TcpOptErr ChksumErr RuntErr InsaneNp ");
  EXPECT_EQ(names(dumped(TteIpFrame{})),
            std::string(kNpHeader) +
                "Unused Pad SessionIdHandle TcpHints TcpPayload TcpRtoRetransmit TcpFastRetransmit UpdateNpSvcCat "
                "DoNotXmt SessionIdTimeWait SessionIdDelete SessionIdInstall Priority SvcCat NpSvcCat ");
  EXPECT_EQ(names(dumped(TteIpFrame2{})),
            std::string(kNpHeader) +
                "Priority SvcCat NpSvcCat TcbUsage MemUsage Unused SessionIdHandle TcpFlowLabel TcpHints TcpPayload "
                "TcpRtoRetransmit TcpFastRetransmit UpdateNpSvcCat DoNotXmt SessionIdTimeWait SessionIdDelete "
                "SessionIdInstall ");
  // Values print in hex without a prefix: the handle 0x10 shows as 10, and type 2 shows as its
  // name.
  EXPECT_EQ(dumped(withWords<PassThru>({2u << 16 | 0x2A, 0x1234, 0x0500'0010})),
            "Subscr=s05 SessHandle=10 NpHandle=1234 FrType=PASSTHRU RealmId=2a");
}

TEST(C14IpFrames, CreateSetsTheFrameTypeAndTheHeaderSizesPlaceTheIpHeader) {
  NpIpFrame* np = NpIpFrame::create();
  TteIpFrame* tte = TteIpFrame::create();
  TteIpFrame2* tte2 = TteIpFrame2::create();
  PassThru* pass = PassThru::create();
  ASSERT_TRUE(np != nullptr && tte != nullptr && tte2 != nullptr && pass != nullptr);
  EXPECT_EQ(NpIpFrame::kBytes, 12u);
  // The type occupies bits 18..16 and this one's value is 0, so create leaves nothing set in the
  // word.
  EXPECT_EQ(np->word(0), 0u) << "NPIPFRAME: word 0 bits 18..16 clear";
  EXPECT_EQ(np->getFrType(), uint32_t(NpFrType::NPIPFRAME));
  EXPECT_EQ(hdrSize(*np), 12u);
  EXPECT_EQ(TteIpFrame::kBytes, 16u);
  EXPECT_EQ(tte->base().getFrType(), uint32_t(NpFrType::TTEIPFRAME));
  EXPECT_EQ(TteIpFrame2::kBytes, 16u);
  // Type 3 in the same bits; with words 1 to 3 checked as zero below, it is the only thing create
  // sets.
  EXPECT_EQ(tte2->word(0), 3u << 16);
  EXPECT_EQ(hdrSize(*tte2), 16u);
  EXPECT_EQ(PassThru::kBytes, 12u);
  EXPECT_EQ(pass->getFrType(), uint32_t(NpFrType::PASSTHRU));
  for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(tte2->word(i), 0u) << i;
  std::free(np);
  std::free(tte);
  std::free(tte2);
  std::free(pass);
  // The low four bits of the first byte count 4-byte words: 5 gives 20 bytes and the largest
  // value, 15, gives 60.
  EXPECT_EQ(withWords<IpHdr>({0x4500'0028}).hdrSize(), 20u);
  EXPECT_EQ(withWords<IpHdr>({0x4F00'0028}).hdrSize(), 60u);
}

TEST(C14IpFrames, TheHintsAggregateTheirFlagsAndPrioritySharesItsBitsWithSvcCat) {
  // The hints 5 are binary 101, highest bit first: payload 1, timeout retransmit 0, fast
  // retransmit 1. The 6 goes to the neighbouring priority bits and must not leak into them.
  const std::string tte = dumped(withWords<TteIpFrame>({5u << 29 | 6u << 13}));
  EXPECT_NE(tte.find(" TcpHints=5 TcpPayload=1 TcpRtoRetransmit=0 TcpFastRetransmit=1 "), std::string::npos) << tte;
  // This layout swaps the places: the hints are in bits 15..13 of word 0, where the other frames
  // keep the priority, which moves to the top of word 3.
  const std::string tte2 = dumped(withWords<TteIpFrame2>({3u << 16 | 5u << 13, 0, 0, 6u << 29}));
  EXPECT_NE(tte2.find(" TcpHints=5 TcpPayload=1 TcpRtoRetransmit=0 TcpFastRetransmit=1 "), std::string::npos) << tte2;
  // Covers the three-bit field completely; below 8 the decimal digit made here equals the dump's
  // hex one.
  for (uint32_t value = 0; value < 8; ++value) {
    const std::string both = "Priority=" + std::to_string(value) + " SvcCat=" + std::to_string(value) + " ";
    EXPECT_NE(dumped(withWords<NpIpFrame>({value << 13})).find(both), std::string::npos) << value;
    EXPECT_NE(dumped(withWords<TteIpFrame>({value << 13})).find(both), std::string::npos) << value;
    EXPECT_NE(dumped(withWords<TteIpFrame2>({0, 0, 0, value << 29})).find(both), std::string::npos) << value;
  }
  // 0x14 is binary 10100, read from the highest bit: subscriber error 1, TCP option error 0,
  // checksum error 1, and the last two 0.
  const std::string np = dumped(withWords<NpIpFrame>({0x14u << 8, 0, 0x0015'5ABC}));
  EXPECT_NE(np.find(" TteHandle=155abc "), std::string::npos) << "22 bits beside the subscriber: " << np;
  EXPECT_NE(np.find(" NpHints=14 SubscrErr=1 TcpOptErr=0 ChksumErr=1 RuntErr=0 InsaneNp=0"), std::string::npos) << np;
}

// An IPv4 packet: IHL `ihl` words (options of no-ops), TCP with data
// offset `offset` words (options of no-ops), `payload` bytes of data.
std::vector<uint8_t> ipPacket(uint32_t ihl, uint32_t offset, uint32_t flags, uint32_t seq, uint32_t ack,
                              uint32_t payload, uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort) {
  // Both header lengths are in words and must be at least 5, since the fixed 20 bytes of each
  // header are written regardless. The total has to fit in 16 bits, or it would spill into the
  // first header bytes.
  const uint32_t total = 4 * ihl + 4 * offset + payload;
  // The fill value 1 is the no-op option in both IP and TCP, so option space needs no further
  // writing; the payload keeps it too.
  std::vector<uint8_t> p(total, 0x01);
  ose::put32(p.data(), 0, (0x40 | ihl) << 24 | total);
  ose::put32(p.data(), 4, 0x4000);  // DF
  // Time to live 64 and protocol 6, TCP. The low half, the checksum, must be zero while the sum
  // below is taken.
  ose::put32(p.data(), 8, 64u << 24 | 6u << 16);
  ose::put32(p.data(), 12, src);
  ose::put32(p.data(), 16, dst);
  uint32_t sum = 0;
  // Sums big-endian 16-bit pairs over the whole IP header, options included. For the first packet
  // of the tshark test the sum is 0x1F5DB, the carry folds in to 0xF5DC, and the complement stored
  // is 0x0A23.
  for (uint32_t i = 0; i < 4 * ihl; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = uint8_t(~sum >> 8);
  p[11] = uint8_t(~sum);
  uint8_t* tcp = p.data() + 4 * ihl;
  ose::put32(tcp, 0, uint32_t(srcPort) << 16 | dstPort);
  ose::put32(tcp, 4, seq);
  ose::put32(tcp, 8, ack);
  // Data offset in the top four bits, flags in the second byte, then the largest window.
  ose::put32(tcp, 12, offset << 28 | flags << 16 | 0xFFFF);
  // Clears the checksum and urgent pointer, which would otherwise keep the fill bytes; no TCP
  // checksum is computed.
  ose::put32(tcp, 16, 0);
  return p;
}

std::vector<uint8_t> withHeader(std::vector<uint32_t> header, const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> f(4 * header.size());
  for (size_t i = 0; i < header.size(); ++i) ose::put32(f.data(), 4 * i, header[i]);
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

std::string ipSummaryLine(const std::vector<uint8_t>& frame) {
  duzaOstringstream stream;
  npFrameSummary(stream, frame.data(), uint32_t(frame.size()));
  const std::string text(stream.view());
  const size_t at = text.find("\tIP-SUMM: ");
  // Skips the label's 10 characters and stops before the newline. Without an IP line the whole
  // summary is returned, so the failing comparison shows what was printed instead.
  return at == std::string::npos ? text : text.substr(at + 10, text.find('\n', at) - at - 10);
}

// What a decoder prints of a packet, in tshark's fields: addresses dotted,
// ports, the IP total length, the raw sequence and acknowledgement numbers
// in decimal (a segment without ACK, whose summary shows none, carries 0).
std::string decoderFields(const std::string& summaryLine) {
  unsigned src = 0, srcPort = 0, dst = 0, dstPort = 0, total = 0, payload = 0, seq = 0;
  // The seven conversions must all succeed. Lengths and sequence numbers are hex in the summary,
  // ports decimal, and the payload length is read only to check the line's form.
  EXPECT_EQ(std::sscanf(summaryLine.c_str(), "SrcAdr=0x%x, SrcPrt=%u, DstAdr=0x%x, DstPrt=%u, PktLen=%x-%x, Sn=%x",
                        &src, &srcPort, &dst, &dstPort, &total, &payload, &seq),
            7)
      << summaryLine;
  const size_t ackAt = summaryLine.find("ACK=");
  const std::string ack =
      ackAt == std::string::npos ? "0" : std::to_string(std::stoul(summaryLine.substr(ackAt + 4), nullptr, 16));
  auto dotted = [](unsigned a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
           std::to_string(a & 0xFF);
  };
  // The order and the tabs have to match the -e options given to tshark, as the two lines are
  // compared as text.
  return dotted(src) + "\t" + std::to_string(srcPort) + "\t" + dotted(dst) + "\t" + std::to_string(dstPort) + "\t" +
         std::to_string(total) + "\t" + std::to_string(seq) + "\t" + ack;
}

void writePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  // Six words of file header, starting with the magic number. The version's two 16-bit halves
  // share a word, giving 2 then 4 on a little-endian host. Link type 101 means that packets start
  // at their IP header.
  const uint32_t global[] = {0xA1B2C3D4, 2 | 4u << 16, 0, 0, 65535, 101};  // raw IP
  std::fwrite(global, sizeof global, 1, file);
  uint32_t second = 1;
  for (const auto& p : packets) {
    // Seconds, microseconds, captured length and original length; the lengths are equal because
    // nothing is cut.
    const uint32_t record[] = {second++, 0, uint32_t(p.size()), uint32_t(p.size())};
    std::fwrite(record, sizeof record, 1, file);
    std::fwrite(p.data(), 1, p.size(), file);
  }
  // Closing flushes the buffered data, which must be on disk before tshark opens the file.
  std::fclose(file);
}

// A SYN behind the network processor's header, a data segment with TCP
// options behind a TTEIPFRAME2 header, a FIN with IHL 6: the IP line of each
// frame's summary shows what tshark decodes of its packet.
TEST(C14IpFrames, TheSummarysIpLineShowsWhatARealDecoderReads) {
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  constexpr uint32_t kClient = 0x0A01'0203, kServer = 0xC0A8'6401;
  const std::vector<std::vector<uint8_t>> packets = {
      ipPacket(5, 5, 0x02, 0x1234'5678, 0, 0, kClient, kServer, 40000, 80),
      ipPacket(5, 8, 0x18, 0x8000'0001, 0x0BAD'F00D, 100, kServer, kClient, 80, 40000),
      ipPacket(6, 5, 0x11, 0xFFFF'FFF0, 0x1234'5679, 0, kClient, kServer, 40000, 80),
  };
  // The capture holds the bare packets and only the frames get headers, so both readers see the
  // same IP bytes. The second packet is 20 + 32 + 100 = 152 bytes and its summary should show
  // PktLen=98-64.
  const std::vector<std::vector<uint8_t>> frames = {
      withHeader({1u << 28 | 0x2A, 0x1234, 0x0500'3007}, packets[0]),
      withHeader({3u << 16 | 1u << 15 | 0x2A, 0x1234, 0x0500'0042, 0}, packets[1]),
      withHeader({0x2A, 0x1234, 0x0500'0042}, packets[2]),
  };
  ose::test::TempDir dir;
  const std::string pcap = dir.path() + "/frames.pcap";
  writePcap(pcap, packets);
  // Raw sequence fields are asked for because tshark's usual ones are relative to the stream's
  // start. The timeout keeps a hung decoder from blocking the test.
  const auto run = ose::test::run_command(
      "timeout 60 tshark -r " + pcap +
      " -T fields -e ip.src -e tcp.srcport -e ip.dst -e tcp.dstport -e ip.len -e tcp.seq_raw -e tcp.ack_raw");
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line.find('\t') == std::string::npos) continue;  // tshark's own notes
    // Fatal, because frames[i] on the next line would otherwise read past the end when tshark
    // prints extra lines.
    ASSERT_LT(i, frames.size()) << run.output;
    EXPECT_EQ(decoderFields(ipSummaryLine(frames[i])), line) << "frame " << i << ": " << ipSummaryLine(frames[i]);
    ++i;
  }
  // Catches too few lines; without it, empty output would pass.
  EXPECT_EQ(i, frames.size()) << run.output;
}

// Frames of every type with every IHL and data offset, cut to every length
// up to 200 bytes, each in exactly its bytes: the sanitizers catch a read
// past a frame.
TEST(C14IpFrames, SeededFramesOfAnyHeaderLengthsAreReadWithinTheirBytes) {
  std::mt19937 random(180);
  for (uint32_t n = 0; n < 3000; ++n) {
    std::vector<uint8_t> bytes(random() % 201);
    for (uint8_t& b : bytes) b = uint8_t(random());
    // Type, IHL and data offset count up like digits, so 1024 values of n run through the
    // combinations, and 3000 cover them at least twice. For n = 1000 they are 0, 10 and 15.
    const uint32_t type = n % 4, ihl = n / 4 % 16, offset = n / 64 % 16;
    // Byte 1 holds bits 23..16 of the big-endian word 0, so its low three bits are the type; the
    // other bits stay random.
    if (bytes.size() >= 4) bytes[1] = uint8_t((bytes[1] & ~7) | type);
    const size_t ip = type == 3 ? 16 : 12;
    if (bytes.size() > ip) bytes[ip] = uint8_t(0x40 | ihl);
    // The data offset is in byte 12 of the TCP header, found through the IHL just set. A frame too
    // short to reach it is left as it is, which is a case to test as well.
    if (bytes.size() > ip + 4 * ihl + 12) bytes[ip + 4 * ihl + 12] = uint8_t(offset << 4);
    duzaOstringstream stream;
    npFrameSummary(stream, bytes.data(), uint32_t(bytes.size()));
    // Even a frame of no bytes must yield some text; what it says is not checked here.
    EXPECT_FALSE(stream.view().empty());
  }
}

}  // namespace
}  // namespace duza
