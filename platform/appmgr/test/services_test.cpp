// The name server and the memory services, driven by their signals on a
// standalone kernel.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "appmgr/memory_service.h"
#include "appmgr/name_server.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace appmgr {
namespace {

// Each call runs its body on a kernel of its own, so processes and published names don't carry
// over between tests. The system name matches the "box" that the tests give to NameRegistry.
int in_kernel(std::function<void()> body) {
  ose::KernelConfig config;
  config.name = "test";
  config.virtual_clock = true;
  config.system_name = "box";
  return ose::run(config, "test", std::move(body));
}

// Waits up to a second for one signal number in the calling process's own queue. Null means that
// it never came.
ose::SIGNAL* wait_for(ose::SIGSELECT number) {
  // The first element is the count of signal numbers that follow it.
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive_w_tmo(1000, sel);
}

// `at` is the byte offset of the text in the signal: 4 right after the number, 8 when another word
// comes between. The size includes the closing null, so 19 characters at offset 4 take 24 bytes.
// The process that runs this is the sender, and so receives the answer.
void send_text(ose::SIGSELECT number, size_t at, const std::string& text, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(at + text.size() + 1), number);
  std::memcpy(reinterpret_cast<char*>(sig) + at, text.c_str(), text.size() + 1);
  ose::send(&sig, to);
}

// Returns a copy, which stays valid after the signal is freed.
std::string text(ose::SIGNAL* sig, size_t at) { return reinterpret_cast<const char*>(sig) + at; }

// A process that does what it is told, in its own name.
struct Actor {
  // The process's body captures `this`, so an Actor must stay at its address while its process
  // runs.
  explicit Actor(const char* name, ose::PROCESS block = 0) {
    pid = ose::create_process(
        ose::OS_PRI_PROC, name,
        [this] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            // Signal 0x1 is the private cue from run(). It is consumed here and never reaches
            // `got`.
            if (ose::get32(sig, 0) == 0x1) {
              ose::free_buf(&sig);
              // Runs in the actor's process, so what it sends comes from the actor and the answers
              // return to this loop.
              work();
            } else {
              // The signal is kept, not freed, until take() hands it to a test.
              got.push_back(sig);
            }
          }
        },
        0, 10, 0, block, nullptr, 0, 0);
    // Started last, when `work` and `got` are already constructed.
    ose::start(pid);
  }
  // Only queues the work and returns. The test must give up the processor, here by ose::delay,
  // before it looks for results. `work` is a single slot: a second run() before the first was
  // served would replace it, and the new work would then run twice.
  void run(std::function<void()> w) {
    work = std::move(w);
    ose::SIGNAL* go = ose::alloc(4, 0x1);
    ose::send(&go, pid);
  }
  // Removes and returns the oldest collected signal with this number. It doesn't wait: null means
  // that none has arrived so far.
  ose::SIGNAL* take(ose::SIGSELECT number) {
    for (auto it = got.begin(); it != got.end(); ++it)
      if (ose::get32(*it, 0) == number) {
        ose::SIGNAL* s = *it;
        got.erase(it);
        // The actor's process received the buffer, so the caller has to become its owner before it
        // can free it.
        ose::restore(s);
        // Returning at once matters, because erase() has invalidated the iterator.
        return s;
      }
    return nullptr;
  }
  ose::PROCESS pid;
  std::function<void()> work;
  std::vector<ose::SIGNAL*> got;
};

TEST(NameServer, PublishSubscribeAndTheHoldersDeath) {
  in_kernel([] {
    NameRegistry registry("box");
    ose::PROCESS ns = start_name_server(registry);
    Actor holder("eventMgr:255.0");
    Actor subscriber("sub");
    // Published from the holder's own process, since the server ties a name to the sender.
    holder.run([&] { send_text(0x7B70, 4, "eventMgrService-box", ns); });
    ose::delay(1);
    ose::SIGNAL* added_reply = holder.take(0x7B71);
    ASSERT_NE(added_reply, nullptr);
    // The word at 4 is the status, with 0 for success, and the name follows at 8.
    EXPECT_EQ(ose::get32(added_reply, 4), 0u);
    EXPECT_EQ(text(added_reply, 8), "eventMgrService-box");
    ose::free_buf(&added_reply);

    subscriber.run([&] { send_text(0x7B78, 8, "eventMgrService-box", ns); });
    ose::delay(1);
    ose::SIGNAL* reply = subscriber.take(0x7B7A);
    ASSERT_NE(reply, nullptr);
    // The server's number for this subscription. Later notices carry it, and a cancel request
    // names it.
    uint32_t id = ose::get32(reply, 4);
    EXPECT_EQ(text(reply, 12), "eventMgrService-box");
    ose::free_buf(&reply);
    ose::SIGNAL* added = subscriber.take(0x7B7B);
    ASSERT_NE(added, nullptr) << "a name already held is told at once";
    EXPECT_EQ(ose::get32(added, 4), id);
    // Two strings follow a 16-byte head. The words at 8 and 12 are their offsets counted from byte
    // 16: first the holder's path, then the published name.
    EXPECT_EQ(text(added, 16 + ose::get32(added, 8)), "eventMgr:255.0");
    EXPECT_EQ(text(added, 16 + ose::get32(added, 12)), "eventMgrService-box");
    ose::free_buf(&added);

    // Asked by the test process itself, so the answer lands in its own queue and is read with
    // wait_for, not with take.
    send_text(0x7B76, 8, "eventMgrService-box", ns);
    ose::SIGNAL* found = wait_for(0x7B77);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ose::get32(found, 4), holder.pid);
    ose::free_buf(&found);

    // The holder never withdraws the name, so the notice below can only come from its death.
    ose::kill_proc(holder.pid);
    ose::delay(1);
    ose::SIGNAL* removed = subscriber.take(0x7B7C);
    ASSERT_NE(removed, nullptr) << "the holder's death withdraws its names";
    EXPECT_EQ(ose::get32(removed, 4), id);
    ose::free_buf(&removed);
    send_text(0x7B76, 8, "eventMgrService-box", ns);
    found = wait_for(0x7B77);
    // The server still answers for a name that nobody holds, with process 0.
    EXPECT_EQ(ose::get32(found, 4), 0u);
    ose::free_buf(&found);
  });
}

TEST(NameServer, PathsFromAnotherCardAndARestart) {
  in_kernel([] {
    NameRegistry registry("box");
    ose::PROCESS ns = start_name_server(registry);
    ose::PROCESS card2 = ose::create_block("card2", 0, false, 0, false);
    // Puts the block on card 2. Processes in it are then reported with the prefix "box_2/", made
    // of the system name and the card.
    ose::set_block_card(card2, 2);
    Actor holder("CAIRNBroker:255.0", card2);
    holder.run([&] { send_text(0x7B70, 4, "CAIRNBroker-box", ns); });
    Actor subscriber("sub");
    subscriber.run([&] { send_text(0x7B78, 8, "CAIRNBroker-box", ns); });
    ose::delay(1);
    ose::SIGNAL* added = subscriber.take(0x7B7B);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(text(added, 16 + ose::get32(added, 8)), "box_2/CAIRNBroker:255.0");
    ose::free_buf(&added);

    // Cancelled, the subscription hears nothing more.
    ose::SIGNAL* reply = subscriber.take(0x7B7A);
    uint32_t id = ose::get32(reply, 4);
    ose::free_buf(&reply);
    subscriber.run([&] {
      ose::SIGNAL* cancel = ose::alloc(8, 0x7B7F);
      ose::put32(cancel, 4, id);
      ose::send(&cancel, ns);
    });
    ose::delay(1);
    ose::SIGNAL* cancelled = subscriber.take(0x7B80);
    ASSERT_NE(cancelled, nullptr);
    ose::free_buf(&cancelled);
    // Withdraws the name explicitly while the holder lives. An active subscription would be told
    // of it with 0x7B7C.
    holder.run([&] { send_text(0x7B72, 4, "CAIRNBroker-box", ns); });
    ose::delay(1);
    EXPECT_EQ(subscriber.take(0x7B7C), nullptr);

    // A new server after the old one was killed knows nothing of it.
    holder.run([&] { send_text(0x7B70, 4, "CAIRNBroker-box", ns); });
    ose::delay(1);
    ose::kill_proc(ns);
    // The same registry object is passed on and the holder is still alive, so the 0 found below
    // shows that a starting server drops the earlier entries.
    ose::PROCESS again = start_name_server(registry);
    send_text(0x7B76, 8, "CAIRNBroker-box", again);
    ose::SIGNAL* found = wait_for(0x7B77);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ose::get32(found, 4), 0u);
    ose::free_buf(&found);
  });
}

TEST(NameServer, ShortAndNamelessRequestsAreRefused) {
  in_kernel([] {
    NameRegistry registry("box");
    ose::PROCESS ns = start_name_server(registry);
    // The signal ends right after its number, so there is no byte at offset 4 where the name
    // should begin.
    ose::SIGNAL* empty = ose::alloc(4, 0x7B70);  // no name at all
    ose::send(&empty, ns);
    ose::SIGNAL* reply = wait_for(0x7B71);
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(ose::get32(reply, 4), 0u);
    ose::free_buf(&reply);
    EXPECT_TRUE(registry.holders.empty());
  });
}

TEST(MemoryService, RegionsAreGrantedListedAndReturned) {
  in_kernel([] {
    RegionTable table;
    ose::PROCESS mms = start_memory_service(table);
    // 68 bytes: the number, then 64 bytes cleared so that the unset fields are 0. The size goes at
    // 16, a word that the grant echoes at 20, and a 32-byte name field at 36, which ends the
    // signal.
    ose::SIGNAL* ask = ose::alloc(68, 0x77EE);
    std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, 64);
    ose::put32(ask, 16, 10000);
    ose::put32(ask, 20, 15);
    ose::put_text(ask, 36, 32, "vazi_heap");
    ose::send(&ask, mms);
    ose::SIGNAL* grant = wait_for(0x77EF);
    ASSERT_NE(grant, nullptr);
    EXPECT_EQ(ose::get32(grant, 4), 0u);
    EXPECT_EQ(ose::get32(grant, 12), 15u);
    uint32_t region = ose::get32(grant, 8);
    ose::free_buf(&grant);
    // 10000 bytes need three pages of 4096, hence 12288.
    ASSERT_TRUE(ose::arena::contains(ose::fromWord32(region), 12288));
    std::memset(ose::fromWord32(region), 0xAB, 12288);  // page-rounded: 12288 bytes are ours

    ose::SIGNAL* list = ose::alloc(4, 0x77FE);
    ose::send(&list, mms);
    ose::SIGNAL* domain = wait_for(0x77FF);
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(ose::get32(domain, 4), 0u);
    // The region count is at 52 and the first record starts at 56 with its address, size and name.
    ASSERT_EQ(ose::get32(domain, 52), 1u);
    EXPECT_EQ(ose::get32(domain, 56), region);
    EXPECT_EQ(ose::get32(domain, 60), 12288u);
    EXPECT_EQ(text(domain, 64), "vazi_heap");
    ose::free_buf(&domain);
    ose::SIGNAL* end = wait_for(0x77FF);
    // A last answer with 1 at offset 4 closes the list. It has to be read too, or it would be left
    // in the queue for the next wait on this number.
    EXPECT_EQ(ose::get32(end, 4), 1u);
    ose::free_buf(&end);

    // The same release is sent twice. The first answers 0, and the second answers 1 because the
    // region is no longer in the table.
    for (uint32_t expected : {0u, 1u}) {  // released, then unknown
      ose::SIGNAL* release = ose::alloc(8, 0x77F6);
      ose::put32(release, 4, region);
      ose::send(&release, mms);
      ose::SIGNAL* done = wait_for(0x77F7);
      EXPECT_EQ(ose::get32(done, 4), expected);
      ose::free_buf(&done);
    }
    EXPECT_TRUE(table.regions.empty());

    ose::SIGNAL* bad = ose::alloc(20, 0x77EE);  // too short to be a request
    ose::send(&bad, mms);
    ose::SIGNAL* refused = wait_for(0x77EF);
    EXPECT_NE(ose::get32(refused, 4), 0u);
    ose::free_buf(&refused);
  });
}

// A request for a fixed address records memory the asker holds itself: it
// is listed, its release only forgets it (the pages stay the asker's), it
// may not reach into memory the service gave, and a record it overlaps is
// of memory that went with its owner. The owner's death drops its own
// record, never a later one at the same address.
TEST(MemoryService, AFixedAddressRecordsTheAskersOwnMemory) {
  in_kernel([] {
    RegionTable table;
    ose::PROCESS mms = start_memory_service(table);
    start_memory_cleanup(table);
    ose::PROCESS cleanup = 0;
    ASSERT_TRUE(ose::hunt("mms_cleanup", 0, &cleanup, nullptr));
    // Pages the test takes from the arena itself, without the service. It must also free them
    // itself at the end.
    auto* own = static_cast<uint8_t*>(ose::arena::alloc_pages(3 * 4096));
    const uint32_t at = ose::toWord32(own);
    // Requests a fixed address and returns the address granted, or 0 if the request was refused or
    // not answered.
    const auto ask = [&](uint32_t address, uint32_t bytes, const char* name) {
      ose::SIGNAL* request = ose::alloc(68, 0x77EE);
      std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, 64);
      // A 1 here goes with the address in the next word. The ordinary request leaves both at 0 and
      // lets the service choose.
      ose::put32(request, 8, 1);
      ose::put32(request, 12, address);
      ose::put32(request, 16, bytes);
      ose::put_text(request, 36, 32, name);
      ose::send(&request, mms);
      ose::SIGNAL* grant = wait_for(0x77EF);
      const uint32_t given = grant && ose::get32(grant, 4) == 0 ? ose::get32(grant, 8) : 0;
      if (grant) ose::free_buf(&grant);
      return given;
    };
    // Tells the cleanup process whose death should drop the region.
    const auto owned_by = [&](uint32_t region, ose::PROCESS owner) {
      ose::SIGNAL* reg = ose::alloc(12, 0x1C01);
      ose::put32(reg, 4, region);
      ose::put32(reg, 8, owner);
      ose::send(&reg, cleanup);
    };
    // A process that waits for a signal nobody sends, so it lives until a test kills it.
    const auto idle = [] {
      ose::PROCESS p = ose::create_process(
          ose::OS_PRI_PROC, "owner", [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
      ose::start(p);
      return p;
    };
    EXPECT_EQ(ask(at, 3 * 4096, "pool.corral@0x1"), at);
    ASSERT_EQ(table.regions.count(at), 1u);
    EXPECT_TRUE(table.regions.at(at).recorded);
    EXPECT_EQ(table.regions.at(at).name, "pool.corral@0x1");
    // One byte past a page boundary is refused.
    EXPECT_EQ(ask(at + 1, 4096, "unaligned"), 0u);

    ose::SIGNAL* release = ose::alloc(8, 0x77F6);
    ose::put32(release, 4, at);
    ose::send(&release, mms);
    ose::SIGNAL* done = wait_for(0x77F7);
    EXPECT_EQ(ose::get32(done, 4), 0u);
    ose::free_buf(&done);
    EXPECT_TRUE(table.regions.empty());
    std::memset(own, 0xAB, 3 * 4096);  // still the asker's

    // Overlapping records of memory gone with its owner give way; memory
    // the service gave never does.
    EXPECT_EQ(ask(at + 4096, 4096, "old"), at + 4096);
    // Covers the two pages from `at`, the second of which is the page of "old". That record must
    // therefore be gone in the check below.
    EXPECT_EQ(ask(at, 2 * 4096, "new"), at);
    EXPECT_EQ(table.regions.count(at + 4096), 0u);
    void* given = ose::arena::alloc_pages(4096);
    // Entered by hand without the `recorded` mark, as memory that the service gave. A request over
    // it must fail.
    table.regions[ose::toWord32(given)] = {4096, "given", 0};
    EXPECT_EQ(ask(ose::toWord32(given), 4096, "over"), 0u);
    table.regions.erase(ose::toWord32(given));
    ose::arena::free_pages(given, 4096);

    // The first owner's death comes after the region was recorded again.
    ose::PROCESS first = idle(), second = idle();
    owned_by(at, first);
    // Lets the cleanup process take in the first owner before the region is recorded again.
    ose::delay(1);
    EXPECT_EQ(ask(at, 4096, "again"), at);
    owned_by(at, second);
    ose::delay(1);
    // The first owner's registration still names this address, but it belongs to the replaced
    // record, so the current one must survive.
    ose::kill_proc(first);
    ose::delay(1);
    EXPECT_EQ(table.regions.count(at), 1u) << "a later record stays";
    ose::kill_proc(second);
    ose::delay(1);
    EXPECT_EQ(table.regions.count(at), 0u) << "its owner's death drops it";
    ose::arena::free_pages(own, 3 * 4096);
  });
}

// A card's hardware model lies among the card's regions: listed, but no
// release request (a module's, or a stranger's) frees it under the card.
TEST(MemoryService, AHardwareRegionIsListedButNeverReleased) {
  in_kernel([] {
    RegionTable table;
    ose::PROCESS mms = start_memory_service(table);
    void* model = ose::arena::alloc_pages(8192);
    const uint32_t address = ose::toWord32(model);
    // The last field marks the region as hardware. The card is the asker's own, so the region
    // appears in its list.
    table.regions[address] = {8192, "C14Model", ose::get_card(ose::current_process()), true};
    ose::SIGNAL* list = ose::alloc(4, 0x77FE);
    ose::send(&list, mms);
    ose::SIGNAL* domain = wait_for(0x77FF);
    ASSERT_NE(domain, nullptr);
    ASSERT_EQ(ose::get32(domain, 52), 1u);
    EXPECT_EQ(ose::get32(domain, 56), address);
    EXPECT_EQ(text(domain, 64), "C14Model");
    ose::free_buf(&domain);
    ose::SIGNAL* end = wait_for(0x77FF);
    ose::free_buf(&end);
    ose::SIGNAL* release = ose::alloc(8, 0x77F6);
    ose::put32(release, 4, address);
    ose::send(&release, mms);
    ose::SIGNAL* done = wait_for(0x77F7);
    ASSERT_NE(done, nullptr);
    // The same answer as for an unknown region, so the asker can't tell the two apart.
    EXPECT_EQ(ose::get32(done, 4), 1u) << "refused";
    ose::free_buf(&done);
    EXPECT_EQ(table.regions.count(address), 1u);
    // The refusal is in the function itself, not just in the handling of the signal, so direct
    // callers meet it as well.
    EXPECT_FALSE(release_region(table, address));
    // The entry goes before its pages are freed, so the table never points at freed memory.
    table.regions.clear();
    ose::arena::free_pages(model, 8192);
  });
}

TEST(MemoryService, ARegionGoesWithItsOwner) {
  in_kernel([] {
    RegionTable table;
    start_memory_cleanup(table);
    ose::PROCESS cleanup = 0;
    ASSERT_TRUE(ose::hunt("mms_cleanup", 0, &cleanup, nullptr));
    void* kept = ose::arena::alloc_pages(4096);
    void* dropped = ose::arena::alloc_pages(4096);
    // The regions are put straight into the table because this test runs only the cleanup process
    // and not the service that grants them.
    table.regions[ose::toWord32(kept)] = {4096, "kept", 0};
    table.regions[ose::toWord32(dropped)] = {4096, "dropped", 0};
    ose::PROCESS owner = ose::create_process(
        ose::OS_PRI_PROC, "owner", [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(owner);
    for (void* r : {kept, dropped}) {
      ose::SIGNAL* reg = ose::alloc(12, 0x1C01);
      ose::put32(reg, 4, ose::toWord32(r));
      ose::put32(reg, 8, owner);
      ose::send(&reg, cleanup);
    }
    // Takes back the registration of `kept` alone. It is sent after both registrations and before
    // the owner dies, so only `dropped` is still tied to the owner.
    ose::SIGNAL* cancel = ose::alloc(12, 0x1C02);
    ose::put32(cancel, 4, ose::toWord32(kept));
    ose::put32(cancel, 8, owner);
    ose::send(&cancel, cleanup);
    // The cleanup process must have handled the three signals before the owner is killed.
    ose::delay(1);
    ose::kill_proc(owner);
    ose::delay(1);
    EXPECT_EQ(table.regions.count(ose::toWord32(kept)), 1u);
    EXPECT_EQ(table.regions.count(ose::toWord32(dropped)), 0u);

    // An answer is all that is checked here. It also shows that the cleanup process goes on
    // serving after an owner's death.
    ose::SIGNAL* mode = ose::alloc(8, 0x1C03);
    ose::send(&mode, cleanup);
    ose::SIGNAL* reply = wait_for(0x1C04);
    EXPECT_NE(reply, nullptr);
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace appmgr
