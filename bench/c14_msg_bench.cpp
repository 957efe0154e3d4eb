// The one-line summary of a stream-use command into the control point's
// stream, beside snprintf of the same items into a buffer, interleaved in
// one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_main.h"
#include "hw/api/c14_message.h"

namespace {

constexpr uint32_t kCommands = 256;

// Commands the compiler cannot fold: subscriber, tag, stream and flags vary.
duza::UseStreamCmd g_commands[kCommands];

void BM_UseStreamSummary(benchmark::State& state) {
  duza::duzaOstringstream stream;
  for (auto _ : state) {
    for (const duza::UseStreamCmd& cmd : g_commands) {
      stream.clear();
      stream << cmd;
    }
    benchmark::DoNotOptimize(stream.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}

// The same items by hand; the length written.
int snprintfSummary(char* line, size_t size, const duza::UseStreamCmd& cmd) {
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
    if (bytes < 0 || std::string(stream.view()) != std::string(line, size_t(bytes))) {
      std::fprintf(stderr, "c14_msg_bench: the summary and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(stream.view()).c_str(), line);
      std::exit(1);
    }
  }
}

const bool kRegistered = [] {
  uint32_t seed = 176;
  for (duza::UseStreamCmd& cmd : g_commands) {
    for (uint32_t i = 0; i < duza::UseStreamCmd::kWords; ++i) cmd.setWord(i, seed = seed * 1103515245 + 12345);
    cmd.setWord(0, (cmd.word(0) & ~(0x7Fu << 21)) | duza::C14CmdCode::USESTRC << 21);
  }
  checkSameText();
  benchmark::RegisterBenchmark("BM_UseStreamSummary", BM_UseStreamSummary)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_SnprintfSummary", BM_SnprintfSummary)->Repetitions(9)->ReportAggregatesOnly(true);
  bench::report_ratio("the one-line summary of a stream-use command against snprintf of the same items",
                      "BM_UseStreamSummary", "BM_SnprintfSummary");
  return true;
}();

}  // namespace
