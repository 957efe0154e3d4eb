// Signal pools: the corruption check and the dump.

#include "utils/pool.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "library_state.h"
#include "utils/fmt.h"

namespace utils {
namespace {

constexpr int kTries = 3;             // queries of a buffer before it counts as damaged
constexpr ose::OSTIME kRetry = 1000;  // between them
constexpr size_t kTextBytes = 10;     // of a buffer shown as text

bool g_yield = true;

// The process types whose buffers are judged: prioritized, background,
// interrupt, timer-interrupt and phantom processes.
bool live(uint32_t type) {
  return type == ose::OS_PRI_PROC || type == ose::OS_BG_PROC || type == ose::OS_INT_PROC || type == ose::OS_TI_PROC ||
         type == ose::OS_PHANTOM;
}

// Whether a buffer is left out of the walks: its owner no longer lives.
bool ownerless(const ose::OS_sig_info& info) { return info.owner && !live(ose::get_ptype(info.owner)); }

void yield() {
  if (g_yield) ose::set_pri(ose::get_pri(ose::current_process()));
}

// The first buffer of the pool; 0 for an empty or unknown pool.
ose::OSADDRESS first_buffer(ose::PROCESS pool) {
  ose::OS_sig_info info{};
  return ose::get_sig_info(&info, pool, 0) == ose::OS_SIG_WILD_OUTSIDE ? info.next : 0;
}

}  // namespace

void forget_pool_state() { g_yield = true; }

void setPoolWalkYield(bool on) { g_yield = on; }

int corruptPool(ose::PROCESS pid) {
  ose::PROCESS pool = ose::get_sig_poolid(pid);
  for (ose::OSADDRESS address = first_buffer(pool); address;) {
    yield();
    ose::OS_sig_info info{};
    int failed = 0;
    while (failed < kTries) {
      int status = ose::get_sig_info(&info, pool, address);
      if (ownerless(info) || status == ose::OS_SIG_VALID) break;
      ++failed;
      ose::delay(kRetry);
    }
    if (failed == kTries) return 1;
    address = info.next;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The dump

namespace {

// A process's column: its name (left-aligned in 15 places, or its last 15
// characters) and a blank, "(killed)   " or "(illegal)  "; empty for a
// process of which nothing is known. `unknown` stands in when it has no name.
std::string process_column(ose::PROCESS pid, const char* unknown = "") {
  if (!pid) return unknown;  // a buffer not sent yet
  std::string name;
  uint32_t card = 0;
  if (ose::get_name_and_card(pid, &name, &card)) {
    if (name.size() > 15) name = name.substr(name.size() - 15);
    name.resize(15, ' ');
    return name + " ";
  }
  uint32_t type = ose::get_ptype(pid);
  if (type == ose::OS_ZOOMBIE) return "(killed)   ";
  if (type == ose::OS_ILLEGAL) return "(illegal)  ";
  return unknown;
}

std::string owner_column(ose::PROCESS owner) {
  if (!owner) return "(krn)";
  std::string name;
  uint32_t card = 0;
  if (ose::get_name_and_card(owner, &name, &card)) return name;
  uint32_t type = ose::get_ptype(owner);
  return type == ose::OS_ZOOMBIE ? "(killed)" : type == ose::OS_ILLEGAL ? "(illegal)" : "";
}

// The first bytes of a buffer as text: printable characters as themselves,
// the three that markup gives a meaning escaped, others as dots.
// Free buffers among them, which sanitizer builds keep poisoned: the dump
// reads what they still hold, on purpose.
__attribute__((no_sanitize_address)) std::string text_column(ose::OSADDRESS address, ose::OSBUFSIZE size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  std::string text;
  size_t n = std::min<size_t>(size, kTextBytes);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = bytes[i];
    if (c == '&')
      text += "&amp;";
    else if (c == '<')
      text += "&lt;";
    else if (c == '>')
      text += "&gt;";
    else
      text += c >= 32 && c <= 126 ? char(c) : '.';
  }
  return text + std::string(kTextBytes - n, '.');
}

class PoolDump {
 public:
  explicit PoolDump(PoolPrint print) : print_(print) {}

  // One buffer; false when the walk ends with it.
  bool buffer(ose::PROCESS pool, ose::OSADDRESS address, ose::OS_sig_info& info) {
    int status = ose::get_sig_info(&info, pool, address);
    if (ownerless(info)) return true;
    print_("%#10lx ", uint32_t(address));
    switch (status) {
      case ose::OS_SIG_VALID: ++valid_; break;
      case ose::OS_SIG_BAD_ENDMARK:
        ++invalid_;
        print_("No valid endmark found\r\n");
        print_("%#10lx ", uint32_t(address));
        break;
      case ose::OS_SIG_BAD_ADMIN:
        ++invalid_;
        print_("The signal's administration block is faulty\r\n");
        return false;
      case ose::OS_SIG_WILD_IN_POOL: print_("The signal's address is wild (inside a pool)\r\n"); return false;
      case ose::OS_SIG_WILD_OUTSIDE: print_("The signal's address is wild (not inside any pool)\r\n"); return false;
      default: print_("Strange return value (%d) from get_sig_info\r\n", status); return false;
    }
    row(address, info);
    return true;
  }

  void summary() {
    print_("\nValid signals..: %lu\r\n", valid_);
    print_("Invalid signals: %lu\r\n", invalid_);
    print_("Sigsize sum....: %lu\r\n", size_sum_);
  }

 private:
  void row(ose::OSADDRESS address, const ose::OS_sig_info& info) {
    print_("0x%08lx %s%10lu ", info.sig_no, text_column(address, info.sig_size).c_str(), info.sig_size);
    if (!info.owner && is_pool(info.addressee)) {
      print_("%s(pool)          (free)", process_column(info.sender, "(unknown)  ").c_str());
    } else {
      auto column = [&](ose::PROCESS pid) {
        return pid == info.owner ? std::string("(owner)         ") : process_column(pid);
      };
      print_("%s%s%s", column(info.sender).c_str(), column(info.addressee).c_str(), owner_column(info.owner).c_str());
    }
    print_("\r\n");
    size_sum_ += info.sig_size;
  }

  // A free buffer's addressee is its pool; the last pool seen is remembered.
  bool is_pool(ose::PROCESS pid) {
    if (pid && (pid == last_pool_ || ose::pool_exists(pid))) {
      last_pool_ = pid;
      return true;
    }
    return false;
  }

  PoolPrint print_;
  uint32_t valid_ = 0;
  uint32_t invalid_ = 0;
  uint32_t size_sum_ = 0;
  ose::PROCESS last_pool_ = 0;
};

}  // namespace

void dumpPool(PoolPrint print, ose::PROCESS pid) {
  switch (ose::get_ptype(pid)) {
    case ose::OS_PHANTOM: print("Phantom pid (no pool): 0x%x\n", pid); return;
    case ose::OS_ZOOMBIE: print("Zoombie pid (no pool): 0x%x\n", pid); return;
    case ose::OS_ILLEGAL: print("Illegal pid (no pool): 0x%x\n", pid); return;
    default: break;
  }
  print("ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       OWNER\n");
  PoolDump dump(print);
  ose::PROCESS pool = ose::get_sig_poolid(pid);
  for (ose::OSADDRESS address = first_buffer(pool); address;) {
    yield();
    ose::OS_sig_info info{};
    if (!dump.buffer(pool, address, info)) break;
    address = info.next;
  }
  dump.summary();
}

}  // namespace utils
