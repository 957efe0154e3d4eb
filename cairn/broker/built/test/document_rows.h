// The rows the generator made for a test module's document, written into a
// running broker as the box's schema parser writes them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appmgr/metadata_writer.h"
#include "ose/ose.h"

namespace cairn::test {

// Writes the rows of `file` (under the program's ROWS_DIR) into `broker`
// in the name of module `module`; a failure is the calling test's.
inline void write_document_rows(ose::PROCESS broker, const std::string& file, const char* module) {
  std::ifstream in(std::string(ROWS_DIR) + "/" + file);
  std::vector<appmgr::metadata_row> rows;
  std::string error;
  ASSERT_TRUE(appmgr::read_metadata_rows(std::string(std::istreambuf_iterator<char>(in), {}), rows, error)) << error;
  constexpr ose::SIGSELECT kDied = 0x7E01;
  ose::SIGNAL* died = ose::alloc(4, kDied);
  ose::OSATTREF attach = ose::attach(&died, broker);
  ASSERT_EQ(appmgr::write_metadata_rows(broker, kDied, module, rows, error), appmgr::rows_written::written) << error;
  ose::detach(&attach);
}

}  // namespace cairn::test
