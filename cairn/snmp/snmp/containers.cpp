#include "cairn/snmp/snmp/containers.h"

#include <new>

namespace cairn {

// ---------------------------------------------------------------------------
// Element

const void* Element::getKey() const { return this; }

void Element::destroy() { delete this; }

int32_t Element::compare(const void* key) const {
  const auto mine = uint32_t(reinterpret_cast<uintptr_t>(getKey()));
  const auto theirs = uint32_t(reinterpret_cast<uintptr_t>(key));
  return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Enumerators

int QueueEnumerator_innards::next() {
  if (current) current = current->next;
  return 0;
}

int DLQueueEnumerator_innards::next() {
  if (current != end) current = current->next;
  return 0;
}

namespace {

// The leftmost element below `x` in a tree whose missing children are `nil`.
template <class E>
E* leftmost(E* x, E* nil) {
  while (x->left != nil) x = x->left;
  return x;
}

// The in-order successor of `x`, or null when x is the last.
template <class E>
E* successor(E* x, E* nil) {
  if (x->right != nil) return leftmost(x->right, nil);
  E* p = x->parent;
  while (p != nil && p != nullptr && x == p->right) {
    x = p;
    p = p->parent;
  }
  return p == nil ? nullptr : p;
}

}  // namespace

void TreeEnumerator_innards::rewind(P3Element* root) { current = root ? leftmost<P3Element>(root, nullptr) : nullptr; }

int TreeEnumerator_innards::next() {
  if (current) current = successor<P3Element>(current, nullptr);
  return 0;
}

BTreeEnumerator_innards::BTreeEnumerator_innards(BTElement* root, BTElement* nil)
    : current(root == nil ? nullptr : leftmost(root, nil)), end(nil) {}

int BTreeEnumerator_innards::next() {
  if (current) current = successor(current, end);
  return 0;
}

// ---------------------------------------------------------------------------
// Queue

void Queue_innards::append(P1Element* e) {
  e->next = nullptr;
  if (head) {
    tail->next = e;
  } else {
    head = e;
  }
  tail = e;
  ++count;
}

P1Element* Queue_innards::take() {
  P1Element* first = head;
  if (first) {
    head = first->next;
    --count;
  }
  return first;
}

P1Element* Queue_innards::lookup(const void* key) const {
  for (P1Element* x = head; x; x = x->next)
    if (x->compare(key) == 0) return x;
  return nullptr;
}

QueueEnumerator_innards* Queue_innards::getEnumerator() const {
  return new (std::nothrow) QueueEnumerator_innards(head);
}

// ---------------------------------------------------------------------------
// Doubly linked queue and sorted lists

DLQueue_innards::DLQueue_innards() { sentinel.next = sentinel.prev = &sentinel; }

void DLQueue_innards::linkBefore(P2Element* e, P2Element* at) {
  e->next = at;
  e->prev = at->prev;
  at->prev->next = e;
  at->prev = e;
  ++count;
}

int DLQueue_innards::insert(P2Element* e) {
  linkBefore(e, &sentinel);
  return 0;
}

int DLQueue_innards::remove(P2Element* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  --count;
  return 0;
}

P2Element* DLQueue_innards::getHead() const { return sentinel.next == &sentinel ? nullptr : sentinel.next; }

P2Element* DLQueue_innards::getTail() const { return sentinel.prev == &sentinel ? nullptr : sentinel.prev; }

P2Element* DLQueue_innards::lookup(const void* key) const {
  for (P2Element* x = sentinel.next; x != &sentinel; x = x->next)
    if (x->compare(key) == 0) return x;
  return nullptr;
}

DLQueueEnumerator_innards* DLQueue_innards::getEnumerator() {
  return new (std::nothrow) DLQueueEnumerator_innards(sentinel.next, &sentinel);
}

void DLQueue_innards::setEnumerator(DLQueueEnumerator_innards* en) {
  en->current = sentinel.next;
  en->end = &sentinel;
}

int SortedList_innards::insert(P2Element* e) {
  P2Element* x = sentinel.next;
  while (x != &sentinel && e->compare(x->getKey()) >= 0) x = x->next;
  linkBefore(e, x);
  return 0;
}

SortedListEnumerator_innards* SortedList_innards::getEnumerator() {
  return new (std::nothrow) SortedListEnumerator_innards(sentinel.next, &sentinel);
}

P2Element* snmpSortedList_innards::lookup(const void* key, int exact, int after) const {
  P2Element* const end = const_cast<P2Element*>(&sentinel);
  if (exact) {
    for (P2Element* x = sentinel.next; x != end; x = x->next) {
      const int32_t r = x->compare(key);
      if (r == 0) return x;
      if (r > 0) return nullptr;
    }
    return nullptr;
  }
  if (after) {
    for (P2Element* x = sentinel.next; x != end; x = x->next)
      if (x->compare(key) > 0) return x;
    return nullptr;
  }
  P2Element* before = nullptr;
  for (P2Element* x = sentinel.next; x != end; x = x->next)
    if (x->compare(key) < 0) before = x;
  return before;
}

// ---------------------------------------------------------------------------
// Hash table

Hash_innards::Hash_innards(int count)
    : bucketCount(uint32_t(count)),
      mask(uint32_t(count) - 1),
      buckets(new DLQueue<P2Element>[count]),
      ownsBuckets_(true) {}

Hash_innards::Hash_innards(int count, DLQueue<P2Element>* given)
    : bucketCount(uint32_t(count)), mask(uint32_t(count) - 1), buckets(given), ownsBuckets_(false) {}

Hash_innards::~Hash_innards() {
  if (ownsBuckets_) delete[] buckets;
}

uint32_t Hash_innards::hash(P2Element* e) { return hash(e->getKey()); }

uint32_t Hash_innards::hash(const void* key) { return uint32_t(reinterpret_cast<uintptr_t>(key)) & mask; }

int Hash_innards::insert(P2Element* e) {
  if (buckets[hash(e)].insert(e) != 0) return 1;
  ++count;
  return 0;
}

int Hash_innards::remove(P2Element* e) {
  if (buckets[hash(e)].remove(e) != 0) return 1;
  --count;
  return 0;
}

P2Element* Hash_innards::lookup(const void* key) { return buckets[hash(key)].lookup(key); }

HashEnumerator_innards* Hash_innards::getEnumerator() {
  auto* en = new (std::nothrow) HashEnumerator_innards(bucketCount, buckets);
  if (en && bucketCount > 0 && !en->bucketEnumerator) {
    delete en;
    return nullptr;
  }
  return en;
}

HashEnumerator_innards::HashEnumerator_innards(uint32_t count, DLQueue<P2Element>* given)
    : bucketCount(count), buckets(given) {
  if (bucketCount == 0) return;
  bucketEnumerator = buckets[0].getEnumerator();
  skipEmptyBuckets();
}

HashEnumerator_innards::~HashEnumerator_innards() { delete bucketEnumerator; }

void HashEnumerator_innards::skipEmptyBuckets() {
  while (bucketEnumerator && !bucketEnumerator->element() && bucketIndex + 1 < bucketCount) {
    ++bucketIndex;
    buckets[bucketIndex].setEnumerator(bucketEnumerator);
  }
}

int HashEnumerator_innards::next() {
  if (!bucketEnumerator) return 0;
  bucketEnumerator->next();
  skipEmptyBuckets();
  return 0;
}

Element* HashEnumerator_innards::element() { return bucketEnumerator ? bucketEnumerator->element() : nullptr; }

// ---------------------------------------------------------------------------
// Plain binary tree

int Tree_innards::insert(P3Element* e) {
  e->left = e->right = nullptr;
  P3Element* parent = nullptr;
  P3Element** place = &root;
  while (*place) {
    const int32_t r = e->compare((*place)->getKey());
    if (r == 0) return 1;
    parent = *place;
    place = r < 0 ? &parent->left : &parent->right;
  }
  *place = e;
  e->parent = parent;
  ++count;
  return 0;
}

// Puts `by` (which may be null) where `old` hangs.
void Tree_innards::replace(P3Element* old, P3Element* by) {
  if (!old->parent) {
    root = by;
  } else if (old->parent->left == old) {
    old->parent->left = by;
  } else {
    old->parent->right = by;
  }
  if (by) by->parent = old->parent;
}

int Tree_innards::remove(P3Element* e) {
  P3Element* z = root;
  while (z) {
    const int32_t r = e->compare(z->getKey());
    if (r == 0) break;
    z = r < 0 ? z->left : z->right;
  }
  if (!z) return 1;
  if (!z->right) {
    replace(z, z->left);
  } else {
    P3Element* y = z->right;
    while (y->left) y = y->left;
    if (y != z->right) {
      y->parent->left = y->right;
      if (y->right) y->right->parent = y->parent;
      y->right = z->right;
      y->right->parent = y;
    }
    replace(z, y);
    y->left = z->left;
    if (y->left) y->left->parent = y;
  }
  --count;
  return 0;
}

P3Element* Tree_innards::lookup(const void* key) const {
  P3Element* x = root;
  while (x) {
    const int32_t r = x->compare(key);
    if (r == 0) return x;
    x = r > 0 ? x->left : x->right;
  }
  return nullptr;
}

TreeEnumerator_innards* Tree_innards::getEnumerator() const { return new (std::nothrow) TreeEnumerator_innards(root); }

void Tree_innards::setEnumerator(TreeEnumerator_innards* en) const { en->rewind(root); }

// ---------------------------------------------------------------------------
// Red-black tree

BTree_innards::BTree_innards() : nil(&nilNode) {
  nilNode.left = nilNode.right = nilNode.parent = nil;
  nilNode.color = BTElement::black;
  root = nil;
}

void BTree_innards::left_rotate(BTElement* x) {
  BTElement* y = x->right;
  x->right = y->left;
  if (y->left != nil) y->left->parent = x;
  transplant(x, y);
  y->left = x;
  x->parent = y;
}

void BTree_innards::right_rotate(BTElement* x) {
  BTElement* y = x->left;
  x->left = y->right;
  if (y->right != nil) y->right->parent = x;
  transplant(x, y);
  y->right = x;
  x->parent = y;
}

// Puts `by` where `old` hangs: under old's parent, or as the root.
void BTree_innards::transplant(BTElement* old, BTElement* by) {
  if (old->parent == nil) {
    root = by;
  } else if (old == old->parent->left) {
    old->parent->left = by;
  } else {
    old->parent->right = by;
  }
  by->parent = old->parent;
}

int BTree_innards::insert(BTElement* e) {
  e->color = BTElement::red;
  e->left = e->right = nil;
  BTElement* parent = nil;
  BTElement* x = root;
  int32_t r = 0;
  while (x != nil) {
    r = e->compare(x->getKey());
    if (r == 0) return 1;
    parent = x;
    x = r < 0 ? x->left : x->right;
  }
  e->parent = parent;
  if (parent == nil) {
    root = e;
  } else if (r < 0) {
    parent->left = e;
  } else {
    parent->right = e;
  }
  ++count;
  while (e != root && e->parent->color == BTElement::red) {
    BTElement* p = e->parent;
    BTElement* g = p->parent;
    const bool leftParent = p == g->left;
    BTElement* u = leftParent ? g->right : g->left;
    if (u->color == BTElement::red) {
      p->color = u->color = BTElement::black;
      g->color = BTElement::red;
      e = g;
      continue;
    }
    if (e == (leftParent ? p->right : p->left)) {
      e = p;
      leftParent ? left_rotate(e) : right_rotate(e);
      p = e->parent;
    }
    p->color = BTElement::black;
    g->color = BTElement::red;
    leftParent ? right_rotate(g) : left_rotate(g);
  }
  root->color = BTElement::black;
  return 0;
}

int BTree_innards::remove(BTElement* e) {
  BTElement* z = root;
  while (z != nil) {
    const int32_t r = e->compare(z->getKey());
    if (r == 0) break;
    z = r < 0 ? z->left : z->right;
  }
  if (z == nil) return 1;
  --count;
  BTElement* y = (e->left == nil || e->right == nil) ? e : leftmost(e->right, nil);
  BTElement* x = y->left != nil ? y->left : y->right;
  const uint32_t removedColor = y->color;
  // x takes y's place; x's parent is set also when x is nil, for the fixup.
  if (y->parent == nil) {
    root = x;
  } else if (y == y->parent->left) {
    y->parent->left = x;
  } else {
    y->parent->right = x;
  }
  x->parent = y->parent;
  if (y != e) {
    // y moves into e's place with e's links and colour.
    y->parent = e->parent;
    if (e->parent == nil) {
      root = y;
    } else if (e == e->parent->left) {
      e->parent->left = y;
    } else {
      e->parent->right = y;
    }
    y->left = e->left;
    y->right = e->right;
    y->color = e->color;
    if (y->left != nil) y->left->parent = y;
    if (y->right != nil) y->right->parent = y;
    if (x->parent == e) x->parent = y;
  }
  if (removedColor == BTElement::black) delete_fixup(x);
  return 0;
}

void BTree_innards::delete_fixup(BTElement* x) {
  while (x != root && x->color == BTElement::black) {
    BTElement* p = x->parent;
    const bool leftChild = x == p->left;
    BTElement* w = leftChild ? p->right : p->left;
    if (w->color == BTElement::red) {
      w->color = BTElement::black;
      p->color = BTElement::red;
      leftChild ? left_rotate(p) : right_rotate(p);
      w = leftChild ? p->right : p->left;
    }
    BTElement* nearChild = leftChild ? w->left : w->right;
    BTElement* farChild = leftChild ? w->right : w->left;
    if (nearChild->color == BTElement::black && farChild->color == BTElement::black) {
      w->color = BTElement::red;
      x = p;
      continue;
    }
    rotateRedChildUp(p, leftChild);
    x = root;
  }
  x->color = BTElement::black;
}

// The last case of the fixup: the sibling of the doubly black child has a red
// child; one or two rotations end it.
void BTree_innards::rotateRedChildUp(BTElement* p, bool leftChild) {
  BTElement* w = leftChild ? p->right : p->left;
  if ((leftChild ? w->right : w->left)->color == BTElement::black) {
    (leftChild ? w->left : w->right)->color = BTElement::black;
    w->color = BTElement::red;
    leftChild ? right_rotate(w) : left_rotate(w);
    w = leftChild ? p->right : p->left;
  }
  w->color = p->color;
  p->color = BTElement::black;
  (leftChild ? w->right : w->left)->color = BTElement::black;
  leftChild ? left_rotate(p) : right_rotate(p);
}

BTElement* BTree_innards::lookup(const void* key) const {
  BTElement* x = root;
  while (x != nil) {
    const int32_t r = x->compare(key);
    if (r == 0) return x;
    x = r > 0 ? x->left : x->right;
  }
  return nullptr;
}

BTElement* BTree_innards::find_prev_most(BTElement* x) const { return x == nil ? nullptr : leftmost(x, nil); }

BTreeEnumerator_innards* BTree_innards::getEnumerator() const {
  return new (std::nothrow) BTreeEnumerator_innards(root, nil);
}

BTree_innards::Descent BTree_innards::descend(const void* key) const {
  Descent d;
  BTElement* x = root;
  while (x != nil) {
    d.stop = x;
    const int32_t r = x->compare(key);
    if (r == 0) {
      d.equal = x;
      break;
    }
    if (r == -1) d.prefix = x;
    BTElement* child = r < 0 ? x->right : x->left;
    if (child == nil) break;
    x = child;
  }
  return d;
}

BTElement* BTree_innards::nextAfter(const Descent& d, const void* key) const {
  if (!d.stop) return nullptr;
  if (d.equal && d.equal->right != nil) return leftmost(d.equal->right, nil);
  for (BTElement* x = d.stop; x != nil; x = x->parent)
    if (x->compare(key) > 0) return x;
  return nullptr;
}

BTElement* snmpBTree_innards::lookup(const void* key, int exact) const {
  const Descent d = descend(key);
  if (exact) return d.equal;
  return nextAfter(d, key);
}

BTElement* snmpMibTree_innards::lookup(const void* key, int exact) const {
  const Descent d = descend(key);
  if (exact) return d.equal ? d.equal : d.prefix;
  return nextAfter(d, key);
}

}  // namespace cairn
