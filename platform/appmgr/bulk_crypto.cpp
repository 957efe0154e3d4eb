// The bulk SSL crypto service's ready name.
#include "appmgr/bulk_crypto.h"

#include "appmgr/name_publishing.h"
#include "board/devices.h"
#include "ose/bytes.h"

namespace appmgr {

// Runs a process that makes the crypto card's model, then publishes the service's name each time
// the name server is found, hunting again when that server dies.
ose::PROCESS start_bulk_crypto_ready(const std::string& nameSuffix) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "sslBulkReady",
      [name = std::string(kSslBulkProcessorReady) + nameSuffix] {
        // Comes before the hunt, so the model exists by the time anyone can find the name.
        board::card_nitrox();  // the card's crypto model, made at once
        hunt_name_server();
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          const ose::PROCESS from = ose::sender(&sig);
          switch (ose::get32(sig, 0)) {
            case kNameServerFound: publish_at(from, name); break;
            // A restarted name server has to be given the name again.
            case kNameServerDied: hunt_name_server(); break;
            default: break;
          }
          ose::free_buf(&sig);
        }
      },
      0, 20, 0, ose::get_bid(ose::current_process()), nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
