// The table from 32-bit keys to real-service ids behind the server-selection
// key tables: a 256-way radix trie over the four bytes of the key, most
// significant byte first. A lookup visits at most four nodes, and a node
// gets its 256 children only when two keys share the bytes above it.
//
// Used by one process; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace duza {

// A node: a leaf holds a key and its real-service id (0: an empty leaf); an
// inner node holds the number of keys below it and its 256 children.
struct _SMCHashTableEntry {
  uint8_t isLeaf = 1;
  uint16_t value = 0;
  uint32_t key = 0;                        // leaf
  _SMCHashTableEntry* children = nullptr;  // inner node: one allocation of 256
};

class SMCHashTable {
 public:
  SMCHashTable() = default;
  SMCHashTable(const SMCHashTable&) = delete;
  SMCHashTable& operator=(const SMCHashTable&) = delete;
  ~SMCHashTable() { purge(); }

  // Maps `key` to `rsId`. False, with nothing changed for the key, for an id
  // of 0, a key present already (its id stays: replacing means removing
  // first) or no memory for the children of a node.
  bool insert(uint32_t key, uint16_t rsId);

  // Removes `key`; an inner node left with no key frees its children. False
  // when the key is not present.
  bool remove(uint32_t key);

  // The id of `key` into `rsId`; false when the key is not present.
  bool find(uint32_t key, uint16_t& rsId) const;

  // Frees every inner node; the table is empty.
  void purge();

  // Every inner node with keys ("Node: num_entries(n)") and every key
  // ("Entry: hash(0x...),rsId(id),lnum(level),index(byte)"), in trie order.
  void dump(std::ostream& out) const;

  // How many blocks of 256 children the table holds.
  size_t childBlocks() const { return blocks_; }

 private:
  bool insert(_SMCHashTableEntry& node, uint32_t key, uint16_t rsId, unsigned level);
  bool remove(_SMCHashTableEntry& node, uint32_t key, unsigned level);
  void free(_SMCHashTableEntry& node);
  static void dump(const _SMCHashTableEntry& node, int level, std::ostream& out);

  _SMCHashTableEntry root_;
  size_t blocks_ = 0;
};

}  // namespace duza
