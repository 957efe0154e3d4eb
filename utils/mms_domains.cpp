// The memory service's domains and regions: their listing, and the access of
// the code regions.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "appmgr/signals/mms_signals.h"
#include "loadmod/heap/heap.h"
#include "mms_watch.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/mms.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace utils {
namespace {

using namespace appmgr;

constexpr size_t kRangeWords = 400;       // of each range list
constexpr size_t kCodeTableFilled = 200;  // entries of the code-region table

// What dumpDomList collects, and how far each list is filled.
struct Lists {
  uint32_t* code_ranges;
  uint32_t* data_ranges;
  uint32_t* code_table;
  size_t code_words = 0;
  size_t data_words = 0;
  size_t code_entries = 0;
};

bool is_code(std::string_view name) { return name == "ro" || name == "dram-code" || name == "exception-area"; }

bool is_data(std::string_view name) {
  return name == "rw" || name == "dram-data" || name == "Kernel Pool Extension" || name.substr(0, 4) == "pool";
}

void add_range(uint32_t* list, size_t* words, uint32_t address, uint32_t size) {
  if (!list || *words + 2 > kRangeWords) return;
  list[(*words)++] = address;
  list[(*words)++] = address + size;
}

// "s_na/u_na" ... "s_rw/u_rw": the supervisor's access, then the user's.
const char* access_text(uint32_t code, char* text, size_t size) {
  static const char* const kAccess[] = {"na", "wo", "ro", "rw"};
  if (code > 15) return "?";
  utils::snprintf(text, size, "s_%s/u_%s", kAccess[code >> 2], kAccess[code & 3]);
  return text;
}

// A text field of `n` bytes at `at` of a reply, terminated even when the
// service did not.
std::string_view field_text(ose::SIGNAL* reply, size_t at, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(reply) + at, ose::text_length(reply, at, n));
}

// One region entry: its line, and into the lists.
void list_region(ose::SIGNAL* reply, size_t entry, uint32_t domain, TextAppender& out, Lists& lists) {
  uint32_t address = ose::get32(reply, entry);
  uint32_t size = ose::get32(reply, entry + 4);
  std::string_view name = field_text(reply, entry + 8, 32);
  uint32_t access = ose::get32(reply, entry + 44);
  uint32_t cache = ose::get32(reply, entry + 52);
  char text[16];
  out.add("    %08lx %8lx %-3.3s %-9.9s %-3.3s  %-2.2s %.*s\n", address, size,
          ose::get32(reply, entry + 40) ? "res" : "", access_text(access, text, sizeof text),
          ose::get32(reply, entry + 48) == 1 ? "ram" : "io",
          cache == 0   ? "cb"
          : cache == 1 ? "wt"
                       : "in",
          int(name.size()), name.data());
  if (is_code(name)) {
    add_range(lists.code_ranges, &lists.code_words, address, size);
    if (lists.code_table && lists.code_entries < kCodeTableFilled) {
      uint32_t* e = lists.code_table + 3 * lists.code_entries++;
      e[0] = domain;
      e[1] = address;
      e[2] = access;
    }
  }
  if (is_data(name)) add_range(lists.data_ranges, &lists.data_words, address, size);
}

// One domain reply (status 0). Only the entries that lie inside the signal
// are read, whatever its count says.
void list_domain(ose::SIGNAL* reply, TextAppender& out, Lists& lists) {
  ose::OSBUFSIZE size = ose::sigsize(&reply);
  if (size < kMmsDomainEntries) return;
  uint32_t domain = ose::get32(reply, 8);
  std::string_view name = field_text(reply, 12, kMmsDomainNameBytes);
  out.add("domain   used lock name\n");
  out.add("%08lx %-4.4s  %3u %.*s\n", domain, ose::get32(reply, 44) ? "used" : "", ose::get32(reply, 48),
          int(name.size()), name.data());
  out.add("    address      size res access    type ca name\n");
  size_t entries =
      std::min<size_t>({ose::get32(reply, 52), kMmsMaxEntriesPerDomain, (size - kMmsDomainEntries) / kMmsEntryBytes});
  for (size_t i = 0; i < entries; ++i) list_region(reply, kMmsDomainEntries + i * kMmsEntryBytes, domain, out, lists);
}

}  // namespace

void dumpDomList(char* text, size_t size, uint32_t* codeRanges, uint32_t* dataRanges, uint32_t* codeTable,
                 ose::PROCESS mms) {
  TextAppender out(text, size);
  Lists lists{codeRanges, dataRanges, codeTable};
  ServiceWatch watch(mms, kMmsDied);
  ose::SIGNAL* request = balloc(4, MMS_DOMAINS_REQUEST);
  ose::send(&request, mms);
  out.add("\nDomain and Region List\n");
  while (ose::SIGNAL* reply = watch.await(MMS_DOMAIN_REPLY)) {
    uint32_t status = ose::sigsize(&reply) >= 8 ? ose::get32(reply, 4) : kMmsDomainsEnd;
    if (status == kMmsDomainFollows) list_domain(reply, out, lists);
    ose::free_buf(&reply);
    if (status == kMmsDomainFollows) continue;
    if (status != kMmsDomainsEnd) dbgprintf("MMS list segments failed, error code %lu.\n", status);
    return;
  }
}

namespace {

// Switches the code regions of one card's table, from its third entry on;
// false when a request could not be allocated (the whole operation stops).
bool switch_code_regions(uint32_t mode, const uint32_t* table, ose::PROCESS mms) {
  ServiceWatch watch(mms, kMmsDied);
  for (size_t i = 2; i < kCodeRegionEntries && table[3 * i] != 0; ++i) {
    ose::SIGNAL* request = kalloc(12, mode ? MMS_CODE_ACCESS_ON : MMS_CODE_ACCESS_OFF);
    if (!request) return false;
    ose::put32(request, 4, table[3 * i]);
    ose::put32(request, 8, table[3 * i + 1]);
    ose::send(&request, mms);
    ose::SIGNAL* reply = watch.await_either(MMS_CODE_ACCESS_ON_REPLY, MMS_CODE_ACCESS_OFF_REPLY);
    if (!reply) return true;  // the service died: nothing more to do on this card
    ose::free_buf(&reply);
  }
  return true;
}

}  // namespace

void changeCodeRegionAccess(uint32_t mode, uint32_t* tables, uint32_t slots, int force) {
  constexpr size_t kTableBytes = kCodeRegionWords * sizeof(uint32_t);
  auto* work = static_cast<uint32_t*>(loadmod::calloc(kCodeRegionWords, sizeof(uint32_t)));
  if (!work || !tables) {
    loadmod::free(work);
    return;
  }
  for (uint32_t slot = 0; slot < slots; ++slot) {
    char name[80];
    if (slot == 0)
      strlcpy(name, "ose_mms", sizeof name);
    else
      utils::snprintf(name, sizeof name, "%s_%d/ose_mms", platGetLocalSystemName(), int(slot));
    ose::PROCESS mms = 0;
    if (!ose::hunt(name, 0, &mms, nullptr)) continue;
    std::memset(work, 0, kTableBytes);
    dumpDomList(nullptr, 0, nullptr, nullptr, work, mms);
    uint32_t* table = tables + size_t{slot} * kCodeRegionWords;
    if (!force && std::memcmp(work, table, kTableBytes) == 0) continue;
    std::memcpy(table, work, kTableBytes);
    if (!switch_code_regions(mode, table, mms)) break;
  }
  loadmod::free(work);
}

void updateMmsCodeRegionAccess(uint8_t mode) {
  if (platGetLocalSlot() != 0) return;
  ose::PROCESS cleanup = 0;
  if (!ose::hunt("mms_cleanup", 0, &cleanup, nullptr)) return;
  ServiceWatch watch(cleanup, kCleanupDied);
  ose::SIGNAL* request = balloc(8, MMS_CLEANUP_ACCESS_MODE);
  ose::put8(request, 4, mode);
  ose::send(&request, cleanup);
  if (ose::SIGNAL* reply = watch.await(MMS_CLEANUP_ACCESS_MODE_REPLY)) ose::free_buf(&reply);
}

}  // namespace utils
