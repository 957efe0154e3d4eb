// The "hal corral pico" menu: the picocode's load-balancing counters, one
// counter set a request over a chosen group of network processors, each
// counter printed with its name and, verbose, its description.
#include <cstdlib>
#include <string_view>

#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/pico_counters.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using Pico = HalCorralPicoQueryReq;

constexpr l2l3::Style kPico{"hal: Invalid number of params %u.\n", " failed: rc = %u\n", "can't get buffer\n"};
constexpr uint16_t kAllNps = 0xFFFF;

struct PicoQuery {
  uint32_t first = 0, last = kPicoCounterSets - 1;
  uint16_t npMask = kAllNps;
  bool verbose = false;
  bool zeros = false;  // zero counters printed too
};

// The set word: "all", or a set number typed whole; false for any other.
bool read_set(const char* word, PicoQuery& query) {
  if (std::string_view(word) == "all") return true;
  char* end = nullptr;
  const unsigned long set = std::strtoul(word, &end, 10);
  if (end == word || *end != '\0' || set >= kPicoCounterSets) return false;
  query.first = query.last = uint32_t(set);
  query.zeros = true;
  return true;
}

// The two heading lines in one write.
void print_heading(bool verbose) {
  constexpr const char* kRule = "----------------------------------------";
  if (verbose)
    utils::fdprintf(1, "[%3s:%3s:%4s] %40s: %-10s %s\n[%3s:%3s:%4s] %40s: %-10s %s\n", "set", "idx", "NPs ",
                    "Picocode Counter Name", "Value", "Description", "---", "---", "----", kRule, "----------",
                    "-----------");
  else
    utils::fdprintf(1, "[%3s:%3s:%4s] %40s: %-10s\n[%3s:%3s:%4s] %40s: %-10s\n", "set", "idx", "NPs ",
                    "Picocode Counter Name", "Value", "---", "---", "----", kRule, "----------");
}

void print_set(const PicoQuery& query, uint32_t set, ose::SIGNAL* reply) {
  constexpr size_t kAnsweredAt = 32;
  const uint16_t answered = ose::get16(reply, kAnsweredAt);
  for (uint32_t i = 0; i < Pico::kCount; ++i) {
    const size_t at = Pico::kCounters + 8 * i;
    const uint64_t value = uint64_t(ose::get32(reply, at)) << 32 | ose::get32(reply, at + 4);
    if (!query.zeros && value == 0) continue;
    const pico_counter_s& counter = counterString[set][i];
    if (query.verbose)
      utils::fdprintf(1, "[%03u:%03u:%04X] %40s: %-10u %s\n", set, i, answered, counter.name, uint32_t(value),
                      counter.description);
    else
      utils::fdprintf(1, "[%03u:%03u:%04X] %40s: %-10u\n", set, i, answered, counter.name, uint32_t(value));
  }
}

int cmd_hal_corral_pico_query(const menu_entry_s*, int count, char** words) {
  PicoQuery query;
  if (count > 0 && !read_set(words[0], query)) {
    utils::fdprintf(1, "hal: Invalid param %s. Valid options are <0-%u, all>\n", words[0], kPicoCounterSets - 1);
    return 0;
  }
  if (count > 1) query.npMask = uint16_t(l2l3::hex(words[1]));
  if (count > 2) query.verbose = l2l3::dec(words[2]) != 0;
  if (count > 3) query.zeros = l2l3::dec(words[3]) != 0;
  ose::SIGNAL* sig = l2l3::request(kPico, Pico::kNumber, Pico::kSize, 0);
  if (!sig) return 0;
  print_heading(query.verbose);
  for (uint32_t set = query.first; set <= query.last; ++set) {
    l2l3::renumber(sig, Pico::kNumber);
    ose::put8(sig, Pico::kBlock, uint8_t(set));
    ose::put16(sig, Pico::kNpMask, query.npMask);
    sig = l2l3::exchange(kPico, "pico query", sig, Pico::kSize);
    if (!sig) return 1;  // its line printed; after a time-out the agent holds the buffer
    print_set(query, set, sig);
  }
  ose::free_buf(&sig);
  return 1;
}

}  // namespace

const menu_entry_s picoMenu[] = {
    {"query", nullptr, "[<0-35, all> [<NPMask> [<verbose> [<zeros>]]]]; queries HAL for picocode lb counters",
     cmd_hal_corral_pico_query},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
