// The page writer and the escaping of the texts the pages show.

#include "cairn/smdb/page_writer.h"

#include <array>
#include <charconv>
#include <string>

#include "cairn/smdb/htmlform.h"

namespace cairn {

namespace {

// The entity of each octet that needs one, null for the others: looked up
// for every octet of every text a page shows.
constexpr std::array<const char*, 256> kEntities = [] {
  std::array<const char*, 256> entities{};
  entities['&'] = "&amp;";
  entities['"'] = "&quot;";
  entities['>'] = "&gt;";
  entities['<'] = "&lt;";
  return entities;
}();

const char* entityOf(char c) { return kEntities[static_cast<unsigned char>(c)]; }

// Calls `run` for each run between special characters and each entity.
template <class Run>
void escapeRuns(std::string_view text, Run run) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = entityOf(text[i]);
    if (!entity) continue;
    run(text.substr(start, i - start));
    run(entity);
    start = i + 1;
  }
  run(text.substr(start));
}

}  // namespace

PageWriter& PageWriter::spill(std::string_view text) {
  flush();
  if (text.size() <= sizeof buffer_) return *this << text;
  page_.rdbuf()->sputn(text.data(), std::streamsize(text.size()));
  return *this;
}

// Straight into the buffer, with room for the longest number.
template <class Number>
PageWriter& PageWriter::number(Number value) {
  constexpr size_t kLongest = 20;
  if (sizeof buffer_ - used_ < kLongest) flush();
  used_ = size_t(std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value).ptr - buffer_);
  return *this;
}

PageWriter& PageWriter::operator<<(unsigned long long value) { return number(value); }

PageWriter& PageWriter::operator<<(int value) { return number(value); }

PageWriter& PageWriter::escaped(std::string_view text) {
  escapeRuns(text, [this](std::string_view run) { *this << run; });
  return *this;
}

void htmlEscape(std::ostream& os, std::string_view text) { PageWriter(os).escaped(text); }

std::string htmlEscape(std::string_view text) {
  // Into the text itself: a stream per call costs more than the escaping.
  std::string escaped;
  escaped.reserve(text.size());
  escapeRuns(text, [&escaped](std::string_view run) { escaped.append(run); });
  return escaped;
}

}  // namespace cairn
