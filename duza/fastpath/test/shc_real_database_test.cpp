// The fast path beside the health checker's own results process
// "shcDatabase.5": the test plays its realm master (the profile and the
// group, whose servers start up); the fast path registers, takes the
// tables, reports a server down and gets a table without it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "appmgr/shell_daemon.h"
#include "duza/fastpath/scpifulcrum.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "request_world.h"

namespace duza {
namespace {

using namespace test;

constexpr uint32_t A1 = 0x0A000001, A2 = 0x0A000002;
constexpr uint16_t kPort = 80;
constexpr uint32_t kGroup = 7;

ose::SIGNAL* zeroed(uint32_t size, uint32_t number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

void send_to(ose::PROCESS to, ose::SIGNAL* sig) {
  ose::send(&sig, to);
  ose::delay(10);
}

// The realm master's HTTP profile "web": down after one failed probe.
void profile(ose::PROCESS results) {
  ose::SIGNAL* sig = zeroed(632, fulcrum::RM_DB_CFG_UPDATE);
  ose::put32(sig, 8, fulcrum::kShcOperCreate);
  ose::put_text(sig, 12 + fulcrum::kShcProfileName, fulcrum::kShcProfileNameWidth, "web");
  ose::put32(sig, 12 + fulcrum::kShcProfileType, fulcrum::kShcTypeHttp);
  ose::put32(sig, 12 + fulcrum::kShcProfileInterval, 5);
  ose::put32(sig, 12 + fulcrum::kShcProfileRetries, 1);
  ose::put32(sig, 12 + fulcrum::kShcProfileCount, 1);
  send_to(results, sig);
}

// The realm master's group 7 of servers 1 (A1) and 2 (A2) with "web".
void group(ose::PROCESS results) {
  const uint32_t ids[] = {1, 2}, addresses[] = {A1, A2};
  ose::SIGNAL* sig = zeroed(272 + 92 * 2, fulcrum::RM_DB_CFG_UPDATE);
  ose::put32(sig, 4, 1000);
  ose::put32(sig, 8, fulcrum::kShcOperCreate);
  ose::put32(sig, 16, 2);
  ose::put32(sig, 20, fulcrum::kShcSvcTcpTerminated);  // the kind the fast path balances
  ose::put32(sig, 24, kGroup);
  ose::put32(sig, 28, kGroup + 500);
  ose::put_text(sig, 32, 65, "web");
  ose::put_text(sig, 97, 64, "web");
  for (uint32_t i = 0; i < 2; ++i) {
    const size_t at = 164 + 92 * i;
    ose::put32(sig, at, ids[i]);
    ose::put32(sig, at + 4, addresses[i]);
    ose::put16(sig, at + 10, kPort);
    ose::put_text(sig, at + 16, 68, ("rs" + std::to_string(ids[i])).c_str());
    ose::put32(sig, at + 88, fulcrum::kShcRolePrimary);
  }
  send_to(results, sig);
}

// Hands the fast path every target table the results process sent within
// `ms`; how many.
size_t take_tables(RequestWorld& w, ose::PROCESS results, int ms) {
  size_t n = 0;
  const ose::SIGSELECT sel[] = {1, kShcTargetTableUpdate};
  while (ose::SIGNAL* t = ose::receive_w_tmo(n == 0 ? ms : 50, sel)) {
    EXPECT_EQ(ose::sender(&t), results);
    if (scpifulcrum_processShcUpdateSignal(t, ose::arena::toWord32(w.gd)) == 0) ose::free_buf(&t);
    ++n;
  }
  return n;
}

TEST(FpShcRealDatabase, ATableWithoutTheServerTheFastPathReportedDown) {
  in_request_world(false, [](RequestWorld& w) {
    const ose::PROCESS shelld = appmgr::start_shell_daemon();
    const ose::PROCESS block = ose::create_block("fulcrum", 0, false, 0, false);
    ose::set_env(block, "VAZI_SUBSCRIBER", "5");
    const ose::PROCESS results = ose::create_process(
        ose::OS_PRI_PROC, "shcDatabase.5", fulcrum::shcHealthCheckResultsEntry, 16384, 20, 0, block, nullptr, 0, 0);
    ose::set_envp(results, "RealmMasterProcId", ose::current_process());
    ose::start(results);
    ose::delay(20);
    profile(results);
    group(results);  // its servers start up

    ASSERT_TRUE(w.gd->tables.allocateSGEntry(kGroup));
    w.gd->tables.getSG(kGroup)->fulcrumType = FULCRUM_TYPE_WRR;
    w.gd->tables.getSG(kGroup)->inlineHealthCheck = 1;
    for (uint32_t rs : {1u, 2u}) {
      ASSERT_TRUE(w.gd->tables.allocateRSEntry(rs));
      w.gd->tables.getRS(rs)->state = ACTIVE;
    }
    w.gd->peers[SCPISUP_SHC].process = results;
    scpifulcrum_registerForShcSgUpdates(w.gd);
    ASSERT_GE(take_tables(w, results, 2000), 1u) << "the registration's table";
    const sgWtTable* t = w.gd->fulcrum.table(kGroup);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->numRs(), 2u);
    EXPECT_EQ(t->weightSpace(), 0xFFFF);

    // Server 1's weight is below 4: one in-line failure takes it down.
    uint32_t index = 0;
    const uint16_t weight = w.gd->fulcrum.getFulcrumRs(kGroup, 1, index)->weight;
    if (weight >= 4) {
      for (int i = 0; i < 1000 && (t->entry(0).status & kIlShcDown) == 0; ++i)
        w.gd->fulcrum.ilShcFailure(kGroup, 1, ILSHC_CONNECT_FAILURE);
    } else {
      w.gd->fulcrum.ilShcFailure(kGroup, 1, ILSHC_CONNECT_FAILURE);
    }
    ASSERT_TRUE(t->updatePending());
    w.gd->fulcrum.ilShcTosvHandler();
    ASSERT_GE(take_tables(w, results, 2000), 1u) << "the answer to the report";
    ASSERT_EQ(t->numRs(), 1u) << "server 1 disabled by the health checker";
    EXPECT_EQ(t->entry(0).rsId, 2u);
    EXPECT_EQ(t->ackNo(), t->seqNo()) << "in step";
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(w.gd->fulcrum.executeLb(FULCRUM_TYPE_WRS, kGroup, 0), 2);
      EXPECT_EQ(w.gd->fulcrum.executeLb(FULCRUM_TYPE_RR, kGroup, 0), 2);
      EXPECT_EQ(w.gd->fulcrum.executeLb(FULCRUM_TYPE_SS, kGroup, uint32_t(i) * 7919), 2);
    }
    ose::kill_proc(results);
    ose::kill_proc(shelld);
    ose::delay(10);
  });
}

}  // namespace
}  // namespace duza
