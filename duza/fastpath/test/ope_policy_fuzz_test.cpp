// Program texts as the compiler writes them, mutated (wrong and spent
// handles, counts, huge numbers, line ends in texts): every command refuses
// cleanly or builds a sound object, the interpreter stays usable, and what
// a failed text leaves built stays within one object per command.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "duza/fastpath/ope_transforms.h"
#include "duza/system/testing/c14_double.h"
#include "ope_language.h"

namespace ObjectPolicy::test {
namespace {

class OpeCommandsFuzz : public Language {
 protected:
  void SetUp() override {
    Language::SetUp();
    ASSERT_TRUE(ObjectTransform::Initialize(interp_, registry_, extraction_));
  }
};

const char* const kTexts[] = {
    "set rp 0\n"
    "set rp [OPP [AND [sHAS SID [matches a*]] [kC GET $::DR(METHOD)]] [cookie SID [fpID 3]] $rp]\n"
    "set rp [OPP [OR [ipM 167772160 8] [iHAS n [iGT 5]]] [query u [fpID 2 [tunnel]]] $rp]\n"
    "set rp [OPP [NOT [absent $::DR(Host)]] [cookiePersist [pDSMC \"SRV=\" \"; path=/\" 60] [CO]] $rp]\n"
    "set rp [OPP [T] [fpID 1] $rp]\n"
    "QP vs1 $rp\nvs1 host www\nvs1 port 8080\nvs1 rcvLimit 16384\nvs1\n",
    "set rp 0\n"
    "set rp [OPP [APR $::DR(Location)] [loc $::DR(Location) \"http://www\" $::DR(RxData) [fpID 4]] $rp]\n"
    "set rp [OPP [sEQ \"a b\" $::DR(URI)] [locP $::DR(Location) \"http://www:8080\" $::DR(RxData)] $rp]\n"
    "RSP $rp\n",
    "set tp 0\n"
    "set tp [TP [CD] [hd $::DR(Connection)] $tp]\n"
    "set tp [TP [CI] [hiC $::DR(EoH)] $tp]\n"
    "set tp [TP [SSLI] [hiSSL $::DR(EoH) \"X-Cipher\"] $tp]\n"
    "set tp [TP [T] [hiCH $::DR(EoH) \"X-A: 1\\r\\n\"] $tp]\n"
    "set tp [TP [SCI] [hiSH $::DR(EoH) \"P\" \"S\"] $tp]\n"
    "TPgm $tp\n",
};

// Splits a text into words, keeping brackets, quotes and line ends as
// words of their own.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '[' || c == ']' || c == '\n' || c == '"') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (c != ' ') out.emplace_back(1, c);
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& w = parts[i];
    const bool glue = w == "]" || w == "\n" || (i > 0 && (parts[i - 1] == "[" || parts[i - 1] == "\n"));
    if (i > 0 && !glue) text += ' ';
    text += w;
  }
  return text;
}

std::string mutated(std::mt19937& random, const std::string& text, const std::string& liveHandle) {
  std::vector<std::string> parts = words(text);
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits && !parts.empty(); ++e) {
    const size_t at = random() % parts.size();
    switch (random() % 9) {
      case 0: parts[at] = "0"; break;
      case 1: parts[at] = "-1"; break;
      case 2: parts[at] = "99999999999999"; break;
      case 3: parts[at] = liveHandle; break;  // a handle of another object, maybe spent
      case 4: parts[at] = "\\r\\nX-Injected:\\ 1"; break;
      case 5: parts.erase(parts.begin() + static_cast<long>(at)); break;
      case 6: parts.insert(parts.begin() + static_cast<long>(at), parts[at]); break;
      case 7: parts[at] = "$rp"; break;
      default: parts[at] = "abc\\0"; break;
    }
  }
  return joined(parts);
}

TEST_F(OpeCommandsFuzz, MutatedProgramTextsAreRefusedCleanly) {
  std::mt19937 random(137);
  duza::test::C14ViDouble vi;
  std::vector<uint8_t> out(4097);
  size_t failed = 0;
  size_t ran = 0;
  for (int round = 0; round < 3000; ++round) {
    // Every fourth text as written: its programs run beside the broken ones.
    const std::string text = round % 4 == 0 ? kTexts[round % 3] : mutated(random, kTexts[round % 3], run("T"));
    const size_t before = registry_.live();
    const int code = Tcl_Eval(interp_, text.c_str());
    const std::string result = Tcl_GetStringResult(interp_);
    // At most one object a command word, whatever the text did.
    EXPECT_LE(registry_.live(), before + words(text).size()) << text;
    if (code != TCL_OK) {
      ++failed;
    } else if (!result.empty() && result.find_first_not_of("0123456789") == std::string::npos) {
      // A program the text built runs soundly on an object.
      const long long handle = std::stoll(result);
      ++ran;
      parse("GET http://www:8080/a?u=1 HTTP/1.1\r\nHost: www\r\nCookie: SID=ab; n=9\r\nConnection: close\r\n\r\n");
      context_ = {};
      context_.clientAddress = 0x0A000001;
      context_.forceConnection = context_.insertSslCipher = context_.insertSetCookie = true;
      if (auto* policy = registry_.find<Program>(handle, HandleKind::PolicyProgram)) (*policy)(&context_);
      if (auto* transform = registry_.find<ObjectTransform::Program>(handle, HandleKind::TransformProgram)) {
        context_.vi = &vi;
        context_.objectData = reinterpret_cast<uint8_t*>(buffer_.get());
        context_.transformBuffer = out.data();
        if (transform->prologue(&context_)) transform->execute(&context_, 4096);
      }
    }
    ASSERT_EQ(run("set probe [NOT [T]]; string is integer $probe"), "1") << "the interpreter after: " << text;
  }
  // The mutations reach the refusals and the programs alike; what the
  // failed texts left built goes with the registry.
  EXPECT_GT(failed, 300u);
  EXPECT_GT(ran, 800u);
}

}  // namespace
}  // namespace ObjectPolicy::test
