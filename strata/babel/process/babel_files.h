// The compiler's directory "/ram/babel.<vSwitch>/": the sources it writes,
// the compilations it runs there, the programs and their listings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "strata/babel/zorm/output.h"

namespace strata::babel {

struct BabelLintResult {
  bool compiles = false;
  std::string error;  // the first error, at most 512 characters
};

class BabelFiles {
 public:
  explicit BabelFiles(uint16_t vSwitch);

  // "babel.<vSwitch>", the process's and the directory's name.
  const std::string& name() const { return name_; }
  // Makes the directory when missing and finds where it lies for the
  // compiler core, which does its file work with the host's calls; notes
  // the programs an earlier process left there.
  void prepare();

  // Writes `text` as `source` and compiles it with `mode` into the programs
  // of `base`; the compiler's result (a source that cannot be written: 1).
  uint32_t compile(const std::string& source, const std::string& text, const char* mode, uint32_t base);
  // The listing of a source compiled last (the compiler's own text when it
  // was the last compilation run, else its file).
  std::string listing(const std::string& source) const;
  // The listing of `predicate` read alone, as a lint reads it.
  std::string lintAlone(const std::string& predicate);
  // Whether `predicate` parses alone, as a compile reads each predicate
  // first. Reading one alone depends on its text only, so each answer is
  // kept: a service's compile does not read the same predicate again.
  bool parsesAlone(const std::string& predicate);
  // The lint of `predicate` against the current (or the pending)
  // definitions; the dependency files written.
  BabelLintResult lint(const std::string& predicate, bool usePending);

  // A chunk of the program `handle` into `data`: the chunk's status. The
  // programs this process compiled are served from their texts kept here,
  // the others from their files.
  uint32_t readProgram(uint32_t handle, uint32_t offset, uint8_t* data, uint32_t length) const;
  uint32_t programLength(uint32_t handle) const;
  // The three programs of a compile's base gone: the files that stand
  // there removed, and their texts forgotten.
  void removePrograms(uint32_t base);

 private:
  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  bool write(const std::string& file, const std::string& text) const;
  std::string read(const std::string& file) const;
  // Compiles `source` of the directory with the command line's `options`.
  uint32_t run(const std::string& source, std::initializer_list<std::string> options);
  // What a compilation left in the directory.
  void keepPrograms(std::vector<zorm::WrittenProgram>& programs);

  std::string name_, dir_, linuxDir_;
  std::string lastSource_, lastListing_;  // of the last compilation run
  std::unordered_map<std::string, bool> parsedAlone_;
  // The programs written whole by this process's compiles, by handle.
  std::map<uint32_t, std::string> kept_;
  // Program files that may stand in the directory without a kept text: an
  // earlier process's, or one a compile could not write whole.
  std::set<uint32_t> unkept_;
};

}  // namespace strata::babel
