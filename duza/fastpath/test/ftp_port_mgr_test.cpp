// The FTP data services' passive-port manager.
#include "duza/fastpath/ftp_port_mgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/xtte_context.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using test::g_scpi_printed;
using test::scpi_capture;

// The ports alloc hands out until it refuses, at most `limit`.
std::vector<uint16_t> alloc_all(FtpPortMgr& mgr, size_t limit = 100) {
  std::vector<uint16_t> ports;
  // Filled by each successful alloc. The size is tested before the call, so reaching the limit
  // takes no further port from the manager, and a manager that never refused could not loop here
  // forever.
  uint16_t port = 0;
  while (ports.size() < limit && mgr.alloc(port)) ports.push_back(port);
  // The ports stay in use: a second call yields only what was given back in between.
  return ports;
}

std::string dumped(const FtpPortMgr& mgr, const char* prefix = nullptr) {
  // Cleared first, so that the result holds this dump's text alone.
  g_scpi_printed.clear();
  mgr.dump(scpi_capture, prefix);
  return g_scpi_printed;
}

std::string context_word(const xtteContext* ctx) {
  char text[16];
  // The cast to unsigned keeps the pointer's low 32 bits, printed in hex without 0x or leading
  // zeros: 0x7ffc02345678 becomes "2345678". At most eight digits and the terminator fit easily in
  // text.
  std::snprintf(text, sizeof text, "%x", unsigned(reinterpret_cast<uintptr_t>(ctx)));
  return text;
}

TEST(FtpPortMgr, AnEmptyRangeIsInitializedButHandsOutNothing) {
  FtpPortMgr mgr;
  // The upper bound is exclusive, so equal bounds make a valid range of no ports, and even 1000
  // itself lies outside it.
  ASSERT_TRUE(mgr.init(1000, 1000));
  EXPECT_TRUE(mgr.initialized());
  EXPECT_TRUE(alloc_all(mgr).empty());
  EXPECT_EQ(mgr.find(1000), nullptr);
  EXPECT_EQ(dumped(mgr), "") << "initialized, with no port in use";
}

TEST(FtpPortMgr, AReversedRangeAndASecondInitAreRefused) {
  FtpPortMgr mgr;
  EXPECT_FALSE(mgr.init(2000, 1000));
  EXPECT_FALSE(mgr.initialized());
  uint16_t port = 0;
  EXPECT_FALSE(mgr.alloc(port)) << "not initialized";
  // The refused range left the manager uninitialized, so a valid one is still accepted. 3000 to
  // 3002 gives two ports, 3000 and 3001.
  ASSERT_TRUE(mgr.init(3000, 3002));
  EXPECT_FALSE(mgr.init(4000, 4010)) << "already initialized";
  EXPECT_EQ(alloc_all(mgr), (std::vector<uint16_t>{3000, 3001})) << "the first range stays";
  // Both ports are still in use here: fini does not need them given back first.
  mgr.fini();
  EXPECT_FALSE(mgr.initialized());
  ASSERT_TRUE(mgr.init(4000, 4001)) << "after fini a new range is taken";
  EXPECT_EQ(alloc_all(mgr), (std::vector<uint16_t>{4000}));
}

TEST(FtpPortMgr, PortsComeInIncreasingOrderAndTheLowestFreedIsReusedFirst) {
  FtpPortMgr mgr;
  ASSERT_TRUE(mgr.init(5000, 5040));  // more than one word of the bit set
  std::vector<uint16_t> expected;
  for (uint16_t p = 5000; p < 5040; ++p) expected.push_back(p);
  EXPECT_EQ(alloc_all(mgr), expected) << "every port once, from the low end, then none";
  // Freed from high to low: reuse in order of release would give 5035 first, not 5001.
  for (uint16_t p : {5035, 5002, 5001}) ASSERT_TRUE(mgr.dealloc(p));
  // The limit of one leaves 5002 and 5035 free, so the port freed next, 5000, lies below the last
  // one handed out.
  EXPECT_EQ(alloc_all(mgr, 1), (std::vector<uint16_t>{5001}));
  ASSERT_TRUE(mgr.dealloc(5000));
  // The lowest free port, not the free one after the last handed out.
  EXPECT_EQ(alloc_all(mgr), (std::vector<uint16_t>{5000, 5002, 5035}));
}

TEST(FtpPortMgr, AContextIsFoundOnlyWhileItsPortIsInUse) {
  xtteContext contexts[2];
  FtpPortMgr mgr;
  EXPECT_FALSE(mgr.assign(6000, &contexts[0])) << "not initialized";
  EXPECT_EQ(mgr.find(6000), nullptr);
  ASSERT_TRUE(mgr.init(6000, 6004));
  // Being in the range is not enough: assign takes a port only between its alloc and its dealloc.
  EXPECT_FALSE(mgr.assign(6000, &contexts[0])) << "a port not handed out";
  uint16_t first = 0;
  uint16_t second = 0;
  ASSERT_TRUE(mgr.alloc(first));
  ASSERT_TRUE(mgr.alloc(second));
  ASSERT_TRUE(mgr.assign(first, &contexts[0]));
  ASSERT_TRUE(mgr.assign(second, &contexts[1]));
  EXPECT_EQ(mgr.find(first), &contexts[0]);
  EXPECT_EQ(mgr.find(second), &contexts[1]);
  // One below the range, its exclusive end, and the largest value a port can have.
  for (uint16_t outside : {5999, 6004, 65535}) {
    EXPECT_EQ(mgr.find(outside), nullptr) << outside;
    EXPECT_FALSE(mgr.assign(outside, &contexts[0])) << outside;
    EXPECT_FALSE(mgr.dealloc(outside)) << outside;
  }
  ASSERT_TRUE(mgr.dealloc(first));
  EXPECT_EQ(mgr.find(first), nullptr) << "given back";
  EXPECT_EQ(mgr.find(second), &contexts[1]);
  EXPECT_FALSE(mgr.dealloc(first)) << "not in use any more";
  EXPECT_FALSE(mgr.assign(first, &contexts[1]));
  uint16_t again = 0;
  ASSERT_TRUE(mgr.alloc(again));
  EXPECT_EQ(again, first);
  // Neither dealloc nor alloc clears the slot, so whoever takes a port must assign its context
  // before relying on find, which otherwise returns the previous holder's.
  EXPECT_EQ(mgr.find(again), &contexts[0]) << "the slot keeps its old value until assigned again";
}

TEST(FtpPortMgr, TheDumpNamesThePortsInUseInOrder) {
  FtpPortMgr mgr;
  // The message comes without the prefix, although one is given.
  EXPECT_EQ(dumped(mgr, "  "), "port manager has not been initialized\n");
  xtteContext contexts[3];
  ASSERT_TRUE(mgr.init(7000, 7010));
  uint16_t port = 0;
  for (xtteContext& ctx : contexts) {
    ASSERT_TRUE(mgr.alloc(port));
    ASSERT_TRUE(mgr.assign(port, &ctx));
  }
  // Leaves a gap between two ports in use, which the dump must skip although the slot of 7001 was
  // assigned.
  ASSERT_TRUE(mgr.dealloc(7001));
  EXPECT_EQ(dumped(mgr, "          "), "          port=7000, context=" + context_word(&contexts[0]) +
                                           "\n          port=7002, context=" + context_word(&contexts[2]) + "\n");
  EXPECT_EQ(dumped(mgr), "port=7000, context=" + context_word(&contexts[0]) +
                             "\nport=7002, context=" + context_word(&contexts[2]) + "\n")
      << "no prefix given: none printed";
}

TEST(FtpPortMgr, TheDataServicesDumpShowsItsPortsAndAReusedEntryStartsWithout) {
  auto tables = std::make_unique<scpitable_Tables>();
  ASSERT_TRUE(tables->allocateVSEntry(9));
  scpitable_VirtualServiceEntry* vs = tables->getVS(9);
  vs->appSvcType = 4096;
  ASSERT_TRUE(vs->portMgr.init(20000, 20100));
  xtteContext ctx;
  uint16_t port = 0;
  ASSERT_TRUE(vs->portMgr.alloc(port));
  ASSERT_TRUE(vs->portMgr.assign(port, &ctx));
  g_scpi_printed.clear();
  tables->dumpVSEntry(9, scpi_capture, false);
  // Searched for as a part, since the entry's dump prints other text too. The ten spaces before
  // "port=" are the prefix for the manager's lines.
  EXPECT_NE(g_scpi_printed.find("        Ftp Port Manager start:\n          port=20000, context=" + context_word(&ctx) +
                                "\n        Ftp Port Manager end:\n"),
            std::string::npos)
      << g_scpi_printed;
  // Allocating the same index again succeeds and resets the entry, even with port 20000 still in
  // use.
  ASSERT_TRUE(tables->allocateVSEntry(9));
  EXPECT_FALSE(tables->getVS(9)->portMgr.initialized()) << "the reset releases the old ranges' tables";
  EXPECT_EQ(tables->getVS(9)->portMgr.find(20000), nullptr);
}

}  // namespace
}  // namespace duza
