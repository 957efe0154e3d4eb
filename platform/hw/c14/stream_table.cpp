// The SMM's stream table: the streams side by side in the model's block,
// the block streams' blocks behind them (fewer than the streams: an
// object's stream needs none), the free ones' indexes in rings, taken
// oldest first. A stream's id names its index (id - 1 modulo the count), so a
// look-up is one read; taking the oldest makes ids come about one apart, so
// that an id comes again only after some sixteen million streams, not after
// the count's share of them.
#include <algorithm>

#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {

namespace {

uint32_t block_count(uint32_t streams) { return std::min(streams, kSmmBlocks); }

// A free stream of `users` users, no block yet; nullptr (the fault noted)
// when none is left.
SmmStream* take_stream(C14Model* model, uint32_t users) {
  if (model->freeStreams.count == 0) {
    model->fault = "no SMM stream left";
    return nullptr;
  }
  const uint32_t index = model->freeStreams.take();
  SmmStream& s = model->streams[index];
  s.id = model->lastStreamId = next_id_of_slot(model->lastStreamId, index, model->streamCount, kStreamMask);
  s.users = users;
  s.session = kNoSession;
  s.sn = s.bytes = s.sessionSlot = 0;
  s.block = nullptr;
  return &s;
}

}  // namespace

size_t stream_table_bytes(uint32_t count) {
  return size_t(count) * (sizeof(SmmStream) + sizeof(uint32_t)) +
         size_t(block_count(count)) * (kSmmBlockBytes + sizeof(uint32_t));
}

void init_stream_table(C14Model* model, uint8_t* at, uint32_t count) {
  model->streams = reinterpret_cast<SmmStream*>(at);
  at += size_t(count) * sizeof(SmmStream);
  model->freeStreams.init(reinterpret_cast<uint32_t*>(at), count);
  at += size_t(count) * sizeof(uint32_t);
  const uint32_t blocks = block_count(count);
  model->freeBlocks.init(reinterpret_cast<uint32_t*>(at), blocks);
  at += size_t(blocks) * sizeof(uint32_t);
  model->blocks = at;
  model->streamCount = count;
  for (uint32_t i = 0; i < count; ++i) model->streams[i] = SmmStream{0, 0, kNoSession, 0, 0, nullptr, 0, 0};
  model->lastStreamId = 0;
}

SmmStream* new_stream(C14Model* model, uint32_t users) {
  if (model->freeBlocks.count == 0) {
    model->fault = "no SMM block left";
    return nullptr;
  }
  SmmStream* s = take_stream(model, users);
  if (s != nullptr) s->block = model->blocks + size_t(model->freeBlocks.take()) * kSmmBlockBytes;
  return s;
}

SmmStream* new_object_stream(C14Model* model, DleSession& ses, uint32_t sn) {
  SmmStream* s = take_stream(model, 1);
  if (s == nullptr) return nullptr;
  s->session = ses.info.session;
  s->sn = sn;
  s->sessionSlot = slot_of(model, ses) + 1;
  s->nextOfSlot = ses.firstStream;
  ses.firstStream = uint32_t(s - model->streams) + 1;  // the one store that lists it
  return s;
}

SmmStream* smm_stream(C14Model* model, uint32_t id) {
  id &= kStreamMask;
  if (id == 0) return nullptr;
  SmmStream& s = model->streams[(id - 1) % model->streamCount];
  return s.users != 0 && s.id == id ? &s : nullptr;
}

namespace {

// A freed object stream leaves its slot's list (a few long) in one store;
// one a process died before listing is in none.
void unlist(C14Model* model, SmmStream& stream) {
  const uint32_t index = uint32_t(&stream - model->streams) + 1;
  uint32_t* link = &model->sessions[stream.sessionSlot - 1].firstStream;
  while (*link != 0 && *link != index) link = &model->streams[*link - 1].nextOfSlot;
  if (*link == index) *link = stream.nextOfSlot;
  stream.sessionSlot = stream.nextOfSlot = 0;
}

}  // namespace

void set_stream_users(C14Model* model, SmmStream& stream, uint32_t users) {
  const bool freed = stream.users != 0 && users == 0;
  stream.users = users;
  if (!freed) return;
  if (stream.sessionSlot != 0) unlist(model, stream);
  if (stream.block != nullptr) model->freeBlocks.give(uint32_t((stream.block - model->blocks) / kSmmBlockBytes));
  stream.block = nullptr;
  model->freeStreams.give(uint32_t(&stream - model->streams));
}

void drop_object_streams(C14Model* model, const DleSession& ses) {
  for_each_object_stream(model, ses, [model](SmmStream& s) { set_stream_users(model, s, 0); });
}

namespace {

// The SMM's registers that place its stream table, and what the stream-id
// handler counts.
constexpr uint64_t kSmmStreamTableBase = kSmmRevisionRegister + 0x18;  // R_SmmSTBase, in 8 KB
constexpr uint64_t kSmmStreamConfig = kSmmRevisionRegister + 0x1C;     // R_SmmStrmCfg
constexpr uint32_t kSmmSplitMem = 1u << 20;                            // R_SmmRev
constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kClrXtndr = 1u << 9;
constexpr uint32_t kXtndr = 1u << 21;
constexpr uint32_t kUsers = 0xFFFFFu << 1;

uint32_t smm_register(C14Model* model, uint64_t address) { return ose::get32(c14_register(model, address, 4), 0); }

void count_down(C14Model* model, uint64_t address) { move_handler_use(c14_register(model, address, 4), -1); }

}  // namespace

uint32_t clear_table_stream(C14Model* model, uint32_t word2, uint32_t word0) {
  const uint32_t id = word2 & kStreamMask;
  const uint32_t subscriber = word2 >> 24;
  if (id >= (smm_register(model, kSmmStreamConfig) & kStreamMask)) return kStatNoStream;
  const uint64_t memory = (smm_register(model, kSmmRevisionRegister) & kSmmSplitMem) != 0 ? kSmmCtrlMemory : kSmmMemory;
  const uint64_t at =
      memory + uint64_t(smm_register(model, kSmmStreamTableBase) & 0x7FFFF) * 8192 + uint64_t(id) * kEntryBytes;
  uint8_t entry[kEntryBytes];
  if (!c14_read_paged_memory(model, at, entry, kEntryBytes)) return kStatAddrFault;
  const uint32_t owner = ose::get32(entry, 8);
  if ((owner >> 22 & 0xFF) != subscriber) return kStatWrongSubscr;
  const uint32_t cleared = owner & ~kUsers & ~((word0 & kClrXtndr) != 0 ? kXtndr : 0);
  if (cleared == owner) return 0;
  ose::put32(entry, 8, cleared);
  if (!c14_write_paged_memory(model, at, entry, kEntryBytes)) return kStatAddrFault;
  if ((cleared & (kUsers | kXtndr)) != 0) return 0;
  count_down(model, kSmmStreamHandler + kHandlerGrandUse);
  const uint32_t group = (ose::get32(entry, 12) & 1) << 2 | owner >> 30;
  if (subscriber < kHandlerClassSubscribers)
    count_down(model, kSmmStreamHandler + kHandlerClassUse + 4 * (4 * subscriber + (group & 3)));
  return 0;
}

uint32_t streams_left(const C14Model* model) { return model->freeStreams.count; }

uint32_t block_streams_left(const C14Model* model) {
  return std::min(model->freeStreams.count, model->freeBlocks.count);
}

}  // namespace hw::c14::model
