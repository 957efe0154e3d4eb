// The programs the policy compiler wrote at build time from the
// configurations in test/policies/, and what road.zs says of a request, so
// that the engine's roads over policy memory and over the slice's model
// compare with one reference.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace duza::test {

std::string text_of(const std::string& path);
// The parse, policy and transform programs compiled for `policy` from its
// base handle `base` (the files of the base plus 4, 5 and 6).
std::array<std::string, 3> compiled_programs(const char* policy, uint32_t base);

// The CRC-32 of the query hash, bit by bit: reflected, from 0, no final
// inversion.
uint32_t reference_crc(const std::string& text);

// A recorded request and what road.zs decides for it, the client at
// `client`: its policy id, sticky hash, cookie persistence and the header
// block the transform writes, the Connection header forced to close.
struct RoadRequest {
  std::string object;
  uint16_t policyId = 0;
  bool hashed = false;
  uint32_t hash = 0;
  bool persisted = false;
  std::string rewritten;
};
RoadRequest road_request(std::mt19937& random, uint32_t client);

}  // namespace duza::test
