// The benchmarks' main: runs the registered benchmarks, their repetitions
// interleaved in a random order, and prints, for each declared pair, the
// ratio of their median times.
#pragma once

#include <string>

namespace bench {

// After the run, prints "<what>: <numerator> / <denominator> = <ratio>" of
// the medians of the two named benchmarks, the ratio multiplied by `scale`
// (the denominator's items per iteration over the numerator's, for a ratio
// per item).
void report_ratio(const std::string& what, const std::string& numerator, const std::string& denominator,
                  double scale = 1);

}  // namespace bench
