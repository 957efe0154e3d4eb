// libFuzzer over the questions a form brings back: each input is a "qenv"
// text up to its first line feed, then "qid"/"qv" pairs, one a line, the
// identifier before the first tab. The questions are restored with their
// answers, the cancel read and the question form written, as a commit and
// its redisplay do. No input may crash, leak or read past a text. Build with
// the fuzz preset and run by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target qenv_fuzz
//   build/fuzz/cairn/webbroker/qenv_fuzz -max_total_time=600 corpus
//
// An iterator needs a kernel, so every input runs in a process of one
// kernel that lives for the whole session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/web_common.h"
#include "memory_store.h"
#include "ose/fuzz_kernel.h"
#include "tp_test_tables.h"

namespace {

char* copy_of(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) std::abort();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void setUp() {
  cairn::smdb_table::init_all_offsets();
  static auto* hosts = new cairn::test::memory_store(cairn::test::tp::smdb_table__tpHost);
  (void)hosts;
}

void take(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\n');
  auto* row = new cairn::RowData;
  row->qenv = copy_of(input.substr(0, end));
  for (size_t at = end; at != std::string::npos && at < input.size();) {
    const size_t next = input.find('\n', at + 1);
    const std::string line = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    const size_t tab = line.find('\t');
    auto* answer = new cairn::QuestionData;
    answer->qid = copy_of(line.substr(0, tab));
    answer->value = copy_of(tab == std::string::npos ? "" : line.substr(tab + 1));
    row->questions.push_back(answer);
    at = next;
  }
  cairn::cairn_env env(true, cairn::CAIRN_APP_HTTP);
  std::unique_ptr<cairn::smdb_iterator> it(cairn::test::tp::smdb_table__tpHost.makeIterator(&env));
  if (cairn::WebCommon::RestoreQuestionsAndAnswers(it.get(), row)) cairn::CairnApi::ActionCanceled(it.get());
  std::ostringstream page;
  cairn::CairnApi::DisplayQuestions(page, it.get(), row, size % 2 == 0, 3);
  cairn::CairnApi::BuildConfirm(it.get(), row);
  cairn::AttrValParser::Free(row);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, take);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
