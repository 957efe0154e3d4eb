// The module's address database as each virtual-services process sees it:
// one database for the module's processes, a vSwitch's records written by
// that vSwitch's own process while it runs, by every process otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "strata/corral/corral_address_book.h"
#include "strata/corral/corral_types.h"

namespace strata {
namespace {

constexpr uint8_t kFirst = 3, kSecond = 7, kAbsent = 9;  // vSwitches; kAbsent has no process
constexpr uint32_t kAddress = 0x0A000001, kOlder = 0x0A0000FE;

void addHost(CorralAddressBook& book, uint8_t subscriber, uint32_t address) {
  ASSERT_TRUE(book.addToIpAddressDatabase(subscriber, kCorralHost, 1, address, 0, 0, "vs3:default", {}, nullptr));
}

std::optional<uint32_t> hostAddress(const CorralAddressBook& book, uint8_t subscriber) {
  const corralIpAddrMgmtStruct* r = book.getIpAddressDbEntry(subscriber, kCorralHost, 1);
  return r ? std::optional<uint32_t>(r->address) : std::nullopt;
}

TEST(CorralAddressBook, TheProcessesOfTheModuleShareOneDatabaseThatGoesWithTheLast) {
  {
    CorralAddressBook first(kFirst), second(kSecond);
    addHost(first, kFirst, kAddress);
    EXPECT_EQ(hostAddress(second, kFirst), kAddress) << "one record, read by both";
    EXPECT_EQ(second.size(), 1u);
    EXPECT_FALSE(second.ipAddressInUse(kSecond, 1, kAddress, kCorralVirtualService, 80, "vs3:default", 1, nullptr))
        << "a host conflicts only with hosts";
    EXPECT_TRUE(second.ipAddressInUse(kFirst, 2, kAddress, kCorralHost, 0, "vs3:default", 0, nullptr))
        << "the checks read the shared records";
  }
  CorralAddressBook later(kFirst);
  EXPECT_EQ(later.size(), 0u) << "the module's last process took the database with it";
}

// Whose observer writes the records of which vSwitch, and what a write of
// an older state by a process that is not the writer leaves.
TEST(CorralAddressBook, AVSwitchsRecordsAreWrittenByItsOwnProcessAndByAnyWhenItHasNone) {
  CorralAddressBook first(kFirst), second(kSecond);
  struct Case {
    const char* what;
    uint8_t subscriber;
    bool firstWrites, secondWrites;
  };
  const Case cases[] = {
      {"the first's vSwitch", kFirst, true, false},
      {"the second's vSwitch", kSecond, false, true},
      {"a vSwitch without its process", kAbsent, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first.writes(c.subscriber), c.firstWrites) << c.what;
    EXPECT_EQ(second.writes(c.subscriber), c.secondWrites) << c.what;
    CorralAddressBook& writer = c.firstWrites ? first : second;
    CorralAddressBook& other = c.firstWrites ? second : first;
    addHost(writer, c.subscriber, kAddress);
    addHost(other, c.subscriber, kOlder);
    EXPECT_EQ(hostAddress(first, c.subscriber), c.secondWrites && c.firstWrites ? kOlder : kAddress) << c.what;
    other.removeIpAddressDbEntry(c.subscriber, kCorralHost, 1);
    EXPECT_EQ(hostAddress(first, c.subscriber).has_value(), !(c.firstWrites && c.secondWrites)) << c.what;
  }
}

TEST(CorralAddressBook, AVSwitchsRecordsOutliveItsProcessAndAreWrittenByEveryProcessThen) {
  CorralAddressBook second(kSecond);
  auto first = std::make_unique<CorralAddressBook>(kFirst);
  addHost(*first, kFirst, kAddress);
  first.reset();
  EXPECT_EQ(hostAddress(second, kFirst), kAddress) << "its rows are still there";
  EXPECT_TRUE(second.writes(kFirst));
  addHost(second, kFirst, kOlder);
  EXPECT_EQ(hostAddress(second, kFirst), kOlder);
}

// A process of the vSwitch that started again (the one before was killed
// and ran no more of its code) writes in its place.
TEST(CorralAddressBook, AProcessOfTheVSwitchStartedAgainWritesInPlaceOfTheOneBefore) {
  CorralAddressBook before(kFirst);
  {
    CorralAddressBook again(kFirst);
    EXPECT_TRUE(again.writes(kFirst));
    EXPECT_FALSE(before.writes(kFirst));
    addHost(again, kFirst, kAddress);
    addHost(before, kFirst, kOlder);
    EXPECT_EQ(hostAddress(again, kFirst), kAddress);
  }
  EXPECT_TRUE(before.writes(kFirst)) << "with no process of the vSwitch left, every process writes";
}

}  // namespace
}  // namespace strata
