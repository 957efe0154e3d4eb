// The engine's boot count (RFC 3414 snmpEngineBoots), kept across restarts
// in the text file "snmp.dat" on the card's flash: one line
// "EngineBoots=<n>". Each start of the agent process reads it, adds one and
// writes it back; the processes of the snmp load module share the value.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

class SnmpPersistentData {
 public:
  // Reads the stored count, adds one and stores it. No store yet: 1. A line
  // that is no count: 2. False, with the count 1, when the store exists but
  // cannot be read or holds nothing, or cannot be examined; the count is
  // written in every case. At 2147483647 (the RFC's limit) the count stays.
  static bool init();
  static uint32_t getEngineBoots() { return m_engineBoots; }
  // Sets the count and writes the store anew: into a file beside it,
  // flushed to the flash and renamed over it, so that a crash while it is
  // written leaves the old count (never a count of 1, which would reopen
  // the peers' replay window). False when it cannot be written; the count
  // is set anyway.
  static bool setEngineBoots(uint32_t value);

  // The store's path: m_homeDir when it exists, else m_defaultDir, then
  // m_defaultFileName.
  static std::string m_filename;
  static const char* const m_homeDir;
  static const char* const m_defaultDir;
  static const char* const m_defaultFileName;
  static uint32_t m_engineBoots;

  static constexpr uint32_t kMaxEngineBoots = 2147483647;
};

}  // namespace cairn
