// The compiler as a program of its own, for building policies outside the
// box (the fast path's tests compile their configurations with it at build
// time). Its command line is the compiler's own: "-c" or "-s" with "-o" and
// the base handle, or the source alone for a lint. The programs are written
// into the working directory, the listing beside the source. A compilation
// with errors, or a command line that ends it, prints the listing and exits
// with 1, so that a build stops there.
#include <cstdio>

#include "strata/babel/zorm/driver.h"

int main(int argc, char* argv[]) {
  const std::uint32_t result = zorm::zorm_main(argc, argv);
  if (result == 0) return 0;
  const std::string& listing = zorm::LastListing();
  std::fwrite(listing.data(), 1, listing.size(), stderr);
  if (result == zorm::kCompilationAbandoned)
    std::fprintf(stderr, "%s: compilation abandoned\n", argc > 0 ? argv[0] : "zorm");
  else
    std::fprintf(stderr, "%s: %u errors\n", argc > 0 ? argv[0] : "zorm", unsigned(result));
  return 1;
}
