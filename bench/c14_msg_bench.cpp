// The one-line summary of a stream-use command into the control point's
// stream, beside snprintf of the same items into a buffer; a session
// creation command built through its record class and summarised, beside
// its words stored by hand and the same items by snprintf; and the summary
// of a 1,500-byte TTE frame read through its header records, beside
// snprintf of the same items; interleaved in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_main.h"
#include "hw/api/c14_frame.h"
#include "hw/api/c14_summaries.h"
#include "ose/bytes.h"

namespace {

// Times three library formatters against hand-written snprintf code that writes the same text: a
// stream-use command, a session creation and a frame. The initialiser of kRegistered drives it all
// before main: it fills the global inputs from one seed, runs each pair's check, then registers
// the pair and its ratio. The order matters, as the checks and the timed loops read those globals
// as they stand. A pair whose texts differ ends the process with status 1, so no timing is
// reported for unequal work.
constexpr uint32_t kCommands = 256;

// Commands the compiler cannot fold: subscriber, tag, stream and flags vary.
duza::UseStreamCmd g_commands[kCommands];

void BM_UseStreamSummary(benchmark::State& state) {
  duza::duzaOstringstream stream;
  for (auto _ : state) {
    for (const duza::UseStreamCmd& cmd : g_commands) {
      // Here clear() drops the text itself, unlike std::ostringstream's, which resets the state
      // flags; the same-text checks depend on that, comparing one command's line at a time.
      stream.clear();
      stream << cmd;
    }
    benchmark::DoNotOptimize(stream.c_str());
  }
  // One iteration covers the whole array, so the item rate is per command while the time shown is
  // for 256 of them.
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// The same items by hand; the length written.
int snprintfSummary(char* line, size_t size, const duza::UseStreamCmd& cmd) {
  // The user count is shown as a signed three-bit number beside its raw value: 3 gives "3(0x3)",
  // while 6 has bit 2 set, so 8 is taken off and it gives "-2(0x6)".
  const uint32_t users = cmd.getNumUsers();
  duza::Message header(cmd.bytes, duza::UseStreamCmd::kBytes);
  return std::snprintf(line, size,
                       "%s: s%02x, tag=0x%08x, noAck=%u, strId=0x%06x, numUsers=%d(0x%x), clrXtndr=%u, clrUsers=%u%s",
                       duza::C14CmdCode::ascii(header.cmdCode()), header.subscr(), header.word(1), header.noAck(),
                       cmd.getStreamId(), int(users) - (users & 4 ? 8 : 0), users, cmd.getClrXtndr(), cmd.getClrUsers(),
                       header.noAck() != 0 ? ", noAck" : "");
}

void BM_SnprintfSummary(benchmark::State& state) {
  char line[256];
  for (auto _ : state) {
    for (const duza::UseStreamCmd& cmd : g_commands) snprintfSummary(line, sizeof line, cmd);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// Both sides write the same text, or the comparison means nothing.
void checkSameText() {
  duza::duzaOstringstream stream;
  char line[256];
  for (const duza::UseStreamCmd& cmd : g_commands) {
    stream.clear();
    stream << cmd;
    const int bytes = snprintfSummary(line, sizeof line, cmd);
    // The sign is tested first because a negative snprintf result turned into size_t would become
    // a huge length. Comparing whole strings catches a difference in length as well as in content.
    if (bytes < 0 || std::string(stream.view()) != std::string(line, size_t(bytes))) {
      std::fprintf(stderr, "c14_msg_bench: the summary and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(stream.view()).c_str(), line);
      std::exit(1);
    }
  }
}

// What a session creation carries: the connection varies per command.
struct Connection {
  uint32_t srcIp, destIp, npHandle, peHandle, sessKey;
  uint16_t srcPort, destPort;
};
Connection g_connections[kCommands];

// byHandSession stores the same values as raw words, so a setter changed here needs its word
// changed there. The PE, the realm and the nsHandle do not appear in the summary, so
// checkSameSession cannot notice when those drift apart.
duza::CreateSession2Cmd builtSession(const Connection& c) {
  auto cmd = duza::c14Command<duza::CreateSession2Cmd>(3);
  cmd.setPe(2);
  cmd.setRealmId(c.sessKey & 0xFF);
  cmd.setSubGrp(1);
  cmd.setNsHandle(c.peHandle & 0xFFFFF);
  cmd.setPeHandle(c.peHandle);
  cmd.setNpHandle(c.npHandle);
  cmd.setDestIpAddr(c.destIp);
  cmd.setSrcIpAddr(c.srcIp);
  cmd.setDestPort(c.destPort);
  cmd.setSrcPort(c.srcPort);
  cmd.setSessKey(c.sessKey);
  return cmd;
}

void BM_CreateSession2BuildAndSummary(benchmark::State& state) {
  duza::duzaOstringstream stream;
  for (auto _ : state) {
    for (const Connection& c : g_connections) {
      stream.clear();
      // The command is built inside the timed loop, to match the nine stores that byHandSession
      // makes for each connection.
      stream << builtSession(c);
    }
    benchmark::DoNotOptimize(stream.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// The words stored one by one and the summary's items by snprintf; the
// length written.
int byHandSession(char* line, size_t size, uint8_t (&msg)[36], const Connection& c) {
  // With sessKey 0x12345678 this word is 0x32000278. Its second byte is 0, which is why noAck and
  // listenOnly both print 0 below.
  ose::put32(msg, 0, 3u << 28 | 16u << 21 | 2u << 8 | (c.sessKey & 0xFF));
  ose::put32(msg, 4, 0);
  // Bit 21 is the low bit of the three-bit subGrp. With peHandle 0x12345678 the word is
  // 0x00245678, so msg[8] prints as s00 and msg[9], 0x24, shifted right by 5 gives subGrp 1.
  ose::put32(msg, 8, 1u << 21 | (c.peHandle & 0xFFFFF));
  ose::put32(msg, 12, c.peHandle);
  ose::put32(msg, 16, c.npHandle);
  ose::put32(msg, 20, c.destIp);
  ose::put32(msg, 24, c.srcIp);
  // The words are big-endian, so the destination port lands at offset 28 and the source port at
  // 30. The summary prints the source first and therefore reads the offsets in the opposite order,
  // as it does for the addresses at 24 and 20.
  ose::put32(msg, 28, uint32_t(c.destPort) << 16 | c.srcPort);
  ose::put32(msg, 32, c.sessKey);
  return std::snprintf(line, size,
                       "CRSES2C: s%02x, tag=0x%08x, noAck=%u, listenOnly=%u, peHandle=%x, npHandle=%x, "
                       "srcIp=(0x%08x:%u), destIp=(0x%08x:%u), subGrp=%u, sessKey=0x%x",
                       msg[8], ose::get32(msg, 4), msg[1] >> 4 & 1, msg[1] & 1, ose::get32(msg, 12),
                       ose::get32(msg, 16), ose::get32(msg, 24), ose::get16(msg, 30), ose::get32(msg, 20),
                       ose::get16(msg, 28), msg[9] >> 5 & 7, ose::get32(msg, 32));
}

void BM_CreateSession2ByHand(benchmark::State& state) {
  char line[256];
  uint8_t msg[36];
  for (auto _ : state) {
    for (const Connection& c : g_connections) byHandSession(line, sizeof line, msg, c);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

void checkSameSession() {
  duza::duzaOstringstream stream;
  char line[256];
  uint8_t msg[36];
  for (const Connection& c : g_connections) {
    stream.clear();
    stream << builtSession(c);
    const int bytes = byHandSession(line, sizeof line, msg, c);
    if (bytes < 0 || std::string(stream.view()) != std::string(line, size_t(bytes))) {
      std::fprintf(stderr, "c14_msg_bench: the session summary and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(stream.view()).c_str(), line);
      std::exit(1);
    }
  }
}

// 1,500-byte TTEIPFRAME2 frames: a data segment with ACK, its session,
// addresses, ports and numbers varying.
constexpr uint32_t kFrameBytes = 1500, kFrames = 64;
uint8_t g_frames[kFrames][kFrameBytes];

// The seed is taken by reference so that each frame carries on from the previous one's draws and
// the frames differ. Fourteen words make 56 bytes of headers: 16 of TTE, 20 of IPv4 and 20 of TCP,
// neither of the last two with options. The IP total is 1500 - 16 = 1484, which leaves 1444 bytes
// of payload. Braced initialisers are evaluated left to right, so the draws have a fixed order.
void makeFrame(uint8_t* f, uint32_t& seed) {
  auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  constexpr uint32_t kIpTotal = kFrameBytes - 16;
  const uint32_t words[] = {3u << 16 | (next() & 0xFF),
                            next(),
                            next() & 0xFF0F'FFFF,
                            next(),
                            0x4500'0000 | kIpTotal,
                            0x4000,
                            0x4006'0000,
                            next(),
                            next(),
                            next(),
                            next(),
                            next(),
                            0x5010'FFFF,
                            0};
  for (uint32_t i = 0; i < std::size(words); ++i) ose::put32(f, 4 * i, words[i]);
  for (uint32_t i = 4 * uint32_t(std::size(words)); i < kFrameBytes; ++i) f[i] = uint8_t(next());
}

void BM_FrameSummary(benchmark::State& state) {
  duza::duzaOstringstream stream;
  for (auto _ : state) {
    for (const uint8_t* f : g_frames) {
      stream.clear();
      duza::npFrameSummary(stream, f, kFrameBytes);
    }
    benchmark::DoNotOptimize(stream.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The same items by hand; the length written.
int snprintfFrame(char* line, size_t size, const uint8_t* f) {
  auto w = [f](uint32_t i) { return ose::get32(f, 4 * i); };
  // The 40 is the IP and TCP headers without options, as makeFrame writes them; frames with
  // options would need the lengths read from the headers. A total of 1484 gives a payload of 1444,
  // printed as 5cc-5a4. The end of the sequence range wraps at 32 bits like TCP's own numbers:
  // 0xFFFFFF00 + 0x5A4 prints as 4a4.
  const uint32_t session = w(2) & 0xFFFFF, total = w(4) & 0xFFFF, payload = total - 40, seq = w(10);
  return std::snprintf(line, size,
                       "\tTTE-HDR: %08x %08x %08x %08x\n\tTTE-HDR: sessId=%u (0x%x), Subscr:s%02x, Realm=0x%x, "
                       "NpHandle=0x%x\n\tIP-SUMM: SrcAdr=0x%08x, SrcPrt=%u, DstAdr=0x%08x, DstPrt=%u, PktLen=%x-%x, "
                       "Sn=%x:%x [ ACK=%x ]\n\t.IP-L3H:  %08x %08x %08x %08x %08x\n\t.IP-L4H:  %08x %08x %08x %08x "
                       "%08x\n",
                       w(0), w(1), w(2), w(3), session, session, w(2) >> 24, w(0) & 0xFF, w(1), w(7), w(9) >> 16, w(8),
                       w(9) & 0xFFFF, total, payload, seq, seq + payload, w(11), w(4), w(5), w(6), w(7), w(8), w(9),
                       w(10), w(11), w(12), w(13));
}

void BM_SnprintfFrame(benchmark::State& state) {
  // The five lines of a frame's summary come to more than the 256 characters that suffice for a
  // command.
  char line[512];
  for (auto _ : state) {
    for (const uint8_t* f : g_frames) snprintfFrame(line, sizeof line, f);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void checkSameFrame() {
  duza::duzaOstringstream stream;
  char line[512];
  for (const uint8_t* f : g_frames) {
    stream.clear();
    duza::npFrameSummary(stream, f, kFrameBytes);
    const int bytes = snprintfFrame(line, sizeof line, f);
    if (bytes < 0 || std::string(stream.view()) != std::string(line, size_t(bytes))) {
      std::fprintf(stderr, "c14_msg_bench: the frame summary and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(stream.view()).c_str(), line);
      std::exit(1);
    }
  }
}

const bool kRegistered = [] {
  // A fixed seed gives every run the same inputs. The commands, connections and frames draw from
  // it in turn, so an added draw changes all the inputs after it.
  uint32_t seed = 176;
  for (duza::UseStreamCmd& cmd : g_commands) {
    for (uint32_t i = 0; i < duza::UseStreamCmd::kWords; ++i) cmd.setWord(i, seed = seed * 1103515245 + 12345);
    // Random words would name random commands, so the seven opcode bits, 21 to 27, are cleared and
    // set to USESTRC; the other bits stay random, which exercises both the noAck and the
    // acknowledged text.
    cmd.setWord(0, (cmd.word(0) & ~(0x7Fu << 21)) | duza::C14CmdCode::USESTRC << 21);
  }
  checkSameText();
  for (Connection& c : g_connections) {
    // The ports are cut from the last draw, which is also sessKey: 0x12345678 gives source port
    // 0x8ACF and destination port 0x091A. The shift by 17 leaves 15 bits, so destination ports
    // stay below 32768.
    c = {seed = seed * 1103515245 + 12345,
         seed = seed * 1103515245 + 12345,
         seed = seed * 1103515245 + 12345,
         seed = seed * 1103515245 + 12345,
         seed = seed * 1103515245 + 12345,
         uint16_t(seed >> 3),
         uint16_t(seed >> 17)};
  }
  checkSameSession();
  benchmark::RegisterBenchmark("BM_UseStreamSummary", BM_UseStreamSummary)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_SnprintfSummary", BM_SnprintfSummary)->Repetitions(9)->ReportAggregatesOnly(true);
  // The two names must match the registered ones exactly, since the ratio refers to its benchmarks
  // by string.
  bench::report_ratio("the one-line summary of a stream-use command against snprintf of the same items",
                      "BM_UseStreamSummary", "BM_SnprintfSummary");
  benchmark::RegisterBenchmark("BM_CreateSession2BuildAndSummary", BM_CreateSession2BuildAndSummary)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_CreateSession2ByHand", BM_CreateSession2ByHand)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  bench::report_ratio(
      "a session creation built through its record and summarised against its words by hand and snprintf",
      "BM_CreateSession2BuildAndSummary", "BM_CreateSession2ByHand");
  for (uint8_t* f : g_frames) makeFrame(f, seed);
  checkSameFrame();
  benchmark::RegisterBenchmark("BM_FrameSummary", BM_FrameSummary)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_SnprintfFrame", BM_SnprintfFrame)->Repetitions(9)->ReportAggregatesOnly(true);
  bench::report_ratio("the summary of a 1,500-byte TTE frame against snprintf of the same items", "BM_FrameSummary",
                      "BM_SnprintfFrame");
  return true;
}();

}  // namespace
