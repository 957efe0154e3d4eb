// Memory regions through the real "ose_mms" and "mms_cleanup", and through
// stand-ins that answer late, refuse, die or list code regions: requests and
// their fields, owners and automatic release, grants after the 2000 ms wait,
// the free memory, the domain list and the access of code regions.
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "appmgr/signals/mms_signals.h"
#include "box_fixture.h"
#include "ose/arena.h"
#include "ose/arena_taken.h"
#include "utils/mms.h"

namespace utils::test {
namespace {

using namespace appmgr;

// A stand-in for a service: records every signal it receives (its words) and
// answers as the test says. The answer may keep the request (set it null).
struct FakeService {
  using Answer = std::function<void(ose::SIGNAL*& request, ose::PROCESS from)>;

  // The spawned process keeps a pointer to this object and loops until it is killed, so the object
  // must stay at one address while the process lives. That is why an optional service is built
  // with emplace and not moved in.
  FakeService(const char* name, Answer answer, ose::PROCESS block = 0) {
    pid = spawn(
        name, 10,
        [this, answer = std::move(answer)] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            std::vector<uint32_t> words;
            // Word 0 is the signal number and the rest is the payload in steps of 4 bytes, so a
            // request of 68 bytes becomes 17 words. A tail shorter than 4 bytes is dropped.
            for (size_t at = 0; at + 4 <= ose::sigsize(&sig); at += 4) words.push_back(ose::get32(sig, at));
            // Recorded before the answer runs, so a request is on file even when the answer sleeps
            // for a long time or kills this process.
            got.push_back(words);
            answer(sig, ose::sender(&sig));
            // An answer that kept the request has set it null, and the buffer is then no longer
            // this loop's to free.
            if (sig) ose::free_buf(&sig);
          }
        },
        block);
  }
  // The words of the signals received with `number`.
  std::vector<std::vector<uint32_t>> of(ose::SIGSELECT number) const {
    // Copies in order of arrival: index 0 is the oldest, and the result is not affected when `got`
    // grows or is cleared later.
    std::vector<std::vector<uint32_t>> found;
    for (const auto& words : got)
      if (words[0] == number) found.push_back(words);
    return found;
  }

  ose::PROCESS pid;
  std::vector<std::vector<uint32_t>> got;
};

// Sends a signal of the given words to `to`.
void answer(ose::PROCESS to, std::vector<uint32_t> words) {
  // `words` needs at least one element, since its first is the signal number given to alloc. The
  // loop below therefore starts at 1: word i lies at byte 4 * i.
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(4 * words.size()), words[0]);
  for (size_t i = 1; i < words.size(); ++i) ose::put32(sig, 4 * i, words[i]);
  ose::send(&sig, to);
}

// A grant of `region` after `delay` ms; releases answered as done.
FakeService::Answer grants(void* region, ose::OSTIME delay = 0) {
  // Region and delay are captured by value because the service process calls this long after
  // grants() has returned.
  return [region, delay](ose::SIGNAL*& request, ose::PROCESS from) {
    ose::SIGSELECT number = ose::get32(request, 0);
    if (number == MMS_REGION_REQUEST) {
      // The sleep takes place in the service's own process, so signals that arrive meanwhile, a
      // release for instance, wait in its queue until the grant is out.
      if (delay) ose::delay(delay);
      answer(from, {MMS_REGION_REPLY, 0, ose::toWord32(region), kMmsGranted});
    } else if (number == MMS_RELEASE_REQUEST) {
      answer(from, {MMS_RELEASE_REPLY, 0});
    }
  };
}

// The request is still recorded and freed by the service loop. The sender just gets no reply, so a
// caller that waits for one runs into its timeout.
FakeService::Answer ignores() {
  return [](ose::SIGNAL*&, ose::PROCESS) {};
}

// Giving up the processor for 1 ms lets the other processes handle signals already sent to them.
// Checks on what a service received, or on the effects of a kill, need this first.
void settle() { ose::delay(1); }

class Regions : public BoxTest {
 protected:
  // Starts the real services on card 0.
  void start_services() {
    // Both services work on the fixture's own table, so a test can look up what is held under the
    // 32-bit address of a region.
    start_memory_service(table);
    start_memory_cleanup(table);
  }
  bool has_line(const std::string& line) const { return ring_text().find(line) != std::string::npos; }
  static std::string cannot_free(void* region) {
    char line[80];
    // The longest line has 49 characters (39 of text, up to 8 hex digits, a full stop and a
    // newline), so 80 bytes do not cut it.
    std::snprintf(line, sizeof line, "freeMmsMemory: couldn't free address 0x%x.\n", ose::toWord32(region));
    return line;
  }

  RegionTable table;
};

TEST_F(Regions, ARegionIsRequestedUsedAndReturned) {
  run([&] {
    start_services();
    EXPECT_EQ(mmsPageSize(), 4096u);
    auto* region = static_cast<uint8_t*>(allocateMmsMemory(10000, nullptr, "vazi_heap", 0, 0));
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(table.regions.count(ose::toWord32(region)), 1u);
    EXPECT_EQ(table.regions[ose::toWord32(region)].name, "vazi_heap");
    // Sizes are rounded up to whole pages: 10000 bytes need 3 pages of 4096, which is 12288.
    EXPECT_EQ(table.regions[ose::toWord32(region)].size, 12288u);
    std::memset(region, 0x5A, 10000);
    freeMmsMemory(region, 0);
    EXPECT_TRUE(table.regions.empty());
    EXPECT_EQ(ring_text(), "") << "nothing to report";

    freeMmsMemory(region, 0);  // no longer a region of the service
    EXPECT_TRUE(has_line(cannot_free(region)));
  });
}

TEST_F(Regions, NamesAsTheServiceSeesThem) {
  struct Case {
    const char* name;
    ose::PROCESS owner;
    const char* seen;
  };
  // A name of 40 characters is cut to 31, and a null name is replaced by a made-up one.
  const Case cases[] = {
      {"0123456789012345678901234567890123456789", 0, "0123456789012345678901234567890"},
      {nullptr, 0, "unnamed region@0"},
      {"heap", 0, "heap"},
  };
  run([&] {
    start_services();
    for (const Case& c : cases) {
      void* region = allocateMmsMemory(4096, nullptr, c.name, c.owner, 0);
      ASSERT_NE(region, nullptr);
      EXPECT_EQ(table.regions[ose::toWord32(region)].name, c.seen);
      freeMmsMemory(region, 0);
    }
  });
}

TEST_F(Regions, AnOwnedRegionGoesWithItsOwnerUnlessFreed) {
  run([&] {
    start_services();
    // The owner does nothing but wait for a signal that nobody sends, so it lives exactly until
    // the test kills it.
    ose::PROCESS owner = spawn_here("owner", [] { ose::receive(ose::kAnySignal); });
    void* dropped = allocateMmsMemory(4096, nullptr, "dropped", owner, 0);
    void* freed = allocateMmsMemory(4096, nullptr, "freed", owner, 0);
    ASSERT_NE(dropped, nullptr);
    ASSERT_NE(freed, nullptr);
    freeMmsMemory(freed, owner);                                  // also cancels its registration
    // Allocated after the free so that it can land on the same address. If the registration for
    // `freed` were still there, the owner's death would then release this region too.
    void* kept = allocateMmsMemory(4096, nullptr, "kept", 0, 0);  // may reuse freed's pages
    // The cancellation must have reached the cleanup service before the owner dies. The second
    // wait, after the kill, gives the service time to release what is still registered.
    settle();
    ose::kill_proc(owner);
    settle();
    EXPECT_EQ(table.regions.count(ose::toWord32(dropped)), 0u) << "released at the owner's death";
    EXPECT_EQ(table.regions.count(ose::toWord32(kept)), 1u) << "a cancelled registration releases nothing";
  });
}

TEST_F(Regions, TheRequestsFieldsAndZeroing) {
  run([&] {
    start_memory_cleanup(table);
    auto* memory = static_cast<uint8_t*>(ose::arena::alloc_pages(8192));
    FakeService mms("ose_mms", grants(memory));
    ose::PROCESS owner = spawn_here("owner", [] { ose::receive(ose::kAnySignal); });
    struct Case {
      uint32_t flags;
      ose::PROCESS owner;
      bool zeroed;
      uint32_t word4, word32;
    };
    // Each case shows what one input changes. Zeroing needs both MMS_ZERO and an owner. Word 1 is
    // 0 with MMS_FLAG_2 and 0xFFFFFFFF without it; the third case shows that an owner alone does
    // not change it. MMS_FLAG_4 puts 2 in word 8.
    const Case cases[] = {
        {MMS_ZERO, 0, false, 0xFFFFFFFF, 0},  // without an owner the region is left as it came
        {MMS_ZERO | MMS_FLAG_2, owner, true, 0, 0},
        {MMS_FLAG_4, owner, false, 0xFFFFFFFF, 2},
    };
    for (const Case& c : cases) {
      // A nonzero pattern makes zeroing visible. Checking the last byte, 8191, shows that it
      // reached the end of the region and not just its first page.
      std::memset(memory, 0xCD, 8192);
      // Cleared for each case, so that the size check below counts this case's request alone.
      mms.got.clear();
      ASSERT_EQ(allocateMmsMemory(8192, nullptr, "r", c.owner, c.flags), memory);
      EXPECT_EQ(memory[8191], c.zeroed ? 0 : 0xCD) << c.flags;
      ASSERT_EQ(mms.got.size(), 1u);
      const auto& w = mms.got[0];
      ASSERT_EQ(w.size(), 17u) << "68 bytes";
      EXPECT_EQ(w[1], c.word4);
      // Words 2 to 7 are the same for all three cases: no fixed address (flag and address both 0),
      // then the size in word 4. The flag and the address change only in the fixed request after
      // the loop.
      EXPECT_EQ(std::vector<uint32_t>(w.begin() + 2, w.begin() + 8), (std::vector<uint32_t>{0, 0, 8192, 15, 0, 1}));
      EXPECT_EQ(w[8], c.word32);
    }
    mms.got.clear();
    ASSERT_EQ(allocateMmsMemory(4096, memory, "fixed", 0, 0), memory);
    EXPECT_EQ(mms.got[0][2], 1u) << "a fixed address";
    EXPECT_EQ(mms.got[0][3], ose::toWord32(memory));
  });
}

TEST_F(Regions, ARefusalOrNoServiceGivesNull) {
  struct Case {
    const char* what;
    std::vector<uint32_t> reply;  // empty: no service at all
    const char* line;
  };
  // Each reply breaks one condition for a grant. The refusal carries kMmsGranted, so its status
  // alone decides; the next has status 0 but the wrong last word; the third has both right but an
  // unusable address; the short one ends before the address.
  const Case cases[] = {
      {"no service", {}, "allocateMmsMemory: Couldn't find MMS.\n"},
      {"a refusal", {MMS_REGION_REPLY, 1, 0, kMmsGranted}, "allocateMmsMemory: couldn't allocate 4096 bytes.\n"},
      {"status 0 without 15",
       {MMS_REGION_REPLY, 0, 0x30000000, 14},
       "allocateMmsMemory: couldn't allocate 4096 bytes.\n"},
      {"a region outside the arena",
       {MMS_REGION_REPLY, 0, 0x1000, kMmsGranted},
       "allocateMmsMemory: couldn't allocate 4096 bytes.\n"},
      {"a short reply", {MMS_REGION_REPLY, 0}, "allocateMmsMemory: couldn't allocate 4096 bytes.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run([&] {
      std::vector<uint32_t> reply = c.reply;
      std::optional<FakeService> mms;
      // Built in place because its process holds the object's address. With an empty reply the
      // optional stays empty and nothing answers to the name "ose_mms".
      if (!reply.empty()) mms.emplace("ose_mms", [reply](ose::SIGNAL*&, ose::PROCESS from) { answer(from, reply); });
      EXPECT_EQ(allocateMmsMemory(4096, nullptr, "r", 0, 0), nullptr);
      EXPECT_TRUE(has_line(c.line)) << ring_text();
    });
  }
}

// A grant that comes after the caller stopped waiting goes back to the
// service; one in time is the caller's. Either way nothing stays behind.
TEST_F(Regions, AGrantAfterTheWaitIsGivenBack) {
  // The values sit around the limit: 1999 must be in time and 2001 must be late. At exactly 2000
  // the order of the two events decides, so both outcomes are accepted below.
  for (ose::OSTIME delay : {1999u, 2000u, 2001u, 2500u, 60000u}) {
    SCOPED_TRACE(delay);
    run([&] {
      void* memory = ose::arena::alloc_pages(4096);
      FakeService mms("ose_mms", grants(memory, delay));
      ose::OSTICK start = ose::get_ticks();
      void* region = allocateMmsMemory(4096, nullptr, "late", 0, 0);
      EXPECT_LE(ose::get_ticks() - start, 2000u) << "the caller waits at most 2000 ms";
      ose::delay(delay + 10);
      auto released = mms.of(MMS_RELEASE_REQUEST);
      if (region) {
        EXPECT_LT(delay, 2001u);
        EXPECT_EQ(region, memory);
        EXPECT_TRUE(released.empty());
      } else {
        EXPECT_GE(delay, 2000u);
        EXPECT_TRUE(has_line("allocateMmsMemory: timeout while waiting for MMS.\n"));
        ASSERT_EQ(released.size(), 1u) << "the late grant goes back";
        EXPECT_EQ(released[0][1], ose::toWord32(memory));
      }
      // A timeout of 0 only polls the queue. A grant left there could be mistaken for the answer
      // to a later request.
      EXPECT_EQ(ose::receive_w_tmo(0, Sel{MMS_REGION_REPLY}), nullptr) << "no grant left in the caller's queue";
      // The relay that passes a grant on is a process named "mms_grant". Only the caller's own
      // block is searched for it.
      for (ose::PROCESS pid : ose::get_pid_list(ose::get_bid(ose::current_process())))
        EXPECT_NE(ose::get_pcb(pid)->name, "mms_grant") << "the relay has ended";
    });
  }
}

TEST_F(Regions, AGrantForADeadCallerIsGivenBack) {
  run([&] {
    void* memory = ose::arena::alloc_pages(4096);
    // The caller is killed at 100 ms, the grant goes out at 500 ms and the check follows at 1100
    // ms. The caller has not timed out by then, so this covers its death during the wait and not a
    // late grant.
    FakeService mms("ose_mms", grants(memory, 500));
    ose::PROCESS caller = spawn_here("caller", [] { allocateMmsMemory(4096, nullptr, "orphan", 0, 0); });
    ose::delay(100);
    ose::kill_proc(caller);
    ose::delay(1000);
    ASSERT_EQ(mms.of(MMS_RELEASE_REQUEST).size(), 1u);
    EXPECT_EQ(mms.of(MMS_RELEASE_REQUEST)[0][1], ose::toWord32(memory));
  });
}

TEST_F(Regions, AServiceThatDiesUnansweringEndsTheWait) {
  run([&] {
    // The service kills itself from within its answer, so no reply is sent and the caller must
    // notice the death. It reports this with the same line as a real timeout, though hardly any
    // time has passed.
    FakeService mms("ose_mms", [](ose::SIGNAL*&, ose::PROCESS) { ose::kill_proc(ose::current_process()); });
    ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(allocateMmsMemory(4096, nullptr, "r", 0, 0), nullptr);
    EXPECT_LT(ose::get_ticks() - start, 10u) << "no need to wait the 2000 ms";
    EXPECT_TRUE(has_line("allocateMmsMemory: timeout while waiting for MMS.\n"));
  });
}

// Returns true only for a lack of kernel space raised by the system and not by a user call. For
// all other errors the result is 0, which leaves them unhandled.
ose::OSADDRESS lives_without_os_heap(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE) {
  return !user_called && ecode == ose::OSE_ENO_KERN_SPACE;
}

// A request made while the OS heap has no room for its relay (a caller that
// lives with that, as a module's control process does) gives null at once,
// saying why, instead of waiting out the 2000 ms for an answer that cannot
// come; once the room is back a request is granted.
TEST_F(Regions, ARequestWithoutRoomForItsRelayGivesNullAtOnce) {
  run([&] {
    void* memory = ose::arena::alloc_pages(4096);
    FakeService mms("ose_mms", grants(memory));
    ose::create_error_handler(ose::current_process(), lives_without_os_heap, 0);
    {
      // Holds the OS heap until the closing brace. The request after the block therefore finds
      // room again and is granted.
      ose::test::ArenaTaken arena(0);
      ose::OSTICK start = ose::get_ticks();
      EXPECT_EQ(allocateMmsMemory(4096, nullptr, "r", 0, 0), nullptr);
      EXPECT_LT(ose::get_ticks() - start, 10u) << "no wait for an answer";
    }
    EXPECT_TRUE(has_line("allocateMmsMemory: no OS heap for the request's relay.\n")) << ring_text();
    EXPECT_FALSE(has_line("timeout while waiting")) << ring_text();
    // The request was not even sent. A grant without a relay would have nobody to give it back.
    EXPECT_TRUE(mms.got.empty());
    EXPECT_EQ(allocateMmsMemory(4096, nullptr, "r", 0, 0), memory);
  });
}

TEST_F(Regions, FreeingWithoutServiceOrWithARefusal) {
  run([&] {
    void* memory = ose::arena::alloc_pages(4096);
    freeMmsMemory(memory, 0);
    EXPECT_TRUE(has_line("freeMmsMemory: Couldn't find MMS.\n"));
    FakeService cleanup("mms_cleanup", ignores());
    FakeService mms("ose_mms", [](ose::SIGNAL*& request, ose::PROCESS from) {
      // Any status other than 0 is a refusal; 3 is just an example.
      if (ose::get32(request, 0) == MMS_RELEASE_REQUEST) answer(from, {MMS_RELEASE_REPLY, 3});
    });
    freeMmsMemory(memory, 0);
    EXPECT_TRUE(has_line(cannot_free(memory)));
    settle();
    EXPECT_TRUE(cleanup.got.empty()) << "without an owner nothing is cancelled";
    // The release is refused again, yet the cancellation still goes out: with an owner given, it
    // does not depend on the service's status.
    freeMmsMemory(memory, 0x1234);
    settle();
    ASSERT_EQ(cleanup.of(MMS_CLEANUP_CANCEL).size(), 1u);
    EXPECT_EQ(cleanup.of(MMS_CLEANUP_CANCEL)[0],
              (std::vector<uint32_t>{MMS_CLEANUP_CANCEL, ose::toWord32(memory), 0x1234}));

    // The old service must be gone before another takes the same name, or the lookup could still
    // find the one that refuses.
    ose::kill_proc(mms.pid);
    FakeService silent("ose_mms", ignores());
    ose::OSTICK start = ose::get_ticks();
    freeMmsMemory(memory, 0);
    EXPECT_EQ(ose::get_ticks() - start, 2000u);
    EXPECT_TRUE(has_line("freeMmsMemory: timeout while waiting for MMS.\n"));
  });
}

TEST_F(Regions, TheFreeMemory) {
  run([&] {
    ose::PROCESS me = ose::current_process();
    // The starter uses the test's locals by reference. Its signal is the last thing it does, and
    // the take() at the end waits for it, so the locals outlive their use.
    spawn_here("starter", [&] {
      ose::delay(3000);
      start_memory_service(table);
      send_new(0x7E00, me);
    });
    ose::OSTICK start = ose::get_ticks();
    uint32_t free_bytes = get_mms_free();
    EXPECT_GE(ose::get_ticks() - start, 3000u) << "waits for the service to exist";
    EXPECT_GT(free_bytes, 0u);
    take(0x7E00);
  });
}

TEST_F(Regions, TheFreeMemoryFromAServiceThatRefusesDiesOrReportsBit31) {
  run([&] {
    // The service reads these by reference at each request, so changing them between calls changes
    // its next answer.
    uint32_t status = 5, value = 1234;
    bool die = false;
    FakeService first("ose_mms", [&](ose::SIGNAL*&, ose::PROCESS from) {
      // Killing the current process does not return, so the answer below is not sent in this case.
      if (die) ose::kill_proc(ose::current_process());
      answer(from, {MMS_FREE_REPLY, status, 0, value});
    });
    EXPECT_EQ(get_mms_free(), 0u) << "an invalid answer";
    status = 0;
    EXPECT_EQ(get_mms_free(), 1234u);
    die = true;
    EXPECT_EQ(get_mms_free(), 0u) << "the service died";
    FakeService second("ose_mms", [&](ose::SIGNAL*&, ose::PROCESS from) {
      answer(from, {MMS_FREE_REPLY, 0, 0, 0x80000010});
    });
    uint32_t got = 0;
    // Asked from a process of its own, because bit 31 stops the caller: called directly, the test
    // itself would stop with nobody to start it again.
    ose::PROCESS asker = spawn_here("asker", [&] { got = get_mms_free(); });
    settle();
    EXPECT_EQ(ose::get_pcb(asker)->status, ose::ProcStatus::stopped) << "bit 31 stops the caller";
    ose::start(asker);
    settle();
    EXPECT_EQ(got, 0x80000010u) << "found the successor, and went on when started";
  });
}

// A domain reply: +8 the domain, +12 its name, +44 in use, +48 locks, +52 the
// count, then the entries {address, size, name, reserved, access, type, cache}.
struct Entry {
  // In the signal an entry takes 56 bytes: address and size (8), a name field of 32, and the last
  // four words (16).
  uint32_t address, size;
  const char* name;
  uint32_t reserved, access, type, cache;
};

void domain_reply(ose::PROCESS to, uint32_t domain, const char* name, const std::vector<Entry>& entries,
                  uint32_t count) {
  ose::SIGNAL* d = ose::alloc(ose::OSBUFSIZE(56 + 56 * entries.size()), MMS_DOMAIN_REPLY);
  // Clears all that follows the signal number: the rest of the 56-byte header is 52 bytes, plus
  // the entries. The status at +4 thus stays 0, which tells a domain from the closing reply.
  std::memset(reinterpret_cast<uint8_t*>(d) + 4, 0, 52 + 56 * entries.size());
  ose::put32(d, 8, domain);
  ose::put_text(d, 12, 32, name);
  ose::put32(d, 44, 1);
  ose::put32(d, 48, 2);
  // Taken from the caller and not from entries.size(), so that a test can claim more entries than
  // the signal holds.
  ose::put32(d, 52, count);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries start right after the header: the third one (i = 2) lies at 56 + 112 = 168.
    size_t e = 56 + 56 * i;
    const Entry& r = entries[i];
    ose::put32(d, e, r.address);
    ose::put32(d, e + 4, r.size);
    ose::put_text(d, e + 8, 32, r.name);
    ose::put32(d, e + 40, r.reserved);
    ose::put32(d, e + 44, r.access);
    ose::put32(d, e + 48, r.type);
    ose::put32(d, e + 52, r.cache);
  }
  ose::send(&d, to);
}

// The access value is two pairs of bits, supervisor above user, with 0 for none, 2 for read only
// and 3 for read and write. So 14 (binary 1110) is listed as s_rw/u_ro, and 11 (1011) as
// s_ro/u_rw.
const std::vector<Entry> kCodeDomain = {
    {0x100000, 0x1000, "exception-area", 1, 10, 1, 0},
    {0x200000, 0x80000, "ro", 0, 14, 1, 1},
    {0x300000, 0x40000, "dram-code", 0, 11, 1, 2},
    {0x400000, 0x10000, "rw", 0, 15, 1, 0},
};
// The last entry has the same access, type and cache as "Kernel Pool Extension" but is left out of
// the data list, so the name decides which regions are listed.
const std::vector<Entry> kDataDomain = {
    {0x500000, 0x2000, "pool-main", 0, 3, 2, 2},
    {0x600000, 0x3000, "Kernel Pool Extension", 0, 15, 1, 0},
    {0x700000, 0x1000, "dram-data", 0, 0, 1, 0},
    {0x800000, 0x1000, "other", 0, 15, 1, 0},
};

// A service that lists two domains; `claimed` inflates the second domain's
// count beyond what its signal holds.
FakeService::Answer lists_domains(uint32_t claimed = 4, uint32_t end_status = kMmsDomainsEnd) {
  return [=](ose::SIGNAL*& request, ose::PROCESS from) {
    ose::SIGSELECT number = ose::get32(request, 0);
    if (number == MMS_DOMAINS_REQUEST) {
      domain_reply(from, 7, "sys", kCodeDomain, 4);
      domain_reply(from, 9, "apps", kDataDomain, claimed);
      // A reply of just number and status closes the list. Any status other than kMmsDomainsEnd is
      // reported as a failure.
      answer(from, {MMS_DOMAIN_REPLY, end_status});
    } else if (number == MMS_CODE_ACCESS_ON || number == MMS_CODE_ACCESS_OFF) {
      // The reply to a code access request has the number that follows the request's own.
      answer(from, {number + 1});
    }
  };
}

TEST_F(Regions, TheDomainListAsTextAndLists) {
  run([&] {
    FakeService mms("ose_mms", lists_domains(1000));  // the count claims more than the signal holds
    char text[4096];
    // This local `table` hides the fixture's member of the same name. It takes three words per
    // code region: domain, address, access.
    uint32_t code[400] = {}, data[400] = {}, table[kCodeRegionWords] = {};
    dumpDomList(text, sizeof text, code, data, table, mms.pid);
    EXPECT_EQ(std::string(text),
              "\nDomain and Region List\n"
              "domain   used lock name\n"
              "00000007 used    2 sys\n"
              "    address      size res access    type ca name\n"
              "    00100000     1000 res s_ro/u_ro ram  cb exception-area\n"
              "    00200000    80000     s_rw/u_ro ram  wt ro\n"
              "    00300000    40000     s_ro/u_rw ram  in dram-code\n"
              "    00400000    10000     s_rw/u_rw ram  cb rw\n"
              "domain   used lock name\n"
              "00000009 used    2 apps\n"
              "    address      size res access    type ca name\n"
              "    00500000     2000     s_na/u_rw io   in pool-main\n"
              "    00600000     3000     s_rw/u_rw ram  cb Kernel Pool Extension\n"
              "    00700000     1000     s_na/u_na ram  cb dram-data\n"
              "    00800000     1000     s_rw/u_rw ram  cb other\n");
    // Pairs of start and end, the end being the first address past the region: 0x200000 + 0x80000
    // = 0x280000. A 0 closes the list.
    EXPECT_EQ(std::vector<uint32_t>(code, code + 7),
              (std::vector<uint32_t>{0x100000, 0x101000, 0x200000, 0x280000, 0x300000, 0x340000, 0}));
    // "rw" comes from the first domain but counts as data, so its pair stands first.
    EXPECT_EQ(
        std::vector<uint32_t>(data, data + 9),
        (std::vector<uint32_t>{0x400000, 0x410000, 0x500000, 0x502000, 0x600000, 0x603000, 0x700000, 0x701000, 0}));
    EXPECT_EQ(std::vector<uint32_t>(table, table + 10),
              (std::vector<uint32_t>{7, 0x100000, 10, 7, 0x200000, 14, 7, 0x300000, 11, 0}));
  });
}

TEST_F(Regions, TheDomainListInASmallBufferAndAFailure) {
  run([&] {
    FakeService mms("ose_mms", lists_domains(4, 7));
    char text[10];
    uint32_t code[400] = {};
    dumpDomList(text, sizeof text, code, nullptr, nullptr, mms.pid);
    // Of the 10 bytes one goes to the terminator, which leaves 9 characters of the text, the
    // leading newline included.
    EXPECT_STREQ(text, "\nDomain a");
    EXPECT_EQ(code[5], 0x340000u) << "the lists fill all the same";
    EXPECT_TRUE(has_line("MMS list segments failed, error code 7.\n"));
    dumpDomList(nullptr, 0, nullptr, nullptr, nullptr, mms.pid);  // writes nothing anywhere
  });
}

TEST_F(Regions, TheRealServiceListsItsRegions) {
  run([&] {
    start_services();
    // The name matters: "dram-code" is one of those that put a region in the code list.
    void* region = allocateMmsMemory(8192, nullptr, "dram-code", 0, 0);
    ose::PROCESS mms = 0;
    ASSERT_TRUE(ose::hunt("ose_mms", 0, &mms, nullptr));
    char text[1024];
    uint32_t code[400] = {};
    dumpDomList(text, sizeof text, code, nullptr, nullptr, mms);
    EXPECT_NE(std::string(text).find(" dram-code\n"), std::string::npos) << text;
    EXPECT_EQ(code[0], ose::toWord32(region));
    EXPECT_EQ(code[1], ose::toWord32(region) + 8192);
  });
}

TEST_F(Regions, CodeRegionAccessPerCardOnlyWhenChangedOrForced) {
  run([&] {
    FakeService here("ose_mms", lists_domains());
    TestCard card2 = start_card(2, false);
    FakeService there("ose_mms", lists_domains(), card2.block);
    // One table per slot, laid end to end. All zeros match no listed region, so the first call
    // sees a change in each slot that has a service.
    std::vector<uint32_t> tables(3 * kCodeRegionWords, 0);
    auto sent = [&](const FakeService& s) {
      return s.of(MMS_CODE_ACCESS_ON).size() + s.of(MMS_CODE_ACCESS_OFF).size();
    };
    changeCodeRegionAccess(1, tables.data(), 3, 0);  // slots 0 and 2; slot 1 has no service
    ASSERT_EQ(here.of(MMS_CODE_ACCESS_ON).size(), 1u) << "from the third code region on";
    EXPECT_EQ(here.of(MMS_CODE_ACCESS_ON)[0], (std::vector<uint32_t>{MMS_CODE_ACCESS_ON, 7, 0x300000}));
    EXPECT_EQ(sent(there), 1u);
    // Slot 2's part starts at 2 * kCodeRegionWords, and word 6 there is the domain of its third
    // code region.
    EXPECT_EQ(tables[2 * kCodeRegionWords + 6], 7u) << "each slot keeps its table";

    // The mode differs from the first call, but only a change in the listed regions counts, so
    // nothing goes out until the last argument forces it.
    changeCodeRegionAccess(0, tables.data(), 3, 0);
    EXPECT_EQ(sent(here), 1u) << "unchanged: nothing sent";
    changeCodeRegionAccess(0, tables.data(), 3, 1);
    ASSERT_EQ(here.of(MMS_CODE_ACCESS_OFF).size(), 1u) << "forced";
    EXPECT_EQ(sent(there), 2u);
  });
}

TEST_F(Regions, TheAccessModeGoesToTheCleanupOfSlotZeroOnly) {
  run([&] {
    FakeService cleanup("mms_cleanup",
                        [](ose::SIGNAL*&, ose::PROCESS from) { answer(from, {MMS_CLEANUP_ACCESS_MODE_REPLY}); });
    updateMmsCodeRegionAccess(3);
    ASSERT_EQ(cleanup.got.size(), 1u);
    // The mode travels in the top byte of the word: 3 becomes 0x03000000.
    EXPECT_EQ(cleanup.got[0], (std::vector<uint32_t>{MMS_CLEANUP_ACCESS_MODE, 0x03000000}));
  });
  run([&] {
    TestCard card2 = start_card(2, false);
    FakeService cleanup("mms_cleanup", ignores(), card2.block);
    run_on(card2, [] { updateMmsCodeRegionAccess(3); });
    // Without this wait an empty record would prove nothing, as a signal could still be on its
    // way.
    settle();
    EXPECT_TRUE(cleanup.got.empty()) << "not on slot 2";
  });
}

}  // namespace
}  // namespace utils::test
