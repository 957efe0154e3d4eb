// The stream memory manager's part of a subscriber's scrub: every stream
// id swept from 0 upward with a command that clears its users and its
// extender (the chip leaves another subscriber's ids alone), in batches of
// 256 until the stream-id manager counts none of the subscriber's any more;
// then what the subscriber still holds of either manager is warned of.
#include <algorithm>

#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14vi.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14sys.h"

namespace duza {

namespace {

constexpr const char* kSmmUnit = "hw/api/C14BootSmm";
constexpr uint32_t kBatch = 256;

duzaOstringstream& line(int at) { return bootLine(at, kSmmUnit); }
duzaOstringstream& item(int at) { return line(at) << "     * "; }
bool withoutBuffers() { return C14Cfg::c14.noTteSmmBufs != 0; }

// Stream `id` of subscriber `s` with no user and no extender left, asking
// for no answer.
ModStreamCmd scrubCommand(Subscr s, uint32_t id) {
  auto cmd = c14Command<ModStreamCmd>(uint32_t(C14ChipNum::SMM), true);
  cmd.setWord(2, uint32_t(s) << 24);
  cmd.setStreamId(id);
  cmd.setClrXtndr(1);
  cmd.setClrUsers(1);
  return cmd;
}

}  // namespace

void C14BootSmm::scrubIsolate(C14Acc*, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Scrub Isolate Smm " << subscrText(s) << "\n");
}

void C14BootSmm::scrubClean(C14Acc* acc, Subscr s) {
  if (withoutBuffers()) return;
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Scrub Clean Smm " << subscrText(s) << "\n");
  const uint32_t streams = C14Cfg::c14.smm.smmKStreams;
  uint32_t id = 0;
  bool sent = false;
  for (uint32_t use = sm.readSubscrUse(acc, s); use != 0 && id < streams; use = sm.readSubscrUse(acc, s)) {
    if (C14Boot::at(3))
      c14HandleOut(item(__LINE__) << "Streams to scrub = " << use << " start @ " << sform("0x%06x", id) << "\n");
    C14Vi* vi = acc->vip();
    if (vi == nullptr) {
      c14HandleSliceError(line(__LINE__) << "%Error: !vip\n");
      return;
    }
    // The ids are not waited for: the chip takes them in order, and the
    // count read after the yield shows what it has done so far.
    for (const uint32_t end = id + std::min(kBatch, streams - id); id < end; ++id) {
      const ModStreamCmd cmd = scrubCommand(s, id);
      vi->cmdSendGuts(cmd.bytes, ModStreamCmd::kBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
    }
    sent = true;
    C14Sys::poll();
  }
  if (sent && C14Boot::at(3)) c14HandleOut(item(__LINE__) << "Streams scrubbed.\n");
}

void C14BootSmm::scrubDone(C14Acc* acc, Subscr s) {
  if (withoutBuffers()) return;
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Scrub Done Smm " << subscrText(s) << "\n");
  const std::pair<C14BootBh*, const char*> managers[] = {{&sm, "SmmSm"}, {&pm, "SmmPm"}};
  for (const auto& [manager, name] : managers) {
    const uint32_t held = manager->readSubscrUse(acc, s);
    if (held != 0) bootWarn(__LINE__, kSmmUnit, sform("%s buffers still outstanding %x\n", name, held));
  }
}

}  // namespace duza
