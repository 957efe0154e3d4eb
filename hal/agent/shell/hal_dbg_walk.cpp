// "hal dbg walk" and "hal dbg flowtest": the leaves of a search tree, one a
// request, each decoded as the picocode lays it out for its tree.

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "dbg_leaves.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::dbg {
namespace {

using W = HalDbgTableWalkReq;

constexpr uint16_t kArpTree = 2, kIpdt16Tree = 7, kIpdt2Tree = 8, kL2FwdTree = 16, kL2LrnTree = 17, kFlowTree = 19,
                   kFwlbMacTree = 20;
constexpr uint32_t kLeafIdentity = 0x3FFFFF, kLeafDeleted = 1u << 26;
// The colour of a leaf's key lies at this offset.
constexpr uint32_t kKeyAt = 5;

struct Tree {
  const char* name;
  uint16_t id;
  uint16_t width;
};
constexpr Tree kTrees[] = {
    {"arp", kArpTree, 8},      {"ipdt2", kIpdt2Tree, 16}, {"ipdt16", kIpdt16Tree, 16},  {"l2fwd", kL2FwdTree, 16},
    {"l2lrn", kL2LrnTree, 16}, {"flow", kFlowTree, 8},    {"fwlbmac", kFwlbMacTree, 8},
};

// The colour hashed into a key at the bit offset of DT size code `n`; the
// key's bytes it displaced put back.
uint16_t unhashColoredLeafData(uint8_t* k, uint32_t n) {
  constexpr uint32_t kOffsets[] = {2, 4, 6, 8, 10, 12, 14, 15, 16, 17, 18, 19, 20};
  if (n < 1 || n > std::size(kOffsets)) {
    utils::fdprintf(1, "unrecognized DT Size: %u ?", n);
    return 0;
  }
  const uint32_t s = kOffsets[n - 1], B = s / 8, b = s % 8;
  const uint16_t colour = uint16_t(((k[B] << (b + 8)) + (k[B + 1] << b) + (k[B + 2] >> (8 - b))) & 0xFFFF);
  k[B + 2] = uint8_t((k[B + 2] & (0xFF >> b)) | (k[B] & (0xFF << (8 - b))));
  if (B != 0) k[2] = k[0];
  if (B >= 2) k[3] = k[1];
  return colour;
}

std::string getActionFlagText(uint16_t flags) {
  constexpr struct {
    uint32_t bit;
    const char* text;
  } kFlags[] = {{15, "CORRAL-"}, {0, "CLS-"}, {1, "FLT-"},  {2, "RCP-"},  {3, "BGP-"}, {5, "DCP-"},
                {6, "DAS-"},     {8, "I=E-"}, {12, "IRR-"}, {13, "ARP-"}, {7, "TRK-"}, {11, "CTR-"}};
  std::string text;
  for (const auto& f : kFlags)
    if (flags & 1u << f.bit) text += f.text;
  return text;
}

std::string getL2FlagText(uint8_t flags, bool learned) {
  std::string text = "<";
  if (flags & 0x80) text += learned ? "STATIC-" : "CP-";
  if (flags & 0x40) text += "NBR-";
  if (flags & 0x20) text += "TRUNK";
  return text + ">";
}

const char* leaf_status(const uint8_t* leaf, bool flow) {
  const bool deleted = ose::get32(leaf, 0) & kLeafDeleted;
  if (flow) return deleted ? "<del>" : "<act>";
  return deleted ? "<deleted>" : "<active>";
}

void print_mac(const uint8_t* m) {
  utils::fdprintf(1, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void print_arp(uint8_t* l) {
  const uint16_t realm = unhashColoredLeafData(l + kKeyAt, 8);
  const uint32_t address =
      uint32_t(l[7]) << 30 | uint32_t(l[8]) << 22 | uint32_t(l[9]) << 14 | uint32_t(l[10]) << 6 | uint32_t(l[11]) >> 2;
  utils::fdprintf(1, "%u \t%u \t%u.%u.%u.%u \t", realm, l[7] >> 2, address >> 24, address >> 16 & 0xFF,
                  address >> 8 & 0xFF, address & 0xFF);
  print_mac(l + 22);
  utils::fdprintf(1, " \t%s\n", leaf_status(l, false));
}

void print_route(uint8_t* l, uint32_t sizeCode) {
  const uint16_t realm = unhashColoredLeafData(l + kKeyAt, sizeCode);
  const uint8_t* subnet = l + 7;
  const uint8_t* nextHop = l + 22;
  const uint16_t flags = ose::get16(l, 28);
  utils::fdprintf(1, "%u \t%03u.%03u.%03u.%03u\\%u \t%03u.%03u.%03u.%03u \t%u \t%u \t%u \t0x%04X \t%s \t%s\n", realm,
                  subnet[0], subnet[1], subnet[2], subnet[3], uint32_t(l[4]) - 15, nextHop[0], nextHop[1], nextHop[2],
                  nextHop[3], l[26], l[27] & 0x7F, ose::get16(l, 30), flags, getActionFlagText(flags).c_str(),
                  leaf_status(l, false));
}

void print_l2(const uint8_t* l, bool learned) {
  const uint8_t flags = l[15] & 0xE0;
  utils::fdprintf(1, "%04u ", uint32_t(l[11]) << 4 | l[12] >> 4);
  print_mac(l + 5);
  utils::fdprintf(1, " %2u  %3u  %3u  0x%02X %-18s %s\n", (l[15] & 0x1Fu) << 1 | l[16] >> 7, l[16] & 0x7F, l[21], flags,
                  getL2FlagText(flags, learned).c_str(), leaf_status(l, false));
}

void print_fwlbmac(uint8_t* l) {
  const uint16_t vlan = unhashColoredLeafData(l + kKeyAt, 1);
  utils::fdprintf(1, "%u \t", vlan);
  print_mac(l + 7);
  utils::fdprintf(1, " 0x%04X\t%s\n", ose::get16(l, 13), leaf_status(l, false));
}

// A flow leaf's line; the walk ends it with the leaf's first word, the
// flow test without it.
void print_flow(const uint8_t* l, uint16_t colour, bool withWord) {
  char from[24], to[24], endpoints[64];
  const auto endpoint = [l](char* text, uint32_t addressAt, uint32_t portAt) {
    const uint8_t* a = l + addressAt;
    utils::snprintf(text, 24, "%u.%u.%u.%u:%-5u", a[0], a[1], a[2], a[3], ose::get16(l, portAt));
  };
  endpoint(from, 7, 15);
  endpoint(to, 11, 17);
  utils::snprintf(endpoints, sizeof endpoints, "[(%u) %21s -> %-21s]", colour, from, to);
  const uint8_t type = l[19], flags = l[20], age = l[21];
  std::string flagText;
  if (flags & 0x80) flagText += "GC";
  if (flags & 0x20) flagText += "Permanent";
  if (!(flags & 0xA0)) flagText = age ? "Timewait " : "Deleted  ";
  const uint32_t pcb = ose::get16(l, 22), subscriber = l[24], session = ose::get32(l, 24) & 0xFFFFFF;
  const char* status = leaf_status(l, true);
  const uint32_t word = ose::get32(l, 0);
  const char* f = flagText.c_str();
  char line[256];
  switch (type) {
    case 1:
      utils::snprintf(line, sizeof line, "L5: %s FLGS:0x%02X(%s) Subscriber Id:%u Session Id:%6X PCB:%u Age:%u %s",
                      endpoints, flags, f, subscriber, session, pcb, age, status);
      break;
    case 2:
    case 3:
      utils::snprintf(line, sizeof line, "L4: %s FLGS:0x%02X(%s) PCB:%u Age:%u %s", endpoints, flags, f, pcb, age,
                      status);
      break;
    case 4:
    case 5:
      utils::snprintf(line, sizeof line, "FW: %s FLGS:0x%02X(%s)  PCB:%u Age:%u %s", endpoints, flags, f, pcb, age,
                      status);
      break;
    default:
      utils::snprintf(line, sizeof line,
                      "Flow type 0x%X?? L5? %s FLGS:0x%02X(%s) Subscriber Id:%u Session Id:%6X PCB:%u Age:%u %s", type,
                      endpoints, flags, f, subscriber, session, pcb, age, status);
      break;
  }
  // The unknown type's line closes its word with the walk's stray bracket.
  if (withWord)
    utils::fdprintf(1, "%s %08X%s\n", line, word, type >= 1 && type <= 5 ? "" : ")");
  else
    utils::fdprintf(1, "%s\n", line);
}

void print_hex(const uint8_t* l) {
  utils::fdprintf(1, "Hex for entry below:");
  for (uint32_t i = 0; i < 8; ++i) utils::fdprintf(1, " %08X", ose::get32(l, 4 * i));
  utils::fdprintf(1, "\n");
}

const char* header_of(uint16_t tree) {
  switch (tree) {
    case kArpTree: return "realm\tport \tip address \tmac address\n";
    case kIpdt16Tree:
    case kIpdt2Tree: return "realm\tsubnet\t\t\tnhip\t\t\tTB \tTP \tEgrCtx \tFlags\n";
    case kL2FwdTree:
    case kL2LrnTree: return "vlan       MAC         TB Port  Age Flags\n";
    case kFwlbMacTree: return "vlan       MAC         PCB Index\n";
    default: return "";
  }
}

void print_leaf(uint16_t tree, uint8_t* l, bool hex) {
  switch (tree) {
    case kArpTree: print_arp(l); break;
    case kIpdt16Tree: print_route(l, 9); break;
    case kIpdt2Tree: print_route(l, 1); break;
    case kL2FwdTree:
    case kL2LrnTree: print_l2(l, tree == kL2LrnTree); break;
    case kFlowTree: {
      if (hex) print_hex(l);
      const uint16_t colour = unhashColoredLeafData(l + kKeyAt, 11);
      print_flow(l, colour, true);
      break;
    }
    case kFwlbMacTree: print_fwlbmac(l); break;
    default: utils::fdprintf(1, "unrecognized tree id: %u ?\n", tree); break;
  }
}

// The next leaf of the tree (into `leaf`), or false after the failure
// line ("<what> failed: ...").
bool next_leaf(uint16_t tree, uint16_t width, int count, char** words, const char* what, uint8_t* leaf,
               uint16_t* replyTree) {
  ose::SIGNAL* sig = new_request(W::kNumber, W::kShellSize);
  if (!sig) return false;
  put_np(sig, W::kLocal, W::kNp, count, words, 1);
  ose::put16(sig, W::kTree, tree);
  ose::put16(sig, W::kLeafWidth, width);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "%s failed: receive timeout\n", what);
    return false;
  }
  const bool whole = ose::sigsize(&reply) >= W::kReplyData + W::kLeafBytes;
  if (status_of(reply) || !whole) {
    utils::fdprintf(1, "%s failed: rc = %u\n", what, rc_of(reply));
    ose::free_buf(&reply);
    return false;
  }
  std::memcpy(leaf, reinterpret_cast<const uint8_t*>(reply) + W::kReplyData, W::kLeafBytes);
  *replyTree = ose::get16(reply, W::kTree);
  ose::free_buf(&reply);
  return true;
}

}  // namespace

int cmd_hal_dbg_table_walk(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "hal: Invalid number of params %u.\n", unsigned(count));
    return 0;
  }
  const Tree* tree = nullptr;
  for (const Tree& t : kTrees)
    if (std::strcmp(t.name, words[0]) == 0) tree = &t;
  if (!tree) {
    utils::fdprintf(1, "hal: Invalid tree specified: %s.\n", words[0]);
    return 0;
  }
  const bool hex = count > 2 && std::strcmp(words[2], "hex") == 0;
  uint8_t leaf[W::kLeafBytes];
  uint16_t replyTree = 0;
  uint32_t first = 0, shown = 0;
  while (next_leaf(tree->id, tree->width, count, words, "Walk", leaf, &replyTree)) {
    const uint32_t identity = ose::get32(leaf, 0) & kLeafIdentity;
    if (shown == 0) {
      first = identity;
      if (first != 0) utils::fdprintf(1, "%s", header_of(replyTree));
    }
    if (first == 0 || (shown && identity == first)) {
      utils::fdprintf(1, "Walk found %u entries\n", shown);
      return 0;
    }
    print_leaf(replyTree, leaf, hex);
    ++shown;
  }
  return 0;
}

int cmd_hal_dbg_flow_test(const menu_entry_s*, int, char**) {
  constexpr uint32_t kDotEvery = 101;
  uint8_t leaf[W::kLeafBytes];
  uint16_t replyTree = 0;
  uint32_t quiet = 0;
  while (next_leaf(kFlowTree, 8, 0, nullptr, "Flow walk", leaf, &replyTree)) {
    const uint16_t colour = unhashColoredLeafData(leaf + kKeyAt, 11);
    if (colour > 8) {
      utils::fdprintf(1, "\n");
      print_flow(leaf, colour, false);
    } else if (++quiet % kDotEvery == 0) {
      utils::fdprintf(1, ".");
    }
  }
  return 0;
}

}  // namespace hal::dbg
