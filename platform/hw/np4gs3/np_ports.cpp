// The ports of a card's NPs: frames between their links and the NPs' GP
// queues.

#include "hw/np4gs3/np_ports.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_port_frames.h"

namespace hw::np4gs3 {
namespace {

// A port number of "udp:<local>:<peer>": digits only, at most 65535.
bool parse_port(std::string_view text, uint16_t* port) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFF) return false;
  *port = uint16_t(value);
  return true;
}

std::string udp_description(const FrameLink& link) {
  return "udp 127.0.0.1:" + std::to_string(link.local_port()) + " to :" + std::to_string(link.peer_port());
}

}  // namespace

std::unique_ptr<FrameLink> np_open_port_link(const std::string& value, std::string* description, std::string* error) {
  std::unique_ptr<FrameLink> link;
  if (value.rfind("udp:", 0) == 0) {
    const std::string_view ports = std::string_view(value).substr(4);
    const size_t colon = ports.find(':');
    uint16_t local = 0, peer = 0;
    if (colon == std::string_view::npos || !parse_port(ports.substr(0, colon), &local) ||
        !parse_port(ports.substr(colon + 1), &peer)) {
      *error = "\"" + value + "\" is not udp:<local>:<peer>";
      return nullptr;
    }
    link = FrameLink::open_udp(local, peer, error);
  } else {
    // <name>@<netns>: the TAP moved into that network namespace.
    const size_t at = value.find('@');
    link = FrameLink::open_tap(value.substr(0, at), error, at == std::string::npos ? "" : value.substr(at + 1));
    if (link) {
      *description = "TAP " + link->name();
      return link;
    }
    link = FrameLink::open_udp(0, free_udp_port(), error);
  }
  if (link) *description = udp_description(*link);
  return link;
}

NpPortLinks::NpPortLinks(uint32_t nps, std::vector<NpPortLink> links)
    : links_(std::move(links)), frameIds_(nps), stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NpPortLinks::~NpPortLinks() { ::close(stop_fd_); }

void NpPortLinks::stop_threads() {
  stopping_ = true;
  const uint64_t one = 1;
  if (::write(stop_fd_, &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; the receiving thread
    // still ends at its next frame or never started waiting.
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

NpPortCounters NpPortLinks::counters() const {
  return {received_, sentUp_, upDropped_, transmitted_, sentOut_, outDropped_};
}

void NpPortLinks::receive_frames(const std::function<std::vector<int>()>& extra,
                                 const std::function<void(int)>& ready) {
  std::vector<pollfd> fds;
  for (const NpPortLink& port : links_) fds.push_back({port.link->fd(), POLLIN, 0});
  fds.push_back({stop_fd_, POLLIN, 0});
  const size_t own = fds.size();
  std::vector<uint8_t> buf(kFrameRoom);
  while (!stopping_) {
    fds.resize(own);
    for (const int fd : extra()) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
    for (size_t i = 0; i < links_.size(); ++i)
      if (fds[i].revents && !receive_from(links_[i], buf.data())) fds[i].fd = -1;  // the link failed
    for (size_t i = own; i < fds.size(); ++i)
      if (fds[i].fd >= 0 && fds[i].revents) ready(fds[i].fd);
  }
}

// Every frame waiting on the port's link, up to the control point; false
// when the link failed.
bool NpPortLinks::receive_from(const NpPortLink& port, uint8_t* buf) {
  ssize_t n;
  while ((n = port.link->receive(buf, kMaxFrame + 1)) > 0) {
    ++received_;
    if (size_t(n) > kMaxFrame) {
      ++upDropped_;
      continue;
    }
    count(port.np, port.port, true, buf, uint32_t(n));
    if (bridge(port.np, port.port, buf, uint32_t(n))) continue;
    NpPortRedirect redirect;
    if (!forward(port.np, port.port, buf, uint32_t(n), &redirect))
      send_frame_up(port.np, port.port, buf, uint32_t(n), redirect);
  }
  return n == 0;
}

void NpPortLinks::send_frame_up(uint32_t np, uint8_t port, const uint8_t* frame, uint32_t length,
                                NpPortRedirect redirect) {
  if (redirect.egress) redirect.egressNp = blade_of_np(redirect.egressNp);
  const std::vector<uint8_t> d204 = np_port_d204(blade_of_np(np), port, frame, length, frameIds_[np]++, redirect);
  ++(send_up(np, d204) ? sentUp_ : upDropped_);
}

bool NpPortLinks::forward(uint32_t, uint8_t, uint8_t* frame, uint32_t length, NpPortRedirect* redirect) {
  *redirect = {np_port_frame_kind(frame, length)};
  return false;
}

void NpPortLinks::send_out(uint32_t np, const uint8_t* frame, uint32_t length) {
  ++transmitted_;
  if (NpCpPacket packet; np_cp_packet_of(frame, length, &packet)) {
    ++(send_cp_packet(np, packet) ? sentOut_ : outDropped_);
    return;
  }
  const uint8_t* raw = nullptr;
  uint32_t rawLength = 0;
  if (np_port_of_d201(frame, length, &raw, &rawLength)) {
    ++(send_raw(np, raw, rawLength) ? sentOut_ : outDropped_);
    return;
  }
  uint8_t destination = 0, port = 0;
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
  const bool d205 = np_port_of_d205(frame, length, &destination, &port, &payload, &payloadLength);
  const uint32_t to = d205 ? np_of_blade(destination) : 0;
  FrameLink* link = d205 ? link_of(to, port) : nullptr;
  const bool sent = link && link->send(payload, payloadLength);
  ++(sent ? sentOut_ : outDropped_);
  if (sent) count(to, port, false, payload, payloadLength);
}

FrameLink* NpPortLinks::link_of(uint32_t np, uint8_t port) const {
  for (const NpPortLink& link : links_)
    if (link.np == np && link.port == port) return link.link.get();
  return nullptr;
}

namespace {

// The links of the NPs `model` has.
std::vector<NpPortLink> links_of(const NpModel& model, std::vector<NpPortLink> links) {
  std::vector<NpPortLink> kept;
  for (NpPortLink& port : links)
    if (port.link && port.np < model.count()) kept.push_back(std::move(port));
  return kept;
}

}  // namespace

NpPorts::NpPorts(const NpModel& model, std::vector<NpPortLink> links)
    : NpPortLinks(model.count(), links_of(model, std::move(links))), model_(model) {
  for (uint32_t n = 0; n < model.count(); ++n) card_.push_back(model.device(n));
  threads_.emplace_back([this] { receive_frames([] { return std::vector<int>(); }, [](int) {}); });
  for (uint32_t np = 0; np < model.count(); ++np) threads_.emplace_back([this, np] { transmit_frames(np); });
}

NpPorts::~NpPorts() { stop_threads(); }

bool NpPorts::send_up(uint32_t np, const std::vector<uint8_t>& d204) {
  return np_gp_send_up(model_.device(np), GP_Q_RCV_D, d204.data(), uint32_t(d204.size()));
}

bool NpPorts::bridge(uint32_t np, uint8_t port, const uint8_t* frame, uint32_t length) {
  const NpL2Switched s = np_l2_switch(card_, np, port, frame, length);
  if (!s.switched) return false;
  send_messages(np, s.messages);
  send_copies(s.copies);
  // Up to the control point as a frame of the port that is not switched.
  return !s.toCp;
}

bool NpPorts::send_raw(uint32_t np, const uint8_t* frame, uint32_t length) {
  return send_copies(np_l2_send_from_cp(card_, np, frame, length).copies) > 0;
}

size_t NpPorts::send_copies(const std::vector<NpL2Copy>& copies) {
  size_t sent = 0;
  for (const NpL2Copy& copy : copies)
    if (FrameLink* out = link_of(copy.np, copy.port); out && out->send(copy.frame.data(), copy.frame.size())) {
      count(copy.np, copy.port, false, copy.frame.data(), uint32_t(copy.frame.size()));
      ++sent;
    }
  return sent;
}

void NpPorts::send_messages(uint32_t np, const std::vector<NpL2Message>& messages) {
  for (const NpL2Message& m : messages) {
    const std::vector<uint8_t> frame = np_l2_message_frame(m);
    np_gp_send_up(model_.device(np), GP_Q_RCV_C, frame.data(), uint32_t(frame.size()));
  }
}

bool NpPorts::forward(uint32_t np, uint8_t port, uint8_t* frame, uint32_t length, NpPortRedirect* redirect) {
  const NpForwarding f = np_ipps_forward(card_, np, port, frame, length, kFrameRoom);
  *redirect = f.redirect;
  if (!f.forwarded) return f.dropped;
  FrameLink* out = link_of(f.outNp, f.outPort);
  if (out && out->send(frame, f.length)) count(f.outNp, f.outPort, false, frame, f.length);
  return true;
}

uint32_t NpPorts::np_of_blade(uint8_t blade) const {
  uint32_t np = 0;
  while (np < card_.size() && np_target_blade(card_[np]) != blade) ++np;
  return np;
}

uint8_t NpPorts::blade_of_np(uint32_t np) const { return uint8_t(np_target_blade(card_[np])); }

bool NpPorts::send_cp_packet(uint32_t np, const NpCpPacket& packet) {
  NpCpPacket named = packet;
  if (!packet.routed) named.np = uint8_t(np_of_blade(packet.np));
  const NpCpSend s = np_ipps_send_cp_packet(card_, np, named);
  if (s.up) {
    send_frame_up(np, kNoPort, s.frame.data(), uint32_t(s.frame.size()), s.redirect);
    return true;
  }
  FrameLink* out = s.sent ? link_of(s.outNp, s.outPort) : nullptr;
  if (!out || !out->send(s.frame.data(), s.frame.size())) return false;
  count(s.outNp, s.outPort, false, s.frame.data(), uint32_t(s.frame.size()));
  return true;
}

void NpPorts::count(uint32_t np, uint8_t port, bool received, const uint8_t* frame, uint32_t length) {
  np_count_port_frame(model_.device(np), port, received, frame, length);
  const NpMirroring m = np_mirroring(model_.device(np));
  if (!m.active || m.port != port || !(received ? m.in : m.out)) return;
  uint32_t to = 0;
  while (to < model_.count() && np_cab_base(model_.device(to)) != m.toNpCab) ++to;
  if (to == model_.count() || np_observing_port(model_.device(to)) != int(m.toPort)) return;
  if (FrameLink* observing = link_of(to, m.toPort); observing && observing->send(frame, length))
    np_count_port_frame(model_.device(to), m.toPort, false, frame, length);
}

void NpPorts::transmit_frames(uint32_t np) {
  NpDevice* device = model_.device(np);
  auto due = std::chrono::steady_clock::now();
  while (!stopping()) {
    // The carriers and the ageing once a wait slice, not at each doorbell:
    // the host rings once a frame, and the ageing walks the whole learn
    // table under the layer-2 lock.
    if (const auto now = std::chrono::steady_clock::now(); now >= due) {
      mirror_carriers(np);
      send_messages(np, np_l2_age(device));
      due = now + std::chrono::milliseconds(kWaitSliceMs);
    }
    if (np_wait_h2e_doorbell(device, kWaitSliceMs))
      np_gp_take_transmits(device, [&](const uint8_t* frame, uint32_t length) { send_out(np, frame, length); });
  }
}

void NpPorts::mirror_carriers(uint32_t np) {
  constexpr uint32_t kBits = kTbiAnegComplete | kTbiLink;
  NpDevice* device = model_.device(np);
  for (const NpPortLink& port : links()) {
    if (port.np != np) continue;
    const bool up = port.link->link_up();
    np_set_port_carrier(device, port.port, up);
    const uint32_t address = kTbiStatusBase + port.port * kTbiStride;
    uint32_t status = 0;
    if (port.port > 3 || !np_cab_value(device, address, &status)) continue;
    const uint32_t wanted = up ? status | kBits : status & ~kBits;
    if (wanted != status) np_cab_define(device, address, wanted);
  }
}

}  // namespace hw::np4gs3
