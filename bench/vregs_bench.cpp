// A register value built with three setters and read back with three
// getters of a generated class (R_CmpCfg), beside the same shifts and masks
// written by hand on a plain word; and every TTE register dumped into a
// bounded stream by the generated printers, beside one snprintf of the same
// fields per register written by hand; the TCB report of 128 blocks
// beside one snprintf a line by hand; and the DLE's register map loaded
// into an empty registry and addresses named by it, beside the same ranges
// in a sorted vector searched with upper_bound and the name, index and
// offset formatted with snprintf; interleaved in one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "bench_main.h"
#include "common_spec_class_vregs.h"
#include "duza/system/dle_spec_info.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_types.h"
#include "hw/api/tte_structs.h"
#include "tte_spec_class_vregs.h"

namespace {

// The loop index doubles as the value written, so 1024 steps run through all 256 combinations of a
// 6-bit field and two flags four times over.
constexpr uint32_t kValues = 1024;

// Inputs the compiler cannot fold.
uint32_t g_inputs[kValues];

// Each step starts from a whole random word and then replaces three fields in it, so the setters
// have to keep the bits around them. The fields read back and the full word go into one sum, which
// makes the result depend on every set and get. The sum is handed to DoNotOptimize once a pass to
// keep the work alive.
void BM_VregsSetGet(benchmark::State& state) {
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kValues; ++i) {
      duza::R_CmpCfg cfg{};
      cfg.setWord(0, g_inputs[i]);
      cfg.setDuzaMemLog(i);
      cfg.setTraceTraffic(i >> 6);
      cfg.setPci64Ena(i >> 7);
      sum += cfg.getDuzaMemLog() + cfg.getTraceTraffic() + cfg.getPci64Ena() + cfg.word(0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_BareShiftsAndMasks(benchmark::State& state) {
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kValues; ++i) {
      uint32_t word = g_inputs[i];
      // Clear the field, then put in the new bits, with the index masked to the field's width. For
      // i = 200 the 6-bit field gets 200 & 0x3F = 8, bit 7 gets (200 >> 6) & 1 = 1 and bit 8 gets
      // (200 >> 7) & 1 = 1. Bit 6 and the bits from 9 up stay as they were in the input.
      word = (word & ~0x3Fu) | (i & 0x3F);
      word = (word & ~(1u << 7)) | ((i >> 6) & 1) << 7;
      word = (word & ~(1u << 8)) | ((i >> 7) & 1) << 8;
      sum += (word & 0x3F) + (word >> 7 & 1) + (word >> 8 & 1) + word;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The TTE's 26 registers, one word each, as an epilog would print them.
constexpr uint32_t kTteRegisters = 26;
// The benchmarks step through the sets with set++ % 64, so successive passes format different
// values. As 64 divides 2^32, the rotation stays even when the counter wraps.
constexpr uint32_t kTteSets = 64;
// The column is the register's position, which has to agree in three places: the type list in
// dumpTte, the words[n] of snprintfTte and kTteRegisters. kRegistered fills the table before the
// benchmarks run.
uint32_t g_tteWords[kTteSets][kTteRegisters];

// Loads one raw word into a register object and streams its fields, separated by a comma and a
// space, on a line of their own. The hand-written formats use the same separator and line end.
template <class R>
void dumpOne(duza::duzaOstringstream& stream, uint32_t word) {
  R r{};
  r.setWord(0, word);
  stream << r.dump(", ") << "\n";
}

// The fold over the comma operator runs strictly left to right, so the n-th type in the list takes
// words[n] and the lines come out in list order. `words` must hold at least as many words as there
// are types.
template <class... R>
void dumpAll(duza::duzaOstringstream& stream, const uint32_t* words) {
  uint32_t i = 0;
  (dumpOne<R>(stream, words[i++]), ...);
}

// The order of these 26 types is the order of the output lines. Moving, adding or dropping one
// needs the same change in snprintfTte, otherwise checkSameText ends the program.
void dumpTte(duza::duzaOstringstream& stream, const uint32_t* words) {
  dumpAll<duza::R_TteRev, duza::R_TteUsecBase, duza::R_TteUsecTimer, duza::R_TteFabricState,
          duza::R_TteTemplateBaseAddr, duza::R_TteDbgReg, duza::R_TteOqCfg, duza::R_TtePrefetchCfg,
          duza::R_TteSynCookie, duza::R_TteNmiMask, duza::R_TteNmiState, duza::R_TteNmiStateAlias,
          duza::R_TteNmiDetails, duza::R_TteDbgCap, duza::R_TteRcvErrorSegs, duza::R_TteNpTcpCtrl,
          duza::R_TteNpPassThru, duza::R_TteSmmRunts, duza::R_TteSndCookies, duza::R_TteRcvCookies,
          duza::R_TteRcvCookieDrops, duza::R_TteCongestionState, duza::R_TteStatFastCntrs, duza::R_TteStatWrdAccumFast,
          duza::R_TteStatLWrdAccumFast, duza::R_TteRam>(stream, words);
}

// The same text by hand: the fields' shifts and masks, in hexadecimal.
size_t snprintfTte(char* at, const char* end, const uint32_t* words) {
  // `at` moves forward by what snprintf returns, which is the length the line wanted and not the
  // length that was stored. The caller must therefore give a buffer with room for all 26 lines;
  // the callers here pass 16384 bytes.
  char* const start = at;
  uint32_t w;
  w = words[0];  // R_TteRev
  at += std::snprintf(at, end - at, "Rev=%s\n", duza::TteRev::ascii(w & 0xffff));
  w = words[1];  // R_TteUsecBase
  at += std::snprintf(at, end - at, "baseInterval=%s\n", duza::TteBase4Usec::ascii(w & 0x3ff));
  w = words[2];  // R_TteUsecTimer
  at += std::snprintf(at, end - at, "cnt=%x\n", w);
  w = words[3];  // R_TteFabricState
  at += std::snprintf(at, end - at, "masked=%x, nmiEna=%x, enabled=%x\n", w >> 2 & 0x1, w >> 1 & 0x1, w & 0x1);
  w = words[4];  // R_TteTemplateBaseAddr
  // Fields may overlap: tcpErrInject is the whole low byte, and the three fields around it are
  // parts of that byte. A low byte of 0xA5 prints fixRcvWnd=1, tcpErrInject=a5, txDropsLog2=2 and
  // rxDropsLog2=5.
  at += std::snprintf(at, end - at, "addrHi=%x, fixRcvWnd=%x, tcpErrInject=%x, txDropsLog2=%x, rxDropsLog2=%x\n",
                      w >> 20 & 0xfff, w >> 7 & 0x1, w & 0xff, w >> 4 & 0x7, w & 0x7);
  w = words[5];  // R_TteDbgReg
  // dbgCtrl covers bits 0 to 24, so it repeats cookiesDisabled and all the fields printed after it
  // as a single number. The arguments follow the format's order and not strictly the bit order.
  at += std::snprintf(
      at, end - at,
      "fasterPosClk=%x, padRnpPio=%x, logDleOutMsgs=%x, cookiesDisabled=%x, dbgCtrl=%x, cookieClntFirstEnabled=%x, "
      "cookieCngThreshold=%x, maskPicPecTcbCheck=%x, cacRdOnWriteMiss=%x, pecRtnsInFlight=%x, pecCacWriteNc=%x, "
      "picCacWriteNc=%x, bkgdCacWriteNc=%x, disableFxbRecovery=%x, disableGetPiggyBacks=%x, disablePicShunt=%x, "
      "disableFastStartTcp=%x, disableNpTimeWait=%x, enableDynWindows=%x, enableHttpMode=%x, enableFlowMode=%x, "
      "enableOrphans=%x, enableRxTimer=%x, enableDelayedAcks=%x, enableFastReXmt=%x, enableBkgrdTimer=%x\n",
      w >> 31 & 0x1, w >> 30 & 0x1, w >> 29 & 0x1, w >> 24 & 0x1, w & 0x1ffffff, w >> 23 & 0x1, w >> 20 & 0x7,
      w >> 19 & 0x1, w >> 18 & 0x1, w >> 16 & 0x3, w >> 15 & 0x1, w >> 14 & 0x1, w >> 13 & 0x1, w >> 12 & 0x1,
      w >> 11 & 0x1, w >> 10 & 0x1, w >> 9 & 0x1, w >> 8 & 0x1, w >> 7 & 0x1, w >> 6 & 0x1, w >> 5 & 0x1, w >> 4 & 0x1,
      w >> 3 & 0x1, w >> 2 & 0x1, w >> 1 & 0x1, w & 0x1);
  w = words[6];  // R_TteOqCfg
  at += std::snprintf(at, end - at, "baseAdrs=%x, noFifoCache=%x\n", w >> 22 & 0x3ff, w >> 21 & 0x1);
  w = words[7];  // R_TtePrefetchCfg
  // prefetchCfgCtrl is the low ten bits as one number, and the fields from picPrefetchReturnHalf
  // down to pecPrefetchDepth split those same bits. Bits 10, 11 and 28 to 31 belong to no field
  // here and are not printed.
  at += std::snprintf(at, end - at,
                      "subscrTrig=%x, subscrMask=%x, picPrefetchReturnHalf=%x, prefetchCfgCtrl=%x, "
                      "picPrefetchReturn=%x, picPrefetchAlways2=%x, picPrefetchDepth=%x, pecPrefetchReturnHalf=%x, "
                      "pecPrefetchReturn=%x, pecPrefetchAlways2=%x, pecPrefetchDepth=%x\n",
                      w >> 20 & 0xff, w >> 12 & 0xff, w >> 9 & 0x1, w & 0x3ff, w >> 8 & 0x1, w >> 7 & 0x1, w >> 5 & 0x3,
                      w >> 4 & 0x1, w >> 3 & 0x1, w >> 2 & 0x1, w & 0x3);
  w = words[8];  // R_TteSynCookie
  // The label stands with nothing after the equals sign, so no bit of this word reaches the text.
  // The generated printer is held to the same by checkSameText.
  at += std::snprintf(at, end - at, "Secret=\n");
  w = words[9];  // R_TteNmiMask
  // tteFatalErr is bits 4 to 31 taken together, so it changes with any of the single bits listed
  // after it down to fifoOverrunErr, and with capTrigger too. The four bits below it are outside
  // that group.
  at += std::snprintf(
      at, end - at,
      "capTrigger=%x, tteFatalErr=%x, rdStrFault=%x, corruptedTcb=%x, commonCacErr=%x, statEngErr=%x, rnpi=%x, "
      "rnpo=%x, smmbEop=%x, smmbRtn=%x, smmbOut=%x, oqActiveErr=%x, picRnpTx=%x, picSnoop=%x, picFxbm=%x, picCmd=%x, "
      "pecInFlightErr=%x, pecTcps=%x, pecSnoop=%x, pecFxbm=%x, pecCmd=%x, pecCmdBp=%x, fxbmToFatal=%x, dmcEccErr=%x, "
      "fifoOverrunErr=%x, srpNmi=%x, smmNmi=%x, dleNmi=%x, tteNmi=%x\n",
      w >> 31 & 0x1, w >> 4 & 0xfffffff, w >> 30 & 0x1, w >> 29 & 0x1, w >> 28 & 0x1, w >> 27 & 0x1, w >> 26 & 0x1,
      w >> 25 & 0x1, w >> 24 & 0x1, w >> 23 & 0x1, w >> 22 & 0x1, w >> 21 & 0x1, w >> 20 & 0x1, w >> 19 & 0x1,
      w >> 18 & 0x1, w >> 17 & 0x1, w >> 16 & 0x1, w >> 15 & 0x1, w >> 14 & 0x1, w >> 13 & 0x1, w >> 12 & 0x1,
      w >> 11 & 0x1, w >> 10 & 0x1, w >> 9 & 0x1, w >> 4 & 0x1f, w >> 3 & 0x1, w >> 2 & 0x1, w >> 1 & 0x1, w & 0x1);
  w = words[10];  // R_TteNmiState
  // The bit layout is that of the mask register before it, but the five bits of fifoOverrunErr are
  // printed as a name through TteNmiErr::ascii, hence %s in place of %x. The two formats cannot be
  // shared for that reason.
  at += std::snprintf(
      at, end - at,
      "capTrigger=%x, tteFatalErr=%x, rdStrFault=%x, corruptedTcb=%x, commonCacErr=%x, statEngErr=%x, rnpi=%x, "
      "rnpo=%x, smmbEop=%x, smmbRtn=%x, smmbOut=%x, oqActiveErr=%x, picRnpTx=%x, picSnoop=%x, picFxbm=%x, picCmd=%x, "
      "pecInFlightErr=%x, pecTcps=%x, pecSnoop=%x, pecFxbm=%x, pecCmd=%x, pecCmdBp=%x, fxbmToFatal=%x, dmcEccErr=%x, "
      "fifoOverrunErr=%s, srpNmi=%x, smmNmi=%x, dleNmi=%x, tteNmi=%x\n",
      w >> 31 & 0x1, w >> 4 & 0xfffffff, w >> 30 & 0x1, w >> 29 & 0x1, w >> 28 & 0x1, w >> 27 & 0x1, w >> 26 & 0x1,
      w >> 25 & 0x1, w >> 24 & 0x1, w >> 23 & 0x1, w >> 22 & 0x1, w >> 21 & 0x1, w >> 20 & 0x1, w >> 19 & 0x1,
      w >> 18 & 0x1, w >> 17 & 0x1, w >> 16 & 0x1, w >> 15 & 0x1, w >> 14 & 0x1, w >> 13 & 0x1, w >> 12 & 0x1,
      w >> 11 & 0x1, w >> 10 & 0x1, w >> 9 & 0x1, duza::TteNmiErr::ascii(w >> 4 & 0x1f), w >> 3 & 0x1, w >> 2 & 0x1,
      w >> 1 & 0x1, w & 0x1);
  w = words[11];  // R_TteNmiStateAlias
  at += std::snprintf(at, end - at, "data=%x, tteError=%x\n", w >> 1 & 0x7fffffff, w & 0x1);
  w = words[12];  // R_TteNmiDetails
  // These fields cover the 32 bits once each, with no overlap and no gap, so the shifts can be
  // checked by walking down from bit 31 by the width of each mask.
  at += std::snprintf(
      at, end - at,
      "cacDmcError=%x, commonCacFxbqErr=%x, pecTcbCorrupted=%x, picTcbCorrupted=%x, picFxbMsg=%x, pecFxbMsg=%x, "
      "smmiBulk=%x, smmoBulk=%x, smmFxbMsg=%x, lioFxbMsg=%x, dleFxbMsg=%x, srpFxbMsg=%x, encCsState=%x, rnpoPfa=%x, "
      "encFrameState=%x, rnpBcb=%x, rnpTteGnt=%x, rnpBypGnt=%x, rdstrcFifoFull=%x, capFifoFull=%x, hdrFifoFull=%x, "
      "frameBufFull=%x, fxbmToWarn=%x, picCacIfWrErr=%x, pecCacIfWrErr=%x, pecInflightUnderrun=%x, pecOqActiveErr=%x\n",
      w >> 31 & 0x1, w >> 30 & 0x1, w >> 29 & 0x1, w >> 28 & 0x1, w >> 26 & 0x3, w >> 24 & 0x3, w >> 23 & 0x1,
      w >> 22 & 0x1, w >> 21 & 0x1, w >> 20 & 0x1, w >> 19 & 0x1, w >> 18 & 0x1, w >> 16 & 0x3, w >> 15 & 0x1,
      w >> 12 & 0x7, w >> 11 & 0x1, w >> 10 & 0x1, w >> 9 & 0x1, w >> 8 & 0x1, w >> 7 & 0x1, w >> 6 & 0x1, w >> 5 & 0x1,
      w >> 4 & 0x1, w >> 3 & 0x1, w >> 2 & 0x1, w >> 1 & 0x1, w & 0x1);
  w = words[13];  // R_TteDbgCap
  // The twelve source bits sit at 20 to 31 and their enables at 8 to 19, in the same order, so an
  // enable is found 12 bits below its source: autoError is bit 31 and trigOnAutoError bit 19. The
  // two groups are also printed whole, as capTriggerSources and capTriggerEnables, and
  // capRnpSnapLen is the low seven bits of capConfig.
  at += std::snprintf(
      at, end - at,
      "autoError=%x, capTriggerSources=%x, noConnect=%x, noSessId=%x, rxmtDropConn=%x, synAbort=%x, npLostHdr=%x, "
      "npLostSop=%x, npSegErr=%x, congestion=%x, noPktDescr=%x, runtErr=%x, tcpWndErr=%x, capTriggerEnables=%x, "
      "trigOnAutoError=%x, trigOnNoConnect=%x, trigOnNoSessId=%x, trigOnRxmtDropConn=%x, trigOnSynAbort=%x, "
      "trigOnNpLostHdr=%x, trigOnNpLostSop=%x, trigOnNpSegErr=%x, trigOnCongestion=%x, trigOnNoPktDescr=%x, "
      "trigOnRuntErr=%x, trigOnTcpWndErr=%x, capConfig=%x, capRnpSnapLen=%x\n",
      w >> 31 & 0x1, w >> 20 & 0xfff, w >> 30 & 0x1, w >> 29 & 0x1, w >> 28 & 0x1, w >> 27 & 0x1, w >> 26 & 0x1,
      w >> 25 & 0x1, w >> 24 & 0x1, w >> 23 & 0x1, w >> 22 & 0x1, w >> 21 & 0x1, w >> 20 & 0x1, w >> 8 & 0xfff,
      w >> 19 & 0x1, w >> 18 & 0x1, w >> 17 & 0x1, w >> 16 & 0x1, w >> 15 & 0x1, w >> 14 & 0x1, w >> 13 & 0x1,
      w >> 12 & 0x1, w >> 11 & 0x1, w >> 10 & 0x1, w >> 9 & 0x1, w >> 8 & 0x1, w & 0xff, w & 0x7f);
  w = words[14];  // R_TteRcvErrorSegs
  // This counter and the three after it are 20 bits wide and lose the upper twelve bits of the
  // word; the cookie counters further down use the full word and need no mask.
  at += std::snprintf(at, end - at, "cnt=%x\n", w & 0xfffff);
  w = words[15];  // R_TteNpTcpCtrl
  at += std::snprintf(at, end - at, "cnt=%x\n", w & 0xfffff);
  w = words[16];  // R_TteNpPassThru
  at += std::snprintf(at, end - at, "cnt=%x\n", w & 0xfffff);
  w = words[17];  // R_TteSmmRunts
  at += std::snprintf(at, end - at, "cnt=%x\n", w & 0xfffff);
  w = words[18];  // R_TteSndCookies
  at += std::snprintf(at, end - at, "cnt=%x\n", w);
  w = words[19];  // R_TteRcvCookies
  at += std::snprintf(at, end - at, "cnt=%x\n", w);
  w = words[20];  // R_TteRcvCookieDrops
  at += std::snprintf(at, end - at, "cnt=%x\n", w);
  w = words[21];  // R_TteCongestionState
  // The upper and lower 16 bits have the same shape, four single bits and then four 3-bit fields,
  // but not the same meaning at each position: bits 25 to 27 are ClntReserve while bits 9 to 11
  // are GlobalCmpUsage.
  at += std::snprintf(
      at, end - at,
      "ClntDisabled=%x, ClntSwOverride=%x, ClntReserveAlso=%x, ClntStrmStale=%x, ClntReserve=%x, ClntTcbUsage=%x, "
      "ClntPageUsage=%x, ClntStrmUsage=%x, ServDisabled=%x, ServSwOverride=%x, ServReserve=%x, ServStrmStale=%x, "
      "GlobalCmpUsage=%x, ServTcbUsage=%x, ServPageUsage=%x, ServStrmUsage=%x\n",
      w >> 31 & 0x1, w >> 30 & 0x1, w >> 29 & 0x1, w >> 28 & 0x1, w >> 25 & 0x7, w >> 22 & 0x7, w >> 19 & 0x7,
      w >> 16 & 0x7, w >> 15 & 0x1, w >> 14 & 0x1, w >> 13 & 0x1, w >> 12 & 0x1, w >> 9 & 0x7, w >> 6 & 0x7,
      w >> 3 & 0x7, w & 0x7);
  w = words[22];  // R_TteStatFastCntrs
  at += std::snprintf(at, end - at, "stat=%x\n", w);
  w = words[23];  // R_TteStatWrdAccumFast
  at += std::snprintf(at, end - at, "accum=%x\n", w & 0xffff);
  w = words[24];  // R_TteStatLWrdAccumFast
  at += std::snprintf(at, end - at, "accum=%x\n", w & 0xffff);
  w = words[25];  // R_TteRam
  at += std::snprintf(at, end - at, "Data=%x\n", w);

  return size_t(at - start);
}

// The stream is static and emptied before each dump, so every pass formats one set from an empty
// stream. Items are counted in registers here and in the snprintf version, which keeps their rates
// comparable.
void BM_VregsDumpTte(benchmark::State& state) {
  static duza::duzaOstringstream stream;
  uint32_t set = 0;
  for (auto _ : state) {
    stream.clear();
    dumpTte(stream, g_tteWords[set++ % kTteSets]);
    benchmark::DoNotOptimize(stream.view().data());
  }
  state.SetItemsProcessed(state.iterations() * kTteRegisters);
}

void BM_BareSnprintfTte(benchmark::State& state) {
  static char text[16384];
  uint32_t set = 0;
  for (auto _ : state) {
    // The returned length alone would not show that the text is wanted, so ClobberMemory follows
    // and makes the compiler treat the buffer's contents as read.
    benchmark::DoNotOptimize(snprintfTte(text, text + sizeof text, g_tteWords[set++ % kTteSets]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTteRegisters);
}

// One epilog group of TCBs: each reported into oOut, which is emptied after
// each block as the control point's TCB print does.
constexpr uint32_t kTcbs = 128;
// Both report benchmarks and checkSameText read these blocks; kRegistered fills them and nothing
// changes them afterwards.
duza::Tcb g_tcbs[kTcbs];

// The text is emptied after each block and not before it, so the loop relies on oOut being empty
// on entry; checkSameText leaves it that way. The view is taken before clear() so that the
// finished report counts as used.
void BM_VregsTcbReport(benchmark::State& state) {
  for (auto _ : state) {
    for (const duza::Tcb& tcb : g_tcbs) {
      duza::oOut << tcb;
      benchmark::DoNotOptimize(duza::oOut.view().data());
      duza::oOut.clear();
    }
  }
  state.SetItemsProcessed(state.iterations() * kTcbs);
}

// Text appended to a buffer, one vsnprintf a call.
struct Appender {
  // The next byte to write. Each call leaves a terminating null here, and the following call
  // writes over it, which joins the pieces into one string.
  char* at;
  char* end;

  // The format argument is number 2 for the attribute because the hidden `this` counts as number
  // 1. With it the compiler checks the arguments of each put() call against its format.
  __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The advance is the length the text wanted, so the buffer must be large enough for the
    // complete report.
    at += std::vsnprintf(at, size_t(end - at), format, args);
    va_end(args);
  }
};

// The TCB report's lines by hand: one snprintf a line into `text`.
size_t snprintfTcb(char* text, size_t room, const duza::Tcb& t) {
  Appender put{text, text + room};
  // Prints a value in hexadecimal and again in decimal: 255 gives 000000ff (255). The label brings
  // its own padding and the 0x.
  const auto value = [&](const char* label, uint32_t v) { put("%s%08x (%u)\n", label, v, v); };
  const auto chip = [](uint32_t c) { return duza::c14ChipAscii(duza::C14ChipNum(c)); };
  put("\t[--- Connection State ----------------------------]\n\ttcp state        : %s\n"
      "\tdfa state        : %s\n",
      duza::TcpConnState::ascii(t.getConnState()), duza::C14SessionStatCode::ascii(t.getDfaState()));
  // Both tuples must have the same type for the braced list to be deduced, so the two address
  // getters and the two port getters have to agree in type. The address is printed from its
  // highest byte down: a word starting 0x0102 prints 1 and 2 first.
  for (const auto& [label, a, port] : {std::tuple{"\tsource           : ", t.getIpSrcAddr(), t.getTcpSrcPort()},
                                       std::tuple{"\tdest             : ", t.getIpDestAddr(), t.getTcpDestPort()}})
    put("%s%u.%u.%u.%u:%u\n", label, a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF, port);
  put("\t[--- TQ State Bits -------------------------------]\n\tvalid            : %u\n"
      "\tsubscr           : %u\n\trealm            : %u\n",
      t.getTqSubscrValid(), t.getTqSubscr(), t.getTqRealm());
  value("\ttqHandle         : 0x", t.getTqHandle());
  value("\ttcbStatOffset    : 0x", t.getTcbStatOffset());
  put("\tparsingEntity    : %s\n\tobjectDest       : %s\n\n", chip(t.getTqPe()), chip(t.getTqObjDest()));
  put("\t[--- Outstanding Session Commands ----------------]\n\tsessRelease      : %u\n\tsessAbort        : %u\n"
      "\tsessRst          : %u\n\tsessFin          : %u\n\n",
      t.getSessRelease(), t.getSessAbort(), t.getSessRst(), t.getSessFin());
  put("\t[--- AutoStream Status ---------------------------]\n\tautoPending      : %u\n", t.getAutoPending());
  // The details are printed just for a pending command, so the report's length differs from block
  // to block. The WMUC section works the same way.
  if (t.getAutoPending() != 0) {
    value("\tautoTrgtSession  : 0x", t.getAutoTrgtSessionId());
    put("\tautoTrgtChip     : %s\n\tautoEndSession   : %u\n\tautoAckOnAsDone  : %u\n\tautoFree         : %u\n"
        "\tautoDecUse       : %u\n\tautoEsnValid     : %u\n\tautoEsnLast      : %u\n",
        chip(t.getAutoTrgtChip()), t.getAutoEndSession(), t.getAutoAckOnAsDone(), t.getAutoFree(), t.getAutoDecUse(),
        t.getAutoEsnValid(), t.getAutoEsnLast());
  }
  put("\n\t[--- WMUC Status ---------------------------------]\n\twmucPending      : %u\n", t.getWmucPending());
  if (t.getWmucPending() != 0) {
    put("\twmucPendingTag\t : 0x%08x\n", t.getWmucPendingAckTag());
    value("\twmucNsn\t\t : 0x", t.getWmucNsn());
    put("\twmucEos\t\t : %u\n\twmucSpStream\t : %u\n", t.getWmucEos(), t.getWmucSpStream());
  }
  put("\n\t[--- Receive Status ------------------------------]\n\tstream id        : 0x%06x (%u)\n", t.getSmmStreamId(),
      t.getSmmStreamId());
  value("\trcvIsn           : 0x", t.getRcvIsn());
  value("\trcvWnd           : 0x", t.getRcvWnd());
  value("\trcvMss           : 0x", t.getRcvMss());
  value("\trcvUsn0          : 0x", t.getRcvUsn0());
  value("\trcvFsn0          : 0x", t.getRcvFsn0());
  value("\trcvOrphanValid   : 0x", t.getRcvOrphanValid());
  // Bits 1, 2 and 3 of the mask each switch on one further pair, while pair 0 is printed whatever
  // the mask says. A mask of 5 prints pairs 0 and 2: 5 & 2 is 0, 5 & 4 is 4 and 5 & 8 is 0.
  if (t.getRcvOrphanValid() & 2) {
    value("\trcvUsn1          : 0x", t.getRcvUsn1());
    value("\trcvFsn1          : 0x", t.getRcvFsn1());
  }
  if (t.getRcvOrphanValid() & 4) {
    value("\trcvUsn2          : 0x", t.getRcvUsn2());
    value("\trcvFsn2          : 0x", t.getRcvFsn2());
  }
  if (t.getRcvOrphanValid() & 8) {
    value("\trcvUsn3          : 0x", t.getRcvUsn3());
    value("\trcvFsn3          : 0x", t.getRcvFsn3());
  }
  put("\n\t[--- Transmit Status -----------------------------]\n\toqActive         : %u\n"
      "\txmtEmpty         : %u\n",
      t.getOqActive(), t.getXmtEmpty());
  value("\txmtWnd           : 0x", t.getXmtWnd());
  put("\txmtCwnd          : 0x%08x (%u)\txmtCwLim256<<8 = %u\n", t.getXmtCwnd(), t.getXmtCwnd(),
      t.getXmtCwLim256() * 256);
  value("\txmtSsThresh      : 0x", t.getXmtSsThresh());
  value("\txmtMss           : 0x", t.getXmtMss());
  value("\txmtSndUnack      : 0x", t.getXmtSndUnack());
  const uint32_t window = std::min(t.getXmtCwnd(), t.getXmtWnd());
  // The sign of the difference is tested, not the two numbers, because sequence numbers wrap at
  // 2^32. With an unacknowledged 0xFFFFFF00 and a window of 0x200 the window ends at 0x100: a next
  // of 0x180 is 0x80 past it and is marked, a next of 0x80 is not. A next exactly at the end is
  // still within the window.
  put("\txmtSndNxt        : 0x%08x (%u)%s\n", t.getXmtSndNxt(), t.getXmtSndNxt(),
      int32_t(t.getXmtSndNxt() - (t.getXmtSndUnack() + window)) > 0 ? "\tBeyond window!" : "");
  if (t.getOqPdCount() != 0) {
    put("\t[--- Packet Descriptor Status---------------------]\n\tpdCount             : %u\n"
        "\toqHeadPtr           : %u\n\toqTailPtr           : %u\n",
        t.getOqPdCount(), t.getOqHeadPtr(), t.getOqTailPtr());
    value("\toqTotalBytes        : 0x", t.getOqTotalBytes());
    for (uint32_t i = 0; i < t.getOqPdCount(); ++i) {
      // Finds the first word of descriptor k. Descriptor 0 lies apart at words 28 to 30; the
      // others follow one another from word 40, three words each. With a head of 2 and a count of
      // 3, k is 2, 3 and 4, and w is 43, 46 and 49.
      const uint32_t k = t.getOqHeadPtr() + i, w = k == 0 ? 28 : 3 * k + 37;
      // The head and count come from the block itself and may point past its end, so the listing
      // stops at the first descriptor that does not fit whole.
      if (w + 2 >= duza::Tcb::kWords) break;
      const uint32_t ssn = t.word(w), nsn = t.word(w + 1), flags = t.word(w + 2);
      // The subtraction is done unsigned and then read as signed, so it holds across a wrap: from
      // 0xFFFFFFF0 to 0x10 is 32 bytes. A negative result is printed as 0.
      const int32_t bytes = int32_t(nsn - ssn);
      put("\n\t...pd #%u Smm::stream: 0x%06x (%u)\n\t...pd #%u Smm::ssn   : 0x%08x (%u)\n"
          "\t...pd #%u Smm::nsn   : 0x%08x (%u)\n\t...pd #%u Smm::bytes : %d\n\t...pd #%u Pd::empty  : %u\n"
          "\t...pd #%u Pd::free   : %u\n\t...pd #%u pd::decUse : %u\n\t...pd #%u Pd::lastNsn: %u\n",
          i, flags & 0xFFFFFF, flags & 0xFFFFFF, i, ssn, ssn, i, nsn, nsn, i, bytes < 0 ? 0 : bytes, i, flags >> 28 & 1,
          i, flags >> 31, i, flags >> 30 & 1, i, flags >> 29 & 1);
    }
  }
  put("\n\t[--- Raw TCB -------------------------------------]\n");
  // Four words go on a line, so kWords must be a multiple of four for word(w + 3) to stay inside
  // the block.
  for (uint32_t w = 0; w < duza::Tcb::kWords; w += 4)
    put("\t  %08x  %08x  %08x  %08x\n", t.word(w), t.word(w + 1), t.word(w + 2), t.word(w + 3));
  put("\n\n");
  return size_t(put.at - text);
}

void BM_BareSnprintfTcb(benchmark::State& state) {
  static char text[8192];
  for (auto _ : state) {
    for (const duza::Tcb& tcb : g_tcbs) {
      benchmark::DoNotOptimize(snprintfTcb(text, sizeof text, tcb));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kTcbs);
}

// Both sides print the same text, or the comparison means nothing.
void checkSameText() {
  // Runs through all 64 register sets and all 128 blocks. At the first difference it prints both
  // texts and exits with status 1, before any benchmark has been registered.
  static duza::duzaOstringstream stream;
  static char text[16384];
  for (const uint32_t* words : g_tteWords) {
    stream.clear();
    stream.setBase('h');
    dumpTte(stream, words);
    const size_t bytes = snprintfTte(text, text + sizeof text, words);
    if (std::string(stream.view()) != std::string(text, bytes)) {
      std::fprintf(stderr, "vregs_bench: the TTE dump and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(stream.view()).c_str(), text);
      std::exit(1);
    }
  }
  for (const duza::Tcb& tcb : g_tcbs) {
    duza::oOut.clear();
    duza::oOut << tcb;
    const size_t bytes = snprintfTcb(text, sizeof text, tcb);
    if (std::string(duza::oOut.view()) != std::string(text, bytes)) {
      std::fprintf(stderr, "vregs_bench: the TCB report and its snprintf differ:\n%s\n--\n%s\n",
                   std::string(duza::oOut.view()).c_str(), text);
      std::exit(1);
    }
  }
  // BM_VregsTcbReport writes its first block without clearing, so the last report checked here
  // must not be left in oOut.
  duza::oOut.clear();
}

// The DLE's map: loaded whole, and addresses named through it.
void BM_DleAddRegisters(benchmark::State& state) {
  for (auto _ : state) {
    // A new registry for each pass, so the load always starts from empty; making and destroying
    // the object is part of the measured time.
    duza::VregsRegInfo info;
    duza::dle_spec_info::add_registers(&info);
    benchmark::DoNotOptimize(info.count());
  }
  state.SetItemsProcessed(state.iterations());
}

// The same entries as a vector sorted by address, as a table without the
// registry would hold them.
struct Range {
  // A range covers addresses from `address` up to but not including `address + size`. A stride of
  // 0 marks a single register; otherwise the range is an array with one element every `stride`,
  // and `index` is the number of its first element. `name` is a bare pointer that the range does
  // not own.
  duza::Address address, size, stride;
  uint32_t index;
  const char* name;
};

std::vector<Range> dleRanges() {
  duza::VregsRegInfo info;
  duza::dle_spec_info::add_registers(&info);
  std::vector<Range> ranges;
  // The entries keep the order in which forEach visits them and are not sorted here, yet bareName
  // searches them by address, so that order has to be ascending. The names are copied as pointers
  // and must outlive `info`, which ends with this function.
  info.forEach([&](const duza::VregsRegEntry& e) { ranges.push_back({e.address, e.size, e.stride, e.index, e.name}); });
  return ranges;
}

void BM_BareSortedBuild(benchmark::State& state) {
  static const std::vector<Range> source = dleRanges();
  for (auto _ : state) {
    std::vector<Range> ranges;
    ranges.reserve(source.size());
    // The entries go in back to front, so the sort has to reorder them instead of meeting them in
    // the order dleRanges gave. The reserve beforehand keeps regrowth of the vector out of the
    // measurement.
    for (auto it = source.rbegin(); it != source.rend(); ++it) ranges.push_back(*it);
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.address < b.address; });
    benchmark::DoNotOptimize(ranges.data());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr uint32_t kAddresses = 4096;
// Filled by checkSameNames, which therefore has to run before either naming benchmark does.
duza::Address g_dleAddresses[kAddresses];

// The name of `a` as the registry gives it, from the sorted ranges.
const char* bareName(const std::vector<Range>& ranges, duza::Address a, char* buffer, size_t size) {
  // An address that lies in no range gives an empty string, so the buffer is ended first and the
  // early returns need nothing more. `size` must be at least 1.
  buffer[0] = '\0';
  // upper_bound gives the first range that starts above `a`, so the one before it is the last that
  // starts at or below it. If there is none before it, `a` lies below the whole map.
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), a, [](duza::Address x, const Range& r) { return x < r.address; });
  if (it == ranges.begin()) return buffer;
  const Range& r = *--it;
  // The subtraction cannot go below zero, since this range starts at or below `a`. An offset of
  // `size` or more means that the address falls in the gap after the range.
  if (a - r.address >= r.size) return buffer;
  duza::Address offset = a - r.address;
  int used;
  if (r.stride != 0) {
    // The offset is split into an element number and a remainder. With a stride of 8, a first
    // index of 0x10 and an offset of 0x1C, k is 3: the name gets [13], in hexadecimal, and the
    // remaining 4 is added below as +4.
    const duza::Address k = offset / r.stride;
    used = std::snprintf(buffer, size, "%s[%lx]", r.name, static_cast<unsigned long>(r.index + k));
    offset -= k * r.stride;
  } else {
    used = std::snprintf(buffer, size, "%s", r.name);
  }
  // The remainder is appended if the name fitted; after a cut name, `used` is not below `size` and
  // the cut text stands as it is.
  if (offset != 0 && used >= 0 && size_t(used) < size)
    std::snprintf(buffer + used, size - used, "+%llx", static_cast<unsigned long long>(offset));
  return buffer;
}

// One registry for the check and the benchmark, loaded at the first call. checkSameNames makes
// that call, so BM_DleAddrName finds the map ready and does not pay for loading it.
const duza::VregsRegInfo& dleRegistry() {
  static duza::VregsRegInfo info;
  if (info.count() == 0) duza::dle_spec_info::add_registers(&info);
  return info;
}

void BM_DleAddrName(benchmark::State& state) {
  const duza::VregsRegInfo& info = dleRegistry();
  // The same 64 bytes as in the snprintf version and in checkSameNames, so a long name would be
  // cut under the same limit in the runs as in the check.
  char buffer[64];
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(info.addr_name(g_dleAddresses[i++ % kAddresses], buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareUpperBoundName(benchmark::State& state) {
  static const std::vector<Range> ranges = dleRanges();
  char buffer[64];
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareName(ranges, g_dleAddresses[i++ % kAddresses], buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Random addresses in the DLE's registers (most named, some in gaps) and in
// its DRAM window; both sides must name each alike.
void checkSameNames(uint32_t seed) {
  const std::vector<Range> ranges = dleRanges();
  for (duza::Address& a : g_dleAddresses) {
    seed = seed * 1103515245 + 12345;
    // The low three bits pick the area and are then shifted out, so they do not affect the
    // position in it. With this generator they go through all eight values in turn, so exactly one
    // address in eight, 512 of the 4096, lands in the upper window.
    a = seed % 8 == 0 ? 0x2040000000 + (seed >> 3) : 0x2034000000 + (seed >> 3) % 0x175000;
  }
  char registry[64];
  char bare[64];
  for (const duza::Address a : g_dleAddresses) {
    dleRegistry().addr_name(a, registry, sizeof registry);
    if (std::string(registry) != bareName(ranges, a, bare, sizeof bare)) {
      std::fprintf(stderr, "vregs_bench: %010llx named %s by the registry, %s by the ranges\n",
                   static_cast<unsigned long long>(a), registry, bare);
      std::exit(1);
    }
  }
}

// The initializer runs before main and after the tables above it, and its order matters: fill the
// inputs, check that both sides print alike, then register. The seed is fixed, so each run of the
// program measures the same data.
const bool kRegistered = [] {
  uint32_t seed = 175;
  for (uint32_t& input : g_inputs) input = seed = seed * 1103515245 + 12345;
  for (auto& set : g_tteWords)
    for (uint32_t& word : set) word = seed = seed * 1103515245 + 12345;
  // Connections in every state of their queues: descriptors, orphans and
  // pending commands, one in eight with all its details.
  for (uint32_t i = 0; i < kTcbs; ++i) {
    for (uint32_t w = 0; w < duza::Tcb::kWords; ++w) g_tcbs[i].setWord(w, seed = seed * 1103515245 + 12345);
    // Set after the random words, which would otherwise overwrite them. Counts of 0 to 3 and heads
    // of 0 to 2 meet in all twelve combinations within twelve blocks, including the empty queue
    // and descriptor 0 with its place of its own.
    g_tcbs[i].setOqPdCount(i % 4);
    g_tcbs[i].setOqHeadPtr(i % 3);
    // Sixteen of the 128 blocks keep word 0 as it stands; in the other 112 bits 3 and 7 are
    // cleared.
    if (i % 8 != 0) g_tcbs[i].setWord(0, g_tcbs[i].word(0) & ~0x88u);
  }
  checkSameText();
  benchmark::RegisterBenchmark("BM_VregsSetGet", BM_VregsSetGet)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareShiftsAndMasks", BM_BareShiftsAndMasks)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  // The pair is referred to by the names given at registration, so renaming a benchmark means
  // changing its string here too.
  bench::report_ratio("three setters and three getters of a register class against the same shifts and masks by hand",
                      "BM_VregsSetGet", "BM_BareShiftsAndMasks");
  benchmark::RegisterBenchmark("BM_VregsDumpTte", BM_VregsDumpTte)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareSnprintfTte", BM_BareSnprintfTte)->Repetitions(9)->ReportAggregatesOnly(true);
  bench::report_ratio("every TTE register dumped by its generated printer against one snprintf a register by hand",
                      "BM_VregsDumpTte", "BM_BareSnprintfTte");
  benchmark::RegisterBenchmark("BM_VregsTcbReport", BM_VregsTcbReport)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareSnprintfTcb", BM_BareSnprintfTcb)->Repetitions(9)->ReportAggregatesOnly(true);
  bench::report_ratio("the TCB report of an epilog group of 128 blocks into oOut against one snprintf a line by hand",
                      "BM_VregsTcbReport", "BM_BareSnprintfTcb");
  checkSameNames(seed);
  benchmark::RegisterBenchmark("BM_DleAddRegisters", BM_DleAddRegisters)->Repetitions(9)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareSortedBuild", BM_BareSortedBuild)->Repetitions(9)->ReportAggregatesOnly(true);
  bench::report_ratio("the DLE's map loaded into an empty registry against its entries sorted into a vector",
                      "BM_DleAddRegisters", "BM_BareSortedBuild");
  // The iteration count is fixed for both naming benchmarks. Each starts its index at 0, so both
  // name the same addresses equally often: 244 full rounds of the 4096 and then the first 576
  // again.
  benchmark::RegisterBenchmark("BM_DleAddrName", BM_DleAddrName)
      ->Iterations(1000000)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_BareUpperBoundName", BM_BareUpperBoundName)
      ->Iterations(1000000)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  bench::report_ratio("a DLE address named by the registry against upper_bound over sorted ranges and snprintf",
                      "BM_DleAddrName", "BM_BareUpperBoundName");
  return true;
}();

}  // namespace
