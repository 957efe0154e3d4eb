// The card's network processors as devices, and the delivery of their
// interrupts.

#include "board/np_devices.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/devices.h"
#include "card_devices.h"
#include "hw/np4gs3/np_model.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/futex.h"
#include "ose/ose.h"

namespace board {
namespace {

namespace np4 = hw::np4gs3;

constexpr uint32_t kTableMagic = 0x4E505442;  // "NPTB"
constexpr uint32_t kMaxNps = 8;               // what a card's profile may give it

// One NP of the table, native words shared by the box's processes. `armed`
// is the word its delivery thread waits on; the registration is written
// before it is armed and read after it was disarmed.
struct NpEntry {
  uint32_t cabBase;
  uint32_t process, signal;
  uint32_t armed;      // 1: the next interrupt goes to the process
  uint32_t pending;    // 1: disarmed by an interrupt the server is to send
  uint32_t delivered;  // interrupts sent
};

struct NpTable {
  uint32_t magic;
  uint32_t count;
  NpPhyLayout layout;
  NpEntry np[kMaxNps];
};

std::atomic_ref<uint32_t> word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

NpTable* table_at(uint32_t address) {
  auto* t = static_cast<NpTable*>(address ? ose::fromWord32(address) : nullptr);
  return t && t->magic == kTableMagic ? t : nullptr;
}

np4::NpDevice* np_window(const NpEntry& e) { return static_cast<np4::NpDevice*>(ose::fromWord32(e.cabBase)); }

void arm(NpEntry& e) {
  word(e.armed).store(1);
  ose::futex_wake_all(&e.armed);
}

class Np4gs3Device final : public Device {
 public:
  Np4gs3Device(uint32_t table, uint32_t np) : table_(table), np_(np), name_("/pci.0/np4gs3." + std::to_string(np)) {}
  const char* name() const override { return name_.c_str(); }
  const char* type() const override { return "np4gs3"; }
  std::string attribute(const std::string& key) const override { return versioned_attribute(key, "appliance"); }

  void info(uint32_t, uint8_t* block) const override {
    const NpEntry& e = entry();
    ose::put32(block, 0, np4::np_d6_base(np_window(e)));
    ose::put32(block, 4, e.cabBase);
  }

  bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const override {
    uint32_t args[4] = {};
    for (uint32_t i = 0; i < 4 && 4 * i + 4 <= length; ++i) args[i] = ose::get32(data, 4 * i);
    reply->clear();
    uint32_t answer;
    return direct(code, args, &answer);
  }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    NpEntry& e = entry();
    switch (code) {
      case NP_RESET: np4::np_reset(np_window(e)); break;
      case NP_INIT_ISR:
        if (!args[0] || !args[1]) return false;
        word(e.process).store(args[0]);
        word(e.signal).store(args[1]);
        arm(e);
        break;
      case NP_ENABLE_INTR:
        if (!word(e.process).load()) return false;
        arm(e);
        break;
      default: return false;
    }
    *answer = kRootbiosDone;
    return true;
  }

 private:
  NpEntry& entry() const { return table_at(table_)->np[np_]; }

  uint32_t table_;
  uint32_t np_;
  std::string name_;
};

// A PHY behind an NP, serving port `port` of its NP: a device that opens,
// tells nothing, acknowledges the port's settings that need no answer
// (`settings`, by command number) and answers its queries into their
// blocks from the port's carrier.
class PhyDevice final : public Device {
 public:
  PhyDevice(std::string name, const char* type, std::span<const uint32_t> settings, uint32_t table, uint32_t np,
            uint8_t port)
      : name_(std::move(name)), type_(type), settings_(settings), table_(table), np_(np), port_(port) {}
  const char* name() const override { return name_.c_str(); }
  const char* type() const override { return type_; }
  std::string attribute(const std::string& key) const override { return versioned_attribute(key, "appliance"); }
  void info(uint32_t, uint8_t*) const override {}
  bool control(uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>*) const override { return false; }
  bool direct(uint32_t code, const uint32_t*, uint32_t* answer) const override {
    if (std::find(settings_.begin(), settings_.end(), code) == settings_.end()) return false;
    const bool gigabit = std::string_view(type_) == "npserdes";
    const uint32_t loopbackOn = gigabit ? 0 : 1, loopbackOff = gigabit ? 1 : 2;
    if (code == loopbackOn || code == loopbackOff)
      np4::np_set_port_loopback(np_window(table_at(table_)->np[np_]), port_, code == loopbackOn);
    *answer = kRootbiosDone;
    return true;
  }
  bool direct_into(uint32_t code, const uint32_t*, uint8_t* result, uint32_t length, uint32_t* answer) const override {
    const bool carrier = np4::np_port_carrier(np_window(table_at(table_)->np[np_]), port_);
    const bool gigabit = std::string_view(type_) == "npserdes";
    if (gigabit && (code == kMediaCode || code == kSignalDetect) && length >= 2) {
      // The media code's meaning is the PHY driver's: the model's is 0.
      const uint16_t value = code == kSignalDetect && !carrier ? 1 : 0;
      std::memcpy(result, &value, sizeof value);
    } else if (!gigabit && code == kQuery && length >= sizeof(uint32_t[6])) {
      // Autonegotiation complete at full duplex, 100 Mb/s; the link.
      const uint32_t words[6] = {0x8000, 1, 1, carrier ? 1u : 0u, 0, 0};
      std::memcpy(result, words, sizeof words);
    } else {
      return false;
    }
    *answer = kRootbiosDone;
    return true;
  }

 private:
  static constexpr uint32_t kMediaCode = 2, kSignalDetect = 7, kQuery = 9;
  std::string name_;
  const char* type_;
  std::span<const uint32_t> settings_;
  uint32_t table_, np_;
  uint8_t port_;
};

// The PHY commands without an answer block: the Gigabit PHY's loopback on
// and off, link LED on and off, port disable and enable; the Fast Ethernet
// PHY's reset, loopback on and off, duplex and speed, autonegotiation.
constexpr uint32_t kGigabitPhySettings[] = {0, 1, 3, 4, 5, 6};
constexpr uint32_t kFastEthernetPhySettings[] = {0, 1, 2, 10, 11};

// The PHYs of a board, in the order the agent names its ports with them:
// Gigabit PHY k serves port 0 of DMU k; the Fast Ethernet PHYs serve DMU
// C's ports from its first, then DMU D's from port 0.
struct PhyOrder {
  uint32_t gigabit, firstOfC, portsOfC, portsOfD;
};
constexpr PhyOrder phy_order(NpPhyLayout layout) {
  switch (layout) {
    case NpPhyLayout::Dulvex: return {2, 4, 6, 10};
    case NpPhyLayout::Vorn: return {4, 0, 0, 0};
    case NpPhyLayout::Trelis: break;
  }
  return {2, 0, 10, 10};
}
constexpr uint8_t gigabit_phy_port(uint32_t k) { return uint8_t(k); }
constexpr uint8_t fast_ethernet_phy_port(uint32_t k, NpPhyLayout layout) {
  const PhyOrder o = phy_order(layout);
  return uint8_t(k < o.portsOfC ? (o.firstOfC + k) << 2 | 2 : (k - o.portsOfC) << 2 | 3);
}

// The NP devices of a card, then their PHYs.
struct CardNpDevices {
  uint32_t table = 0;
  std::vector<std::unique_ptr<Device>> devices;
};

// The NP devices of each card, in this Linux process.
std::map<uint32_t, CardNpDevices>& g_card_nps() {
  static std::map<uint32_t, CardNpDevices> cards;
  return cards;
}

const CardNpDevices* callers_nps() {
  auto& cards = g_card_nps();
  auto it = cards.find(ose::get_card(ose::current_process()));
  return it == cards.end() ? nullptr : &it->second;
}

}  // namespace

uint32_t card_np_count() {
  const auto* nps = callers_nps();
  return nps ? uint32_t(nps->devices.size()) : 0;
}

const Device* card_np_device(uint32_t np) {
  const auto* nps = callers_nps();
  return nps && np < nps->devices.size() ? nps->devices[np].get() : nullptr;
}

np4::NpDevice* card_np_model(uint32_t np) {
  const auto* nps = callers_nps();
  const NpTable* t = nps ? table_at(nps->table) : nullptr;
  return t && np < t->count ? np_window(t->np[np]) : nullptr;
}

std::vector<np4::NpDevice*> card_nps_by_target_blade() {
  constexpr uint32_t kFirstBoardBlade = 2, kTargetBlades = 16;
  std::vector<np4::NpDevice*> byBlade;
  if (!card_np_model(0)) return byBlade;
  for (uint32_t tb = 0; tb < kTargetBlades; ++tb)
    byBlade.push_back(card_np_model(tb < kFirstBoardBlade ? 0 : tb - kFirstBoardBlade));
  return byBlade;
}

void set_card_nps(uint32_t card, uint32_t table) {
  auto& cards = g_card_nps();
  cards.erase(card);
  const NpTable* t = table_at(table);
  if (!t) return;
  CardNpDevices& nps = cards[card];
  nps.table = table;
  for (uint32_t np = 0; np < t->count; ++np) nps.devices.push_back(std::make_unique<Np4gs3Device>(table, np));
  for (uint32_t np = 0; np < t->count; ++np) {
    const std::string parent = "/pci.0/np4gs3." + std::to_string(np) + "/";
    for (uint32_t k = 0; k < np_gigabit_phys(t->layout); ++k)
      nps.devices.push_back(std::make_unique<PhyDevice>(parent + "npserdes." + std::to_string(k), "npserdes",
                                                        kGigabitPhySettings, table, np, gigabit_phy_port(k)));
    for (uint32_t k = 0; k < np_fast_ethernet_phys(t->layout); ++k)
      nps.devices.push_back(std::make_unique<PhyDevice>(parent + "brcm5228." + std::to_string(k), "brcm5228",
                                                        kFastEthernetPhySettings, table, np,
                                                        fast_ethernet_phy_port(k, t->layout)));
  }
}

NpInterruptState np_interrupt_state(uint32_t table, uint32_t np) {
  NpTable* t = table_at(table);
  if (!t || np >= t->count) return {};
  NpEntry& e = t->np[np];
  return {word(e.process).load(), word(e.signal).load(), word(e.armed).load() != 0, word(e.delivered).load()};
}

// --- CardNps

NpPhyLayout np_phy_layout(uint32_t platform) {
  constexpr uint32_t kVornPlatform = 5, kDulvexPlatform = 10;
  switch (platform) {
    case kVornPlatform: return NpPhyLayout::Vorn;
    case kDulvexPlatform: return NpPhyLayout::Dulvex;
    default: return NpPhyLayout::Trelis;
  }
}

uint32_t np_gigabit_phys(NpPhyLayout layout) { return phy_order(layout).gigabit; }

uint32_t np_fast_ethernet_phys(NpPhyLayout layout) {
  const PhyOrder o = phy_order(layout);
  return o.portsOfC + o.portsOfD;
}

std::unique_ptr<CardNps> CardNps::create(uint32_t card, uint32_t count, NpPhyLayout layout) {
  if (count > kMaxNps) return nullptr;
  std::unique_ptr<CardNps> nps(new CardNps);
  nps->card_ = card;
  nps->model_ = np4::NpModel::create(count);
  auto* t = static_cast<NpTable*>(ose::arena::alloc_pages(sizeof(NpTable)));
  if (!nps->model_ || !t) {
    if (t) ose::arena::free_pages(t, sizeof(NpTable));
    return nullptr;
  }
  std::memset(t, 0, sizeof *t);
  t->count = count;
  t->layout = layout;
  for (uint32_t np = 0; np < count; ++np) t->np[np].cabBase = np4::np_cab_base(nps->model_->device(np));
  t->magic = kTableMagic;
  nps->table_ = ose::toWord32(t);
  nps->interrupts_ = std::make_unique<NpInterrupts>(nps->table_);
  set_card_nps(card, nps->table_);
  return nps;
}

CardNps::~CardNps() {
  set_card_nps(card_, 0);
  interrupts_.reset();
  if (NpTable* t = table_at(table_)) {
    t->magic = 0;
    ose::arena::free_pages(t, sizeof(NpTable));
  }
}

// --- NpInterrupts

NpInterrupts::NpInterrupts(uint32_t table) : table_(table), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  const NpTable* t = table_at(table);
  for (uint32_t np = 0; t && np < t->count; ++np) threads_.emplace_back([this, np] { wait_for_line(np); });
}

NpInterrupts::~NpInterrupts() {
  stopping_ = true;
  for (std::thread& t : threads_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

// While armed, the NP's line is waited for; the interrupt that finds it
// armed disarms it and is handed to the server.
void NpInterrupts::wait_for_line(uint32_t np) {
  NpEntry& e = table_at(table_)->np[np];
  np4::NpDevice* window = np_window(e);
  while (!stopping_) {
    if (!word(e.armed).load()) {
      ose::futex_wait(&e.armed, 0, std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs));
      continue;
    }
    if (!np4::np_wait_interrupt(window, kWaitSliceMs)) continue;
    uint32_t armed = 1;
    if (!word(e.armed).compare_exchange_strong(armed, 0)) continue;
    word(e.pending).store(1);
    const uint64_t one = 1;
    ssize_t written = ::write(fd_, &one, sizeof one);
    (void)written;  // the counter cannot overflow at one write per interrupt
  }
}

void NpInterrupts::deliver() {
  uint64_t count;
  ssize_t read = ::read(fd_, &count, sizeof count);
  (void)read;  // nothing to read: nothing is due, which the loop below finds
  NpTable* t = table_at(table_);
  for (uint32_t np = 0; t && np < t->count; ++np) {
    NpEntry& e = t->np[np];
    if (!word(e.pending).exchange(0)) continue;
    ose::SIGNAL* sig = ose::alloc(4, word(e.signal).load());
    ose::send(&sig, word(e.process).load());
    word(e.delivered).fetch_add(1);
  }
}

}  // namespace board
