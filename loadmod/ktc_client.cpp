// The schema-file service's client.

#include <cstring>

#include "ktc_state.h"
#include "loadmod/ktc.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"
#include "utils/receive_own.h"

namespace loadmod {

// Reads schema documents from a control process by exchanging signals with it. Opening finds the
// process by name, attaches to it and keeps process, attach and attach signal in the slot of the
// returned descriptor; the other calls start from that slot. Each wait for an answer also accepts
// the attach signal, so a dying server ends the call instead of blocking it. A failing call
// returns -1 and leaves the reason here; a successful one sets this to 0.
int ktc_error = 0;

namespace {

// Limits the search for the control process, the one wait with a time limit. Later waits end with
// an answer or with the server's death.
constexpr ose::OSTIME kHuntWait = 5000;
constexpr ose::OSBUFSIZE kWatchBytes = 16;

// A descriptor of the module: the control process that serves it, and the
// attach on it (with the attach signal, which alone says that it died).
struct ClientSlot {
  // 0 marks a free slot; slot_of tests this member.
  ose::PROCESS server = 0;
  ose::OSATTREF attach = 0;
  ose::SIGNAL* watch = nullptr;
};
ClientSlot g_slots[KTC_DESCRIPTORS];

int fail(int error) {
  ktc_error = error;
  return -1;
}

ClientSlot* slot_of(int descriptor) {
  if (descriptor < 0 || descriptor >= int(KTC_DESCRIPTORS) || !g_slots[descriptor].server) return nullptr;
  return &g_slots[descriptor];
}

ose::SIGNAL* new_request(ose::SIGSELECT number) { return utils::bkalloc(KTC_REQUEST_BYTES, number); }

// Sends `request` to `server` and waits for its answer numbered `reply`, or
// for `watch` (the attach signal on the server): null then.
ose::SIGNAL* ask(ose::PROCESS server, ose::SIGNAL* watch, ose::SIGNAL* request, ose::SIGSELECT reply) {
  const ose::SIGSELECT selection[] = {2, reply, VAZI_CONTROL_DIED};
  ose::send(&request, server);
  // The attach signal is recognised by its address, not its number, because attaches for other
  // descriptors use the same number.
  ose::SIGNAL* answer = utils::receive_own(selection, server, ose::OS_NO_TIMEOUT,
                                           [&](ose::SIGNAL* s) { return s == watch || ose::get32(s, 0) == reply; });
  if (answer != watch) return answer;
  // The attach is used up once its signal has arrived, so after a null result the caller must
  // neither detach nor touch `watch` again.
  ose::free_buf(&answer);
  return nullptr;
}

// The control process of that name, or 0 when it is not found in time.
ose::PROCESS find_control(const char* control) {
  ose::SIGNAL* hunt = utils::kalloc(KTC_REQUEST_BYTES, KTC_CONTROL_FOUND);
  if (!hunt) return 0;
  const ose::SIGNAL* mine = hunt;
  ose::hunt(control, 0, nullptr, &hunt);
  const ose::SIGSELECT selection[] = {1, KTC_CONTROL_FOUND};
  // Compared by address, so a late answer to an earlier hunt, which has the same number, is not
  // taken for this one.
  ose::SIGNAL* found = utils::receive_own(selection, 0, kHuntWait, [mine](ose::SIGNAL* s) { return s == mine; });
  if (!found) return 0;
  ose::PROCESS server = ose::sender(&found);
  ose::free_buf(&found);
  return server;
}

// Only clears the slot; an attach that is still active must be detached first.
void forget(ClientSlot* slot) { *slot = ClientSlot{}; }

// The status of an answer (one too short to hold it counts as no buffer).
uint32_t status_of(ose::SIGNAL** answer) {
  return ose::sigsize(answer) >= KTC_OFF_STATUS + 4 ? ose::get32(*answer, KTC_OFF_STATUS) : KTC_NO_BUFFER;
}

int done(int result) {
  ktc_error = 0;
  return result;
}

}  // namespace

void ktc_forget_client_descriptors() {
  for (ClientSlot& slot : g_slots) slot = ClientSlot{};
}

int ktc_open(const char* control, const char* document) {
  if (!control || !document) return fail(KTC_ERR_NOT_FOUND);
  if (std::strlen(document) > KTC_NAME_CHARS) return fail(KTC_ERR_NAME_TOO_LONG);
  ose::PROCESS server = find_control(control);
  if (!server) return fail(KTC_ERR_NOT_FOUND);
  // Both signals are obtained before attaching, so running out of buffers needs no detach.
  ose::SIGNAL* watch = utils::kalloc(kWatchBytes, VAZI_CONTROL_DIED);
  ose::SIGNAL* request = watch ? new_request(KTC_OPEN_REQUEST) : nullptr;
  if (!request) {
    if (watch) ose::free_buf(&watch);
    return fail(KTC_NO_BUFFER);
  }
  // attach takes the signal and clears the pointer given to it. `watch` keeps the address for
  // later comparison, but the buffer is not this code's until it is received back.
  ose::SIGNAL* held = watch;
  ose::OSATTREF attach = ose::attach(&held, server);
  ose::put_text(request, KTC_OFF_NAME, KTC_NAME_CHARS + 1, document);
  ose::SIGNAL* answer = ask(server, watch, request, KTC_OPEN_REPLY);
  if (!answer) return fail(KTC_ERR_NOT_FOUND);
  uint32_t status = status_of(&answer);
  uint32_t descriptor = ose::sigsize(&answer) >= KTC_OFF_DESCRIPTOR + 4 ? ose::get32(answer, KTC_OFF_DESCRIPTOR) : 0;
  ose::free_buf(&answer);
  // The number comes from another process and is about to index g_slots, so one outside the table
  // becomes an error, and the attach is undone below.
  if (status == KTC_DONE && descriptor >= KTC_DESCRIPTORS) status = KTC_BAD_DESCRIPTOR;
  if (status != KTC_DONE) {
    ose::detach(&attach);
    return fail(int(status));
  }
  // Two control processes can hand out the same number; the newer opening
  // takes the descriptor.
  ClientSlot& slot = g_slots[descriptor];
  // Removes the watch on the earlier server; otherwise its death signal would arrive with no slot
  // that knows it.
  if (slot.attach) ose::detach(&slot.attach);
  slot = ClientSlot{server, attach, watch};
  return done(int(descriptor));
}

int ktc_read(int descriptor, void* buffer, uint32_t bytes) {
  ClientSlot* slot = slot_of(descriptor);
  if (!slot) return fail(KTC_ERR_NOT_OPEN);
  if (!buffer && bytes) return fail(KTC_NO_BUFFER);
  ose::SIGNAL* request = new_request(KTC_READ_REQUEST);
  if (!request) return fail(KTC_NO_BUFFER);
  ose::put32(request, KTC_OFF_DESCRIPTOR, uint32_t(descriptor));
  ose::put32(request, KTC_OFF_VALUE, bytes);
  ose::PROCESS server = slot->server;
  // One request brings a series of data signals; the server continues by itself until the flag in
  // a signal says there are no more.
  ose::send(&request, server);
  const ose::SIGSELECT selection[] = {2, KTC_DATA, VAZI_CONTROL_DIED};
  uint32_t copied = 0;
  for (;;) {
    ose::SIGNAL* data = utils::receive_own(selection, server, ose::OS_NO_TIMEOUT, [slot](ose::SIGNAL* s) {
      return s == slot->watch || ose::get32(s, 0) == KTC_DATA;
    });
    if (data == slot->watch) {
      ose::free_buf(&data);
      forget(slot);
      return fail(KTC_ERR_CONTROL_DIED);
    }
    uint32_t status = status_of(&data);
    size_t size = ose::sigsize(&data);
    if (status != KTC_DONE || size < KTC_DATA_OFF_TEXT) {
      ose::free_buf(&data);
      // An error part way fails the whole call, although earlier bytes may already be in the
      // buffer.
      return fail(int(status != KTC_DONE ? status : KTC_NO_BUFFER));
    }
    uint32_t count = ose::get32(data, KTC_DATA_OFF_COUNT);
    // The count is cut to what the signal really holds, then to the room left in the buffer. With
    // 40 text bytes, a count of 60 becomes 40; with 100 bytes asked and 70 copied, it becomes 30.
    if (count > size - KTC_DATA_OFF_TEXT) count = uint32_t(size - KTC_DATA_OFF_TEXT);
    if (count > bytes - copied) count = bytes - copied;
    std::memcpy(static_cast<uint8_t*>(buffer) + copied, reinterpret_cast<uint8_t*>(data) + KTC_DATA_OFF_TEXT, count);
    copied += count;
    bool more = ose::get32(data, KTC_DATA_OFF_MORE) != 0;
    ose::free_buf(&data);
    // The result can be less than was asked when the text ends first, and is 0 at its end.
    if (!more) return done(int(copied));
  }
}

int ktc_seek(int descriptor, int offset) {
  // The offset is sent unsigned, where -1 would become 4294967295 and move to the end of the text.
  if (offset < 0) return fail(KTC_ERR_NEGATIVE);
  ClientSlot* slot = slot_of(descriptor);
  if (!slot) return fail(KTC_ERR_NOT_OPEN);
  ose::SIGNAL* request = new_request(KTC_SEEK_REQUEST);
  if (!request) return fail(KTC_NO_BUFFER);
  ose::put32(request, KTC_OFF_DESCRIPTOR, uint32_t(descriptor));
  ose::put32(request, KTC_OFF_VALUE, uint32_t(offset));
  ose::SIGNAL* answer = ask(slot->server, slot->watch, request, KTC_SEEK_REPLY);
  if (!answer) {
    forget(slot);
    return fail(KTC_ERR_CONTROL_DIED);
  }
  uint32_t status = status_of(&answer);
  ose::free_buf(&answer);
  // Returns the offset asked for, not the server's position: in a text of 100 bytes a seek to 250
  // returns 250, and the next read returns 0.
  return status == KTC_DONE ? done(offset) : fail(int(status));
}

int ktc_close(int descriptor) {
  ClientSlot* slot = slot_of(descriptor);
  if (!slot) return fail(KTC_ERR_NOT_OPEN);
  ose::SIGNAL* request = new_request(KTC_CLOSE_REQUEST);
  if (!request) return fail(KTC_NO_BUFFER);
  ose::put32(request, KTC_OFF_DESCRIPTOR, uint32_t(descriptor));
  ose::SIGNAL* answer = ask(slot->server, slot->watch, request, KTC_CLOSE_REPLY);
  if (!answer) {
    forget(slot);  // the control process died: nothing is open there any more
    return done(0);
  }
  uint32_t status = status_of(&answer);
  ose::free_buf(&answer);
  // The descriptor is given up even if the server refused the close; the status only decides the
  // result.
  ose::detach(&slot->attach);
  forget(slot);
  return status == KTC_DONE ? done(0) : fail(int(status));
}

}  // namespace loadmod
