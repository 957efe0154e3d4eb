// The pieces in which buffered text reaches the debug console.
#include "duza/system/util/util_out.h"

namespace duza {
namespace {

// The end of the piece that starts `text`.
size_t piece_end(std::string_view text) {
  const size_t lf = text.substr(0, kUtilOutPiece).rfind('\n');
  return lf == std::string_view::npos ? kUtilOutPiece : lf + 1;
}

}  // namespace

size_t util_outPieces(std::string_view text, const std::function<void(std::string_view)>& print) {
  for (; text.size() > kUtilOutPiece; text.remove_prefix(piece_end(text))) print(text.substr(0, piece_end(text)));
  if (text.empty() || text.back() != '\n') return text.size();
  print(text);
  return 0;
}

}  // namespace duza
