// The module's address database as each virtual-services process sees it:
// one database for the module's processes, a vSwitch's records written by
// that vSwitch's own process while it lives, by the module's observers
// otherwise; the module's observers held by one live process at a time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "ose/test_kernel.h"
#include "strata/corral/corral_address_book.h"
#include "strata/corral/corral_types.h"

namespace strata {
namespace {

using ose::test::in_kernel;
using ose::test::spawn;

constexpr uint8_t kFirst = 3, kSecond = 7, kAbsent = 9;  // vSwitches; kAbsent has no process
constexpr uint32_t kAddress = 0x0A000001, kOlder = 0x0A0000FE;

void addHost(CorralAddressBook& book, uint8_t subscriber, uint32_t address) {
  ASSERT_TRUE(book.addToIpAddressDatabase(subscriber, kCorralHost, 1, address, 0, 0, "vs3:default", {}, nullptr));
}

std::optional<uint32_t> hostAddress(const CorralAddressBook& book, uint8_t subscriber) {
  const corralIpAddrMgmtStruct* r = book.getIpAddressDbEntry(subscriber, kCorralHost, 1);
  return r ? std::optional<uint32_t>(r->address) : std::nullopt;
}

// A process that makes its book for `vSwitch` and then waits: the book, for
// the test to write through (processes of one module never race).
struct BookProcess {
  explicit BookProcess(uint8_t vSwitch) {
    pid = spawn("corral", 10, [this, vSwitch] {
      book = std::make_unique<CorralAddressBook>(vSwitch);
      ose::receive(ose::kAnySignal);
    });
  }
  ose::PROCESS pid = 0;
  std::unique_ptr<CorralAddressBook> book;
};

TEST(CorralAddressBook, TheProcessesOfTheModuleShareOneDatabaseThatGoesWithTheLast) {
  in_kernel([] {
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
  });
}

// Whose observer writes the records of which vSwitch, and what a write by a
// book that is not the writer leaves.
TEST(CorralAddressBook, AVSwitchsRecordsAreWrittenByItsOwnProcessAndByTheModulesObserversWhenItHasNone) {
  in_kernel([] {
    BookProcess first(kFirst), second(kSecond);
    CorralAddressBook module{CorralAddressBook::ForTheModule{}};
    ose::delay(1);
    struct Case {
      const char* what;
      uint8_t subscriber;
      bool firstWrites, secondWrites, moduleWrites;
    };
    const Case cases[] = {
        {"the first's vSwitch", kFirst, true, false, false},
        {"the second's vSwitch", kSecond, false, true, false},
        {"a vSwitch without its process", kAbsent, false, false, true},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(first.book->writes(c.subscriber), c.firstWrites) << c.what;
      EXPECT_EQ(second.book->writes(c.subscriber), c.secondWrites) << c.what;
      EXPECT_EQ(module.writes(c.subscriber), c.moduleWrites) << c.what;
      CorralAddressBook& writer = c.firstWrites ? *first.book : c.secondWrites ? *second.book : module;
      addHost(writer, c.subscriber, kAddress);
      for (CorralAddressBook* other : {first.book.get(), second.book.get(), &module})
        if (other != &writer) addHost(*other, c.subscriber, kOlder);
      EXPECT_EQ(hostAddress(module, c.subscriber), kAddress) << c.what << ": only the writer's write counts";
    }
  });
}

// A process's records outlive it; once it is killed (its book never
// destroyed) or gone, the module's observers write them.
TEST(CorralAddressBook, AVSwitchsRecordsOutliveItsProcessAndTheModulesObserversWriteThemThen) {
  in_kernel([] {
    CorralAddressBook module{CorralAddressBook::ForTheModule{}};
    BookProcess killed(kFirst);
    ose::delay(1);
    addHost(*killed.book, kFirst, kAddress);
    EXPECT_FALSE(module.writes(kFirst));
    ose::kill_proc(killed.pid);
    EXPECT_EQ(hostAddress(module, kFirst), kAddress) << "its rows are still there";
    EXPECT_TRUE(module.writes(kFirst)) << "a killed writer writes no more";
    addHost(module, kFirst, kOlder);
    EXPECT_EQ(hostAddress(module, kFirst), kOlder);
    auto ended = std::make_unique<CorralAddressBook>(kSecond);
    EXPECT_FALSE(module.writes(kSecond));
    ended.reset();
    EXPECT_TRUE(module.writes(kSecond)) << "nor does one that ended";
  });
}

// A process of the vSwitch that started again (the one before was killed
// and ran no more of its code) writes in its place.
TEST(CorralAddressBook, AProcessOfTheVSwitchStartedAgainWritesInPlaceOfTheOneBefore) {
  in_kernel([] {
    BookProcess before(kFirst);
    ose::delay(1);
    ose::kill_proc(before.pid);
    BookProcess again(kFirst);
    ose::delay(1);
    EXPECT_TRUE(again.book->writes(kFirst));
    EXPECT_FALSE(before.book->writes(kFirst));
    addHost(*again.book, kFirst, kAddress);
    addHost(*before.book, kFirst, kOlder);
    EXPECT_EQ(hostAddress(*again.book, kFirst), kAddress);
  });
}

// The module's observers have one live holder: none at first, the process
// that took them, none once it is killed.
TEST(CorralAddressBook, TheModulesObserversHaveOneLiveHolder) {
  in_kernel([] {
    CorralAddressBook module{CorralAddressBook::ForTheModule{}};
    EXPECT_EQ(module.observersHolder(), 0u);
    ose::PROCESS holder = spawn("corral", 10, [] {
      CorralAddressBook own(kFirst);
      own.holdObservers();
      ose::receive(ose::kAnySignal);
    });
    ose::delay(1);
    EXPECT_EQ(module.observersHolder(), holder);
    ose::kill_proc(holder);
    EXPECT_EQ(module.observersHolder(), 0u);
  });
}

}  // namespace
}  // namespace strata
