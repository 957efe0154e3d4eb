// "hal dbg rope" and "hal dbg mtv": the picocode's ropes of a table, and a
// check of the leaf pool against its free list.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dbg_leaves.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::dbg {
namespace {

using Readi = HalDbgTsmReadiReq;
using Read = HalDbgTsmReadReq;

// The picocode's tables, read by ordinal (DBA type 1).
constexpr uint16_t kRopeUsers = hw::np4gs3::NP_TSM_ROPE_USERS, kRopePointers = hw::np4gs3::NP_TSM_ROPE_POINTERS,
                   kFreeLists = hw::np4gs3::NP_TSM_FREE_LISTS, kRopeQueues = hw::np4gs3::NP_TSM_ROPE_QUEUES;
constexpr uint8_t kDbaType = 1;

// The leaf pool: 32-byte leaves ending at kPoolEnd, a free one marked in
// its fourth word, each linking to the next by its first word.
constexpr uint32_t kPoolEnd = 0x2500000, kMostLeaves = 100000, kLeafBytes = 32, kLeavesPerRead = 32;
constexpr uint32_t kFreeMark = 0xA67B4AB6, kLinkMask = 0x3FFFFFF;
constexpr uint16_t kLeafFreeList = 13;

uint32_t data_word(ose::SIGNAL* reply, uint32_t i) { return word_at(reply, Readi::kReplyData, i); }

}  // namespace

int cmd_hal_dbg_tms_rope(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "rope: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  const uint16_t ordinal = uint16_t(std::strtoul(words[0], nullptr, 10));
  ose::SIGNAL* reply = read_indirect(kRopeQueues, ordinal, kDbaType, 16, count, words, 1);
  if (!reply) return 0;
  utils::fdprintf(1, "RQT for table %u: PLA: %08X CLA: %08X Num Entries: %08X (%u) Unused (Guardword) %08X \n", ordinal,
                  data_word(reply, 0), data_word(reply, 1), data_word(reply, 2), data_word(reply, 2),
                  data_word(reply, 3));
  ose::free_buf(&reply);
  reply = read_indirect(kRopeUsers, ordinal / 4, kDbaType, 8, count, words, 1);
  if (!reply) return 0;
  const uint16_t rut = ose::get16(reply, Readi::kReplyData + (ordinal % 4) * 2u);
  ose::free_buf(&reply);
  for (uint32_t user = 0; user < 4; ++user) {
    if (!(rut & 1u << (8 + user))) {
      utils::fdprintf(1, "Rope user %u not active for table %u (RUT: 0x%04X)\n", user, ordinal, rut);
      continue;
    }
    utils::fdprintf(1, "Rope user %u active for table %u (RUT: 0x%04X)\n", user, ordinal, rut);
    reply = read_indirect(kRopePointers, rut & 0xFF, kDbaType, 32, count, words, 1);
    if (!reply) return 0;
    utils::fdprintf(1, " Rope user %u HBP: 0x%08X, CP: 0x%08X\n", user, data_word(reply, 2 * user),
                    data_word(reply, 2 * user + 1));
    ose::free_buf(&reply);
  }
  return 0;
}

namespace {

// The leaf pool as one reading found it: each leaf's link, whether it looks
// free, and how often others refer to it.
struct LeafPool {
  uint32_t first = 0;
  std::vector<uint32_t> links;
  std::vector<bool> freed;
  std::vector<uint32_t> references;
  std::vector<bool> nowhere;

  explicit LeafPool(uint32_t count)
      : first(kPoolEnd - count), links(count), freed(count), references(count), nowhere(count) {}
  bool inside(uint32_t address) const { return address >= first && address < kPoolEnd; }
  uint32_t address(uint32_t i) const { return first + i; }
  uint32_t size() const { return uint32_t(links.size()); }
};

// Reads every leaf of the pool; false after the failure line.
bool read_pool(LeafPool& pool, int count, char** words) {
  for (uint32_t done = 0; done < pool.size();) {
    const uint16_t n = uint16_t(std::min(kLeavesPerRead, pool.size() - done));
    ose::SIGNAL* sig = direct_read(pool.address(done), 3, 0, kLeafBytes, n, count, words, 1);
    if (!sig) return false;
    ose::SIGNAL* reply = hal_exchange(&sig);
    if (!reply) {
      utils::fdprintf(1, "tsmread failed: receive timeout\n");
      return false;
    }
    if (status_of(reply) || ose::sigsize(&reply) < Read::kReplyData + n * kLeafBytes) {
      utils::fdprintf(1, "tsmread failed\n");
      ose::free_buf(&reply);
      return false;
    }
    for (uint32_t i = 0; i < n; ++i, ++done) {
      const size_t leaf = Read::kReplyData + kLeafBytes * i;
      pool.freed[done] = ose::get32(reply, leaf + 12) == kFreeMark;
      const uint32_t link = ose::get32(reply, leaf) & kLinkMask;
      pool.links[done] = link;
      if (pool.inside(link))
        ++pool.references[link - pool.first];
      else
        pool.nowhere[done] = true;
    }
    ose::free_buf(&reply);
  }
  return true;
}

const char* kind_of(const LeafPool& pool, uint32_t i) { return pool.freed[i] ? "freed" : "inuse"; }

// The chain that starts at an unreferenced leaf, to where it leaves the
// pool or meets a leaf others refer to as well.
void print_chain(const LeafPool& pool, uint32_t start) {
  uint32_t at = start, leafs = 1;
  for (; leafs <= pool.size(); ++leafs) {
    const uint32_t link = pool.links[at];
    if (!pool.inside(link)) {
      utils::fdprintf(1, "  chain has %u leafs, ends at leaf %08X linking to crap (%08X)\n", leafs, pool.address(at),
                      link);
      return;
    }
    if (pool.references[link - pool.first] > 1) {
      utils::fdprintf(1, "  chain has %u leafs, ends at multi-referenced leaf %08X via leaf %08X\n", leafs, link,
                      pool.address(at));
      return;
    }
    at = link - pool.first;
  }
}

void report_leaf(const LeafPool& pool, uint32_t i, uint32_t head, uint32_t tail) {
  const uint32_t address = pool.address(i);
  if (pool.references[i] > 1) {
    if (address == head)
      utils::fdprintf(1,
                      "leaf %08X is multi-referenced (normal for freelistHead to refer to itself, plus one other "
                      "reference)\n",
                      address);
    else
      utils::fdprintf(1, "apparently-%s leaf %08X is multi-referenced (abnormal?)\n", kind_of(pool, i), address);
    for (uint32_t j = 0; j < pool.size(); ++j)
      if (pool.links[j] == address)
        utils::fdprintf(1, "  apparently-%s leaf %08X references leaf %08X\n", kind_of(pool, j), pool.address(j),
                        address);
  }
  if (pool.nowhere[i])
    utils::fdprintf(
        1, address == head ? "leaf %08X points nowhere (normal for freelistHead)\n" : "leaf %08X points nowhere (?)\n",
        address);
  if (pool.references[i] == 0) {
    if (address == tail) {
      utils::fdprintf(1, "leaf %08X is not referenced (since it is at tail of freelist)\n", address);
      return;
    }
    utils::fdprintf(1,
                    pool.freed[i] ? "leaf %08X is not referenced (orphaned? should be in freelist?)\n"
                                  : "leaf %08X is not referenced (orphaned? should be in rope?)\n",
                    address);
    print_chain(pool, i);
  }
}

}  // namespace

int cmd_hal_dbg_tms_mtv(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "tmsread: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  const uint32_t leaves = uint32_t(std::min<unsigned long>(std::strtoul(words[0], nullptr, 10), kMostLeaves));
  ose::SIGNAL* reply = read_indirect(kFreeLists, kLeafFreeList, kDbaType, 32, count, words, 1);
  if (!reply) return 0;
  const uint32_t head = data_word(reply, 0), tail = data_word(reply, 1), listed = data_word(reply, 2);
  ose::free_buf(&reply);
  LeafPool pool(leaves);
  if (!read_pool(pool, count, words)) return 0;
  uint32_t inUse = 0, freed = 0;
  for (uint32_t i = 0; i < pool.size(); ++i) {
    report_leaf(pool, i, head, tail);
    pool.freed[i] ? ++freed : ++inUse;
  }
  utils::fdprintf(1, "found %u in use, %u freed leafs (freelist says %u)\n", inUse, freed, listed);
  return 0;
}

}  // namespace hal::dbg
