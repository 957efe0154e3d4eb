// The dump process of the slot-0 card.

#include "appmgr/dumpdisk.h"

#include <memory>

#include "appmgr/signals/dump_signals.h"
#include "board/dump_store.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// The result of one request; every request is at least 12 bytes (+8 the
// section), a write holds its whole chunk.
uint32_t serve(board::DumpStore& store, ose::SIGNAL* request, ose::SIGSELECT number) {
  uint32_t size = ose::sigsize(&request);
  // Tested before the section word at 8 is read.
  if (size < 12) return DUMP_BAD_REQUEST;
  uint32_t section = ose::get32(request, 8);
  switch (number) {
    case DUMP_OPEN_SIG_REQUEST: return store.open(section);
    case DUMP_CLOSE_SIG_REQUEST: return store.close(section);
    case DUMP_CLEAR_SIG_REQUEST: return store.clear(section);
    case DUMP_WRITE_SIG_REQUEST: {
      if (size < kDumpWriteData) return DUMP_BAD_REQUEST;
      uint32_t length = ose::get32(request, 12);
      // `size` is at least kDumpWriteData here, so the subtraction cannot wrap. A chunk of 512
      // bytes with a stated length of 513 is refused.
      if (length > size - kDumpWriteData) return DUMP_BAD_REQUEST;
      return store.write(section, reinterpret_cast<uint8_t*>(request) + kDumpWriteData, length);
    }
    default: return DUMP_BAD_REQUEST;
  }
}

void run(const std::string& root) {
  // One store for the life of the process, so its state carries over between requests such as
  // open, write and close.
  board::DumpStore store(root);
  for (;;) {
    ose::SIGNAL* request = ose::receive(ose::kAnySignal);
    ose::SIGSELECT number = ose::get32(request, 0);
    ose::PROCESS from = ose::sender(&request);
    ose::SIGNAL* reply;
    if (number == DUMP_SECTION_SIZE_SIG_REQUEST) {
      uint32_t sectors[kDumpSections];
      store.sizes(sectors);
      // One word per section behind an 8-byte head: section 0 at 8, section 1 at 12.
      reply = ose::alloc(8 + 4 * kDumpSections, DUMP_SECTION_SIZE_SIG_REPLY);
      ose::put32(reply, 4, 0);
      for (uint32_t i = 0; i < kDumpSections; ++i) ose::put32(reply, 8 + 4 * i, sectors[i]);
    } else if (number == DUMP_OPEN_SIG_REQUEST || number == DUMP_CLOSE_SIG_REQUEST ||
               number == DUMP_WRITE_SIG_REQUEST || number == DUMP_CLEAR_SIG_REQUEST) {
      // Each reply's number is its request's plus one, so the signal numbers must stay paired like
      // this.
      reply = ose::alloc(12, number + 1);
      ose::put32(reply, 4, 1);
      ose::put32(reply, 8, serve(store, request, number));
    } else {
      // Other signals are dropped without a reply.
      ose::free_buf(&request);
      continue;
    }
    // Only now, as a write takes its data straight from the request's buffer.
    ose::free_buf(&request);
    ose::send(&reply, from);
  }
}

}  // namespace

ose::PROCESS start_dumpdisk(const std::string& root) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "dumpDisk", [root] { run(root); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
