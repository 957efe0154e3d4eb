// The card's network processors as devices of the card: "/pci.0/np4gs3.<n>"
// (type "np4gs3"), one for each NP of the card's model
// (hw/np4gs3/np_model.h), n from 0, their ids following the card's other
// devices (devices.h). Their contract:
// - attributes: "version" is "1.0", "vendor" is "appliance";
// - information block: +0 u32 the D6 base, +4 u32 the CAB base (the NP's
//   windows as the host reaches them, arena addresses; the mailbox lies at
//   CAB base + 0x10000), the rest zeros;
// - control through "rootbios" (the arguments as given) and through "ddal"
//   (the same words, big-endian, in the request's data), each answered 1
//   (kRootbiosDone) when done:
//   NP_RESET: the NP goes back to its state after power-on (np_reset);
//   NP_INIT_ISR {process, signal}: the NP's interrupt line (status & enable
//   & the E2H doorbell bit) reaches that process as a 4-byte signal of that
//   number, sent by the card's device server; refused for process or signal
//   0. An interrupt is delivered once: the next needs NP_ENABLE_INTR (refused
//   before NP_INIT_ISR), which lets the line, if it is still or again
//   asserted, through once more. A registration lasts across NP_RESET.
//   Other codes are refused.
// Behind each NP lie its PHYs, devices of their own:
// "/pci.0/np4gs3.<n>/npserdes.<k>" (type "npserdes", the Gigabit ports')
// and "/pci.0/np4gs3.<n>/brcm5228.<k>" (type "brcm5228", the Fast Ethernet
// ports'), k from 0, as many as the board has (NpPhyLayout), listed by the server's query of a type under
// its NP's device. Through "rootbios" they acknowledge (kRootbiosDone) the
// port's commands that need no answer block: npserdes 0 and 1 (loopback on,
// off), 3 and 4 (link LED on, off), 5 and 6 (port disable, enable);
// brcm5228 0 (reset), 1 and 2 (loopback on, off), 10 (duplex and speed), 11
// (autonegotiation); loopback on and off set and clear the port's
// loopback in the model (np_port_loopback). Into a result block they answer, from the carrier of
// the port they serve (hw/np4gs3/np_model.h, np_port_carrier; NpPhyLayout
// names it): npserdes 2 (media code, u16:
// 0) and 7 (signal detect, u16: 0 with a carrier, 1 without); brcm5228 9
// (the 24-byte query: {0x8000 autonegotiation complete, 1 full duplex, 1
// 100 Mb/s, the link 1 or 0, 0, 0}, native words). They answer nothing
// else.
//
// The card's NPs live in the arena (the model's windows, and the NP table: a
// registration and an arming word per NP), so that every module of the card
// and the device server see the same devices; the box makes them
// (`CardNps`) and hands the table's address to the card's modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace hw::np4gs3 {
class NpModel;
struct NpDevice;
}  // namespace hw::np4gs3

namespace board {

inline constexpr uint32_t NP_ENABLE_INTR = 0x40000000, NP_INIT_ISR = 0x40000004, NP_RESET = 0x40000006;
// The PHYs behind each NP, by the card's board, in the order the agent
// names its ports with them. Gigabit PHY k serves DMU k's port 0: two on
// Trelis and Dulvex (DMUs A and B), four on Vorn. Fast Ethernet PHY k
// serves on Trelis DMU C's port k, from 10 on DMU D's port k - 10 (twenty
// PHYs); on Dulvex, whose DMU C has ports 4 to 9 only, DMU C's port k + 4,
// from 6 on DMU D's port k - 6 (sixteen PHYs); Vorn has none.
enum class NpPhyLayout : uint32_t { Trelis, Dulvex, Vorn };
// The layout of the boards of platform type `platform` (the platform
// information's type: 5 is Vorn, 10 Dulvex; every other one has Trelis's,
// the boards without PHY queries among them).
NpPhyLayout np_phy_layout(uint32_t platform);
uint32_t np_gigabit_phys(NpPhyLayout layout);
uint32_t np_fast_ethernet_phys(NpPhyLayout layout);

// The NPs of table `table` (arena address; 0: none) become the NP devices of
// card `card` in this Linux process, in place of any it had.
void set_card_nps(uint32_t card, uint32_t table);

// NP `np` of the calling process's card as the model has it (its windows
// in the arena); null when the card has no such NP.
hw::np4gs3::NpDevice* card_np_model(uint32_t np);
// The card's NPs by the target blade of the agent that drives each (16
// blades): the boards name an agent's device by its blade less 2
// ("/pci.0/np4gs3.<blade - 2>"), and Koval and the simulator use the first
// device for blade 0; so NP n answers blade n + 2, and the first NP also
// blades 0 and 1. Empty without NPs.
std::vector<hw::np4gs3::NpDevice*> card_nps_by_target_blade();

// What a table says of NP `np`: its registration (process and signal, 0
// when none), whether it is armed, and the interrupts delivered so far.
struct NpInterruptState {
  uint32_t process, signal;
  bool armed;
  uint32_t delivered;
};
NpInterruptState np_interrupt_state(uint32_t table, uint32_t np);

class NpInterrupts;

// The NPs of a card, made by the box (or a test) in its own arena: the model
// of `count` NPs, their table, and the delivery of their interrupts.
class CardNps {
 public:
  // Null when the arena has no room for them. The card gets them as its
  // devices (set_card_nps), their PHYs in the board's `layout`.
  static std::unique_ptr<CardNps> create(uint32_t card, uint32_t count, NpPhyLayout layout = NpPhyLayout::Trelis);
  // The card has no NP devices any more; the delivery stops.
  ~CardNps();
  CardNps(const CardNps&) = delete;
  CardNps& operator=(const CardNps&) = delete;

  uint32_t table() const { return table_; }
  hw::np4gs3::NpModel& model() const { return *model_; }
  NpInterrupts& interrupts() const { return *interrupts_; }

 private:
  CardNps() = default;
  uint32_t card_ = 0;
  uint32_t table_ = 0;
  std::unique_ptr<hw::np4gs3::NpModel> model_;
  std::unique_ptr<NpInterrupts> interrupts_;
};

// The delivery of the interrupts of a table's NPs: a thread per NP waits
// for the line while the NP is armed, disarms it and makes fd() readable;
// the card's device server then sends what is due (deliver()). The threads
// touch only the arena and the descriptor, never the kernel.
class NpInterrupts {
 public:
  // How long a thread waits before it looks whether it is to stop.
  static constexpr uint32_t kWaitSliceMs = 50;

  explicit NpInterrupts(uint32_t table);
  ~NpInterrupts();  // stops and joins the threads (within kWaitSliceMs)
  NpInterrupts(const NpInterrupts&) = delete;
  NpInterrupts& operator=(const NpInterrupts&) = delete;

  // Readable while interrupts wait to be sent.
  int fd() const { return fd_; }
  // In a process of the kernel: sends each interrupt that is due to the
  // process its NP names.
  void deliver();

 private:
  void wait_for_line(uint32_t np);

  uint32_t table_;
  int fd_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace board
