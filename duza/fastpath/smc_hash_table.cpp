// The key trie of the server-selection tables.

#include "duza/fastpath/smc_hash_table.h"

#include <cstdio>
#include <new>

namespace duza {
namespace {

constexpr unsigned kLevels = 4;

// Byte `level` of the key, the most significant first.
unsigned byte_at(uint32_t key, unsigned level) { return (key >> (8 * (kLevels - 1 - level))) & 0xFF; }

}  // namespace

bool SMCHashTable::insert(uint32_t key, uint16_t rsId) { return rsId != 0 && insert(root_, key, rsId, 0); }

bool SMCHashTable::insert(_SMCHashTableEntry& node, uint32_t key, uint16_t rsId, unsigned level) {
  if (node.isLeaf) {
    if (node.value == 0) {
      node.key = key;
      node.value = rsId;
      return true;
    }
    if (node.key == key || level >= kLevels) return false;
    // Another key: this node gets children, the old key one of them.
    auto* children = new (std::nothrow) _SMCHashTableEntry[256];
    if (!children) return false;
    ++blocks_;
    children[byte_at(node.key, level)] = {1, node.value, node.key, nullptr};
    node = {0, 1, 0, children};
  }
  if (!insert(node.children[byte_at(key, level)], key, rsId, level + 1)) return false;
  ++node.value;
  return true;
}

bool SMCHashTable::remove(uint32_t key) { return remove(root_, key, 0); }

bool SMCHashTable::remove(_SMCHashTableEntry& node, uint32_t key, unsigned level) {
  if (node.isLeaf) {
    if (node.value == 0 || node.key != key) return false;
    node.value = 0;
    return true;
  }
  if (!remove(node.children[byte_at(key, level)], key, level + 1)) return false;
  if (--node.value == 0) free(node);
  return true;
}

bool SMCHashTable::find(uint32_t key, uint16_t& rsId) const {
  const _SMCHashTableEntry* node = &root_;
  for (unsigned level = 0; !node->isLeaf; ++level) node = &node->children[byte_at(key, level)];
  if (node->value == 0 || node->key != key) return false;
  rsId = node->value;
  return true;
}

void SMCHashTable::purge() { free(root_); }

// Makes `node` an empty leaf, freeing what lies below it.
void SMCHashTable::free(_SMCHashTableEntry& node) {
  if (!node.isLeaf) {
    for (unsigned i = 0; i < 256; ++i) free(node.children[i]);
    delete[] node.children;
    --blocks_;
  }
  node = {};
}

void SMCHashTable::dump(std::ostream& out) const { dump(root_, -1, out); }

void SMCHashTable::dump(const _SMCHashTableEntry& node, int level, std::ostream& out) {
  char line[96];
  if (!node.isLeaf) {
    if (node.value == 0) return;
    std::snprintf(line, sizeof line, "Node: num_entries(%u)\n", unsigned(node.value));
    out << line;
    for (unsigned i = 0; i < 256; ++i) dump(node.children[i], level + 1, out);
    return;
  }
  if (node.value == 0) return;
  const unsigned lnum = level < 0 ? 0 : unsigned(level);
  const unsigned index = level < 0 ? 0 : byte_at(node.key, lnum);
  std::snprintf(line, sizeof line, "Entry: hash(0x%08X),rsId(%u),lnum(%u),index(%u)\n", unsigned(node.key),
                unsigned(node.value), lnum, index);
  out << line;
}

}  // namespace duza
