// The SMM's stream table: the streams side by side in the model's block,
// their blocks behind them, the free ones' indexes in a ring, taken oldest
// first. A stream's id names its index (id - 1 modulo the count), so a
// look-up is one read; taking the oldest makes ids come about one apart, so
// that an id comes again only after some sixteen million streams, not after
// the count's share of them.
#include "model_state.h"

namespace hw::c14::model {

size_t stream_table_bytes(uint32_t count) {
  return size_t(count) * (sizeof(SmmStream) + sizeof(uint32_t) + kSmmBlockBytes);
}

void init_stream_table(C14Model* model, uint8_t* at, uint32_t count) {
  model->streams = reinterpret_cast<SmmStream*>(at);
  at += size_t(count) * sizeof(SmmStream);
  model->freeStreams.init(reinterpret_cast<uint32_t*>(at), count);
  at += size_t(count) * sizeof(uint32_t);
  model->streamCount = count;
  for (uint32_t i = 0; i < count; ++i)
    model->streams[i] = SmmStream{0, 0, kNoSession, 0, 0, at + size_t(i) * kSmmBlockBytes};
  model->lastStreamId = 0;
}

SmmStream* new_stream(C14Model* model, uint32_t users, uint32_t session, uint32_t sn) {
  if (model->freeStreams.count == 0) {
    model->fault = "no SMM stream left";
    return nullptr;
  }
  const uint32_t index = model->freeStreams.take();
  SmmStream& s = model->streams[index];
  s.id = model->lastStreamId = next_id_of_slot(model->lastStreamId, index, model->streamCount, kStreamMask);
  s.users = users;
  s.session = session;
  s.sn = sn;
  s.bytes = 0;
  return &s;
}

SmmStream* smm_stream(C14Model* model, uint32_t id) {
  id &= kStreamMask;
  if (id == 0) return nullptr;
  SmmStream& s = model->streams[(id - 1) % model->streamCount];
  return s.users != 0 && s.id == id ? &s : nullptr;
}

void set_stream_users(C14Model* model, SmmStream& stream, uint32_t users) {
  const bool freed = stream.users != 0 && users == 0;
  stream.users = users;
  if (freed) model->freeStreams.give(uint32_t(&stream - model->streams));
}

void drop_object_streams(C14Model* model, const DleSession& ses) {
  for (uint32_t i = 0; i < model->streamCount; ++i) {
    SmmStream& s = model->streams[i];
    if (s.users != 0 && s.session == ses.info.session) set_stream_users(model, s, 0);
  }
}

uint32_t streams_left(const C14Model* model) { return model->freeStreams.count; }

}  // namespace hw::c14::model
