// The session's command modes, prompt and contexts.

#include <algorithm>

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/external/externalize.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

const std::pair<const char*, const char*> ami::pr_mode[3] = {{"", "> "}, {"", "# "}, {"config", "# "}};
std::string ami::tcl_prompt;
bool ami::initTree = false;

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFF;

bool split_words(const std::string& text, token::action action, ami_words& words) {
  return token(text, 0, action, token::plain, false).split(words, ' ');
}

// The mode path with each context's data in place of its word: a word
// holding "DIRCTX" takes the data after a "-", otherwise the first word from
// here on named like the context is replaced.
std::string with_contexts(const std::string& path, const SessionContextsVector& contexts) {
  ami_words words;
  if (!split_words(path, token::none, words)) return path;
  for (size_t i = 0, c = 0; i < words.size() && c < contexts.size(); ++i, ++c) {
    std::string& word = words[i]->text;
    const context& ctx = *contexts[c];
    const std::string::size_type marker = word.find("DIRCTX");
    if (marker != std::string::npos) {
      word.erase(marker, 6);
      word += "-" + ctx.getContextData();
      continue;
    }
    auto named = std::find_if(words.begin() + std::ptrdiff_t(i), words.end(),
                              [&](const refp<token>& w) { return w->text == ctx.name; });
    if (named != words.end()) (*named)->text = ctx.getContextData();
  }
  std::string text;
  for (const refp<token>& w : words) text += (text.empty() ? "" : " ") + w->text;
  return text;
}

bool vSwitch_profile(const std::string& profile) { return profile == "vSwitchAdmin" || profile == "vSwitchOperator"; }

}  // namespace

unsigned ami::set_prompt_mode(uint32_t mode) {
  if (mode == 7) return 2;
  if (mode == 3) return 1;
  return 0;
}

void ami::setPrompt() {
  if (rl) rl->setPrompt(buildPrompt());
}

std::string ami::buildPrompt() const {
  const unsigned m = set_prompt_mode(accessMode);
  const std::string text = pr_mode[m].first;
  const std::string end = pr_mode[m].second;
  if (curDir.empty()) return accessMode == 7 ? basePrompt + "(" + text + ")" + end : basePrompt + end;
  const std::string p = contexts.empty() ? curDir : with_contexts(curDir, contexts);
  return basePrompt + "(" + text + (accessMode == 7 ? "-" : "") + p + ")" + end;
}

void ami::setPrompt(const std::string& base) {
  session_mutex.lock();
  basePrompt = base;
  session_mutex.unlock();
}

const char* ami::getPrompt() {
  tcl_prompt.clear();
  return tcl_prompt.c_str();
}

void ami::dir_top() {
  curDir.clear();
  dirDepth = 0;
}

void ami::dir_end() {
  if ((env.subRealm >> 24) == 0 && !vSwitch_profile(env.profile)) {
    dir_top();
    contexts.clear();
  } else {
    curDir = "vSwitch";
    dirDepth = 1;
    if (contexts.size() > 1) contexts.erase(contexts.begin() + 1, contexts.end());
  }
  if (accessMode == 7) accessMode = 3;
}

void ami::dir_up() {
  const std::string::size_type blank = curDir.rfind(' ');
  if (blank == std::string::npos) {
    dirDepth = 0;
  } else if (dirDepth > 0) {
    --dirDepth;
  }
  if (!contexts.empty() && amidir::dirIsContext(curDir) && contexts.back()->getPath() == curDir) contexts.pop_back();
  curDir.erase(blank == std::string::npos ? 0 : blank);
}

void ami::dir_down(const std::string& name) {
  if (!curDir.empty()) curDir += " ";
  curDir += name;
  dirDepth = curDir.empty() ? 0 : uint32_t(std::count(curDir.begin() + 1, curDir.end(), ' ') + 1);
}

void ami::dir_execute(const std::string& text, token::action action) {
  ami_words words;
  if (!split_words(text, action, words)) {
    error("Unable to parse the argument", kNoPosition, 3);
    return;
  }
  const amidir* dir = amidir::getDir(curDir);
  amicmd::cmdState state = amicmd::done;
  for (const amidir* where : {dir, static_cast<const amidir*>(nullptr)})
    for (int kind : {1, 2})
      if (search(words, kind, state, where, true, true, false)) return;
  error("\"" + text + "\" is not a recognized directory", kNoPosition, 3);
}

void ami::addContext(context* c) {
  refp<context> held(c);
  auto ofKind = [&](unsigned kind) {
    return std::find_if(contexts.begin(), contexts.end(), [&](const refp<context>& o) { return o->kind() == kind; });
  };
  switch (c->getCtxType()) {
    case context::SUBSCRIBER:
      if (ofKind(context::SUBSCRIBER) != contexts.end()) contexts.clear();
      break;
    case context::REALM:
      if (auto at = ofKind(context::REALM); at != contexts.end()) contexts.erase(at);
      break;
    case context::GENERIC: {
      const amicmd* cmd = c->getCommand();
      if (!contexts.empty() && (!cmd || cmd->path.empty())) contexts.clear();
      break;
    }
  }
  contexts.push_back(held);
}

void ami::cleanUpContext(const std::string& path) {
  auto off = std::find_if(contexts.begin(), contexts.end(),
                          [&](const refp<context>& c) { return path.find(c->getPath()) == std::string::npos; });
  contexts.erase(off, contexts.end());
}

void ami::setContextData(refp<smdb_iterator> it) { contextRowId = it ? it->row_identifier("-") : ""; }

int ami::findVsName() {
  ami_words words;
  split_words("vn " + std::to_string(env.subRealm >> 24), token::none, words);
  const amidir* dir = amidir::getDir(curDir);
  const bool echo = cmdEcho;
  cmdEcho = false;
  internalRun = true;
  amicmd::cmdState state = amicmd::done;
  search(words, 1, state, dir, false, topLevelRun, false);
  internalRun = false;
  cmdEcho = echo;
  return state;
}

namespace {

const externalize_command* command_at(const char* path) { return amidir::findCommandByFullPath(path); }

}  // namespace

void ami::initInterpreter() {
  // The running-configuration writer of this process binds its records,
  // those of the metadata's commands too, to the commands of this tree.
  externalize::findCommandByFullPath = command_at;
  initCmdTree();
}

void ami::initCmdTree() {
  if (initTree) return;
  if (amidir* root = amidir::getDir("")) {
    amidir::setupContextCommand(root);
    amidir::setupExceptionContextCommand(root);
    amidir::debugCmd(false, nullptr);
  }
  initTree = true;
}

bool ami::findReservedWord(std::string& word) { return initTree && amidir::is_a_reservedWord(word, nullptr); }

bool ami::isFtpMode() const { return !internalRun && (cmp_nocase(curDir, "switchServices ftp") == 0 || ftpCommand); }

void ami::buildCmdEcho(std::string& cmd) {
  ami_words words;
  if (!split_words(cmd, token::none, words) || words.empty()) return;
  std::string echo;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i]->text;
    auto ctx = std::find_if(contexts.begin(), contexts.end(), [&](const refp<context>& c) {
      return c->getCtxType() == context::GENERIC && cmp_nocase(c->name, word) == 0;
    });
    echo += ctx != contexts.end() ? " " + (*ctx)->name + " " + (*ctx)->getKeyText() : " " + word;
  }
  cmd = echo + (words.size() > 1 ? " " : "") + words.back()->text;
}

}  // namespace cairn
