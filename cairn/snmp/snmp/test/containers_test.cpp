// The engine's containers: empty containers, the sorted list's order and its
// ordered look-ups, the red-black tree's duplicates, look-ups and invariants
// under a long random run, the MIB look-up's prefix rule, the hash table.

#include "cairn/snmp/snmp/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace cairn {
namespace {

// Keys are numbers carried in the pointer value, compared as numbers.
template <class Base>
struct Numbered : Base {
  explicit Numbered(uintptr_t k) : key(k) {}
  const void* getKey() const override { return reinterpret_cast<const void*>(key); }
  // The order is decided by comparisons, not by a subtraction, because the difference of two
  // uintptr_t values need not fit an int32_t.
  int32_t compare(const void* other) const override {
    const auto k = reinterpret_cast<uintptr_t>(other);
    return key < k ? -1 : key > k ? 1 : 0;
  }
  uintptr_t key;
};
using ListItem = Numbered<P2Element>;
using TreeItem = Numbered<BTElement>;
using QueueItem = Numbered<P1Element>;

const void* key(uintptr_t k) { return reinterpret_cast<const void*>(k); }

// The caller names T and the container type is deduced. The walk ends at the first null element,
// which is also how an empty container yields an empty vector.
template <class T, class C>
std::vector<T*> walk(C& container) {
  std::vector<T*> seen;
  for (auto en = container.enumerate(); en.element(); en.next()) seen.push_back(en.element());
  return seen;
}

TEST(SnmpContainers, EmptyContainersAnswerNullEverywhere) {
  Queue<QueueItem> queue;
  EXPECT_EQ(queue.get(), nullptr);
  EXPECT_EQ(queue.lookup(key(1)), nullptr);
  EXPECT_EQ(queue.enumerate().element(), nullptr);

  DLQueue<ListItem> dl;
  EXPECT_EQ(dl.getHead(), nullptr);
  EXPECT_EQ(dl.getTail(), nullptr);
  EXPECT_EQ(dl.lookup(key(1)), nullptr);
  EXPECT_EQ(dl.enumerate().element(), nullptr);

  snmpSortedList<ListItem> list;
  EXPECT_EQ(list.getHead(), nullptr);
  EXPECT_EQ(list.getTail(), nullptr);
  for (int exact : {0, 1})
    for (int after : {0, 1}) EXPECT_EQ(list.lookup(key(5), exact, after), nullptr);
  EXPECT_EQ(list.enumerate().element(), nullptr);

  snmpBTree<TreeItem> tree;
  EXPECT_EQ(tree.lookup(key(5), 1), nullptr);
  EXPECT_EQ(tree.lookup(key(5), 0), nullptr);
  EXPECT_EQ(tree.enumerate().element(), nullptr);
  EXPECT_EQ(tree.find_prev_most(tree.root), nullptr);

  snmpMibTree_innards mib;
  EXPECT_EQ(mib.lookup(key(5), 1), nullptr);
  EXPECT_EQ(mib.lookup(key(5), 0), nullptr);

  Tree<Numbered<P3Element>> plain;
  EXPECT_EQ(plain.lookup(key(5)), nullptr);
  EXPECT_EQ(plain.enumerate().element(), nullptr);

  Hash<ListItem> hash(8);
  EXPECT_EQ(hash.lookup(key(5)), nullptr);
  EXPECT_EQ(hash.enumerate().element(), nullptr);
}

TEST(SnmpContainers, QueueKeepsAppendOrderAndTakesFromTheHead) {
  Queue<QueueItem> queue;
  QueueItem a(1), b(2), c(3);
  queue.append(&a);
  queue.append(&b);
  queue.append(&c);
  EXPECT_EQ(queue.count, 3u);
  EXPECT_EQ(walk<QueueItem>(queue), (std::vector<QueueItem*>{&a, &b, &c}));
  EXPECT_EQ(queue.lookup(key(2)), &b);
  EXPECT_EQ(queue.get(), &a);
  EXPECT_EQ(queue.get(), &b);
  EXPECT_EQ(queue.get(), &c);
  EXPECT_EQ(queue.get(), nullptr);
  EXPECT_EQ(queue.count, 0u);
  queue.append(&b);  // an emptied queue takes a new head
  EXPECT_EQ(walk<QueueItem>(queue), (std::vector<QueueItem*>{&b}));
}

TEST(SnmpContainers, SortedListOrdersKeysAndKeepsEqualOnesInInsertionOrder) {
  snmpSortedList<ListItem> list;
  // Two elements share key 1. Since oneAgain is inserted last, it must end up behind one but still
  // ahead of two.
  ListItem three(3), one(1), two(2), oneAgain(1);
  for (ListItem* e : {&three, &one, &two, &oneAgain}) list.insert(e);
  EXPECT_EQ(walk<ListItem>(list), (std::vector<ListItem*>{&one, &oneAgain, &two, &three}));
  EXPECT_EQ(list.count, 4u);
  EXPECT_EQ(list.getHead(), &one);
  EXPECT_EQ(list.getTail(), &three);

  struct Case {
    uintptr_t key;
    int exact, after;
    ListItem* expected;
  };
  // Both inexact look-ups are strict. After key 1 comes two, skipping both elements with that key,
  // and before key 2 comes oneAgain, the last of the equal pair.
  const Case cases[] = {
      {2, 1, 1, &two},    {4, 1, 1, nullptr}, {0, 1, 1, nullptr},    // exact
      {9, 0, 1, nullptr}, {0, 0, 1, &one},    {1, 0, 1, &two},       // next greater
      {2, 0, 1, &three},  {1, 0, 0, nullptr}, {2, 0, 0, &oneAgain},  // next smaller
      {9, 0, 0, &three},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.lookup(key(c.key), c.exact, c.after), c.expected)
        << "key " << c.key << " exact " << c.exact << " after " << c.after;

  // A removed element's enumerator goes on with its former successor.
  auto en = list.enumerate();
  en.next();  // on oneAgain
  // The element lives on the stack, so it is still valid memory after its removal. The enumerator
  // stands on it at that moment and must still reach two.
  list.remove(&oneAgain);
  en.next();
  EXPECT_EQ(en.element(), &two);
  EXPECT_EQ(list.count, 3u);
}

// The red-black invariants below `x`; the black height, or -1 when broken.
int blackHeight(const BTree_innards& tree, const BTElement* x) {
  if (x == tree.nil) return 1;
  // The parent link is checked only for real children. The sentinel can stand below many nodes at
  // once, so its parent cannot match them all.
  if (x->left != tree.nil && x->left->parent != x) return -1;
  if (x->right != tree.nil && x->right->parent != x) return -1;
  // A child may be the sentinel, whose colour is read like any other. It has to be black, or a red
  // node at the bottom would be reported as broken.
  if (x->color == BTElement::red && (x->left->color != BTElement::black || x->right->color != BTElement::black))
    return -1;
  const int l = blackHeight(tree, x->left);
  const int r = blackHeight(tree, x->right);
  // A broken right side needs no test of its own: if l is positive and r is -1, the two differ.
  if (l < 0 || l != r) return -1;
  return l + (x->color == BTElement::black ? 1 : 0);
}

TEST(SnmpContainers, RedBlackTreeRefusesDuplicatesAndOrdersItsLookups) {
  snmpBTree<TreeItem> tree;
  std::vector<std::unique_ptr<TreeItem>> items;
  // The insertion order matters to the look-up below, where items[4] is the element with key 30.
  for (uintptr_t k : {50, 20, 80, 10, 30, 70, 90}) {
    items.push_back(std::make_unique<TreeItem>(k));
    ASSERT_EQ(tree.insert(items.back().get()), 0);
  }
  TreeItem duplicate(30);
  EXPECT_EQ(tree.insert(&duplicate), 1);
  EXPECT_EQ(tree.count, 7u);
  EXPECT_EQ(tree.lookup(key(30), 1), items[4].get()) << "the member stays";
  EXPECT_EQ(walk<TreeItem>(tree).size(), 7u);

  struct Case {
    uintptr_t key;
    int exact;
    uintptr_t expected;  // 0: null
  };
  // An inexact look-up gives the next greater key whether or not the key itself is a member: 50
  // gives 70, and so does the absent 55. No member has key 0, so 0 can stand for null.
  const Case cases[] = {{30, 1, 30}, {31, 1, 0},  {100, 0, 0}, {1, 0, 10},
                        {30, 0, 50}, {50, 0, 70}, {90, 0, 0},  {55, 0, 70}};
  for (const Case& c : cases) {
    TreeItem* found = tree.lookup(key(c.key), c.exact);
    EXPECT_EQ(found ? found->key : 0, c.expected) << "key " << c.key << " exact " << c.exact;
  }
  // The element was never inserted, so remove has to report 1 and leave the count alone.
  TreeItem absent(31);
  EXPECT_EQ(tree.remove(&absent), 1);
  EXPECT_EQ(tree.count, 7u);
}

TEST(SnmpContainers, RandomInsertsAndRemovalsKeepTheInvariantsAndTheOrder) {
  snmpBTree<TreeItem> tree;
  std::map<uintptr_t, std::unique_ptr<TreeItem>> members;
  // The fixed seed makes every run perform the same steps, so a step number in a failure message
  // can be reproduced.
  std::mt19937 random(219);
  for (int step = 0; step < 4000; ++step) {
    // Keys run from 1 to 500. With 4000 steps over so few keys, insertions, refused duplicates and
    // removals all keep occurring.
    const uintptr_t k = 1 + random() % 500;
    auto it = members.find(k);
    // An absent key is always inserted. A present one is offered again as a duplicate about one
    // time in three, and otherwise removed.
    if (it == members.end() || random() % 3 == 0) {
      auto item = std::make_unique<TreeItem>(k);
      const int r = tree.insert(item.get());
      ASSERT_EQ(r, it == members.end() ? 0 : 1) << "step " << step;
      // The map takes ownership only of accepted elements. A refused one is freed at the end of
      // this block, so the tree must not have kept a link to it.
      if (r == 0) members.emplace(k, std::move(item));
    } else {
      // The element must leave the tree before the map erases it, because erasing frees the memory
      // the tree's links point to.
      ASSERT_EQ(tree.remove(it->second.get()), 0) << "step " << step;
      members.erase(it);
    }
    ASSERT_EQ(tree.count, members.size());
    ASSERT_EQ(tree.root->color, uint32_t(BTElement::black));
    ASSERT_EQ(tree.nil->color, uint32_t(BTElement::black));
    // An empty tree passes too, as its root is the sentinel and the height is then 1.
    ASSERT_GT(blackHeight(tree, tree.root), 0) << "step " << step;
    std::vector<uintptr_t> keys;
    for (TreeItem* e : walk<TreeItem>(tree)) keys.push_back(e->key);
    std::vector<uintptr_t> expected;
    // std::map iterates in ascending key order, so this is the sequence the tree's own walk must
    // produce.
    for (const auto& [k2, item] : members) expected.push_back(k2);
    ASSERT_EQ(keys, expected) << "step " << step;
  }
}

// Keys are digit strings; an element's key is a proper prefix of another's
// when its digits begin it, the order of the MIB tree.
struct Path : BTElement {
  explicit Path(std::vector<unsigned> p) : path(std::move(p)) {}
  const void* getKey() const override { return &path; }
  int32_t compare(const void* other) const override {
    const auto& o = *static_cast<const std::vector<unsigned>*>(other);
    const size_t n = std::min(path.size(), o.size());
    for (size_t i = 0; i < n; ++i)
      if (path[i] != o[i]) return path[i] < o[i] ? -2 : 2;
    if (path.size() == o.size()) return 0;
    return path.size() < o.size() ? -1 : 1;
  }
  std::vector<unsigned> path;
};

TEST(SnmpContainers, MibLookUpFindsTheGroupWhoseSubtreeHoldsTheKey) {
  snmpMibTree_innards tree;
  Path system({1, 3, 6, 1, 2, 1, 1});
  Path ifEntry({1, 3, 6, 1, 2, 1, 2, 2, 1});
  Path snmp({1, 3, 6, 1, 2, 1, 11});
  for (Path* p : {&system, &ifEntry, &snmp}) ASSERT_EQ(tree.insert(p), 0);

  struct Case {
    std::vector<unsigned> key;
    int exact;
    const Path* expected;
  };
  // An exact look-up accepts an element whose path equals the key or begins it, never one that
  // lies below the key. An inexact one gives the first element ordered after the key, so 1.3 leads
  // to system and the last group leads to null.
  const Case cases[] = {
      {{1, 3, 6, 1, 2, 1, 1, 3, 0}, 1, &system},         // under a group
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, 1, &ifEntry},  // under a table entry
      {{1, 3, 6, 1, 2, 1, 1}, 1, &system},               // the group itself
      {{1, 3, 6, 1, 2, 1, 3}, 1, nullptr},               // under no group
      {{1, 3, 6, 1, 2, 1}, 1, nullptr},                  // above every group
      {{1, 3, 6, 1, 2, 1, 1, 3, 0}, 0, &ifEntry},        // the next registration
      {{1, 3, 6, 1, 2, 1, 11}, 0, nullptr},
      {{1, 3}, 0, &system},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree.lookup(&c.key, c.exact), c.expected) << "exact " << c.exact << " key size " << c.key.size();
  }
}

TEST(SnmpContainers, HashTableEnumeratesBucketsInOrderAndLooksUpByKey) {
  // The bucket array belongs to the caller. It is declared before the table, so it is destroyed
  // after it.
  DLQueue<P2Element> given[4];
  Hash<ListItem> hash(4, given);
  ListItem a(6), b(1), c(2), d(5);
  for (ListItem* e : {&a, &b, &c, &d}) EXPECT_EQ(hash.insert(e), 0);
  EXPECT_EQ(hash.count, 4u);
  // Buckets by the key's low bits: 1 holds 1 and 5, 2 holds 6 and 2.
  EXPECT_EQ(walk<ListItem>(hash), (std::vector<ListItem*>{&b, &d, &a, &c}));
  EXPECT_EQ(hash.lookup(key(5)), &d);
  // 9 & 3 is 1, the bucket that holds 1 and 5. The look-up must therefore compare keys and not
  // settle for a filled bucket.
  EXPECT_EQ(hash.lookup(key(9)), nullptr);
  EXPECT_EQ(hash.remove(&d), 0);
  EXPECT_EQ(hash.count, 3u);
  EXPECT_EQ(walk<ListItem>(hash), (std::vector<ListItem*>{&b, &a, &c}));
}

TEST(SnmpContainers, PlainTreeRemovesEveryShapeOfNode) {
  using Item = Numbered<P3Element>;
  // The tree is rebuilt for each victim, so every removal starts from the same nine elements.
  for (uintptr_t victim : {50, 20, 80, 10, 30, 70, 90, 60, 65}) {
    Tree<Item> tree;
    std::vector<std::unique_ptr<Item>> items;
    // Inserted in this order without rebalancing, 50, 20 and 80 have two children, 70 has only the
    // left child 60, 60 has only the right child 65, and 10, 30, 65 and 90 are leaves.
    for (uintptr_t k : {50, 20, 80, 10, 30, 70, 90, 60, 65}) {
      items.push_back(std::make_unique<Item>(k));
      ASSERT_EQ(tree.insert(items.back().get()), 0);
    }
    Item dup(30);
    EXPECT_EQ(tree.insert(&dup), 1);
    // The probe is never inserted and merely carries the key, so remove has to find the member by
    // comparing. The second call finds nothing and returns 1.
    Item probe(victim);
    ASSERT_EQ(tree.remove(&probe), 0);
    EXPECT_EQ(tree.remove(&probe), 1);
    std::vector<uintptr_t> keys;
    for (Item* e : walk<Item>(tree)) keys.push_back(e->key);
    std::vector<uintptr_t> expected{10, 20, 30, 50, 60, 65, 70, 80, 90};
    expected.erase(std::find(expected.begin(), expected.end(), victim));
    EXPECT_EQ(keys, expected) << "removing " << victim;
    EXPECT_EQ(tree.lookup(key(victim)), nullptr);
    EXPECT_EQ(tree.count, 8u);
  }
}

}  // namespace
}  // namespace cairn
