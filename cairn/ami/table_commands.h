// What the table commands' units share: the message position and how they
// print.
#pragma once

#include <cstddef>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn::table_commands {

constexpr unsigned kNoPosition = 0xFFFFFFFF;

// Writes a text through the pager; a line feed, alone or paired with a
// carriage return either way round, ends a line.
inline void say(ami* session, std::string text) {
  for (const char* pair : {"\r\n", "\n\r"})
    for (size_t at; (at = text.find(pair)) != std::string::npos;) text.replace(at, 2, "\n");
  std::string::size_type at = 0;
  for (std::string::size_type feed; (feed = text.find('\n', at)) != std::string::npos; at = feed + 1) {
    session->out.paginate(text.substr(at, feed - at));
    session->out << std::endl;
  }
  if (at < text.size()) session->out.paginate(text.substr(at));
}

inline void report(ami* session, const std::string& text, int level = 3) { session->error(text, kNoPosition, level); }

inline bool asks_help_or_completion(const ami_words& words) {
  return !words.empty() && (words.back()->request == token::help || words.back()->request == token::completion);
}

// An operator interrupt between rows: the session's interrupt state, the
// request's abort, or Ctrl-C typed at the session's terminal while the
// line runs (seen before, or now).
inline bool interrupt_pending(ami* session) {
  return session->interruptState || session->env.isAborted() || session->ctrlCSeen || session->ctrlCPolled();
}

}  // namespace cairn::table_commands
