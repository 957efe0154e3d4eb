#include "kit/eli/position.h"

namespace eli {

const POSITION NoCoord = {0, 0};
POSITION curpos = {0, 0};

int ComparePositions(const POSITION* a, const POSITION* b) {
  const POSITION& pa = a ? *a : NoCoord;
  const POSITION& pb = b ? *b : NoCoord;
  if (pa.line != pb.line) return pa.line < pb.line ? -1 : 1;
  if (pa.col != pb.col) return pa.col < pb.col ? -1 : 1;
  return 0;
}

}  // namespace eli
