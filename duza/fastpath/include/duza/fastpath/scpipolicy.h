// The subscriber manager's request-policy (QP) and response-policy (PP)
// requests: configure, deconfigure and set state, each answered within its
// handler. A policy's sorry answer, a whole HTTP response, is written into
// the shared stream, where the connection engines find it ready to send.
#pragma once

#include <cstdint>
#include <map>

#include "duza/fastpath/fpssmm.h"
#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

// The states of the two kinds' request contexts.
inline constexpr uint32_t kScpipolicyConfiguring = 1;
inline constexpr uint32_t kScpipolicyDeconfiguring = 2;
inline constexpr uint32_t kScpipolicySettingState = 3;

// Dispatch handlers (user: the global data's word).
int scpiqp_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);    // 0x1905
int scpiqp_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);  // 0x1906
int scpiqp_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user);     // 0x1907
int scpipp_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user);    // 0x1914
int scpipp_processOsmDeconfigureSignal(ose::SIGNAL* sig, uint32_t user);  // 0x1915
int scpipp_processOsmSetStateSignal(ose::SIGNAL* sig, uint32_t user);     // 0x1916

// The sorry answers' texts, by sorry action.
inline constexpr char kScpiSorryClose[] =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n<html><head></head><body><h2>All Retries "
    "Attempted</h2>\r\n</body></html>";
inline constexpr char kScpiSorryRedirect[] = "HTTP/1.1 302 Found\r\nLocation: %s\r\nConnection: close\r\n\r\n";
inline constexpr char kScpiSorryPage[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n%s";
inline constexpr char kScpiSorryDefaultPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><head></head><body><h2>The "
    "attempted request could not be completed.  Please contact the system administrator for more "
    "details</h2>\r\n</body></html>";

// The sorry answers in writing: each write knows its policy and the
// configuration it was written for, so a completion that finds the policy
// gone or configured anew only gives its chunk back.
struct scpipolicy_SorryWrites {
  struct Write {
    uint32_t id;
    uint32_t epoch;
    _fpssmm_chunk_s chunk;
  };
  std::map<uintptr_t, Write> inFlight;
  uintptr_t nextToken = 1;
  // Shared by both kinds: every configure of a policy on the slice gets its
  // own.
  uint32_t configEpoch = 0;
};

}  // namespace duza
