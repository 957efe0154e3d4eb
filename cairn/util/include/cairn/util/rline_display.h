// The screen model of the line editor.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cairn/platform/ppc/kos_io.h"

namespace cairn {

// The screen model of the editor: what each screen row shows, from the row
// where the prompt starts, so that only what changed is rewritten.
class display {
 public:
  explicit display(kos_io* io) : io(io) {}

  void render(const std::string& text);
  void render(char c);
  void moveToRow(int r);
  void moveToCol(unsigned c, bool relativeOnly);
  static unsigned findDiff(const std::string& a, const std::string& b);
  // Draws `text` with the cursor at `cursor`, rows breaking at the screen
  // width (and at newlines when multiLine); rows that did not change cost no
  // output. `force` rewrites each row from its first column; `relativeOnly`
  // never returns to the first column with "\r" (the first row does not start
  // there).
  void redisplay(const std::string& text, unsigned cursor, bool force, bool relativeOnly);
  void clear();
  void debug(std::ostream& out) const;

  std::vector<std::string> rows;
  kos_io* io;
  int row = 0;
  unsigned col = 0;
  bool multiLine = false;

 private:
  void write(const std::string& text);
  std::string& current();
};

}  // namespace cairn
