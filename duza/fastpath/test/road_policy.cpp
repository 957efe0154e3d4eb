/*
 * Works out independently of the engine what the road policy decides, and loads the compiled
 * programs to compare with it. Requests are drawn from the caller's generator, so equal seeds give
 * equal sequences. The expected decision and headers follow from the same draws.
 */
#include "road_policy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace duza::test {

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

std::array<std::string, 3> compiled_programs(const char* policy, uint32_t base) {
  std::array<std::string, 3> texts;
  for (uint32_t i = 0; i < 3; ++i) {
    // Eight hex digits, the suffix and the terminator take 13 bytes; base 0x10 gives 00000014.tcl
    // first.
    char file[16];
    std::snprintf(file, sizeof file, "%08x.tcl", unsigned(base + 4 + i));
    texts[i] = text_of(std::string(OPE_COMPILED_POLICIES) + "/" + policy + "/" + file);
  }
  return texts;
}

uint32_t reference_crc(const std::string& text) {
  uint32_t crc = 0;
  for (unsigned char c : text) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

RoadRequest road_request(std::mt19937& random, uint32_t client) {
  const char* const paths[] = {"/search?q=shoes&page=2", "/search?lang=en", "/products/17.html", "/", "/search"};
  const std::string path = paths[random() % 5];
  const uint32_t sid = random() % 3 == 0 ? 0 : uint32_t(random() % 100000);
  const int connection = int(random() % 3);  // none, keep-alive, close
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n";
  if (sid != 0) head += "Cookie: theme=dark; SID=" + std::to_string(sid) + "\r\n";
  const std::string connectionLine[] = {"", "Connection: keep-alive\r\n", "Connection: close\r\n"};
  head += connectionLine[connection] + "User-Agent: road/1\r\n";

  RoadRequest r;
  r.object = head + "\r\n";
  r.policyId = 30;
  // A session cookie wins over the path, so a search with a SID is hashed by the SID.
  if (sid != 0) {
    r.policyId = 10, r.hashed = true, r.hash = sid, r.persisted = true;
  } else if (path.rfind("/search", 0) == 0) {
    r.policyId = 20;
    const size_t q = path.find("q=");
    // In the first path "q=" is at 8 and "&" at 15, so 5 characters, "shoes", are hashed.
    if (q != std::string::npos) r.hashed = true, r.hash = reference_crc(path.substr(q + 2, path.find('&', q) - q - 2));
  }
  const bool keptOpen = connection != 2;  // HTTP/1.1 asked to close
  r.rewritten = head;
  // Only a keep-alive line is removed, as the close appended below replaces it; a client's own
  // close stays where it was.
  if (keptOpen && connection == 1) r.rewritten.erase(r.rewritten.find(connectionLine[1]), connectionLine[1].size());
  char clientLine[64];
  std::snprintf(clientLine, sizeof clientLine, "X-Client: %u.%u.%u.%u\r\n", client >> 24, (client >> 16) & 0xFF,
                (client >> 8) & 0xFF, client & 0xFF);
  // Insertions at one place land in the reverse order of their rules.
  r.rewritten += clientLine + std::string(keptOpen ? "Connection: close\r\n" : "") + "X-Served-By: fastpath\r\n";
  return r;
}

}  // namespace duza::test
