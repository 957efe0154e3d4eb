// The double-linked list: both ends, both directions, and removal at the
// head, in the middle, at the tail and of the only link.
#include "duza/system/dbl_ll.h"

#include <gtest/gtest.h>

#include <string>

namespace duza {
namespace {

// The link sits after the name, so its address differs from the item's. The casts in walk() work
// only because the list returns the owner given to dbl_ll_InitLink, not the link.
struct Item {
  char name;
  dbl_ll_link link;
};

// The owners' names first to last, then last to first.
std::string walk(const dbl_ll_list& list) {
  std::string forward, backward;
  for (auto* i = static_cast<Item*>(dbl_ll_GetFirstLink(&list)); i != nullptr;
       i = static_cast<Item*>(dbl_ll_GetNextLink(&list, &i->link)))
    forward += i->name;
  for (auto* i = static_cast<Item*>(dbl_ll_GetLastLink(&list)); i != nullptr;
       i = static_cast<Item*>(dbl_ll_GetPreviousLink(&i->link)))
    backward += i->name;
  // Both directions are joined so that a broken prev pointer shows even when the next pointers are
  // right; an empty list gives just "/".
  return forward + "/" + backward;
}

TEST(DblLl, HeadAndTailInsertionsWalkBothWays) {
  Item a{'a', {}}, b{'b', {}}, c{'c', {}};
  dbl_ll_list list;
  dbl_ll_InitList(&list);
  EXPECT_EQ(walk(list), "/");
  for (Item* i : {&a, &b, &c}) dbl_ll_InitLink(&i->link, i);
  // b goes in first, then a before it and c after it, so the list grows as b, ab, abc and each
  // insertion meets a list that already has an end to move.
  dbl_ll_AddLinkToHead(&list, &b.link);
  EXPECT_EQ(list.head, &b.link);
  EXPECT_EQ(list.tail, &b.link) << "the first link is both ends";
  dbl_ll_AddLinkToHead(&list, &a.link);
  dbl_ll_AddLinkToTail(&list, &c.link);
  EXPECT_EQ(walk(list), "abc/cba");
  EXPECT_EQ(a.link.prev, nullptr);
  EXPECT_EQ(c.link.next, nullptr);
}

TEST(DblLl, RemovalAtEachPlaceKeepsBothEnds) {
  struct Case {
    const char* name;
    int removed;  // index into a, b, c
    const char* left;
  };
  const Case cases[] = {{"the head", 0, "bc/cb"}, {"the middle", 1, "ac/ca"}, {"the tail", 2, "ab/ba"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Item items[3] = {{'a', {}}, {'b', {}}, {'c', {}}};
    dbl_ll_list list;
    dbl_ll_InitList(&list);
    // Iterates by reference because the list keeps pointers to the links inside items; copies
    // would dangle.
    for (Item& i : items) {
      dbl_ll_InitLink(&i.link, &i);
      dbl_ll_AddLinkToTail(&list, &i.link);
    }
    dbl_ll_RemoveLink(&list, &items[k.removed].link);
    EXPECT_EQ(walk(list), k.left);
  }
  // With a single link, removal has no neighbour to take over, so head and tail must both return
  // to null.
  Item only{'o', {}};
  dbl_ll_list list;
  dbl_ll_InitList(&list);
  dbl_ll_InitLink(&only.link, &only);
  dbl_ll_AddLinkToTail(&list, &only.link);
  dbl_ll_RemoveLink(&list, &only.link);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(dbl_ll_GetFirstLink(&list), nullptr);
  EXPECT_EQ(dbl_ll_GetLastLink(&list), nullptr);
}

}  // namespace
}  // namespace duza
