// The management port's device process.

#include "appmgr/eth_mgmt_link.h"

#include <sys/epoll.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "appmgr/signals/eth_mgmt_signals.h"
#include "hw/frame_link.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

constexpr ose::OSTIME kLinkPollMs = 1000;
constexpr uint32_t kFirstCredit = 21;
constexpr uint32_t kEthHeader = 14, kTaggedHeader = 18;
// The receiver's wake-up when credit came while it waited for it.
constexpr ose::SIGSELECT kWake = 0x7E0B;
// The layer's death, by the device's attach to it.
constexpr ose::SIGSELECT kLayerGone = 0x7E0C;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

class Device {
 public:
  explicit Device(EthMgmtLinkConfig config) : config_(std::move(config)) {
    if (!config_.log)
      config_.log = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      };
    std::string error;
    if (!config_.tap.empty()) {
      link_ = hw::FrameLink::open_tap(config_.tap, &error, config_.netns);
      if (!link_) config_.log("ethMgmtLink: TAP " + config_.tap + " not opened (" + error + "), using UDP");
    }
    if (!link_) {
      const uint16_t peer = config_.udp_peer ? config_.udp_peer : hw::free_udp_port();
      link_ = hw::FrameLink::open_udp(config_.udp_local, peer, &error);
      if (!link_) {
        cause_ = error;
        config_.log("ethMgmtLink: no link for the management port (" + error + ")");
      }
    }
  }

  // The port as it opened: "udp 127.0.0.1:5600 to :5601", "TAP mgmt0 in
  // namespace box", or "none: <cause>".
  std::string port() const {
    if (!link_) return "none: " + cause_;
    if (!link_->is_tap())
      return "udp 127.0.0.1:" + std::to_string(link_->local_port()) + " to :" + std::to_string(link_->peer_port());
    return "TAP " + link_->name() + (config_.netns.empty() ? "" : " in namespace " + config_.netns);
  }

  // The control process: the layer's signals, and the link's state read
  // every period however many signals come meanwhile.
  void run() {
    ose::OSTICK nextPoll = ose::get_ticks() + kLinkPollMs;
    for (;;) {
      const auto left = int32_t(nextPoll - ose::get_ticks());
      if (left <= 0) {
        reportLink(false);
        nextPoll = ose::get_ticks() + kLinkPollMs;
        continue;
      }
      ose::SIGNAL* sig = ose::receive_w_tmo(ose::OSTIME(left), ose::kAnySignal);
      if (!sig) continue;
      handle(&sig);
      if (sig) ose::free_buf(&sig);
    }
  }

  // The receiver: frames from the link, up within the credit.
  void receive() {
    for (;;) {
      if (!link_ || !layer_ || credit_ == 0) {
        waiting_ = true;
        static const ose::SIGSELECT kWakeOnly[] = {1, kWake};
        ose::SIGNAL* wake = ose::receive(kWakeOnly);
        ose::free_buf(&wake);
        continue;
      }
      if (!ose::wait_fd(link_->fd(), EPOLLIN, kLinkPollMs)) continue;
      while (credit_ > 0 && passUp()) {
      }
    }
  }

  void setProcesses(ose::PROCESS self, ose::PROCESS receiver) {
    self_ = self;
    receiver_ = receiver;
  }

 private:
  void handle(ose::SIGNAL** sig) {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    const ose::OSBUFSIZE size = ose::sigsize(sig);
    const ose::PROCESS sender = ose::sender(sig);
    if (*sig == watch_) {
      layerGone();
    } else if (number == EthMgmtStatus::kNumber && size >= EthMgmtStatus::kSize) {
      // Anyone may ask the status; only the named layer's query makes it the
      // layer.
      found(sender);
      answerStatus(sig, sender);
    } else if (number == EthMgmtSetMac::kNumber && size >= EthMgmtSetMac::kSize) {
      if (!found(sender)) notTaken(number, sender);
    } else if (sender != layer_ || !layer_) {
      notTaken(number, sender);
    } else if (number == EthMgmtSetSpeed::kNumber && size >= EthMgmtSetSpeed::kSize) {
      std::memcpy(speed_, bytes(*sig) + EthMgmtSetSpeed::kAutoNeg, sizeof speed_);
    } else if (number == EthMgmtToken::kNumber && size >= EthMgmtToken::kSize) {
      credit_ += ose::get32(*sig, EthMgmtToken::kCredit);
      wake();
    } else if (number == EthMgmtFrame::kNumber) {
      sendOut(*sig);
    }
  }

  // The layer is the process of the layer's name that sent the MAC or asked
  // the status, until it dies: it gets its first credit and the link.
  // Whether `pid` is the layer.
  bool found(ose::PROCESS pid) {
    if (layer_) return layer_ == pid;
    if (!namedLayer(pid)) return false;
    layer_ = pid;
    credit_ = kFirstCredit;
    watch_ = ose::alloc(4, kLayerGone);
    ose::SIGNAL* watch = watch_;
    ose::attach(&watch, pid);
    reportLink(true);
    wake();
    return true;
  }

  // Whether the name server gives `pid` for the layer's name: a process
  // that merely asks first never takes the port's frames.
  bool namedLayer(ose::PROCESS pid) const {
    ose::PROCESS named = 0;
    return ose::hunt(config_.layer.c_str(), 0, &named, nullptr) && named == pid;
  }

  // The layer died: the next process of its name to send the MAC or ask the
  // status is the layer. Frames meanwhile wait in the link.
  void layerGone() {
    watch_ = nullptr;
    layer_ = 0;
    credit_ = 0;
  }

  void notTaken(ose::SIGSELECT number, ose::PROCESS sender) {
    char line[96];
    std::snprintf(line, sizeof line, "ethMgmtLink: 0x%x from 0x%x not taken (the layer is 0x%x)", number, sender,
                  layer_);
    config_.log(line);
  }

  void wake() {
    if (!waiting_ || !receiver_) return;
    waiting_ = false;
    ose::SIGNAL* sig = ose::alloc(4, kWake);
    ose::send(&sig, receiver_);
  }

  // Tells the layer the link when it changed (or `always`).
  void reportLink(bool always) {
    const bool up = link_ && link_->link_up();
    if (!layer_ || (!always && up == linkUp_)) return;
    linkUp_ = up;
    ose::SIGNAL* sig = ose::alloc(EthMgmtStatus::kSize, EthMgmtStatus::kNumber);
    std::memset(bytes(sig) + 4, 0, EthMgmtStatus::kSize - 4);
    ose::put8(sig, EthMgmtStatus::kLinkNotice, up ? 1 : 0);
    ose::send(&sig, layer_);
  }

  void answerStatus(ose::SIGNAL** sig, ose::PROCESS to) {
    const uint32_t id = ose::get32(*sig, EthMgmtStatus::kRequestId);
    if (id == 0) return;
    const bool up = link_ && link_->link_up();
    ose::put32(*sig, EthMgmtStatus::kANegDone, 1);
    ose::put32(*sig, EthMgmtStatus::kDuplex, 1);
    ose::put32(*sig, EthMgmtStatus::kSpeed, 1);
    ose::put32(*sig, EthMgmtStatus::kLink, up ? 1 : 0);
    ose::put32(*sig, EthMgmtStatus::kRxFrames, received_);
    ose::put32(*sig, EthMgmtStatus::kTxFrames, sent_);
    ose::send(sig, to);
  }

  void sendOut(ose::SIGNAL* pdu) {
    const ose::OSBUFSIZE size = ose::sigsize(&pdu);
    if (size < EthMgmtFrame::kData + 4) return;
    const uint32_t end = ose::get32(pdu, EthMgmtFrame::kEnd);
    const uint32_t offset = ose::get8(pdu, EthMgmtFrame::kLinkOffset);
    if (offset > end || EthMgmtFrame::kData + uint64_t(end) > size) return;
    const uint32_t length = end - offset;
    if (length > EthMgmtFrame::kLongest || !link_) {
      ++tooLong_;
      return;
    }
    if (link_->send(bytes(pdu) + EthMgmtFrame::kData + offset, length)) ++sent_;
  }

  // One frame from the link up to the layer: false when none waits.
  bool passUp() {
    uint8_t frame[EthMgmtFrame::kLongest + 1];
    const ssize_t n = link_->receive(frame, sizeof frame);
    if (n <= 0) return false;
    if (uint32_t(n) > EthMgmtFrame::kLongest) {
      ++tooLong_;
      return true;
    }
    const uint32_t length = uint32_t(n);
    ose::SIGNAL* pdu = ose::alloc(EthMgmtFrame::kOverhead + length, EthMgmtFrame::kNumber);
    std::memset(bytes(pdu) + 4, 0, EthMgmtFrame::kData - 4);
    const bool tagged = length >= kEthHeader && frame[12] == 0x81 && frame[13] == 0x00;
    const uint8_t header = uint8_t(tagged ? kTaggedHeader : kEthHeader);
    ose::put32(pdu, EthMgmtFrame::kSource, uint32_t(kEthMgmtDeviceSource) << 16);
    ose::put8(pdu, EthMgmtFrame::kLinkLength, header);
    ose::put8(pdu, EthMgmtFrame::kRoom, uint8_t(std::min<uint32_t>(header, length)));
    ose::put32(pdu, EthMgmtFrame::kEnd, length);
    std::memcpy(bytes(pdu) + EthMgmtFrame::kData, frame, length);
    ose::put32(pdu, EthMgmtFrame::kData + length, EthMgmtFrame::kGuard);
    // In the name of "ethMgmtLink": the layer takes frames from that process.
    ose::send_w_s(&pdu, self_, layer_);
    ++received_;
    --credit_;
    return true;
  }

  EthMgmtLinkConfig config_;
  std::unique_ptr<hw::FrameLink> link_;
  std::string cause_;  // why there is no link
  ose::PROCESS layer_ = 0;
  ose::SIGNAL* watch_ = nullptr;  // the attach signal to the layer, while it lives
  ose::PROCESS self_ = 0;
  ose::PROCESS receiver_ = 0;
  bool waiting_ = false;
  bool linkUp_ = false;
  uint32_t credit_ = 0;
  uint32_t received_ = 0, sent_ = 0, tooLong_ = 0;
  uint8_t speed_[5] = {};
};

}  // namespace

ose::PROCESS start_eth_mgmt_link(EthMgmtLinkConfig config, std::string* port) {
  auto device = std::make_shared<Device>(std::move(config));
  if (port) *port = device->port();
  ose::PROCESS receiver = ose::create_process(
      ose::OS_PRI_PROC, "ethMgmtLinkRx", [device] { device->receive(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kEthMgmtLinkName, [device] { device->run(); }, 0, 10, 0, 0, nullptr, 0, 0);
  device->setProcesses(pid, receiver);
  ose::start(receiver);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
