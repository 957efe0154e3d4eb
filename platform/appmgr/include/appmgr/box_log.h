// What the box writes for its operator: the box log under the root, and the
// terminal as far as it takes it.
//
// Nothing in the box waits on output. The log file is appended to (a
// regular file takes every line); the terminal's standard output and error
// are written through descriptors of their own, opened non-blocking, so the
// descriptors the box inherited (which the shell shares) keep their flags. A
// terminal that takes nothing (stopped with Ctrl-S, a pipe nobody reads)
// loses lines, and is told "N lines not shown" once it takes again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace appmgr {

// One of the terminal's streams (1 or 2), written without waiting.
class Terminal {
 public:
  explicit Terminal(int fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Writes one line (a line feed is added) as far as the stream takes it.
  // What it cannot take now waits, up to a bound; lines past it are counted
  // and left out. Not thread-safe: the caller serialises.
  void line(std::string_view text);

  // Tries once more to write what waits.
  void flush();

 private:
  ssize_t write_some(const char* data, size_t n);
  bool drain();

  int fd_ = -1;             // the stream: a non-blocking description of our own, or a copy (file, socket)
  bool socket_ = false;     // written with MSG_DONTWAIT
  std::string pending_;     // the rest of a line the stream took in part
  uint64_t not_shown_ = 0;  // lines left out since the stream last took everything
};

// The box log: "<root>/box.log", each line "<ISO-8601 UTC> <source>: <text>",
// rotated at `limit` bytes into box.log.1 .. box.log.3. Its lines also go to
// the terminal as "<source>: <text>" (a module's on the stream it wrote
// them to). Thread-safe.
class BoxLog {
 public:
  static constexpr size_t kRotateBytes = size_t{10} << 20;
  static constexpr int kKeep = 3;

  // `out` and `err`: the terminal's streams.
  explicit BoxLog(std::string path, size_t limit = kRotateBytes, int out = 1, int err = 2);
  ~BoxLog();
  BoxLog(const BoxLog&) = delete;
  BoxLog& operator=(const BoxLog&) = delete;

  // Opens the file for appending; false with a one-line message in *error.
  bool open(std::string* error);
  const std::string& path() const { return path_; }

  // A line of the box itself (`source` "appliance", "hub").
  void line(std::string_view source, std::string_view text);
  // A line a module wrote on its descriptor 1 (to standard output) or 2.
  void module_line(std::string_view source, std::string_view text, int stream);
  // A line for the operator: to standard output as "appliance: <text>",
  // and to the file.
  void notice(std::string_view text);

  // The operator ports that the modules' lines said they serve
  // ("[<process>] serves <port> on <address>"), as "<port> <address>", in
  // the order they came; a port served again replaces its entry.
  std::vector<std::string> served_ports();

  // Reads what the modules (and the box's own descriptor 2) write into pipes,
  // on a thread of its own: each line goes out as module_line of `source`.
  // The log takes over the read end and closes it at its end of file.
  void add_pipe(int read_fd, std::string source, int stream);
  void start_reader();
  // Takes in what the pipes still hold and ends the reader.
  void stop_reader();

 private:
  void write_file(std::string_view source, std::string_view text);
  void rotate();
  void read_loop();
  void take(int fd);

  std::string path_;
  size_t limit_;
  std::mutex mutex_;
  void note_served(std::string_view text);

  int file_ = -1;
  size_t size_ = 0;
  std::vector<std::string> served_;  // under mutex_
  Terminal out_;
  Terminal err_;

  struct Pipe {
    std::string source;
    int stream;
    std::string partial;  // a line not ended yet
  };
  std::mutex pipes_mutex_;
  std::map<int, Pipe> pipes_;  // by read descriptor
  int epoll_ = -1;
  int wakeup_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace appmgr
