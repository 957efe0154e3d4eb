// The passive data ports of one FTP data virtual service: the ports `low`
// to `high` - 1, each handed out at most once, and the FTP data context
// waiting on each port handed out for its client's connection.
#pragma once

#include <cstdint>
#include <memory>

#include "duza/fastpath/bitmap.h"
#include "duza/fastpath/fp_print.h"

namespace duza {

struct xtteContext;

class FtpPortMgr {
 public:
  FtpPortMgr() = default;
  FtpPortMgr(const FtpPortMgr&) = delete;
  FtpPortMgr& operator=(const FtpPortMgr&) = delete;
  // The tables go with the move; the source is left not initialized.
  FtpPortMgr(FtpPortMgr&& other) noexcept;
  FtpPortMgr& operator=(FtpPortMgr&& other) noexcept;
  ~FtpPortMgr() { fini(); }

  // False when already initialized, when high < low, or when a table
  // cannot be had (then neither is kept).
  bool init(uint16_t low, uint16_t high);
  void fini();
  bool initialized() const { return contexts_ != nullptr; }

  // The lowest free port, now in use; false when not initialized or every
  // port is in use.
  bool alloc(uint16_t& port);
  // The context waiting on `port`, one that alloc handed out; false when
  // not initialized or the port is not in use.
  bool assign(uint16_t port, xtteContext* ctx);
  // The context assigned to `port` while it is in use, else null.
  xtteContext* find(uint16_t port) const;
  // False when the port is not in use.
  bool dealloc(uint16_t port);

  // "<prefix>port=<port>, context=<address>" for every port in use, in
  // increasing order.
  void dump(fp_PrintFn print, const char* prefix = nullptr) const;

  uint16_t low() const { return low_; }
  uint16_t high() const { return high_; }

 private:
  // The port's bit, when the port is inside the range and in use.
  bool inUse(uint16_t port) const;

  std::unique_ptr<xtteContext*[]> contexts_;
  Bitmap inUse_;
  uint16_t low_ = 0;
  uint16_t high_ = 0;
};

}  // namespace duza
