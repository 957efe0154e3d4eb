// The driver over the NP model: the calls of the agent's bring-up as the
// box's NPs answer them (README "The model's driver").
//
// Processor management per NP (register, boot and its image loads, enable,
// disable, status, poll, deregister, with the NOT_ACTIVE, BOOT_COMPLETE,
// ACTIVE and ACTIVE_DIAGS notifications), the memory-management calls
// (answered on the MMS upcall with the request's record echoed; a defined
// table's rope user in data byte 1), the diagnostics' receive control and
// DMU configuration (written into the DMU's configuration registers), and
// the port interfaces: create (a port descriptor {1, 0, target blade, port,
// 0} of an NP the model has, or a trunk's {4, 0, trunk id 1 to 254}),
// register, deregister and delete answered at once; configure, enable and disable answered on the header's user handle
// with upcalls 2, 3 and 4 whose data is {completion code, 3 bytes 0, the
// registered ifIndex} (a configure before registration is not answered;
// a trunk's and a VLAN interface's by every NP of the header's target);
// a trunk's members and thresholds (np_ims_trunk_configure, upcall 8)
// written into every NP of the target for the ports' switching;
// each configure's TLV list kept per interface; the
// counter blocks read (upcall 96); port mirroring (the observing port
// enabled and disabled, a port's mirroring started and stopped, upcalls 2
// to 5, data {completion code}) kept in the NP for its ports; the IP
// forwarding calls (routes, ARP entries, forwarding parameters, counters
// and the queries, np_ipps.h) written into and read from each NP of the
// target, each answered with the IPPS records (README "IP forwarding"), and
// the IP items of each port's configuration (realm, router MAC, ingress
// context, IP open) kept in its NP for the forwarding; layer 2
// (np_model_l2.cpp, README "Layer 2"): MID labels, ingress and egress
// entries, VLANs, VLAN interfaces, counter queries, address entries and
// parameters, the purges' guided frames, and the NPs' learn and age
// messages handed up as control frames made AMS upcalls; the guided
// tree-search-memory writes (np_msg_fmt_guided_command_1s, README
// "Tree-search-memory writes") kept per NP and echoed, and the reads of
// those tables (guided reads into the caller's data, the indirect reads'
// guided frames), the direct reads of tree-search memory by address and
// the trees' leaves shown by View_Leaves; the debug services' views and changes of each NP's
// memories (README "Debug services"). Every
// other call is refused with NP_RC_NOT_READY: the model does not serve it.
//
// The model answers every request during its call. A process whose receive
// loop asks for its ready answers (deliverReady, before each receive) gets
// an answer made while its queue is empty there, without a signal; any
// other answer comes as a signal kUpcallSig sent to itself, behind what
// waits, which its receive loop hands to deliver. So the answers keep their
// order with the signals either way, and the upcall is made in the loop,
// never during a call or another upcall. A signal the driver did not
// schedule, or an answer whose registration ended, is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "hw/np4gs3/np_cls.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hw::np4gs3 {

class NpModel;
struct NpDevice;

class NpModelDriver : public Npdd {
 public:
  static constexpr ose::SIGSELECT kUpcallSig = NPDD_DELIVERY_SIG;

  // Installs the driver as the module's for the NPs of `model`, NP n
  // answering target blade n; the destructor puts back the previous one.
  explicit NpModelDriver(const NpModel& model);
  // The same over NPs given by target blade (null: the blade has none).
  explicit NpModelDriver(std::vector<NpDevice*> byTargetBlade);
  ~NpModelDriver() override;
  NpModelDriver(const NpModelDriver&) = delete;
  NpModelDriver& operator=(const NpModelDriver&) = delete;

  uint32_t call(const NpddRequest& request) override;
  // Takes a kUpcallSig the calling process sent itself and makes the upcall
  // it names: true when the signal was one (it is freed), false for any
  // other signal (left to the caller).
  bool deliver(ose::SIGNAL** sig) override;
  // Makes the upcalls of the calling process's ready answers, oldest first,
  // also those the upcalls' own calls give (each after the upcall that made
  // it returned); the number made. From its first call on, the process's
  // answers made while its queue is empty wait here instead of coming as
  // signals.
  uint32_t deliverReady() override;

  // --- What the NPs saw, and the test interface.

  // An image as an NP loaded it: its type, size and FNV-1a digest.
  struct ImageLoad {
    uint8_t type;
    uint32_t size;
    uint64_t digest;
  };
  // The loads since the NP's last boot, in order.
  std::vector<ImageLoad> loads(uint32_t np) const;
  // A memory-management record as it reached an NP.
  struct MmsRecord {
    NpddCall call;
    std::vector<uint8_t> bytes;
  };
  std::vector<MmsRecord> mmsRecords(uint32_t np) const;
  // The traffic manager's configuration records NP `np` took, in order
  // (each call's records whole).
  std::vector<MmsRecord> temsRecords(uint32_t np) const { return nps_.at(np).tems; }
  // An entry of a tree-search-memory table as the guided writes left it in
  // the memory of NP `np` (np_tsm_entry; README "Tree-search-memory
  // writes"): empty when none wrote it since the NP's reset.
  std::vector<uint8_t> tsmEntry(uint32_t np, uint16_t table, uint32_t address) const;
  // A tree entry of NP `np` (README, the tree calls): its key bytes with their
  // 16-bit qualifier behind them; the leaf as the picocode made it, or
  // empty when the NP holds none.
  // The counters of a set of a counter block on NP `np` (README, the
  // counter reads): 64-bit each, from counter 0.
  void setCounters(uint32_t np, uint8_t block, uint32_t set, const std::vector<uint64_t>& values);
  std::vector<uint64_t> counters(uint32_t np, uint8_t block, uint32_t set) const;
  // The software actions NP `np` took (README, guided frames): {action
  // code, operand}, in order.
  std::vector<std::pair<uint16_t, uint32_t>> softwareActions(uint32_t np) const { return nps_.at(np).softwareActions; }
  // The picocode's leaves of tree `tree` on NP `np` as View_Leaves shows
  // them, in order (each kLeafImageBytes, zero-filled behind the bytes
  // given); the next view starts from the first. The layer-2 trees (16
  // forwarding, 17 learn) show the NP's address tables instead.
  static constexpr uint32_t kLeafImageBytes = 128;
  void setTreeLeaves(uint32_t np, uint8_t tree, const std::vector<std::vector<uint8_t>>& leaves);
  // The element at tree-search-memory address `address` of NP `np` as the
  // direct reads find it (kTsmAddressBytes, zero-filled behind the bytes
  // given; an address never set reads zeros).
  static constexpr uint32_t kTsmAddressBytes = 64;
  void setTsmAddress(uint32_t np, uint32_t address, const std::vector<uint8_t>& bytes);
  void setTreeEntry(uint32_t np, uint16_t tree, const std::vector<uint8_t>& key, const std::vector<uint8_t>& leaf);
  std::vector<uint8_t> treeEntry(uint32_t np, uint16_t tree, const std::vector<uint8_t>& key) const;
  // The classifier rules NP `np` took with its last download.
  const NpClsTable& clsDownloaded(uint32_t np) const { return nps_.at(np).clsDownloaded; }
  // The pattern of the last wrap test NP `np` ran (empty: none).
  const std::vector<uint8_t>& wrapPattern(uint32_t np) const { return nps_.at(np).wrapPattern; }
  // The NP's processor state (NP_NPMS_*).
  uint8_t npmsState(uint32_t np) const;
  // Raises an exception report (the 56-byte indication) on the NP's
  // processor registration; false when it has none.
  bool injectException(uint32_t np, const uint8_t* indication);
  // A silent NP takes every request and answers none.
  void silence(uint32_t np, bool silent);
  // A port interface as the calls made it: its NP and port, the ifIndex
  // it is registered under (0: none), whether it is enabled, and each
  // configure's TLV list in order.
  struct PortInterface {
    uint32_t np = 0;
    uint8_t port = 0;
    uint32_t ifIndex = 0;
    bool enabled = false;
    std::vector<std::vector<uint8_t>> batches;
    bool vlan = false;  // a VLAN interface (kind 5) of VLAN `vlanId`
    uint16_t vlanId = 0;
    bool trunk = false;  // a trunk interface (kind 4) of trunk `trunkId`
    uint8_t trunkId = 0;
    bool ownsPort = false;  // made by the port's own agent: the port's IP interface
  };
  // The interface of `handle`; null when there is none.
  const PortInterface* portInterface(uint32_t handle) const;
  // Layer 2 (np_model_l2.cpp): the NP's age time (0: the default, or what
  // start_aging set), and the MID labels handed out.
  void setAgeTime(uint32_t np, uint32_t ms);
  uint32_t midLabelsOut() const { return uint32_t(NP_MID_LABELS - freeLabels_.size()); }
  // The processes whose loops ask for their ready answers, and the answers
  // kept for any process (ready or as a signal's), as the driver holds them.
  size_t readyAskers() const { return readyDelivered_.size(); }
  size_t answersKept() const { return ready_.size() + pending_.size(); }

 private:
  struct Registration {
    np_component_t component;
    ose::PROCESS owner;
    void* user;
    np_rcvCtrl_upcall upcall;
  };
  // One NP's processor, as its registration made it.
  struct Processor {
    uint32_t np = 0;
    uint8_t state = NP_NPMS_NOT_ACTIVE;
    uint8_t awaited = NP_IMAGE_NO_LONGER_NEEDED;  // the image the boot waits for
    bool booted = false;
    bool simulated = false;  // on the simulator: enabled without a boot
    std::vector<ImageLoad> loads;
  };
  static constexpr uint32_t kDebugPageBytes = 4096;
  // A tree's leaves as View_Leaves shows them, the next one to show.
  struct TreeLeaves {
    std::vector<std::vector<uint8_t>> leaves;
    size_t next = 0;
  };
  struct PerNp {
    bool silent = false;
    uint32_t processor = 0;  // its handle
    std::vector<MmsRecord> mms;
    std::map<uint8_t, uint8_t> ropeUsers;  // by table id
    NpClsTable clsDownloaded;              // the rules of the last download
    std::vector<MmsRecord> tems;           // the traffic manager's records, as they came
    // The tree entries' leaves, by {tree, key and qualifier}.
    std::map<std::pair<uint16_t, std::vector<uint8_t>>, std::vector<uint8_t>> trees;
    // The counter sets, by {block, set}.
    std::map<std::pair<uint8_t, uint32_t>, std::vector<uint64_t>> counterSets;
    std::vector<std::pair<uint16_t, uint32_t>> softwareActions;
    // The debug services' memories in pages of kDebugPageBytes, by (memory
    // id << 24 | address) / kDebugPageBytes; what was never written reads 0.
    std::unordered_map<uint64_t, std::vector<uint8_t>> debugMemory;
    std::map<uint8_t, TreeLeaves> treeLeaves;
    std::unordered_map<uint32_t, std::vector<uint8_t>> tsmAddresses;
    std::vector<uint8_t> wrapPattern;  // the last wrap test's
  };
  struct Pending {
    uint32_t handle;
    ose::PROCESS to;
    np_upcall_s fields;
    std::vector<uint8_t> data;
  };

  // One NP's answer: its records, their count and the completion code.
  struct Answer {
    Answer(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}  // NOLINT: one record, success
    Answer(std::vector<uint8_t> bytes, uint16_t records, uint8_t code)
        : data(std::move(bytes)), count(records), completion(code) {}
    std::vector<uint8_t> data;
    uint16_t count = 1;
    uint8_t completion = 0;
  };

  // Layer 2 (np_model_l2.cpp): multicast ids and their labels, VLANs and
  // VLAN interfaces, the address tables, the purges' guided frames and the
  // unsolicited messages that come up as control frames.
  static bool isL2(NpddCall call);
  uint32_t l2(const NpddRequest& request);
  uint32_t midLabel(const NpddRequest& request);
  uint32_t mid(const NpddRequest& request);
  uint32_t vms(const NpddRequest& request);
  uint32_t ams(const NpddRequest& request);
  uint32_t purge(const NpddRequest& request);
  uint32_t unsolicited(const NpddRequest& request);
  uint32_t vlanItfCreate(const NpddRequest& request);
  // VLAN and trunk interfaces are on every NP: each NP of the header's
  // target answers.
  uint32_t everyNpCompletion(PortInterface& itf, const NpddRequest& request);
  // Trunks: the interface made for a trunk id, its members written into
  // each NP of the target, and taken off every NP with the interface.
  uint32_t trunkItfCreate(const NpddRequest& request);
  uint32_t trunkConfigure(const NpddRequest& request);
  void trunkDelete(const PortInterface& itf);
  // The NPs of the header's target that the model has, with its user
  // handle and correlator; an error code when there is none to answer.
  uint32_t l2Targets(const NpddRequest& request, std::vector<uint32_t>* nps, uint32_t* handle, uint32_t* correlator);
  // The same for a call whose records are not counted (a frame, a port's
  // configuration).
  uint32_t headerTargets(const NpddRequest& request, std::vector<uint32_t>* nps, uint32_t* handle,
                         uint32_t* correlator);
  // An answer of `count` records with the NP's completion code.
  void answerRecords(uint32_t handle, uint32_t np, uint16_t type, uint32_t correlator, std::vector<uint8_t> data,
                     uint16_t count, uint8_t completion);
  std::set<uint32_t> freeLabels_;
  bool labelsReady_ = false;

  uint32_t registerUpcall(const NpddRequest& request);
  uint32_t npms(const NpddRequest& request);
  uint32_t npmsRegister(const NpddRequest& request);
  uint32_t npmsLoad(Processor& p, const NpddRequest& request);
  // Answers each NP of the request's target that the model has on the
  // header's user handle, with the data `answerOf` gives.
  uint32_t eachTarget(const NpddRequest& request, const std::function<Answer(uint32_t np)>& answerOf);
  uint32_t mms(const NpddRequest& request);
  // The classifier: the software tables, and what the NPs answer of them.
  uint32_t cls(const NpddRequest& request);
  // A guided tree-search-memory write (or a read into the command's data):
  // its entries kept by each NP of the target, which answers with the
  // frame header and command echoed.
  uint32_t tsmWrite(const NpddRequest& request);
  // A guided frame's read of tree-search memory (its command's descriptor):
  // each NP of the target answers with the elements.
  uint32_t tsmRead(const NpddRequest& request, const uint8_t* descriptor, bool indirect);
  // The elements of the direct reads: `size` bytes from `offset` of each of
  // `count` addresses from `address`; false for a part past an element.
  bool readTsmAddresses(uint32_t np, uint32_t address, uint32_t count, uint32_t offset, uint32_t size,
                        uint8_t* to) const;
  // View_Leaves: each NP of the target answers with its next leaves.
  uint32_t viewLeaves(const NpddRequest& request, const uint8_t* descriptor);
  static constexpr uint16_t kForwardingTree = 16, kLearnTree = 17;
  // The leaves of a layer-2 tree: the NP's address table of the tree.
  std::vector<std::vector<uint8_t>> l2Leaves(uint32_t np, uint16_t tree) const;
  // The debug services' views and changes of the NPs' memories.
  uint32_t dbgs(const NpddRequest& request);
  // The traffic manager's configuration calls: kept and answered.
  uint32_t tems(const NpddRequest& request);
  uint32_t diagDmuConfig(const NpddRequest& request);
  uint32_t diagStartWrap(const NpddRequest& request);
  uint32_t ims(const NpddRequest& request);
  uint32_t imsCreate(const NpddRequest& request);
  // Whether the calling process is the agent that registered NP `np`'s
  // processor (or none did).
  bool ownsNp(uint32_t np) const;
  // Configure, enable and disable: the completion upcall on the header's
  // user handle.
  uint32_t imsCompletion(PortInterface& itf, const NpddRequest& request);
  // Port mirroring: each NP of the header's target keeps it and answers.
  uint32_t pm(const NpddRequest& request);
  // IP forwarding: each NP of the header's target applies the records and
  // answers.
  uint32_t ipps(const NpddRequest& request);
  Answer ippsAnswer(uint32_t np, const NpddRequest& request);
  // The IP items of a port's configuration, into its NP.
  void configurePort(uint32_t handle, const PortInterface& itf, const uint8_t* items, uint32_t bytes);
  // The IP items of a VLAN interface's configuration, into the VLAN's
  // record on each NP of `nps`; the records taken off every NP with the
  // interface.
  void configureVlan(uint32_t handle, const PortInterface& itf, const uint8_t* items, uint32_t bytes,
                     const std::vector<uint32_t>& nps);
  void forgetVlan(uint32_t handle, const PortInterface& itf);
  // The poll: raises the report posted on the processor's NP, if any.
  void poll(const Processor& p);
  // Schedules the NP's upcall on `handle` (none from a silent NP).
  void answer(uint32_t handle, uint32_t np, uint16_t type, uint32_t correlator, Answer a);
  // The upcall of an answer, unless its registration ended or is another
  // process's: whether it was made.
  bool upcall(Pending& p);
  bool asksForReady(ose::PROCESS process) const;
  void joinReadyAskers(ose::PROCESS process);
  uint32_t tree(const NpddRequest& request);
  uint32_t counterRead(const NpddRequest& request);
  uint32_t softwareAction(const NpddRequest& request, const uint8_t* action);
  void notify(const Processor& p, uint16_t type, std::vector<uint8_t> data);
  void setState(Processor& p, uint8_t state);
  Processor* processor(uint32_t handle);
  const PerNp* perNp(uint32_t np) const;

  std::vector<NpDevice*> devices_;  // by target blade
  Npdd* previous_ = nullptr;
  std::unordered_map<uint32_t, Registration> registrations_;  // by handle
  std::unordered_map<uint32_t, Processor> processors_;        // by handle
  std::vector<PerNp> nps_;
  NpClsTables cls_;
  std::unordered_map<uint32_t, Pending> pending_;  // by delivery id
  std::deque<Pending> ready_;  // the answers that wait for deliverReady, oldest first (taken from the front)
  std::vector<ose::PROCESS> readyDelivered_;                // the processes whose loops call it
  std::unordered_map<uint32_t, PortInterface> interfaces_;  // by handle
  uint32_t nextHandle_ = 0x200;
  uint32_t nextDelivery_ = 1;
};

// The model's chip version register (0x200008F0) of one NP.
void np_set_chip_version(NpDevice* np, uint32_t version);
// Holds a DMU (0-3) in reset, or lets it go: the reset-in-progress bit of
// its status word.
void np_dmu_hold_reset(NpDevice* np, uint32_t dmu, bool hold);
// Posts an exception report (the 56-byte indication) on the NP from any
// module of the box: the driver over it raises it on the processor's
// registration at the next poll of that processor.
void np_post_exception(NpDevice* np, const uint8_t* indication);

}  // namespace hw::np4gs3
