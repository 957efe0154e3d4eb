// Configuration keys: the key file's rules, the module's cache and its fill
// by the control process, failed loads, and the wait for the volume.
#include <filesystem>
#include <fstream>

#include "box_fixture.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/signals/control_signals.h"
#include "ose/arena.h"
#include "utils/cfgutil.h"

namespace utils::test {
namespace {

class CfgUtil : public BoxTest {
 protected:
  void key_file(const std::string& text) {
    std::filesystem::create_directories(root_ + "/ftl0");
    std::ofstream(root_ + "/ftl0/cfgUtil", std::ios::binary) << text;
  }
  void TearDown() override { loadmod::vazi_pid = 0; }
};

struct Lookup {
  int result;
  std::string value;
  uint32_t length;
  bool operator==(const Lookup&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Lookup& l) {
  return os << l.result << " \"" << l.value << "\" " << l.length;
}

Lookup lookup(const char* key, uint32_t size = 64, const char* file = nullptr) {
  char value[64] = "unchanged";
  uint32_t length = size;
  int result = cfgUtilGetField(file, key, value, &length);
  return {result, size ? value : "", length};
}

TEST_F(CfgUtil, TheKeyFilesRules) {
  key_file(
      "DEBUG_LEVEL x\"3\"\n"
      "DEBUG \"7\"\n"
      " INDENTED \"1\"\n"
      "#COMMENT \"1\"\n"
      "LONG \"abcdefgh\"\n\n\n"
      "EMPTY \"\"\n"
      "NOQUOTE\n"
      "TWICE \"first\"\n"
      "TWICE \"second\"\n"
      "BARE no quote here\n"
      "LATER \"from the next line\"\n"
      "HEX \"0x10\"\nOCT \"010\"\nDEC \"10\"\n"
      "LAST \"runs to the end");
  struct Case {
    const char* key;
    uint32_t size;
    Lookup want;
  };
  const Case cases[] = {
      {"DEBUG", 64, {CFG_UTIL_SUCCESS, "7", 1}},
      {"DEBUG_LEVEL", 64, {CFG_UTIL_SUCCESS, "3", 1}},   // what precedes the quote is ignored
      {"DEBUG_L", 64, {CFG_UTIL_VAL_NOT_PRES, "", 0}},   // a longer key never matches
      {"INDENTED", 64, {CFG_UTIL_VAL_NOT_PRES, "", 0}},  // keys start in the first column
      {"COMMENT", 64, {CFG_UTIL_VAL_NOT_PRES, "", 0}},
      {"LONG", 4, {CFG_UTIL_SUCCESS, "abc", 3}},  // cut to the buffer, terminated
      {"EMPTY", 64, {CFG_UTIL_SUCCESS, "", 0}},
      {"NOQUOTE", 64, {CFG_UTIL_VAL_NOT_PRES, "", 0}},  // no space after it
      {"TWICE", 64, {CFG_UTIL_SUCCESS, "first", 5}},
      {"BARE", 64, {CFG_UTIL_SUCCESS, "from the next line", 18}},  // the next quoted text
      {"LAST", 64, {CFG_UTIL_SUCCESS, "runs to the end", 15}},
      {"HEX", 1, {CFG_UTIL_SUCCESS, "", 0}},
  };
  run([&] {
    for (const Case& c : cases) EXPECT_EQ(lookup(c.key, c.size), c.want) << c.key;
    EXPECT_EQ(lookup("DEBUG", 64, "/ftl0/other").result, CFG_UTIL_BAD_PARAM);
    EXPECT_EQ(cfgUtilGetField(nullptr, nullptr, nullptr, nullptr), CFG_UTIL_BAD_PARAM);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "HEX", 1), 16u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "OCT", 1), 8u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "DEC", 1), 10u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "MISSING", 99), 99u);
    EXPECT_EQ(std::string(cfgUtilGetContents()).rfind("DEBUG_LEVEL x\"3\"\n", 0), 0u);
  });
}

TEST_F(CfgUtil, OtherFilesAreRefusedWithoutLoading) {
  run([&] {
    EXPECT_EQ(lookup("A", 64, "/ftl0/other").result, CFG_UTIL_BAD_PARAM);
    EXPECT_EQ(lookup("A", 64, "cfgUtil").result, CFG_UTIL_BAD_PARAM) << "the name as given";
    key_file("A \"1\"\n");
    EXPECT_EQ(lookup("A"), (Lookup{CFG_UTIL_SUCCESS, "1", 1})) << "nothing was loaded before";
  });
}

TEST_F(CfgUtil, AMissingFileStaysMissingUntilTheCacheStartsAfresh) {
  run([&] {
    EXPECT_EQ(lookup("A").result, CFG_UTIL_FILE_NOT_PRES);
    EXPECT_STREQ(cfgUtilGetContents(), "CFG_UTIL_FILE_NOT_PRES");
    key_file("A \"1\"\n");
    EXPECT_EQ(lookup("A").result, CFG_UTIL_FILE_NOT_PRES) << "a failed load stays in force";
    cfgUtilInit();
    EXPECT_EQ(lookup("A").result, CFG_UTIL_SUCCESS);
  });
}

TEST_F(CfgUtil, TheCacheIsReadOnceUnlessDisabled) {
  key_file("A \"1\"\n");
  run([&] {
    EXPECT_EQ(lookup("A").value, "1");
    key_file("A \"2\"\n");
    EXPECT_EQ(lookup("A").value, "1");
    cfgUtilSetCachable(0);
    EXPECT_EQ(lookup("A").value, "1") << "this lookup still had the cache; it drops it";
    EXPECT_EQ(lookup("A").value, "2");
    key_file("A \"3\"\n");
    EXPECT_EQ(lookup("A").value, "3");
  });
}

TEST_F(CfgUtil, PrintErr) {
  const char* texts[] = {"CFG_UTIL_SUCCESS",           "CFG_UTIL_BAD_PARAM",         "CFG_UTIL_FILE_NOT_PRES",
                         "CFG_UTIL_KEY_NOT_PRES",      "CFG_UTIL_VAL_NOT_PRES",      "CFG_UTIL_BAD_VAL_FORMAT",
                         "CFG_UTIL_FILE_STAT_FAILURE", "CFG_UTIL_FILE_OPEN_FAILURE", "CFG_UTIL_OUT_OF_MEMORY"};
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(cfgUtilPrintErr(code), texts[code]);
  EXPECT_STREQ(cfgUtilPrintErr(9), "UNKNOWN CFGUTIL ERROR");
  EXPECT_STREQ(cfgUtilPrintErr(-1), "UNKNOWN CFGUTIL ERROR");
}

// A control process that serves fill requests, or dies on the first.
ose::PROCESS fake_control(int* served, bool dies) {
  return spawn_here("vazi", [served, dies] {
    for (;;) {
      const ose::SIGSELECT selection[] = {1, loadmod::VAZI_CFG_FILL};
      ose::SIGNAL* request = ose::receive(selection);
      ++*served;
      if (dies) ose::kill_proc(ose::current_process());
      cfgUtilServeFill(&request);
    }
  });
}

TEST_F(CfgUtil, TheControlProcessFillsTheCacheForOthers) {
  key_file("A \"1\"\nB \"2\"\n");
  run([&] {
    int served = 0;
    loadmod::vazi_pid = fake_control(&served, false);
    EXPECT_EQ(lookup("A").value, "1");
    EXPECT_EQ(served, 1);
    EXPECT_EQ(lookup("B").value, "2");
    EXPECT_EQ(served, 1) << "the cache is shared";
  });
}

TEST_F(CfgUtil, AControlProcessThatDiesWhileFillingDoesNotBlock) {
  key_file("A \"1\"\n");
  run([&] {
    int served = 0;
    loadmod::vazi_pid = fake_control(&served, true);
    EXPECT_EQ(lookup("A").result, CFG_UTIL_VAL_NOT_PRES) << "the cache is still empty";
    EXPECT_EQ(served, 1);
    EXPECT_EQ(lookup("A").result, CFG_UTIL_VAL_NOT_PRES) << "a dead control process ends the wait at once";
  });
}

// Fill requests from outside the module: only the key file's name, read only
// where it lies in the arena, is loaded; every request is answered.
TEST_F(CfgUtil, FillRequestsFromOutsideTheModule) {
  key_file("A \"1\"\n");
  run([&] {
    int served = 0;
    ose::PROCESS control = fake_control(&served, false);
    char* other = static_cast<char*>(ose::arena::alloc(32));
    std::strcpy(other, "/ftl0/other");
    for (uint32_t name : {0u, 0x10u, ose::toWord32(other), 0x7FFFFFF0u}) {
      ose::SIGNAL* request = ose::alloc(20, loadmod::VAZI_CFG_FILL);
      ose::put32(request, 16, name);
      ose::send(&request, control);
      EXPECT_EQ(take(loadmod::VAZI_CFG_FILL_REPLY), control);
    }
    ose::SIGNAL* short_request = ose::alloc(8, loadmod::VAZI_CFG_FILL);
    ose::send(&short_request, control);
    take(loadmod::VAZI_CFG_FILL_REPLY);
    EXPECT_EQ(served, 5);
    loadmod::vazi_pid = control;
    EXPECT_EQ(lookup("A").value, "1");
    EXPECT_EQ(served, 6) << "the cache was still empty: nothing had been loaded";
  });
}

// With the volume missing (here: "/ftl0" is no directory), a lookup waits and
// says so once a second.
TEST_F(CfgUtil, AMissingVolumeIsWaitedFor) {
  std::ofstream(root_ + "/ftl0") << "not a directory";
  run([&] {
    bool done = false;
    spawn_here("looker", [&] {
      lookup("A");
      done = true;
    });
    ose::delay(3500);
    EXPECT_FALSE(done);
    std::string text = ring_text();
    size_t waits = 0;
    for (size_t at = 0; (at = text.find("\r\nWaiting for /ftl0...\r\n", at)) != std::string::npos; ++at) ++waits;
    EXPECT_EQ(waits, 4u) << text;
  });
}

}  // namespace
}  // namespace utils::test
