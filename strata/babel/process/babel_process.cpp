// The compiler process of a vSwitch: who may ask what, the queue of
// compiles and lints, and the requests themselves.
//
// One request at a time in arrival order, but every signal waiting is
// taken before the next queued request runs, so a slice's chunk request
// (which its configure waits on) goes ahead of compiles queued before it.

#include "strata/babel/process/babel_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "babel_files.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/report.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace strata::babel {

namespace {

// The process's own signals: the layer found by its hunt, the layer or a
// slice ended.
constexpr ose::SIGSELECT kLayerFound = 0x3020, kLayerGone = 0x3021, kSliceGone = 0x3022;

constexpr uint8_t kCompileFault = 0x02;
constexpr int kNoGeneration = -1;

// The programs of one service or group: the generation the data path was
// told of, and the last one compiled whole.
struct Generations {
  int installed = kNoGeneration, latest = kNoGeneration;
};

class BabelProcess {
 public:
  explicit BabelProcess(const BabelProcessOptions& options) : options_(options), files_(options.vSwitch) {}
  void serve();

 private:
  void take(ose::SIGNAL* sig);
  void huntLayer();
  void layerFound(ose::SIGNAL* sig);
  void slicePresent(ose::SIGNAL* sig);
  void chunk(ose::SIGNAL* sig);
  void run(ose::SIGNAL* sig);
  void compile(ose::SIGNAL* sig);
  void lint(ose::SIGNAL* sig);
  void installed(ose::SIGNAL* sig);
  void refuse(ose::SIGNAL* sig, const char* why);

  // The compile of `record` into the generation not installed; the address
  // space filled, or the faults marked.
  template <class Record>
  void compileRecord(Record& record, bool group, BabelRecords& records, uint32_t objectHandle);
  // What is known of an entity's generations; a process that started
  // again finds them in its directory: a generation whose files stand there
  // may be what the slices fetch.
  Generations& generationsOf(uint16_t index, bool group);
  // Whether every predicate of `program` parses alone; those that do not
  // are refused.
  bool predicatesParse(BabelSourceProgram& program);

  const BabelProcessOptions& options_;
  BabelFiles files_;
  ose::PROCESS layer_ = 0;
  ose::OSATTREF layerRef_ = 0;
  bool hunting_ = false;
  std::map<ose::PROCESS, ose::OSATTREF> slices_;
  std::deque<ose::SIGNAL*> queue_, early_;
  std::map<uint32_t, Generations> generations_;
};

BabelSourceProgram program_of(const VirtServiceTableStruct& vs, BabelRecords& records) {
  return BabelSource::ofService(vs, records);
}
BabelSourceProgram program_of(const ServiceGroupTableStruct& group, BabelRecords& records) {
  return BabelSource::ofGroup(group, records);
}

uint32_t generation_key(uint16_t index, bool group) { return uint32_t(index) | (group ? 0x10000u : 0); }

// The compiler's events (its counts and "pid is", a few each compile) are
// the compiler process's debug events: the card's debug ring, not lines
// written to the module's standard error.
void compiler_event(const char* text) { utils::dbgprintf("zorm: %s\n", text); }

void BabelProcess::serve() {
  zorm::SetEventSink(compiler_event);
  files_.prepare();
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  ose::PROCESS nameServer = 0;
  // The forwarding slices find the compiler in the name service.
  if (ose::hunt("ose_ns", 0, &nameServer, nullptr) && utils::dispatch_Init(&dispatcher) == utils::DISPATCH_DONE &&
      utils::ezns_Init(&ezns, dispatcher) == utils::EZNS_DONE)
    utils::ezns_RegisterName(ezns, files_.name().c_str());
  huntLayer();
  for (;;) {
    ose::SIGNAL* sig = queue_.empty() ? ose::receive(ose::kAnySignal) : ose::receive_w_tmo(0, ose::kAnySignal);
    if (!sig) {
      ose::SIGNAL* next = queue_.front();
      queue_.pop_front();
      run(next);
      continue;
    }
    if (dispatcher && utils::dispatch_Offer(dispatcher, &sig)) continue;
    take(sig);
  }
}

void BabelProcess::huntLayer() {
  char name[32];
  std::snprintf(name, sizeof name, "corral.%d", int(options_.vSwitch));
  ose::SIGNAL* found = ose::alloc(4, kLayerFound);
  hunting_ = true;
  ose::hunt(name, 0, nullptr, &found);
}

void BabelProcess::take(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  switch (number) {
    case kLayerFound:
      if (!hunting_) return refuse(sig, "a layer found without a hunt");
      return layerFound(sig);
    case kLayerGone:
      if (from != layer_ || !layerRef_) return refuse(sig, "an end of another process");
      ose::free_buf(&sig);
      utils::dbgprintf("babel.%d: corral 0x%x ended\n", int(options_.vSwitch), unsigned(from));
      layer_ = 0;
      layerRef_ = 0;
      // Nobody waits for the answers any more.
      for (ose::SIGNAL* queued : queue_) ose::free_buf(&queued);
      queue_.clear();
      return huntLayer();
    case kSliceGone:
      if (!slices_.count(from)) return refuse(sig, "an end of an unknown slice");
      slices_.erase(from);
      return ose::free_buf(&sig);
    case kBabelSlicePresent: return slicePresent(sig);
    case kBabelChunkRequest:
    case kBabelChunkResponse: return chunk(sig);
    case kBabelCompileVs:
    case kBabelCompileSg:
    case kBabelLint:
    case kBabelVsInstalled:
    case kBabelSgInstalled:
      // A request that came before the layer's hunt was answered waits to
      // be judged by it.
      if (!layer_ && hunting_) return early_.push_back(sig);
      if (!layer_ || from != layer_) return refuse(sig, "a request not from corral");
      queue_.push_back(sig);
      return;
    default: return refuse(sig, "an unknown signal");
  }
}

void BabelProcess::refuse(ose::SIGNAL* sig, const char* why) {
  utils::dbgprintf("babel.%d: 0x%x from 0x%x freed: %s\n", int(options_.vSwitch), unsigned(ose::get32(sig, 0)),
                   unsigned(ose::sender(&sig)), why);
  ose::free_buf(&sig);
}

void BabelProcess::layerFound(ose::SIGNAL* sig) {
  hunting_ = false;
  layer_ = ose::sender(&sig);
  ose::free_buf(&sig);
  ose::SIGNAL* gone = ose::alloc(4, kLayerGone);
  layerRef_ = ose::attach(&gone, layer_);
  utils::dbgprintf("babel.%d: corral 0x%x found\n", int(options_.vSwitch), unsigned(layer_));
  std::deque<ose::SIGNAL*> early;
  early.swap(early_);
  for (ose::SIGNAL* request : early) take(request);
}

void BabelProcess::slicePresent(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < BabelSlicePresent::kSize) return refuse(sig, "a short presence notice");
  // A slice's fast path runs on the card of its slot, which a bare hunt
  // from here does not see: the sender must hold the slot's name there.
  const uint32_t slot = ose::get32(sig, BabelSlicePresent::kSlot);
  char name[40];
  std::snprintf(name, sizeof name, "RD.%d.%u", int(options_.vSwitch), unsigned(slot));
  std::string senderName;
  uint32_t card = 0;
  if (!ose::get_name_and_card(from, &senderName, &card) || card != slot || senderName != name)
    return refuse(sig, "a presence not of the slot's process");
  ose::free_buf(&sig);
  if (slices_.count(from)) return;
  ose::SIGNAL* gone = ose::alloc(4, kSliceGone);
  slices_[from] = ose::attach(&gone, from);
}

void BabelProcess::chunk(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < BabelChunk::kSize) return refuse(sig, "a short chunk request");
  const ose::PROCESS from = ose::sender(&sig);
  if (!slices_.count(from) || ose::get8(sig, BabelChunk::kSubscriber) != options_.vSwitch)
    return refuse(sig, "a chunk request not from a slice of this vSwitch");
  uint8_t* data = reinterpret_cast<uint8_t*>(sig) + BabelChunk::kData;
  std::memset(data, 0, BabelChunk::kMaxData);
  const uint32_t length = ose::get32(sig, BabelChunk::kLength);
  uint32_t status = BabelChunk::kTooLong;
  if (length <= BabelChunk::kMaxData)
    status =
        files_.readProgram(ose::get32(sig, BabelChunk::kHandle), ose::get32(sig, BabelChunk::kOffset), data, length);
  ose::put32(sig, BabelChunk::kStatus, status);
  ose::put32(sig, 0, ose::get32(sig, 0) + 1);
  ose::send(&sig, from);
}

void BabelProcess::run(ose::SIGNAL* sig) {
  switch (ose::get32(sig, 0)) {
    case kBabelCompileVs:
    case kBabelCompileSg: return compile(sig);
    case kBabelLint: return lint(sig);
    default: return installed(sig);
  }
}

template <class Record>
void BabelProcess::compileRecord(Record& record, bool group, BabelRecords& records, uint32_t objectHandle) {
  initPolicyAddr(record.policyAddr);
  Generations& gens = generationsOf(record.index, group);
  const int generation = gens.installed == 0 ? 1 : 0;
  const uint32_t base = babel_baseHandle(record.index, group, generation);
  BabelSourceProgram program = program_of(record, records);
  const std::string source = BabelSource::fileName(record.name);
  const bool parsed = predicatesParse(program);
  const std::string text = BabelSource::text(program);
  const uint32_t result = parsed ? files_.compile(source, text, group ? "-s" : "-c", base) : 1;
  // The compiler may have let the layer run: what the request named is
  // looked up again before it is written.
  const std::optional<BabelHandleTarget> still = babel_resolveHandle(objectHandle);
  if (!still || still->object != &record) {
    files_.removePrograms(base);
    return;
  }
  if (result == 0) {
    for (size_t space = 0; space < 3; ++space)
      record.policyAddr.set(space, base + 4 + space, files_.programLength(base + 4 + space));
    gens.latest = generation;
    return;
  }
  files_.removePrograms(base);
  record.faultBits |= kCompileFault;
  BabelSourceProgram again = program_of(record, records);
  (void)BabelSource::text(again);
  if (!parsed) {
    for (size_t i = 0; i < program.policies.size() && i < again.policies.size(); ++i)
      if (program.policies[i].refused) again.policies[i].markFault();
    for (size_t i = 0; i < program.transforms.size() && i < again.transforms.size(); ++i)
      if (program.transforms[i].refused) again.transforms[i].markFault();
    return;
  }
  if (BabelSourceRule* rule = BabelSource::ruleAt(again, BabelSource::firstErrorLine(files_.listing(source))))
    rule->markFault();
}

Generations& BabelProcess::generationsOf(uint16_t index, bool group) {
  const auto [found, added] = generations_.try_emplace(generation_key(index, group));
  if (added)
    for (int generation : {0, 1})
      if (files_.programLength(babel_baseHandle(index, group, generation) + 5) > 0)
        found->second.installed = found->second.latest = generation;
  return found->second;
}

bool BabelProcess::predicatesParse(BabelSourceProgram& program) {
  bool all = true;
  for (auto* rules : {&program.policies, &program.transforms})
    for (BabelSourceRule& rule : *rules) {
      if (!rule.refused) rule.refused = !files_.parsesAlone(rule.predicate);
      all = all && !rule.refused;
    }
  return all;
}

void BabelProcess::compile(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const bool group = number == kBabelCompileSg;
  utils::dbgprintf("babel.%d: Received compile request\n", int(options_.vSwitch));
  if (ose::sigsize(&sig) < BabelCompile::kSize) return refuse(sig, "a short compile request");
  const uint32_t objectHandle = ose::get32(sig, BabelCompile::kObjectHandle);
  const std::optional<BabelHandleTarget> object = babel_resolveHandle(objectHandle);
  const std::optional<BabelHandleTarget> layer = babel_resolveHandle(ose::get32(sig, BabelCompile::kLayerHandle));
  const BabelObject kind = group ? BabelObject::kServiceGroup : BabelObject::kVirtualService;
  if (!object || object->kind != kind || !layer || layer->kind != BabelObject::kLayer) {
    utils::dbgprintf("babel.%d: compile request 0x%x for handle %u that names nothing\n", int(options_.vSwitch),
                     unsigned(number), unsigned(objectHandle));
  } else {
    std::unique_ptr<BabelRecords> records = options_.records(layer->object);
    if (group)
      compileRecord(*static_cast<ServiceGroupTableStruct*>(object->object), true, *records, objectHandle);
    else
      compileRecord(*static_cast<VirtServiceTableStruct*>(object->object), false, *records, objectHandle);
  }
  ose::put32(sig, 0, number + 1);
  ose::send(&sig, layer_);
}

void BabelProcess::lint(ose::SIGNAL* sig) {
  const size_t size = ose::sigsize(&sig);
  if (size < BabelLintRequest::kText) return refuse(sig, "a short lint request");
  const size_t length = std::min<size_t>(
      {ose::get16(sig, BabelLintRequest::kLength), size - BabelLintRequest::kText, BabelLintRequest::kMaxPredicate});
  std::string predicate(reinterpret_cast<const char*>(sig) + BabelLintRequest::kText, length);
  if (const size_t nul = predicate.find('\0'); nul != std::string::npos) predicate.resize(nul);
  const uint32_t tag = ose::get32(sig, BabelLintRequest::kTag);
  const bool usePending = ose::get8(sig, BabelLintRequest::kUsePending) != 0;
  ose::free_buf(&sig);
  const BabelLintResult result = files_.lint(predicate, usePending);
  ose::SIGNAL* answer = ose::alloc(ose::OSBUFSIZE(BabelLintAnswer::kText + result.error.size() + 1), kBabelLintDone);
  ose::put16(answer, BabelHeader::kWord, BabelHeader::kWordValue);
  ose::put16(answer, BabelHeader::kVSwitch, options_.vSwitch);
  ose::put32(answer, BabelLintAnswer::kTag, tag);
  ose::put32(answer, BabelLintAnswer::kResult, result.compiles ? 0 : 1);
  ose::put16(answer, BabelLintAnswer::kLength, uint16_t(result.error.size()));
  std::memcpy(reinterpret_cast<char*>(answer) + BabelLintAnswer::kText, result.error.c_str(), result.error.size() + 1);
  ose::send(&answer, layer_);
}

void BabelProcess::installed(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < BabelInstalled::kSize) return refuse(sig, "a short installed notice");
  const bool group = ose::get32(sig, 0) == kBabelSgInstalled;
  const uint16_t index = ose::get16(sig, BabelInstalled::kIndex);
  ose::free_buf(&sig);
  const auto found = generations_.find(generation_key(index, group));
  if (found == generations_.end() || found->second.latest == kNoGeneration) return;
  Generations& gens = found->second;
  // The slices hold the latest programs now; the others are nobody's.
  gens.installed = gens.latest;
  files_.removePrograms(babel_baseHandle(index, group, 1 - gens.latest));
}

}  // namespace

uint32_t babel_baseHandle(uint16_t index, bool group, int generation) {
  const uint32_t programClass = (group ? 4u : 2u) | uint32_t(generation & 1);
  return uint32_t(index) << 16 | programClass << 8;
}

void babel_main(int, char**) {
  char* text = ose::get_env(ose::current_process(), "VAZI_SUBSCRIBER");
  if (!text) {
    ose::stop(ose::current_process());
    return;
  }
  BabelProcessOptions options;
  options.vSwitch = uint16_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  options.records = babel_corralRecords;
  // The first compiler of the module installs it.
  if (!zorm::CompilationSemaphore()) zorm::SetCompilationSemaphore(ose::create_sem(1));
  babel_serve(options);
}

void babel_serve(const BabelProcessOptions& options) {
  BabelProcess process(options);
  process.serve();
}

}  // namespace strata::babel
