// The application manager's process control "appMgr:255.0" and the slot
// manager "slotMgr:255.0": the signals of the provisioning process that has
// them start, kill and place the processes of its vSwitches and vRouters,
// and its pre-shutdown notice to those processes.
//
// Offsets are from the start of the buffer (its first word the number), in
// the kernel's byte order (ose/bytes.h).
#pragma once

#include <cstdint>

#include "ose/bytes.h"
#include "ose/ose.h"

namespace appmgr {

inline constexpr char kProcessControlName[] = "appMgr:255.0";
inline constexpr char kSlotManagerName[] = "slotMgr:255.0";

// Create a process (80 bytes and the argument block). The answer 0x103 is
// the same buffer: +8 the status (0 done), +52 the memory, +60 the
// processor, +72 the handle as asked, +76 the process id (0: none).
inline constexpr ose::SIGSELECT APPMGR_CREATE_PROCESS = 0x102;
inline constexpr ose::SIGSELECT APPMGR_CREATE_PROCESS_RSP = 0x103;
inline constexpr uint32_t APPMGR_CREATE_BYTES = 80;
inline constexpr uint32_t APPMGR_OFF_STATUS = 8;
inline constexpr uint32_t APPMGR_OFF_ENTRY = 12;  // the process entry's name, 32 bytes with its 0
inline constexpr uint32_t APPMGR_ENTRY_BYTES = 32;
inline constexpr uint32_t APPMGR_OFF_FLAGS = 48;
inline constexpr uint32_t APPMGR_OFF_MEMORY = 52;  // KB
inline constexpr uint32_t APPMGR_OFF_SUBSCRIBER = 56;
inline constexpr uint32_t APPMGR_OFF_REALM = 57;
inline constexpr uint32_t APPMGR_OFF_PROCESSOR = 60;
inline constexpr uint32_t APPMGR_OFF_ARGLEN = 68;
inline constexpr uint32_t APPMGR_OFF_HANDLE = 72;
inline constexpr uint32_t APPMGR_OFF_PID = 76;
inline constexpr uint32_t APPMGR_OFF_ARGS = 80;

// Kill a process (24 bytes): +12 its id, +16 the creation flags, +20 the
// handle. The answer 0x105 is the same buffer with the status at +8 (0
// killed, 1 not a process the manager started).
inline constexpr ose::SIGSELECT APPMGR_KILL_PROCESS = 0x104;
inline constexpr ose::SIGSELECT APPMGR_KILL_PROCESS_RSP = 0x105;
inline constexpr uint32_t APPMGR_KILL_BYTES = 24;
inline constexpr uint32_t APPMGR_KILL_OFF_PID = 12;
inline constexpr uint32_t APPMGR_KILL_OFF_FLAGS = 16;
inline constexpr uint32_t APPMGR_KILL_OFF_HANDLE = 20;

inline constexpr uint32_t APPMGR_STATUS_OK = 0;
inline constexpr uint32_t APPMGR_STATUS_FAILED = 1;

// The manager's notice to the asker of a create it refused because the
// module that carries the entry was starting again: the module has joined
// again, a create of the entry goes now (80 bytes in the create's layout:
// +12 the entry's name, +60 the processor).
inline constexpr ose::SIGSELECT APPMGR_ENTRY_READY = 0x106;

// Whether a processor is active (20 bytes): +12 the processor's index; the
// answer is the same buffer with +16 = SLOTMGR_ACTIVE for an active one.
inline constexpr ose::SIGSELECT SLOTMGR_QUERY = 0x3911;
inline constexpr uint32_t SLOTMGR_QUERY_BYTES = 20;
inline constexpr uint32_t SLOTMGR_OFF_PROCESSOR = 12;
inline constexpr uint32_t SLOTMGR_OFF_STATE = 16;
inline constexpr uint32_t SLOTMGR_ACTIVE = 3;

// The provisioning process's warning that a process's vSwitch goes (8
// bytes); the process answers it with the same buffer renumbered.
inline constexpr ose::SIGSELECT ROSTER_PRE_SHUTDOWN_NOTIFICATION = 0x4405;
inline constexpr ose::SIGSELECT ROSTER_PRE_SHUTDOWN_ACK = 0x4406;

// Acknowledges a pre-shutdown notice to its sender.
inline void acknowledge_pre_shutdown(ose::SIGNAL** notice) {
  ose::put32(*notice, 0, ROSTER_PRE_SHUTDOWN_ACK);
  ose::send(notice, ose::sender(notice));
}

}  // namespace appmgr
