// The slice's configuration tables: lookups, SSL settings, statistics,
// polls, the release of a key and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpitable.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "fp_run_failing.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "runtime_fixture.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using namespace loadmod::test;
using test::g_scpi_printed;
using test::scpi_capture;

std::unique_ptr<scpitable_Tables> tables() { return std::make_unique<scpitable_Tables>(); }

// Each table gets an entry at its last id, and the id behind it must give null. The upper bound
// itself still belongs to the table: 1024 answers for a virtual service and 1025 does not.
TEST(FpTables, LookupsGiveTheEntryOnlyInsideTheTable) {
  auto t = tables();
  ASSERT_TRUE(t->allocateVSEntry(1024));
  ASSERT_TRUE(t->allocateQPEntry(1000));
  ASSERT_TRUE(t->allocatePPEntry(1000));
  ASSERT_TRUE(t->allocateSGEntry(512));
  ASSERT_TRUE(t->allocateRSEntry(1024));
  EXPECT_NE(t->getVS(1024), nullptr);
  EXPECT_EQ(t->getVS(1025), nullptr);
  EXPECT_NE(t->getQP(1000), nullptr);
  EXPECT_EQ(t->getQP(1001), nullptr);
  EXPECT_NE(t->getPP(1000), nullptr);
  EXPECT_EQ(t->getPP(1001), nullptr);
  EXPECT_NE(t->getSG(512), nullptr);
  EXPECT_EQ(t->getSG(513), nullptr);
  EXPECT_NE(t->getRS(1024), nullptr);
  EXPECT_EQ(t->getRS(1025), nullptr);
  EXPECT_EQ(t->getVS(3), nullptr) << "an empty slot";
  // Allocation marks an entry configured but leaves it INACTIVE; setting ACTIVE is a separate step
  // for the caller.
  EXPECT_EQ(t->getQP(1000)->state, INACTIVE);
  EXPECT_EQ(t->getQP(1000)->configured, 1);
  EXPECT_EQ(t->getSG(512)->retryCount, 1u);
  for (uint32_t cipher : t->getVS(1024)->ciphers) EXPECT_EQ(cipher, kScpiCipherEnd);
  t->deallocateQPEntry(1000);
  EXPECT_EQ(t->getQP(1000), nullptr);
  t->deallocateQPEntry(1000);  // an empty slot is left alone
}

// Allocating an id that already has an entry resets that entry in place. A pointer taken earlier
// still points at the live entry, but what was written through it is gone, the contents of its
// list included.
TEST(FpTables, AReusedEntryStartsAgainFromItsInitialValues) {
  auto t = tables();
  ASSERT_TRUE(t->allocateVSEntry(7));
  scpitable_VirtualServiceEntry* vs = t->getVS(7);
  vs->state = ACTIVE;
  vs->policyOffset = 99;
  vs->ciphers[0] = 4;
  vs->writeList.push_back({1, 2, 3, 4});
  ASSERT_TRUE(t->allocateVSEntry(7));
  EXPECT_EQ(t->getVS(7), vs) << "the entry is reused";
  EXPECT_EQ(vs->state, INACTIVE);
  EXPECT_EQ(vs->policyOffset, 0u);
  EXPECT_EQ(vs->ciphers[0], kScpiCipherEnd);
  EXPECT_TRUE(vs->writeList.empty());
  EXPECT_EQ(vs->configured, 1);
}

TEST(FpTables, EntryStatesAreNamed) {
  EXPECT_STREQ(getEntryState(0), "INACTIVE");
  EXPECT_STREQ(getEntryState(1), "ACTIVE");
  EXPECT_STREQ(getEntryState(2), "DEACTIVATING");
  EXPECT_STREQ(getEntryState(3), "UNKNOWN");
}

// Ciphers are copied up to the first one that is refused, and the slots after that are filled with
// 101. For 4, 5, 200, 10 the copy takes 4 and 5, stops at 200 and does not reach 10, although the
// second case shows that 10 is accepted; seven slots of 101 follow.
TEST(FpTables, CiphersKeepTheLongestAcceptedPrefixAndProtocolsSetTheirFlags) {
  struct CipherCase {
    const char* name;
    osmSslCiphers_t in;
    // Nine accepted ciphers leave no slot for 101, so a reader of the list must also stop at its
    // ninth slot.
    std::vector<uint32_t> stored;
  };
  const CipherCase ciphers[] = {
      {"4, 5, 200, 10: the copy stops at 200", {{4, 5, 200, 10}}, {4, 5, 101, 101, 101, 101, 101, 101, 101}},
      {"all nine accepted", {{3, 4, 5, 8, 9, 10, 47, 98, 100}}, {3, 4, 5, 8, 9, 10, 47, 98, 100}},
      {"the first refused", {{1, 4}}, {101, 101, 101, 101, 101, 101, 101, 101, 101}},
  };
  // 0x0300 sets the SSLv3 flag and 0x0301 the TLSv1 flag. A repeated value sets the same flag
  // again, and 0x0302 or 0x0200 sets neither.
  struct ProtoCase {
    const char* name;
    osmSslProtos_t in;
    uint8_t sslv3, tlsv1;
  };
  const ProtoCase protos[] = {
      {"0x0301 twice: TLSv1 only", {{0x0301, 0x0301}}, 0, 1},
      {"both", {{0x0300, 0x0301}}, 1, 1},
      {"others ignored", {{0x0302, 0x0200}}, 0, 0},
  };
  auto t = tables();
  ASSERT_TRUE(t->allocateVSEntry(1));
  ASSERT_TRUE(t->allocateRSEntry(2));
  // A real service keeps its ciphers and protocol flags in a separate block, which has to be in
  // place before the two modifyRs calls below write to it.
  t->getRS(2)->sslBlock = new scpitable_RsSslBlock{};
  // The cases share the two entries, so each must also overwrite the one before: after nine
  // accepted ciphers, a list whose first cipher is refused has to leave 101 in every slot.
  for (const CipherCase& c : ciphers) {
    t->modifyVsSslCiphers(1, c.in);
    t->modifyRsSslCiphers(2, c.in);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(t->getVS(1)->ciphers), std::end(t->getVS(1)->ciphers)), c.stored)
        << c.name;
    EXPECT_EQ(
        std::vector<uint32_t>(std::begin(t->getRS(2)->sslBlock->ciphers), std::end(t->getRS(2)->sslBlock->ciphers)),
        c.stored)
        << c.name;
  }
  // The real service gets no preset flag, but carries over those of the previous case: after both
  // were set, the list of ignored protocols must bring them back to 0.
  for (const ProtoCase& c : protos) {
    t->getVS(1)->sslv3Supported = 1;  // cleared first
    t->modifyVsSslProto(1, c.in);
    t->modifyRsSslProto(2, c.in);
    EXPECT_EQ(t->getVS(1)->sslv3Supported, c.sslv3) << c.name;
    EXPECT_EQ(t->getVS(1)->tlsv1Supported, c.tlsv1) << c.name;
    EXPECT_EQ(t->getRS(2)->sslBlock->sslv3Supported, c.sslv3) << c.name;
    EXPECT_EQ(t->getRS(2)->sslBlock->tlsv1Supported, c.tlsv1) << c.name;
  }
}

// Bits 12 to 23 are replaced and the rest of the handle is kept. Of 0x12345 the low 12 bits,
// 0x345, fit the field and become 0x00345000; 0x10ABC005 without its field is 0x10000005, and
// together they give 0x10345005. The upper digits of the offset must not spill into bit 24 and
// above.
TEST(FpTables, ThePolicyOffsetLandsInBits12To23OfTheDlePeHandle) {
  auto t = tables();
  ASSERT_TRUE(t->allocateVSEntry(5));
  t->getVS(5)->dlePeHandle = 0x10ABC005;
  t->getVS(5)->policyOffset = 0x12345;
  t->updateVSPolicyOffset(5);
  EXPECT_EQ(t->getVS(5)->dlePeHandle, 0x10345005u);
}

// `body` with a global data inside a kernel.
void with_global_data(const std::function<void(fp_GlobalData*)>& body) {
  in_module([&] {
    be_the_event_manager();
    auto* gd = new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData();
    body(gd);
    // Placement new leaves destruction to this function: the destructor has to run while the pages
    // are still held, and the pages go back with the size they were asked for.
    gd->~fp_GlobalData();
    ose::arena::free_pages(gd, sizeof(fp_GlobalData));
  });
}

TEST(FpTables, CountersCountOnlyIntoEntriesAndNeverBelowZero) {
  with_global_data([](fp_GlobalData* gd) {
    scpitable_Tables& t = gd->tables;
    ASSERT_TRUE(t.allocateVSEntry(3));
    // The counters are unsigned, so a decrement without a check would turn 0 into 0xFFFFFFFF.
    scpivs_decStat(3, VSStats::clientObjectsSent, gd);
    EXPECT_EQ(t.getVS(3)->basicStats[VSStats::clientObjectsSent], 0u) << "at 0 stays 0";
    scpivs_incStat(3, VSStats::clientObjectsSent, gd);
    scpivs_incStat(3, VSStats::clientObjectsSent, gd);
    scpivs_decStat(3, VSStats::clientObjectsSent, gd);
    EXPECT_EQ(t.getVS(3)->basicStats[VSStats::clientObjectsSent], 1u);
    // Empty slots and ids beyond the tables: nothing changes, nothing breaks.
    for (uint32_t id : {4u, 1025u, 5000u}) {
      scpivs_incStat(id, 0, gd);
      scpiqp_incStat(id, 0, gd);
      scpipp_decStat(id, 0, gd);
      scpisg_incStat(id, 0, gd);
      scpirs_incStat(id, 0, gd);
    }
    // A count for an empty slot must not create the entry on the way.
    EXPECT_EQ(t.getVS(4), nullptr);
    ASSERT_TRUE(t.allocateQPEntry(1));
    ASSERT_TRUE(t.allocatePPEntry(1));
    ASSERT_TRUE(t.allocateSGEntry(1));
    ASSERT_TRUE(t.allocateRSEntry(1));
    scpiqp_incStat(1, QPStats::pooled, gd);
    scpipp_incStat(1, PPStats::cookieInserts, gd);
    scpisg_incStat(1, SGStats::emptySelectionTable, gd);
    scpirs_incStat(1, RSStats::numPooled, gd);
    scpirs_decStat(1, RSStats::serverSessions, gd);
    EXPECT_EQ(t.getQP(1)->basicStats[QPStats::pooled], 1u);
    EXPECT_EQ(t.getPP(1)->basicStats[PPStats::cookieInserts], 1u);
    EXPECT_EQ(t.getSG(1)->basicStats[SGStats::emptySelectionTable], 1u);
    EXPECT_EQ(t.getRS(1)->basicStats[RSStats::numPooled], 1u);
    EXPECT_EQ(t.getRS(1)->basicStats[RSStats::serverSessions], 0u);
  });
}

// Consecutive values give each counter a number of its own, so a poll that swaps or repeats a word
// fails the comparison.
template <size_t N>
void fill(uint32_t (&counters)[N], uint32_t first) {
  for (size_t i = 0; i < N; ++i) counters[i] = first + uint32_t(i);
}
// EXPECT_EQ on two plain arrays would compare addresses; as vectors they are compared by length
// and content.
template <size_t N>
std::vector<uint32_t> as_vector(const uint32_t (&counters)[N]) {
  return std::vector<uint32_t>(counters, counters + N);
}

// A poll copies the counters into the reply and then resets those that count events, while levels
// stay. The tables start ten apart and none has more than nine counters, so a number in a failure
// points to one counter: 35 is the sixth basic one of the real service. The ids differ too, so a
// poll on the wrong table meets an empty slot.
TEST(FpTables, EachPollGivesItsWordOrderKeepsLevelsAndClearsEvents) {
  auto t = tables();
  ASSERT_TRUE(t->allocateVSEntry(9));
  ASSERT_TRUE(t->allocateRSEntry(8));
  ASSERT_TRUE(t->allocateQPEntry(7));
  ASSERT_TRUE(t->allocatePPEntry(6));
  ASSERT_TRUE(t->allocateSGEntry(5));
  fill(t->getVS(9)->basicStats, 10);
  fill(t->getVS(9)->sslStats, 20);
  fill(t->getRS(8)->basicStats, 30);
  fill(t->getRS(8)->sslStats, 40);
  fill(t->getQP(7)->basicStats, 50);
  fill(t->getPP(6)->basicStats, 60);
  fill(t->getSG(5)->basicStats, 70);

  scpiVsBasicStats_t vs{};
  t->pollVSBasicStats(9, &vs);
  EXPECT_EQ(as_vector(vs.words), (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16}));
  // Word 0 is a level and keeps its 10; the six behind it start again at 0, so the next poll
  // reports what happened since this one.
  EXPECT_EQ(as_vector(t->getVS(9)->basicStats), (std::vector<uint32_t>{10, 0, 0, 0, 0, 0, 0})) << "the level kept";
  scpiVsSslStats_t vsSsl{};
  t->pollVSSSLStats(9, &vsSsl);
  // The reply puts the stored counters 2 and 3 in front of 0 and 1. Counters 2 and 3 are the
  // levels here: 22 and 23 survive the poll, 20 and 21 are cleared.
  EXPECT_EQ(as_vector(vsSsl.words), (std::vector<uint32_t>{22, 23, 20, 21})) << "third, fourth, first, second";
  EXPECT_EQ(as_vector(t->getVS(9)->sslStats), (std::vector<uint32_t>{0, 0, 22, 23}));

  scpiRsBasicStats_t rs{};
  t->pollRSBasicStats(8, &rs);
  // Counters 1 and 2 move to the end of the reply, so 31 and 32 follow 38. The level is counter 0.
  EXPECT_EQ(as_vector(rs.words), (std::vector<uint32_t>{30, 33, 34, 35, 36, 37, 38, 31, 32})) << "0, 3..8, 1, 2";
  EXPECT_EQ(as_vector(t->getRS(8)->basicStats), (std::vector<uint32_t>{30, 0, 0, 0, 0, 0, 0, 0, 0}));
  scpiRsSslStats_t rsSsl{};
  t->pollRSSSLStats(8, &rsSsl);
  EXPECT_EQ(as_vector(rsSsl.words), (std::vector<uint32_t>{42, 43, 40, 41}));
  EXPECT_EQ(as_vector(t->getRS(8)->sslStats), (std::vector<uint32_t>{0, 0, 42, 43}));

  // The policies and the service group have no level: their counters are 0 after the poll. Their
  // replies carry the id as well.
  scpiQpBasicStats_t qp{};
  t->pollQPBasicStats(7, &qp);
  EXPECT_EQ(qp.qpID, 7u);
  EXPECT_EQ((std::vector<uint32_t>{qp.policyHits, qp.sorryServiceHits, qp.cookieForwards, qp.pooled}),
            (std::vector<uint32_t>{50, 51, 52, 53}));
  EXPECT_EQ(as_vector(t->getQP(7)->basicStats), (std::vector<uint32_t>{0, 0, 0, 0}));
  scpiPpBasicStats_t pp{};
  t->pollPPBasicStats(6, &pp);
  EXPECT_EQ(pp.ppID, 6u);
  EXPECT_EQ((std::vector<uint32_t>{pp.policyHits, pp.sorryServiceHits, pp.cookieInserts}),
            (std::vector<uint32_t>{60, 61, 62}));
  EXPECT_EQ(as_vector(t->getPP(6)->basicStats), (std::vector<uint32_t>{0, 0, 0}));
  scpiSgBasicStats_t sg{};
  t->pollSGBasicStats(5, &sg);
  EXPECT_EQ(sg.sgID, 5u);
  EXPECT_EQ(sg.count, 70u);
  EXPECT_EQ(t->getSG(5)->basicStats[0], 0u);
}

// Lookups and counters put up with an empty slot, but these polls and dumps treat it as a broken
// invariant and die. Callers therefore have to know that the entry exists.
TEST(FpTables, PollingOrDumpingAnEmptySlotIsFatal) {
  in_module([] {
    be_the_event_manager();
    // The text is the failed condition as the event must quote it; it names the table, so a check
    // on another table is caught.
    struct Case {
      const char* text;
      void (*poll)(scpitable_Tables&);
    };
    const Case cases[] = {
        {"virtualService_p[vsID] == NULL",
         [](scpitable_Tables& t) {
           scpiVsBasicStats_t s;
           t.pollVSBasicStats(4, &s);
         }},
        {"virtualService_p[vsID] == NULL",
         [](scpitable_Tables& t) {
           scpiVsSslStats_t s;
           t.pollVSSSLStats(4, &s);
         }},
        {"requestPolicy_p[qpID] == NULL",
         [](scpitable_Tables& t) {
           scpiQpBasicStats_t s;
           t.pollQPBasicStats(4, &s);
         }},
        {"responsePolicy_p[ppID] == NULL",
         [](scpitable_Tables& t) {
           scpiPpBasicStats_t s;
           t.pollPPBasicStats(4, &s);
         }},
        {"serviceGroup_p[sgID] == NULL",
         [](scpitable_Tables& t) {
           scpiSgBasicStats_t s;
           t.pollSGBasicStats(4, &s);
         }},
        {"realService_p[rsID] == NULL",
         [](scpitable_Tables& t) {
           scpiRsBasicStats_t s;
           t.pollRSBasicStats(4, &s);
         }},
        {"realService_p[rsID] == NULL",
         [](scpitable_Tables& t) {
           scpiRsSslStats_t s;
           t.pollRSSSLStats(4, &s);
         }},
        {"virtualService_p[vsID] == NULL", [](scpitable_Tables& t) { t.dumpVSEntry(4, scpi_capture, false); }},
        {"serviceGroup_p[sgID] == NULL", [](scpitable_Tables& t) { t.dumpSGEntry(4, scpi_capture); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      duza::test::C14SysDouble c14;
      fp::fp_FatalSettings settings;
      // A new set of tables has nothing in slot 4. It is made outside the failing call, so it can
      // still be deleted after that call has died.
      scpitable_Tables* t = new scpitable_Tables();
      const duza::test::Outcome outcome = duza::test::run_failing(&settings, [&] { c.poll(*t); });
      EXPECT_TRUE(outcome.died);
      const duza::test::SeenOsmEvent seen = duza::test::next_event();
      EXPECT_EQ(seen.id, duza_fp_internal_error.id);
      EXPECT_NE(seen.first.find(std::string("%Error: ") + c.text), std::string::npos) << seen.first;
      delete t;
    }
  });
}

TEST(FpTables, AReleasedKeyBufferIsZeroWhenItIsFreed) {
  // The key and the message come from the module heap.
  in_module([] {
    auto t = tables();
    ASSERT_TRUE(t->allocateVSEntry(2));
    scpitable_VirtualServiceEntry* vs = t->getVS(2);
    vs->privateKey = static_cast<uint8_t*>(loadmod::malloc(kScpiPrivateKeyBytes));
    std::memset(vs->privateKey, 0xC7, kScpiPrivateKeyBytes);
    // The blob takes 328 of the 648 bytes. A wipe by this length would leave 320 bytes of 0xC7
    // behind it, which the comparison below would find.
    vs->privateKeyLength = 328;
    vs->certShd = static_cast<uint8_t*>(loadmod::malloc(4));
    const uint8_t* released = vs->privateKey;
    t->deallocateVSEntry(2);
    // The heap keeps its links in front of a block and at the end of the
    // free space, so what the release left stays readable until the next
    // allocation.
    EXPECT_EQ(std::vector<uint8_t>(released, released + kScpiPrivateKeyBytes),
              std::vector<uint8_t>(kScpiPrivateKeyBytes, 0))
        << "all 648 bytes, not only the blob";
    EXPECT_EQ(t->getVS(2), nullptr);
  });
}

// Each byte prints as two hex digits and a space, the last one included, and the indent comes out
// even for no bytes. Of 18 bytes, 16 fill the first line and the last two, 10 and 11 in hex, make
// the second.
TEST(FpTables, ABinaryDumpStartsANewIndentedLineEvery16Bytes) {
  struct Case {
    uint32_t count;
    std::string printed;
  };
  const std::string indent(11, ' ');
  const Case cases[] = {
      {0, indent + "\n"},
      {3, indent + "00 01 02 \n"},
      {18, indent + "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n" + indent + "10 11 \n"},
  };
  // Each byte equals its index and the buffer is longer than the longest case, so a byte printed
  // too many shows up with its own number.
  uint8_t bytes[32];
  for (uint8_t i = 0; i < 32; ++i) bytes[i] = i;
  for (const Case& c : cases) {
    g_scpi_printed.clear();
    scpitable_printBin(bytes, c.count, scpi_capture);
    EXPECT_EQ(g_scpi_printed, c.printed) << c.count;
  }
}

TEST(FpTables, TheVirtualServiceDumpScrubsTheKey) {
  // The key and the message come from the module heap.
  in_module([] {
    auto t = tables();
    ASSERT_TRUE(t->allocateVSEntry(12));
    scpitable_VirtualServiceEntry* vs = t->getVS(12);
    vs->appSvcType = 2;
    vs->state = ACTIVE;
    vs->firstSgId = 4;
    vs->dlePeHandle = 0xC00C;
    vs->srpPeHandle = 0x1B00300C;
    vs->certStreamValid = 1;
    vs->certStream = {0x10, 0x2A};
    vs->privateKey = static_cast<uint8_t*>(loadmod::malloc(kScpiPrivateKeyBytes));
    // Printed as hex, a byte of this pattern would read c7, a pair of characters that the expected
    // text does not contain; the search at the end relies on that.
    std::memset(vs->privateKey, 0xC7, kScpiPrivateKeyBytes);
    vs->privateKeyLength = 328;
    vs->keyBitLength = 1024;
    vs->certShd = static_cast<uint8_t*>(loadmod::malloc(3));
    std::memcpy(vs->certShd, "\x0b\x00\x01", 3);
    vs->certShdLength = 3;
    vs->tlsv1Supported = 1;
    vs->sslStatsGroup = 3;
    // Two ciphers are set and the third slot still has the end marker from the allocation, so the
    // dump must stop after two lines.
    vs->ciphers[0] = 4;
    vs->ciphers[1] = 10;
    vs->npHandle = 0x77;
    g_scpi_printed.clear();
    t->dumpVSEntry(12, scpi_capture, false);
    // The full text is compared, so order, padding and spacing count: id 12 prints as 0012, group
    // 4 as 004. Fields the test left alone show the values from the allocation, such as no
    // template and no listen entry.
    EXPECT_EQ(g_scpi_printed,
              "--== Virtual Service Table Entry (0012) ==--\n"
              "State: ACTIVE\n"
              "First Service Group ID: 004\n"
              "L4 Src Address Persist: DISABLED\n"
              "L4 Src Address Mask: 0\n"
              "Policy Offset: 0\n"
              "DLE PeHandle: 0x0000c00c\n"
              "SRP PeHandle: 0x1b00300c\n"
              "TCB Stats offset: 0\n"
              "TCB Template Info:\n"
              "   No Template\n"
              "      SSL Data:\n"
              "         SPP Cert Stream: valid\n"
              "         SPP Cert Stream SSN: 00000010\n"
              "         SPP Cert Stream NSN: 0000002a\n"
              "         Key Length  : 328\n"
              "         Key Bit len : 1024\n"
              "         Private Key : (scrubbed)\n"
              "         CertShd Length : 3\n"
              "         CertShd:\n"
              "           0b 00 01 \n"
              "         Reneg supp   : no\n"
              "         SGC support  : no\n"
              "         Resume supp  : no\n"
              "         Stats Group  : 3\n"
              "         SSLv3 supp   : no\n"
              "         TLSv1 supp   : yes\n"
              "         Ciphers      :\n"
              "         Ciphers[00]  : TLS_CIPHERS_RSA_WITH_RC4_128_MD5\n"
              "         Ciphers[01]  : TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA\n"
              "       END SSL Data:\n"
              "NP Handle: 0x00000077\n"
              "Disable SYN Cookies: 0\n"
              "Client First Protocol: 0\n"
              "Listen Entry: none\n"
              "--== End of Virtual Service Table Entry ==--\n");
    EXPECT_EQ(g_scpi_printed.find("c7"), std::string::npos) << "no key byte";
  });
}

TEST(FpTables, TheOtherDumpsPrintTheirEntries) {
  auto t = tables();
  ASSERT_TRUE(t->allocateSGEntry(3));
  t->getSG(3)->policyOffset = 64;
  g_scpi_printed.clear();
  t->dumpSGEntry(3, scpi_capture);
  // The type's name comes from osm_fulcrumTypeToString, so a renamed type does not break this
  // test. Retry Count 1 is the value the allocation sets.
  EXPECT_EQ(g_scpi_printed,
            "--== Service Group Table Entry (0003) ==--\n"
            "State: INACTIVE\n"
            "\n"
            "FULCRUM Type: " +
                std::string(osm_fulcrumTypeToString(0)) +
                "\n"
                "Inline Health Check: false\n"
                "Retry Count: 1\n"
                "Policy Offset: 64\n"
                "--== End of Service Group Table Entry ==--\n");
  ASSERT_TRUE(t->allocateRSEntry(4));
  t->getRS(4)->ipAddress = 0x0A000001;
  t->getRS(4)->port = 80;
  g_scpi_printed.clear();
  // The last argument adds the TCB hash behind the end line of the entry.
  t->dumpRSEntry(4, scpi_capture, true);
  EXPECT_NE(g_scpi_printed.find("IP Address:x0a000001:0080 realm:0\n"), std::string::npos) << g_scpi_printed;
  EXPECT_NE(g_scpi_printed.find("--== End of Real Service Table Entry ==--\n--== TCB Hash Table Dump ==--\n"
                                "--== TCB Hash Table Dump End ==--\n"),
            std::string::npos)
      << "with the hash, here empty";
}

// A policy's sorry data fills its 516 bytes without a terminator: the dump
// shows them and nothing of the fields behind them.
TEST(FpTables, ASorryDataOfAll516BytesIsDumpedToItsEnd) {
  auto t = tables();
  ASSERT_TRUE(t->allocateQPEntry(5));
  ASSERT_TRUE(t->allocatePPEntry(6));
  const std::string full(kScpiSorryDataBytes, 'x');
  std::memcpy(t->getQP(5)->sorryActionData, full.data(), full.size());
  std::memcpy(t->getPP(6)->sorryActionData, full.data(), full.size());
  // Four equal bytes read the same in either byte order, so text running on into this field would
  // show up as letters.
  t->getQP(5)->sorryStream.ssn = t->getPP(6)->sorryStream.ssn = 0x41414141;  // "AAAA" when read as text
  g_scpi_printed.clear();
  t->dumpQPEntry(5, scpi_capture);
  t->dumpPPEntry(6, scpi_capture);
  const std::string shown = "Sorry Action Data:\n" + full + "\n";
  const size_t first = g_scpi_printed.find(shown);
  ASSERT_NE(first, std::string::npos) << g_scpi_printed;
  // The second search starts behind the first match, so it needs a second dump that shows the data
  // in full.
  EXPECT_NE(g_scpi_printed.find(shown, first + shown.size()), std::string::npos) << g_scpi_printed;
  EXPECT_EQ(g_scpi_printed.find("AAAA"), std::string::npos) << g_scpi_printed;
}

}  // namespace
}  // namespace duza
