// The FTP data services' passive-port manager.
#include "duza/fastpath/ftp_port_mgr.h"

#include <new>
#include <utility>

namespace duza {

FtpPortMgr::FtpPortMgr(FtpPortMgr&& other) noexcept
    : contexts_(std::move(other.contexts_)),
      inUse_(std::move(other.inUse_)),
      low_(std::exchange(other.low_, 0)),
      high_(std::exchange(other.high_, 0)) {}

FtpPortMgr& FtpPortMgr::operator=(FtpPortMgr&& other) noexcept {
  if (this != &other) {
    fini();
    contexts_ = std::move(other.contexts_);
    inUse_ = std::move(other.inUse_);
    low_ = std::exchange(other.low_, 0);
    high_ = std::exchange(other.high_, 0);
  }
  return *this;
}

bool FtpPortMgr::init(uint16_t low, uint16_t high) {
  if (initialized() || high < low) return false;
  const uint32_t ports = uint32_t(high) - low;
  std::unique_ptr<xtteContext*[]> contexts(new (std::nothrow) xtteContext*[ports]());
  if (contexts == nullptr || !inUse_.init(ports)) return false;
  contexts_ = std::move(contexts);
  low_ = low;
  high_ = high;
  return true;
}

void FtpPortMgr::fini() {
  contexts_.reset();
  inUse_.fini();
  low_ = 0;
  high_ = 0;
}

bool FtpPortMgr::alloc(uint16_t& port) {
  uint32_t bit = 0;
  bool previous = false;
  if (!initialized() || !inUse_.get_lowest_unset(bit) || !inUse_.set_bit(bit, previous)) return false;
  port = uint16_t(low_ + bit);
  return true;
}

bool FtpPortMgr::inUse(uint16_t port) const {
  bool set = false;
  return initialized() && port >= low_ && inUse_.get_bit(uint32_t(port) - low_, set) && set;
}

bool FtpPortMgr::assign(uint16_t port, xtteContext* ctx) {
  if (!inUse(port)) return false;
  contexts_[port - low_] = ctx;
  return true;
}

xtteContext* FtpPortMgr::find(uint16_t port) const { return inUse(port) ? contexts_[port - low_] : nullptr; }

bool FtpPortMgr::dealloc(uint16_t port) {
  bool previous = false;
  return inUse(port) && inUse_.clr_bit(uint32_t(port) - low_, previous);
}

void FtpPortMgr::dump(fp_PrintFn print, const char* prefix) const {
  if (!initialized()) {
    print("port manager has not been initialized\n");
    return;
  }
  for (uint32_t port = low_; port < high_; ++port) {
    if (!inUse(uint16_t(port))) continue;
    // The contexts live in blocks of the memory service, whose addresses
    // are 32-bit words.
    print("%sport=%d, context=%x\n", prefix != nullptr ? prefix : "", int(port),
          unsigned(reinterpret_cast<uintptr_t>(contexts_[port - low_])));
  }
}

}  // namespace duza
