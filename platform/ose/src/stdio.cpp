// Buffered streams over the file library's descriptors.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files_flags.h"
#include "files_state.h"
#include "stdio_stream.h"

namespace ose {

using detail::fail;
using detail::g_library;
using detail::ProcessFiles;
using Buffering = FILE::Buffering;

namespace {

// The state of the stream's owner. A stream lives only as long as its
// owner's state, so it is there while the stream is.
ProcessFiles* owner_of(const FILE* f) { return g_library ? g_library->find(f->owner) : nullptr; }

// The owner's `streams` holds the stream. Each entry is a unique_ptr, so the pointer returned here
// stays good when the vector grows or shifts, until fclose takes the entry out.
FILE* make_stream(ProcessFiles& owner, int fd, int flags) {
  auto f = std::make_unique<FILE>();
  f->owner = current_process();
  f->fd = fd;
  f->flags = flags;
  owner.streams.push_back(std::move(f));
  return owner.streams.back().get();
}

// Sets the buffering from the descriptor once it is open, and makes the
// buffer `buffer`.
void prepare(FILE* f, std::unique_ptr<char[]>* buffer) {
  // A mode that set_buffering or an earlier transfer chose is kept. If the descriptor can't be
  // found, the mode stays undecided and the next transfer tries again.
  if (f->buffering == Buffering::undecided) {
    ProcessFiles* owner = owner_of(f);
    std::shared_ptr<detail::OpenFile> file = owner ? detail::descriptor(*owner, f->fd) : nullptr;
    // This test comes before the terminal test, so standard error is unbuffered on a terminal too.
    if (f->standard == 2) {
      f->buffering = Buffering::none;
    } else if (file) {
      f->buffering = file->is_terminal() ? Buffering::line : Buffering::full;
    }
  }
  // An unbuffered stream gets a buffer as well: fgetc, fgets and short freads go through refill,
  // which reads into it.
  if (!*buffer) *buffer = std::make_unique<char[]>(kStreamBuffer);
}

// Writes `n` bytes through the stream's descriptor: the count written, less
// than `n` after an error (which marks the stream).
size_t write_all(FILE* f, const char* bytes, size_t n) {
  size_t done = 0;
  // The descriptor may take fewer bytes than it is offered, so the loop goes on from `done`: if
  // 4096 of 10000 bytes go out, the next pass offers the other 5904.
  while (done < n) {
    ProcessFiles* owner = owner_of(f);
    ssize_t count = owner ? detail::write_descriptor(*owner, f->fd, bytes + done, n - done) : fail(BSD_EBADF);
    // A count of 0 is treated as an error too, since retrying without progress could loop for
    // ever.
    if (count <= 0) {
      f->error = true;
      break;
    }
    done += static_cast<size_t>(count);
  }
  return done;
}

// Writes out the buffer. What an error leaves unwritten is dropped.
bool flush_writes(FILE* f) {
  // The length is cleared before the write, so a later flush doesn't send the same bytes again.
  // With nothing pending, write_all never touches the buffer, which may not exist yet, and the
  // result is true.
  size_t pending = std::exchange(f->write_len, 0);
  return write_all(f, f->write_buffer.get(), pending) == pending;
}

// Writes out every line-buffered stream of `owner` (before reading a terminal).
void flush_line_streams(PROCESS owner_pid) {
  ProcessFiles* owner = g_library->find(owner_pid);
  if (owner == nullptr) return;
  // The streams are collected first and written afterwards, so no write runs while
  // `owner->streams` is being walked. A failed write marks its own stream and doesn't stop the
  // read that asked for the flush.
  std::vector<FILE*> pending;
  for (const auto& stream : owner->streams) {
    if (stream->buffering == Buffering::line && stream->write_len > 0) pending.push_back(stream.get());
  }
  for (FILE* stream : pending) flush_writes(stream);
}

// `read_pos` never passes `read_end`, so this can't wrap below zero. 0 means that the buffer must
// be refilled.
size_t read_ahead(const FILE* f) { return f->read_end - f->read_pos; }

// Forgets the bytes read ahead from a volume file, moving its offset back to
// the first of them, so that a write goes where the reader is. A device
// cannot move back: they stay to be read.
void drop_read_ahead(FILE* f) {
  ProcessFiles* owner = owner_of(f);
  off_t unread = static_cast<off_t>(read_ahead(f));
  // A seek that fails, as on a device, is an expected outcome here, so its errno is hidden from
  // the caller.
  int caller_errno = errno;
  // With 4096 bytes read and 100 of them taken, 3996 are unread, and seeking by -3996 puts the
  // descriptor at 100, where the reader is.
  if (unread == 0 || (owner && detail::seek_descriptor(*owner, f->fd, -unread, SEEK_CUR) >= 0)) {
    f->read_pos = f->read_end = 0;
  }
  errno = caller_errno;
}

// Readies a stream for output: bytes read ahead are given back first, while the offset can still
// be corrected, since the write moves it.
bool begin_write(FILE* f) {
  if (!detail::can_write(f->flags)) {
    f->error = true;
    errno = BSD_EBADF;
    return false;
  }
  if (read_ahead(f) > 0) drop_read_ahead(f);
  prepare(f, &f->write_buffer);
  return true;
}

bool begin_read(FILE* f) {
  if (!detail::can_read(f->flags)) {
    f->error = true;
    errno = BSD_EBADF;
    return false;
  }
  prepare(f, &f->read_buffer);
  // Pending output goes out before any input, so that a read of the same file starts after those
  // bytes. If that fails, the read is not attempted.
  return f->write_len == 0 || flush_writes(f);
}

// Reads up to `n` bytes from the stream's descriptor into `into`: the count,
// 0 at the end of input (which stays until clearerr), -1 on an error.
ssize_t read_through(FILE* f, char* into, size_t n) {
  if (f->eof) return 0;
  // A prompt without a line feed may still be waiting in a line-buffered output stream; it has to
  // show before the read blocks for the answer.
  if (f->buffering == Buffering::line) flush_line_streams(f->owner);
  ProcessFiles* owner = owner_of(f);
  ssize_t count = owner ? detail::read_descriptor(*owner, f->fd, into, n) : fail(BSD_EBADF);
  if (count == 0) f->eof = true;
  if (count < 0) f->error = true;
  return count;
}

// Refills the empty buffer: as read_through.
ssize_t refill(FILE* f) {
  // Call this only when read_ahead is 0, since the read overwrites the buffer from its start. On
  // an error or at the end both positions become 0, so no old bytes are offered again.
  ssize_t count = read_through(f, f->read_buffer.get(), kStreamBuffer);
  f->read_pos = 0;
  f->read_end = count > 0 ? static_cast<size_t>(count) : 0;
  return count;
}

// Makes the calling process's own stream on first use and remembers it in `standard`; `which`
// serves as the descriptor number too. fclose empties the slot, and the next call then makes a new
// stream.
FILE* standard_stream(int which) {
  ProcessFiles* self = detail::caller_files();
  if (self == nullptr) return nullptr;
  if (self->standard[which] == nullptr) {
    FILE* f = make_stream(*self, which, which == 0 ? EFS_O_RDONLY : EFS_O_WRONLY);
    f->standard = which;
    self->standard[which] = f;
  }
  return self->standard[which];
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
  // The mode is parsed before the open, so a bad mode touches no file. The stream keeps just the
  // access and append bits of these flags.
  int flags = detail::stream_open_flags(mode);
  if (flags < 0) return detail::fail_null<FILE>(BSD_EINVAL);
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  // The caller's state is there: open made it.
  return make_stream(g_library->state(current_process()), fd, flags & (detail::kAccessMask | EFS_O_APPEND));
}

FILE* fdopen(int fd, const char* mode) {
  ProcessFiles* self = detail::caller_files();
  if (self == nullptr) return nullptr;
  int flags = detail::stream_open_flags(mode);
  if (flags < 0) return detail::fail_null<FILE>(BSD_EINVAL);
  std::shared_ptr<detail::OpenFile> file = detail::descriptor(*self, fd);
  if (!file) return nullptr;
  // The mode may ask for less than the descriptor allows, but not more: reading through a
  // read-write descriptor is fine, through a write-only one it is EINVAL. On a failure the
  // descriptor stays open and remains the caller's.
  if ((detail::can_read(flags) && !detail::can_read(file->flags())) ||
      (detail::can_write(flags) && !detail::can_write(file->flags()))) {
    return detail::fail_null<FILE>(BSD_EINVAL);
  }
  if ((flags & EFS_O_APPEND) && file->set_append() != 0) return nullptr;
  return make_stream(*self, fd, flags & (detail::kAccessMask | EFS_O_APPEND));
}

int fclose(FILE* f) {
  if (f == nullptr) return fail(BSD_EINVAL);
  // The flush needs the descriptor, so it comes before the close. Its failure only changes the
  // result: the stream is still removed and its descriptor closed.
  bool ok = flush_writes(f);
  ProcessFiles* owner = owner_of(f);
  if (owner == nullptr) return fail(BSD_EBADF);
  auto& streams = owner->streams;
  auto it = std::find_if(streams.begin(), streams.end(), [f](const auto& s) { return s.get() == f; });
  if (it == streams.end()) return fail(BSD_EBADF);
  // Ownership moves to this local before the entry is erased, so `f` can still be read below; the
  // stream is freed on return.
  std::unique_ptr<FILE> stream = std::move(*it);
  streams.erase(it);
  if (f->standard >= 0 && owner->standard[f->standard] == f) owner->standard[f->standard] = nullptr;
  if (detail::close_descriptor(*owner, f->fd) != 0) ok = false;
  return ok ? 0 : EOF;
}

size_t fread(void* buf, size_t size, size_t count, FILE* f) {
  size_t total;
  if (f == nullptr || __builtin_mul_overflow(size, count, &total)) {
    errno = BSD_EINVAL;
    return 0;
  }
  // Leaving here when `total` is 0 also keeps a `size` of 0 away from the division at the end.
  if (total == 0 || !begin_read(f)) return 0;
  char* out = static_cast<char*>(buf);
  size_t done = 0;
  while (done < total) {
    if (size_t available = read_ahead(f)) {
      size_t take = std::min(available, total - done);
      std::memcpy(out + done, f->read_buffer.get() + f->read_pos, take);
      f->read_pos += take;
      done += take;
    } else if (total - done >= kStreamBuffer) {
      // The buffer is empty here, so a large remainder can go straight into the caller's memory
      // without a copy and still be in order.
      ssize_t got = read_through(f, out + done, total - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    } else if (refill(f) <= 0) {
      break;
    }
  }
  // Only whole items count: 10 bytes read with a size of 4 give 2, though the 2 odd bytes have
  // been consumed as well.
  return done / size;
}

size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
  size_t total;
  if (f == nullptr || __builtin_mul_overflow(size, count, &total)) {
    errno = BSD_EINVAL;
    return 0;
  }
  if (total == 0 || !begin_write(f)) return 0;
  const char* in = static_cast<const char*>(buf);
  if (f->buffering == Buffering::none) return flush_writes(f) ? write_all(f, in, total) / size : 0;

  size_t done = 0;      // bytes of this call taken
  size_t buffered = 0;  // of those, the bytes still in the buffer
  while (done < total) {
    // Large output skips the buffer only while the buffer is empty; otherwise it would overtake
    // the bytes waiting there.
    if (f->write_len == 0 && total - done >= kStreamBuffer) {
      done += write_all(f, in + done, total - done);
      if (done < total) return done / size;
      break;
    }
    size_t take = std::min(kStreamBuffer - f->write_len, total - done);
    std::memcpy(f->write_buffer.get() + f->write_len, in + done, take);
    f->write_len += take;
    done += take;
    buffered += take;
    if (f->write_len == kStreamBuffer) {
      // A failed flush drops the buffer, so this call's bytes in it are not reported as written,
      // even if some got out before the error.
      if (!flush_writes(f)) return (done - buffered) / size;
      buffered = 0;
    }
  }
  // A line feed anywhere in the data sends the whole buffer, so "a\nb" goes out with its "b". For
  // the count after a failure, suppose a 4096-byte buffer holding 4000: a call of 4100 bytes first
  // fills and flushes 96, then buffers 4004, and a failure here reports 96 bytes.
  if (f->buffering == Buffering::line && std::memchr(in, '\n', total) != nullptr && !flush_writes(f)) {
    return (done - buffered) / size;
  }
  return count;
}

char* fgets(char* buf, int n, FILE* f) {
  if (buf == nullptr || f == nullptr || n < 1) return detail::fail_null<char>(BSD_EINVAL);
  // There is room for the terminator only, so nothing is read and the end of input isn't noticed.
  if (n == 1) {
    buf[0] = '\0';
    return buf;
  }
  if (!begin_read(f)) return nullptr;
  size_t limit = static_cast<size_t>(n) - 1;
  size_t got = 0;
  while (got < limit) {
    if (read_ahead(f) == 0) {
      ssize_t filled = refill(f);
      // An error gives null even when part of a line was copied. The end of input gives null only
      // if nothing was; otherwise the partial line is returned.
      if (filled < 0 || (filled == 0 && got == 0)) return nullptr;
      if (filled == 0) break;
    }
    const char* start = f->read_buffer.get() + f->read_pos;
    size_t take = std::min(read_ahead(f), limit - got);
    const char* line_end = static_cast<const char*>(std::memchr(start, '\n', take));
    // The line feed is copied too. With n = 5 and "hello\n" waiting, the limit of 4 gives "hell",
    // and "o\n" is left for the next call.
    if (line_end) take = static_cast<size_t>(line_end - start) + 1;
    std::memcpy(buf + got, start, take);
    f->read_pos += take;
    got += take;
    if (line_end) break;
  }
  buf[got] = '\0';
  return buf;
}

int fputs(const char* s, FILE* f) {
  if (s == nullptr) return fail(BSD_EINVAL);
  size_t length = std::strlen(s);
  // With items of one byte the count is in bytes. An empty string succeeds, as 0 equals 0.
  return fwrite(s, 1, length, f) == length ? 1 : EOF;
}

int fgetc(FILE* f) {
  if (f == nullptr) return fail(BSD_EINVAL);
  if (!begin_read(f)) return EOF;
  if (read_ahead(f) == 0 && refill(f) <= 0) return EOF;
  // The cast keeps a byte of 0xFF at 255, apart from the negative EOF.
  return static_cast<unsigned char>(f->read_buffer[f->read_pos++]);
}

int fputc(int c, FILE* f) {
  unsigned char byte = static_cast<unsigned char>(c);
  return fwrite(&byte, 1, 1, f) == 1 ? byte : EOF;
}

int fflush(FILE* f) {
  if (f == nullptr) {
    ProcessFiles* self = detail::caller_files();
    if (self == nullptr) return EOF;
    std::vector<FILE*> all;
    for (const auto& stream : self->streams) all.push_back(stream.get());
    bool ok = true;
    // The call stands to the left of `&&`, so the remaining streams are flushed even after one has
    // failed.
    for (FILE* stream : all) ok = fflush(stream) == 0 && ok;
    return ok ? 0 : EOF;
  }
  bool ok = flush_writes(f);
  drop_read_ahead(f);
  return ok ? 0 : EOF;
}

int fseek(FILE* f, long offset, int whence) {
  if (f == nullptr) return fail(BSD_EINVAL);
  // Pending bytes belong at the old offset, so they are written before it moves.
  if (!flush_writes(f)) return -1;
  ProcessFiles* owner = owner_of(f);
  if (owner == nullptr) return fail(BSD_EBADF);
  off_t target = offset;
  // The descriptor is ahead of the reader by the unread bytes. At 4096 with 3996 unread, a move of
  // 10 becomes -3986 and lands on 110, which is 10 past the reader's 100.
  if (whence == SEEK_CUR) target -= static_cast<off_t>(read_ahead(f));
  if (detail::seek_descriptor(*owner, f->fd, target, whence) < 0) return -1;
  // This happens only after the seek has succeeded; a failed one leaves the bytes read ahead and
  // the end mark as they were.
  f->read_pos = f->read_end = 0;
  f->eof = false;
  return 0;
}

long ftell(FILE* f) {
  if (f == nullptr) return fail(BSD_EINVAL);
  if (!flush_writes(f)) return -1;
  ProcessFiles* owner = owner_of(f);
  if (owner == nullptr) return fail(BSD_EBADF);
  off_t position = detail::seek_descriptor(*owner, f->fd, 0, SEEK_CUR);
  // After the flush the offset includes what was written; taking off the unread bytes gives the
  // reader's place, such as 4096 - 3996 = 100.
  return position < 0 ? -1 : static_cast<long>(position - static_cast<off_t>(read_ahead(f)));
}

int feof(FILE* f) { return f && f->eof ? 1 : 0; }

int ferror(FILE* f) { return f && f->error ? 1 : 0; }

void clearerr(FILE* f) {
  if (f) f->eof = f->error = false;
}

int fileno(FILE* f) { return f ? f->fd : fail(BSD_EINVAL); }

int set_buffering(FILE* f, int mode) {
  if (f == nullptr || (mode != _IOFBF && mode != _IOLBF && mode != _IONBF)) return fail(BSD_EINVAL);
  // What was buffered under the old mode goes out first; if that fails, the mode doesn't change.
  if (!flush_writes(f)) return EOF;
  f->buffering = mode == _IOFBF ? Buffering::full : mode == _IOLBF ? Buffering::line : Buffering::none;
  return 0;
}

FILE* stdin_stream() { return standard_stream(0); }
FILE* stdout_stream() { return standard_stream(1); }
FILE* stderr_stream() { return standard_stream(2); }

namespace detail {

void close_streams(PROCESS pid) {
  for (;;) {
    // The state is looked up afresh on each pass. fclose takes the last entry out even when its
    // flush or close fails, so the list shrinks until it is empty.
    ProcessFiles* files = g_library ? g_library->find(pid) : nullptr;
    if (files == nullptr || files->streams.empty()) return;
    fclose(files->streams.back().get());
  }
}

}  // namespace detail

}  // namespace ose
