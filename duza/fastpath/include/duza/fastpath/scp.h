// The forwarding process SCP: one per subscriber (vSwitch) and C14 slice.
// It does no forwarding itself: it spawns the fast path RD.<sub>.<slot>,
// watches it by name, and relays the application manager's shutdown
// (0x10e) and the provisioning service's pre-shutdown (0x4405) to it. The
// two processes live and die together (each attaches to the other through
// the application library).
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "utils/app.h"
#include "utils/dispatch.h"

namespace duza {

inline constexpr ose::SIGSELECT kScpShutdownRequest = 0x10e;
inline constexpr ose::SIGSELECT kScpShutdownDone = 0x10f;
inline constexpr ose::SIGSELECT kFpShutdownRequest = 0x911;
inline constexpr ose::SIGSELECT kFpShutdownDone = 0x912;
inline constexpr ose::SIGSELECT kFpPreShutdownRequest = 0x913;
inline constexpr ose::SIGSELECT kFpPreShutdownAck = 0x914;
inline constexpr ose::SIGSELECT kScpPreShutdown = 0x4405;
inline constexpr ose::SIGSELECT kScpPreShutdownAck = 0x4406;
inline constexpr ose::SIGSELECT kScpFastPathAlive = 0x4611;
inline constexpr ose::SIGSELECT kScpFastPathDead = 0x4612;

inline constexpr ose::OSADDRESS kFpStackBytes = 16384;

// The SCP's state; lives on its process's stack (in the arena) for the
// life of the process.
struct scp_fp_Mgmt {
  bool fastPathActive = false;
  ose::PROCESS fastPath = 0;
  utils::Dispatcher* dispatcher = nullptr;
  utils::Application* application = nullptr;
  ose::SIGNAL* pendingShutdown = nullptr;
  ose::SIGNAL* pendingPreShutdown = nullptr;
  // The hunt and attach buffers handed to the kernel: only they come back
  // as 0x4611 and 0x4612.
  ose::SIGNAL* huntSig = nullptr;
  ose::SIGNAL* attachSig = nullptr;

  void attachToFastPath();
  void processFastPathActive(ose::SIGNAL** sig);
  void processFastPathDead(ose::SIGNAL** sig);
};

// The SCP's start-up and loop with `fastPath` as the fast path's entry;
// never returns.
[[noreturn]] void scp_Run(const ose::OSENTRYPOINT& fastPath);

// Creates and starts RD.<sub>.<slot> with `entry`.
void scp_StartFastPath(utils::Application* application, const ose::OSENTRYPOINT& entry);

int scp_handleShutdownRequest(ose::SIGNAL* sig, uint32_t user);
int scp_handleShutdownDone(ose::SIGNAL* sig, uint32_t user);
int scp_handlePreShutdownSig(ose::SIGNAL* sig, uint32_t user);
int scp_handlePreShutdownAck(ose::SIGNAL* sig, uint32_t user);
int scp_FpHandleFastPathAlive(ose::SIGNAL* sig, uint32_t user);
int scp_FpHandleFastPathDead(ose::SIGNAL* sig, uint32_t user);

// The fast path's name RD.<sub>.<slot> into `name`; false without a subscriber.
bool scp_fastPathName(char* name, size_t size);

}  // namespace duza
