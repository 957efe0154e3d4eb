// The provider in C14M on the slice's model: numbers, regions, the CMP's
// register blocks, the two-step close, events, interrupts and CMP reads.
#include <set>

#include "duza/system/testing/c14viprov_fixture.h"

namespace duza::test {
namespace {

using hw::c14::kCmpViShutdown;
using hw::c14::kCmpViValid;

// Shared ground for the provider's tests: the helper opens a VI for a chosen process and hands
// back just its number, with which a test looks up the provider's entry and the CMP's register
// block.
class C14ViProvTest : public ProviderWorld {
 protected:
  // A VI for `pid` of subscriber `subscriber`; its number (255 when none).
  static uint32_t open(ose::PROCESS pid, Subscr subscriber, uint32_t* size = nullptr,
                       C14ChipNum chip = C14ChipNum::DLE) {
    // viNew reports a refusal by leaving the record null, which is turned into 255 here. The
    // number passed in is 0, but the one the VI gets is picked by the provider and is read from
    // the record.
    C14ViRecord* record = nullptr;
    uint32_t bytes = 0;
    C14ViProv::viNew(pid, 0, chip, subscriber, false, &record, &bytes);
    if (size != nullptr) *size = bytes;
    return record != nullptr ? record->vinum : 255;
  }
  // 0x4711 is 18193 in decimal, the form in which the messages print it.
  static constexpr ose::PROCESS kOwner = 0x4711;
};

// The provider is not yet open when this test begins. An ordinary viNew is refused without a
// record, then providerOpen takes number 0 for the calling process and opens the read VI as well.
TEST_F(C14ViProvTest, TheFirstViIsTheProvidersOwn) {
  inC14m(
      [&] {
        C14ViRecord* record = nullptr;
        uint32_t size = 0;
        C14ViProv::viNew(kOwner, 0, C14ChipNum::DLE, 3, false, &record, &size);
        EXPECT_EQ(record, nullptr);
        EXPECT_NE(printed_.errors.find("First VI open should be for provider VI.\n"), std::string::npos);
        printed_.errors.clear();
        C14ViProv::providerOpen();
        EXPECT_EQ(printed_.errors, "");
        EXPECT_TRUE(C14ViProv::entry(0).open);
        EXPECT_EQ(C14ViProv::entry(0).owner, ose::current_process());
        EXPECT_EQ(C14ViProv::s_provVip->viIndex, 0u);
        EXPECT_EQ(C14ViProv::s_readVip->viIndex, 1u) << "with VI 1 free the search starts at 1";
        EXPECT_EQ(C14ViProv::s_cmpRev, hw::c14::kCmpRevision);
        EXPECT_EQ(C14ViProv::s_cmpBaseSubEvent, Address(hw::c14::kSubEventTable));
      },
      false);
}

// Numbers 2 to 254 are left for owners, 253 in all. One open and 251 more take 252 of them, which
// leaves a single number to find.
TEST_F(C14ViProvTest, NumbersAreRandomAboveOneWrapAndRunOut) {
  inC14m([&] {
    std::set<uint32_t> numbers;
    uint32_t first = open(kOwner, 5);
    numbers.insert(first);
    for (int i = 0; i < 251; ++i) {
      // Each open comes from a process number of its own.
      uint32_t n = open(kOwner + 1 + i, 5);
      ASSERT_NE(n, 255u) << printed_.errors;
      ASSERT_TRUE(numbers.insert(n).second);
    }
    EXPECT_EQ(numbers.count(0), 0u);
    EXPECT_EQ(numbers.count(1), 0u) << "the read VI";
    // One number left: the search wraps to it from wherever it starts.
    uint32_t left = 2;
    while (numbers.count(left) != 0) ++left;
    ASSERT_LT(left, 255u);
    EXPECT_EQ(open(0x9999, 5), left);
    EXPECT_EQ(printed_.errors, "");
    // 254 owners (the read VI among them): no number is left.
    EXPECT_EQ(open(0x999A, 5), 255u);
    EXPECT_NE(printed_.errors.find("Out of VIs"), std::string::npos);
    // 255 is the answer for no number, so the entry at that index must stay unused.
    EXPECT_FALSE(C14ViProv::entry(255).open);
  });
}

TEST_F(C14ViProvTest, OnlyNumbersWithAWindowAreHandedOut) {
  // Set before the provider starts. Four numbers remain for owners, the loop takes all four, and
  // the next open fails although much higher numbers would otherwise be free.
  viWindows_ = 6;  // VI 0 the provider's, VI 1 the read VI, 2 to 5 left
  inC14m([&] {
    std::set<uint32_t> numbers;
    for (int i = 0; i < 4; ++i) {
      uint32_t n = open(kOwner + i, 5);
      ASSERT_LT(n, 6u) << printed_.errors;
      ASSERT_TRUE(numbers.insert(n).second);
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(open(0x999A, 5), 255u) << "the complex has no window left";
    EXPECT_NE(printed_.errors.find("Out of VIs"), std::string::npos);
  });
}

TEST_F(C14ViProvTest, RingSizesAndRegions) {
  struct Case {
    const char* keys;
    uint32_t region;  // 0: refused
    uint32_t log2;
  };
  // A ring entry is 64 bytes and the ring starts 128 bytes into the region. The default of 64
  // entries needs 4096 + 128 bytes and gets a region of 8192; 4 entries need 384 and get 4096. A
  // size of 100 is lowered to 64, the power of two below it, while 3 and 65536 are refused.
  for (const Case& c : {Case{"", 8192, 6}, Case{"viQSize \"3\"\n", 0, 0}, Case{"viQSize \"65536\"\n", 0, 0},
                        Case{"viQSize \"4\"\n", 4096, 2}, Case{"viQSize \"100\"\n", 8192, 6}}) {
    SCOPED_TRACE(c.keys);
    // The keys are set before inC14m starts, so that the provider finds the ring size when the VI
    // is opened.
    keys_ = c.keys;
    inC14m([&] {
      uint32_t size = 0;
      uint32_t n = open(kOwner, 5, &size);
      if (c.region == 0) {
        EXPECT_EQ(n, 255u);
        EXPECT_NE(printed_.errors.find("Queue is badly sized\n"), std::string::npos);
        return;
      }
      ASSERT_NE(n, 255u) << printed_.errors;
      EXPECT_EQ(size, c.region);
      // Bits 23 to 20 of the first register word hold the ring size as a power of two, 6 for 64
      // entries.
      EXPECT_EQ((cmpViWord(n, 0) >> 20) & 0xF, c.log2);
      // If mask and register disagreed, the two sides would look for the same index in different
      // slots.
      EXPECT_EQ(C14ViProv::entry(n).vip->ringMask, (1u << c.log2) - 1) << "the mask agrees with the CMP's ring";
    });
  }
  keys_.clear();
}

TEST_F(C14ViProvTest, TheRegisterBlockAndTheDescriptions) {
  inC14m([&] {
    // Opening the provider's own VIs adds descriptions too; they are dropped so that just this
    // VI's two remain.
    printed_.described.clear();
    uint32_t n = open(kOwner, 5, nullptr, C14ChipNum::SRP);
    ASSERT_NE(n, 255u);
    const C14ViRecord* record = C14ViProv::entry(n).vip;
    EXPECT_EQ(record->magic, C14Vi::kMagic);
    EXPECT_EQ(C14ViProv::entry(n).objectRegistration, C14Vi::kMemHandle);
    EXPECT_EQ(C14ViProv::entry(n).ringRegistration, C14Vi::kMemHandle);
    const uint32_t wait = hw::c14::kWaitBuffers + 64 * n;
    // The whole register block as viNew must leave it. The first word joins the ring size, the
    // valid bit and subscriber 5; the later ones give the VI its own 64-byte wait buffer, the
    // consumer index, and the addresses of the ring and of the producer index.
    const uint32_t expected[8] = {6u << 20 | 6u << 12 | kCmpViValid | 5,
                                  0,
                                  wait,
                                  wait,
                                  record->consumer,
                                  record->consumer,
                                  ose::toWord32(record->ring),
                                  ose::toWord32(&record->producer)};
    for (uint32_t w = 0; w < 8; ++w) EXPECT_EQ(cmpViWord(n, w), expected[w]) << "word " << w;
    EXPECT_EQ(record->ring, reinterpret_cast<const uint8_t*>(record) + 128);
    char que[32], tail[32];
    // The descriptions carry the number as three hexadecimal digits, while the region name below
    // uses three decimal ones: VI 17 would be M_DuzaVi011 and VIIntf_017.
    std::snprintf(que, sizeof que, "M_DuzaVi%03x_Que 4096", n);
    std::snprintf(tail, sizeof tail, "M_DuzaVi%03x_Tail 4", n);
    EXPECT_EQ(printed_.described, (std::vector<std::string>{que, tail}));
    EXPECT_EQ(regions_.regions.count(ose::toWord32(record)), 1u);
    EXPECT_EQ(regions_.regions[ose::toWord32(record)].name,
              std::string("VIIntf_") + std::to_string(n / 100) + std::to_string(n / 10 % 10) + std::to_string(n % 10));
  });
}

// Three kinds of trouble at open: a register block already marked valid and a bad subscriber give
// no VI, while missing base mbufs are reported but the VI still opens.
TEST_F(C14ViProvTest, RefusedOpens) {
  inC14m([&] {
    // The CMP thinks every VI an owner may get is open.
    for (uint32_t n = 2; n < 255; ++n) ose::put32(cmpVi(n), 0, kCmpViValid);
    EXPECT_EQ(open(kOwner, 5), 255u);
    EXPECT_NE(printed_.errors.find("Attempt to open VI HW thinks is already open\n\t"), std::string::npos);
    // The valid bits are cleared and the provider started afresh, so the next step is not refused
    // for the same reason as this one.
    for (uint32_t n = 2; n < 255; ++n) ose::put32(cmpVi(n), 0, 0);
    C14ViProv::reset();
    C14ViProv::providerOpen();
    printed_.errors.clear();
    C14ViProv::setBaseMbufs(0);
    EXPECT_NE(open(kOwner, 5), 255u);
    EXPECT_NE(printed_.errors.find("Hmm, no baseMbufs set... Perhaps booting was a different process scope?\n"),
              std::string::npos);
    printed_.errors.clear();
    C14ViRecord* record = nullptr;
    uint32_t size = 0;
    // Subscriber 254 is turned down before a number is chosen, so the message names vi000.
    C14ViProv::viNew(kOwner, 0, C14ChipNum::DLE, 254, false, &record, &size);
    EXPECT_EQ(record, nullptr);
    EXPECT_NE(printed_.errors.find("Illegal Vi arguments: pid18193/vi000\n"), std::string::npos) << printed_.errors;
  });
}

// Runs ownerOk and then registerMem on the same arguments, to show that both accept and refuse
// alike. The owner passes, and so does the provider's process on a VI it does not own.
TEST_F(C14ViProvTest, TheOwnerCheck) {
  inC14m([&] {
    uint32_t n = open(kOwner, 5);
    ASSERT_NE(n, 255u);
    uint8_t* bytes = static_cast<uint8_t*>(ose::arena::alloc(64));
    struct Case {
      ose::PROCESS pid;
      uint32_t vinum;
      bool passes;
    };
    // The two passing cases come first, because the failed check by another process shuts VI n
    // down. The last two are a number beyond the table and one this owner does not hold.
    for (const Case& c : {Case{kOwner, n, true}, Case{C14ViProv::s_provPid, n, true}, Case{kOwner + 1, n, false},
                          Case{kOwner, 256, false}, Case{kOwner, n == 2 ? 3u : 2u, false}}) {
      SCOPED_TRACE(c.vinum);
      printed_.errors.clear();
      EXPECT_EQ(C14ViProv::ownerOk(c.pid, c.vinum), c.passes);
      uint32_t result = C14ViProv::registerMem(c.pid, c.vinum, bytes, 64);
      EXPECT_EQ(result != 0, c.passes);
      EXPECT_EQ(printed_.errors.find("Illegal Vi arguments: pid") != std::string::npos, !c.passes) << printed_.errors;
    }
    EXPECT_TRUE(C14ViProv::entry(n).shutDown) << "a failed check shuts the VI down";
    printed_.errors.clear();
    // A null start address draws the same message, although the caller is the VI's owner.
    C14ViProv::registerMem(kOwner, n, nullptr, 64);
    EXPECT_NE(printed_.errors.find("Illegal Vi arguments"), std::string::npos);
    ose::arena::free(bytes);
  });
}

// Follows one VI through shutdown, a drain with commands still in flight, and the final close. The
// CMP's register block is changed by hand between the steps to stand for traffic.
TEST_F(C14ViProvTest, ShutdownThenFinalClose) {
  inC14m([&] {
    C14ViProv::s_debug = 1;
    uint32_t n = open(kOwner, 5);
    ASSERT_NE(n, 255u);
    EXPECT_NE(printed_.out.find(": Created for pid18193\n"), std::string::npos) << printed_.out;
    // The result tells whether traffic is still on its way, so false means that the final close
    // can follow. The shutdown bit is set in either case.
    EXPECT_FALSE(C14ViProv::viCloseShutdown(n)) << "no traffic";
    EXPECT_NE(cmpViWord(n, 0) & kCmpViShutdown, 0u);
    // The CMP still has two commands in flight; the shutdown bit is not
    // written again on the second shutdown.
    ose::put32(cmpVi(n), 4, 2);
    // Clearing the bit by hand makes a second write visible: if the drain set it again, the check
    // below would find it.
    ose::put32(cmpVi(n), 0, cmpViWord(n, 0) & ~kCmpViShutdown);
    printed_.out.clear();
    uint8_t drained = 0;
    EXPECT_TRUE(C14ViProv::viCloseDrain(kOwner, n, &drained));
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(cmpViWord(n, 0) & kCmpViShutdown, 0u);
    EXPECT_NE(printed_.out.find(": Already in SHUTDOWN state\n"), std::string::npos);
    EXPECT_NE(printed_.out.find(":   Messages to drop (approx): 2 in Flight, 0 in Cmp, 0 in Duza\n"), std::string::npos)
        << printed_.out;
    // The count in flight goes back to zero before the final close.
    ose::put32(cmpVi(n), 4, 0);

    C14ViRecord* record = C14ViProv::entry(n).vip;
    const size_t regions = regions_.regions.size();
    C14ViProv::viCloseFinal(kOwner, n);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(regions_.regions.size(), regions - 1) << "the region went back";
    // The final close takes the valid bit away but leaves the shutdown bit set, in step with the
    // entry, which is no longer open yet still marked shut down.
    EXPECT_EQ(cmpViWord(n, 0) & (kCmpViValid | kCmpViShutdown), kCmpViShutdown);
    const C14ViPVi& entry = C14ViProv::entry(n);
    EXPECT_FALSE(entry.open);
    EXPECT_TRUE(entry.shutDown);
    EXPECT_EQ(entry.owner, 0u);
    EXPECT_EQ(entry.vip, nullptr);
    (void)record;
    EXPECT_NE(printed_.out.find(": Entering CLOSED state\n"), std::string::npos);
    // A closed VI has no valid bit, so shutting it down again simply reports no traffic.
    EXPECT_FALSE(C14ViProv::viCloseShutdown(n)) << "closed: not valid";
  });
}

// Follows an event entry from registration to its return to VI 0 at the final close, then resets a
// whole group.
TEST_F(C14ViProvTest, EventsAndDeadVis) {
  inC14m([&] {
    uint32_t n = open(kOwner, 5);
    ASSERT_NE(n, 255u);
    C14ViProv::eventSetCallback(kOwner, n, 97, 3, 0x1234);
    const Address at = C14ViProv::eventAddr(C14ChipNum::DLE, 5, 97);
    // Entries are 16 bytes, with 128 codes to a subscriber and DLE's subscribers starting at 256.
    // For subscriber 5 and code 97 that is (97 + 261 * 128) * 16 = 0x82E10 bytes into the table.
    EXPECT_EQ(at, Address(hw::c14::kSubEventTable) + (97 + (5 + 256) * 128) * 16);
    uint8_t* entry = hw::c14::c14_map(model_, uint32_t(at), 16);
    // An entry holds the VI in its first word, then the callback handle and the user word.
    EXPECT_EQ(ose::get32(entry, 0), n);
    EXPECT_EQ(ose::get32(entry, 4), 3u);
    EXPECT_EQ(ose::get32(entry, 8), 0x1234u);
    C14ViProv::eventSetCallback(kOwner, n, 98, 0, 0x1234);
    EXPECT_EQ(ose::get32(hw::c14::c14_map(model_, uint32_t(at) + 16, 16), 0), 0u) << "no callback: VI 0";
    // The final close hands the VI's events back to VI 0.
    C14ViProv::viCloseFinal(kOwner, n);
    EXPECT_EQ(ose::get32(entry, 0), 0u);
    EXPECT_EQ(ose::get32(entry, 4), 0u);
    // Dead VI 0: every entry of the group and subscriber.
    uint8_t* group = hw::c14::c14_map(model_, uint32_t(C14ViProv::eventAddr(C14ChipNum::DUZA, 7, 0)), 2048);
    // The entries are spread over VIs 0 to 4, so the check below shows that those of other VIs are
    // changed as well as those of VI 0.
    for (uint32_t k = 0; k < 128; ++k) ose::put32(group, 16 * k, k % 5);
    C14ViProv::eventResetDeadVi(C14ChipNum::DUZA, 7, 0, 9);
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(ose::get32(group, 16 * k), 9u) << k;
  });
}

// One process holds two VIs under different subscribers, and its end must shut down both, in the
// provider's entries and in the CMP's registers, while the other process's VI for the same
// subscriber goes on.
TEST_F(C14ViProvTest, ProcessEndedShutsItsVis) {
  inC14m([&] {
    uint32_t a = open(kOwner, 5);
    uint32_t b = open(kOwner, 6);
    uint32_t other = open(kOwner + 1, 5);
    EXPECT_TRUE(C14ViProv::pidHasVi(kOwner));
    EXPECT_EQ(C14ViProv::vinToPid(b), kOwner);
    C14ViProv::processEnded(kOwner);
    EXPECT_TRUE(C14ViProv::entry(a).shutDown);
    EXPECT_TRUE(C14ViProv::entry(b).shutDown);
    EXPECT_FALSE(C14ViProv::entry(other).shutDown);
    EXPECT_NE(cmpViWord(a, 0) & kCmpViShutdown, 0u);
    EXPECT_EQ(cmpViWord(other, 0) & kCmpViShutdown, 0u);
  });
}

TEST_F(C14ViProvTest, InterruptsAndPendingMessages) {
  inC14m([&] {
    uint32_t n = open(kOwner, 5);
    EXPECT_FALSE(C14ViProv::interruptMsgPend(n));
    C14ViProv::setInterruptMsgPend(n);
    EXPECT_TRUE(C14ViProv::interruptMsgPend(n));
    EXPECT_EQ(printed_.errors, "");
    // Nothing has taken the first interrupt yet, so raising it again is an error rather than a
    // second pending one.
    C14ViProv::setInterruptMsgPend(n);
    EXPECT_NE(printed_.errors.find("Interrupt with one already pending to VI\n"), std::string::npos);
    printed_.errors.clear();
    C14ViProv::setInterruptMsgPend(200);
    EXPECT_NE(printed_.errors.find("Interrupt to non-open VI\n"), std::string::npos);
    C14ViProv::viCloseShutdown(n);
    // The flag was set before the shutdown, yet a VI that is shut down no longer reports a pending
    // message.
    EXPECT_FALSE(C14ViProv::interruptMsgPend(n)) << "shut down";
    C14ViProv::s_debug = 1;
    // The interrupt itself does no more here than note its arrival and print that it was ignored.
    C14ViProv::interrupt();
    EXPECT_TRUE(C14ViProv::s_irqReceived);
    EXPECT_NE(printed_.out.find("*PCI VI INTERRUPT (Ignored)\n"), std::string::npos);
  });
}

TEST_F(C14ViProvTest, CmpReadsGoThroughTheReadViAfterBoot) {
  inC14m([&] {
    const uint32_t readVi = C14ViProv::s_readVip->viIndex;
    // The model's command count for the read VI shows which way a read went: unchanged for a
    // direct one, higher for one sent through the VI.
    const uint32_t before = hw::c14::c14_vi_counters(model_, readVi).commands;
    // The sub-event table: the reads do not change it (the read VI's own
    // register block would).
    const Address table = hw::c14::kSubEventTable;
    // Word i holds i in all four of its bytes, so a piece copied to the wrong place would not
    // match.
    for (uint32_t i = 0; i < 16; ++i)
      ose::put32(hw::c14::c14_map(model_, hw::c14::kSubEventTable, 64), 4 * i, i * 0x01010101u);
    uint8_t direct[64];
    C14ViProv::cmpRead(table, direct, 64);
    EXPECT_EQ(hw::c14::c14_vi_counters(model_, readVi).commands, before) << "before boot: direct";
    C14ViProv::s_debug = 1;
    // This call switches cmpRead from direct access to the read VI.
    C14ViProv::setComplexBooted();
    EXPECT_NE(printed_.out.find("Complex booted, Cmp switching to VI Access\n"), std::string::npos);
    uint8_t viaVi[64] = {};
    C14ViProv::cmpRead(table, viaVi, 64);
    EXPECT_EQ(printed_.errors, "");
    // The 64 bytes are split into reads of at most 28, which makes three commands.
    EXPECT_EQ(hw::c14::c14_vi_counters(model_, readVi).commands, before + 3) << "28 + 28 + 8 bytes";
    for (int i = 0; i < 64; i += 4) EXPECT_EQ(ose::get32(viaVi, i), ose::get32(direct, i)) << "byte " << i;
    // With the read VI gone after boot, the read is reported as an error; it does not quietly fall
    // back to direct access.
    C14ViProv::s_readVip = nullptr;
    C14ViProv::cmpRead(table, viaVi, 4);
    EXPECT_NE(printed_.errors.find("Reading via VI (post boot) before read VI was created\n"), std::string::npos);
  });
}

}  // namespace
}  // namespace duza::test
