#include "bench_row.h"

namespace bench {

void BenchRowTable::fill() {
  set_name("row-of-fifty");
  uint32_t* counts[] = {&count0,  &count1,  &count2,  &count3,  &count4,  &count5,  &count6,  &count7,
                        &count8,  &count9,  &count10, &count11, &count12, &count13, &count14, &count15,
                        &count16, &count17, &count18, &count19, &count20, &count21, &count22, &count23};
  std::string* texts[] = {&text0, &text1, &text2, &text3, &text4, &text5, &text6, &text7, &text8, &text9};
  uint64_t* wides[] = {&wide0, &wide1, &wide2, &wide3, &wide4, &wide5, &wide6, &wide7, &wide8, &wide9};
  bool* flags[] = {&flag0, &flag1, &flag2, &flag3, &flag4};
  for (size_t i = 0; i < std::size(counts); ++i) *counts[i] = uint32_t(i * 1000);
  for (size_t i = 0; i < std::size(texts); ++i) *texts[i] = "a text of field " + std::to_string(i);
  for (size_t i = 0; i < std::size(wides); ++i) *wides[i] = 0x100000000ull * i;
  for (size_t i = 0; i < std::size(flags); ++i) *flags[i] = i % 2;
  for (unsigned fx = 0; fx < kFieldCount; ++fx) setPresent(fx);
}

cairn::cairn_err BenchRowTable::get_imp() {
  fill();
  return cairn::CAIRN_SUCCESS;
}

}  // namespace bench
