// Source positions: where a report or a node of the compiler belongs.
#pragma once

namespace eli {

struct POSITION {
  int line;
  int col;
};
using CoordPtr = POSITION*;

// The empty position: line 0, column 0. Reports without a position sort as it.
extern const POSITION NoCoord;

// The position the scanner holds; reports made during evaluation use it.
extern POSITION curpos;

inline int LineOf(const POSITION& p) { return p.line; }
inline int ColOf(const POSITION& p) { return p.col; }

// Negative, zero or positive as a lies before, at or after b; a missing
// position counts as NoCoord.
int ComparePositions(const POSITION* a, const POSITION* b);

}  // namespace eli
