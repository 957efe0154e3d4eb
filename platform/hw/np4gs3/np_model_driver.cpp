// The driver over the NP model: processor management, memory management
// and the diagnostics' DMU configuration, answered as the NPs would.

#include "hw/np4gs3/np_model_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_tsm.h"
#include "np_model_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

// Answers the agent's driver calls out of the model. call() picks a handler for each request; the
// handler changes the NPs' windows or this driver's per-NP records and hands its answers to
// answer(). Many handlers share eachTarget, which checks the header and the registration and runs
// once per addressed NP. An answer waits in ready_ or pending_ until the process that made the
// call runs deliverReady or deliver, and upcall then passes it to the registered function. So a
// process has to register first, and has to keep one of those two running to hear anything.
constexpr uint32_t kDeliveryId = 4, kDeliveryBytes = 8;
// The registration block names its NP by its target blade.
constexpr uint32_t kProcTargetBlade = 0;
// A processor registered with the simulator's response time-out runs on the
// simulator, which loads its picocode from its own files: it needs no boot.
constexpr uint32_t kProcTimeout = 16, kSimulatorTimeout = 4000000;
constexpr uint32_t kEnableMode = 0;
constexpr uint8_t kEnableDiagnostics = 1;
// The status block: the state, the images loaded since the boot.
constexpr uint32_t kStatusState = 0, kStatusLoads = 2;
// A defined table's answer carries its rope user here.
constexpr uint32_t kRopeUser = 1;
// np_reset presets this register to 0x131, so a version set by np_set_chip_version lasts until the
// next reset.
constexpr uint32_t kChipVersion = 0x200008F0;
// Each base starts four registers: the first is the status that np_dmu_hold_reset changes, the
// other three take what diagDmuConfig writes.
constexpr uint32_t kDmuBase[4] = {0xA0010010, 0xA0010020, 0xA0010040, 0xA0010080};
constexpr uint32_t kDmuResetInProgress = 0x2;
// A port interface's descriptor: its kind (1 port), target blade and port.
constexpr uint32_t kItfKind = 0, kItfTargetBlade = 2, kItfPort = 4;
constexpr uint8_t kItfKindPort = 1, kItfKindTrunk = 4, kItfKindVlan = 5;
constexpr uint32_t kItfIdBytes = 8;
// An interface completion's data: the code, 3 bytes 0, the ifIndex.
constexpr uint32_t kItfCompletionBytes = 8, kItfCompletionIfIndex = 4;
// The mirroring descriptor: inbound {flag, port} at 2, the observing blade
// and port at 8 and 10; outbound {flag, port} at 11, its observing blade
// and port at 16 and 18 (the same).
constexpr uint32_t kPmInFlag = 2, kPmInPort = 3, kPmBlade = 8, kPmPort = 10, kPmOutFlag = 11, kPmOutPort = 12;

// Reads the descriptor into the form that np_set_mirroring takes. A flag counts only when it is
// exactly 1, and with neither set the result is inactive, which switches mirroring off.
NpMirroring mirroring_of(const uint8_t* d, const std::vector<NpDevice*>& byTargetBlade) {
  NpMirroring m;
  m.in = d[kPmInFlag] == 1;
  m.out = d[kPmOutFlag] == 1;
  m.active = m.in || m.out;
  // One port is mirrored for both directions, and the inbound one wins when both flags are set.
  m.port = m.in ? d[kPmInPort] : d[kPmOutPort];
  const uint16_t blade = ose::get16(d, kPmBlade);
  // A blade out of range or without a device gives CAB base 0 instead of an index past the list.
  m.toNpCab = blade < byTargetBlade.size() && byTargetBlade[blade] ? np_cab_base(byTargetBlade[blade]) : 0;
  m.toPort = d[kPmPort];
  return m;
}

// A counter block's answer goes on: the block (32 at 8), its counters from
// 12.
constexpr uint32_t kItfCounterBlock = 8, kItfCounters = 12;

// The 64-bit FNV-1a hash. npmsLoad keeps it with the size, so that two loads can be compared
// without storing the images.
uint64_t fnv1a(const uint8_t* bytes, uint32_t size) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

// The table and timer services are split: defining a table or a free list belongs here, while
// adding, deleting and reading entries goes to tree().
bool is_mms(NpddCall call) {
  switch (call) {
    case NpddCall::tms_define_table:
    case NpddCall::tms_alloc_free_list:
    case NpddCall::cms_alloc_counter_block:
    case NpddCall::tims_define_timer:
    case NpddCall::tims_start_timer:
    case NpddCall::tims_config_hw_timer:
    case NpddCall::mas_alloc_memory_block: return true;
    default: return false;
  }
}

// The image a boot asks for after `loaded`; none after the operational one.
uint8_t next_image(uint8_t loaded) { return loaded < NP_IMAGE_OPERATIONAL ? loaded + 1 : NP_IMAGE_NO_LONGER_NEEDED; }

}  // namespace

namespace {
std::vector<NpDevice*> devices_of(const NpModel& model) {
  std::vector<NpDevice*> devices;
  for (uint32_t np = 0; np < model.count(); ++np) devices.push_back(model.device(np));
  return devices;
}
}  // namespace

NpModelDriver::NpModelDriver(const NpModel& model) : NpModelDriver(devices_of(model)) {}

// Installs itself as the driver and remembers the one before, which the destructor puts back.
// Drivers that overlap therefore have to end in the reverse order of their making.
NpModelDriver::NpModelDriver(std::vector<NpDevice*> byTargetBlade)
    : devices_(std::move(byTargetBlade)), previous_(install_npdd(this)), nps_(devices_.size()) {
  // A device some blades share keeps the highest.
  for (uint32_t blade = 0; blade < devices_.size(); ++blade)
    if (devices_[blade]) np_set_target_blade(devices_[blade], uint16_t(blade));
}

NpModelDriver::~NpModelDriver() { install_npdd(previous_); }

// The first match wins, and the tests go from single calls to whole components. A call that needs
// a handler of its own has to be caught before its component's test. What nothing takes is
// answered NP_RC_NOT_READY, with no upcall.
uint32_t NpModelDriver::call(const NpddRequest& request) {
  switch (request.call) {
    case NpddCall::rcvCtrl_register: return registerUpcall(request);
    case NpddCall::rcvCtrl_deregister:
      return registrations_.erase(request.args[0]) ? NP_RC_SUCCESS : NP_RC_USER_HANDLE_NOT_FOUND;
    case NpddCall::diag_dmu_cfg: return diagDmuConfig(request);
    case NpddCall::diag_start_wrap: return diagStartWrap(request);
    case NpddCall::dbgs_memory_view:
    case NpddCall::dbgs_memory_modify: return dbgs(request);
    case NpddCall::ims_interface_create:
    case NpddCall::ims_interface_register:
    case NpddCall::ims_interface_deregister:
    case NpddCall::ims_interface_delete:
    case NpddCall::ims_interface_configure:
    case NpddCall::ims_interface_enable:
    case NpddCall::ims_interface_disable:
    case NpddCall::ims_get_counter_block:
    case NpddCall::ims_interfaceid_find:
    case NpddCall::ims_trunk_configure: return ims(request);
    case NpddCall::pm_enable_observing_port:
    case NpddCall::pm_disable_observing_port:
    case NpddCall::pm_start_port_mirroring:
    case NpddCall::pm_stop_port_mirroring: return pm(request);
    default: break;
  }
  if (isL2(request.call)) return l2(request);
  if (npdd_call_info(request.call).component == np_component_t::IPPS) return ipps(request);
  if (npdd_call_info(request.call).component == np_component_t::NPMS) return npms(request);
  if (is_mms(request.call)) return mms(request);
  if (request.call == NpddCall::cms_read_counter || request.call == NpddCall::cms_read_clear_counter)
    return counterRead(request);
  if (request.call == NpddCall::tms_add_an_entry || request.call == NpddCall::tms_delete_an_entry ||
      request.call == NpddCall::tms_read_an_entry)
    return tree(request);
  if (npdd_call_info(request.call).component == np_component_t::CLS) return cls(request);
  if (npdd_call_info(request.call).component == np_component_t::TEMS) return tems(request);
  if (request.call == NpddCall::msg_fmt_guided_command_1s) return tsmWrite(request);
  return NP_RC_NOT_READY;
}

uint32_t NpModelDriver::tsmWrite(const NpddRequest& request) {
  // The record: a 12-byte frame header, then the command: its code (0x50
  // one entry's data each, 0xD0 one entry for all, 0x4F a read into the
  // data), table (16 at 6), first entry address (16 at 10), the offset in
  // the entry (16 at 12), entry size (8 at 16), entry count (16 at 18) and
  // the arena address of the data (32 at 20).
  constexpr uint32_t kCommand = 12, kRecord = kCommand + 24;
  constexpr uint8_t kWrite = 0x50, kDuplicateWrite = 0xD0, kRead = 0x4F;
  // 12 header bytes and 24 of command make 36, which covers the last field read below, the data
  // address at 20.
  if (!request.records || request.bytes < kRecord) return NP_RC_BADPARMS;
  const uint8_t* c = request.records + kCommand;
  const uint8_t code = c[0];
  const uint16_t table = ose::get16(c, 6), first = ose::get16(c, 10), offset = ose::get16(c, 12),
                 count = ose::get16(c, 18);
  const uint8_t size = c[16];
  uint8_t* data = ose::fromWord32<uint8_t>(ose::get32(c, 20));
  // A null data address passes only when size or count is 0, as then no byte is moved.
  if ((code != kWrite && code != kDuplicateWrite && code != kRead) || (size && count && !data)) return NP_RC_BADPARMS;
  // The same for every NP: refused before any NP took a part of it.
  if (!np_tsm_fits(table, first, count, size + offset)) return NP_RC_BADPARMS;
  // A read writes into the address the caller named, so the whole of size * count bytes has to lie
  // in the arena.
  if (code == kRead && size && count && !ose::arena::contains(data, size_t(size) * count)) return NP_RC_BADPARMS;
  // Done during the call, while the caller's data is still there.
  const std::vector<uint8_t> echo(request.records, request.records + kRecord);
  return eachTarget(request, [&](uint32_t np) {
    if (code == kRead) {
      np_tsm_read(devices_[np], table, first, count, offset, size, data);
    } else if (offset == 0) {
      // The last argument is the step between the entries' data: 0 repeats the first one's data
      // for all, otherwise each entry has its own.
      np_tsm_write(devices_[np], table, first, count, size, data, code == kDuplicateWrite ? 0 : size);
    } else {
      // Behind the entry's first bytes: each entry as it is, with its part
      // written.
      const uint32_t entryBytes = np_tsm_entry_bytes(table);
      std::vector<uint8_t> entry(entryBytes);
      // With offset 8 and size 4, the second entry (i = 1) takes data bytes 4 to 7 into its bytes
      // 8 to 11, and the rest of it is written back as read. A duplicate write takes bytes 0 to 3
      // for each entry.
      for (uint32_t i = 0; i < count; ++i) {
        np_tsm_read(devices_[np], table, first + i, 1, 0, entryBytes, entry.data());
        std::memcpy(entry.data() + offset, data + (code == kDuplicateWrite ? 0 : size_t(i) * size), size);
        np_tsm_write(devices_[np], table, first + i, 1, entryBytes, entry.data(), 0);
      }
    }
    return Answer(echo);
  });
}

// Serves both descriptor forms, which hold the same fields at different words. Unlike eachTarget's
// handlers it takes its targets from headerTargets and answers through answerRecords.
uint32_t NpModelDriver::tsmRead(const NpddRequest& request, const uint8_t* descriptor, bool indirect) {
  // By table, the indirect descriptor's words: ordinal, count, access
  // mode, memory type, offset, element size, data, start element; by
  // address, the direct one's: width, address, access mode, count, height,
  // offset, element size, data, start element. The answer: {the command
  // (0x4F by table, 15 by address), completion code, element size (16),
  // count (16), 2 bytes 0, the elements}.
  constexpr uint8_t kIndirectRead = 0x4F, kDirectRead = 15;
  constexpr uint32_t kAnswerData = 8, kMostBytes = 4096;
  const auto word = [descriptor](uint32_t i) { return ose::get32(descriptor, 4 * i); };
  const uint32_t where = indirect ? word(0) : word(1), count = indirect ? word(1) : word(3);
  const uint32_t offset = word(indirect ? 4 : 5), size = word(indirect ? 5 : 6);
  const uint32_t first = word(indirect ? 7 : 8);
  // The limit holds the answer's data to 4096 bytes, such as 256 elements of 16. Size and count
  // also have to fit the answer's 16-bit fields, and a table number its 16-bit parameter.
  if ((indirect && where > 0xFFFF) || size > 0xFFFF || count > 0xFFFF || uint64_t{size} * count > kMostBytes)
    return NP_RC_BADPARMS;
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  for (const uint32_t np : nps) {
    std::vector<uint8_t> answer(kAnswerData + size * count, 0);
    answer[0] = indirect ? kIndirectRead : kDirectRead;
    ose::put16(answer.data(), 2, uint16_t(size));
    ose::put16(answer.data(), 4, uint16_t(count));
    uint8_t* to = answer.data() + kAnswerData;
    // By address, the start element is simply added to the address, as each element has an address
    // of its own.
    const bool read = indirect ? np_tsm_read(devices_[np], uint16_t(where), first, count, offset, size, to)
                               : readTsmAddresses(np, where + first, count, offset, size, to);
    // A failed read keeps only the 8-byte head; size and count in it still repeat what was asked
    // for.
    if (!read) answer.resize(kAnswerData);
    const uint8_t code = read ? NP_CC_SUCCESS : NP_CC_NO_ENTRY_TO_READ_OR_UPDATE;
    answer[1] = code;
    answerRecords(handle, np, 1, correlator, std::move(answer), 1, code);
  }
  return NP_RC_SUCCESS;
}

bool NpModelDriver::readTsmAddresses(uint32_t np, uint32_t address, uint32_t count, uint32_t offset, uint32_t size,
                                     uint8_t* to) const {
  // Added in 64 bits, since a large offset plus the size could wrap round and pass the test.
  if (offset + uint64_t{size} > kTsmAddressBytes) return false;
  const auto& memory = nps_[np].tsmAddresses;
  for (uint32_t i = 0; i < count; ++i, to += size) {
    const auto it = memory.find(address + i);
    // An address never set is skipped. It reads as zeros because tsmRead hands over a zeroed
    // buffer.
    if (it != memory.end()) std::memcpy(to, it->second.data() + offset, size);
  }
  return true;
}

// The entry always ends up kTsmAddressBytes long: shorter input is filled with zeros, longer input
// cut. readTsmAddresses relies on that length. An np out of range throws from at().
void NpModelDriver::setTsmAddress(uint32_t np, uint32_t address, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t>& at = nps_.at(np).tsmAddresses[address];
  at.assign(kTsmAddressBytes, 0);
  std::memcpy(at.data(), bytes.data(), std::min<size_t>(bytes.size(), kTsmAddressBytes));
}

// Hands out a tree's leaves in turn, each call going on where the last one stopped. Of 5 leaves,
// two calls for 3 give 0, 1, 2 and then 3, 4, 0.
uint32_t NpModelDriver::viewLeaves(const NpddRequest& request, const uint8_t* descriptor) {
  constexpr uint8_t kViewLeaves = 20;
  constexpr uint32_t kAnswerData = 8;
  const uint8_t tree = uint8_t(ose::get32(descriptor, 0));
  const uint32_t wanted = ose::get32(descriptor, 8);
  std::vector<uint32_t> nps;
  uint32_t handle = 0, correlator = 0;
  if (const uint32_t rc = headerTargets(request, &nps, &handle, &correlator)) return rc;
  for (const uint32_t np : nps) {
    TreeLeaves& t = nps_[np].treeLeaves[tree];
    // These two trees are read afresh from the layer-2 tables on each call; the others give what
    // setTreeLeaves stored.
    if (tree == kForwardingTree || tree == kLearnTree) t.leaves = l2Leaves(np, tree);
    // The list may have shrunk since the last call, which would leave the cursor past its end.
    if (t.next >= t.leaves.size()) t.next = 0;
    // No leaf is given twice in one answer: asking for 10 of 5 gives 5. With no leaves the count
    // is 0, and the loop with its modulo is not entered.
    const uint32_t count = t.leaves.empty() ? 0 : std::min<uint32_t>(wanted, uint32_t(t.leaves.size()));
    std::vector<uint8_t> answer(kAnswerData, 0);
    answer[0] = kViewLeaves;
    ose::put16(answer.data(), 2, uint16_t(kLeafImageBytes));
    ose::put16(answer.data(), 4, uint16_t(count));
    for (uint32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t>& leaf = t.leaves[t.next];
      t.next = (t.next + 1) % t.leaves.size();
      answer.insert(answer.end(), leaf.begin(), leaf.end());
    }
    answerRecords(handle, np, 1, correlator, std::move(answer), 1, NP_CC_SUCCESS);
  }
  return NP_RC_SUCCESS;
}

// Starts the cursor at the first leaf again and brings each leaf to kLeafImageBytes, the size that
// viewLeaves states in its answers.
void NpModelDriver::setTreeLeaves(uint32_t np, uint8_t tree, const std::vector<std::vector<uint8_t>>& leaves) {
  TreeLeaves& t = nps_.at(np).treeLeaves[tree];
  t.leaves.clear();
  t.next = 0;
  for (const auto& leaf : leaves) {
    t.leaves.emplace_back(kLeafImageBytes, 0);
    std::memcpy(t.leaves.back().data(), leaf.data(), std::min<size_t>(leaf.size(), kLeafImageBytes));
  }
}

// ---------------------------------------------------------------------------
// Debug services

namespace {

bool is_debug_memory(uint32_t memory) {
  for (uint32_t id : {NP_DBGS_MEM_U_DS, NP_DBGS_MEM_D_DS0, NP_DBGS_MEM_D_DS1, NP_DBGS_MEM_H0, NP_DBGS_MEM_H1,
                      NP_DBGS_MEM_H2, NP_DBGS_MEM_H3, NP_DBGS_MEM_Z0, NP_DBGS_MEM_D0, NP_DBGS_MEM_D1, NP_DBGS_MEM_D2,
                      NP_DBGS_MEM_D3, NP_DBGS_MEM_D4, NP_DBGS_MEM_D6, NP_DBGS_MEM_REGS})
    if (memory == id) return true;
  return false;
}

// What a view or a change of the debug services reads or writes.
struct DebugAccess {
  uint32_t memory, address, length;
  bool view;
  const uint8_t* written;  // a change's bytes
};

}  // namespace

uint32_t NpModelDriver::dbgs(const NpddRequest& request) {
  // A view gives at most kMostUnits units from the address on.
  constexpr uint32_t kMostUnits = 4096;
  const uint32_t memory = request.args[0], address = request.args[1], length = request.args[2];
  const bool view = request.call == NpddCall::dbgs_memory_view;
  if (!is_debug_memory(memory) || address > NP_DBGS_ADDRESS_MASK) return NP_RC_BADPARMS;
  // A change has to end within the memory. A view is limited in length only, and one that runs
  // past the last address goes on from address 0 through the mask below. The subtraction cannot
  // wrap, since the address was checked just before.
  if (view ? length > kMostUnits * NP_DBGS_UNIT_BYTES : length > NP_DBGS_ADDRESS_MASK + 1 - address)
    return NP_RC_BADPARMS;
  // One capture keeps the answer's function in place (no allocation a call).
  const DebugAccess access{memory, address, length, view, request.records};
  return eachTarget(request, [this, &access](uint32_t np) -> Answer {
    const uint32_t memory = access.memory, address = access.address, length = access.length;
    const uint8_t* written = access.written;
    auto& pages = nps_[np].debugMemory;
    // The bytes from the address on, page by page; a page never written
    // reads 0 and is made by the first write into it.
    const auto each_page = [&](uint32_t bytes, const auto& with) {
      for (uint32_t done = 0; done < bytes;) {
        // The memory's number goes above the masked address, so that all memories share one map of
        // pages.
        const uint64_t at = uint64_t{memory} << 24 | ((address + done) & NP_DBGS_ADDRESS_MASK);
        // Each step stops at the page's end, so a range across a boundary is handed over in
        // pieces, with done as the place in the caller's bytes.
        const uint32_t in = uint32_t(at % kDebugPageBytes), n = std::min(bytes - done, kDebugPageBytes - in);
        with(at / kDebugPageBytes, in, done, n);
        done += n;
      }
    };
    if (!access.view) {
      each_page(length, [&](uint64_t page, uint32_t in, uint32_t done, uint32_t n) {
        auto& bytes = pages[page];
        // An entry just made by the lookup is empty and gets its full size here, so the copy has
        // room and the bytes around it read 0.
        if (bytes.empty()) bytes.resize(kDebugPageBytes, 0);
        std::memcpy(bytes.data() + in, written + done, n);
      });
      return Answer({}, 0, NP_CC_SUCCESS);
    }
    // A view is rounded up to whole units, and the answer's count is in units, not bytes. A change
    // writes exactly the bytes asked for.
    const uint32_t units = (length + NP_DBGS_UNIT_BYTES - 1) / NP_DBGS_UNIT_BYTES;
    std::vector<uint8_t> data(units * NP_DBGS_UNIT_BYTES, 0);
    each_page(uint32_t(data.size()), [&](uint64_t page, uint32_t in, uint32_t done, uint32_t n) {
      // Looked up with find, since indexing the map would make a page for every view of memory
      // never written.
      const auto it = pages.find(page);
      if (it != pages.end()) std::memcpy(data.data() + done, it->second.data() + in, n);
    });
    return Answer(std::move(data), uint16_t(units), NP_CC_SUCCESS);
  });
}

uint32_t NpModelDriver::tree(const NpddRequest& request) {
  // The 24-byte request: tree (16), key length in bits (16 at 2), the key
  // from 4, then its 16-bit qualifier and the leaf length (16), the leaf
  // of an add behind them.
  constexpr uint32_t kKey = 4, kRequest = 24;
  if (!request.records || request.bytes < kRequest) return NP_RC_BADPARMS;
  const uint8_t* r = request.records;
  const uint32_t keyBytes = (ose::get16(r, 2) + 7u) / 8u;
  // Leaves room for the qualifier and the leaf length behind the key, which allows keys of up to
  // 16 bytes.
  if (kKey + keyBytes + 4 > kRequest) return NP_RC_BADPARMS;
  const uint16_t treeId = ose::get16(r, 0);
  // The stored key includes the two qualifier bytes, so equal keys with different qualifiers are
  // separate entries.
  std::vector<uint8_t> key(r + kKey, r + kKey + keyBytes + 2);
  const uint32_t leafAt = kKey + keyBytes + 4;
  // The leaf is cut to what the request still holds. A 32-bit key takes bytes 4 to 7, its
  // qualifier 8 and 9, the length 10 and 11, which leaves bytes 12 to 23 for at most 12 bytes of
  // leaf.
  const uint32_t leafBytes = std::min<uint32_t>(ose::get16(r, kKey + keyBytes + 2), kRequest - leafAt);
  const std::vector<uint8_t> echo(r, r + kRequest), leaf(r + leafAt, r + leafAt + leafBytes);
  return eachTarget(request, [&](uint32_t np) -> Answer {
    auto& trees = nps_[np].trees;
    const auto it = trees.find({treeId, key});
    if (request.call == NpddCall::tms_add_an_entry) {
      // An add for a key that exists replaces its leaf and is answered as a success.
      trees[{treeId, key}] = leaf;
      return echo;
    }
    // Deleting or reading a missing entry still succeeds as a call; the failure is in the
    // completion code of that NP's answer.
    if (it == trees.end()) return Answer(echo, 1, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE);
    if (request.call == NpddCall::tms_delete_an_entry) {
      trees.erase(it);
      return echo;
    }
    std::vector<uint8_t> read = echo;
    read.insert(read.end(), it->second.begin(), it->second.end());
    return read;
  });
}

// Answers counters 0 to `highest` of a set, each as 64 bits with the low word first. A highest of
// 3 gives 12 + 4 * 8 = 44 bytes.
uint32_t NpModelDriver::counterRead(const NpddRequest& request) {
  constexpr uint32_t kRequest = 12, kCounters = 12;
  if (!request.records || request.bytes < kRequest) return NP_RC_BADPARMS;
  const uint8_t* r = request.records;
  const uint8_t block = r[0], highest = r[8];
  const uint32_t set = ose::get32(r, 4);
  const bool clear = request.call == NpddCall::cms_read_clear_counter;
  return eachTarget(request, [&](uint32_t np) -> Answer {
    std::vector<uint64_t>& values = nps_[np].counterSets[{block, set}];
    // A set never seen, or a shorter one, is extended with zeros, so that each index read below
    // exists.
    if (values.size() <= highest) values.resize(highest + 1u, 0);
    std::vector<uint8_t> answer(kCounters + 8u * (highest + 1u), 0);
    answer[0] = block;
    ose::put32(answer.data(), 4, set);
    answer[8] = highest;
    answer[9] = r[9];
    for (uint32_t i = 0; i <= highest; ++i) {
      ose::put32(answer.data(), kCounters + 8 * i, uint32_t(values[i]));
      ose::put32(answer.data(), kCounters + 8 * i + 4, uint32_t(values[i] >> 32));
      // Cleared only after both halves went into the answer; counters above the highest one asked
      // for keep their values.
      if (clear) values[i] = 0;
    }
    return answer;
  });
}

// Replaces the whole set. A later read beyond the given values finds zeros.
void NpModelDriver::setCounters(uint32_t np, uint8_t block, uint32_t set, const std::vector<uint64_t>& values) {
  nps_.at(np).counterSets[{block, set}] = values;
}

std::vector<uint64_t> NpModelDriver::counters(uint32_t np, uint8_t block, uint32_t set) const {
  const auto& sets = nps_.at(np).counterSets;
  const auto it = sets.find({block, set});
  return it == sets.end() ? std::vector<uint64_t>{} : it->second;
}

// The key has to carry its two qualifier bytes at the end, as tree() builds it; without them a
// request never finds the entry.
void NpModelDriver::setTreeEntry(uint32_t np, uint16_t tree, const std::vector<uint8_t>& key,
                                 const std::vector<uint8_t>& leaf) {
  nps_.at(np).trees[{tree, key}] = leaf;
}

std::vector<uint8_t> NpModelDriver::treeEntry(uint32_t np, uint16_t tree, const std::vector<uint8_t>& key) const {
  const auto& trees = nps_.at(np).trees;
  const auto it = trees.find({tree, key});
  return it == trees.end() ? std::vector<uint8_t>{} : it->second;
}

// Empty for an NP out of range or a blade without a device, so a test need not check first.
std::vector<uint8_t> NpModelDriver::tsmEntry(uint32_t np, uint16_t table, uint32_t address) const {
  const NpDevice* device = np < devices_.size() ? devices_[np] : nullptr;
  return device ? np_tsm_entry(device, table, address) : std::vector<uint8_t>{};
}

uint32_t NpModelDriver::tems(const NpddRequest& request) {
  switch (request.call) {
    case NpddCall::tems_flowQ_queryCounters:
    case NpddCall::tems_policer_queryCounters:
    case NpddCall::tems_fC_tnpQ_queryCounters: return NP_RC_NOT_READY;  // the model polices nothing
    default: break;
  }
  if (!request.records || !request.bytes) return NP_RC_BADPARMS;
  // The answer: completion code, then what names the record: a flow queue's
  // or policer's token (32 at 4), a target-NP queue's priority and
  // destination (8 at 1, 16 at 2), a discard table's number and direction
  // (16 at 2, 8 at 4); the attributes' code stands at 2.
  const uint8_t* r = request.records;
  return eachTarget(request, [&](uint32_t np) {
    // Kept in order for each NP, but nothing is shaped by it.
    nps_[np].tems.push_back({request.call, std::vector<uint8_t>(r, r + request.bytes)});
    std::vector<uint8_t> a(8, 0);
    switch (request.call) {
      case NpddCall::tems_flowQ_configure:
      case NpddCall::tems_flowQ_update:
      case NpddCall::tems_policer_configure:
      // The token comes from the record's first word, which lets the agent match the answer to its
      // queue or policer.
      case NpddCall::tems_policer_update: ose::put32(a.data(), 4, ose::get32(r, 0)); break;
      case NpddCall::tems_fC_tnpQ_config:
        a[1] = r[0];
        ose::put16(a.data(), 2, ose::get16(r, 2));
        break;
      case NpddCall::tems_fC_dpt_download:
        ose::put16(a.data(), 2, ose::get16(r, 0));
        a[4] = uint8_t(request.args[0]);
        break;
      default: break;
    }
    return a;
  });
}

uint32_t NpModelDriver::cls(const NpddRequest& request) {
  if (np_cls_is_table_call(request.call)) return np_cls_serve(cls_, request);
  // Every classifier answer leads with its completion code (32 bits).
  const auto done = [](uint32_t = 0) { return std::vector<uint8_t>(4, 0); };
  switch (request.call) {
    case NpddCall::cls_configureForwardingParms: {
      const uint32_t rc = eachTarget(request, done);
      // The second round reads the header without a test of its own; a missing header or an
      // unknown handle has returned here already.
      if (rc != NP_RC_SUCCESS) return rc;
      // The second stage's answer follows the first.
      const uint8_t* h = request.header->bytes;
      const uint16_t targets = np_req_targets(*request.header);
      for (uint32_t np = 0; np < nps_.size() && np < 16; ++np)
        if (targets & 0x8000u >> np && devices_[np])
          answer(ose::get32(h, np_req_header_s::kUserHandle), np, NP_CLS_ASYN_FWD_PARMS_2,
                 ose::get32(h, np_req_header_s::kCorrelator), done());
      return NP_RC_SUCCESS;
    }
    case NpddCall::cls_download: {
      // Without a header the user is 0, but nothing is installed for it, as eachTarget refuses
      // such a request before running the function.
      const uint32_t user = request.header ? ose::get32(request.header->bytes, np_req_header_s::kUserHandle) : 0;
      return eachTarget(request, [&](uint32_t np) -> Answer {
        // A user with no rules yet gets an empty table from the lookup, so a download then empties
        // the NP's table.
        const NpClsTable& table = cls_.byUser[user];
        // A table past the NP's room leaves the last one in place.
        if (!np_cls_install(devices_[np], table)) {
          std::vector<uint8_t> failed = done();
          // The last byte of the 32-bit completion code. The code is also given in the answer's
          // own completion field.
          failed[3] = NP_CC_NO_LEAF_MEMORY;
          return {failed, 1, NP_CC_NO_LEAF_MEMORY};
        }
        // Noted only after a successful install, so this copy matches what the NP holds.
        nps_[np].clsDownloaded = table;
        return done();
      });
    }
    case NpddCall::cls_resetDownload: return eachTarget(request, done);
    case NpddCall::cls_getRuleHitCount:
      // Each NP answers the packets its table's rules of the counter took.
      if (!request.records || request.count != 1) return NP_RC_BADPARMS;
      return eachTarget(request, [&](uint32_t np) {
        const uint16_t counter = ose::get16(request.records, 0);
        const uint64_t taken = np_cls_hits(devices_[np], counter);
        std::vector<uint8_t> hits(16, 0);
        ose::put16(hits.data(), 4, counter);
        // The 64-bit count goes out with its low half at 8 and its high half at 12.
        ose::put32(hits.data(), 8, uint32_t(taken));
        ose::put32(hits.data(), 12, uint32_t(taken >> 32));
        return hits;
      });
    default: return NP_RC_NOT_READY;
  }
}

// The calling process becomes the owner, and upcall() refuses answers bound for any other. Port
// interfaces draw from the same counter, so a handle is never both.
uint32_t NpModelDriver::registerUpcall(const NpddRequest& request) {
  const uint32_t handle = nextHandle_++;
  registrations_[handle] = {request.component, ose::current_process(), request.user, request.upcall};
  *request.out = handle;
  return NP_RC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Processor management

NpModelDriver::Processor* NpModelDriver::processor(uint32_t handle) {
  auto it = processors_.find(handle);
  return it == processors_.end() ? nullptr : &it->second;
}

// A processor's handle is also its registration's handle. Registering is served before the lookup,
// since there is no handle yet.
uint32_t NpModelDriver::npms(const NpddRequest& request) {
  if (request.call == NpddCall::npms_proc_register) return npmsRegister(request);
  const uint32_t handle = request.args[0];
  Processor* p = processor(handle);
  if (!p) return NP_RC_BAD_HANDLE;
  switch (request.call) {
    case NpddCall::npms_proc_deregister:
      // Done before the erase, because p points into the map entry that goes next.
      nps_[p->np].processor = 0;
      processors_.erase(handle);
      registrations_.erase(handle);
      return NP_RC_SUCCESS;
    case NpddCall::npms_proc_boot:
      // Starts the sequence over: earlier loads are forgotten and the first image is asked for by
      // an upcall. Each load accepted in npmsLoad then asks for the next.
      p->loads.clear();
      p->booted = false;
      p->awaited = NP_IMAGE_BOOT;
      notify(*p, NP_NPMS_UPCALL_LOAD_IMAGE, {NP_IMAGE_BOOT});
      return NP_RC_SUCCESS;
    case NpddCall::npms_load_available: return npmsLoad(*p, request);
    case NpddCall::npms_proc_enable:
      // Needs a finished boot, except on the simulator. Disabling clears the flag, so a real
      // processor has to boot again before it can be enabled.
      if (!p->booted && !p->simulated) return NP_RC_NPMS_INVALID_STATE;
      setState(*p, request.records[kEnableMode] == kEnableDiagnostics ? NP_NPMS_ACTIVE_DIAGS : NP_NPMS_ACTIVE);
      return NP_RC_SUCCESS;
    case NpddCall::npms_proc_disable:
      p->booted = false;
      setState(*p, NP_NPMS_NOT_ACTIVE);
      return NP_RC_SUCCESS;
    case NpddCall::npms_proc_status:
      ose::put8(request.outBlock, kStatusState, p->state);
      ose::put16(request.outBlock, kStatusLoads, uint16_t(p->loads.size()));
      return NP_RC_SUCCESS;
    // Other calls for a known processor succeed and serve to fetch an exception posted to its NP.
    default: poll(*p); return NP_RC_SUCCESS;
  }
}

uint32_t NpModelDriver::npmsRegister(const NpddRequest& request) {
  const uint32_t np = ose::get16(request.records, kProcTargetBlade);
  if (np >= nps_.size() || !devices_[np]) return NP_RC_BADPARMS;
  // A new registration of the NP replaces the one of an agent that ended.
  if (const uint32_t old = nps_[np].processor) {
    processors_.erase(old);
    registrations_.erase(old);
  }
  // Only now does the handle exist. It is entered for the NP before setState, because notify()
  // sends to the handle it finds there.
  registerUpcall(request);
  const uint32_t handle = *request.out;
  nps_[np].processor = handle;
  np_set_target_blade(devices_[np], uint16_t(np));
  Processor& p = processors_[handle];
  p.np = np;
  // Recognised by the exact time-out value; any other value means a processor that has to be
  // booted.
  p.simulated = ose::get32(request.records, kProcTimeout) == kSimulatorTimeout;
  setState(p, NP_NPMS_NOT_ACTIVE);
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::npmsLoad(Processor& p, const NpddRequest& request) {
  const uint8_t type = uint8_t(request.args[1]);
  // Images are taken strictly in the order asked for. One out of turn changes nothing, and the
  // same image is still awaited.
  if (p.awaited == NP_IMAGE_NO_LONGER_NEEDED || type != p.awaited) return NP_RC_NPMS_INVALID_STATE;
  p.loads.push_back({type, request.bytes, fnv1a(request.records, request.bytes)});
  p.awaited = next_image(type);
  if (p.awaited != NP_IMAGE_NO_LONGER_NEEDED) {
    notify(p, NP_NPMS_UPCALL_LOAD_IMAGE, {p.awaited});
    return NP_RC_SUCCESS;
  }
  // Reached when the image just taken was the operational one. The agent hears of it through the
  // state upcall instead of another request for an image.
  p.booted = true;
  setState(p, NP_NPMS_STATE_BOOT_COMPLETE);
  return NP_RC_SUCCESS;
}

void NpModelDriver::setState(Processor& p, uint8_t state) {
  p.state = state;
  notify(p, NP_NPMS_UPCALL_STATE, {state});
}

// Goes to the processor's current registration with correlator 0, as no request stands behind it.
void NpModelDriver::notify(const Processor& p, uint16_t type, std::vector<uint8_t> data) {
  answer(nps_[p.np].processor, p.np, type, 0, std::move(data));
}

// ---------------------------------------------------------------------------
// Memory management and diagnostics

uint32_t NpModelDriver::eachTarget(const NpddRequest& request, const std::function<Answer(uint32_t np)>& answerOf) {
  // Refusals come back as the return code, before anything is done. After that the call succeeds
  // even when no target bit matches a device, and the results arrive by upcall.
  if (!request.header) return NP_RC_BADPARMS;
  const uint8_t* h = request.header->bytes;
  const uint32_t handle = ose::get32(h, np_req_header_s::kUserHandle);
  if (!registrations_.count(handle)) return NP_RC_USER_HANDLE_NOT_FOUND;
  const uint16_t targets = np_req_targets(*request.header);
  const uint16_t type =
      request.call == NpddCall::diag_dmu_cfg ? NP_DIAG_UPCALL_DMU_CFG : npdd_call_info(request.call).upcallType;
  // Bit 15 of the targets is NP 0 and bit 12 is NP 3; 16 bits name at most 16 NPs. The function
  // runs before answer() tests for silence, so a silent NP still carries out the request and only
  // its answer is missing.
  for (uint32_t np = 0; np < nps_.size() && np < 16; ++np)
    if (targets & 0x8000u >> np && devices_[np])
      answer(handle, np, type, ose::get32(h, np_req_header_s::kCorrelator), answerOf(np));
  return NP_RC_SUCCESS;
}

uint32_t NpModelDriver::mms(const NpddRequest& request) {
  if (!request.records || request.count != 1) return NP_RC_BADPARMS;
  return eachTarget(request, [&](uint32_t np) {
    std::vector<uint8_t> record(request.records, request.records + request.bytes);
    // Logged as the agent sent it, before the rope user is filled into the answer.
    nps_[np].mms.push_back({request.call, record});
    if (request.call == NpddCall::tms_define_table) {
      auto& users = nps_[np].ropeUsers;
      // Numbers the tables from 1 in the order they are defined. Tables 7 and 9 get 1 and 2, and
      // defining 7 again gives 1, since try_emplace keeps the first number.
      const auto [it, fresh] = users.try_emplace(record[0], uint8_t(users.size() + 1));
      record[kRopeUser] = it->second;
    }
    return record;
  });
}

uint32_t NpModelDriver::diagDmuConfig(const NpddRequest& request) {
  const uint32_t dmu = request.args[0];
  if (dmu > 3) return NP_RC_BADPARMS;
  return eachTarget(request, [&](uint32_t np) {
    // Word 0 of the record is left out, because the register at the base is the DMU's status and
    // not configuration.
    for (uint32_t k = 1; k <= 3; ++k)
      np_cab_define(devices_[np], kDmuBase[dmu] + k, ose::get32(request.records, 4 * k));
    return std::vector<uint8_t>{1, uint8_t(dmu)};
  });
}

// A wrap test's frames go out of the tx port and are awaited on the rx
// port: they come back when the DMU wraps them inside, or when the tx
// port's PHY loops them (rx the same port), through the port's MAC and
// counted there. The model has no plug: with neither, the first frame is
// lost and the test ends with a DMU time-out. What comes back is what
// went out, so no frame is corrupt.
uint32_t NpModelDriver::diagStartWrap(const NpddRequest& request) {
  constexpr uint32_t kDmu = 0, kTx = 1, kRx = 2, kMinsz = 12, kMaxsz = 14, kIncsz = 16, kLoop = 22;
  constexpr uint32_t kOk = 0, kCompletion = 8, kLoopCount = 12, kFrameSize = 14, kPortLost = 20;
  constexpr uint8_t kDmuTimeout = 2;
  const uint8_t* p = request.records;
  if (!p || !request.block || p[kTx] >= NP_PORT_COUNTED || p[kRx] >= NP_PORT_COUNTED) return NP_RC_BADPARMS;
  // A maximum below the minimum is raised to it, so at least one size is tried and the frame
  // buffer holds it.
  const uint16_t minsz = ose::get16(p, kMinsz), maxsz = std::max(minsz, ose::get16(p, kMaxsz)),
                 incsz = ose::get16(p, kIncsz), loops = ose::get16(p, kLoop);
  return eachTarget(request, [&](uint32_t np) {
    nps_[np].wrapPattern.assign(request.block, request.block + NP_DIAG_WRAP_PATTERN_BYTES);
    // Asked for each NP, since loopbacks belong to the NP's own ports.
    const bool throughPhy = np_port_loopback(devices_[np], p[kTx]) && p[kRx] == p[kTx];
    std::vector<uint8_t> result(NP_DIAG_WRAP_RESULT_BYTES);
    ose::put16(result.data(), kFrameSize, minsz);
    if (p[kDmu] != 1 && !throughPhy) {
      result[kCompletion] = kDmuTimeout;
      ose::put32(result.data(), kPortLost, 1);
      return result;
    }
    std::vector<uint8_t> frame(maxsz);
    // The pattern is repeated over the longest frame; shorter ones send its beginning.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = request.block[i % NP_DIAG_WRAP_PATTERN_BYTES];
    for (uint16_t loop = 0; loop < loops; ++loop) {
      // From 64 to 128 in steps of 32 the sizes are 64, 96 and 128. The 32-bit size cannot wrap at
      // 65535 and so passes the maximum.
      for (uint32_t size = minsz; size <= maxsz; size += incsz) {
        // A wrap inside the DMU does not reach the port's MAC, so only frames looped by the PHY
        // count there.
        if (throughPhy) {
          np_count_port_frame(devices_[np], p[kTx], false, frame.data(), size);
          np_count_port_frame(devices_[np], p[kRx], true, frame.data(), size);
        }
        ose::put16(result.data(), kFrameSize, uint16_t(size));
        // An increment of 0 would never leave the loop; it means one size per round.
        if (incsz == 0) break;
      }
      ose::put16(result.data(), kLoopCount, uint16_t(loop + 1));
    }
    result[kOk] = 1;
    return result;
  });
}

// ---------------------------------------------------------------------------
// Port interfaces

uint32_t NpModelDriver::imsCreate(const NpddRequest& request) {
  if (request.records[kItfKind] == kItfKindVlan) return vlanItfCreate(request);
  if (request.records[kItfKind] == kItfKindTrunk) return trunkItfCreate(request);
  const uint32_t np = ose::get16(request.records, kItfTargetBlade);
  if (request.records[kItfKind] != kItfKindPort || np >= devices_.size() || !devices_[np]) return NP_RC_BADPARMS;
  // VLAN and trunk interfaces have gone to their own functions by now, and the blade is known to
  // have a device.
  const uint32_t handle = nextHandle_++;
  PortInterface& itf = interfaces_[handle];
  itf.np = np;
  itf.port = request.records[kItfPort];
  *request.out = handle;
  // The port's IP interface is its own agent's: another agent's interface
  // of the port (made from the port's advert) leaves it alone.
  itf.ownsPort = ownsNp(np);
  if (!itf.ownsPort) {
    // The handle is entered beside the owner's, and ims() takes it off again when the interface is
    // deleted.
    np_ipps_alias_port(devices_[np], itf.port, handle, true);
    return NP_RC_SUCCESS;
  }
  NpIpPort ip;
  ip.valid = true;
  ip.handle = handle;
  np_ipps_set_port(devices_[np], itf.port, ip);
  return NP_RC_SUCCESS;
}

// An NP whose processor has no registration belongs to whoever asks. Otherwise only the process
// that registered it is the owner.
bool NpModelDriver::ownsNp(uint32_t np) const {
  const auto processor = registrations_.find(nps_[np].processor);
  return processor == registrations_.end() || processor->second.owner == ose::current_process();
}

uint32_t NpModelDriver::ims(const NpddRequest& request) {
  if (request.call == NpddCall::ims_interface_create) return imsCreate(request);
  if (request.call == NpddCall::ims_trunk_configure) return trunkConfigure(request);
  // Creating and configuring a trunk are served above, because the first argument has to be a
  // known interface from here on.
  auto it = interfaces_.find(request.args[0]);
  if (it == interfaces_.end()) return NP_RC_BAD_HANDLE;
  PortInterface& itf = it->second;
  switch (request.call) {
    case NpddCall::ims_interface_register: itf.ifIndex = request.args[1]; return NP_RC_SUCCESS;
    case NpddCall::ims_interface_deregister:
      // An ifIndex of 0 means not registered, and imsCompletion keeps quiet about a configuration
      // for as long as it is so.
      itf.ifIndex = 0;
      itf.enabled = false;
      return NP_RC_SUCCESS;
    case NpddCall::ims_interface_delete:
      // The kinds are told apart in this order, and each undoes what its creation set up. A port's
      // IP interface is cleared only if it still carries this handle, since a later interface may
      // have taken the port over.
      if (itf.trunk)
        trunkDelete(itf);
      else if (itf.vlan)
        forgetVlan(it->first, itf);
      else if (!itf.ownsPort)
        np_ipps_alias_port(devices_[itf.np], itf.port, it->first, false);
      else if (np_ipps_port(devices_[itf.np], itf.port).handle == it->first)
        np_ipps_set_port(devices_[itf.np], itf.port, {});
      interfaces_.erase(it);
      return NP_RC_SUCCESS;
    case NpddCall::ims_interfaceid_find:
      // The block is zeroed first, as a trunk fills in only its kind and number.
      std::memset(request.outBlock, 0, kItfIdBytes);
      if (itf.trunk) {
        request.outBlock[kItfKind] = kItfKindTrunk;
        request.outBlock[kItfTargetBlade] = itf.trunkId;
        return NP_RC_SUCCESS;
      }
      request.outBlock[kItfKind] = itf.vlan ? kItfKindVlan : kItfKindPort;
      ose::put16(request.outBlock, kItfTargetBlade, itf.vlan ? itf.vlanId : uint16_t(itf.np));
      request.outBlock[kItfPort] = itf.port;
      return NP_RC_SUCCESS;
    default: return imsCompletion(itf, request);
  }
}

uint32_t NpModelDriver::imsCompletion(PortInterface& itf, const NpddRequest& request) {
  if (itf.vlan || itf.trunk) return everyNpCompletion(itf, request);
  if (!request.header) return NP_RC_BADPARMS;
  const uint8_t* h = request.header->bytes;
  const uint32_t handle = ose::get32(h, np_req_header_s::kUserHandle);
  // Checked before anything is changed, so a request that nobody could hear the answer to has no
  // effect.
  if (!registrations_.count(handle)) return NP_RC_USER_HANDLE_NOT_FOUND;
  std::vector<uint8_t> data(kItfCompletionBytes, 0);
  ose::put32(data.data(), kItfCompletionIfIndex, itf.ifIndex);
  if (request.call == NpddCall::ims_get_counter_block) {
    const std::vector<uint32_t> counts = np_port_counts(devices_[itf.np], itf.port, request.args[1]);
    // No counters means a block or port that does not exist, refused without an answer.
    if (counts.empty()) return NP_RC_BADPARMS;
    data.resize(kItfCounters + 4 * counts.size());
    ose::put32(data.data(), kItfCounterBlock, request.args[1]);
    for (size_t i = 0; i < counts.size(); ++i) ose::put32(data.data(), kItfCounters + 4 * i, counts[i]);
  } else if (request.call == NpddCall::ims_interface_configure) {
    // The batch is kept as sent and then applied at once, with or without an ifIndex.
    itf.batches.emplace_back(request.records, request.records + request.bytes);
    configurePort(request.args[0], itf, request.records, request.bytes);
    // Completions name their interface by its registered ifIndex; an
    // interface configured before it is registered has none, so its
    // configuration is applied without a completion.
    if (itf.ifIndex == 0) return NP_RC_SUCCESS;
  } else {
    itf.enabled = request.call == NpddCall::ims_interface_enable;
  }
  answer(handle, itf.np, npdd_call_info(request.call).upcallType, ose::get32(h, np_req_header_s::kCorrelator),
         std::move(data));
  return NP_RC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Port mirroring

uint32_t NpModelDriver::pm(const NpddRequest& request) {
  return eachTarget(request, [&](uint32_t np) {
    NpDevice* device = devices_[np];
    switch (request.call) {
      case NpddCall::pm_enable_observing_port: np_set_observing_port(device, true, uint8_t(request.args[0])); break;
      case NpddCall::pm_disable_observing_port: np_set_observing_port(device, false, 0); break;
      case NpddCall::pm_start_port_mirroring: np_set_mirroring(device, mirroring_of(request.records, devices_)); break;
      // Stopping sets an empty mirroring, the same as a reset does.
      default: np_set_mirroring(device, {}); break;
    }
    return std::vector<uint8_t>{0};
  });
}

const NpModelDriver::PortInterface* NpModelDriver::portInterface(uint32_t handle) const {
  auto it = interfaces_.find(handle);
  return it == interfaces_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Upcalls

void NpModelDriver::answer(uint32_t handle, uint32_t np, uint16_t type, uint32_t correlator, Answer a) {
  // A silent NP loses its answer here, at the one place that all answers of this function pass;
  // the caller still sees success.
  if (nps_[np].silent) return;
  Pending p;
  p.handle = handle;
  p.to = ose::current_process();
  p.fields.correlator = correlator;
  p.fields.type = type;
  p.fields.sourceNp = uint16_t(np);
  p.fields.completion = a.completion;
  p.fields.count = a.count;
  p.fields.expected = a.count;
  p.data = std::move(a.data);
  // Ready for the loop only while nothing waits in the queue: an answer
  // never overtakes a signal that came before it.
  if (ose::own_signals_in_queue() == 0 && asksForReady(p.to)) {
    ready_.push_back(std::move(p));
    return;
  }
  const uint32_t id = nextDelivery_++;
  // The signal carries only the number; the answer itself stays in the map, so its size does not
  // matter to the signal.
  pending_[id] = std::move(p);
  ose::SIGNAL* sig = ose::alloc(kDeliveryBytes, kUpcallSig);
  ose::put32(sig, kDeliveryId, id);
  ose::send(&sig, ose::current_process());
}

// Returns false, with the signal untouched, when it is not an upcall signal. Otherwise the signal
// is freed and true returned, even if no upcall was made.
bool NpModelDriver::deliver(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kUpcallSig) return false;
  const ose::PROCESS self = ose::current_process();
  // Sender and size are read before the buffer is freed. A signal from another process, or one too
  // short for a number, finds no answer.
  const bool own = ose::sender(sig) == self && ose::sigsize(sig) >= kDeliveryBytes;
  auto it = own ? pending_.find(ose::get32(*sig, kDeliveryId)) : pending_.end();
  ose::free_buf(sig);
  if (it == pending_.end() || it->second.to != self) return true;
  Pending p = std::move(it->second);
  // Removed before the upcall, whose own calls may add to the map.
  pending_.erase(it);
  upcall(p);
  return true;
}

// The first call only makes the process known: its answers went out as signals until then and are
// still fetched by deliver(). Returns how many upcalls were made.
uint32_t NpModelDriver::deliverReady() {
  const ose::PROCESS self = ose::current_process();
  if (!asksForReady(self)) joinReadyAskers(self);
  uint32_t made = 0;
  while (!ready_.empty()) {
    // Searched from the front each time, which keeps each process's answers in order. Answers that
    // an upcall adds are found too, so one call goes on until none are left for this process.
    auto it = std::find_if(ready_.begin(), ready_.end(), [&](const Pending& p) { return p.to == self; });
    if (it == ready_.end()) break;
    // Taken off first: the upcall's own calls add to the list.
    Pending p = std::move(*it);
    ready_.erase(it);
    made += upcall(p);
  }
  return made;
}

bool NpModelDriver::asksForReady(ose::PROCESS process) const {
  return std::find(readyDelivered_.begin(), readyDelivered_.end(), process) != readyDelivered_.end();
}

// A loop that asks for the first time, as an agent's that took a dead one's
// place: the processes that ended since the last one joined go, with the
// answers kept for them (nobody takes those any more).
void NpModelDriver::joinReadyAskers(ose::PROCESS process) {
  // Tests the process type for the states of an ended or unknown process.
  const auto ended = [](ose::PROCESS p) { return (ose::get_ptype(p) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)) != 0; };
  std::erase_if(readyDelivered_, ended);
  std::erase_if(ready_, [&](const Pending& p) { return ended(p.to); });
  std::erase_if(pending_, [&](const auto& entry) { return ended(entry.second.to); });
  readyDelivered_.push_back(process);
}

// Drops an answer whose registration has gone or belongs to another process. The data pointer
// handed over is good only during the upcall, as the bytes live in p.
bool NpModelDriver::upcall(Pending& p) {
  auto r = registrations_.find(p.handle);
  if (r == registrations_.end() || r->second.owner != p.to) return false;
  p.fields.data = p.data.data();
  p.fields.bytes = uint32_t(p.data.size());
  // The upcall may register anew (and move the registrations).
  const Registration reg = r->second;
  reg.upcall(reg.user, p.fields);
  return true;
}

// ---------------------------------------------------------------------------
// What the NPs saw, and the test interface

const NpModelDriver::PerNp* NpModelDriver::perNp(uint32_t np) const { return np < nps_.size() ? &nps_[np] : nullptr; }

// Empty for an NP out of range and for one without a registered processor.
std::vector<NpModelDriver::ImageLoad> NpModelDriver::loads(uint32_t np) const {
  const PerNp* n = perNp(np);
  auto it = n ? processors_.find(n->processor) : processors_.end();
  return it == processors_.end() ? std::vector<ImageLoad>{} : it->second.loads;
}

std::vector<NpModelDriver::MmsRecord> NpModelDriver::mmsRecords(uint32_t np) const {
  const PerNp* n = perNp(np);
  return n ? n->mms : std::vector<MmsRecord>{};
}

uint8_t NpModelDriver::npmsState(uint32_t np) const {
  const PerNp* n = perNp(np);
  auto it = n ? processors_.find(n->processor) : processors_.end();
  return it == processors_.end() ? NP_NPMS_NOT_ACTIVE : it->second.state;
}

// answer() addresses the calling process, and upcall() wants the registration's owner, so this
// reaches the agent only when the agent's own process runs it. Other processes use
// np_post_exception, which the agent collects through poll().
bool NpModelDriver::injectException(uint32_t np, const uint8_t* indication) {
  const PerNp* n = perNp(np);
  if (!n || !n->processor) return false;
  answer(n->processor, np, NP_NPMS_UPCALL_EXCEPTION, 0,
         std::vector<uint8_t>(indication, indication + NP_NPMS_EXCEPTION_BYTES));
  return true;
}

static_assert(sizeof NpState::exception == NP_NPMS_EXCEPTION_BYTES);

void NpModelDriver::poll(const Processor& p) {
  NpState* s = state(devices_[p.np]);
  // The exchange takes the flag down so that one post gives one upcall. Its acquire pairs with the
  // release in np_post_exception, so the bytes are complete when read.
  if (std::atomic_ref<uint32_t>(s->exceptionPosted).exchange(0, std::memory_order_acquire))
    injectException(p.np, s->exception);
}

void NpModelDriver::silence(uint32_t np, bool silent) {
  if (np < nps_.size()) nps_[np].silent = silent;
}

void np_set_chip_version(NpDevice* np, uint32_t version) { np_cab_define(np, kChipVersion, version); }

void np_post_exception(NpDevice* np, const uint8_t* indication) {
  NpState* s = state(np);
  // Written before the flag is raised. There is one place per NP, so a second post before the
  // agent polls replaces the first.
  std::memcpy(s->exception, indication, sizeof s->exception);
  std::atomic_ref<uint32_t>(s->exceptionPosted).store(1, std::memory_order_release);
}

void np_dmu_hold_reset(NpDevice* np, uint32_t dmu, bool hold) {
  if (dmu > 3) return;
  // Stays 0 when the register is not defined, and np_cab_define then adds it. The other status
  // bits are kept as read.
  uint32_t status = 0;
  np_cab_value(np, kDmuBase[dmu], &status);
  np_cab_define(np, kDmuBase[dmu], hold ? status | kDmuResetInProgress : status & ~kDmuResetInProgress);
}

}  // namespace hw::np4gs3
