// The TCP echo responder of an IP layer: a process of its own,
// "EchoResponder-<the IP layer's pid>", that listens on a TCP port of the
// realm's socket service and sends back what its clients send, for up to
// 100 connections at a time. The IP layer creates it while its ipCfg row
// enables it, and again when it dies; configuration and counters pass
// between the two processes only through the responder's environment.
#pragma once

#include <cstdint>
#include <string>

#include "ose/ose.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

// The responder's counters, in the order it publishes them.
struct EchoCounters {
  uint32_t listening = 0;  // 1 once a listening socket was set up
  uint32_t current = 0, accepted = 0, bytes = 0;
  uint32_t refused = 0;  // no free slot
  uint32_t misses = 0;   // a connection to close that was not in the table
};

// The environment values of the responder process.
inline constexpr const char* kEchoAdminEnv = "ViprEchoResponderConfig_adminState";
inline constexpr const char* kEchoPortEnv = "ViprEchoResponderConfig_port";
inline constexpr const char* kEchoParentEnv = "ViprEchoResponderConfig_parentPid";
inline constexpr const char* kEchoCountersEnv = "ViprEchoResponderStats_counters";

// The IP layer's side.
class EchoResponderImpl : public EchoResponder {
 public:
  explicit EchoResponderImpl(Vipr& layer) : layer_(layer) {}
  void configUpdate(const char* reason) override;
  void getOper(ipStatusBaseTable& row) override;
  void getStats(ipCtrsBaseTable& row) override;

  // The responder of the IP layer process `ipLayer`, by its name (0: none).
  static std::string nameOf(ose::PROCESS ipLayer);
  static ose::PROCESS find(ose::PROCESS ipLayer);

 private:
  void create(uint32_t adminState, uint32_t port);
  const EchoCounters* counters() const;

  Vipr& layer_;
};

// Writes the configuration into the responder's environment: admin state 1
// or 2, the port (7 for 0), and the IP layer's realm.
void vipr_EchoResponder_SetConfigEnv(ose::PROCESS pid, uint32_t adminState, uint32_t port);
// Ends `pid` when it is an echo responder: true then.
bool vipr_EchoResponder_Delete(ose::PROCESS pid);
// The responder process.
void vipr_EchoResponder_Task();

}  // namespace strata
