// Event records described by their format alone: the argument descriptors
// of a record follow its format's conversions, derived once at compile time,
// so a module writes each record as its format, its id and its level.
//
// Each conversion takes one argument, laid one after the other behind the
// 80-byte header: a text of `TextBytes` for "%s", a 32-bit number for any
// other; "%%" takes none. The event signal ends with the last argument,
// rounded up to `Align` bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "loadmod/event.h"

namespace loadmod {

// A format as a template argument.
template <size_t N>
struct EventFormat {
  char text[N];
  constexpr EventFormat(const char (&s)[N]) {  // NOLINT(google-explicit-constructor): formats are written as literals
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <size_t N>
constexpr size_t event_conversions(const char (&text)[N]) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < N; ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] != '%') ++n;
    ++i;
  }
  return n;
}

template <EventFormat F, uint32_t TextBytes>
constexpr auto event_format_arguments() {
  std::array<EventArg, event_conversions(F.text)> args{};
  uint32_t offset = EVT_HEADER_BYTES;
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof F.text; ++i) {
    if (F.text[i] != '%') continue;
    if (F.text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (F.text[j] >= '0' && F.text[j] <= '9') ++j;
    const bool text = F.text[j] == 's';
    args[n++] = evt_arg(text ? EVT_KIND_STRING : EVT_KIND_INT, offset, text ? TextBytes : 4);
    offset += text ? TextBytes : 4;
    i = j;
  }
  return args;
}

template <EventFormat F, uint32_t TextBytes>
inline constexpr auto kEventFormatArguments = event_format_arguments<F, TextBytes>();

// The record `id` of `level` with the arguments of its format.
template <EventFormat F, uint32_t TextBytes, uint32_t Align>
constexpr EventRecord format_record(uint32_t id, uint32_t level) {
  constexpr auto& args = kEventFormatArguments<F, TextBytes>;
  uint32_t end = EVT_HEADER_BYTES;
  for (const EventArg& a : args) end += a.size;
  return {id, (end + Align - 1) & ~(Align - 1), 0, level, F.text, uint32_t(args.size()), args.data()};
}

// The source name a raiser's file gives in "(%s(%d))": the part of the
// path behind its last '/'.
constexpr const char* event_source_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

}  // namespace loadmod
