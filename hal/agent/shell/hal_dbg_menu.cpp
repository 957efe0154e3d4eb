// The "hal dbg" menu: the debug module's requests on the selected agent
// (NP memory, the event trace, reads of tree-search memory and the
// picocode's lists kept there).

#include <cstdlib>
#include <cstring>

#include <vector>

#include "dbg_leaves.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/profile_dump.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace hal {

using Mem = HalDbgMemReq;
using Readi = HalDbgTsmReadiReq;
using Read = HalDbgTsmReadReq;

namespace dbg {

ose::SIGNAL* new_request(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = hal_request(number, size);
  if (!sig) utils::fdprintf(1, "can't get buffer\n");
  return sig;
}

void put_np(ose::SIGNAL* sig, size_t localAt, size_t npAt, int count, char** words, int at) {
  if (count > at) {
    ose::put16(sig, npAt, uint16_t(std::strtoul(words[at], nullptr, 10)));
  } else {
    ose::put8(sig, localAt, 1);
  }
}

ose::SIGNAL* read_indirect(uint16_t ordinal, uint16_t entry, uint8_t dbaType, uint8_t size, int count, char** words,
                           int npAt, bool* timedOut) {
  if (timedOut) *timedOut = false;
  ose::SIGNAL* sig = new_request(Readi::kNumber, Readi::kShellSize);
  if (!sig) return nullptr;
  put_np(sig, Readi::kLocal, Readi::kNp, count, words, npAt);
  ose::put8(sig, Readi::kDbaType, dbaType);
  ose::put16(sig, Readi::kOrdinal, ordinal);
  ose::put16(sig, Readi::kEntry, entry);
  ose::put8(sig, Readi::kElementSize, size);
  ose::put16(sig, Readi::kCount, 1);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "tsmreadi failed: receive timeout\n");
    if (timedOut) *timedOut = true;
    return nullptr;
  }
  if (status_of(reply) || ose::sigsize(&reply) < Readi::kReplyData + size) {
    utils::fdprintf(1, "tsmreadi failed\n");
    ose::free_buf(&reply);
    return nullptr;
  }
  return reply;
}

ose::SIGNAL* direct_read(uint32_t address, uint8_t width, uint8_t height, uint8_t size, uint16_t elements, int count,
                         char** words, int npAt) {
  ose::SIGNAL* sig = new_request(Read::kNumber, Read::kShellSize);
  if (!sig) return nullptr;
  put_np(sig, Read::kLocal, Read::kNp, count, words, npAt);
  ose::put32(sig, Read::kAddress, address);
  ose::put8(sig, Read::kWidth, width);
  ose::put8(sig, Read::kHeight, height);
  ose::put8(sig, Read::kElementSize, size);
  ose::put16(sig, Read::kCount, elements);
  return sig;
}

}  // namespace dbg

namespace {

using namespace dbg;

constexpr const char* kBadMemoryName = "bad mem name (H0,H1,H2,H3,Z0,D0,D1,D2,D3,D4,D6,S,U_DS,D_DS0,D_DS1,REGS)\n";

int cmd_hal_dbg_if_event_trace(const menu_entry_s*, int count, char** words) {
  using R = HalDbgEventTraceReq;
  if (count < 1) {
    utils::fdprintf(1, "hal: Invalid number of params %u.\n", unsigned(count));
    return 0;
  }
  ose::SIGNAL* sig = new_request(R::kNumber, R::kSize);
  if (!sig) return 0;
  ose::put32(sig, R::kPollSeconds, uint32_t(std::strtoul(words[0], nullptr, 10)));
  for (int i = 0; i < 4; ++i)
    ose::put32(sig, R::kMasks + 4 * size_t(i), i + 1 < count ? uint32_t(std::strtoul(words[i + 1], nullptr, 16)) : ~0u);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "event trace config failed: receive timeout\n");
    return 0;
  }
  if (status_of(reply))
    utils::fdprintf(1, "event trace config failed: rc = %u\n", status_of(reply));
  else
    utils::fdprintf(1, "event trace config succeeded\n");
  ose::free_buf(&reply);
  return 0;
}

// The bytes read, 16 to a line.
void rdmem_display_data(const uint8_t* data, uint32_t length, uint32_t address) {
  while (length > 16) {
    utils::fdprintf(1, "%08X:", address);
    for (uint32_t i = 0; i < 16; ++i) utils::fdprintf(1, " %02x", data[i]);
    utils::fdprintf(1, "\n");
    data += 16;
    length -= 16;
    address += 16;
  }
  utils::fdprintf(1, "%08X:", address);
  for (uint32_t i = 0; i < length; ++i) utils::fdprintf(1, " %02X", data[i]);
  utils::fdprintf(1, "\n");
}

// A memory request's refusal, in the leaf's words.
void memory_failed(const char* leaf, ose::SIGNAL* reply, uint32_t address) {
  switch (rc_of(reply)) {
    case Mem::kAddressTooHigh:
      utils::fdprintf(1, "%s failed: addr 0x%08X too high (use 24 bits)\n", leaf, address);
      break;
    case Mem::kBadMemoryName: utils::fdprintf(1, "%s failed: %s", leaf, kBadMemoryName); break;
    default:
      utils::fdprintf(1, "%s failed: status extra1: 0x%08X, extra2: 0x%08X\n", leaf, rc_of(reply), detail_of(reply));
  }
}

ose::SIGNAL* memory_request(ose::SIGSELECT number, ose::OSBUFSIZE size, char** words) {
  ose::SIGNAL* sig = new_request(number, size);
  if (!sig) return nullptr;
  ose::put32(sig, Mem::kAddress, hal_atohex(words[0]));
  ose::put32(sig, Mem::kLength, uint32_t(std::strtoul(words[1], nullptr, 10)));
  ose::put_text(sig, Mem::kMemory, Mem::kMemoryBytes, words[2]);
  return sig;
}

int cmd_hal_dbg_readmem(const menu_entry_s*, int count, char** words) {
  if (count < 3) {
    utils::fdprintf(1, "rdmem: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  ose::SIGNAL* sig = memory_request(Mem::kRead, Mem::kReadSize, words);
  if (!sig) return 0;
  const uint32_t address = hal_atohex(words[0]);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "rdmem failed: receive timeout\n");
    return 0;
  }
  const uint32_t size = ose::sigsize(&reply);
  if (status_of(reply)) {
    memory_failed("rdmem", reply, address);
  } else if (size < Mem::kReplyData || ose::get16(reply, Mem::kReplyLength) > size - Mem::kReplyData) {
    // The reply does not hold what it says.
    utils::fdprintf(1, "rdmem failed: status extra1: 0x%08X, extra2: 0x%08X\n", rc_of(reply), detail_of(reply));
  } else {
    rdmem_display_data(reinterpret_cast<const uint8_t*>(reply) + Mem::kReplyData, ose::get16(reply, Mem::kReplyLength),
                       address);
  }
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_writemem(const menu_entry_s*, int count, char** words) {
  if (count < 4) {
    utils::fdprintf(1, "wrmem: invalid args: %u\n", unsigned(count));
    utils::fdprintf(1, "Usage:  wrmem hexaddr> len> memname> data> \n");
    utils::fdprintf(1, "Beware: wrmem currently only writes 32 bits of the data you entered \n");
    return 0;
  }
  ose::SIGNAL* sig = memory_request(Mem::kWrite, Mem::kSize + 4, words);
  if (!sig) return 0;
  const uint32_t address = hal_atohex(words[0]);
  ose::put32(sig, Mem::kData, uint32_t(std::strtoul(words[3], nullptr, 16)));
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "wrmem failed: receive timeout\n");
    return 0;
  }
  if (status_of(reply))
    memory_failed("wrmem", reply, address);
  else
    utils::fdprintf(1, "wrmem succeeded\n");
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_tms_readi(const menu_entry_s*, int count, char** words) {
  if (count < 3) {
    utils::fdprintf(1, "readi: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  ose::SIGNAL* reply =
      read_indirect(uint16_t(std::strtoul(words[0], nullptr, 10)), uint16_t(std::strtoul(words[1], nullptr, 10)),
                    uint8_t(std::strtoul(words[2], nullptr, 10)), 32, count, words, 3);
  if (!reply) return 0;
  utils::fdprintf(1, "tsmreadi succeeded\n");
  for (uint32_t i = 0; i < 8; ++i) utils::fdprintf(1, " %08X", word_at(reply, Readi::kReplyData, i));
  utils::fdprintf(1, "\n");
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_tms_freelist(const menu_entry_s*, int count, char** words) {
  constexpr uint16_t kFreeLists = hw::np4gs3::NP_TSM_FREE_LISTS;
  if (count < 1) {
    utils::fdprintf(1, "freelist: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  const uint16_t list = uint16_t(std::strtoul(words[0], nullptr, 10));
  ose::SIGNAL* reply = read_indirect(kFreeLists, list, 1, 32, count, words, 1);
  if (!reply) return 0;
  const auto w = [&](uint32_t i) { return word_at(reply, Readi::kReplyData, i); };
  utils::fdprintf(1, "Freelist: %u  head: %08X, tail: %08X, elements: %u, lastword: %08X\n", list, w(0), w(1), w(2),
                  w(7));
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_tms_flow_age_list(const menu_entry_s*, int count, char** words) {
  const struct {
    uint16_t ordinal;
    const char* format;
  } lists[] = {
      {31, "SLOW/PERM Aging List:   head: %08X, tail: %08X, elements: %u\n"},
      {32, "FAST/2MSL Aging List:   head: %08X, tail: %08X, elements: %u\n"},
      {33, "SLOW/PERM Aging B List: head: %08X, tail: %08X, elements: %u\n"},
      {34, "FAST/2MSL Aging B List: head: %08X, tail: %08X, elements: %u\n"},
  };
  for (const auto& l : lists) {
    bool timedOut = false;
    ose::SIGNAL* reply = read_indirect(l.ordinal, 0, 1, 16, count, words, 0, &timedOut);
    if (timedOut) return 0;
    if (!reply) continue;
    utils::fdprintf(1, l.format, word_at(reply, Readi::kReplyData, 0), word_at(reply, Readi::kReplyData, 1),
                    word_at(reply, Readi::kReplyData, 2));
    ose::free_buf(&reply);
  }
  constexpr uint16_t kAgedList = 30;
  ose::SIGNAL* reply = read_indirect(kAgedList, 0, 1, 16, count, words, 0);
  if (!reply) return 0;
  utils::fdprintf(1, "Flow Aged List: head: %08X, elements: %u\n", word_at(reply, Readi::kReplyData, 0),
                  word_at(reply, Readi::kReplyData, 1));
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_tms_read(const menu_entry_s*, int count, char** words) {
  constexpr uint32_t kMostBytes = 256;
  if (count < 4) {
    utils::fdprintf(1, "tmsread: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  const uint32_t length = uint32_t(std::strtoul(words[1], nullptr, 10));
  if (length > kMostBytes) {
    utils::fdprintf(1, "tmsread: can only read 256 bytes of data\n");
    return 0;
  }
  // Only the lengths the line shows whole are read.
  if (length != 8 && length != 16 && length != 32 && length != 64) {
    utils::fdprintf(1, "bad length %u ?\n", length);
    return 0;
  }
  ose::SIGNAL* sig =
      direct_read(uint32_t(std::strtoul(words[0], nullptr, 16)), uint8_t(std::strtoul(words[2], nullptr, 10)),
                  uint8_t(std::strtoul(words[3], nullptr, 10)), uint8_t(length), 1, count, words, 4);
  if (!sig) return 0;
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "tsmread failed: receive timeout\n");
    return 0;
  }
  if (status_of(reply) || ose::sigsize(&reply) < Read::kReplyData + length) {
    utils::fdprintf(1, "tsmread failed\n");
  } else {
    for (uint32_t i = 0; i < length / 4; ++i) utils::fdprintf(1, " %08X", word_at(reply, Read::kReplyData, i));
    utils::fdprintf(1, "\n");
  }
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_dbg_dtcheck(const menu_entry_s*, int count, char** words) {
  constexpr uint32_t kEntries = 32, kEntryBytes = 8;
  if (count < 2) {
    utils::fdprintf(1, "dtcheck: invalid number of args: %u\n", unsigned(count));
    return 0;
  }
  const uint32_t bits = uint32_t(std::strtoul(words[1], nullptr, 10));
  const uint32_t reads = bits < 32 ? (1u << bits) / kEntries : 0;
  uint32_t empty = 0, pscb = 0, leaf = 0, invalid = 0;
  ose::SIGNAL* sig =
      direct_read(uint32_t(std::strtoul(words[0], nullptr, 16)), 0, 0, kEntryBytes, kEntries, 0, words, 0);
  for (uint32_t n = 0; sig && n < reads; ++n) {
    ose::put16(sig, Read::kStartElement, uint16_t(n * kEntries));
    ose::SIGNAL* reply = hal_exchange(&sig);
    if (!reply) {
      utils::fdprintf(1, "tsmread failed: receive timeout\n");
      break;
    }
    if (status_of(reply) || ose::sigsize(&reply) < Read::kReplyData + kEntries * kEntryBytes) {
      utils::fdprintf(1, "tsmread failed\n");
      ose::free_buf(&reply);
      break;
    }
    for (uint32_t i = 0; i < kEntries; ++i) {
      const uint32_t first = ose::get32(reply, Read::kReplyData + kEntryBytes * i);
      switch (first >> 30) {
        case 0: (first & 0x3FFFFFF0) ? ++pscb : ++empty; break;
        case 1: ++leaf; break;
        default: ++invalid; break;
      }
    }
    ose::put32(reply, HalHeader::kNumber, Read::kNumber);  // the same buffer again
    sig = reply;
  }
  if (sig) ose::free_buf(&sig);
  utils::fdprintf(1, "emptyDt: %u, dtPointsToPscb: %u, dtPointsToLeaf: %u, invalidDt: %u\n", empty, pscb, leaf,
                  invalid);
  return 0;
}

// The selected agent's CPU profile, chunk by chunk (its profiler answers
// without a HAL header: the reply is taken from the agent by its number).
int show_profile(bool verbose) {
  using Req = HalProfileReq;
  using Reply = HalProfileReply;
  constexpr uint32_t kChunk = 10, kNone = 0xFFFFFFFF;
  const ose::PROCESS agent = hal_pid;
  for (uint32_t first = 0; first != kNone;) {
    ose::SIGNAL* sig = new_request(Req::kNumber, Req::kSize);
    if (!sig) return 0;
    ose::put32(sig, Req::kWanted, kChunk);
    ose::put32(sig, Req::kFirst, first);
    ose::send(&sig, agent);
    const ose::SIGSELECT reply[] = {1, Reply::kNumber};
    ose::SIGNAL* chunk = ose::receive_from(kProfileWait, reply, agent);
    if (!chunk) return 0;
    const uint32_t size = ose::sigsize(&chunk);
    const uint32_t count = size >= Reply::kBaseSize ? ose::get32(chunk, Reply::kCount) : 0;
    if (size < Reply::kBaseSize || count > (size - Reply::kEntries) / Reply::kEntryBytes ||
        first + count > kHalProfilePaths) {
      utils::fdprintf(1, "profile: bad reply of %u bytes\n", size);  // never read past it
      ose::free_buf(&chunk);
      return 0;
    }
    std::vector<hal_profile_entry_s> entries(first + count);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = Reply::kEntries + Reply::kEntryBytes * i;
      entries[first + i] = {ose::get64(chunk, at), ose::get64(chunk, at + 8), ose::get64(chunk, at + 16),
                            ose::get64(chunk, at + 24)};
    }
    profile_dump(agent, 0, ose::get32(chunk, Reply::kFrequency), ose::get32(chunk, Reply::kFrequency + 4),
                 entries.data(), first, count, 0, first == 0, verbose);
    first = ose::get32(chunk, Reply::kNext);
    ose::free_buf(&chunk);
  }
  return 0;
}

int agentProfileShowCmd(const menu_entry_s*, int, char**) { return show_profile(false); }
int agentProfileShowVCmd(const menu_entry_s*, int, char**) { return show_profile(true); }

// The clear is the signal number alone: no header, no answer.
int agentProfileClearCmd(const menu_entry_s*, int, char**) {
  ose::SIGNAL* sig = utils::bkalloc(4, kHalProfileClear);
  if (sig)
    ose::send(&sig, hal_pid);
  else
    utils::fdprintf(1, "can't get buffer\n");
  return 0;
}

const menu_entry_s halDbgProfileMenu[] = {
    {"show", nullptr, "Show CPU profile", agentProfileShowCmd},
    {"show-verbose", nullptr, "Show verbose CPU profile", agentProfileShowVCmd},
    {"clear", nullptr, "Clear CPU profile counters", agentProfileClearCmd},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const menu_entry_s halDbgMenu[] = {
    {"event", nullptr,
     "<pollTime> [<eventFlag1> [<eventFlag2> [<eventFlag3> [<eventFlag4>]]]]; control NP event tracing",
     cmd_hal_dbg_if_event_trace},
    {"rdmem", nullptr, "<hexaddr> <len> <memname>; Read memory on an NP", cmd_hal_dbg_readmem},
    {"wrmem", nullptr, "<hexaddr> <len> <memname> <data>;  Write memory on an NP", cmd_hal_dbg_writemem},
    {"dtcheck", nullptr, "<dtBase> <dtSize(bits)> Get DT stats for table", cmd_hal_dbg_dtcheck},
    {"walk", nullptr, "<arp|ipdt2|ipdt16|l2fwd|l2lrn|flow|fwlbmac> [<np> [hex]]; Walk a table", cmd_hal_dbg_table_walk},
    {"flowtest", nullptr, "check the flow table", cmd_hal_dbg_flow_test},
    {"tmsread", nullptr, "<addr> <len> <width> <height> [<np>]; read memory (dimensions are 0-relative)",
     cmd_hal_dbg_tms_read},
    {"tmsreadi", nullptr, "<ord> <entry> <dba_type> [<np>]; read entry from table", cmd_hal_dbg_tms_readi},
    {"rope", nullptr, "<ord> [<np>]; display rope info for table", cmd_hal_dbg_tms_rope},
    {"agelist", nullptr, "[<np>]; display info for flow age lists", cmd_hal_dbg_tms_flow_age_list},
    {"mtv", nullptr, "<count> [<np>]; if you don't know...", cmd_hal_dbg_tms_mtv},
    {"freelist", nullptr, "<ord> [<np>]; display freelist info", cmd_hal_dbg_tms_freelist},
    {"profile", halDbgProfileMenu, "HAL CPU Profiler Menu", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
