// The shared stream's chunks and its stream commands on the fast path's VI.
#include "duza/fastpath/fpssmm.h"

#include <algorithm>
#include <cstdarg>
#include <initializer_list>
#include <cstdio>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_proc.h"
#include "hw/api/c14_message.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kCreateStream = 0x43C00001, kWriteStream = 0x4BA00000, kDeleteStream = 0x42F00300;
constexpr uint32_t kStreamIdAt = 24;
constexpr uint32_t kTextArea = 512;
constexpr uint32_t kWholeStream = 0xFFFFFFFF;
constexpr uint32_t kCipherSuites[kFpTlsCipherSuites] = {3, 4, 5, 8, 9, 10, 47, 98, 100};

char g_cipherTemplate[] = "SSLClientCipher: %s\r\n";

// One write in flight.
struct WriteRecord {
  void* argument;
  void* data;
  uint8_t freeData;
  bool ownBlock;  // allocated on its own, not behind a text
  fpssmm_callback callback;
  fp_GlobalData* owner;
};

void create_stream_cb(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  uint32_t word = 0;
  const uint32_t id = resp->status() == 0 && resp->word(kStreamIdAt, word) ? word & 0xFFFFFF : 0;
  vi->respRelease();
  static_cast<FPSharedStreamMM*>(user)->createStreamCb(id);
}

void write_stream_cb(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* record = static_cast<WriteRecord*>(user);
  const uint32_t status = resp->status();
  vi->respRelease();
  if (record->callback != nullptr) {
    if (status != 0) {
      fp::fp_errorLine("fpssmm", __LINE__,
                       (std::string("Non-OK Write return Status: ") + C14StatCode::ascii(status)).c_str());
    }
    record->callback(record->owner, record->argument, status == 0);
  }
  const bool ownBlock = record->ownBlock;
  if (record->freeData != 0) loadmod::free(record->data);
  if (ownBlock) loadmod::free(record);
}

void put_words(uint8_t* msg, std::initializer_list<uint32_t> words) {
  uint32_t at = 0;
  for (uint32_t w : words) {
    ose::put32(msg, at, w);
    at += 4;
  }
}

}  // namespace

char* sslClientCipherTemplate = g_cipherTemplate;

FPSharedStreamMM::~FPSharedStreamMM() {
  for (_fpssmm_list_s* list : {allocated_, free_}) {
    while (list != nullptr) {
      _fpssmm_list_s* next = list->next;
      loadmod::free(list);
      list = next;
    }
  }
}

void FPSharedStreamMM::initialize(fp_GlobalData* gd, fpssmm_callback callback, void* argument) {
  owner = gd;
  initCb = callback;
  initArg = argument;
  uint8_t msg[12];
  put_words(msg, {kCreateStream, 0, 0});
  gd->vi->cmdSendGuts(msg, sizeof msg, create_stream_cb, this, nullptr, 0, 0, nullptr);
}

void FPSharedStreamMM::createStreamCb(uint32_t id) {
  if (id == 0) {
    initCb(owner, initArg, false);
    return;
  }
  auto* whole = static_cast<_fpssmm_list_s*>(loadmod::malloc(sizeof(_fpssmm_list_s)));
  if (whole == nullptr) {
    uint8_t msg[20];
    put_words(msg, {kDeleteStream, 0, id & 0xFFFFFF, 0, 0});
    owner->vi->cmdSendGuts(msg, sizeof msg, nullptr, nullptr, nullptr, 0, 0, nullptr);
    return;
  }
  *whole = {nullptr, nullptr, 0, kWholeStream};
  free_ = whole;
  streamId = id;
  initCb(owner, initArg, true);
}

bool FPSharedStreamMM::allocChunk(uint32_t size, _fpssmm_chunk_s& chunk) {
  _fpssmm_list_s* fit = free_;
  while (fit != nullptr && fit->end - fit->start < size) fit = fit->next;
  if (fit == nullptr) return false;
  _fpssmm_list_s* taken = fit;
  if (fit->end - fit->start == size) {
    if (fit->prev != nullptr) fit->prev->next = fit->next;
    if (fit->next != nullptr) fit->next->prev = fit->prev;
    if (free_ == fit) free_ = fit->next;
  } else {
    taken = static_cast<_fpssmm_list_s*>(loadmod::malloc(sizeof(_fpssmm_list_s)));
    if (taken == nullptr) return false;
    taken->start = fit->start;
    taken->end = fit->start + size;
    fit->start += size;
  }
  taken->prev = nullptr;
  taken->next = allocated_;
  if (allocated_ != nullptr) allocated_->prev = taken;
  allocated_ = taken;
  chunk = {taken->start, taken->end};
  return true;
}

bool FPSharedStreamMM::freeChunk(const _fpssmm_chunk_s& chunk) {
  _fpssmm_list_s* element = allocated_;
  while (element != nullptr && (element->start != chunk.start || element->end != chunk.end)) element = element->next;
  if (element == nullptr) return false;
  if (element->prev != nullptr) element->prev->next = element->next;
  if (element->next != nullptr) element->next->prev = element->prev;
  if (allocated_ == element) allocated_ = element->next;
  flistInsert(element);
  return true;
}

// Sorted insertion, then merged with the neighbours it touches.
void FPSharedStreamMM::flistInsert(_fpssmm_list_s* element) {
  _fpssmm_list_s* prev = nullptr;
  _fpssmm_list_s* next = free_;
  while (next != nullptr && next->start <= element->start) {
    prev = next;
    next = next->next;
  }
  element->prev = prev;
  element->next = next;
  if (prev != nullptr) prev->next = element;
  if (next != nullptr) next->prev = element;
  if (prev == nullptr) free_ = element;
  if (prev != nullptr && prev->end == element->start) {
    prev->end = element->end;
    prev->next = next;
    if (next != nullptr) next->prev = prev;
    loadmod::free(element);
    element = prev;
  }
  if (next != nullptr && element->end == next->start) {
    element->end = next->end;
    element->next = next->next;
    if (next->next != nullptr) next->next->prev = element;
    loadmod::free(next);
  }
}

// Takes the chunk the write goes to: allocated with `allocate`, else
// `chunk` must hold `length` bytes.
bool FPSharedStreamMM::takeChunk(_fpssmm_chunk_s& chunk, bool allocate, uint32_t length) {
  return allocate ? allocChunk(length, chunk) : length <= chunk.end - chunk.start;
}

// Registers `registered` bytes at `data` and sends the write of `length`
// of them into `chunk`; on failure a chunk allocated for it goes back and
// `chunk` is as before.
bool FPSharedStreamMM::sendWrite(_fpssmm_chunk_s& chunk, bool allocated, const _fpssmm_chunk_s& before,
                                 const void* data, uint32_t length, uint32_t registered, void* record) {
  owner->vi->registerMem(data, registered);
  uint8_t msg[16];
  put_words(msg, {kWriteStream | (length & 0xFFFF), 0, streamId & 0xFFFFFF, chunk.start});
  // By DMA: a text longer than the few bytes a command carries inline is
  // the rule, not the exception.
  if (owner->vi->cmdSendGuts(msg, sizeof msg, write_stream_cb, record, data, length, C14Vi::kCDma, nullptr) == 0)
    return true;
  if (allocated) {
    freeChunk(chunk);
    chunk = before;
  }
  return false;
}

bool FPSharedStreamMM::writeChunk(_fpssmm_chunk_s& chunk, bool allocate, bool freeData, fpssmm_callback callback,
                                  void* argument, const void* data, uint32_t length) {
  const _fpssmm_chunk_s before = chunk;
  if (!takeChunk(chunk, allocate, length)) return false;
  auto* record = static_cast<WriteRecord*>(loadmod::malloc(sizeof(WriteRecord)));
  if (record != nullptr) {
    *record = {argument, const_cast<void*>(data), uint8_t(freeData ? 1 : 0), true, callback, owner};
    if (sendWrite(chunk, allocate, before, data, length, length, record)) return true;
    loadmod::free(record);
  } else if (allocate) {
    freeChunk(chunk);
    chunk = before;
  }
  return false;
}

bool FPSharedStreamMM::printfChunk(_fpssmm_chunk_s& chunk, bool allocate, fpssmm_callback callback, void* argument,
                                   const char* format, ...) {
  auto* text = static_cast<char*>(loadmod::malloc(kTextArea + sizeof(WriteRecord)));
  if (text == nullptr) return false;
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(text, kTextArea, format, args);
  va_end(args);
  const uint32_t length = wanted < 0 ? 0 : std::min<uint32_t>(uint32_t(wanted), kLongestText);
  const _fpssmm_chunk_s before = chunk;
  if (takeChunk(chunk, allocate, length)) {
    auto* record = reinterpret_cast<WriteRecord*>(text + kTextArea);
    *record = {argument, text, 1, false, callback, owner};
    if (sendWrite(chunk, allocate, before, text, length, kTextArea, record)) return true;
  }
  loadmod::free(text);
  return false;
}

_fpssmm_chunk_s* fp_tlsCipherChunk(fp_GlobalData* gd, uint32_t suite) {
  for (uint32_t i = 0; i < kFpTlsCipherSuites; ++i) {
    if (kCipherSuites[i] == suite) return &gd->sharedStream.tlsCipherChunks[i];
  }
  return nullptr;
}

void fp_fpssmmInitCb(fp_GlobalData* gd, void*, bool success) {
  if (!success) {
    fp::fp_warnLine("fp", __LINE__, "FPSSMM Initialized with failure status");
    return;
  }
  FPSharedStreamMM& stream = gd->sharedStream;
  for (uint32_t suite : kCipherSuites) {
    stream.printfChunk(*fp_tlsCipherChunk(gd, suite), true, nullptr, nullptr, sslClientCipherTemplate,
                       tls_suiteToString(suite));
  }
  stream.printfChunk(stream.connectionClose, true, nullptr, nullptr, "%s", "Connection: close\r\n");
  stream.printfChunk(stream.connectionKeepAlive, true, nullptr, nullptr, "%s", "Connection: keep-alive\r\n");
  stream.printfChunk(stream.ftpResourceUnavailable, true, nullptr, nullptr, "%s",
                     "421 Resource Unavailable. Closing control connection.\r\n");
  stream.printfChunk(stream.ftpAbort, true, nullptr, nullptr, "%s", "ABOR\r\n");
}

}  // namespace duza
