// The logger's destinations: where each log line goes.
//
// Every destination filters the lines it is offered, collapses repeats of
// its last line, and writes in its own way. They live in one map, `loggers`,
// ordered by a key pair, and are offered each line in key order: remote
// syslog hosts (IPv4 address, UDP port), the console (0, 0x10000), the RAM
// event log (0, 0x20000), the log file (0, 0x30000), the box log (0,
// 0x50000), process loggers (process id, 0x40000).
//
// Repeats: a line equal to a destination's last one (same event, raiser and
// body) is only counted; the count is reported as "Last message repeated %d
// times" before the next different line, or once a repeat comes more than
// 30 s after the last report, then 120 s, then every 600 s.
//
// Only the logger process changes the map and the destinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "sysLogger/message.h"

namespace sysLogger {

class SysLoggerMsgList;

using LoggerKey = std::pair<uint32_t, uint32_t>;
inline constexpr uint32_t kConsoleKey = 0x10000;
inline constexpr uint32_t kEventLogKey = 0x20000;
inline constexpr uint32_t kLogFileKey = 0x30000;
inline constexpr uint32_t kProcessLoggerKey = 0x40000;
inline constexpr uint32_t kBoxLogKey = 0x50000;

// The console's address in the host configuration.
inline constexpr uint32_t kConsoleAddress = 0x7F000001;  // 127.0.0.1

// A platform address filter whose top byte is set takes lines of every card.
inline constexpr uint32_t kEveryCard = 0xFF000000;

class SysLoggerDestination {
 public:
  static constexpr uint32_t repeat_intervals[] = {30, 120, 600};
  static constexpr uint8_t MAX_INTERVAL = 2;
  static constexpr uint32_t kDefaultFacility = 128;  // facility 16, shifted left by 3
  static constexpr size_t kProfileNameChars = 64;

  SysLoggerDestination() = default;
  virtual ~SysLoggerDestination() = default;
  SysLoggerDestination(const SysLoggerDestination&) = delete;
  SysLoggerDestination& operator=(const SysLoggerDestination&) = delete;

  // Whether the destination takes the line.
  virtual bool filter_checks(const SyslogMessage& message) = 0;
  // Whether it can only be written once the network is usable.
  virtual bool needsNetworkUp() const { return false; }
  // Writes `length` bytes of `text` (the line or a repeat report); false when
  // that failed.
  virtual bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) = 0;
  // The logger's process died: what the destination held of it (a
  // descriptor, a timer, an attach, blocks of its heap) went with it and is
  // forgotten, so that deleting the destination calls on none of it.
  virtual void abandon() {}
  // Whether the host table shows it.
  virtual bool user_visible() const { return false; }
  // Probes a process logger; false for every other destination.
  virtual bool send_fc() { return false; }

  // The facility, the platform address filter, the filter profile's name
  // (cut to 64 characters) and number.
  void configure(uint32_t facility, uint32_t address_filter, const char* profile_name, int32_t profile);
  // Whether the destination mask passes the destination's filter profile.
  bool check_filter_profile(uint64_t mask) const;

  uint32_t repeat_count = 0;
  uint8_t interval_index = 0;
  uint32_t last_report = 0;
  uint32_t facility = kDefaultFacility;
  int32_t filter_profile = -1;  // none: no line passes check_filter_profile
  char filter_profile_name[kProfileNameChars + 1] = "n/a";
  uint32_t address_filter = kEveryCard;
  SyslogMessage last_message;
  uint32_t flow_state = 0;
};

// A remote syslog host: each line one UDP datagram from the logger's socket.
class UDPLogger : public SysLoggerDestination {
 public:
  UDPLogger(uint32_t host, uint16_t port);

  bool filter_checks(const SyslogMessage& message) override { return check_filter_profile(message.mask); }
  bool needsNetworkUp() const override { return true; }
  // Sends when the socket is open and the management interface is up;
  // otherwise nothing is sent and that counts as success. While the backlog
  // is kept, lines reach it only as they are replayed from there (see
  // SyslogMessage::send). False when the socket layer refuses the datagram.
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;
  bool user_visible() const override { return true; }

  // The host in the socket layer's IPv4 form: length 0, family 2, port,
  // address, eight zeros.
  uint8_t address[16] = {};

  // The backlog of lines for remote hosts until the network is usable; null
  // once it was sent.
  static SysLoggerMsgList* savedMsgs;
  // The IP layer reported a usable management address.
  static bool mgmtIfcUp;
};

// The debug console: the logger's debug channel.
class DbgprintfLogger : public SysLoggerDestination {
 public:
  bool filter_checks(const SyslogMessage&) override { return true; }
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;
  bool user_visible() const override { return true; }
};

// The box log: the logger's standard error, which the box writes into its
// log and onto its terminal. It takes the lines of ERROR and above, each as
// "[sysLogger] <process> [<card>/<pid>] [<level>]: <text>" (the box log
// gives the time).
class BoxLog : public SysLoggerDestination {
 public:
  static constexpr int32_t kLevel = 3;  // ERROR

  bool filter_checks(const SyslogMessage& message) override;
  bool append(const SyslogMessage& message, int32_t level, const char* text, size_t length) override;
};

// Enters a new box log into `loggers`, in place of one there before.
void start_box_log();

// The destinations; they belong to whoever made them (host maintenance makes
// the hosts and the console).
extern std::map<LoggerKey, SysLoggerDestination*> loggers;

// The UDP socket for remote hosts; -1 while the socket layer is absent.
extern int sock;

// Lines a destination failed to write.
extern uint32_t numSendErrors;

// Reports the repeats of the destination's last line at `now` (seconds): the
// line itself for one repeat, else the repeat line. The caller clears the
// count.
void flush_dups(SysLoggerDestination& destination, uint32_t now);

// The repeat line for `count` repeats of `last`, into the 150 bytes at
// `buffer`: its priority columns and heading, the time of `now` in UTC, and
// "Last message repeated %d times\n", cut to 149 characters.
void set_repeat_msg(const SyslogMessage& last, char* buffer, uint32_t count, uint32_t now);

// Creates (a UDPLogger, or the console for 127.0.0.1) or finds the
// destination of the host and configures it.
void sysLoggerUpdateLoghost(uint32_t address, uint32_t port, uint32_t facility, uint32_t address_filter,
                            const char* profile_name, int32_t profile);
// Removes and destroys the destination of the host (the console: address 0
// and port 0x10000, its key), when there is one.
void sysLoggerDeleteLoghost(uint32_t address, uint32_t port);
// Destroys every destination and empties the map.
void sysLoggerCleanupHosts();
// Prints one line per destination with `print` (utils::dbgprintf by
// default).
void listSysLoggers(int (*print)(const char*, ...) = nullptr);

}  // namespace sysLogger
