// Bounded lists: limits, counters, key order, removal at either end, the
// dump and its corruption check, null handles and an exhausted heap.
#include <string>
#include <vector>

#include "box_fixture.h"
#include "loadmod/heap/heap.h"
#include "utils/sll.h"

namespace utils::test {
namespace {

using BoundedList = BoxTest;

// The key has to come first: the list is given the item's address alone and reads the key from its
// first bytes, as many as sllHdlInit was told.
struct Item {
  uint8_t key[2];
  int value;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(BoundedList, AFullListRefusesAndCounts) {
  run([] {
    sllHdl* list = sllHdlInit(2, 2, 0);
    Item a{{0, 1}, 1}, b{{0, 2}, 2}, c{{0, 3}, 3};
    EXPECT_EQ(sllHdlAdd(list, &a), SLL_SUCCESS);
    EXPECT_EQ(sllHdlAdd(list, &b), SLL_SUCCESS);
    EXPECT_EQ(sllHdlAdd(list, &c), SLL_LIST_FULL);
    // `adds` counts attempts, so the refused one is in it as well as in addFailures. `size` counts
    // what the list holds.
    EXPECT_EQ(list->adds, 3u);
    EXPECT_EQ(list->addFailures, 1u);
    EXPECT_EQ(list->size, 2u);
    EXPECT_STREQ(sllHdlError(SLL_LIST_FULL), "List Add Operation failed - List Full");
    EXPECT_EQ(sllHdlLookup(list, c.key), nullptr);
    EXPECT_EQ(sllHdlLookup(list, b.key), &b);
    EXPECT_EQ(list->lookups, 2u);
    void* out;
    sllHdlRemove(list, a.key, &out);
    sllHdlRemove(list, b.key, &out);
    EXPECT_EQ(sllHdlDestroy(list), SLL_SUCCESS);
  });
}

TEST_F(BoundedList, RemovalFromHeadMiddleAndTail) {
  struct Case {
    std::vector<int> removed;  // keys, in order
    int first_left;            // 0: empty
  };
  const Case cases[] = {{{1}, 2}, {{2}, 1}, {{3}, 1}, {{1, 2, 3}, 0}, {{3, 2}, 1}};
  run([&] {
    for (const Case& c : cases) {
      sllHdl* list = sllHdlInit(10, 1, 0);
      // {1} fills the first key byte and leaves the second 0. With a key length of 1 the list
      // compares just the first.
      Item items[3] = {{{1}, 1}, {{2}, 2}, {{3}, 3}};
      for (Item& i : items) sllHdlAdd(list, &i);
      for (int key : c.removed) {
        uint8_t k = uint8_t(key);
        void* out = nullptr;
        EXPECT_EQ(sllHdlRemove(list, &k, &out), SLL_SUCCESS);
        EXPECT_EQ(out, &items[key - 1]);
      }
      auto* first = static_cast<Item*>(sllHdlFirst(list));
      EXPECT_EQ(first ? first->value : 0, c.first_left);
      // The tail is right: a new item goes behind the last one left.
      Item d{{9}, 9};
      EXPECT_EQ(sllHdlAdd(list, &d), SLL_SUCCESS);
      std::vector<int> order;
      sllHdlForEach(
          list,
          [](void* item, void* arg) {
            static_cast<std::vector<int>*>(arg)->push_back(static_cast<Item*>(item)->value);
          },
          &order);
      EXPECT_EQ(order.back(), 9);
      // Three items less those removed, plus the new one: after {3, 2} two are left, 1 and 9.
      EXPECT_EQ(order.size(), 4 - c.removed.size());
      // Each callback removes the very item it is given, so the walk must have its next step
      // before it calls. The item serves as its own key because the key lies at its start.
      sllHdlForEach(
          list,
          [](void* item, void* arg) {
            void* out;
            sllHdlRemove(static_cast<sllHdl*>(arg), item, &out);
          },
          list);
      EXPECT_EQ(list->head, nullptr);
      EXPECT_EQ(list->tail, nullptr);
      sllHdlDestroy(list);
    }
  });
}

TEST_F(BoundedList, RemovingAKeyTwice) {
  run([] {
    sllHdl* list = sllHdlInit(4, 2, 0);
    Item a{{7, 7}, 1};
    sllHdlAdd(list, &a);
    void* out = nullptr;
    EXPECT_EQ(sllHdlRemove(list, a.key, &out), SLL_SUCCESS);
    // Set to something other than null, so the check below shows that a failed removal clears it.
    out = &a;
    EXPECT_EQ(sllHdlRemove(list, a.key, &out), SLL_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(list->removes, 2u);
    EXPECT_EQ(list->removeFailures, 1u);
    sllHdlDestroy(list);
  });
}

TEST_F(BoundedList, LookupNextTakesTheSmallestGreaterKey) {
  run([] {
    sllHdl* list = sllHdlInit(10, 1, 0);
    // Added out of order, with key 2 twice. After key 1 the first of the two is found, value 3.
    // 0x7F leads to 0x80, so key bytes compare as unsigned.
    Item items[] = {{{3}, 1}, {{1}, 2}, {{2}, 3}, {{2}, 4}, {{0x80}, 5}};
    for (Item& i : items) sllHdlAdd(list, &i);
    struct Case {
      uint8_t key;
      int value;  // 0: none
    };
    for (Case c : {Case{1, 3}, Case{0, 2}, Case{3, 5}, Case{0x7F, 5}, Case{0x80, 0}}) {
      auto* next = static_cast<Item*>(sllHdlLookupNext(list, &c.key));
      EXPECT_EQ(next ? next->value : 0, c.value) << int(c.key);
    }
    void* out;
    // The key 2 is removed twice, one item for each call, so the list is empty before it is
    // destroyed.
    for (Item& i : items) sllHdlRemove(list, i.key, &out);
    sllHdlDestroy(list);
  });
}

TEST_F(BoundedList, NullHandlesAndAnExhaustedHeap) {
  run([] {
    uint8_t key = 1;
    void* out = &key;
    EXPECT_EQ(sllHdlAdd(nullptr, &key), SLL_NULL_LIST);
    EXPECT_EQ(sllHdlRemove(nullptr, &key, &out), SLL_NULL_LIST);
    EXPECT_EQ(sllHdlDestroy(nullptr), SLL_NULL_LIST);
    EXPECT_EQ(sllHdlLookup(nullptr, &key), nullptr);
    EXPECT_EQ(sllHdlLookupNext(nullptr, &key), nullptr);
    EXPECT_EQ(sllHdlFirst(nullptr), nullptr);
    sllHdlDump(nullptr);
    EXPECT_STREQ(sllHdlError(SLL_NULL_LIST), "List is NULL - Error");
    EXPECT_STREQ(sllHdlError(SLL_MAX_ERROR), "MAX ERROR ENTRY");

    sllHdl* list = sllHdlInit(4, 1, 0);
    // Makes the next allocation fail. The add is still counted as an attempt, but the list must
    // stay empty, with no half-made entry at its head.
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(sllHdlAdd(list, &key), SLL_NO_MEMORY);
    EXPECT_EQ(list->adds, 1u);
    EXPECT_EQ(list->size, 0u);
    EXPECT_EQ(list->head, nullptr);
    sllHdlDestroy(list);
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(sllHdlInit(4, 1, 0), nullptr);
  });
}

TEST_F(BoundedList, DumpOfFortyEntriesInSeveralPieces) {
  run([&] {
    sllHdl* list = sllHdlInit(50, 16, 0);
    std::vector<std::vector<uint8_t>> keys(40, std::vector<uint8_t>(16));
    for (size_t i = 0; i < keys.size(); ++i) {
      // The value wraps at a byte: entry 39 starts at 39 * 16 = 624, which is 0x70. Entries 7 and
      // 23 therefore have the same key, and the list takes all three.
      for (size_t j = 0; j < 16; ++j) keys[i][j] = uint8_t(i * 16 + j);
      sllHdlAdd(list, keys[i].data());
    }
    sllHdlDump(list);
    std::string text = ring_text();
    EXPECT_GT(text.size(), 2000u);
    EXPECT_EQ(text.find("List corrupted!!!"), std::string::npos);
    EXPECT_NE(text.find("List Info.\n---------\nlist                 = 0x"), std::string::npos);
    EXPECT_NE(text.find("index size           = 16.\nmax list size        = 50.\n"
                        "current list size    = 40.\nlookups              = 0.\nadds                 = 40.\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("add failures         = 0.\n\nList Dump\n---------\nEntry [0] 0x000102030405060708090a0b0c0d0e0f\n"),
        std::string::npos);
    EXPECT_NE(text.find("Entry [39] 0x707172737475767778797a7b7c7d7e7f\n"), std::string::npos);
    EXPECT_EQ(count_of(text, "Entry ["), 40u);
    ++list->size;  // a count that the walk does not meet
    sllHdlDump(list);
    EXPECT_NE(ring_text().find("List corrupted!!!"), std::string::npos);
    // Put back before the removals, so that the count again agrees with the entries as the list is
    // emptied.
    --list->size;
    void* out;
    for (auto& k : keys) sllHdlRemove(list, k.data(), &out);
    sllHdlDestroy(list);
  });
}

TEST_F(BoundedList, DebugFlagsChooseTheDumps) {
  struct Case {
    uint32_t flags;
    size_t dumps;  // for: a lookup found, an add, a refused add, a remove, a remove that failed
  };
  // SLL_DUMP_FAILURE covers the refused add and the failed remove. Those two also dump under their
  // own flags, so with all four set the count is 1 + 2 + 2 + 2 = 7.
  const Case cases[] = {{0, 0}, {SLL_DUMP_LOOKUP, 1}, {SLL_DUMP_ADD, 2}, {SLL_DUMP_REMOVE, 2}, {SLL_DUMP_FAILURE, 2},
                        {15, 7}};
  for (const Case& c : cases) {
    run([&] {
      // Room for one item, so the add of `b` is the refused one. Removing `a` twice then gives the
      // failed remove.
      sllHdl* list = sllHdlInit(1, 1, c.flags);
      uint8_t a = 1, b = 2;
      void* out;
      sllHdlAdd(list, &a);
      sllHdlLookup(list, &a);
      sllHdlAdd(list, &b);
      sllHdlRemove(list, &a, &out);
      sllHdlRemove(list, &a, &out);
      EXPECT_EQ(count_of(ring_text(), "List Info."), c.dumps) << c.flags;
      sllHdlDestroy(list);
    });
  }
}

}  // namespace
}  // namespace utils::test
