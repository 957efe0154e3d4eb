// The web server's control block: its configuration (copied in by the
// wwwConfig table), its status counters, the state of its loop and the
// handles of what the process runs. One per www process, on the module
// heap, published as the pointer variable "HTTP_KTCS_DATA" of www.
#pragma once

#include <cstdint>

namespace allegro {

struct RequestPoolEntry;

// loopState: 0 starting, 1 polling, 2 down, 3 restarting, 4 serving, 5
// configuring. loopEvent: 0 started, 1 polled, 2 go down, 3 go up, 4 served,
// 5 reconfigure.
enum LoopState : uint32_t { kStarting = 0, kPolling, kDown, kRestarting, kServing, kConfiguring };
enum LoopEvent : uint32_t { kStarted = 0, kPolled, kGoDown, kGoUp, kServed, kReconfigure };
inline constexpr uint32_t kLoopStates = 6, kLoopEvents = 6;

inline constexpr uint32_t kAdminEnabled = 1, kAdminDisabled = 2;
inline constexpr uint32_t kModeHttp = 1, kModeHttps = 2, kModeBoth = 3;
inline constexpr uint32_t kOperUp = 1, kOperDown = 2;
inline constexpr uint32_t kCertValid = 1, kCertInvalid = 2, kCertNotApplicable = 3;

struct ServerControlBlock {
  uint32_t adminState = kAdminDisabled;
  uint32_t accessMode = kModeHttp;
  uint32_t sessionTimeout = 0;  // minutes; the kit gets seconds
  uint16_t httpPort = 0;
  uint16_t httpsPort = 0;
  char serverKeyName[65] = {};
  uint32_t operState = kOperDown;
  uint32_t bytesReceived = 0;  // of the connections, TLS records included
  uint32_t bytesSent = 0;
  uint32_t sessionsStarted = 0;
  uint32_t certState = kCertInvalid;
  uint32_t loopState = kStarting;
  uint32_t modeChanged = 0;
  uint32_t httpPortChanged = 0;
  uint32_t httpsPortChanged = 0;
  uint32_t timeoutChanged = 0;
  uint32_t loopEvent = kStarted;
  uint32_t dispatchId = 0;
  RequestPoolEntry* requestPool = nullptr;
  uint32_t socketLayerUp = 0;
  uint32_t hwRandom = 0;
  uint32_t firstRandom = 1;
  uint32_t ddalHandle = 0;
  uint8_t randomBuffer[500] = {};
  int32_t serverKeyIndex = -1;
  uint32_t keyManagerPid = 0;
};

// The pointer variable of www that holds the block.
inline constexpr char kKtcsDataVariable[] = "HTTP_KTCS_DATA";

// Creates the block with its defaults on the module heap and publishes it;
// null without memory.
ServerControlBlock* AllegroTaskInitKestraneMemory();
// Withdraws and frees the block.
void AllegroTaskDeInitKestraneMemory(ServerControlBlock* block);
// The calling process's block, from its variable; null when it has none.
ServerControlBlock* ktcsDataPtr();

}  // namespace allegro
