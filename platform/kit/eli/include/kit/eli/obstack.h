// Obstacks: growing allocation areas whose blocks are released all at once,
// or back to a mark. The compiler keeps its tree, its key lists and its
// texts in them, so a compilation never frees a node by itself.
#pragma once

#include <cstddef>

namespace eli {

// Called when the kit cannot get memory. It must not return (the compiler
// installs one that abandons the compilation); the default throws
// std::bad_alloc.
using AllocFailureHandler = void (*)(const char* what);
void SetAllocFailureHandler(AllocFailureHandler handler);
[[noreturn]] void AllocFailed(const char* what);

class Obstack {
 public:
  // A request above this size counts as exhaustion without asking the heap:
  // no tree or text of a compilation comes near it.
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 30;

  struct Mark {
    void* chunk;
    std::size_t used;
  };

  Obstack() = default;
  Obstack(const Obstack&) = delete;
  Obstack& operator=(const Obstack&) = delete;
  ~Obstack() { release(); }

  // n bytes aligned for any object, zeroed; never null (AllocFailed instead).
  void* alloc(std::size_t n);
  // A copy of length bytes of text with a terminating NUL.
  char* copy(const char* text, std::size_t length);
  // Where the next block would begin; free_to gives back everything since.
  Mark mark() const;
  void free_to(const Mark& m);
  // Gives back every chunk.
  void release();
  // Bytes handed out since the last release (for tests and statistics).
  std::size_t bytes() const { return bytes_; }

 private:
  struct Chunk;
  Chunk* top_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace eli
