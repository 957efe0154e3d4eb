// Compiles zorm source texts through the driver and the real parser, and
// gives back the listing and the rules of the nodes built.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/tree.h"

namespace zorm::test {

struct Compiled {
  std::uint32_t result = 0;
  std::string listing;
  std::set<std::string> rules;  // of every node whose first visit ran, but the root's and the include's
};

inline std::set<std::string>* g_built = nullptr;

// The real parser with every other rule's first visit recorded.
inline void recording_parser() {
  for (int r = 0; r < kRuleCount; ++r)
    VS1MAP[r] = [](NODEPTR n) {
      if (g_built) g_built->insert(RuleOf(n).name);
    };
  ParseSource();
}

// A source and the listing it must give.
struct ListingCase {
  std::string text;
  std::string listing;
};

class CompileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/i119-zorm-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    SetSourceParser(recording_parser);
  }
  void TearDown() override {
    SetSourceParser(ParseSource);
    std::fill(std::begin(VS1MAP), std::end(VS1MAP), nullptr);
    g_built = nullptr;
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A policy compilation ("-c") of text, or a predicate alone (lint); the
  // source named by its path, or by its bare name as the box names it to a
  // compiler that runs in the source's directory (the caller's).
  Compiled compile(const std::string& text, bool lint = false, bool bareName = false) {
    Compiled c;
    std::string path = write("src.zs", text);
    std::vector<std::string> args = {"zorm"};
    if (!lint) args.push_back("-c");
    args.push_back(bareName ? "src.zs" : path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_built = &c.rules;
    c.result = zorm_main(static_cast<int>(args.size()), argv.data());
    g_built = nullptr;
    std::ifstream f(dir_ + "/src.err");
    std::ostringstream s;
    s << f.rdbuf();
    c.listing = s.str();
    return c;
  }
  template <std::size_t N>
  void expect_listings(const ListingCase (&cases)[N]) {
    for (const ListingCase& c : cases) EXPECT_EQ(compile(c.text).listing, c.listing) << c.text;
  }
  std::string dir_;
};

}  // namespace zorm::test
