// The numbered command history of a command-line session.
//
// Lines are stored under rising numbers that are never reused, at most
// `limit` of them (the oldest goes first). A walk steps back and forth through
// them from the newest line: it begins with the first getprev after a reset,
// keeps the text the user had typed in `saved`, gives that text back when a
// forward step passes the newest line, and ends with reset. Storing a line
// does not end a walk.
//
// Every operation that returns bool leaves `line` unchanged when it returns
// false.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cairn {

class history {
 public:
  explicit history(uint32_t limit = 50);

  // Ends a walk: the next step back starts at the newest line.
  void reset();

  // Stores the line without its leading blanks under the next number,
  // dropping the oldest line beyond the limit. False (nothing stored) for a
  // line of blanks only.
  bool push(std::string line);

  // One step back or forward. `line` is the current text (kept at the start
  // of a walk) and receives the line stepped to. getprev fails at the oldest
  // line; getnext fails when no walk is in progress.
  bool getprev(std::string& line);
  bool getnext(std::string& line);

  // The line numbered n.
  bool getbynum(unsigned n, std::string& line);

  // n relative to the next number (-1: the newest line); n becomes the
  // absolute number. False when that is not above 0 or not stored.
  bool getbynumoffset(int& n, std::string& line);

  // The nearest earlier or later line that begins with the text of the walk
  // (the given line when the walk starts, or when the user changed the
  // recalled line). A failed search leaves the walk where it was.
  bool getprevbystring(std::string& line) { return getbystring(true, line); }
  bool getnextbystring(std::string& line) { return getbystring(false, line); }
  bool getbystring(bool backwards, std::string& line);

  // The stored lines by number, the oldest first.
  const std::map<uint32_t, std::string>& lines() const { return entries; }
  // Puts `line` in the place of the newest line; false when there is none.
  bool replaceNewest(std::string line);
  // Forgets every line; the numbers go on.
  void clear();

  uint32_t getLimit() const { return limit; }
  void setLimit(uint32_t lines) { limit = lines; }
  uint32_t size() const { return uint32_t(entries.size()); }

 private:
  using Entries = std::map<uint32_t, std::string>;

  Entries entries;
  Entries::iterator walkPosition;  // one past the line last shown; end when not walking
  std::string saved;               // the user's own text of the walk
  bool atEnd = true;               // no walk in progress
  uint32_t limit;
  uint32_t next = 1;
};

}  // namespace cairn
