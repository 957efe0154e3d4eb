/*
 * Surrounds the fast path with recording peers and plays the manager, control point, VI and
 * compiler for a test. A request is built as a TLV signal, sent to the current process under a
 * peer's pid, taken back from that queue and passed straight to its handler, so the handler has
 * run before the helper returns. What the fast path sends out collects in the peers' received
 * lists and the VI's command list until a test takes or clears it. These lists and the queue last
 * as long as the world, so a test reads the answers to one request number before it provokes those
 * of another.
 */
#include "request_world.h"

#include <gtest/gtest.h>

#include <cstring>

#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpipolicy.h"
#include "duza/fastpath/scpipipp.h"
#include "duza/fastpath/scpirs.h"
#include "duza/fastpath/scpisblock.h"
#include "duza/fastpath/scpistats.h"
#include "duza/fastpath/scpisg.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpivs_requests.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/test_kernel.h"
#include "duza/mgmt/scpitlv.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "fp_run_failing.h"
#include "runtime_fixture.h"

namespace duza::test {
namespace {

using Handler = int (*)(ose::SIGNAL*, uint32_t);

Handler handler_of(ose::SIGSELECT number) {
  // A signal that tests deliver needs its row here; a number without one fails the test and gives
  // null, and the callers then free the signal.
  static const std::pair<ose::SIGSELECT, Handler> handlers[] = {
      {0x1902, scpivs_processOsmConfigureSignal},
      {0x1903, scpivs_processOsmDeconfigureSignal},
      {0x1904, scpivs_processOsmSetStateSignal},
      {0x190b, scpirs_processOsmConfigureSignal},
      {0x190c, scpirs_processOsmDeconfigureSignal},
      {0x190d, scpirs_processOsmSetStateSignal},
      {0x1908, scpisg_processOsmConfigureSignal},
      {0x1909, scpisg_processOsmDeconfigureSignal},
      {0x190a, scpisg_processOsmSetStateSignal},
      {0x1905, scpiqp_processOsmConfigureSignal},
      {0x1906, scpiqp_processOsmDeconfigureSignal},
      {0x1907, scpiqp_processOsmSetStateSignal},
      {0x1914, scpipp_processOsmConfigureSignal},
      {0x1915, scpipp_processOsmDeconfigureSignal},
      {0x1916, scpipp_processOsmSetStateSignal},
      {0x3002, scpivs_processBabelRequestPolicyChunkSignal},
      {0x3004, scpisg_processBabelResponsePolicyChunkSignal},
      {kShcTargetTableUpdate, scpifulcrum_processShcUpdateSignal},
      {kIlShcTimer, scpifulcrum_processIlShcTimerSignal},
      {OS_STAK, scpistats_processStatsAckSignal},
      {OS_VRAD, scpipipp_processOsmAddRangesSignal},
      {OS_VRDL, scpipipp_processOsmDeleteRangesSignal},
      {kFpDeleteRangesDone, scpipipp_processFpDeleteRangesDoneSignal},
      {OS_SBCF, scpisblock_processOsmConfigureSignal},
      {OS_SBDC, scpisblock_processOsmDeconfigureSignal},
      {OS_CPPM, scpisblock_processOsmCopyPolicyMemoryChunkSignal},
      {kC14mAllocSBlockAnswer, scpisblock_processC14MAllocSBlockResponseSignal},
      {kC14mFreeSBlockAnswer, scpisblock_processC14MFreeSBlockResponseSignal},
  };
  for (auto [n, handler] : handlers)
    if (n == number) return handler;
  ADD_FAILURE() << "no handler of 0x" << std::hex << number;
  return nullptr;
}

// Sends `sig` to the fast path from `from`, takes it as the fast path and
// hands it to the handler of its number.
void deliver(RequestWorld& w, ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  // The round trip through the process's own queue makes `from` the sender that the signal
  // reports.
  ose::send_w_s(&sig, from, ose::current_process());
  const ose::SIGSELECT sel[] = {1, number};
  sig = ose::receive_w_tmo(0, sel);
  ASSERT_NE(sig, nullptr);
  const Handler handler = handler_of(number);
  // A handler that returns 0 leaves the signal to its caller. With another value it has taken the
  // signal over, and a free here would be a second owner's.
  if (handler == nullptr || handler(sig, ose::arena::toWord32(w.gd)) == 0) ose::free_buf(&sig);
}

void send_request(RequestWorld& w, ose::SIGSELECT number, const std::string* opaque, const std::vector<Tlv>& tlvs) {
  size_t size = 1024;  // room for the TLVs, however long
  // Each TLV takes its value plus 4 bytes for tag and length. The opaque TLV is not counted, so it
  // shares the 1024 bytes with the header.
  for (const Tlv& t : tlvs) size += 4 + t.value.size();
  ose::SIGNAL* sig = scpisup_InitMsgHdr(number, uint32_t(size));
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  if (opaque != nullptr)
    scpitlv_AddTLV(bytes, ose::sigsize(&sig), kScpiTlvOpaque, uint16_t(opaque->size()), opaque->data());
  for (const Tlv& t : tlvs) {
    ASSERT_EQ(scpitlv_AddTLV(bytes, ose::sigsize(&sig), t.tag, uint16_t(t.value.size()), t.value.data()), SCPITLV_OK);
  }
  deliver(w, sig, w.osm->pid());
}

}  // namespace

bool shutdown_from(RequestWorld& w, ose::PROCESS from) {
  ose::SIGNAL* sig = ose::alloc(8, 0x911);
  ose::send_w_s(&sig, from, ose::current_process());
  const ose::SIGSELECT sel[] = {1, 0x911};
  sig = ose::receive_w_tmo(0, sel);
  EXPECT_NE(sig, nullptr);
  // Only a return of 1 counts as kept here, while the handlers of the table keep the signal with
  // any nonzero return.
  if (scpivs_processShutdownRequest(sig, ose::arena::toWord32(w.gd)) == 1) return true;
  ose::free_buf(&sig);
  return false;
}

void in_request_world(bool dle, const std::function<void(RequestWorld&)>& body) {
  loadmod::test::in_module(
      [&] {
        C14Sys::reset();
        loadmod::test::be_the_event_manager();
        C14SysDouble c14(hw::c14::ModelConfig{dle ? 8u : 2u, 1, 4096});
        // Locals are destroyed in reverse order, so the directory outlives the ring that was made
        // from its path.
        const ose::test::TempDir dumps;
        const CardRing ring(dumps.path());
        PeerDouble osm("OSM.5");
        PeerDouble c14m("C14M.0");
        // The handlers get the global data as a 32-bit word, which toWord32 makes from an arena
        // address. Placement new in arena pages means that the destructors and the page releases
        // have to be called by hand after the body.
        auto* vi = new (ose::arena::alloc_pages(sizeof(C14ViDouble))) C14ViDouble();
        auto* gd = new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData();
        gd->subscriber = 5;
        gd->vi = vi;
        // Tests expect this 3 as the VI number in the signals to the control point.
        vi->viIndex = 3;
        gd->c14m = c14m.pid();
        gd->peers[SCPISUP_OSM].process = osm.pid();
        // `printed` refers to the ring on this stack, so a copy of the world must not be used
        // after the body returns.
        RequestWorld world{gd, vi, &osm, &c14m, [&ring] { return ring.text(); }};
        body(world);
        gd->~fp_GlobalData();
        ose::arena::free_pages(gd, sizeof(fp_GlobalData));
        vi->~C14ViDouble();
        ose::arena::free_pages(vi, sizeof(C14ViDouble));
        C14Sys::reset();
      },
      true, dle ? 8 : 2);
}

namespace {
// A clear is noticed because it leaves some other value than this in idleSince.
constexpr uint64_t kUnclearedMark = ~uint64_t{0};
}  // namespace

void pcm_mark(fp_GlobalData* gd, uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  PCM::_hashNode* node = gd->pcm.findNode(vsId, sgId, rsId);
  if (node == nullptr) node = gd->pcm.insertNode(vsId, sgId, rsId);
  ASSERT_NE(node, nullptr);
  node->idleSince = kUnclearedMark;
}

// A key without a node counts as not cleared, so a test marks the key first.
bool pcm_cleared(const fp_GlobalData* gd, uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  const PCM::_hashNode* node = gd->pcm.findNode(vsId, sgId, rsId);
  return node != nullptr && node->idleSince != kUnclearedMark;
}

std::vector<uint8_t> be(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  // The highest byte goes first: 0x0A000001 becomes 0A 00 00 01.
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(w >> shift));
  return bytes;
}

void request(RequestWorld& w, ose::SIGSELECT number, const std::string& opaque, const std::vector<Tlv>& tlvs) {
  send_request(w, number, &opaque, tlvs);
}

void request_without_opaque(RequestWorld& w, ose::SIGSELECT number, const std::vector<Tlv>& tlvs) {
  send_request(w, number, nullptr, tlvs);
}

bool hand_on_waiting(RequestWorld& w, ose::SIGSELECT number) {
  // With a timeout of 0 only a signal already queued is found, so the completion must have run
  // before this call. Signals of other numbers ahead of it are freed and can't be read later.
  ose::SIGNAL* next = ose::receive_w_tmo(0, ose::kAnySignal);
  while (next != nullptr && ose::get32(next, 0) != number) {  // events
    ose::free_buf(&next);
    next = ose::receive_w_tmo(0, ose::kAnySignal);
  }
  if (next == nullptr) return false;
  EXPECT_EQ(ose::sender(&next), w.osm->pid()) << "under the manager's name";
  const Handler handler = handler_of(number);
  if (handler == nullptr || handler(next, ose::arena::toWord32(w.gd)) == 0) ose::free_buf(&next);
  return true;
}

Answers answers(RequestWorld& w, uint32_t number) {
  ose::delay(1);
  Answers seen;
  for (const std::vector<uint8_t>& a : w.osm->received) {
    EXPECT_EQ(word_at(a, 0), number);
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    std::string opaque = "-";
    if (scpitlv_GetTLV(a.data(), uint32_t(a.size()), kScpiTlvOpaque, &length, &value) == SCPITLV_OK)
      opaque.assign(reinterpret_cast<const char*>(value), length);
    // All ones marks an answer without a status TLV, which a default of 0 would make look like
    // success.
    uint32_t status = ~0u;
    if (scpitlv_GetTLV(a.data(), uint32_t(a.size()), kScpiTlvStatus, &length, &value) == SCPITLV_OK)
      status = ose::get32(value, 0);
    seen.emplace_back(opaque, status);
  }
  w.osm->received.clear();
  return seen;
}

void answer_last(RequestWorld& w, uint32_t code, uint32_t status, uint32_t low) {
  ASSERT_FALSE(w.vi->commands.empty());
  std::vector<uint8_t> bytes(28, 0);
  // The code starts at bit 21 and the status at bit 16, with `low` below: code 49 alone gives
  // 0x06200000. A `low` of more than 16 bits would spill into the status.
  ose::put32(bytes.data(), C14RespWrap::kMsgOffset, code << 21 | status << 16 | low);
  C14RespWrap resp{bytes.data(), uint32_t(bytes.size())};
  // The command is copied because the callback may send the next one, and the growing vector would
  // move the element under it.
  const C14ViDouble::Command cmd = w.vi->commands.back();
  cmd.callback(w.vi, cmd.user, &resp, cmd.userHandle);
}

std::vector<uint32_t> serve_commands(RequestWorld& w) {
  std::vector<uint32_t> codes;
  size_t served = 0;
  // Answered commands stay in the list, so growth shows that the callback sent another. On entry
  // the last command must still be unanswered, or it is answered twice; tests therefore clear the
  // list between steps.
  while (w.vi->commands.size() > served) {
    served = w.vi->commands.size();
    // Seven bits from bit 21 hold the code, so a command of code 17 is answered with 49.
    const uint32_t code = (word_at(w.vi->commands.back().msg, 0) >> 21) & 0x7F;
    codes.push_back(code);
    answer_last(w, code + 32);
  }
  return codes;
}

std::vector<std::vector<uint8_t>> commands_of(RequestWorld& w) {
  std::vector<std::vector<uint8_t>> all;
  for (const C14ViDouble::Command& c : w.vi->commands) all.push_back(c.msg);
  w.vi->commands.clear();
  return all;
}

void babel_answer(RequestWorld& w, PeerDouble& babel, size_t index, uint8_t fill, bool scramble) {
  ose::delay(1);
  ASSERT_LT(index, babel.received.size());
  const std::vector<uint8_t>& asked = babel.received[index];
  ASSERT_EQ(asked.size(), 544u);
  // The number is set by the allocation, so the copy starts behind it: 4 + 540 = 544 bytes.
  ose::SIGNAL* sig = ose::alloc(544, word_at(asked, 0) + 1);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + 4, asked.data() + 4, 540);
  // Word 24 of the request is the length asked for. Data starts at byte 32, which leaves room for
  // 512 bytes.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 32, fill, word_at(asked, 24));
  if (scramble) {
    ose::put32(sig, 24, 0xFFFF);
    ose::put32(sig, 28, 0xFFFF0000);
  }
  deliver(w, sig, babel.pid());
}

std::vector<uint8_t> spaces_of(std::initializer_list<std::array<uint32_t, 3>> used) {
  std::vector<uint8_t> bytes = be({0});
  for (const std::array<uint32_t, 3>& space : used) {
    const std::vector<uint8_t> b = be({space[0], space[1], space[2]});
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  // The value has a leading word and four spaces of 12 bytes, 52 bytes in all. One used space
  // makes 16 bytes, and three unused ones with handle 0xFFFFFFFF fill the rest.
  while (bytes.size() < 4 + 4 * 12) {
    const std::vector<uint8_t> unused = be({0xFFFFFFFF, 0, 0});
    bytes.insert(bytes.end(), unused.begin(), unused.end());
  }
  return bytes;
}

std::vector<uint8_t> spaces(uint32_t handle, uint32_t address, uint32_t length) {
  return spaces_of({{handle, address, length}});
}

std::vector<uint8_t> pe_block(uint32_t address, uint32_t policyOffset) {
  return be({address, policyOffset, 0x3F000000, 0, 256, 0, 256, 0, 256, 0, 256});
}

void grant(RequestWorld& w, uint32_t status, uint32_t templateId, uint32_t session, uint32_t key, uint32_t side) {
  // The last field, the key at byte 24, ends exactly at 28. The answer goes to the handler
  // directly and not through the queue, and `side` both fills word 12 and picks the handler.
  ose::SIGNAL* sig = ose::alloc(28, 0x835);
  for (auto [at, word] : {std::pair{8, status}, {12, side}, {16, templateId}, {20, session}, {24, key}}) {
    ose::put32(sig, at, word);
  }
  if (side == 1) {
    scpivs_processC14VIAllocTCBResponseSignal(&sig, w.gd);
  } else {
    scpirs_processC14VIAllocTCBResponseSignal(&sig, w.gd);
  }
  // The handlers take the address of the pointer, so one that consumes the signal can null it;
  // what is left is freed here.
  if (sig != nullptr) ose::free_buf(&sig);
}

std::vector<uint8_t> tcb_params(uint32_t key, uint8_t statOffset, uint8_t rxTimerLong) {
  std::vector<uint8_t> p(40, 0);
  ose::put32(p.data(), 0, key);
  p[4] = statOffset;
  p[7] = rxTimerLong;
  return p;
}

std::string fatal_text(const std::function<void()>& step) {
  fp::fp_FatalSettings settings;
  const Outcome outcome = run_failing(&settings, step);
  if (!outcome.died) return "";
  SeenOsmEvent seen;
  // Events ahead of the fatal one are dropped; id 0 ends the search when none is left.
  do {
    seen = next_event();
  } while (seen.id != 0 && seen.id != duza_fp_internal_error.id);
  const size_t at = seen.first.find("%Error: ");
  // The marker is 8 characters long, so "%Error: bad public key length: 47" yields the text from
  // "bad" on. Without the marker the whole text is returned.
  return at == std::string::npos ? seen.first : seen.first.substr(at + 8);
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search goes on one character further, so overlapping pieces count: "aa" stands twice in
  // "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::vector<std::string> event_texts(size_t n) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) texts.push_back(next_event().text);
  return texts;
}

void flash_file(const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = std::string("/ftl0/") + name;
  const int fd = ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(ose::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ose::close(fd);
}

void signal_from(RequestWorld& w, const std::vector<uint8_t>& bytes, ose::PROCESS from) {
  // The first word of `bytes` is the signal number, so at least four bytes are needed and the
  // number must have a handler in the table.
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(bytes.size()), ose::get32(bytes.data(), 0));
  std::memcpy(sig, bytes.data(), bytes.size());
  deliver(w, sig, from);
}

void weight_table(fp_GlobalData* gd, uint32_t sgId, const std::vector<scpifulcrum_TargetEntry>& entries, uint16_t space,
                  uint16_t ackNo) {
  // The update only points at `entries`, which the caller keeps alive until the call returns.
  const scpifulcrum_TargetTable update{uint16_t(sgId), space, 0, ackNo, uint16_t(entries.size()), entries.data()};
  gd->fulcrum.setSgWeightTable(update);
}

std::vector<uint8_t> registration(const std::vector<uint16_t>& ids) {
  // The length is fixed whatever the number of ids, and the rest stays zero. Ids start at byte 8
  // with two bytes each, so at most 515 fit.
  std::vector<uint8_t> bytes(1038, 0);
  ose::put32(bytes.data(), 0, 0xc13);
  ose::put16(bytes.data(), 4, 0xc01);
  ose::put16(bytes.data(), 6, uint16_t(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) ose::put16(bytes.data(), 8 + 2 * i, ids[i]);
  return bytes;
}

}  // namespace duza::test
