// libFuzzer over the form parser: each input is one query or posted form,
// parsed with the seven keys of the XML dispatcher and all three lists,
// then cleaned up, checked and freed. No input may crash, leak or read past
// the text. Build with the fuzz preset and run by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target form_parser_fuzz
//   build/fuzz/cairn/webbroker/form_parser_fuzz -max_total_time=600 corpus

#include <cstddef>
#include <cstdint>
#include <string>

#include "cairn/webbroker/attr_val_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char *vs = nullptr, *vr = nullptr, *act = nullptr, *cmd = nullptr, *show = nullptr, *next = nullptr, *sid = nullptr;
  const cairn::AttrRequestList keys = {{"vs", &vs},     {"vr", &vr},     {"act", &act}, {"cmd", &cmd},
                                       {"show", &show}, {"next", &next}, {"sid", &sid}};
  cairn::RowList rows;
  cairn::LimitList filters, monitors;
  cairn::AttrValParser::Parse(text.c_str(), keys, rows, filters, monitors);
  cairn::AttrValParser::CheckRows(rows);
  cairn::AttrValParser::CheckLimits(filters);
  cairn::AttrValParser::CheckLimits(monitors);
  cairn::AttrValParser::CheckQuestions(rows);
  for (const cairn::RowData* row : rows) cairn::AttrValParser::getFieldValueFromRow(row, 1);
  cairn::AttrValParser::Free(keys, &rows, &filters, &monitors);
  return 0;
}
