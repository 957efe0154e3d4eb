// The HTTP engine's surroundings in a module of the card: the fast path's
// global data with its engine contexts and server-session pool on a
// memory service of the test's own, a recording VI, a configuration of
// active virtual services, service groups and real services whose servers
// take their local addresses from one proxy-IP pool, on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/system/testing/c14_double.h"

namespace duza::test {

class HttpWorld {
 public:
  static constexpr uint32_t kPool = 3;
  static constexpr uint32_t kPoolAddress = 0x0A0A0001;
  static constexpr uint32_t kSessions = 64;

  HttpWorld();
  ~HttpWorld();
  HttpWorld(const HttpWorld&) = delete;
  HttpWorld& operator=(const HttpWorld&) = delete;

  // Configures (if needed) and activates the virtual service, group and
  // server; the server takes its local addresses from kPool.
  void activate(uint32_t vsId, uint32_t sgId, uint32_t rsId);
  // An HTTP engine context for the connection's keys.
  _httpContext* context(uint32_t vsId, uint32_t sgId, uint32_t rsId);
  // An open server session `id` of the pool, its local address and port
  // from kPool (PIP), counted as a current (and, `pooled`, a pooled)
  // connection of `rsId`.
  _httpSession* serverSession(uint32_t id, uint32_t rsId, bool pooled);
  // The proxy-IP pool's ports in use.
  uint32_t portsInUse() const;
  uint32_t rsStat(uint32_t rsId, uint32_t index) const;
  // The SessionCmds sent, word 0 and session id, in order.
  struct SessionCmd {
    uint32_t word0;
    uint32_t session;
    bool operator==(const SessionCmd&) const = default;
  };
  std::vector<SessionCmd> sessionCmds() const;
  // Moves the virtual clock on by `ms`.
  static void advance(uint32_t ms);

  // In the arena, as the fast path's: the policy engine's replies bring it
  // back as a 32-bit word.
  struct ArenaDelete {
    void operator()(fp_GlobalData* gd) const;
  };

  C14SysDouble c14;  // the slice's model: its capture triggers
  std::unique_ptr<fp_GlobalData, ArenaDelete> gd;
  C14ViDouble* vi;
  std::function<std::string()> ring;

 private:
  ContextManagers contexts_;
};

// The SessionCmd word 0 of an idle or pooled session's close: to the TTE,
// NoAck, DiscardRxData, AutoDecUse, AbortSession, RlsSession.
inline constexpr uint32_t kIdleCloseWord = 0x31F30C00;

// A command's words, big-endian.
std::vector<uint32_t> words_of(const C14ViDouble::Command& command);

void in_http_world(const std::function<void(HttpWorld&)>& body);

}  // namespace duza::test
