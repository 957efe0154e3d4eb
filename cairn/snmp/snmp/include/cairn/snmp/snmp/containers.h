// The engine's intrusive containers: the links live in the elements, so
// linking and unlinking never allocate.
//
// Each container is a type-erased core (`..._innards`) that works on an
// element base class and orders keys only through the element's virtual
// `compare`; components use a core through the thin template of the
// container's name over their element class, whose operations only cast.
// A container never owns its elements: it neither allocates nor frees them,
// and removal leaves the removed element's own links as they were.
//
// Walking goes through an enumerator that the core allocates (null when that
// fails) and the caller holds through a refp; it already stands on the first
// element: alternate element() and next() until element() is null. An
// enumerator is a cursor, no snapshot: a list enumerator standing on a removed
// element goes on with its former successor; a tree enumerator must not stand
// on an element while it is removed.
//
// No locks: a container shared by processes is guarded by its users.
// Inserting an element that is linked already, removing a non-member from a
// list, or removing from a red-black tree an element other than the one that
// holds its key breaks the structure: callers never do it.
#pragma once

#include <cstdint>

#include "cairn/util/refp.h"

namespace cairn {

// The base of every element. getKey, destroy and compare are the only ways
// the containers see an element.
class Element {
 public:
  // Derived elements that own resources release them here; destroy() runs it.
  virtual ~Element() = default;
  // The key the element is filed under. Default: the element's own address.
  virtual const void* getKey() const;
  // Releases the element (default: deletes it).
  virtual void destroy();
  // The order of the element's key against `key`: negative when the element
  // comes first, 0 when equal, positive when it comes after. The containers
  // test the sign only, except the MIB look-up, which also tells -1 (the
  // element's key is a proper prefix of `key`). Default: the two addresses'
  // low 32 bits as unsigned numbers, -1, 0 or 1.
  virtual int32_t compare(const void* key) const;
};

// A queue member.
class P1Element : public Element {
 public:
  P1Element* next = nullptr;  // null at the end
};

// A member of a ring through a container's sentinel.
class P2Element : public Element {
 public:
  P2Element* next = nullptr;
  P2Element* prev = nullptr;
};

// A member of the plain binary tree.
class P3Element : public Element {
 public:
  P3Element* right = nullptr;   // greater keys
  P3Element* left = nullptr;    // smaller keys
  P3Element* parent = nullptr;  // null at the root
};

// A member of the red-black tree.
class BTElement : public Element {
 public:
  enum : uint32_t { black = 0, red = 1 };
  BTElement* right = nullptr;
  BTElement* left = nullptr;
  BTElement* parent = nullptr;
  uint32_t color = black;
};

// ---------------------------------------------------------------------------
// Enumerators.

// Held through refp: the count comes first.
class Enumerator_innards : public refcount {
 public:
  virtual ~Enumerator_innards() = default;
  // Moves to the next element; at the end it stays there. The result means
  // nothing: callers test element() after each step.
  virtual int next() = 0;
  // The current element, null at the end.
  virtual Element* element() = 0;
};

class QueueEnumerator_innards : public Enumerator_innards {
 public:
  explicit QueueEnumerator_innards(P1Element* first) : current(first) {}
  int next() override;
  Element* element() override { return current; }
  P1Element* current;
};

// A ring walk (doubly linked queue, sorted list): `end` is the sentinel.
class DLQueueEnumerator_innards : public Enumerator_innards {
 public:
  DLQueueEnumerator_innards(P2Element* first, P2Element* sentinel) : current(first), end(sentinel) {}
  int next() override;
  Element* element() override { return current == end ? nullptr : current; }
  P2Element* current;
  P2Element* end;
};

class SortedListEnumerator_innards : public DLQueueEnumerator_innards {
 public:
  using DLQueueEnumerator_innards::DLQueueEnumerator_innards;
};

// In-order walk of the plain tree; `current` null at the end.
class TreeEnumerator_innards : public Enumerator_innards {
 public:
  explicit TreeEnumerator_innards(P3Element* root) { rewind(root); }
  void rewind(P3Element* root);
  int next() override;
  Element* element() override { return current; }
  P3Element* current = nullptr;
};

// In-order walk of the red-black tree; `end` is the tree's nil.
class BTreeEnumerator_innards : public Enumerator_innards {
 public:
  BTreeEnumerator_innards(BTElement* root, BTElement* nil);
  int next() override;
  Element* element() override { return current; }
  BTElement* current;  // null at the end
  BTElement* end;
};

// ---------------------------------------------------------------------------
// Cores. Every core starts with `count`.

class Queue_innards {
 public:
  Queue_innards() = default;
  Queue_innards(const Queue_innards&) = delete;
  Queue_innards& operator=(const Queue_innards&) = delete;

  // Links `e` at the end (its `next` becomes null).
  void append(P1Element* e);
  // Unlinks and returns the first element; null when empty. `tail` is left
  // as it was (an empty queue is known by its head).
  P1Element* take();
  // The first element from the head whose compare(key) is 0, else null.
  P1Element* lookup(const void* key) const;
  // A new enumerator standing on the head; null when none can be allocated.
  QueueEnumerator_innards* getEnumerator() const;

  uint32_t count = 0;
  P1Element* head = nullptr;
  P1Element* tail = nullptr;  // meaningful only while head is set
};

// A ring through `sentinel`; empty when both links point at it.
class DLQueue_innards {
 public:
  DLQueue_innards();
  DLQueue_innards(const DLQueue_innards&) = delete;
  DLQueue_innards& operator=(const DLQueue_innards&) = delete;

  // Appends `e`. 0.
  int insert(P2Element* e);
  // Unlinks `e` (which must be a member; not checked). 0.
  int remove(P2Element* e);
  P2Element* getHead() const;
  P2Element* getTail() const;
  P2Element* lookup(const void* key) const;
  DLQueueEnumerator_innards* getEnumerator();
  // Rewinds `en` to the first element.
  void setEnumerator(DLQueueEnumerator_innards* en);

  uint32_t count = 0;
  P2Element sentinel;

 protected:
  void linkBefore(P2Element* e, P2Element* at);
};

// A ring in ascending key order; equal keys stay in insertion order.
class SortedList_innards : public DLQueue_innards {
 public:
  // Links `e` before the first member whose key it orders before. 0.
  int insert(P2Element* e);
  SortedListEnumerator_innards* getEnumerator();
};

// The sorted list's ordered look-up.
class snmpSortedList_innards : public SortedList_innards {
 public:
  // exact: the first member whose compare(key) is 0, stopping (null) at the
  // first that comes after the key. Not exact, after: the first member after
  // the key; not exact, not after: the last member before it. Null when
  // there is none.
  P2Element* lookup(const void* key, int exact = 1, int after = 1) const;
};

// A bucket of the hash table.
template <class T>
class DLQueue;

// Buckets of doubly linked queues; a key's bucket is hash(key).
class Hash_innards {
 public:
  // `count` buckets, expected to be a power of two (not checked). The first
  // form allocates the buckets; the second uses the caller's array.
  explicit Hash_innards(int count);
  Hash_innards(int count, DLQueue<P2Element>* given);
  virtual ~Hash_innards();
  Hash_innards(const Hash_innards&) = delete;
  Hash_innards& operator=(const Hash_innards&) = delete;

  // The bucket of an element: hash of its key through the virtual slot.
  virtual uint32_t hash(P2Element* e);
  // The bucket of a key: the pointer's low 32 bits AND mask.
  virtual uint32_t hash(const void* key);
  // 1 when the bucket refuses, else 0 (and `count` follows).
  int insert(P2Element* e);
  int remove(P2Element* e);
  P2Element* lookup(const void* key);
  class HashEnumerator_innards* getEnumerator();

  uint32_t count = 0;
  uint32_t bucketCount;
  uint32_t mask;
  DLQueue<P2Element>* buckets;

 private:
  bool ownsBuckets_;
};

// Buckets in index order, each in insertion order.
class HashEnumerator_innards : public Enumerator_innards {
 public:
  HashEnumerator_innards(uint32_t count, DLQueue<P2Element>* given);
  ~HashEnumerator_innards() override;
  int next() override;
  Element* element() override;

  uint32_t bucketIndex = 0;
  uint32_t bucketCount;
  DLQueue<P2Element>* buckets;
  DLQueueEnumerator_innards* bucketEnumerator = nullptr;  // owned

 private:
  // Moves on to the next bucket that has an element, or stays on the last.
  void skipEmptyBuckets();
};

// The plain binary search tree.
class Tree_innards {
 public:
  Tree_innards() = default;
  Tree_innards(const Tree_innards&) = delete;
  Tree_innards& operator=(const Tree_innards&) = delete;

  // 0, or 1 (and `e` unlinked) when a member's key equals e's.
  int insert(P3Element* e);
  // Unlinks the member whose key equals e's: 0, or 1 when there is none.
  int remove(P3Element* e);
  P3Element* lookup(const void* key) const;
  TreeEnumerator_innards* getEnumerator() const;
  void setEnumerator(TreeEnumerator_innards* en) const;

  uint32_t count = 0;
  P3Element* root = nullptr;

 private:
  void replace(P3Element* old, P3Element* by);
};

// The red-black tree with a sentinel: `nil` stands for every missing child
// and for the root's parent. Invariants: root and nil black; a red element
// has black children; every path down to nil holds as many black elements;
// no two keys compare equal.
class BTree_innards {
 public:
  BTree_innards();
  BTree_innards(const BTree_innards&) = delete;
  BTree_innards& operator=(const BTree_innards&) = delete;

  // 0, or 1 when a member's key equals e's (the tree unchanged).
  int insert(BTElement* e);
  // Unlinks `e`, which must be the member holding its key: 0, or 1 when no
  // member holds the key (nothing changed).
  int remove(BTElement* e);
  BTElement* lookup(const void* key) const;
  // The leftmost element of the subtree of `x`; null for nil.
  BTElement* find_prev_most(BTElement* x) const;
  BTreeEnumerator_innards* getEnumerator() const;

  uint32_t count = 0;
  BTElement* root;
  BTElement nilNode;
  BTElement* nil;

 protected:
  // The descent of the ordered look-ups, which stops at a member equal to
  // the key or where the next child is nil: where it stopped, the equal
  // member when it met one, and the last member met that is a proper prefix
  // of the key (compare -1).
  struct Descent {
    BTElement* stop = nullptr;
    BTElement* equal = nullptr;
    BTElement* prefix = nullptr;
  };
  Descent descend(const void* key) const;
  // The next member after `key` from where `d` stopped; null when none.
  BTElement* nextAfter(const Descent& d, const void* key) const;

 private:
  void left_rotate(BTElement* x);
  void right_rotate(BTElement* x);
  void delete_fixup(BTElement* x);
  void rotateRedChildUp(BTElement* p, bool leftChild);
  void transplant(BTElement* old, BTElement* by);
};

// The red-black tree's ordered look-up.
class snmpBTree_innards : public BTree_innards {
 public:
  using BTree_innards::lookup;
  // exact: the member whose key equals `key`, else null. Not exact: the next
  // member after `key`, null when there is none (or the tree is empty).
  BTElement* lookup(const void* key, int exact) const;
};

// The MIB tree's look-up: as snmpBTree_innards, except that in exact mode a
// key that no member equals gives the last member met in the descent whose
// key is a proper prefix of it (the registered group whose subtree holds a
// variable), else null.
class snmpMibTree_innards : public BTree_innards {
 public:
  using BTree_innards::lookup;
  BTElement* lookup(const void* key, int exact) const;
};

// ---------------------------------------------------------------------------
// The typed faces. T derives from the core's element class.

// A handle on an enumerator that answers T*.
template <class T>
class Enumerator {
 public:
  explicit Enumerator(Enumerator_innards* en) : en_(en) {}
  T* element() const { return en_ ? static_cast<T*>(en_->element()) : nullptr; }
  void next() const {
    if (en_) en_->next();
  }
  explicit operator bool() const { return bool(en_); }
  Enumerator_innards* innards() const { return en_.get(); }

 private:
  refp<Enumerator_innards> en_;
};

template <class T>
class Queue : public Queue_innards {
 public:
  void append(T* e) { Queue_innards::append(e); }
  T* get() { return static_cast<T*>(take()); }
  T* getHead() const { return static_cast<T*>(head); }
  T* lookup(const void* key) const { return static_cast<T*>(Queue_innards::lookup(key)); }
  Enumerator<T> enumerate() const { return Enumerator<T>(getEnumerator()); }
};

template <class T>
class DLQueue : public DLQueue_innards {
 public:
  int insert(T* e) { return DLQueue_innards::insert(e); }
  int remove(T* e) { return DLQueue_innards::remove(e); }
  T* getHead() const { return static_cast<T*>(DLQueue_innards::getHead()); }
  T* getTail() const { return static_cast<T*>(DLQueue_innards::getTail()); }
  T* lookup(const void* key) const { return static_cast<T*>(DLQueue_innards::lookup(key)); }
  Enumerator<T> enumerate() { return Enumerator<T>(getEnumerator()); }
};

template <class T>
class snmpSortedList : public snmpSortedList_innards {
 public:
  int insert(T* e) { return snmpSortedList_innards::insert(e); }
  int remove(T* e) { return snmpSortedList_innards::remove(e); }
  T* getHead() const { return static_cast<T*>(snmpSortedList_innards::getHead()); }
  T* getTail() const { return static_cast<T*>(snmpSortedList_innards::getTail()); }
  T* lookup(const void* key, int exact = 1, int after = 1) const {
    return static_cast<T*>(snmpSortedList_innards::lookup(key, exact, after));
  }
  Enumerator<T> enumerate() { return Enumerator<T>(getEnumerator()); }
};

template <class T>
class Hash : public Hash_innards {
 public:
  using Hash_innards::Hash_innards;
  int insert(T* e) { return Hash_innards::insert(e); }
  int remove(T* e) { return Hash_innards::remove(e); }
  T* lookup(const void* key) { return static_cast<T*>(Hash_innards::lookup(key)); }
  Enumerator<T> enumerate() { return Enumerator<T>(getEnumerator()); }
};

template <class T>
class Tree : public Tree_innards {
 public:
  int insert(T* e) { return Tree_innards::insert(e); }
  int remove(T* e) { return Tree_innards::remove(e); }
  T* lookup(const void* key) const { return static_cast<T*>(Tree_innards::lookup(key)); }
  Enumerator<T> enumerate() const { return Enumerator<T>(getEnumerator()); }
};

template <class T>
class snmpBTree : public snmpBTree_innards {
 public:
  int insert(T* e) { return snmpBTree_innards::insert(e); }
  int remove(T* e) { return snmpBTree_innards::remove(e); }
  T* lookup(const void* key, int exact) const { return static_cast<T*>(snmpBTree_innards::lookup(key, exact)); }
  Enumerator<T> enumerate() const { return Enumerator<T>(getEnumerator()); }
};

}  // namespace cairn
