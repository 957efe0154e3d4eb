// Test support: the answer of a slice, and a box's stand-in fast path.
#include "duza/mgmt/osm_standin_slice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"
#include "strata/babel/babel_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {

ose::SIGNAL* scpi_answer(const uint8_t* request, uint32_t bytes, ose::SIGSELECT number, uint32_t status, uint32_t slot,
                         uint32_t engineIndex, const std::vector<ScpiTlv>& extra) {
  constexpr uint32_t kCapacity = 64;
  constexpr ose::OSBUFSIZE kBytes = kScpiTlvData + kCapacity;
  ose::SIGNAL* sig = ose::alloc(kBytes, number);
  auto* msg = reinterpret_cast<uint8_t*>(sig);
  std::memset(msg + 4, 0, kBytes - 4);
  ose::put32(sig, kScpiSlot, slot);
  ose::put32(sig, kScpiEngineIndex, engineIndex);
  scpitlv_ResetTLVs(msg, kBytes, kCapacity);
  uint16_t length = 0;
  const uint8_t* opaque = nullptr;
  if (scpitlv_GetTLV(request, bytes, kScpiTlvOpaque, &length, &opaque) == SCPITLV_OK)
    scpitlv_AddTLV(msg, kBytes, kScpiTlvOpaque, length, opaque);
  uint8_t word[4];
  ose::put32(word, 0, status);
  scpitlv_AddTLV(msg, kBytes, kScpiTlvStatus, 4, word);
  for (const ScpiTlv& t : extra) scpitlv_AddTLV(msg, kBytes, t.tag, uint16_t(t.value.size()), t.value.data());
  return sig;
}

bool is_scpi_request(ose::SIGSELECT number) { return number > OS_PRSN && number <= OS_LAST; }

ose::SIGNAL* stats_report(ose::SIGSELECT number, uint32_t slot, uint32_t engineIndex,
                          const std::vector<StatsRecord>& records) {
  constexpr uint32_t kCapacity = 4000;
  constexpr ose::OSBUFSIZE kBytes = kScpiTlvData + kCapacity;
  ose::SIGNAL* sig = ose::alloc(kBytes, number);
  auto* msg = reinterpret_cast<uint8_t*>(sig);
  ose::put32(sig, 4, 0);
  ose::put32(sig, kScpiSlot, slot);
  ose::put32(sig, kScpiEngineIndex, engineIndex);
  scpitlv_ResetTLVs(msg, kBytes, kCapacity);
  for (const StatsRecord& r : records) {
    std::vector<uint8_t> value(4 * r.words.size());
    for (size_t i = 0; i < r.words.size(); ++i) ose::put32(value.data(), 4 * i, r.words[i]);
    scpitlv_AddTLV(msg, kBytes, r.tag, uint16_t(value.size()), value.data());
  }
  return sig;
}

bool is_stats_report(ose::SIGSELECT number) {
  return (number >= OO_VSST && number <= OO_RSST) || number == OO_PRST || number == OO_PPST;
}

namespace {

using strata::babel::BabelChunk;

// The stand-in fast path's state, one per process that runs one.
struct StandinFastPath {
  uint8_t subscriber;
  uint32_t slot, engineIndex;
  std::function<void(const std::string&)> note;
  std::function<bool()> holding;
  ProgramFetched fetched;
  ose::PROCESS reporter;
  ose::PROCESS osm = 0;
  ose::PROCESS babel = 0;
  std::deque<ose::SIGNAL*> held;  // answers waiting, in order
  // A configure whose programs wait for the policy compiler to appear.
  ose::SIGNAL* waitingForBabel = nullptr;
};

std::vector<std::unique_ptr<StandinFastPath>>& standins() {
  static std::vector<std::unique_ptr<StandinFastPath>> all;
  return all;
}

// The process of the name service's `path`, told of the slice with
// OS_PRSN; 0 when it is not there.
ose::PROCESS announce_to(const StandinFastPath& fp, const char* path) {
  ose::PROCESS peer = 0;
  if (!ose::hunt(path, 0, &peer, nullptr)) return 0;
  ose::SIGNAL* presence = ose::alloc(kScpiHeaderSize, OS_PRSN);
  std::memset(reinterpret_cast<uint8_t*>(presence) + 4, 0, kScpiHeaderSize - 4);
  ose::put32(presence, kScpiSlot, fp.slot);
  ose::put32(presence, kScpiEngineIndex, fp.engineIndex);
  ose::send(&presence, peer);
  return peer;
}

void osm_added(const char*, const char* path, uint32_t user) {
  StandinFastPath& fp = *standins()[user];
  fp.osm = announce_to(fp, path);
  if (fp.osm != 0) fp.note("present");
}

void osm_removed(const char*, const char*, uint32_t user) {
  StandinFastPath& fp = *standins()[user];
  fp.osm = 0;
  for (ose::SIGNAL* answer : fp.held) ose::free_buf(&answer);
  fp.held.clear();
  if (fp.waitingForBabel != nullptr) ose::free_buf(&fp.waitingForBabel);
  fp.note("osm gone");
}

void answer(StandinFastPath& fp, ose::SIGNAL* request);

void babel_added(const char*, const char* path, uint32_t user) {
  StandinFastPath& fp = *standins()[user];
  fp.babel = announce_to(fp, path);
  if (fp.babel == 0) return;
  fp.note("babel present");
  if (fp.waitingForBabel == nullptr) return;
  ose::SIGNAL* request = fp.waitingForBabel;
  fp.waitingForBabel = nullptr;
  answer(fp, request);
  ose::free_buf(&request);
}

void babel_removed(const char*, const char*, uint32_t user) {
  StandinFastPath& fp = *standins()[user];
  fp.babel = 0;
  fp.note("babel gone");
}

void send_answers(StandinFastPath& fp) {
  if (fp.holding()) return;
  for (; !fp.held.empty(); fp.held.pop_front()) ose::send(&fp.held.front(), fp.osm);
}

// What a fast path's answer carries beyond the status: its SBlock, 256 KB
// at 0x100000, to the SBlock's configure; a service's session handle 9 on
// NP 1, port 2, to a service's configure.
std::vector<ScpiTlv> fast_path_tlvs(ose::SIGSELECT number) {
  if (number == OS_SBCF) return {{kScpiTlvSBlock, {0, 0x10, 0, 0, 0, 0x04, 0, 0}}};
  if (number == OS_VSCF) return {{kScpiTlvSessionHandle, {0, 0, 0, 9}}, {kScpiTlvNpId, {0, 1, 0, 2}}};
  return {};
}

// The tag of the entity's index in a configure request; 0 for the other
// requests.
uint16_t configured_id_tag(ose::SIGSELECT number) {
  switch (number) {
    case OS_VSCF: return 2;
    case OS_QPCF: return 6;
    case OS_SGCF: return 11;
    case OS_RSCF: return 22;
    case OS_PPCF: return 71;
    default: return 0;
  }
}

// "configured <number> <index>" for a configure request with its entity's
// index.
void note_configured(StandinFastPath& fp, const uint8_t* request, uint32_t bytes, ose::SIGSELECT number) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  const uint16_t tag = configured_id_tag(number);
  if (tag == 0 || scpitlv_GetTLV(request, bytes, tag, &length, &value) != SCPITLV_OK || length < 4) return;
  char text[40];
  std::snprintf(text, sizeof text, "configured %04x %u", unsigned(number), unsigned(ose::get32(value, 0)));
  fp.note(text);
}

// A segment of policy memory that a configure has the slice write.
struct Segment {
  uint32_t handle, address, length;
};

// The segments of the configure's write record (TLV 39: the entity, then
// {handle, address, length} big-endian for AS4 to AS7), those with a
// program only.
std::vector<Segment> segments_to_write(const uint8_t* request, uint32_t bytes) {
  constexpr uint16_t kWriteSpaces = 39;
  constexpr uint16_t kRecordBytes = 52;
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  std::vector<Segment> segments;
  if (scpitlv_GetTLV(request, bytes, kWriteSpaces, &length, &value) != SCPITLV_OK || length < kRecordBytes)
    return segments;
  for (size_t space = 0; space < 4; ++space) {
    const Segment s{ose::get32(value, 4 + 12 * space), ose::get32(value, 8 + 12 * space),
                    ose::get32(value, 12 + 12 * space)};
    if (s.handle != strata::babel::BabelPolicyAddrSpace::kNoProgram) segments.push_back(s);
  }
  return segments;
}

// The chunk of `segment` at `offset` through the compiler's `number`; its
// status, and its bytes added to `text`. A compiler that does not answer
// within 10 s counts as status 0xFFFFFFFF.
uint32_t fetch_chunk(StandinFastPath& fp, ose::SIGSELECT number, const Segment& segment, uint32_t offset,
                     std::string& text) {
  constexpr ose::OSTIME kChunkWait = 10000;
  const uint32_t length = std::min<uint32_t>(BabelChunk::kMaxData, segment.length - offset);
  ose::SIGNAL* ask = ose::alloc(BabelChunk::kSize, number);
  std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, BabelChunk::kSize - 4);
  ose::put16(ask, 4, 1);
  ose::put8(ask, BabelChunk::kSubscriber, fp.subscriber);
  ose::put32(ask, BabelChunk::kHandle, segment.handle);
  ose::put32(ask, BabelChunk::kOffset, offset);
  ose::put32(ask, BabelChunk::kLength, length);
  ose::put32(ask, BabelChunk::kAddress, segment.address + offset);
  ose::send(&ask, fp.babel);
  const ose::SIGSELECT answer[] = {1, number + 1};
  ose::SIGNAL* got = ose::receive_from(kChunkWait, answer, fp.babel);
  if (got == nullptr) return 0xFFFFFFFF;
  const uint32_t status = ose::get32(got, BabelChunk::kStatus);
  text.append(reinterpret_cast<const char*>(got) + BabelChunk::kData, length);
  ose::free_buf(&got);
  return status;
}

// Every segment the configure `request` writes, fetched from the compiler
// in chunks of 512 bytes and less (a service's through 0x3001, a group's
// through 0x3003) and handed to `fetched`: "babel fetched <request>
// <handle> <length> <chunks>", or "babel chunk <handle> <offset> status
// <status>" at the first chunk that fails.
void fetch_programs(StandinFastPath& fp, const std::vector<Segment>& segments, ose::SIGSELECT configure) {
  const ose::SIGSELECT number =
      configure == OS_SGCF ? strata::babel::kBabelChunkResponse : strata::babel::kBabelChunkRequest;
  for (const Segment& segment : segments) {
    std::string text;
    uint32_t chunks = 0, status = BabelChunk::kRead;
    for (uint32_t offset = 0; offset < segment.length && status == BabelChunk::kRead; offset += BabelChunk::kMaxData) {
      ++chunks;
      status = fetch_chunk(fp, number, segment, offset, text);
      if (status != BabelChunk::kRead) {
        char line[80];
        std::snprintf(line, sizeof line, "babel chunk %08x %u status %u", unsigned(segment.handle), unsigned(offset),
                      unsigned(status));
        fp.note(line);
      }
    }
    if (status != BabelChunk::kRead) continue;
    char line[80];
    std::snprintf(line, sizeof line, "babel fetched %04x %08x %u %u", unsigned(number), unsigned(segment.handle),
                  unsigned(segment.length), unsigned(chunks));
    fp.note(line);
    fp.fetched(segment.handle, text);
  }
}

void answer(StandinFastPath& fp, ose::SIGNAL* request) {
  const ose::SIGSELECT number = ose::get32(request, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(request);
  const std::vector<Segment> segments = segments_to_write(bytes, ose::sigsize(&request));
  if (!segments.empty() && fp.babel == 0) {
    // The programs are fetched, and the configure answered, once the
    // compiler is there.
    if (fp.waitingForBabel != nullptr) ose::free_buf(&fp.waitingForBabel);
    fp.waitingForBabel = ose::alloc(ose::sigsize(&request), number);
    std::memcpy(reinterpret_cast<uint8_t*>(fp.waitingForBabel) + 4, bytes + 4, ose::sigsize(&request) - 4);
    return;
  }
  char text[8];
  std::snprintf(text, sizeof text, "%04x", unsigned(number));
  fp.note(text);
  note_configured(fp, bytes, ose::sigsize(&request), number);
  fetch_programs(fp, segments, number);
  fp.held.push_back(scpi_answer(reinterpret_cast<const uint8_t*>(request), ose::sigsize(&request), number, 0, fp.slot,
                                fp.engineIndex, fast_path_tlvs(number)));
  send_answers(fp);
}

// A report that the fast path's reporter gives it, sent on as its own.
void send_on(StandinFastPath& fp, ose::SIGNAL** report) {
  char text[16];
  std::snprintf(text, sizeof text, "report %04x", unsigned(ose::get32(*report, 0)));
  fp.note(text);
  if (fp.osm != 0) ose::send(report, fp.osm);
}

}  // namespace

void run_standin_fast_path(uint8_t subscriber, uint32_t slot, uint32_t engineIndex,
                           std::function<void(const std::string&)> note, std::function<bool()> holding,
                           ose::PROCESS reporter, ProgramFetched fetched) {
  constexpr uint32_t kHoldingCheck = 200;
  const auto user = uint32_t(standins().size());
  standins().push_back(std::make_unique<StandinFastPath>());
  StandinFastPath& fp = *standins().back();
  fp.subscriber = subscriber;
  fp.slot = slot;
  fp.engineIndex = engineIndex;
  fp.fetched = std::move(fetched);
  fp.note = std::move(note);
  fp.holding = std::move(holding);
  fp.reporter = reporter;
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ns = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::ezns_Init(&ns, dispatcher);
  const std::string osmName = "OSM." + std::to_string(subscriber);
  utils::ezns_SubscribeName(ns, osmName.c_str(), osm_added, osm_removed, user);
  const std::string babelName = std::string(strata::babel::kBabelName) + "." + std::to_string(subscriber);
  utils::ezns_SubscribeName(ns, babelName.c_str(), babel_added, babel_removed, user);
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    if (fp.held.empty())
      utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
    else
      utils::dispatch_receive_w_tmo(dispatcher, &sig, kHoldingCheck, nullptr, nullptr);
    if (sig == nullptr) {
      send_answers(fp);
      continue;
    }
    uint8_t taken = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &taken) == utils::DISPATCH_DONE && taken != 0) continue;
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (is_scpi_request(number) && fp.osm != 0 && ose::sender(&sig) == fp.osm) answer(fp, sig);
    if (is_stats_report(number) && ose::sender(&sig) == fp.reporter) send_on(fp, &sig);
    if (sig != nullptr) ose::free_buf(&sig);
  }
}

}  // namespace duza::test
