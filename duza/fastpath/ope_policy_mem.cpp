// The policy engine's image of the subscriber's policy memory and the
// installation of the programs its PolicyEntry slots name. What the
// configuration writes into the DLE is mirrored here; every write into a
// slot's 32 bytes installs that slot again from the start, so a slot is
// replaced by writing its entry again and emptied by a zero magic.
#include <tcl.h>

#include <cstring>
#include <new>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/ope_object_parse.h"
#include "duza/fastpath/ope_policy_commands.h"
#include "duza/fastpath/ope_transforms.h"
#include "duza/fastpath/ope_parse.h"
#include "duza/fastpath/ope_program.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/ope_values.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "loadmod/event.h"
#include "tcl_ose/tcl_ose.h"
#include "utils/dbg.h"

namespace duza {
namespace {

using ObjectProcessing::HandleKind;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

void opeError::Fatal(const char* text) { fp::fpErrHandler::errSubscriberFatal(&duza_spe_init_error, text); }

OPE::OPE()
    : contexts_(kSessions, nullptr),
      sessions_(kSessions),
      handles_(std::make_unique<ObjectProcessing::HandleRegistry>()),
      blocks_(kPolicySlots) {}

void OPE::startInterpreter() {
  if (interp_) return;
  Tcl_FindExecutable(nullptr);
  interp_ = Tcl_CreateInterp();
  if (!interp_) {
    opeError::Fatal("TCL");
    return;
  }
  // The interpreter reaches the host only through the OS's platform layer:
  // its files, environment and sockets, never the Linux process's own.
  tcl_ose::Tcl_OseInit(interp_);
  Tcl_SetVar(interp_, "tcl_interactive", "0", TCL_GLOBAL_ONLY);
  // The command families the program texts are written in, in this order;
  // the event names the family that failed.
  const struct {
    const char* family;
    bool ok;
  } families[] = {
      {"Processing", ObjectProcessing::Initialize(interp_, *handles_)},
      {"Parse", ObjectProcessing::Parse::Initialize(interp_, *handles_)},
      {"Persistence", ObjectProcessing::Persistence::Initialize(interp_, *handles_)},
      {"Parse", ObjectParse::Initialize(interp_, *handles_, extraction)},
      {"Policy", ObjectPolicy::Initialize(interp_, *handles_, extraction)},
      {"Transform", ObjectTransform::Initialize(interp_, *handles_, extraction)},
  };
  for (const auto& f : families) {
    if (!f.ok) {
      opeError::Fatal(f.family);
      return;
    }
  }
}

OPE::~OPE() {
  // The programs are objects of the interpreter's commands: they go first.
  handles_.reset();
  if (interp_) Tcl_DeleteInterp(interp_);
}

void OPE::clearSlot(EvaluationBlock& block) {
  for (uint32_t* handle : {&block.parse, &block.policy, &block.transform}) {
    if (*handle) handles_->release(*handle);
    *handle = 0;
  }
  block.installed = false;
}

void OPE::setDleMemSubscr(uint32_t base, uint32_t size) {
  policyBase_ = base;
  policySize_ = size;
  entriesEnd_ = base + kPolicyEntriesBytes;
  for (EvaluationBlock& block : blocks_) clearSlot(block);
  image_.clear();
  image_.shrink_to_fit();
  utils::dbgprintf("setDleMemSubscr: Attempting to allocate %u bytes\n", size);
  try {
    image_.assign(size, 0);
  } catch (const std::bad_alloc&) {
    policySize_ = 0;
    loadmod::genevent(&duza_spe_sw_error, "Policy memory allocation failure");
  }
}

bool OPE::writeMem(uint32_t address, const void* data, uint32_t length) {
  const char* refusal = nullptr;
  // A window of no bytes is no memory; the base alone cannot tell, the
  // DLE's policy memory may start at address 0.
  if (policySize_ == 0) {
    refusal = "Policy memory bas address not initialized";
  } else if (address < policyBase_) {
    refusal = "attempt to write before policy memory base address";
  } else if (uint64_t(address) - policyBase_ + length > policySize_) {
    refusal = "attempt to write beyond end of policy memory";
  }
  if (refusal != nullptr) {
    loadmod::genevent(&duza_spe_policy_write_error, address, refusal);
    return false;
  }
  uint8_t* host = image_.data() + (address - policyBase_);
  utils::dbgprintf("OPE: writeMem: about to write %d to 0x%08x from 0x%08x\n", int(length),
                   uint32_t(reinterpret_cast<uintptr_t>(host)), uint32_t(reinterpret_cast<uintptr_t>(data)));
  std::memcpy(host, data, length);
  utils::dbgprintf("OPE: writeMem: finished\n");
  // Program text: it must come before the entry that names it.
  if (address >= entriesEnd_) return true;
  if (length > kPolicyEntryBytes) {
    loadmod::genevent(&duza_spe_policy_write_error, address, "attempt to write PolicyEntry that is too large");
  }
  updatePeb((address - policyBase_) / kPolicyEntryBytes);
  return true;
}

uint8_t OPE::policyByte(uint32_t address) const {
  if (address < policyBase_ || uint64_t(address) - policyBase_ >= policySize_) return 0;
  return image_[address - policyBase_];
}

const char* OPE::programText(uint32_t word) const {
  const uint32_t offset = word & 0x00FFFF00;
  if (offset >= image_.size()) return nullptr;
  const void* end = std::memchr(image_.data() + offset, 0, image_.size() - offset);
  return end ? reinterpret_cast<const char*>(image_.data() + offset) : nullptr;
}

bool OPE::loadSlotProgram(uint32_t slot, uint32_t word, HandleKind kind, uint32_t* handle) {
  // The debug lines of each program: its name loading, in an error, and
  // once loaded (the transform's success goes unsaid).
  struct Lines {
    const char* loading;
    const char* error;
    const char* loaded;
  };
  const Lines lines = kind == HandleKind::ParseProgram    ? Lines{"parse", "Parse", "OPE: Parse loaded\n"}
                      : kind == HandleKind::PolicyProgram ? Lines{"policy", "Policy", "OPE: Policy installed\n"}
                                                          : Lines{"transform", "Transform", nullptr};
  const char* text = programText(word);
  utils::dbgprintf("OPE: loading %s: [%s]\n", lines.loading, text ? text : "");
  const char* error = nullptr;
  if (!interp_) {
    error = "Policy Engine not initialized";
  } else if (!text) {
    // An offset past the image or a text without its terminator would be
    // read beyond the memory the management side wrote.
    error = "Policy program text lies outside policy memory";
  } else {
    error = ObjectProcessing::loadProgram(interp_, *handles_, kind, text, handle);
  }
  if (error == nullptr) {
    if (lines.loaded) utils::dbgprintf("%s", lines.loaded);
    return true;
  }
  loadmod::genevent(&duza_spe_policy_installation_error, slot, error);
  utils::dbgprintf("OPE: %s installation error: %s\n", lines.error, error);
  return false;
}

void OPE::updatePeb(uint32_t slot) {
  EvaluationBlock& block = blocks_[slot];
  clearSlot(block);
  // A memory smaller than the table: a write's slot may end past it.
  if (uint64_t(slot + 1) * kPolicyEntryBytes > image_.size()) return;
  const uint8_t* entry = image_.data() + slot * kPolicyEntryBytes;
  const uint32_t magic = be32(entry);
  if (magic == 0) {
    loadmod::genevent(&duza_spe_policy_installation, slot, "Uninstalled");
    return;
  }
  if (magic != kPolicyMagic) {
    loadmod::genevent(&duza_spe_policy_installation_error, slot, "Invalid magic number in Policy Information");
    return;
  }
  if ((be32(entry + 4) >> 5 & 7) == kFtpLoadBalancingKind) {
    loadmod::genevent(&duza_spe_policy_installation, slot, "Installed FTPLB policy");
    return;
  }
  utils::dbgprintf("OPE: Installing policy offset %d\n", int(slot));
  // A program loaded before a failing one stays; the slot is not installed.
  if (!loadSlotProgram(slot, be32(entry + 16), HandleKind::ParseProgram, &block.parse)) return;
  if (!loadSlotProgram(slot, be32(entry + 20), HandleKind::PolicyProgram, &block.policy)) return;
  if (!loadSlotProgram(slot, be32(entry + 24), HandleKind::TransformProgram, &block.transform)) return;
  block.installed = be32(entry) == kPolicyMagic;
  auto* policy = handles_->find<ObjectPolicy::Program>(block.policy, HandleKind::PolicyProgram);
  policy->receiveLimit = policy->receiveLimit > receiveReserve ? policy->receiveLimit - receiveReserve : 0;
  // The records a context chose pointed into the programs just replaced.
  for (ObjectProcessing::Context* context : contexts_) {
    if (context != nullptr && context->policyOffset == slot) context->cookiePersistence = nullptr;
  }
}

uint32_t OPE::evaluationGate(uint32_t slot) const { return block(slot).installed ? 0 : kObjProcErr; }

}  // namespace duza
