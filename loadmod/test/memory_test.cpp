// The heaps on the kernel: block layout and merging, growth through the
// control process, memory clients that return or keep their blocks at a
// process's death, pool regions freed after their pool, heap errors, running
// out of memory, the heap lock, debug records and the pool allocator.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "appmgr/memory_service.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "loadmod/lmdef.h"
#include "loadmod/heap_service.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "runtime_fixture.h"

namespace loadmod::test {
namespace {

// The free blocks of a heap, smallest bins first and each bin in list order:
// their sizes.
std::vector<uint32_t> free_blocks(const VaziHeap* heap) {
  // Each word in `bins` heads a linked list. A free block keeps its header word at offset 0 and
  // the next block's 32-bit address at offset 4, with 0 ending the list. The low 24 bits of the
  // header are the size, and the mask drops the state bits above them.
  std::vector<uint32_t> sizes;
  for (uint32_t first : heap->bins)
    for (uint32_t b = first; b; b = ose::get32(ose::fromWord32(b), 4))
      sizes.push_back(ose::get32(ose::fromWord32(b), 0) & 0xFFFFFF);
  return sizes;
}

// Reads one 32-bit word relative to a block's data pointer. Negative offsets reach the header: -16
// is the state and size word, -4 the owner word.
uint32_t block_word(const void* data, int offset) { return ose::get32(static_cast<const uint8_t*>(data), offset); }

// The control process's heap service, as a test process: it takes the
// heap's signals and hands them to the runtime's handlers.
ose::PROCESS start_heap_service() {
  // The service runs at priority 12 and the tests' processes mostly at 16. A lower number runs
  // first, so a request from a process that ran dry is served while that process waits.
  ose::PROCESS control = spawn("vazi", 12, [] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      // The first word of a signal is its number. The handlers get the address of the pointer
      // because they take the signal over, and nothing here frees it after them.
      switch (ose::get32(sig, 0)) {
        case VAZI_HEAP_EXTEND: vazi_handle_heap_extend(&sig); break;
        case VAZI_CLIENT_REQUEST: vazi_handle_client_request(&sig); break;
        case VAZI_HEAP_USER_DIED: vazi_handle_heap_user_died(&sig); break;
        case VAZI_REGION_TICK: vazi_handle_region_tick(&sig); break;
        default: ose::free_buf(&sig);
      }
    }
  });
  // The runtime sends its heap signals to `vazi_pid`, so it has to be set before a process makes a
  // heap grow.
  vazi_pid = control;
  return control;
}

// A block of its own with a heap without regions, as the runtime gives each
// process it starts.
ose::PROCESS block_with_heap(VaziHeap** heap) {
  ose::PROCESS block = ose::create_block("app.blk", 0, false, 0, false);
  *heap = VaziHeap::create();
  // Processes in the block find their heap through the block's pointer variable `H`. The heap
  // starts with no region at all, so the first malloc in the block has to extend it.
  ose::set_envp(block, "H", reinterpret_cast<ose::OSADDRESS>(*heap));
  return block;
}

// The caller's descriptor 1 writes to `path`.
void print_to(const char* path) {
  int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT);
  // If open already returned 1 there is nothing to move, and the close would shut the very
  // descriptor that is wanted.
  if (fd != 1) {
    ose::dup2(fd, 1);
    ose::close(fd);
  }
}

TEST(Memory, BlocksSplitFromTheTopAndMergeWithFreeNeighbours) {
  in_module([] {
    uint32_t before = vazi_region_bytes();
    VaziHeap* heap = VaziHeap::create(false);
    ASSERT_TRUE(heap->add_region(8192, "t"));
    // A region gives up 32 bytes for its own use, so 8192 bytes make one free block of 8160.
    EXPECT_EQ(heap->total, 8192u - 32);
    MemoryClient* c = MemoryClient::create(heap, ose::current_process());
    void* zero = c->allocate(0);
    // The top byte 0xB2 marks an allocated block and the low 24 bits hold its size. Even a request
    // for 0 bytes gets a block, of 32 bytes.
    EXPECT_EQ(block_word(zero, -16), 0xB2000000u | 32) << "the minimal block";
    EXPECT_EQ(block_word(zero, 12), 0u) << "its last word";
    void* a = c->allocate(100);
    void* b = c->allocate(100);
    void* d = c->allocate(100);
    // Blocks are cut from the top of the free block downwards, so a later allocation lies lower.
    // 100 bytes of data and 24 of overhead are 124, rounded up to a multiple of 16: 128.
    EXPECT_EQ(static_cast<uint8_t*>(a) - static_cast<uint8_t*>(b), 128) << "taken from the top of the free block";
    EXPECT_EQ(block_word(a, -4), ose::toWord32(c)) << "the owner word";
    EXPECT_EQ(heap->used, 32u + 3 * 128);
    // From the top down the region now holds zero, a, b, d and the rest. Freeing b leaves a hole
    // between a and d, which makes two free blocks. Freeing a widens that hole, and freeing d
    // joins it to the rest.
    c->free(b);
    EXPECT_EQ(free_blocks(heap).size(), 2u) << "b alone, between two allocated blocks";
    c->free(a);
    c->free(d);
    EXPECT_EQ(free_blocks(heap), (std::vector<uint32_t>{8192 - 32 - 32})) << "all three merged into the big one";
    c->free(zero);
    EXPECT_EQ(free_blocks(heap), (std::vector<uint32_t>{8192 - 32}));
    EXPECT_EQ(heap->used, 0u);
    EXPECT_EQ(c->allocate(9000), nullptr) << "full and not extendable";
    // The client goes before the heap it was created on. All its blocks were freed above, so
    // nothing is left to return.
    c->destroy();
    delete heap;
    EXPECT_EQ(vazi_region_bytes(), before) << "the heap's region went with it";
  });
}

// A heap of one region that does not grow, and a client on it.
struct FixedHeap {
  // A constructor cannot use ASSERT_TRUE, which returns from its function, hence the EXPECT. The
  // region is added before the client exists, so the client can allocate at once.
  explicit FixedHeap(uint32_t bytes) : heap(VaziHeap::create(false)) {
    EXPECT_TRUE(heap->add_region(bytes, "t"));
    client = MemoryClient::create(heap, ose::current_process());
  }
  // Tests may leave blocks allocated, so the client is released before it is destroyed. The heap
  // goes last, because the client refers to it.
  ~FixedHeap() {
    client->release();
    client->destroy();
    delete heap;
  }
  // The destructor destroys the client and the heap, so a copy would destroy both a second time.
  FixedHeap(const FixedHeap&) = delete;
  FixedHeap& operator=(const FixedHeap&) = delete;

  // The allocated blocks' data, each of `bytes`.
  std::vector<uint8_t*> take(int n, uint32_t bytes) {
    // The blocks come back in order of allocation. On a fresh heap the first lies at the top of
    // the region and the last lowest. A failed allocation leaves a null in the list, which is why
    // callers check the last entry.
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < n; ++i) blocks.push_back(static_cast<uint8_t*>(client->allocate(bytes)));
    return blocks;
  }
  bool lies_in(const void* data, const uint8_t* block, uint32_t bytes) const {
    auto* d = static_cast<const uint8_t*>(data);
    return d >= block && d < block + bytes;
  }

  VaziHeap* heap;
  MemoryClient* client;
};

TEST(Memory, AnAllocationTakesAFreeBlockOfItsSizeAmongMany) {
  in_module([] {
    FixedHeap f(64 * 1024);
    std::vector<uint8_t*> small = f.take(100, 100);  // blocks of 128 bytes
    ASSERT_NE(small.back(), nullptr);
    uint32_t used = f.heap->used;
    // Every second block is freed so that no two free blocks touch and merge. The last one, block
    // 99, stays allocated and keeps block 98 apart from the rest of the region.
    for (size_t i = 0; i < small.size(); i += 2) f.client->free(small[i]);
    EXPECT_EQ(free_blocks(f.heap).size(), 51u) << "50 lone blocks of 128 and the rest of the region";
    void* again = f.client->allocate(100);
    EXPECT_NE(std::find(small.begin(), small.end(), again), small.end()) << "a freed block of that size, not a split";
    // 50 blocks went back and one was taken again, so 49 * 128 bytes fewer are in use than before
    // the frees.
    EXPECT_EQ(f.heap->used, used - 49 * 128);
    EXPECT_EQ(free_blocks(f.heap).size(), 50u);
  });
}

TEST(Memory, ALargerFreeBlockIsSplitAndItsRestStaysFree) {
  in_module([] {
    FixedHeap f(64 * 1024);
    // The two small blocks on either side keep `big` from merging with a neighbour when it is
    // freed, so its hole stays exactly 3024 bytes.
    uint8_t* fence0 = f.take(1, 16).front();
    uint8_t* big = f.take(1, 3000).front();  // a block of 3024 bytes
    uint8_t* fence1 = f.take(1, 16).front();
    ASSERT_NE(fence0, nullptr);
    ASSERT_NE(fence1, nullptr);
    f.client->free(big);
    void* part = f.client->allocate(2500);  // 2528 bytes: only the 3024 block fits, and the region's rest
    EXPECT_TRUE(f.lies_in(part, big - 16, 3024)) << "the smaller block that fits, from its top";
    std::vector<uint32_t> sizes = free_blocks(f.heap);
    // The split leaves 3024 - 2528 = 496 bytes, which stay in the lists as a free block of their
    // own.
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 3024u - 2528), sizes.end()) << "its rest, a free block";
  });
}

TEST(Memory, MergedNeighboursServeALargerAllocation) {
  in_module([] {
    FixedHeap f(16 * 1024);
    std::vector<uint8_t*> run = f.take(4, 1000);  // four blocks of 1024 bytes at the region's top
    uint8_t* fence = f.take(1, 16).front();
    ASSERT_NE(fence, nullptr);
    // After the four blocks and the 48-byte fence, 16384 - 32 - 4096 - 48 = 12208 bytes are free.
    // This request needs 12192 of them. The 16 bytes over are less than the smallest block, so the
    // allocation takes the whole free block and the lists end up empty.
    void* rest = f.client->allocate(16 * 1024 - 32 - 4 * 1024 - 48 - 40);  // the region's rest, all of it
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(free_blocks(f.heap), std::vector<uint32_t>{});
    for (uint8_t* b : run) f.client->free(b);
    EXPECT_EQ(free_blocks(f.heap), std::vector<uint32_t>{4 * 1024}) << "one block of the four";
    void* larger = f.client->allocate(4 * 1024 - 40);
    // `run.back()` was taken last and so lies lowest. Its header becomes the header of the merged
    // block, and the new data pointer equals the old one.
    EXPECT_EQ(larger, run.back()) << "the merged block, whole";
    EXPECT_EQ(f.client->allocate(0), nullptr) << "nothing left: exhaustion, no growth";
  });
}

TEST(Memory, TheLargestBlockFillsARegionOfItsOwn) {
  in_module([] {
    uint32_t info_list, used, total, reserved;
    // A block's size has to fit the 24 bits of its header, so the heap counts just `kMaxBlock`
    // bytes of the region, although rounding to pages makes the region larger.
    FixedHeap f(kMaxBlock + 32);  // rounded up to pages: more than the largest block holds
    EXPECT_EQ(f.heap->total, kMaxBlock) << "the block's size fits its header";
    EXPECT_EQ(free_blocks(f.heap), std::vector<uint32_t>{kMaxBlock});
    vazi_get_heap_info(f.heap, &info_list, &used, &total, &reserved);
    // 0xFE in the top byte marks a free block, against 0xB2 for an allocated one.
    EXPECT_EQ(block_word(ose::fromWord32(info_list), 0), 0xFE000000u | kMaxBlock) << "the list's head, a free block";
    // With the overhead this is 16 bytes short of the whole block. A rest that small cannot stand
    // as a block, so the allocation gets all of `kMaxBlock`.
    void* all = f.client->allocate(kMaxBlock - 40);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(block_word(all, -16), 0xB2000000u | kMaxBlock);
    EXPECT_EQ(f.heap->used, kMaxBlock);
    EXPECT_EQ(f.client->allocate(0), nullptr);
    EXPECT_EQ(f.client->allocate(kMaxBlock), nullptr) << "larger than any block";
    vazi_get_heap_info(f.heap, &info_list, &used, &total, &reserved);
    // With no free block to point to, the list address reported is that of the `bins` array
    // itself.
    EXPECT_EQ(info_list, ose::toWord32(f.heap->bins)) << "no free block: the lists' own head";
    f.client->free(all);
    EXPECT_EQ(free_blocks(f.heap), std::vector<uint32_t>{kMaxBlock});
  });
}

TEST(Memory, AFragmentedHeapRefusesWhatNoSingleBlockHolds) {
  in_module([] {
    FixedHeap f(16 * 1024);
    std::vector<uint8_t*> blocks = f.take(15, 1000);
    ASSERT_NE(blocks.back(), nullptr);
    // Blocks 0, 2, up to 14 are freed, eight in all. Seven of them stay lone holes of 1024 bytes.
    // Block 14 lies lowest and merges with the 992 bytes left of the region into 2016, the largest
    // hole.
    for (size_t i = 0; i < blocks.size(); i += 2) f.client->free(blocks[i]);
    uint32_t free_bytes = f.heap->total - f.heap->used;
    EXPECT_GT(free_bytes, 2000u);
    // More than 9000 bytes are free in total, but 2000 bytes of data and the overhead do not fit
    // into the largest hole of 2016.
    EXPECT_EQ(f.client->allocate(2000), nullptr) << "no block of 2040 bytes, and no growth";
    EXPECT_NE(f.client->allocate(1000), nullptr) << "one of the freed blocks";
  });
}

TEST(Memory, AHeapGrowsByHalfItsSizeWithinLimits) {
  in_module([] {
    VaziHeap* heap = VaziHeap::create();
    ASSERT_TRUE(heap->add_region(100 * 1024 + 32, "t"));
    // Half the heap is about 12.5 pages, which rounds up to 13 pages of 4 KiB, or 52 KiB.
    EXPECT_EQ(heap->growth_size(10), 52u * 1024) << "half of 100 KiB rounded to pages";
    // Half the heap would be 53248 bytes, too little for this allocation, so the size follows the
    // request instead: 60000 + 4096 = 64096.
    EXPECT_EQ(heap->growth_size(60000), 60000u + 4096) << "at least the allocation and a page";
    VaziHeap* small = VaziHeap::create();
    // Half of an empty heap is nothing, so the lower limit of 16 KiB applies.
    EXPECT_EQ(small->growth_size(10), 16384u);
    ASSERT_TRUE(heap->add_region(4 * 1024 * 1024, "big"));
    // Half of the heap is now above 2 MiB, and the upper limit cuts it to 0x80000.
    EXPECT_EQ(heap->growth_size(10), 0x80000u) << "at most 512 KiB";
  });
}

TEST(Memory, AProcessHeapGrowsThroughTheControlProcess) {
  in_module([] {
    ose::PROCESS control = start_heap_service();
    VaziHeap* heap;
    ose::PROCESS block = block_with_heap(&heap);
    uint32_t got = 0;
    spawn(
        "app", 16,
        [&] {
          void* p = loadmod::malloc(1000);
          got = p && ose::arena::contains(p, 1000);
          // The process has to stay alive until the checks below, because its death would return
          // the block and bring `used` back to 0.
          ose::receive(ose::kAnySignal);
        },
        block);
    ose::delay(1);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(heap->total, 16384u - 32) << "one region of the least growth";
    EXPECT_EQ(heap->used, 1024u);
    // The handle is the heap's stand-alone name for signals and lookups: it leads back to the same
    // heap object.
    EXPECT_EQ(vazi_heap_of(heap->handle), heap);
    (void)control;
  });
}

TEST(Memory, ADeadProcessReturnsItsBlocksUnlessItKeptThem) {
  in_module([] {
    start_heap_service();
    VaziHeap* heap;
    ose::PROCESS block = block_with_heap(&heap);
    void* kept = nullptr;
    // The first round dies with heap return on, the second with it off. Both share one heap, so
    // the first must leave it empty for the sums after the loop to hold.
    for (bool keep : {false, true}) {
      spawn(
          "app", 16,
          [&, keep] {
            // The setting belongs to the process that calls, so it is made by the app itself and
            // before its first allocation.
            if (keep) vazi_set_heap_return(0);
            void* a = loadmod::malloc(200);
            kept = loadmod::malloc(300);
            (void)a;
            ose::kill_proc(ose::current_process());
          },
          block);
      ose::delay(1);
      if (!keep) {
        EXPECT_EQ(heap->used, 0u) << "returned at the death";
      }
    }
    // 200 + 24 is 224, already a multiple of 16. 300 + 24 is 324 and rounds up to 336.
    EXPECT_EQ(heap->used, 224u + 336u) << "kept after the death";
    std::memset(kept, 0x5A, 300);
    // The test process frees a block that a dead process allocated. It works through the owner
    // word, which still names the dead process's client.
    loadmod::free(kept);
    EXPECT_EQ(heap->used, 224u);
    EXPECT_EQ(heap->clients, 1u) << "the keeper's client lives while it holds a block";
  });
}

TEST(Memory, TheLastFreeOfAKeptClientReleasesIt) {
  in_module([] {
    start_heap_service();
    VaziHeap* heap;
    ose::PROCESS block = block_with_heap(&heap);
    void* kept = nullptr;
    spawn(
        "app", 16,
        [&] {
          vazi_set_heap_return(0);
          kept = loadmod::malloc(64);
          ose::kill_proc(ose::current_process());
        },
        block);
    ose::delay(1);
    EXPECT_EQ(heap->clients, 1u);
    loadmod::free(kept);
    // The client had one block. Freeing it leaves a client with neither process nor blocks, so it
    // goes too, unlike in the test above, where a second block keeps it.
    EXPECT_EQ(heap->clients, 0u) << "released with its last block";
    EXPECT_EQ(heap->used, 0u);
  });
}

TEST(Memory, APoolRegionIsFreedOnlyAfterItsPoolIsGone) {
  in_module([] {
    vazi_pid = ose::current_process();  // the test takes the release ticks
    module_heap();
    ose::PROCESS test = vazi_pid;
    uint32_t before = vazi_region_bytes();
    MMSRegion* region = MMSRegion::create(65536, "pool.app@1", true);
    ASSERT_NE(region->address, 0u);
    EXPECT_EQ(vazi_region_bytes(), before + 65536);
    const ose::OSBUFSIZE sizes[] = {64, 256};
    region->pool = ose::create_pool("app", ose::fromWord32(region->address), region->size, sizes, 2, nullptr, 0);
    ose::PROCESS block = ose::create_block("app.blk", 0, false, region->pool, false);
    spawn(
        "app", 16, [test] { send_new(0x7000, test, 64); }, block);
    // The held signal lies in the pool, and the pool in the region. While it is held, the pool
    // outlives its block and the region's memory must not go back.
    ose::SIGNAL* held = ose::receive(Sel{0x7000});  // a buffer of the block's pool outlives the block
    ose::kill_proc(block);
    // The pool still exists, so this just queues the region and asks for a tick. Each tick then
    // looks again whether the pool is gone.
    region->destroy();
    // How many regions the next tick freed.
    auto tick = [] {
      // The wait is limited so that a missing tick fails the test and does not hang it. The
      // handler gives the number of regions it freed.
      ose::SIGNAL* t = ose::receive_w_tmo(1500, Sel{VAZI_REGION_TICK});
      EXPECT_NE(t, nullptr);
      return t ? vazi_handle_region_tick(&t) : 0u;
    };
    EXPECT_EQ(tick(), 0u);
    EXPECT_EQ(vazi_pending_regions(), 1u) << "its pool still exists";
    EXPECT_EQ(vazi_region_bytes(), before + 65536);
    // Returning the last buffer lets the pool end, and the next tick can free the region.
    ose::free_buf(&held);
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(vazi_pending_regions(), 0u);
    EXPECT_EQ(vazi_region_bytes(), before);
    EXPECT_EQ(ose::receive_w_tmo(5000, Sel{VAZI_REGION_TICK}), nullptr) << "no tick while none is pending";
    MMSRegion* plain = MMSRegion::create(4096, "plain", true);
    plain->destroy();
    EXPECT_EQ(vazi_region_bytes(), before) << "a region without a pool goes at once";
  });
}

TEST(Memory, APoolRegionWhosePoolWentWithItsBlockIsFreedAtOnce) {
  in_module([] {
    vazi_pid = ose::current_process();  // the test would take the release ticks
    module_heap();
    uint32_t before = vazi_region_bytes();
    MMSRegion* region = MMSRegion::create(65536, "pool.app@1", true);
    ASSERT_NE(region->address, 0u);
    const ose::OSBUFSIZE sizes[] = {64, 256};
    region->pool = ose::create_pool("app", ose::fromWord32(region->address), region->size, sizes, 2, nullptr, 0);
    ose::PROCESS block = ose::create_block("app.blk", 0, false, region->pool, false);
    ose::PROCESS test = vazi_pid;
    spawn(
        "app", 16, [test] { send_new(0x7000, test, 64); }, block);
    ose::SIGNAL* got = ose::receive(Sel{0x7000});
    // The buffer has to go back before the block is killed. Otherwise the pool would live on and
    // the region would have to wait, as in the test above.
    ose::free_buf(&got);  // every buffer of the pool is back
    ose::kill_proc(block);
    ASSERT_FALSE(ose::pool_exists(region->pool));
    region->destroy();
    EXPECT_EQ(vazi_pending_regions(), 0u);
    EXPECT_EQ(vazi_region_bytes(), before) << "no wait for a tick";
    EXPECT_EQ(ose::receive_w_tmo(1500, Sel{VAZI_REGION_TICK}), nullptr) << "none asked for";
  });
}

TEST(Memory, FreeingTwiceRaisesTheHeapErrorAndEndsTheCaller) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* text;
  };
  const Case cases[] = {
      {"twice",
       [] {
         void* p = loadmod::malloc(10);
         loadmod::free(p);
         loadmod::free(p);
       },
       "free: Attempting to free memory twice"},
      {"no block",
       [] {
         // Static storage starts as zeros, and the offset of 32 keeps the header words that free
         // reads inside the array. They carry no mark of an allocated block.
         static uint8_t not_a_block[64];
         loadmod::free(not_a_block + 32);
       },
       "free: Address is not a valid memory block"},
      {"inside a block",
       [] {
         auto* p = static_cast<uint8_t*>(loadmod::malloc(100));
         // The data is cleared so that nothing left there by earlier use can look like a block
         // header in front of p + 48.
         std::memset(p, 0, 100);
         loadmod::free(p + 48);
       },
       "free: Address is not a valid memory block"},
  };
  for (const Case& c : cases) {
    // Each case gets a module of its own, because the victim ends and the event sink should hold
    // just that case's event.
    in_module([&] {
      EventSink sink;
      bool survived = false;
      ose::PROCESS victim = spawn("victim", 16, [&] {
        c.fault();
        survived = true;
      });
      ose::delay(1);
      SeenEvent e = sink.next();
      EXPECT_EQ(e.id, 0x20016u) << c.what;
      EXPECT_EQ(e.first_text, c.text) << c.what;
      EXPECT_FALSE(survived) << c.what;
      // The heap error ends the process that called free, so `survived` above is never set.
      EXPECT_EQ(ose::get_ptype(victim), ose::OS_ZOOMBIE) << c.what;
    });
  }
}

TEST(Memory, OutOfMemoryWithSpinSetStopsOnlyThatProcess) {
  in_module([] {
    start_heap_service();
    VaziHeap* heap;
    ose::PROCESS block = block_with_heap(&heap);
    // The heap has no region yet and may not get one, so the first malloc of any size runs out of
    // memory.
    heap->extendable = false;
    print_to("/ram/out");
    bool after = false;
    // The process is created but not started, since its descriptors and environment must be in
    // place before it runs. The clone gives it the caller's descriptor 1, so its report lands in
    // the file.
    ose::PROCESS spinner = ose::create_process(
        ose::OS_PRI_PROC, "spinner",
        [&] {
          EXPECT_EQ(loadmod::malloc(100), nullptr);
          after = true;
        },
        0, 16, 0, block, nullptr, 0, 0);
    ose::efs_clone(spinner);
    ose::set_env(spinner, "VAZI_MALLOC_SPIN", "1");
    ose::start(spinner);
    bool other = false;
    VaziHeap* other_heap;
    spawn(
        "other", 16, [&] { other = loadmod::malloc(100) != nullptr; }, block_with_heap(&other_heap));
    ose::delay(1);
    EXPECT_FALSE(after) << "stopped";
    EXPECT_TRUE(other) << "the others go on";
    EXPECT_EQ(ose::get_pcb(spinner)->status, ose::ProcStatus::stopped);
    // The buffer starts as zeros and the read leaves its last byte alone, so the text is
    // terminated however long the report is.
    char text[2048] = {};
    int fd = ose::open("/ram/out", ose::EFS_O_RDONLY);
    ose::read(fd, text, sizeof text - 1);
    ose::close(fd);
    char head[64];
    std::snprintf(head, sizeof head, "Process 0x%x is out of memory.  Process stopped.\n", spinner);
    EXPECT_EQ(std::string(text).find(head), 0u) << text;
    EXPECT_NE(std::string(text).find("Stack start, pid = 0x"), std::string::npos);
    EXPECT_NE(std::string(text).find("Stack end, pid = 0x"), std::string::npos);
    ose::start(spinner);
    ose::delay(1);
    EXPECT_TRUE(after) << "started again, its malloc gives none";

    bool quiet = false;
    // The same exhausted heap serves this process, but the variable was set for the spinner alone.
    spawn(
        "quiet", 16, [&] { quiet = loadmod::malloc(100) == nullptr; }, block);
    ose::delay(1);
    EXPECT_TRUE(quiet) << "without the variable, malloc just gives none";
  });
}

TEST(Memory, AContendedHeapWaitsInStepsOfTenMilliseconds) {
  in_module([] {
    VaziHeap* heap = module_heap();
    MemoryClient* holder = MemoryClient::create(heap, 0);
    spawn("holder", 10, [&] {
      heap->lock(holder);
      // The lock is held for 25 ms. The waiter finds it taken after 10 and 20 ms and free after
      // 30, so it waits 30 and not 25.
      ose::delay(25);
      heap->unlock(holder);
    });
    ose::OSTICK start = ose::get_ticks();
    void* p = loadmod::malloc(10);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(ose::get_ticks() - start, 30u) << "three polls of 10 ms";
    EXPECT_EQ(heap->holder, nullptr);
  });
}

TEST(Memory, DebugRecordsCarryTheStackAndAreFreedAndResized) {
  in_module([] {
    ose::set_env(ose::get_bid(ose::current_process()), "VAZI_MALLOC_DEBUG", "1");
    auto* p = static_cast<uint8_t*>(loadmod::malloc(10));
    ASSERT_NE(p, nullptr);
    // The record takes the 204 bytes in front of the data and starts with its mark.
    EXPECT_EQ(std::memcmp(p - 204, "STCK", 4), 0);
    EXPECT_EQ(ose::get32(p - 204, 4), 0x180Au);
    // The word before the data is 204, the record's length, with the lowest bit set: 205. Without
    // a record that word is the owner's address, whose lowest bit is clear, so this bit tells the
    // two apart.
    EXPECT_EQ(ose::get32(p - 4, 0), 205u);
    // Nine characters and the terminating zero fill the 10 bytes exactly. The realloc has to carry
    // them over from behind the old record.
    std::memcpy(p, "debugged!", 10);
    auto* q = static_cast<char*>(loadmod::realloc(p, 500));
    EXPECT_STREQ(q, "debugged!");
    void* secure = loadmod::malloc_secure(10);
    EXPECT_NE(ose::get32(static_cast<uint8_t*>(secure) - 4, 0) & 1, 1u) << "no record";
    loadmod::free(q);
    loadmod::free(secure);
    ose::set_env(ose::get_bid(ose::current_process()), "VAZI_MALLOC_DEBUG", "0");
    p = static_cast<uint8_t*>(loadmod::malloc(10));
    EXPECT_EQ(ose::get32(p - 4, 0) & 1, 0u) << "0 is off";
    loadmod::free(p);
  });
}

// Debugging is on when the switch is non-zero for the caller, its block or
// process 0x10001, each read on its own: a caller's "0" hides nothing.
TEST(Memory, TheDebugSwitchIsOnWhenAnyOfItsThreePlacesSetsIt) {
  struct Case {
    const char* process;
    const char* block;
    const char* fixed;
    bool on;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false}, {"1", nullptr, nullptr, true}, {nullptr, "1", nullptr, true},
      {"0", "1", nullptr, true},          {"0", "0", "1", true},         {"0", "0", "0", false},
      {"0", nullptr, nullptr, false},
  };
  in_module([&] {
    ose::PROCESS self = ose::current_process();
    ose::PROCESS block = ose::get_bid(self);
    for (const Case& c : cases) {
      ose::set_env(self, "VAZI_MALLOC_DEBUG", c.process);
      ose::set_env(block, "VAZI_MALLOC_DEBUG", c.block);
      ose::set_env(0x10001, "VAZI_MALLOC_DEBUG", c.fixed);
      // The switch is set anew in each round and the next malloc must follow it, so its value
      // cannot be kept from an earlier call.
      auto* p = static_cast<uint8_t*>(loadmod::malloc(10));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((ose::get32(p - 4, 0) & 1) == 1, c.on)
          << "process " << (c.process ? c.process : "unset") << ", block " << (c.block ? c.block : "unset")
          << ", 0x10001 " << (c.fixed ? c.fixed : "unset");
      loadmod::free(p);
    }
    ose::set_env(0x10001, "VAZI_MALLOC_DEBUG", nullptr);
  });
}

TEST(Memory, MallocFollowsTheClientItsCallerNamesNow) {
  in_module([] {
    ose::PROCESS self = ose::current_process();
    FixedHeap f(8192);
    void* first = loadmod::malloc(10);
    MemoryClient* before = MemoryClient::owner_of(first);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before, f.client);
    // The value in force is saved, because putting it back must lead malloc to the very client
    // that owned `first`.
    ose::OSADDRESS named = ose::get_envp(self, "A");
    ose::set_envp(self, "A", reinterpret_cast<ose::OSADDRESS>(f.client));
    void* second = loadmod::malloc(10);
    EXPECT_EQ(MemoryClient::owner_of(second), f.client) << "the client set since";
    // The owner word tells free which client a block belongs to, so it does not matter which
    // client the caller names at the time.
    loadmod::free(second);
    ose::set_envp(self, "A", named);
    void* third = loadmod::malloc(10);
    EXPECT_EQ(MemoryClient::owner_of(third), before);
    loadmod::free(third);
    loadmod::free(first);
  });
}

TEST(Memory, AProcessOfPoolTypeAllocatesSignalBuffers) {
  in_module([] {
    start_heap_service();
    uint32_t number = 0, wiped = 0;
    ose::PROCESS p = ose::create_process(
        VAZI_POOL_PROCESS, "pooled",
        [&] {
          auto* a = static_cast<uint8_t*>(loadmod::malloc(40));
          // A block from the signal pool carries a signal number 8 bytes in front of its data. The
          // number tells free that it is a buffer, and whether it has to be wiped.
          number = ose::get32(a - 8, 0);
          std::memset(a, 1, 40);
          loadmod::free(a);
          auto* s = static_cast<uint8_t*>(vazi_malloc_secure_pool(40));
          std::memset(s, 1, 40);
          EXPECT_EQ(ose::get32(s - 8, 0), VAZI_POOL_SECURE_BLOCK);
          loadmod::free(s);
          uint8_t first = 0, last = 0;  // in a freed buffer, which sanitizer builds keep poisoned
          // Bytes 0 and 39 are the ends of the 40 allocated, so finding '*' in both shows that the
          // wipe covered the whole length.
          ose::test::copy_unwatched(&first, s, 1);
          ose::test::copy_unwatched(&last, s + 39, 1);
          wiped = first == '*' && last == '*';
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(p);
    ose::delay(1);
    EXPECT_EQ(number, VAZI_POOL_BLOCK);
    EXPECT_EQ(wiped, 1u);
  });
}

TEST(Memory, ModuleRegionsStopAtSixtyFourMebibytes) {
  in_module([] {
    module_heap();
    uint32_t before = vazi_region_bytes();
    // Regions that already exist count towards the limit, so `big` takes exactly what is left and
    // one page more is refused.
    MMSRegion* big = MMSRegion::create(kModuleRegionLimit - before, "big", true);
    EXPECT_NE(big->address, 0u);
    MMSRegion* more = MMSRegion::create(4096, "more", true);
    EXPECT_EQ(more->address, 0u) << "over the module's limit";
    // A refused region is still an object, with address 0, and has to be destroyed like the
    // others.
    more->destroy();
    big->destroy();
    EXPECT_EQ(vazi_region_bytes(), before);
  });
}

// A module the box gave an arena (its slice) may take regions up to its
// arena, beyond the 64 MiB of a module without one, and takes them from its
// slice: a region the slice cannot hold, or one past the arena, gets none.
TEST(ModuleRegionLimit, FollowsTheArenaTheBoxGaveTheModule) {
  constexpr size_t kMiB = 1 << 20;
  ose::KernelConfig config = virtual_config();
  config.slice_base = ose::arena::kBase + 64 * kMiB;  // as a box places a module behind others
  config.slice_bytes = 112 * kMiB;
  config.pool_bytes = 4 * kMiB;
  in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        EXPECT_EQ(vazi_region_limit(), 112 * kMiB);
        module_heap();
        const uint32_t before = vazi_region_bytes();
        MMSRegion* big = MMSRegion::create(96 * kMiB, "big", true);
        ASSERT_NE(big->address, 0u) << "more than 64 MiB: the arena holds it";
        EXPECT_GE(big->address, config.slice_base);
        EXPECT_LE(big->address + big->size, config.slice_base + config.slice_bytes) << "from the module's slice";
        // This asks for one page more than the limit leaves, so the limit refuses it whatever room
        // the slice has.
        MMSRegion* past = MMSRegion::create(vazi_region_limit() - vazi_region_bytes() + kPage, "past", true);
        EXPECT_EQ(past->address, 0u) << "over the module's arena";
        past->destroy();
        // 96 + 12 MiB is below the limit of 112. But 96 for `big` and 4 for the pool leave at most
        // 12 MiB of the slice, and the stacks and the module's heap take part of that.
        MMSRegion* unheld = MMSRegion::create(12 * kMiB, "unheld", true);
        EXPECT_EQ(unheld->address, 0u) << "within the limit, but the slice's pool and stacks took the rest";
        unheld->destroy();
        big->destroy();
        EXPECT_EQ(vazi_region_bytes(), before);
        MMSRegion* again = MMSRegion::create(96 * kMiB, "again", true);
        EXPECT_NE(again->address, 0u) << "the room came back with the region";
        again->destroy();
      },
      config);
}

TEST(Memory, NoGrowthBeforeTheControlProcessRuns) {
  in_module([] {
    print_to("/ram/out");
    init_system_kos_heap();  // as the frame does
    // No control process was started here, so nobody could serve an extension. Malloc has to print
    // its line and give none, not wait for an answer.
    EXPECT_EQ(loadmod::malloc(0x20000), nullptr);
    char text[256] = {};
    int fd = ose::open("/ram/out", ose::EFS_O_RDONLY);
    ose::read(fd, text, sizeof text - 1);
    ose::close(fd);
    char expected[128];
    std::snprintf(expected, sizeof expected, "DEDIDO %x: Cannot extend VAZI heap during load module startup.\n",
                  ose::current_process());
    EXPECT_EQ(std::string(text), expected);
    EXPECT_NE(loadmod::malloc(100), nullptr) << "what fits is there";
  });
}

}  // namespace
}  // namespace loadmod::test

namespace loadmod::test {
namespace {

// The card's memory services, as the box runs them.
struct MemoryServices {
  appmgr::RegionTable table;
  ose::PROCESS mms = 0;
  void start() {
    // The service and the cleanup work on the same table, which the tests read directly, so this
    // object has to outlive both processes. The service's id is kept for a test that kills it.
    mms = appmgr::start_memory_service(table);
    appmgr::start_memory_cleanup(table);
  }
  bool has(const std::string& name) const {
    for (const auto& [address, r] : table.regions)
      if (r.name == name) return true;
    return false;
  }
};

// In a frame, the module's regions are its own memory, which the card's
// service records (and lists) without giving any of its own.
TEST(Memory, InAFrameRegionsAreRecordedWithTheServiceAndGoWithTheModule) {
  in_module([] {
    MemoryServices services;
    services.start();
    ose::PROCESS main = spawn("DEDIDO:test", 16, [] {
      init_system_kos_heap();
      // The main process waits here to keep the module alive while its regions are checked.
      ose::receive(ose::kAnySignal);
    });
    ose::delay(1);
    EXPECT_TRUE(services.has("vazi_heap"));
    EXPECT_TRUE(services.has("VAZI:MMSRegion-1"));
    for (const auto& [address, r] : services.table.regions) EXPECT_TRUE(r.recorded) << r.name;
    ose::kill_proc(main);  // the module ends
    ose::delay(1);
    EXPECT_TRUE(services.table.regions.empty()) << "returned by mms_cleanup";
  });
}

TEST(Memory, TheWaitForTheServiceEndsWhenItDies) {
  in_module([] {
    MemoryServices services;
    services.start();
    init_system_kos_heap();
    ose::kill_proc(services.mms);
    spawn("ose_mms", 10, [] {
      ose::SIGNAL* request = ose::receive(ose::kAnySignal);  // never answered
      ose::free_buf(&request);
      ose::delay(100);
    });
    ose::OSTICK start = ose::get_ticks();
    MMSRegion* r = MMSRegion::create(8192, "late", true);
    // The death of the service ends the wait, and the region comes back without memory.
    EXPECT_EQ(r->address, 0u);
    EXPECT_EQ(ose::get_ticks() - start, 100u) << "not a moment longer than the service lived";
    r->destroy();
  });
}

}  // namespace
}  // namespace loadmod::test

namespace loadmod::test {
namespace {

TEST(Memory, TheHeapOfTheCallersBlockReportsAndStopsGrowing) {
  in_module([] {
    start_heap_service();
    VaziHeap* heap;
    ose::PROCESS block = block_with_heap(&heap);
    // The start values are ones the calls do not give, so a check cannot pass on a variable that
    // was never written. `refused` starts non-null for the same reason.
    int was = -2, without = -2, status = -1;
    uint32_t total = 0, free_bytes = 0;
    void* refused = reinterpret_cast<void*>(1);
    spawn(
        "app", 16,
        [&] {
          void* p = loadmod::malloc(100);
          // The status is taken while p is allocated, so the free bytes are the total less one
          // block of 128.
          status = vazi_heap_status(&total, &free_bytes);
          was = vazi_set_heap_extend(0);
          // 100000 bytes are far more than the single 16 KiB region holds, so this could succeed
          // by growth alone, which the line above switched off.
          refused = loadmod::malloc(100000);
          loadmod::free(p);
          ose::receive(ose::kAnySignal);
        },
        block);
    spawn("blockless", 16, [&] { without = vazi_set_heap_extend(1); });
    ose::delay(10);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(total, 16384u - 32);
    EXPECT_EQ(free_bytes, total - 128);
    EXPECT_EQ(was, 1);
    EXPECT_EQ(refused, nullptr) << "no growth any more";
    EXPECT_EQ(without, -1) << "a block without a heap";
    uint32_t list, used, all, reserved = 9;
    vazi_get_heap_info(heap, &list, &used, &all, &reserved);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(all, total);
    EXPECT_EQ(reserved, 0u);
  });
}

}  // namespace
}  // namespace loadmod::test
