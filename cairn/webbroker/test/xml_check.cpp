/*
 * Writes a document to a temporary file, runs xmllint on it through a shell and returns what it
 * printed, or an empty string when it exits with 0.
 */
#include "xml_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace cairn::test {

std::string xmllintErrors(const std::string& document, const std::string& schema) {
  char path[] = "/tmp/xml_feed_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "cannot make a temporary file";
  close(fd);
  // The unnamed stream closes at the end of this statement, so the file is complete before xmllint
  // opens it.
  std::ofstream(path, std::ios::binary) << document;
  std::string command = "xmllint --noout ";
  if (!schema.empty()) command += std::string("--relaxng ") + XML_SCHEMA_DIR + "/" + schema + " ";
  // popen reads standard output alone, and xmllint reports errors on standard error.
  command += std::string(path) + " 2>&1";
  std::string output;
  FILE* lint = popen(command.c_str(), "r");
  if (!lint) return "cannot run xmllint";
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), int(buffer.size()), lint)) output += buffer.data();
  const int status = pclose(lint);
  std::remove(path);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return output.empty() ? "xmllint failed" : output;
}

}  // namespace cairn::test
