// Log messages: the one channel through which the management load modules
// log a line.
//
// A caller hands message::log a syslog-style level and a text; the channel
// raises the text as one of eight framework log events (event module 0x3D,
// one event per level) through the runtime's event service
// (loadmod/event.h). The module's event filter and the event manager decide
// where the line goes from there (console, log file, remote syslog), so
// logging never waits and takes no lock.
//
// The channel also keeps the set of registered receivers (a command-line
// session, a message_stream). Logging does not hand lines to them.
//
// Any process of the load module may log; call it from a process (raising
// an event needs the kernel).
#pragma once

#include <iosfwd>
#include <string>

namespace loadmod {
struct EventRecord;
}

namespace cairn {

// The framework log events, one per syslog level: "%s" with the text (191
// characters at most) as their one argument.
extern const loadmod::EventRecord cairn_mlog_evt_emerg;    // 0x003D0000, level 0
extern const loadmod::EventRecord cairn_mlog_evt_alert;    // 0x003D0001, level 1
extern const loadmod::EventRecord cairn_mlog_evt_crit;     // 0x003D0002, level 2
extern const loadmod::EventRecord cairn_mlog_evt_err;      // 0x003D0003, level 3
extern const loadmod::EventRecord cairn_mlog_evt_warning;  // 0x003D0004, level 4
extern const loadmod::EventRecord cairn_mlog_evt_notice;   // 0x003D0005, level 5
extern const loadmod::EventRecord cairn_mlog_evt_info;     // 0x003D0006, level 6
extern const loadmod::EventRecord cairn_mlog_evt_debug;    // 0x003D0007, level 7

class message {
 public:
  // Something that wants the log lines of its module. A receiver is an
  // identity: it is registered by its address, so it is neither copied nor
  // moved.
  class receiver {
   public:
    // `listening` and `levelLimit` are kept for the subclass (the session
    // passes true and 0x7FFFFFFF); no operation of the channel reads them.
    receiver(bool listening, int levelLimit) : levelLimit_(levelLimit), listening_(listening) {}
    receiver(const receiver&) = delete;
    receiver& operator=(const receiver&) = delete;
    // Leaves the set: a destroyed receiver is never left in it.
    virtual ~receiver() { terminate(); }

    // One line at its level.
    virtual void receiveMessage(int level, const std::string& text) = 0;

    void listen() { message::listen(*this); }
    void terminate() { message::terminate(*this); }

   protected:
    const int levelLimit_;
    const bool listening_;
  };

  // Raises `text` as the framework log event of `level`: 0 emerg, 1 alert,
  // 2 crit, 3 err, 4 warning, 5 notice, 6 info, 7 debug, 8 notice, 48 info,
  // any other value (negative ones too) err. The event carries the first 191
  // characters of the text.
  static void log(int level, const std::string& text);
  // The same for a NUL-terminated text (null: an empty one), of which only
  // the first 191 characters are read.
  static void log(int level, const char* text);

  // Adds the receiver to the set (once, however often it is added).
  static void listen(receiver& r);
  // Removes the receiver from the set; nothing when it is not in it.
  static void terminate(receiver& r);
  // Whether the receiver at `r` is in the set.
  static bool isListening(const receiver* r);
};

// A receiver that writes each line to a stream, ended with "\r\n" unless it
// ends in a line feed already. It listens from its construction on.
class message_stream : public message::receiver {
 public:
  message_stream(std::ostream& out, bool listening, int levelLimit);
  void receiveMessage(int level, const std::string& text) override;

 private:
  std::ostream& out_;
};

// The channel for procedural code.

// message::log of a NUL-terminated text.
void message_log(int level, const char* text);

// Logs "<prefix>: <formatted text>" (only the formatted text when `prefix` is
// null or empty), formatted with the system's formatter (utils/fmt.h) in 1024
// bytes at most: a longer line is cut, and a prefix of more than 1021
// characters leaves no room for the rest.
void message_fmt(int level, const char* prefix, const char* format, ...);

// Logs "<text>: <the system's text of errorNumber>" (strerror).
void message_errno(int level, const char* text, int errorNumber);

// Does nothing: code written against the usual system logging call links,
// and its lines go nowhere.
void syslog(int priority, const char* format, ...);

}  // namespace cairn
