// The connection service: channel open, requests and data, the output
// poll, window adjustment and the keep-alive requests.

#include "ssh/sshd_connection.h"

#include <algorithm>
#include <vector>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/wire.h"
#include "ose/ose.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_util.h"

namespace ssh {
namespace {

enum : uint8_t {
  kMsgGlobalRequest = 80,
  kMsgRequestFailure = 82,
  kMsgChannelOpen = 90,
  kMsgOpenConfirmation = 91,
  kMsgOpenFailure = 92,
  kMsgWindowAdjust = 93,
  kMsgData = 94,
  kMsgExtendedData = 95,
  kMsgEof = 96,
  kMsgClose = 97,
  kMsgRequest = 98,
  kMsgSuccess = 99,
  kMsgFailure = 100,
};
constexpr uint32_t kOpenProhibited = 1, kOpenResourceShortage = 4;
constexpr uint32_t kSesCli = 2, kSesSftp = 3, kPrivSftpRead = 3;
constexpr ose::OSTIME kTooMuchDataWaitMs = 2;
// A DATA packet's header: message, recipient, length.
constexpr size_t kDataHeader = 9;

}  // namespace

SshdConnection::SshdConnection(ssh2::Transport& transport, const ssh2::ServerKex& kex, SshdSession* slot, Relay relay)
    : transport_(transport), kex_(kex), slot_(slot), relay_(std::move(relay)) {
  const auto on = [this](uint8_t type, void (SshdConnection::*handler)(std::span<const uint8_t>)) {
    transport_.set_handler(type,
                           [this, handler](ssh2::Transport&, std::span<const uint8_t> p) { (this->*handler)(p); });
  };
  on(kMsgGlobalRequest, &SshdConnection::on_global_request);
  on(kMsgChannelOpen, &SshdConnection::on_open);
  on(kMsgWindowAdjust, &SshdConnection::on_window_adjust);
  on(kMsgData, &SshdConnection::on_data);
  on(kMsgExtendedData, &SshdConnection::on_extended_data);
  on(kMsgEof, &SshdConnection::on_eof);
  on(kMsgClose, &SshdConnection::on_close);
  on(kMsgRequest, &SshdConnection::on_request);
  on(kMsgSuccess, &SshdConnection::on_keep_alive_answer);
  on(kMsgFailure, &SshdConnection::on_keep_alive_answer);
}

void SshdConnection::integrity_error(size_t remaining, int line) {
  _sshd_dError("Packet integrity error (%d bytes remaining) at %s:%d\n", int(remaining), __FILE__, line);
  transport_.disconnect(ssh2::kProtocolError, "Packet integrity error.");
}

void SshdConnection::send_reply(uint8_t message, uint32_t recipient) {
  std::vector<uint8_t> reply{message};
  ssh2::put_u32(reply, recipient);
  transport_.send(reply);
}

SshdConnection::Channel* SshdConnection::named(ssh2::WireReader& in, const char* what) {
  const uint32_t id = in.u32();
  if (in.ok() && id < kSshdChannels && channels_[id].state != State::free) return &channels_[id];
  if (!in.ok()) {
    integrity_error(in.remaining(), __LINE__);
  } else {
    transport_.disconnect(ssh2::kProtocolError,
                          std::string("Received ") + what + " for nonexistent channel " + std::to_string(id) + ".");
  }
  return nullptr;
}

SshdConnection::Channel* SshdConnection::first_open() {
  for (Channel& c : channels_)
    if (c.state == State::open) return &c;
  return nullptr;
}

void SshdConnection::on_global_request(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  in.text();
  const bool want_reply = in.boolean();
  if (!in.ok()) return integrity_error(in.remaining(), __LINE__);
  if (want_reply) transport_.send(std::vector<uint8_t>{kMsgRequestFailure});
}

void SshdConnection::on_open(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  const std::string type(in.text());
  const uint32_t remote_id = in.u32(), window = in.u32(), max_packet = in.u32();
  if (!in.ok() || (type == "session" && !in.done())) return integrity_error(in.remaining(), __LINE__);
  const auto free =
      std::find_if(channels_.begin(), channels_.end(), [](const Channel& c) { return c.state == State::free; });
  if (type == "session" && free != channels_.end()) {
    *free = Channel{};
    free->state = State::larval;
    free->remote_id = remote_id;
    free->remote_window = window;
    free->remote_max_packet = max_packet;
    free->local_window = free->local_window_max = kSshdOpenWindow;
    free->local_max_packet = kSshdOpenMaxPacket;
    std::vector<uint8_t> confirm{kMsgOpenConfirmation};
    ssh2::put_u32(confirm, remote_id);
    ssh2::put_u32(confirm, uint32_t(free - channels_.begin()));
    ssh2::put_u32(confirm, kSshdOpenWindow);
    ssh2::put_u32(confirm, kSshdOpenMaxPacket);
    transport_.send(confirm);
    return;
  }
  const bool any =
      std::any_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.state != State::free; });
  std::vector<uint8_t> failure{kMsgOpenFailure};
  ssh2::put_u32(failure, remote_id);
  ssh2::put_u32(failure, any ? kOpenResourceShortage : kOpenProhibited);
  if (!(slot_ && slot_->sesPatchMask & SSHD_PATCH_OPNFAIL)) {
    ssh2::put_string(failure, any ? "open failed, single channel already opened" : "open failed, prohibited");
    ssh2::put_string(failure, "");
  }
  transport_.send(failure);
}

void SshdConnection::on_window_adjust(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  Channel* channel = named(in, "window adjustment");
  const uint32_t bytes = in.u32();
  if (!channel) return;
  if (!in.done()) return integrity_error(in.remaining(), __LINE__);
  if (bytes > UINT32_MAX - channel->remote_window) {
    transport_.disconnect(ssh2::kProtocolError, "window adjustment overflows the channel's window");
    return;
  }
  channel->remote_window += bytes;
}

void SshdConnection::on_data(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  Channel* channel = named(in, "data");
  const std::span<const uint8_t> data = in.bytes();
  if (!channel) return;
  if (!in.done()) return integrity_error(in.remaining(), __LINE__);
  if (channel->state != State::open) return;
  const uint32_t id = uint32_t(channel - channels_.data());
  const auto length = uint32_t(data.size());
  if (length > channel->local_max_packet)
    _sshd_dInfo("channel_input_data %u: rcvd big packet %u, maxpack %u\n", id, length, channel->local_max_packet);
  if (length > channel->local_window) {
    _sshd_dError("channel_input_data %u: rcvd too much data %u, win %u\n", id, length, channel->local_window);
    ose::delay(kTooMuchDataWaitMs);
    _sshd_dError("channel_input_data %u: rcvd too much data ALMOST DROPPINGG IT\n", id);
    ose::delay(kTooMuchDataWaitMs);
  }
  if (channel->from_client.size() + length > kMaxWaitingClientData) return integrity_error(0, __LINE__);
  if (length > channel->local_window) {
    _sshd_dInfo("channel %u: local window is now less than 0, set 0\n", id);
    channel->local_window = 0;
  } else {
    channel->local_window -= length;
  }
  channel->from_client.append(reinterpret_cast<const char*>(data.data()), data.size());
}

void SshdConnection::on_extended_data(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  Channel* channel = named(in, "extended data");
  in.u32();
  in.bytes();
  if (channel && !in.done()) integrity_error(in.remaining(), __LINE__);
}

void SshdConnection::on_eof(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  if (named(in, "end of file")) transport_.disconnect(ssh2::kByApplication, "'Client-EOF'");
}

void SshdConnection::on_close(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  Channel* channel = named(in, "close");
  if (!channel) return;
  send_reply(kMsgClose, channel->remote_id);
  *channel = Channel{};
}

void SshdConnection::on_keep_alive_answer(std::span<const uint8_t>) {
  if (slot_) slot_->keepAlive.pending = 0;
}

void SshdConnection::on_request(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  Channel* channel = named(in, "request");
  const std::string type(in.text());
  const bool want_reply = in.boolean();
  if (!channel) return;
  if (!in.ok()) return integrity_error(in.remaining(), __LINE__);
  const bool ok = channel_request(*channel, type, in);
  if (transport_.closed()) return;
  if (want_reply) send_reply(ok ? kMsgSuccess : kMsgFailure, channel->remote_id);
}

bool SshdConnection::channel_request(Channel& channel, const std::string& type, ssh2::WireReader& in) {
  if (type == "window-change") {
    channel.columns = in.u32();
    channel.rows = in.u32();
    channel.width = in.u32();
    channel.height = in.u32();
    if (!in.done()) integrity_error(in.remaining(), __LINE__);
    return in.done();
  }
  if (channel.state != State::larval) return false;
  if (type == "pty-req") {
    in.text();
    channel.columns = in.u32();
    channel.rows = in.u32();
    channel.width = in.u32();
    channel.height = in.u32();
    in.bytes();
    if (!in.done()) integrity_error(in.remaining(), __LINE__);
    return in.done();
  }
  if (type == "shell") {
    if (!in.done()) {
      integrity_error(in.remaining(), __LINE__);
      return false;
    }
    if (slot_) slot_->sesType = kSesCli;
    return do_exec(channel, relay_.start_shell);
  }
  if (type == "subsystem") {
    const std::string name(in.text());
    if (!in.done()) {
      integrity_error(in.remaining(), __LINE__);
      return false;
    }
    if (name != "sftp") return false;
    if (slot_) slot_->sesType = kSesSftp;
    channel.subsystem = true;
    sshd_AUTH_profile(slot_);
    if (!sshd_UserValidate_Privs(slot_, kPrivSftpRead)) {
      sshd_CheckKillState(slot_);
      return false;
    }
    return relay_.start_sftp && do_exec(channel, relay_.start_sftp);
  }
  // "exec", "x11-req", agent forwarding, "env", ...: refused.
  return false;
}

bool SshdConnection::do_exec(Channel& channel, const std::function<bool()>& start) {
  if (start && !start()) return false;
  channel.state = State::open;
  // The window doubles; the client is told the growth, so that both count
  // the same window.
  const uint32_t window = 2 * channel.local_max_packet;
  std::vector<uint8_t> adjust{kMsgWindowAdjust};
  ssh2::put_u32(adjust, channel.remote_id);
  ssh2::put_u32(adjust, window - channel.local_window);
  transport_.send(adjust);
  channel.local_window = channel.local_window_max = window;
  // What the CLI wrote before the shell opened is the shell's; an SFTP
  // channel carries SFTP's packets alone (under load the CLI's login prompt
  // came first and the client read "user..." as a packet's length).
  if (!channel.subsystem) channel.to_client += cli_hold_;
  cli_hold_.clear();
  return true;
}

int SshdConnection::cli_output(std::span<const uint8_t> bytes) {
  const uint32_t type = slot_ ? slot_->sesType : kSesCli;
  if (type > kSesCli) return -1;
  Channel* channel = type == kSesCli ? first_open() : nullptr;
  (channel ? channel->to_client : cli_hold_).append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return int(bytes.size());
}

int SshdConnection::sftp_output(std::span<const uint8_t> bytes) {
  Channel* channel = slot_ && slot_->sesType == kSesSftp ? first_open() : nullptr;
  if (!channel) return -1;
  channel->to_client.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return int(bytes.size());
}

size_t SshdConnection::unsent() const {
  size_t total = cli_hold_.size();
  for (const Channel& c : channels_) total += c.to_client.size();
  return total;
}

void SshdConnection::poll() {
  if (kex_.exchanging()) return;
  for (uint32_t id = 0; id < kSshdChannels && !transport_.closed(); ++id) {
    Channel& channel = channels_[id];
    if (channel.state != State::open) continue;
    send_output(channel);
    if (!channel.from_client.empty() && relay_.to_app) {
      const std::span<const uint8_t> waiting(reinterpret_cast<const uint8_t*>(channel.from_client.data()),
                                             channel.from_client.size());
      const size_t taken = std::min(relay_.to_app(waiting), waiting.size());
      channel.from_client.erase(0, taken);
      channel.consumed += uint32_t(taken);
    }
    check_window(id, channel);
  }
}

void SshdConnection::send_output(Channel& channel) {
  const size_t room = ssh2::kMaxOutgoingPayload - kDataHeader;
  while (!channel.to_client.empty()) {
    const size_t n =
        std::min({channel.to_client.size(), size_t(channel.remote_window), size_t(channel.remote_max_packet), room});
    if (n == 0) return;
    std::vector<uint8_t> data{kMsgData};
    ssh2::put_u32(data, channel.remote_id);
    ssh2::put_string(data, std::string_view(channel.to_client).substr(0, n));
    if (!transport_.send(data)) return;  // the rest after the carrier sent what waits
    channel.to_client.erase(0, n);
    channel.remote_window -= uint32_t(n);
    if (slot_) slot_->packetsSentTotal++;
  }
}

void SshdConnection::check_window(uint32_t id, Channel& channel) {
  if (channel.local_window >= channel.local_window_max / 2 || channel.consumed == 0) return;
  if (sshd_FlowControlSession(slot_)) {
    _sshd_dInfo("channel_check_window: NO-ADJ chan: %u, adjusting widow %u, adj/consumed: %u, flowcontrol is ON\n", id,
                channel.local_window, channel.consumed);
    return;
  }
  _sshd_dInfo("channel_check_window: chan: %u, adjusting widow %u, adj/consumed: %u, flowcontrol is OFF\n", id,
              channel.local_window, channel.consumed);
  std::vector<uint8_t> adjust{kMsgWindowAdjust};
  ssh2::put_u32(adjust, channel.remote_id);
  ssh2::put_u32(adjust, channel.consumed);
  if (!transport_.send(adjust)) return;
  channel.local_window += channel.consumed;
  channel.consumed = 0;
}

void SshdConnection::close_channels(uint32_t exit_status) {
  for (Channel& channel : channels_) {
    if (channel.state != State::open) continue;
    send_output(channel);
    std::vector<uint8_t> status{kMsgRequest};
    ssh2::put_u32(status, channel.remote_id);
    ssh2::put_string(status, "exit-status");
    ssh2::put_u8(status, 0);
    ssh2::put_u32(status, exit_status);
    transport_.send(status);
    send_reply(kMsgEof, channel.remote_id);
    send_reply(kMsgClose, channel.remote_id);
    channel.state = State::larval;  // nothing more goes out on it
  }
}

void SshdConnection::keep_alive() {
  const SshdConfig* config = sshd_GetCfgPtr();
  if (!slot_ || !config || config->clientKeepAliveInterval == 0 || kex_.exchanging()) return;
  SshdKeepAlive& k = slot_->keepAlive;
  const uint32_t now = sshd_GetTicks();
  if (k.lastSent == 0) {
    k.lastSent = now;
    return;
  }
  if (now - k.lastSent < config->clientKeepAliveInterval) return;
  if (Channel* channel = first_open()) {
    std::vector<uint8_t> request{kMsgRequest};
    ssh2::put_u32(request, channel->remote_id);
    ssh2::put_string(request, kSshdKeepAliveRequest);
    ssh2::put_u8(request, 1);
    transport_.send(request);
  }
  k.lastSent = now;
  k.total++;
  k.pending++;
}

}  // namespace ssh
