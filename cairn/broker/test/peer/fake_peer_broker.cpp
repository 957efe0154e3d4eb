/*
 * Plays the broker's side of the protocol in a process that serves one signal at a time.
 * Greetings, table-id queries and registrations are answered by reusing the received signal, while
 * row requests go through the test's handler or get a bare success. Counters and lists record what
 * came, for the test to read afterwards.
 */
#include "fake_peer_broker.h"

#include <cstring>

#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace cairn::test {

void answer(cairn_Signal_t*& request, uint32_t result, const std::function<void(cairn_SignalBuffer&)>& fill) {
  cairn_SignalBuffer b;
  if (fill) fill(b);
  cairn_Signal_t* sig = fill ? b.signalBuffer() : nullptr;
  // Without fields the answer is a header with an empty area.
  if (!sig) {
    sig = cairn_kalloc(kArea + 4, CAIRN_RESPONSE);
    ose::put32(sig, kAreaLength, 0);
  }
  // Keeps the request's header, such as its request id, but not its signal number or area length.
  // The result must be written after this copy, which would overwrite it.
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + 4, reinterpret_cast<uint8_t*>(request) + 4, kAreaLength - 4);
  ose::put32(sig, kSigNo, CAIRN_RESPONSE);
  ose::put32(sig, kResult, result);
  cairn_free_buf(&request);
  request = sig;
}

void greet_system_broker() {
  ose::set_env(ose::current_process(), "VAZI_SUBSCRIBER", "255");
  ose::set_env(ose::current_process(), "VAZI_REALM", "0");
  hunt_broker();
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the fake broker's handlers, one case each
PeerBroker::PeerBroker(const char* name) {
  pid = ose::test::spawn(name, 18, [this] {
    for (;;) {
      cairn_Signal_t* sig = nullptr;
      cairn_receive(ose::kAnySignal, &sig);
      const ose::SIGSELECT number = ose::get32(sig, kSigNo);
      // Read before the handler runs, since answer() frees the request and puts another signal in
      // its place.
      const ose::PROCESS from = cairn_sender(&sig);
      ++received[number];
      if (number == CAIRN_HELLO) {
        // The process ends itself here, so the greeting is not sent back.
        if (dieAtHello) ose::kill_proc(ose::current_process());
        cairn_send(&sig, from);
      } else if (number == CAIRN_TABLE_ID) {
        // The table's name is text that starts where the row area's length is in other signals.
        auto found = ids.find(reinterpret_cast<const char*>(sig) + kAreaLength);
        ose::put32(sig, kSigNo, CAIRN_TABLE_ID_RESP);
        ose::put32(sig, kTableId, found == ids.end() ? 0 : found->second);
        ose::put32(sig, kResult, found == ids.end() ? CAIRN_NO_TABLE : CAIRN_SUCCESS);
        cairn_set_sigsize(&sig, kAreaLength);
        cairn_send(&sig, from);
      } else if (number == CAIRN_REGISTER) {
        registered.push_back(ose::get32(sig, kRequestId));
        ose::put32(sig, kSigNo, CAIRN_REG_RESP);
        cairn_set_sigsize(&sig, kAreaLength);
        cairn_send(&sig, from);
      } else if (number >= CAIRN_GET && number <= CAIRN_DELETE) {
        tableIds.push_back(ose::get32(sig, kTableId));
        if (onRow)
          onRow(sig);
        else
          answer(sig, CAIRN_SUCCESS);
        // A handler that cleared the signal wants no answer sent.
        if (sig) cairn_send(&sig, from);
      }
      cairn_free_buf(&sig);
    }
  });
}

}  // namespace cairn::test
