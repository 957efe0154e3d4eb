// The TFTP client's table: the names of a transfer, its process and
// context, and the lines between the transfer process and the user.

#include "oselib/tftp/tftp_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/tftp/tftp_client.h"
#include "oselib/tftpd/tftpd_names.h"
#include "utils/fileutil.h"
#include "utils/kalloc.h"
#include "utils/process_variables.h"
#include "utils/text.h"

namespace oselib::tftp {

namespace {

using cairn::cairn_err;

// Turns a management row into a running file transfer and carries the session's text back to the
// user. create_imp checks the row, derives both file names and fills a context, which start copies
// to the heap and gives to a new session process. Lines from that process travel the other way:
// sendPushMessage finds the context through the calling process and signals the main process, and
// pushMessage hands a line to the agent. A transfer's record outlives its interruption and is
// freed only by ended.
constexpr size_t kMaxName = 99;
constexpr ose::OSADDRESS kSessionStack = 4000;
constexpr ose::OSPRIORITY kPriority = 20;
constexpr size_t kLineBytes = 1000;

// The base name of `path`; none for a path without one ("/x", "dir/").
std::optional<std::string> base_name(const std::string& path) {
  const char* base = utils::extract_file(path.c_str());
  if (!base || !*base) return std::nullopt;
  return std::string(base);
}

bool ends_with_slash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// `name` as it stands, or completed with the base name of `source` when it
// names a directory (it ends with "/", or it is empty).
std::optional<std::string> completed(const std::string& name, const std::string& source) {
  // With a source whose base name is "b.bin", "up/" becomes "up/b.bin" and an empty name becomes
  // "b.bin"; a source without a base name gives none, which fails the whole transfer.
  if (!name.empty() && !ends_with_slash(name)) return name;
  const std::optional<std::string> base = base_name(source);
  if (!base) return std::nullopt;
  return name + *base;
}

void copy_text(char (&to)[100], const std::string& from) {
  // Longer text is cut to 99 characters to leave room for the NUL; file names were already held to
  // that length by tftp_transfer_names.
  const size_t n = std::min(from.size(), sizeof to - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

std::optional<TftpNames> tftp_transfer_names(uint32_t direction, const std::string& source,
                                             const std::optional<std::string>& destination, bool dist_usable) {
  const std::string directory =
      std::string(dist_usable ? tftpd::kTftpdDirectory : tftpd::kTftpdFallbackDirectory) + "/";
  const bool given = destination && !destination->empty();
  std::optional<std::string> local, remote;
  if (direction == kTftpGet) {
    remote = source;
    // With the dist directory usable, a get of "img/a.bin" to "new/" is stored as
    // "/ftl0/dist/new/a.bin", and without a destination as "/ftl0/dist/a.bin".
    local = completed(!given                        ? directory
                      : destination->front() == '/' ? *destination
                                                    : directory + *destination,
                      source);
  } else if (direction == kTftpPut) {
    local = source.empty() || source.front() == '/' ? source : directory + source;
    // The peer's name gets no local directory in front: without a destination it is the source's
    // base name alone.
    remote = completed(given ? *destination : "", source);
  }
  // A direction that is neither get nor put has set no name and fails here too. Names over 99
  // characters are refused because copy_text would silently shorten them to a different file.
  if (!local || !remote || local->size() > kMaxName || remote->size() > kMaxName) return std::nullopt;
  return TftpNames{*local, *remote};
}

// --- The transfers

TftpTransfers::Transfer* TftpTransfers::find(ose::PROCESS pid) {
  // The pointer goes into the vector's storage, so it holds only until the next push_back or
  // erase.
  const auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& x) { return x.pid == pid; });
  return t == transfers_.end() ? nullptr : &*t;
}

bool TftpTransfers::start(const TftpContext& context) {
  // Both buffers are obtained before the process is created, so running out of memory leaves no
  // process to undo.
  auto* kept = static_cast<TftpContext*>(loadmod::calloc(1, sizeof(TftpContext)));
  ose::SIGNAL* died = utils::kalloc(kTftpSignalBytes, TFTP_SESSION_DIED);
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS pid = kept && died
                               ? ose::create_process(ose::OS_PRI_PROC, "tftp_client_session", tftp_session,
                                                     kSessionStack, kPriority, 0, ose::get_bid(self), nullptr, 0, 0)
                               : 0;
  if (!pid) {
    loadmod::free(kept);
    if (died) ose::free_buf(&died);
    return false;
  }
  *kept = context;
  // The process is still stopped here. The death notice, context, variables and list entry must
  // all be in place before ose::start, since the session may run and end at once.
  ose::attach(&died, pid);
  tftp_set_context(pid, kept);
  for (const char* name : {"VAZI_SUBSCRIBER", "VAZI_REALM", "OSE_TFTP_PORT"})
    utils::copy_process_variable(self, pid, name);
  transfers_.push_back({pid, kept, false});
  ose::start(pid);
  return true;
}

const TftpContext* TftpTransfers::running(ose::PROCESS pid) const {
  const auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& x) { return x.pid == pid; });
  // An interrupted transfer answers null although its record is still listed.
  return t == transfers_.end() || t->interrupted ? nullptr : t->context;
}

void TftpTransfers::interrupt(ose::PROCESS pid) {
  Transfer* t = find(pid);
  // A repeated call does nothing, so the kill and the unlink happen once.
  if (!t || t->interrupted) return;
  t->interrupted = true;
  // The kill precedes the unlink so that the session cannot go on writing the file.
  if (!(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL))) ose::kill_proc(pid);
  // A download cut short leaves no part of the file, as a failed one.
  if (t->context->direction == kTftpGet) ose::unlink(t->context->first);
}

bool TftpTransfers::ended(ose::PROCESS pid) {
  Transfer* t = find(pid);
  if (!t) return false;
  // The session process was given this same context, so call this only once it is gone; pointers
  // obtained from running() dangle afterwards.
  loadmod::free(t->context);
  transfers_.erase(transfers_.begin() + (t - transfers_.data()));
  return true;
}

// --- The table

cairn_err TftpTable::create_imp() {
  bool complete = true;
  // The loop goes on after a missing field so that one answer flags them all.
  for (unsigned fx : {host_fx, direction_fx, source_fx}) {
    if (isPresent(fx)) continue;
    flagField(fx);
    complete = false;
  }
  if (isPresent(direction_fx) && direction != kTftpGet && direction != kTftpPut) {
    flagField(direction_fx);
    complete = false;
  }
  if (!complete) return cairn::CAIRN_INVALID_FIELD;
  const std::optional<std::string> to = isPresent(destination_fx) ? std::optional(destination) : std::nullopt;
  const std::optional<TftpNames> names = tftp_transfer_names(direction, source, to, dist_usable_);
  if (!names) return cairn::CAIRN_CMD_FAILED;

  TftpContext context{};
  context.direction = direction;
  context.agent = agent()->handle();
  context.requester = currentRequest_ ? ose::get32(currentRequest_, cairn::kEnvWord) : 0;
  copy_text(context.host, utils::ipAddrToChar(host));
  const bool get = direction == kTftpGet;
  // The first name is the one written to and the second the one read from; interrupt relies on
  // this when it unlinks a download.
  copy_text(context.first, get ? names->local : names->remote);
  copy_text(context.second, get ? names->remote : names->local);
  context.binary = !isPresent(binary_fx) || binary;
  context.output = !isPresent(output_fx) || output;
  context.blockSize = isPresent(block_size_fx) ? block_size : kTftpDefaultBlockSize;
  if (!transfers_.start(context)) return cairn::CAIRN_CMD_FAILED;
  return cairn::CAIRN_APP_MESSAGES;
}

void TftpTable::sendPushMessage(const char* text, uint32_t result) {
  const TftpContext* context = tftp_get_context();
  const auto main = ose::PROCESS(tftp_get_tftp_main_pid());
  if (!context || !main) return;
  // One byte stays free for the NUL, which the memset below supplies.
  constexpr size_t kPiece = push_line::kTextBytes - 1;
  size_t left = std::strlen(text);
  // The body runs at least once, so an empty text still delivers its result.
  do {
    const size_t n = std::min(left, kPiece);
    ose::SIGNAL* line = utils::kalloc(kTftpSignalBytes, TFTP_PUSH_LINE);
    if (!line) return;
    auto* bytes = reinterpret_cast<uint8_t*>(line);
    std::memset(bytes + 4, 0, kTftpSignalBytes - 4);
    ose::put32(line, push_line::kAgent, context->agent);
    ose::put32(line, push_line::kRequester, context->requester);
    std::memcpy(bytes + push_line::kText, text, n);
    text += n;
    left -= n;
    // Only the last piece carries the line's result: a final one ends the
    // user's output.
    ose::put32(line, push_line::kResult, left ? uint32_t(cairn::CAIRN_APP_MESSAGES) : result);
    // Sending gives the buffer away, hence a new one for each piece.
    ose::send(&line, main);
  } while (left);
}

cairn_err TftpTable::pushMessage(uint32_t agent, ose::PROCESS requester, const char* text, uint32_t result) {
  return cairn::em_appPushMessage(agent, requester, text, cairn_err(result), 0);
}

void tftpPushMessage_c(const char* format, ...) {
  char line[kLineBytes];
  va_list args;
  va_start(args, format);
  // Output beyond 999 characters is cut, still ended with a NUL.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TftpTable::sendPushMessage(line, cairn::CAIRN_APP_MESSAGES);
}

}  // namespace oselib::tftp
