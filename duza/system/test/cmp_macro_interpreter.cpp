/*
 * Walks a macro table entry by entry. runMacro copies an entry out, save moves words of the latest
 * message into the flight words, and build makes the new message from constants and flight words.
 * That message either becomes the return record or goes to the script, whose reply picks the
 * branch. The flight words last for the whole walk, but the latest message is replaced by each
 * reply, so a word needed later must be saved by the very next entry.
 */
#include "cmp_macro_interpreter.h"

#include <cstring>
#include <utility>

#include "common_spec_class_vregs.h"

namespace duza::test {

namespace {

constexpr uint32_t kEntries = 512;
constexpr uint32_t kMessageWords = 11;  // words 0 and 2 to 10 carry fields; Size is at most 44

// Save k (0, 2 to 10) and load k: the fields of an instruction by number.
uint32_t flightLd(const CmpMacroInstr& in, uint32_t k) {
  switch (k) {
    case 0: return in.getFlightLd0();
    case 2: return in.getFlightLd2();
    case 3: return in.getFlightLd3();
    case 4: return in.getFlightLd4();
    case 5: return in.getFlightLd5();
    case 6: return in.getFlightLd6();
    case 7: return in.getFlightLd7();
    case 8: return in.getFlightLd8();
    case 9: return in.getFlightLd9();
    case 10: return in.getFlightLd10();
    default: return 0;
  }
}
uint32_t cmdLd(const CmpMacroInstr& in, uint32_t k) {
  switch (k) {
    case 0: return in.getCmdLd0();
    case 2: return in.getCmdLd2();
    case 3: return in.getCmdLd3();
    case 4: return in.getCmdLd4();
    case 5: return in.getCmdLd5();
    case 6: return in.getCmdLd6();
    case 7: return in.getCmdLd7();
    case 8: return in.getCmdLd8();
    case 9: return in.getCmdLd9();
    case 10: return in.getCmdLd10();
    default: return 0;
  }
}
// Const<k> of a message word; word 1 (source and tag) is the CMP's own.
uint32_t constant(const CmpMacroInstr& in, uint32_t k) { return k == 0 ? in.getConst0() : k == 1 ? 0 : in.word(5 + k); }
// A flight position a save or load may name: MsgW0 (5), MsgW2 to MsgW10.
bool flightPosition(uint32_t s) { return s == 5 || (s >= 7 && s <= 15); }
uint32_t branch(const CmpMacroInstr& in, uint32_t returnNumber, bool ok) {
  switch (returnNumber) {
    case 0: return ok ? in.getBrR0Ok() : in.getBrR0Bad();
    case 1: return ok ? in.getBrR1Ok() : in.getBrR1Bad();
    default: return ok ? in.getBrR2Ok() : in.getBrR2Bad();
  }
}

// The entry's saves from the message that led to it; an error text, or
// empty.
std::string save(const CmpMacroInstr& in, const std::vector<uint32_t>& started, uint32_t (&flight)[16]) {
  for (uint32_t k = 0; k <= 10; ++k) {
    const uint32_t s = flightLd(in, k);
    if (k == 1 || s == 0) continue;
    if (!flightPosition(s)) return "save from no message word";
    // The target is position k + 5 and the source is message word s - 5: FlightLd4 of 7 copies
    // message word 2 into flight[9]. The highest position, 15, reads word 10, so the caller must
    // pass 11 words.
    flight[k + 5] = started[s - 5];
  }
  return "";
}

// The entry's message from its constants and the flight words.
std::string build(const CmpMacroInstr& in, const uint32_t (&flight)[16], std::vector<uint32_t>& message) {
  const uint32_t size = in.getSize();
  if (size % 4 != 0 || size < 12 || size > 4 * kMessageWords) return "size of no message";
  message.assign(size / 4, 0);
  for (uint32_t k = 0; k < message.size(); ++k) {
    const uint32_t c = constant(in, k), s = cmdLd(in, k);
    if (s != 0 && !flightPosition(s)) return "load from no flight word";
    // Bits set in the constant stay set and the flight word fills the rest: constant 0x4BA00000
    // with flight word 0x0123 gives 0x4BA00123.
    message[k] = c | (s != 0 ? flight[s] & ~c : 0);
  }
  const uint32_t sessionLoads[2][3] = {{2, in.getCmdSesLd2(), in.getCmdSesMask2()},
                                       {3, in.getCmdSesLd3(), in.getCmdSesMask3()}};
  for (const auto& [word, s, bits] : sessionLoads) {
    if (s == 0 && bits == 0) continue;
    if (!flightPosition(s) || bits == 0 || word >= message.size()) return "session load of no word";
    // This runs after the plain loads and replaces only the low bits: a bits value of 20 gives the
    // mask 0xFFFFF, and the upper 12 bits keep what the loop put there.
    const uint32_t low = (1u << bits) - 1;
    message[word] = (message[word] & ~low) | (flight[s] & low);
  }
  return "";
}

MacroRun stop(MacroRun run, MacroRun::End end, uint32_t entry, std::string why = "") {
  run.end = end;
  run.entry = entry;
  run.why = std::move(why);
  return run;
}

}  // namespace

MacroRun runMacro(const uint8_t* table, uint32_t macro, const std::vector<uint32_t>& record, const MacroScript& script,
                  uint32_t maxSteps) {
  MacroRun run;
  uint32_t flight[16] = {};
  std::vector<uint32_t> started = record;  // the message that led to the entry
  uint32_t entry = macro;
  for (uint32_t step = 0; step < maxSteps; ++step) {
    if (entry >= kEntries) return stop(run, MacroRun::End::OutsideTable, entry, "branch outside the table");
    CmpMacroInstr in;
    std::memcpy(in.bytes, table + 64 * entry, CmpMacroInstr::kBytes);
    if (in.getValid() == 0) return stop(run, MacroRun::End::NotValid, entry);
    // A reply may be shorter than a message, or empty. Zero padding to 11 words keeps the indexing
    // in save within bounds.
    started.resize(kMessageWords, 0);
    std::vector<uint32_t> message;
    // The save comes first, so an entry can load a word it has just saved.
    std::string error = save(in, started, flight);
    if (error.empty()) error = build(in, flight, message);
    if (!error.empty()) return stop(run, MacroRun::End::BadEntry, entry, error);
    if (in.getResponder() != 0 && in.getEoi() != 0) {
      run.record = message;
      return stop(run, MacroRun::End::Returned, entry);
    }
    if (in.getCommander() == 0) return stop(run, MacroRun::End::BadEntry, entry, "neither command nor return");
    // build accepts no Size below 12, so word 0 exists here. Only returns 0 and 2 arise from this
    // choice.
    const MacroCommand command{entry, message, (message[0] >> 20 & 1) != 0 ? 2u : 0u};
    run.commands.push_back(command);
    started = script(command);
    // An empty reply counts as a failure, like a nonzero status.
    const bool ok = !started.empty() && ((started[0] >> 16) & 0x1F) == 0;
    // Branch fields are offsets from the current entry, so an offset of 0 runs the same entry
    // again.
    entry += branch(in, command.returnNumber, ok);
  }
  return stop(run, MacroRun::End::NoEnd, entry, "no end within the step limit");
}

}  // namespace duza::test
