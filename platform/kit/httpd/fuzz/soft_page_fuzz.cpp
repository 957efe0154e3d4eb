// libFuzzer over the soft-page parser: each input is a page, whose
// variables get values that hold markup. The output must hold no "<" or
// '"' that the page did not (every value is escaped), and the parser must
// neither crash nor read past the page. Build with the fuzz preset and run
// by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target soft_page_fuzz
//   build/fuzz/platform/kit/httpd/soft_page_fuzz -max_total_time=300 corpus

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "soft_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string out = httpd::RenderSoftPage(page, [](std::string_view name, long index) {
    return index >= 0 ? std::string("\"><i>") : "<script>" + std::string(name) + "\"";
  });
  const auto count = [](std::string_view text, char c) { return std::count(text.begin(), text.end(), c); };
  if (count(out, '<') > count(page, '<') || count(out, '"') > count(page, '"')) std::abort();
  return 0;
}
