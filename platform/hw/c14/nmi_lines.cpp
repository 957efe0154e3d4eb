// The NMI lines of the chips, the TTE that gathers them, the processor's
// NMI driver, and what the chips' diagnostic buses read.
#include <cstdint>
#include <iterator>

#include "hw/c14/c14.h"
#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14 {
namespace {

constexpr uint32_t kDleSetAll = 1u << 31;
constexpr uint32_t kDleClearAll = 1u << 30;
constexpr uint32_t kDleNmi = 1u << 29;
constexpr uint32_t kDleForced = kDleNmi | 0x0FFFFFFF;  // every error bit and dleNmi
constexpr uint32_t kSmmForceClear = 1u << 31;
constexpr uint32_t kSmmForceSet = 1u << 30;
constexpr uint32_t kSmmCauses = 0x3FFFFFFF;
constexpr uint32_t kSmmForced = 1u << 27 | 0x3FFFFF;  // auxNmi and bits 21..0
constexpr uint32_t kTteChipInputs = 0xE;              // bits 3..1: the SRP's, SMM's and DLE's lines
constexpr uint32_t kTteNmiOutputs = 0xF;
constexpr uint32_t kFabricNmiEna = 1u << 1;

// The NMI registers in the order of NmiWords.
constexpr uint64_t kNmiRegisters[kNmiRegisterCount] = {kDleSliceErrs, kSmmIntStat,       kSrpNmiState,
                                                       kTteNmiState,  kTteNmiStateAlias, kTteFabricState};
enum NmiIndex : uint32_t { kDle, kSmm, kSrp, kTteState, kTteAlias, kFabric };

bool overlaps(uint64_t word, uint64_t address, uint32_t bytes) { return word + 4 > address && word < address + bytes; }

uint32_t read_word(C14Model* model, uint64_t address) { return ose::get32(c14_register(model, address, 4), 0); }
void write_word(C14Model* model, uint64_t address, uint32_t value) {
  ose::put32(c14_register(model, address, 4), 0, value);
}

// Bits 3..1 of the TTE's NMI state: the lines of the SRP, SMM and DLE.
uint32_t chip_lines(C14Model* model) {
  const bool dle = (read_word(model, kDleSliceErrs) & kDleNmi) != 0;
  const bool smm = (read_word(model, kSmmIntStat) & kSmmCauses) != 0;
  const bool srp = read_word(model, kSrpNmiState) != 0;
  return uint32_t(srp) << 3 | uint32_t(smm) << 2 | uint32_t(dle) << 1;
}

// The TTE's NMI state as read: its own causes and the chips' lines.
uint32_t tte_nmi_state(C14Model* model) {
  return (read_word(model, kTteNmiState) & ~kTteChipInputs) | chip_lines(model);
}

bool nmi_asserted(C14Model* model) { return (tte_nmi_state(model) & kTteNmiOutputs) != 0; }

// The handler, enabled, takes the NMI the TTE passes on while the fabric's
// nmiEna is set, and disables itself.
void handler_takes(C14Model* model) {
  if (model->nmiHandlerEnabled == 0 || (read_word(model, kTteFabricState) & kFabricNmiEna) == 0 || !nmi_asserted(model))
    return;
  ++model->nmiTaken;
  model->nmiHandlerEnabled = 0;
}

// What register `index` keeps after `written` was stored over `old`.
uint32_t nmi_rule(C14Model* model, uint32_t index, uint32_t old, uint32_t written) {
  switch (index) {
    case kDle: return (written & kDleSetAll) != 0 ? kDleForced : (written & kDleClearAll) != 0 ? 0 : written;
    case kSmm: return (written & kSmmForceSet) != 0 ? kSmmForced : (written & kSmmForceClear) != 0 ? 0 : written;
    case kSrp: return old & ~written;
    case kTteState: return old & ~written & ~kTteChipInputs;
    case kTteAlias:
      write_word(model, kTteNmiState, (read_word(model, kTteNmiState) | written) & ~kTteChipInputs);
      return written;
    default: return written;
  }
}

}  // namespace

namespace model {

bool touches_nmi_registers(uint64_t address, uint32_t bytes) {
  for (const uint64_t word : kNmiRegisters)
    if (overlaps(word, address, bytes)) return true;
  return false;
}

NmiWords nmi_words(C14Model* model) {
  NmiWords before{};
  for (uint32_t i = 0; i < kNmiRegisterCount; ++i) before.words[i] = read_word(model, kNmiRegisters[i]);
  return before;
}

void nmi_written(C14Model* model, const NmiWords& before, uint64_t address, uint32_t bytes) {
  for (uint32_t i = 0; i < kNmiRegisterCount; ++i)
    if (overlaps(kNmiRegisters[i], address, bytes))
      write_word(model, kNmiRegisters[i], nmi_rule(model, i, before.words[i], read_word(model, kNmiRegisters[i])));
  handler_takes(model);
}

void show_nmi_lines(C14Model* model, uint64_t address, uint32_t bytes) {
  if (overlaps(kTteNmiState, address, bytes)) write_word(model, kTteNmiState, tte_nmi_state(model));
}

// The word debug-bus register `reg` of the chip at `chip` (TTE 0, DLE 1,
// SMM 2, SRP 3, as their windows lie) shows, `select` the last select byte.
uint32_t debug_bus_register(C14Model* model, uint32_t chip, uint32_t reg, uint32_t select) {
  struct Alias {
    uint32_t chip, reg;
    uint64_t address;
  };
  static constexpr Alias kAliases[] = {
      {1, 0, kDleRevisionRegister}, {1, 2, kDleSliceErrs}, {1, 3, 0x203400000C}, {1, 4, 0x2034000010},
      {1, 5, 0x2034000014},         {2, 2, kSmmIntStat},   {3, 1, kSrpNmiState},
  };
  if (chip == 0 && reg == 0) return tte_nmi_state(model);
  if (chip == 0 && reg == 2) return model->tteDebugSignals[select & 0xFF];
  if (chip == 3 && reg == 2) return ose::get32(c14_map(model, kCmpError, 4), 0);
  for (const Alias& a : kAliases)
    if (a.chip == chip && a.reg == reg) return read_word(model, a.address);
  return reg < kDebugBusRegisters ? model->debugBus[chip][reg] : 0;
}

}  // namespace model

uint32_t c14_nmi_driver(C14Model* model, bool enable) {
  model::ModelLocked held(model);
  const bool asserted = nmi_asserted(model);
  model->nmiHandlerEnabled = uint32_t(enable);
  handler_takes(model);
  return uint32_t(asserted);
}

bool c14_nmi_handler_enabled(const C14Model* model) {
  model::ModelLocked held(model);
  return model->nmiHandlerEnabled != 0;
}

uint32_t c14_nmi_taken(const C14Model* model) {
  model::ModelLocked held(model);
  return model->nmiTaken;
}

void c14_set_debug_bus_word(C14Model* model, uint32_t chip, uint32_t reg, uint32_t value) {
  constexpr uint32_t kWindowOf[] = {0, 0, 1, 0, 2, 0, 3};  // by chip number: DLE 2, TTE 3, SMM 4, SRP 6
  if (chip >= std::size(kWindowOf) || (chip != 3 && kWindowOf[chip] == 0) || reg >= kDebugBusRegisters) return;
  model::ModelLocked held(model);
  model->debugBus[kWindowOf[chip]][reg] = value;
}

void c14_set_tte_debug_signals(C14Model* model, uint32_t select, uint32_t value) {
  model::ModelLocked held(model);
  model->tteDebugSignals[select & 0xFF] = value;
}

}  // namespace hw::c14
