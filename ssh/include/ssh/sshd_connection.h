// The connection service of an authenticated session (RFC 4254): up to ten
// "session" channels, their requests, data both ways within the windows,
// and the server's keep-alive requests.
//
// Contract. A SshdConnection installs its handlers on the transport when
// made (after SSH_MSG_USERAUTH_SUCCESS) and lives as long as it. The
// carrier calls poll() after every input and after its output went, and
// keep_alive() at least once a second. What the CLI writes goes in through
// cli_output(): to the first channel once a shell runs on it, held before.
// Client data of an open channel goes to the relay's `to_app`, which says
// how much it took; what it leaves waits, and client data waiting beyond
// kMaxWaitingClientData disconnects ("Packet integrity error."). The end
// of file of a channel ends the session with "'Client-EOF'".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ssh2 {
class ServerKex;
class Transport;
class WireReader;
}  // namespace ssh2

namespace ssh {

struct SshdSession;

inline constexpr size_t kSshdChannels = 10;
inline constexpr uint32_t kSshdOpenWindow = 16384, kSshdOpenMaxPacket = 16384;
// Client data that may wait for the relay: four times the window maximum.
inline constexpr size_t kMaxWaitingClientData = 4 * 2 * kSshdOpenMaxPacket;
// The server's keep-alive request, a name of its own (RFC 4250 4.6.1).
inline constexpr const char* kSshdKeepAliveRequest = "keepalive@appswitch.veyco.net";

class SshdConnection {
 public:
  struct Relay {
    // "shell" on a larval channel: the CLI's session (sesType 2 then).
    std::function<bool()> start_shell;
    // Client data of an open channel; returns how many bytes it took.
    std::function<size_t(std::span<const uint8_t>)> to_app;
    // "subsystem" "sftp" of a user with SFTP rights: the SFTP server
    // (sesType 3 then); without it the request is refused.
    std::function<bool()> start_sftp;
  };

  // What the server sends of its own waits while `kex` exchanges keys.
  SshdConnection(ssh2::Transport& transport, const ssh2::ServerKex& kex, SshdSession* slot, Relay relay);

  // The CLI's output: appended to the first channel's output once the
  // shell runs, held before (channel_Input_CliData). -1 for a session of
  // another kind.
  int cli_output(std::span<const uint8_t> bytes);
  // The SFTP server's answers: appended to the first channel's output. -1
  // for a session of another kind or without an open channel.
  int sftp_output(std::span<const uint8_t> bytes);
  // Bytes the client has yet to be sent, over every channel and the hold.
  size_t unsent() const;

  // The CLI ended: each open channel gets the exit status, its end of
  // file and its close.
  void close_channels(uint32_t exit_status);

  // Moves output to the client within its windows, client data to the
  // relay, and adjusts the windows of what the relay took.
  void poll();
  // sshd_ClientKeepAlive: a request every clientKeepAliveInterval seconds.
  void keep_alive();

 private:
  enum class State { free, larval, open };
  struct Channel {
    State state = State::free;
    uint32_t remote_id = 0;
    uint32_t remote_window = 0, remote_max_packet = 0;
    uint32_t local_window = 0, local_window_max = 0, local_max_packet = 0, consumed = 0;
    bool subsystem = false;
    uint32_t columns = 0, rows = 0, width = 0, height = 0;
    std::string to_client, from_client;
  };

  void on_global_request(std::span<const uint8_t> payload);
  void on_open(std::span<const uint8_t> payload);
  void on_window_adjust(std::span<const uint8_t> payload);
  void on_data(std::span<const uint8_t> payload);
  void on_extended_data(std::span<const uint8_t> payload);
  void on_eof(std::span<const uint8_t> payload);
  void on_close(std::span<const uint8_t> payload);
  void on_request(std::span<const uint8_t> payload);
  void on_keep_alive_answer(std::span<const uint8_t> payload);
  bool channel_request(Channel& channel, const std::string& type, ssh2::WireReader& in);
  bool do_exec(Channel& channel, const std::function<bool()>& start);
  // The channel a message names; a disconnect, null, when none is open.
  Channel* named(ssh2::WireReader& in, const char* what);
  void send_output(Channel& channel);
  void check_window(uint32_t id, Channel& channel);
  void integrity_error(size_t remaining, int line);
  void send_reply(uint8_t message, uint32_t recipient);
  Channel* first_open();

  ssh2::Transport& transport_;
  const ssh2::ServerKex& kex_;
  SshdSession* slot_;
  Relay relay_;
  std::array<Channel, kSshdChannels> channels_;
  std::string cli_hold_;
};

}  // namespace ssh
