// The profile lines that run a test module on the box's first card.
#pragma once

#include <string>

namespace hal::test {

// Module `name` on card 0 with its arena and its program.
inline std::string card0_module(const std::string& name, const std::string& arena, const std::string& program) {
  const std::string key = "module." + name + ".";
  return key + "cards = 0\n" + key + "arena = " + arena + "\n" + key + "program = " + program + "\n";
}

// The probe that copies the card's debug ring to a file.
inline std::string probe_module() { return card0_module("anvil_probe", "8M", ANVIL_PROBE_PROGRAM); }

}  // namespace hal::test
