// The system services' trace: its printers and their filters.

#include <cstdarg>
#include <cstdio>

#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/npdd.h"
#include "np_ss_internal.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using hw::np4gs3::np_rbuf;

// Formats into the process's trace buffer (cut to it) and writes the line.
void write(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component, uint32_t level,
           bool continuation, const char* format, va_list args) {
  utils::vsnprintf(gd->ss_tracebuf, sizeof gd->ss_tracebuf, format, args);
  auto* print = continuation ? haltrace_more : haltrace;
  print(file, line, function, HAL_COMP_SUPPORT, level, "ASO[%s]: %s", np_ss_comp_name(component), gd->ss_tracebuf);
}

void write_line(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component,
                uint32_t level, bool continuation, const char* format, ...) __attribute__((format(printf, 8, 9)));
void write_line(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component,
                uint32_t level, bool continuation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(gd, file, line, function, component, level, continuation, format, args);
  va_end(args);
}

void vevent(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component, uint32_t event,
            va_list args) {
  if (!np_ss_debug_passes(gd, component) || gd->traceFormat != 1) return;
  if (!(gd->levelFilter & hw::np4gs3::np_els_get_level(component, event))) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  write(gd, file, line, function, component, HAL_LVL_INFO, false, hw::np4gs3::np_els_get_format(component, event, 1),
        args);
#pragma GCC diagnostic pop
}

const char* class_text(uint8_t trafficClass) {
  switch (trafficClass) {
    case 1: return "DATA";
    case 2: return "CTRL";
    case 3: return "IPC ";
    default: return "UNKN";
  }
}

// The payload: eight words per full 32 bytes, then the rest byte by byte
// with a blank behind every fourth and another behind every sixteenth.
void dump_payload(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component,
                  const uint8_t* payload, uint32_t length) {
  uint32_t at = 0;
  for (; at + 32 <= length; at += 32) {
    const uint8_t* p = payload + at;
    write_line(gd, file, line, function, component, HAL_LVL_DEBUG, true, "%08X %08X %08X %08X  %08X %08X %08X %08X",
               ose::get32(p, 0), ose::get32(p, 4), ose::get32(p, 8), ose::get32(p, 12), ose::get32(p, 16),
               ose::get32(p, 20), ose::get32(p, 24), ose::get32(p, 28));
  }
  if (at == length) return;
  char text[32 * 3 + 4] = {};
  size_t used = 0;
  for (uint32_t i = 1; at < length; ++at, ++i) {
    used += size_t(std::snprintf(text + used, sizeof text - used, "%02X", payload[at]));
    if (i % 4 == 0) text[used++] = ' ';
    if (i % 16 == 0) text[used++] = ' ';
  }
  write_line(gd, file, line, function, component, HAL_LVL_DEBUG, true, "%s", text);
}

np_ss_gd_s* tracing_gd() { return ose::in_process() ? np_ss_gd() : nullptr; }

}  // namespace

bool np_ss_debug_passes(const np_ss_gd_s* gd, uint32_t component) {
  return gd && gd->traceEnabled && component < hw::np4gs3::NP_ELS_COMPONENTS && (gd->compFilter >> component & 1);
}

void np_ss_raise_event(np_ss_gd_s* gd, const char* file, uint32_t line, const char* function, uint32_t component,
                       uint32_t event, ...) {
  va_list args;
  va_start(args, event);
  vevent(gd, file, line, function, component, event, args);
  va_end(args);
}

void ss_Tevent(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t event, ...) {
  va_list args;
  va_start(args, event);
  vevent(tracing_gd(), file, line, function, component, event, args);
  va_end(args);
}

void ss_Tdebug(const char* file, uint32_t line, const char* function, uint32_t component, const char* format, ...) {
  np_ss_gd_s* gd = tracing_gd();
  if (!np_ss_debug_passes(gd, component)) return;
  va_list args;
  va_start(args, format);
  write(gd, file, line, function, component, HAL_LVL_DEBUG, false, format, args);
  va_end(args);
}

void ss_Tdump(const char* file, uint32_t line, const char* function, uint32_t component, const char* format, ...) {
  np_ss_gd_s* gd = tracing_gd();
  if (!np_ss_debug_passes(gd, component)) return;
  va_list args;
  va_start(args, format);
  write(gd, file, line, function, component, HAL_LVL_DEBUG, true, format, args);
  va_end(args);
}

void ss_Terror(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t, const char* format,
               ...) {
  np_ss_gd_s* gd = tracing_gd();
  if (!gd || !gd->traceEnabled) return;
  va_list args;
  va_start(args, format);
  write(gd, file, line, function, component, HAL_LVL_ERR, false, format, args);
  va_end(args);
}

void ss_Tfatal(const char* file, uint32_t line, const char* function, uint32_t component, uint32_t, const char* format,
               ...) {
  np_ss_gd_s* gd = tracing_gd();
  if (!gd || !gd->traceEnabled) return;
  va_list args;
  va_start(args, format);
  write(gd, file, line, function, component, HAL_LVL_FATAL, false, format, args);
  va_end(args);
}

void ss_Trbuf(const char* file, uint32_t line, const char* function, uint32_t component, const uint8_t* rbuf,
              uint32_t direction) {
  np_ss_gd_s* gd = tracing_gd();
  if (!rbuf || !np_ss_debug_passes(gd, component) || !(gd->levelFilter & NP_SS_LEVEL_RBUF) || gd->traceFormat != 1)
    return;
  const uint8_t trafficClass = ose::get8(rbuf, np_rbuf::kClass);
  const uint32_t length = ose::get32(rbuf, np_rbuf::kLength);
  write_line(gd, file, line, function, component, HAL_LVL_DEBUG, false,
             "[(%s:%d-%s): M1 0x%08X, M2: 0x%08X, BAddr: 0x%08X, BSize: %u, PLAddr: 0x%08X, PLLen: %u]",
             direction ? "SND" : "RCV", trafficClass, class_text(trafficClass), ose::get32(rbuf, np_rbuf::kGuard1),
             ose::get32(rbuf, np_rbuf::kGuard2), ose::get32(rbuf, np_rbuf::kXbuf), ose::get32(rbuf, np_rbuf::kXbufSize),
             ose::get32(rbuf, np_rbuf::kPayload), length);
  // A buffer with broken guards, or a length past its block, shows no more
  // than its block holds.
  auto* buffer = const_cast<uint8_t*>(rbuf);
  if (const uint8_t* payload = hw::np4gs3::np_rbuf_payload(buffer)) {
    const uint32_t room = hw::np4gs3::np_rbuf_room(buffer);
    dump_payload(gd, file, line, function, component, payload, length < room ? length : room);
  }
}

void np_ss_trc_trace_on(uint32_t on) {
  np_ss_gd_s* gd = np_ss_gd();
  if (!gd) return;
  NP_SS_EVENT(gd, on ? NP_SS_EVT_TRACE_STARTED : NP_SS_EVT_TRACE_STOPPED);
  gd->traceEnabled = on ? 1 : 0;
}

namespace {

uint32_t apply(uint32_t operation, uint32_t value, uint32_t mask) {
  switch (operation) {
    case 1: return mask;
    case 2: return 0;
    case 3: return value & mask;
    case 4: return value | mask;
    default: return value;
  }
}

}  // namespace

uint32_t np_ss_trc_comp_filter(uint32_t operation, uint32_t mask) {
  np_ss_gd_s* gd = np_ss_gd();
  if (!gd) return 0;
  gd->compFilter = apply(operation, gd->compFilter, mask);
  NP_SS_EVENT(gd, NP_SS_EVT_COMP_FILTER, gd->compFilter);
  return gd->compFilter;
}

uint32_t np_ss_trc_level_filter(uint32_t operation, uint32_t mask) {
  np_ss_gd_s* gd = np_ss_gd();
  if (!gd) return 0;
  gd->levelFilter = uint16_t(apply(operation, gd->levelFilter, mask));
  NP_SS_EVENT(gd, NP_SS_EVT_LEVEL_FILTER, uint32_t{gd->levelFilter});
  return gd->levelFilter;
}

uint32_t np_ss_trc_format(uint32_t format) {
  np_ss_mgr_set_trace_format(uint8_t(format));
  return np_ss_mgr_get_trace_format();
}

uint8_t np_ss_mgr_trace_enabled() {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->traceEnabled : 0;
}
void np_ss_mgr_set_trace_enabled(uint8_t enabled) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->traceEnabled = enabled;
}
uint32_t np_ss_mgr_get_comp_filter() {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->compFilter : 0;
}
void np_ss_mgr_set_comp_filter(uint32_t filter) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->compFilter = filter;
}
uint16_t np_ss_mgr_get_level_filter() {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->levelFilter : 0;
}
void np_ss_mgr_set_level_filter(uint16_t filter) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->levelFilter = filter;
}
uint8_t np_ss_mgr_get_trace_format() {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->traceFormat : 0;
}
void np_ss_mgr_set_trace_format(uint8_t format) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->traceFormat = format;
}

}  // namespace hal
