// The shared stream: one stream of the C14 stream memory that holds the
// constant texts the connection engines insert into what they send (the
// "SSLClientCipher" header, "Connection:" headers, FTP replies). Each text
// is written once and referred to by its chunk [start, end) of the stream.
#pragma once

#include <cstdint>

namespace duza {

struct fp_GlobalData;

struct _fpssmm_list_s {
  _fpssmm_list_s* next;
  _fpssmm_list_s* prev;
  uint32_t start;
  uint32_t end;  // exclusive
};

struct _fpssmm_chunk_s {
  uint32_t start = 0;
  uint32_t end = 0;
};

// Creation and write completions: (global data, argument, success).
using fpssmm_callback = void (*)(fp_GlobalData* gd, void* argument, bool success);

inline constexpr uint32_t kFpTlsCipherSuites = 9;

class FPSharedStreamMM {
 public:
  static constexpr uint32_t kLongestText = 511;

  FPSharedStreamMM() = default;
  FPSharedStreamMM(const FPSharedStreamMM&) = delete;
  FPSharedStreamMM& operator=(const FPSharedStreamMM&) = delete;
  ~FPSharedStreamMM();

  // Sends the create-stream command on the global data's VI; `callback` tells
  // how it ended.
  void initialize(fp_GlobalData* gd, fpssmm_callback callback, void* argument);
  // The created stream's id, 0 when its creation failed.
  void createStreamCb(uint32_t id);

  // First fit over the free chunks; false when none fits.
  bool allocChunk(uint32_t size, _fpssmm_chunk_s& chunk);
  // False (nothing changes) unless `chunk` is exactly an allocated one.
  bool freeChunk(const _fpssmm_chunk_s& chunk);
  // Writes `length` bytes of `data` into `chunk` (allocated first with
  // `allocate`, else `length` must fit it); `freeData`: the completion
  // frees `data` (a block of the module heap).
  bool writeChunk(_fpssmm_chunk_s& chunk, bool allocate, bool freeData, fpssmm_callback callback, void* argument,
                  const void* data, uint32_t length);
  // Formats at most 511 characters and writes them; with `allocate` into a
  // chunk of exactly the text's length.
  bool printfChunk(_fpssmm_chunk_s& chunk, bool allocate, fpssmm_callback callback, void* argument, const char* format,
                   ...) __attribute__((format(printf, 6, 7)));

  const _fpssmm_list_s* freeList() const { return free_; }
  const _fpssmm_list_s* allocatedList() const { return allocated_; }

  fp_GlobalData* owner = nullptr;
  uint32_t streamId = 0;
  fpssmm_callback initCb = nullptr;
  void* initArg = nullptr;

  // The constant texts' chunks: one per TLS cipher suite (fp_tlsCipherChunk)
  // and the four of the HTTP and FTP engines.
  _fpssmm_chunk_s tlsCipherChunks[kFpTlsCipherSuites];
  _fpssmm_chunk_s connectionClose;
  _fpssmm_chunk_s connectionKeepAlive;
  _fpssmm_chunk_s ftpResourceUnavailable;
  _fpssmm_chunk_s ftpAbort;

 private:
  bool takeChunk(_fpssmm_chunk_s& chunk, bool allocate, uint32_t length);
  bool sendWrite(_fpssmm_chunk_s& chunk, bool allocated, const _fpssmm_chunk_s& before, const void* data,
                 uint32_t length, uint32_t registered, void* record);
  void flistInsert(_fpssmm_list_s* element);

  _fpssmm_list_s* allocated_ = nullptr;
  _fpssmm_list_s* free_ = nullptr;
};

// The chunk of a TLS cipher suite's "SSLClientCipher" header; null for a
// suite without one.
_fpssmm_chunk_s* fp_tlsCipherChunk(fp_GlobalData* gd, uint32_t suite);

// The fast path's creation callback: writes the constant texts.
void fp_fpssmmInitCb(fp_GlobalData* gd, void* argument, bool success);

// The header format, writable as the engines expect it.
extern char* sslClientCipherTemplate;

}  // namespace duza
