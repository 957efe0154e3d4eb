// How buffered diagnostic text reaches the debug console: in pieces of at
// most 511 characters (a console write never exceeds 512 bytes with its
// zero), each cut just behind the last line feed within reach, else at the
// 511th character. A tail without a line feed waits for more text.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace duza {

inline constexpr size_t kUtilOutPiece = 511;

// Hands `print` the pieces of `text` to write now; answers the length of
// the unfinished tail that stays buffered (0 when all was printed).
size_t util_outPieces(std::string_view text, const std::function<void(std::string_view)>& print);

}  // namespace duza
