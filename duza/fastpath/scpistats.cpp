// The statistics reports: each table's records from its cursor, as TLVs of
// big-endian words, the polls clearing the event counters as they go.
#include "duza/fastpath/scpistats.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/pip_mgr_agent.h"
#include "duza/fastpath/scpisup.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "scpivs_support.h"

namespace duza {
namespace {

// Reports the counters of the VS, QP, PP, SG and RS tables and of the port pools to the OSM peer,
// one signal for each, and paces them with tokens. fp_UpdateStats starts a round only while the
// tokens sent but not acknowledged are within kStatsWindow; scpistats_processStatsAckSignal moves
// ackToken on. Only the VS and pool reports carry a token, so the others travel on the VS
// report's. A table too large for one signal is spread over rounds by a cursor kept in gd->stats.
constexpr char kModule[] = "scpistats";
constexpr uint16_t kTokenTag = 0x400;

// A report being built: its signal and the record words of one TLV.
class Report {
 public:
  // The signal is allocated here and given away by send. No destructor frees it, so every Report
  // built has to be sent, and copying is barred so that two objects cannot send the same buffer.
  explicit Report(ose::SIGSELECT number) : sig_(scpisup_InitMsgHdr(number, kStatsCapacity)) {}
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Adds the words as one TLV of `tag`; `failure` warned when it does not fit.
  template <size_t N>
  void add(uint16_t tag, const uint32_t (&words)[N], const char* failure) {
    // The words are laid out big-endian in a local buffer first; twelve words make a value of 48
    // bytes.
    uint8_t value[4 * N];
    for (size_t i = 0; i < N; ++i) ose::put32(value, 4 * i, words[i]);
    const int rc =
        scpitlv_AddTLV(reinterpret_cast<uint8_t*>(sig_), ose::sigsize(&sig_), tag, uint16_t(sizeof value), value);
    if (rc != SCPITLV_OK) scpivs::warn(__LINE__, failure + std::to_string(rc), kModule);
  }
  void send(ose::PROCESS to) { ose::send(&sig_, to); }

 private:
  ose::SIGNAL* sig_;
};

// One table's report: from `cursor`, the ids below `end` with an entry,
// at most `most`; the cursor left where the scan stopped (0 at the end).
template <typename Has, typename Record>
void tableReport(fp_GlobalData* gd, ose::SIGSELECT number, uint32_t& cursor, uint32_t end, uint32_t most, Has has,
                 Record record, const uint32_t (*token)[2]) {
  Report report(number);
  if (token != nullptr) report.add(kTokenTag, *token, "Could not add Stats Token TLV: tlvRtn=");
  uint32_t id = cursor;
  // The limit counts records, not ids, so gaps in the table cost nothing. With a limit of 76 and
  // every id in use, a scan from 0 stops at id 76, and the next report starts there.
  for (uint32_t records = 0; id < end && records < most; ++id) {
    if (!has(id)) continue;
    record(report, id);
    ++records;
  }
  // When the scan reaches the end, the cursor returns to 0 and the next round begins the table
  // again.
  cursor = id < end ? id : 0;
  // The report goes out even without a record, which for the VS table still delivers the token.
  report.send(gd->peers[SCPISUP_OSM].process);
}

void vsReport(fp_GlobalData* gd, const uint32_t (&token)[2]) {
  scpitable_Tables& t = gd->tables;
  tableReport(
      gd, OO_VSST, gd->stats.vsCursor, kScpiMaxVsId + 1, 76, [&](uint32_t id) { return t.getVS(id) != nullptr; },
      [&](Report& r, uint32_t id) {
        scpiVsBasicStats_t basic;
        scpiVsSslStats_t ssl;
        t.pollVSBasicStats(id, &basic);
        t.pollVSSSLStats(id, &ssl);
        // Word 0 is the id, the basic counters start at word 1 and the SSL counters at word 8.
        // That leaves room for seven basic and four SSL words; a larger structure needs a larger
        // array and a new offset.
        uint32_t w[12] = {id};
        std::copy(std::begin(basic.words), std::end(basic.words), w + 1);
        std::copy(std::begin(ssl.words), std::end(ssl.words), w + 8);
        r.add(0x401, w, "Could not add VS Stats TLV: tlvRtn=");
      },
      &token);
}

void qpReport(fp_GlobalData* gd) {
  scpitable_Tables& t = gd->tables;
  tableReport(
      gd, OO_QPST, gd->stats.qpCursor, kScpiMaxQpId + 1, 166, [&](uint32_t id) { return t.getQP(id) != nullptr; },
      [&](Report& r, uint32_t id) {
        scpiQpBasicStats_t s;
        t.pollQPBasicStats(id, &s);
        const uint32_t w[5] = {s.qpID, s.policyHits, s.sorryServiceHits, s.cookieForwards, s.pooled};
        r.add(0x402, w, "Could not add QP Stats TLV: tlvRtn=");
      },
      nullptr);
}

void ppReport(fp_GlobalData* gd) {
  scpitable_Tables& t = gd->tables;
  tableReport(
      gd, OO_PPST, gd->stats.ppCursor, kScpiMaxPpId + 1, 200, [&](uint32_t id) { return t.getPP(id) != nullptr; },
      [&](Report& r, uint32_t id) {
        scpiPpBasicStats_t s;
        t.pollPPBasicStats(id, &s);
        const uint32_t w[4] = {s.ppID, s.policyHits, s.sorryServiceHits, s.cookieInserts};
        r.add(0x406, w, "Could not add PP Stats TLV: tlvRtn=");
      },
      nullptr);
}

void sgReport(fp_GlobalData* gd) {
  scpitable_Tables& t = gd->tables;
  tableReport(
      gd, OO_SGST, gd->stats.sgCursor, kScpiMaxSgId + 1, 333, [&](uint32_t id) { return t.getSG(id) != nullptr; },
      [&](Report& r, uint32_t id) {
        scpiSgBasicStats_t s;
        t.pollSGBasicStats(id, &s);
        const uint32_t w[2] = {s.sgID, s.count};
        r.add(0x403, w, "Could not add SG Stats TLV: tlvRtn=");
      },
      nullptr);
}

void rsReport(fp_GlobalData* gd) {
  scpitable_Tables& t = gd->tables;
  tableReport(
      gd, OO_RSST, gd->stats.rsCursor, kScpiMaxRsId + 1, 66, [&](uint32_t id) { return t.getRS(id) != nullptr; },
      [&](Report& r, uint32_t id) {
        scpiRsBasicStats_t basic;
        scpiRsSslStats_t ssl;
        t.pollRSBasicStats(id, &basic);
        t.pollRSSSLStats(id, &ssl);
        // Same layout as the VS record with more room: nine words for the basic counters from word
        // 1 and four for SSL from word 10.
        uint32_t w[14] = {id};
        std::copy(std::begin(basic.words), std::end(basic.words), w + 1);
        std::copy(std::begin(ssl.words), std::end(ssl.words), w + 10);
        r.add(0x404, w, "Could not add RS Stats TLV: tlvRtn=");
      },
      nullptr);
}

// The pools from the one after the cursor; after pool 256, or when no used
// pool follows, the next report starts again at pool 0.
void pippReport(fp_GlobalData* gd, const uint32_t (&token)[2]) {
  Report report(OO_PRST);
  report.add(kTokenTag, token, "Could not add Stats Token TLV: tlvRtn=");
  // Unlike the table cursors, which hold the next id to look at, this one holds the last pool
  // reported.
  uint32_t cursor = gd->stats.pippCursor;
  for (uint32_t records = 0; records < 110; ++records) {
    osmPippStats_t s;
    gd->pipAgent.getNextPoolStats(cursor, s);
    if (s.poolId == PIPMgr_Agent::kNoPool) {
      cursor = PIPMgr_Agent::kPools - 1;
      break;
    }
    const uint32_t w[8] = {s.poolId,        s.addrsInPool, s.portsInPool,    s.portsAllocated,
                           s.portsReleased, s.portsInUse,  s.portsAvailable, s.portAllocFailures};
    report.add(0x405, w, "Could not add PIPP Stats TLV: tlvRtn=");
    cursor = s.poolId;
    // Without this stop, a report with room left after the last pool would go round to pool 0 and
    // could list a pool twice.
    if (cursor == PIPMgr_Agent::kPools - 1) break;  // the last pool: a scan of 256 starts at 0
  }
  gd->stats.pippCursor = uint16_t(cursor);
  report.send(gd->peers[SCPISUP_OSM].process);
}

}  // namespace

void fp_UpdateStats(fp_GlobalData* gd) {
  scpistats_State& s = gd->stats;
  // The first call sets the countdown to 1, so the decrement below brings it to 0 and that same
  // call already reports.
  if (s.started == 0) {
    s.started = 1;
    s.countdown = 1;
  }
  if (--s.countdown > 0) return;
  s.countdown = 1;
  // Leaving before any poll matters: polling clears the event counters, and with no OSM to send to
  // their counts would be lost.
  if (gd->peers[SCPISUP_OSM].process == 0) return;
  // Unsigned subtraction stays right when the tokens wrap: next 2 and acknowledged 0xFFFFFFFF give
  // 3. An acknowledged token one ahead gives 0xFFFFFFFF, which is beyond the window.
  const uint32_t outstanding = s.nextToken - s.ackToken;
  // Also when the acknowledged token is ahead of the next one.
  if (outstanding > kStatsWindow) {
    s.stallCount = 5;
    return;
  }
  // Worked out once, before this round takes its tokens, so both token-bearing reports show the
  // same credit. With exactly kStatsWindow outstanding the round still goes out, with credit 0.
  const uint32_t credit = kStatsWindow - outstanding;
  vsReport(gd, {s.nextToken++, credit});
  qpReport(gd);
  ppReport(gd);
  sgReport(gd);
  rsReport(gd);
  // The pool report, and with it a second token, is sent only when there are pools to gather, so a
  // round uses one or two tokens.
  if (gd->pipAgent.statsToGather() != 0) pippReport(gd, {s.nextToken++, credit});
}

int scpistats_processStatsAckSignal(ose::SIGNAL* sig, uint32_t user) {
  auto* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  const ose::PROCESS osm = gd->peers[SCPISUP_OSM].process;
  if (osm == 0 || ose::sender(&sig) != osm) {
    scpivs::warn(__LINE__, "OSM stats ack from unknown OSM: dropped", kModule);
    return 0;
  }
  // Twelve bytes are the least that hold the token word at offset 8.
  if (ose::sigsize(&sig) < 12) {
    scpivs::warn(__LINE__, "OSM stats ack shorter than its token: dropped", kModule);
    return 0;
  }
  gd->stats.ackToken = ose::get32(sig, 8);
  // The test for zero keeps the unsigned count from wrapping round.
  if (gd->stats.stallCount != 0) --gd->stats.stallCount;
  return 0;
}

// Tokens the previous OSM left unacknowledged would keep the window closed to the new one. Making
// the two equal leaves nothing outstanding, so the next round starts with full credit.
void scpistats_osmFound(fp_GlobalData* gd) { gd->stats.ackToken = gd->stats.nextToken; }

}  // namespace duza
