// The TFTP server's main process "tftpd": its records, the list of running
// sessions, the signals of its family and the processes it makes.
//
// The main process owns the tables, makes the daemon "tftpd:<s>.<r>" (made
// stopped, started only while the server is enabled) and the cleanup
// process "tftpdCleanup:<s>.<r>", and makes each again when it dies. The
// daemon registers every session process with it (0x3502, answered once the
// session is listed); a session's death drops it from the list (0x3503).
//
// The records are variables of the main process's block, so every process
// of the block (the daemon and the sessions among them) reaches them. Processes of one
// module never race (they pass only inside kernel calls), so no lock is
// taken.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "utils/sll.h"

namespace oselib::tftpd {

// The signals of the family, 16 bytes each, word 0 the number.
inline constexpr ose::SIGSELECT TFTPD_CLEANUP_DIED = 0x3500;  // the cleanup process's end, to the main process
inline constexpr ose::SIGSELECT TFTPD_DAEMON_DIED = 0x3501;   // the daemon's end, to the main process
// A new session, from the daemon to the main process and back: +4 the
// session process, +8 the client's address, +12 its port (16 bits).
inline constexpr ose::SIGSELECT TFTPD_SESSION_HOOKUP = 0x3502;
// A session's end, attached to the session process: +4 the client's
// address, +8 its port (16 bits).
inline constexpr ose::SIGSELECT TFTPD_SESSION_DIED = 0x3503;
inline constexpr ose::OSBUFSIZE kTftpdSignalBytes = 16;
namespace hookup {
inline constexpr size_t kProcess = 4, kAddress = 8, kPort = 12;
}
namespace session_died {
inline constexpr size_t kAddress = 4, kPort = 8;
}

inline constexpr uint32_t kTftpdOperUp = 1, kTftpdOperDown = 2;
inline constexpr uint32_t kTftpdSessionUp = 1, kTftpdSessionDown = 3;
inline constexpr uint32_t kTftpdDefaultMaxSessions = 10;

// The configuration, block variable "TFTPD_CONFIG".
struct TftpdConfig {
  uint32_t adminState;   // 0 disabled
  uint32_t maxSessions;  // the daemon's limit and the session list's capacity
  uint32_t port;         // the low 16 bits are the daemon's UDP port
};

// The run-time data, block variable "TFTPD_DATA".
struct TftpdData {
  uint32_t mainPid;
  uint32_t cleanupPid;
  uint32_t daemonPid;
  uint32_t operState;  // kTftpdOperUp or kTftpdOperDown
  uint32_t currentOpenedSessions;
  uint32_t totalOpenedSessions;
  utils::sllHdl* sessions;
};

// A running session. Its key, the list's first 6 bytes, is the client's
// address and port, most significant byte first, so that the list's next
// walks by address, then port.
struct TftpdSessionEntry {
  uint8_t key[6];
  uint32_t clientAddress;
  uint16_t clientPort;
  uint32_t sessionPid;
  uint32_t state;  // kTftpdSessionDown when added
  uint32_t bytesSent;
  uint32_t bytesReceived;
};

// --- The records. Each accessor looks its record up from the calling
// process; a missing one raises its event, waits 5 s and kills the whole
// block of the caller (a getter then answers 0).

void tftpd_init_conf();
void tftpd_clear_conf();
uint32_t tftpd_get_conf_admin_state();
void tftpd_set_conf_admin_state(uint32_t state);
uint16_t tftpd_get_conf_port();
void tftpd_set_conf_port(uint32_t port);
uint32_t tftpd_get_conf_max_sessions();
// Stores a changed capacity and moves the sessions into a list of that
// capacity, in list order: those that do not fit are dropped from the list
// (each with an event; their processes run on).
void tftpd_set_conf_max_sessions(uint32_t max);

void tftpd_init_data();
void tftpd_clear_data();
uint32_t tftpd_get_tftpd_main_pid();
void tftpd_set_tftpd_main_pid(uint32_t pid);
uint32_t tftpd_get_tftpd_cleanup_pid();
void tftpd_set_tftpd_cleanup_pid(uint32_t pid);
uint32_t tftpd_get_tftpd_pid();
void tftpd_set_tftpd_pid(uint32_t pid);
bool tftpd_oper_state_up();
bool tftpd_oper_state_down();
void tftpd_set_oper_state_up();
void tftpd_set_oper_state_down();
uint32_t tftpd_get_current_opened_sessions();
void tftpd_set_current_opened_sessions(uint32_t count);
uint32_t tftpd_get_total_opened_sessions();
void tftpd_set_total_opened_sessions(uint32_t count);

// --- Process variables: the parent of the daemon and the cleanup process,
// the client of a session process. Getters read the calling process's
// (an event when missing; a port of 0 counts as missing); setters write
// `pid`'s.
ose::PROCESS tftpd_get_parent_pid();
void tftpd_set_parent_pid(ose::PROCESS pid);
uint32_t tftpd_get_session_addr();
void tftpd_set_session_addr(ose::PROCESS pid, uint32_t address);
uint16_t tftpd_get_session_port();
void tftpd_set_session_port(ose::PROCESS pid, uint16_t port);
// Whether the caller is a session process the daemon made: it has both
// variables of its client.
bool tftpd_is_session_process();

// --- The session list (of the data record), keyed by address and port.

// A new list of `capacity` places in the data record; no list is a fatal
// error of the process (0x5600000).
void tftpd_init_session_list(uint32_t capacity);
// A new entry, state down and counters 0; a full list raises an event and
// lists nothing.
void tftpd_add_session_entry(uint32_t address, uint16_t port, ose::PROCESS pid);
void tftpd_remove_session_entry(uint32_t address, uint16_t port);
TftpdSessionEntry* tftpd_find_session_entry(uint32_t address, uint16_t port);
// The entry with the smallest key above (address, port); null when none.
TftpdSessionEntry* tftpd_find_next_session_entry(uint32_t address, uint16_t port);
// Kills the process of every entry (their deaths then empty the list).
void tftpd_kill_all_sessions();
// A session's own fields; a missing entry raises an event (getters answer 0).
uint32_t tftpd_get_session_bytes_tx(uint32_t address, uint16_t port);
void tftpd_set_session_bytes_tx(uint32_t address, uint16_t port, uint32_t bytes);
uint32_t tftpd_get_session_bytes_rx(uint32_t address, uint16_t port);
void tftpd_set_session_bytes_rx(uint32_t address, uint16_t port, uint32_t bytes);
void tftpd_set_session_state_up(uint32_t address, uint16_t port);
void tftpd_set_session_state_down(uint32_t address, uint16_t port);

// --- The processes.

// The main process: 1 when a table cannot be registered; otherwise it
// serves for ever.
int tftpd_main(int argc, char** argv);
// Make the cleanup process and the daemon (the daemon started only while
// the server is enabled) in `block`, attached to give their end notices;
// the new process.
ose::PROCESS tftpd_create_cleanup_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block);
ose::PROCESS tftpd_create_tftpd_proc(uint32_t subscriber, uint32_t realm, ose::PROCESS block);

// The daemon: binds the configured port (an address in use is tried again
// every 5 s), serves it and ends when a receive fails.
void tftpd();
// The daemon's receive loop on its bound socket: each first packet it takes
// becomes a session process, listed with the main process before it starts;
// a refused one gets an error packet (code 4), a request beyond the
// sessions allowed code 0. Returns when a receive fails.
void listen_on_port(int socket);
// The cleanup process: waits for the main process's death, then kills its
// own block (the daemon, the sessions and itself).
void tftpd_cleanup();

}  // namespace oselib::tftpd
