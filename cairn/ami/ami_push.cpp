// The messages a table owner pushes to a session while a request runs, the
// interrupts that commands poll, and the hooks the framework's wait calls.

#include <algorithm>
#include <cstring>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_registry.h"
#include "cairn/ami/ami_shell.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/tlvlib/tlv.h"
#include "cairn/util/message.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace cairn {

namespace {

// How long one wait for the owner lasts, and how many silent waits after a
// stop the session gives the owner before it gives up.
constexpr ose::OSTIME kPushWait = 500;
constexpr unsigned kSilentWaitsAfterStop = 10;
// A read answer of the terminal server: the bytes from here on.
constexpr uint32_t kReadBytes = 16;

const ose::SIGSELECT kPushSignals[] = {2, CAIRN_PUSH_ATTACH, CAIRN_APPPUSHMSG};

// The bytes of the message's payload that the signal really holds.
uint32_t payload_length(cairn_Signal_t* sig) {
  const uint32_t size = cairn_sigsize(&sig);
  if (size < kPushBytes) return 0;
  return std::min<uint32_t>(ose::get32(sig, kPushAreaLength), size - uint32_t(kPushArea));
}

const uint8_t* payload(cairn_Signal_t* sig) { return reinterpret_cast<const uint8_t*>(sig) + kPushArea; }

// The text of a pushed message: its field 16 up to the first NUL.
std::string pushed_text(cairn_Signal_t* sig) {
  uint32_t length = 0;
  const uint8_t* text = get_field(payload(sig), payload_length(sig), kPushTextTag, &length);
  if (!text) return {};
  const auto* chars = reinterpret_cast<const char*>(text);
  return std::string(chars, strnlen(chars, length));
}

}  // namespace

bool sendPushMessage(unsigned long pid, bool stop, bool last, unsigned requestId, cairn_Signal_t* sig) {
  if (!sig) sig = cairn_kalloc(kPushBytes, CAIRN_APPPUSHMSG);
  if (!sig) return false;
  std::memset(reinterpret_cast<uint8_t*>(sig) + kSigVersion, 0, kPushBytes - kSigVersion);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kRequestId, requestId);
  ose::put32(sig, kReplyCookie, requestId);
  ose::put8(sig, kPushLast, last ? 1 : 0);
  ose::put8(sig, kPushAbort, stop ? 1 : 0);
  cairn_send(&sig, ose::PROCESS(pid));
  return true;
}

// Only the owner named by the iterator is listened to: a message of any
// other process, or for another request, is freed.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool ami::waitForPushMessages(smdb_iterator* it) {
  const ose::PROCESS owner = it->ownerProcess;
  if (!sendPushMessage(owner, false, false, it->requestId, nullptr)) {
    it->setResult(CAIRN_RESOURCE_LIMIT);
    return false;
  }
  cairn_Signal_t* watch = cairn_kalloc(4, CAIRN_PUSH_ATTACH);
  if (!watch) {
    it->setResult(CAIRN_RESOURCE_LIMIT);
    return false;
  }
  ose::OSATTREF attached = ose::attach(&watch, owner);
  if (!it->message().empty()) {
    print("Warning: " + it->message() + "\n");
    it->setMessageText("");
  }
  bool stop = false;
  for (unsigned idle = 0; idle < kSilentWaitsAfterStop;) {
    cairn_Signal_t* sig = nullptr;
    cairn_receive_w_tmo(kPushWait, kPushSignals, &sig);
    if (sig && cairn_sender(&sig) != owner) {
      message_fmt(4, "push exchange", "signal 0x%x from 0x%x, not the owner 0x%x, dropped", ose::get32(sig, kSigNo),
                  cairn_sender(&sig), owner);
      cairn_free_buf(&sig);
    } else if (sig && ose::get32(sig, kSigNo) == CAIRN_PUSH_ATTACH) {
      it->setResult(CAIRN_NOT_RESPONDING);
      cairn_free_buf(&sig);
      return stop;
    }
    if (sig && cairn_sigsize(&sig) >= kPushBytes && ose::get32(sig, kRequestId) == it->requestId) {
      print(pushed_text(sig));
      io.flush();  // seen as the owner tells it, not at the command's end
      const auto code = cairn_err(ose::get32(sig, kResult));
      ose::put8(sig, kPushAbort, out.enabled ? 0 : 1);
      stop = stop || !out.enabled;
      if (ose::get8(sig, kPushLast)) {
        ose::detach(&attached);
        it->fromSignal(payload(sig), payload_length(sig));
        it->setResult(code);
        cairn_free_buf(&sig);
        return stop;
      }
      cairn_send(&sig, owner);
    } else if (sig) {
      cairn_free_buf(&sig);
    } else if (stop) {
      ++idle;
    }
    if (ctrlCTyped() && sendPushMessage(owner, true, true, it->requestId, nullptr)) stop = true;
  }
  return true;
}

bool ami::interrupted() { return !out.enabled || noteCtrlC(); }

bool ami::ctrlCTyped() {
  if (rl && rl->ctrlcEntered()) return true;
  // The server gives the key to the read the editor left waiting there.
  // The key is the command's: the answer goes back to the queue as the
  // server's plain read answer with what was typed after the key, for the
  // editor, which waits for it.
  const ose::SIGSELECT interrupt[] = {1, ose::term::kInterrupt};
  if (ose::SIGNAL* answer = io.inputServer ? ose::receive_from(0, interrupt, io.inputServer) : nullptr) {
    const uint32_t size = ose::sigsize(&answer);
    char* bytes = reinterpret_cast<char*>(answer) + kReadBytes;
    const std::string typed(bytes, size < kReadBytes ? 0 : std::min(ose::get32(answer, 12), size - kReadBytes));
    const std::string after = typed.substr(typed.rfind(char(ose::term::kInterruptKey)) + 1);
    if (size >= kReadBytes) {
      ose::put32(answer, 0, ose::term::kReadReply);
      ose::put32(answer, 8, 0);
      ose::put32(answer, 12, uint32_t(after.size()));
      std::memmove(bytes, after.data(), after.size());
    }
    ose::send_w_s(&answer, io.inputServer, ose::current_process());
    return true;
  }
  return ami_checkForCtrlC();
}

bool ami::ctrlCPolled() { return rl && noteCtrlC(); }

bool ami::noteCtrlC() {
  if (!ctrlCTyped()) return false;
  ctrlCSeen = true;
  return true;
}

bool ami::interrptedByCtrlC() { return std::exchange(ctrlCSeen, false); }

void ami::int_state(bool on) {
  interruptState = on;
  env.aborted = on;
  if (on && rl) rl->ctrlC();
}

void ami::clearResetInputLine() {
  if (!rl) return;
  rl->erase();
  rl->reset();
}

bool cliPushMsgsHandler(smdb_iterator& it) {
  ami* session = ami_registry::fromVariable(ami_registry::kSessionVariable);
  return session && session->waitForPushMessages(&it);
}

bool cliUserInterruptHandler() {
  ami* session = ami_registry::fromVariable(ami_registry::kSessionVariable);
  return session ? session->ctrlCTyped() : ami_checkForCtrlC();
}

}  // namespace cairn
