// The device server of a card.

#include "appmgr/ddal_server.h"

#include <strings.h>
#include <sys/epoll.h>

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "board/np_devices.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// A request as received: reads beyond its size give 0 and empty texts, so a
// short request is answered as one that names nothing.
class Request {
 public:
  // Keeps only a pointer to the signal, so it must not be used once the signal is freed.
  explicit Request(ose::SIGNAL* sig) : sig_(sig), size_(ose::sigsize(&sig)) {}
  // With a size of 10, the word at 6 is read and the one at 8 gives 0.
  uint32_t word(size_t off) const { return off + 4 <= size_ ? ose::get32(sig_, off) : 0; }
  std::string text(size_t off, size_t n) const {
    if (off >= size_) return {};
    // Cut to what the signal holds, so a text field that is only partly there is read up to the
    // signal's end.
    n = std::min(n, size_ - off);
    return std::string(reinterpret_cast<const char*>(sig_) + off, ose::text_length(sig_, off, n));
  }
  const uint8_t* bytes(size_t off) const { return reinterpret_cast<const uint8_t*>(sig_) + off; }
  size_t size() const { return size_; }

 private:
  ose::SIGNAL* sig_;
  size_t size_;
};

bool same_ignoring_case(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The names of the devices of `type` under `parent`, one a line.
std::string children(const std::string& type, const std::string& parent) {
  std::string names;
  // The slash keeps siblings apart: for a parent "a/1", "a/1/x" matches and "a/10/x" does not.
  // Deeper descendants such as "a/1/x/y" match too.
  const std::string prefix = parent + "/";
  for (uint32_t id : board::device_ids()) {
    const board::Device* d = board::device_by_id(id);
    if (!same_ignoring_case(type, d->type()) || strncasecmp(d->name(), prefix.c_str(), prefix.size()) != 0) continue;
    // Separators go between names only, so there is none at the end, and no match gives an empty
    // text.
    if (!names.empty()) names += '\n';
    names += d->name();
  }
  return names;
}

// The class decides what the first text means: a device's name, or a type when the devices of a
// type or the children of a parent are asked for. Whatever is not found gives an empty text.
std::string query(const Request& r) {
  std::string first = r.text(ddal_query::kFirst, kDdalNameBytes);
  // Looked up before the class is known; it is null when the text names no device, and the
  // branches that read it test for that.
  const board::Device* device = board::device_by_id(board::device_id(first));
  switch (int32_t(r.word(ddal_query::kClass))) {
    case DDAL_QUERY_DEVICE: {
      const std::string parent = r.text(ddal_query::kSecond, kDdalNameBytes);
      // Without a second text the answer is the device's type; with one, the first text is the
      // type and the second the parent.
      return parent.empty() ? (device ? device->type() : "") : children(first, parent);
    }
    case DDAL_QUERY_TYPE: {
      std::string names;
      for (uint32_t id : board::device_ids()) {
        const board::Device* d = board::device_by_id(id);
        if (!same_ignoring_case(first, d->type())) continue;
        // Separated by spaces here, but by newlines in `children`.
        if (!names.empty()) names += ' ';
        names += d->name();
      }
      return names;
    }
    case DDAL_QUERY_ATTRIBUTE: return device ? device->attribute(r.text(ddal_query::kSecond, kDdalNameBytes)) : "";
    default: return "";
  }
}

ose::SIGNAL* answer_query(const Request& r) {
  std::string result = query(r);
  // One byte more than the text, for its closing zero.
  ose::SIGNAL* reply = ose::alloc(ose::OSBUFSIZE(ddal_query::kResult + result.size() + 1), DDAL_QUERY_REPLY);
  // The transaction, key and user words go back unchanged, so the asker can match the reply to its
  // request.
  ose::put32(reply, ddal_query::kTransaction, r.word(ddal_query::kTransaction));
  ose::put32(reply, ddal_query::kKey, r.word(ddal_query::kKey));
  ose::put32(reply, ddal_query::kUser, r.word(ddal_query::kUser));
  ose::put_text(reply, ddal_query::kResult, result.size() + 1, result.c_str());
  return reply;
}

// An unknown name is answered too, with device 0 and server word 0.
ose::SIGNAL* answer_open(const Request& r, uint32_t* opens) {
  uint32_t device = board::device_id(r.text(ddal_open::kName, kDdalNameBytes));
  ose::SIGNAL* reply = ose::alloc(ddal_open::kReplyBytes, DDAL_OPEN_REPLY);
  ose::put32(reply, ddal_open::kHandle, r.word(ddal_open::kHandle));
  ose::put32(reply, ddal_open::kDevice, device);
  ose::put32(reply, ddal_open::kReplyKey, r.word(ddal_open::kKey));
  ose::put32(reply, ddal_open::kReplyUser, r.word(ddal_open::kUser));
  // A running number, not a count of open devices: the first successful open gets 1, the next 2. A
  // failed open uses none up and a close gives none back.
  ose::put32(reply, ddal_open::kServerWord, device ? ++*opens : 0);
  return reply;
}

ose::SIGNAL* answer_close(const Request& r) {
  ose::SIGNAL* reply = ose::alloc(ddal_close::kReplyBytes, DDAL_CLOSE_REPLY);
  ose::put32(reply, ddal_close::kHandle, r.word(ddal_close::kHandle));
  // Opens are not tracked, so this says only whether the device exists; closing the same device
  // twice gives 1 both times.
  ose::put32(reply, ddal_close::kStatus, board::device_by_id(r.word(ddal_close::kDevice)) ? 1 : 0);
  ose::put32(reply, ddal_close::kKey, r.word(ddal_close::kKey));
  ose::put32(reply, ddal_close::kUser, r.word(ddal_close::kUser));
  return reply;
}

ose::SIGNAL* answer_info(const Request& r) {
  uint32_t id = r.word(ddal_info::kDevice);
  const board::Device* device = board::device_by_id(id);
  ose::SIGNAL* reply = ose::alloc(ddal_info::kReplyBytes, DDAL_INFO_REPLY);
  // Clears all behind the signal number, so for an unknown device the info block goes out as
  // zeros.
  std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, ddal_info::kReplyBytes - 4);
  ose::put32(reply, ddal_info::kHandle, r.word(ddal_info::kHandle));
  ose::put32(reply, ddal_info::kStatus, device ? 1 : 0);
  ose::put32(reply, ddal_info::kKey, r.word(ddal_info::kKey));
  ose::put32(reply, ddal_info::kUser, r.word(ddal_info::kUser));
  // The device writes straight into the reply, so this has to stay after the clearing.
  if (device) device->info(id, reinterpret_cast<uint8_t*>(reply) + ddal_info::kBlock);
  return reply;
}

ose::SIGNAL* answer_ioctl(const Request& r) {
  const board::Device* device = board::device_by_id(r.word(ddal_ioctl::kDevice));
  uint32_t code = r.word(ddal_ioctl::kCode);
  uint32_t length = r.word(ddal_ioctl::kLength);
  // The size is tested first, as the subtraction is unsigned and would wrap for a short request.
  // With 8 bytes of data present, a stated length of 9 is refused.
  bool carried = r.size() >= ddal_ioctl::kData && length <= r.size() - ddal_ioctl::kData;
  std::vector<uint8_t> data;
  // The order matters: the device is called only when it exists and its input lies wholly inside
  // the signal.
  bool done = device && carried && device->control(code, r.bytes(ddal_ioctl::kData), length, &data);
  // Drops what a failed control may have left, so status 0 goes with length 0.
  if (!done) data.clear();
  ose::SIGNAL* reply = ose::alloc(ose::OSBUFSIZE(ddal_ioctl::kReplyHeaderBytes + data.size()), DDAL_IOCTL_REPLY);
  ose::put32(reply, 4, 0);
  ose::put32(reply, ddal_ioctl::kStatus, done ? 1 : 0);
  ose::put32(reply, ddal_ioctl::kReplyKey, r.word(ddal_ioctl::kKey));
  ose::put32(reply, ddal_ioctl::kReplyUser, r.word(ddal_ioctl::kUser));
  ose::put32(reply, ddal_ioctl::kReplyCode, code);
  ose::put32(reply, ddal_ioctl::kReplyLength, uint32_t(data.size()));
  if (!data.empty()) std::memcpy(reinterpret_cast<uint8_t*>(reply) + ddal_ioctl::kReplyData, data.data(), data.size());
  return reply;
}

// Unknown signals are freed without a reply. `opens` belongs to the caller and lasts from one
// request to the next.
void serve(ose::SIGNAL* sig, uint32_t* opens) {
  Request r(sig);
  ose::SIGNAL* reply = nullptr;
  switch (ose::get32(sig, 0)) {
    case DDAL_QUERY_REQUEST: reply = answer_query(r); break;
    case DDAL_OPEN_REQUEST: reply = answer_open(r, opens); break;
    case DDAL_CLOSE_REQUEST: reply = answer_close(r); break;
    case DDAL_INFO_REQUEST: reply = answer_info(r); break;
    case DDAL_IOCTL_REQUEST: reply = answer_ioctl(r); break;
    default: break;
  }
  // The sender has to be read before the signal is freed, and the reply built before that too,
  // since `r` reads from the signal.
  ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  if (reply) ose::send(&reply, from);
}

// Requests, and the NPs' interrupts as they become due.
[[noreturn]] void run(board::NpInterrupts* interrupts) {
  uint32_t opens = 0;
  for (;;) {
    if (interrupts) {
      // Waits for both sources at once; a plain receive would hold interrupts back until the next
      // request.
      const uint32_t events = ose::wait_fd(interrupts->fd(), EPOLLIN, ose::kAnySignal, ose::OS_NO_TIMEOUT);
      if (events & EPOLLIN) interrupts->deliver();
      // Woken by an interrupt alone: going on would block in the receive below. When both are due,
      // the interrupt is delivered first and the request then served.
      if (!(events & ose::OS_FD_SIGNAL)) continue;
    }
    serve(ose::receive(ose::kAnySignal), &opens);
  }
}

}  // namespace

// `interrupts` may be null, and the process then only serves requests. Otherwise it is used for as
// long as the process runs, so it must outlive it.
ose::PROCESS start_ddal(board::NpInterrupts* interrupts) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "ddal", [interrupts] { run(interrupts); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
