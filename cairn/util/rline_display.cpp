// The screen model of the line editor.

#include "cairn/util/rline_display.h"

#include <algorithm>
#include <ostream>

#include "cairn/platform/ppc/term.h"

namespace cairn {

void display::write(const std::string& text) { io->display(text); }

std::string& display::current() {
  if (rows.size() <= size_t(row)) rows.resize(size_t(row) + 1);
  return rows[size_t(row)];
}

// The text goes out with the rest when the editor next waits for keys, so
// that the answer, the prompt and the line reach the terminal in one write.
void display::render(const std::string& text) {
  write(text);
  std::string& r = current();
  if (r.size() < col) r.resize(col, ' ');
  r.replace(col, std::min(text.size(), r.size() - col), text);
  col += unsigned(text.size());
}

void display::render(char c) { render(std::string(1, c)); }

void display::moveToRow(int r) {
  std::string moves;
  for (int i = r; i < row; ++i) moves += term::cursorUp_;
  if (r > row) {
    moves.append(size_t(r - row), '\n');
    moves += '\r';
    col = 0;
  }
  if (!moves.empty()) write(moves);
  row = r;
  current();
}

void display::moveToCol(unsigned c, bool relativeOnly) {
  if (c == col) return;
  std::string& r = current();
  if (r.size() < c) r.resize(c, ' ');
  if (c == 0 && !relativeOnly) {
    write("\r");
  } else if (col < c) {
    write(r.substr(col, c - col));  // moving right by writing what is there
  } else if (relativeOnly || col - c <= c) {
    std::string lefts;
    for (unsigned i = c; i < col; ++i) lefts += term::cursorLeft_;
    write(lefts);
  } else {
    write("\r" + r.substr(0, c));
  }
  col = c;
}

unsigned display::findDiff(const std::string& a, const std::string& b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return unsigned(ia - a.begin());
}

void display::redisplay(const std::string& text, unsigned cursor, bool force, bool relativeOnly) {
  size_t i = 0;
  size_t r = 0;
  bool placed = false;
  int cursorRow = 0;
  unsigned cursorCol = 0;
  while (i < text.size() || r < rows.size()) {
    std::string rowText;
    size_t start = i;
    if (i < text.size()) {
      if (multiLine && text[i] == '\n') start = ++i;
      size_t end = multiLine ? std::min(text.find('\n', i), text.size()) : text.size();
      rowText = text.substr(i, std::min<size_t>(end - i, term::nColumns));
      i += rowText.size();
    }
    if (!placed && cursor <= i) {
      placed = true;
      cursorRow = int(r);
      cursorCol = unsigned(cursor - start);
    }
    if (r == rows.size()) rows.emplace_back();
    if (rowText != rows[r]) {
      unsigned d = force ? 0 : findDiff(rowText, rows[r]);
      moveToRow(int(r));
      moveToCol(d, relativeOnly);
      render(rowText.substr(d));
      // Blanks over what is left of the old row.
      if (rows[r].size() > col) {
        write(std::string(rows[r].size() - col, ' '));
        col = unsigned(rows[r].size());
      }
      rows[r].resize(rowText.size());
    }
    ++r;
  }
  if (!placed) {
    cursorRow = int(cursor / term::nColumns);
    cursorCol = cursor % term::nColumns;
  }
  moveToRow(cursorRow);
  moveToCol(cursorCol, relativeOnly);
}

void display::clear() {
  rows.clear();
  row = 0;
  col = 0;
}

void display::debug(std::ostream& out) const {
  out << "crow: " << row << "\r\n"
      << "ccol: " << col << "\r\n"
      << "last: " << int(rows.size()) - 1 << "\r\n"
      << "width:" << term::nColumns << "\r\n";
}

}  // namespace cairn
