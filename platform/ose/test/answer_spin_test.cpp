// When a module that has just sent looks for the answer awake, and when it
// rests from looking.

#include <gtest/gtest.h>

#include <string>

#include "answer_spin.h"

namespace ose::detail {
namespace {

// Each chance in order: 'h' a look that found the answer, 'm' a look that
// ended empty, '.' a chance the module must sleep through without looking.
void play(const std::string& chances) {
  AnswerSpin spin;
  for (size_t i = 0; i < chances.size(); ++i) {
    const bool looks = spin.worth_looking();
    ASSERT_EQ(looks, chances[i] != '.') << "chance " << i << " of " << chances;
    if (looks) spin.looked(chances[i] == 'h');
  }
}

TEST(AnswerSpin, LooksWhileAnswersComeAndRestsOnARoadOfSlowPeers) {
  const struct {
    const char* what;
    std::string chances;
  } cases[] = {
      {"a quick road always looks", std::string(40, 'h')},
      {"the first eight empty looks all look", "mmmmmmmm"},
      {"after eight, every sixteenth chance looks",
       "mmmmmmmm" + std::string(15, '.') + "m" + std::string(15, '.') + "m"},
      {"an answer before the eighth starts the count again", "mmmmmmmhmmmmmmmm" + std::string(15, '.') + "m"},
      {"an answer to a probe ends the rest",
       "mmmmmmmm" + std::string(15, '.') + "h" + "hmmmmmmm" + "m" + std::string(15, '.') + "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    play(c.chances);
  }
}

}  // namespace
}  // namespace ose::detail
