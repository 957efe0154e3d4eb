// The load-module frame.

#include "loader/loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "board/board_bios.h"
#include "board/c14_slice.h"
#include "board/debug_ring.h"
#include "board/np_devices.h"
#include "ose/arena.h"
#include "ose/box_channel.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace loader {
namespace {

const char* env(const char* name) { return std::getenv(name); }

uint64_t number(const std::map<std::string, std::string>& keys, const std::string& key, int base, uint64_t fallback) {
  auto it = keys.find(key);
  if (it == keys.end() || it->second.empty()) return fallback;
  return std::strtoull(it->second.c_str(), nullptr, base);
}

// OSE_LM_SIGNAL_SIZES: hexadecimal sizes, comma-separated.
std::vector<ose::OSBUFSIZE> signal_sizes(const std::map<std::string, std::string>& keys) {
  std::vector<ose::OSBUFSIZE> sizes;
  auto it = keys.find("OSE_LM_SIGNAL_SIZES");
  if (it == keys.end()) return sizes;
  std::stringstream list(it->second);
  for (std::string s; std::getline(list, s, ',');)
    if (!s.empty()) sizes.push_back(ose::OSBUFSIZE(std::strtoul(s.c_str(), nullptr, 16)));
  return sizes;
}

// The box the appliance started the module in: what it says in the
// environment (ose/box_channel.h).
bool join_box(ose::KernelConfig& config) {
  const char* hub = env(ose::box::kEnvHubFd);
  if (!hub) return false;
  size_t arena_bytes = std::strtoull(env(ose::box::kEnvArenaSize), nullptr, 10);
  ose::arena::map(arena_bytes, std::atoi(env(ose::box::kEnvArenaFd)));
  config.arena_bytes = arena_bytes;
  config.hub_fd = std::atoi(hub);
  unsigned long long slice_base, slice_bytes;
  unsigned slot, first_id, range_bits;
  std::sscanf(env(ose::box::kEnvModule), "%u %llu %llu %u %u", &slot, &slice_base, &slice_bytes, &first_id,
              &range_bits);
  config.module_slot = slot;
  config.slice_base = slice_base;
  config.slice_bytes = slice_bytes;
  config.first_id = first_id;
  config.id_range_bits = range_bits;
  char system[64] = "box";
  unsigned card = 0;
  std::sscanf(env(ose::box::kEnvCard), "%63s %u", system, &card);
  config.system_name = system;
  config.card_slot = card;
  config.root = env(ose::box::kEnvRoot);
  if (const char* calendar = env(ose::box::kEnvCalendar))
    config.calendar = uint32_t(std::strtoul(calendar, nullptr, 10));
  if (const char* modules = env(ose::box::kEnvModules)) {
    std::istringstream list(modules);
    uint32_t at;
    for (std::string name; list >> at >> name;) config.module_names[at] = name;
  }
  return true;
}

// The board layer the module sees: its card's debug ring, the time base, the
// box's dump store, the card's network processors, the slice's engine
// complex. A module run alone gets a ring of its own (made once its arena is
// there, ring 0 until then), no NPs and no complex.
struct Board {
  uint32_t ring = 0;
  std::string root;
  uint32_t card = 0;
  uint32_t nps = 0;  // the card's NP table
  uint32_t c14 = 0;  // the slice's engine complex
};

Board board_of(ose::KernelConfig& config) {
  Board b{0, config.root, config.card_slot, 0, 0};
  if (const char* nps = env(ose::box::kEnvNps)) b.nps = uint32_t(std::strtoul(nps, nullptr, 10));
  if (const char* c14 = env(ose::box::kEnvC14)) b.c14 = uint32_t(std::strtoul(c14, nullptr, 10));
  const char* text = env(ose::box::kEnvBoard);
  if (!text) return b;
  unsigned ring = 0, rate = 0;
  char root[4096] = "";
  std::sscanf(text, "%u %u %4095s", &ring, &rate, root);
  b.ring = ring;
  b.root = root;
  if (rate) config.time_base_rate = rate;
  return b;
}

void install_board(Board& b) {
  constexpr size_t kRingBytes = 64 * 1024;
  if (!b.ring) b.ring = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
  board::install_board_bios(b.ring, b.root);
  board::set_card_nps(b.card, b.nps);
  board::set_card_c14(b.c14);
}

// A module run by hand: its volumes under ./var/card0.
void run_alone(ose::KernelConfig& config) {
  config.root = "var/card0";
  ::mkdir("var", 0755);
  ::mkdir("var/card0", 0755);
  ::mkdir("var/card0/ftl0", 0755);
  ::mkdir("var/card0/ram", 0755);
}

// The box's log: what the modules write on their descriptors 1 and 2 goes to
// the program's standard error, which the appliance collects.
class LogDevice final : public ose::DeviceFile {
 public:
  ssize_t read(void*, size_t) override { return 0; }
  ssize_t write(const void* buf, size_t n) override { return ::write(2, buf, n); }
};

void open_standard_descriptors() {
  ose::register_device("/log", [](int) { return std::make_shared<LogDevice>(); });
  ose::open("/null", ose::EFS_O_RDONLY);
  ose::open("/log", ose::EFS_O_WRONLY);
  ose::open("/log", ose::EFS_O_WRONLY);
}

// The words of the variable "ARGV", argv[0] the module's identity.
std::vector<std::string> arguments(const std::map<std::string, std::string>& keys) {
  auto identity = keys.find("OSE_LM_IDENTITY");
  std::vector<std::string> words{identity == keys.end() ? "lm" : identity->second};
  char* argv = ose::get_env(ose::current_process(), "ARGV");
  if (argv) {
    std::stringstream ss(argv);
    for (std::string w; ss >> w;) words.push_back(w);
    ose::free_buf(&argv);
  }
  return words;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parse_config(const std::string& text, std::string* error) {
  std::map<std::string, std::string> keys;
  std::stringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) {
      *error = "configuration line " + std::to_string(number) + " has no KEY=VALUE: \"" + line + "\"";
      return std::nullopt;
    }
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

int run_module(const char* config_text, MainEntry entry, StartHook before_main) {
  std::string error;
  auto keys = parse_config(config_text, &error);
  if (!keys) {
    std::fprintf(stderr, "load module: %s\n", error.c_str());
    return 2;
  }
  ose::KernelConfig config;
  config.name = (*keys)["OSE_LM_IDENTITY"];
  if (!join_box(config)) run_alone(config);
  std::vector<ose::OSBUFSIZE> sizes = signal_sizes(*keys);
  if (!sizes.empty()) config.sigsizes = sizes;
  config.pool_bytes = number(*keys, "OSE_LM_POOL_SIZE", 16, config.pool_bytes);
  config.first_priority = ose::OSPRIORITY(number(*keys, "OSE_LM_MAIN_PRIORITY", 10, 20));
  config.first_stack = number(*keys, "OSE_LM_MAIN_STACK_SIZE", 10, 4096);
  std::string main_name = keys->count("OSE_LM_MAIN_NAME") ? (*keys)["OSE_LM_MAIN_NAME"] : "DEDIDO:" + config.name;
  std::string system_name = config.system_name + "_" + std::to_string(config.card_slot);

  Board board = board_of(config);
  // The main process's arguments live outside it: the module's end kills it,
  // and what a killed process's stack holds is never freed.
  std::vector<std::string> words;
  std::vector<char*> argv;
  const int status = ose::run(config, main_name.c_str(), [&] {
    install_board(board);
    ose::PROCESS block = ose::get_bid(ose::current_process());
    for (const auto& [key, value] : *keys) ose::set_env(block, key.c_str(), value.c_str());
    ose::set_env(block, "SystemName", system_name.c_str());
    open_standard_descriptors();
    if (before_main) before_main();
    words = arguments(*keys);
    // As the application manager loads a module under its name, a module
    // whose text gives no argument line has its name as ARGV, the text its
    // announcements and document lists name it by.
    if (!keys->count("ARGV")) ose::set_env(block, "ARGV", config.name.c_str());
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    entry(int(words.size()), argv.data());
  });
  ose::check_leaks_at_the_end();
  return status;
}

}  // namespace loader
