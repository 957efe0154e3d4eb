// Commands and built-in commands.

#include "cairn/ami/amicmd.h"

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"

namespace cairn {

// Constant-initialised, so that a command of any unit made before this
// unit's dynamic initialisation finds it empty.
std::list<const char*>* gAmiCmdList = nullptr;

namespace {

// The last word of the path, or the one before it after "new", "modify" or
// "delete".
std::string name_of(const std::string& path) {
  std::vector<std::string> words;
  tokenize(path, words, " ");
  if (words.empty()) return "";
  const std::string& last = words.back();
  if (words.size() > 1 && (last == "new" || last == "modify" || last == "delete")) return words[words.size() - 2];
  return last;
}

}  // namespace

amicmd::amicmd(const char* path, const char* help, bool visible, bool contextCmd)
    : help_(help), contextCmd(contextCmd), name(name_of(path ? path : "")) {
  maketable();
  amidir::addCommand(this, path, visible);
  if (!gAmiCmdList) gAmiCmdList = new std::list<const char*>;
  gAmiCmdList->push_back(this->path.c_str());
}

amicmd::amicmd(const char* help, bool contextCmd) : help_(help), contextCmd(contextCmd) {}

amicmd::cmdState amicmd::createContext(ami_words&, ami*, cmdtype&) const { return failed; }

bool amicmd::hasAllKeys(ami_words&, ami*, key_counts&, cmdtype) const { return false; }

bool amicmd::check_noargs(const ami_words& words, ami* session) const {
  if (words.empty()) return true;
  const token& first = *words.front();
  if (words.size() == 1 && first.text.empty() && first.request == token::help) {
    session->help("command is complete", "");
  } else if (words.back()->request != token::completion) {
    session->error("\"" + first.text + "\" was not expected", 0xFFFFFFFF, 3);
  }
  return false;
}

void amicmd::maketable() {
  if (!amirootp) amirootp = new amidir("", nullptr);
}

amicmd_internal::amicmd_internal(const char* name, bool visible, const char* help, bool makeRoot)
    : amicmd(help, false) {
  if (makeRoot) maketable();
  this->name = name;
  command_choice::addCommand(this, name, visible);
}

amicmd_internal::amicmd_internal(const char** names, bool* visible, const char* help) : amicmd(help, false) {
  maketable();
  for (; *names; ++names, ++visible) {
    if (name.empty()) name = *names;
    command_choice::addCommand(this, *names, *visible);
  }
}

}  // namespace cairn
