// The rules that the lookups of a command choice and its word handling
// share: how a word matches a name, and what a session may see.
#pragma once

#include <cctype>
#include <string>

#include "cairn/ami/ami.h"
#include "cairn/ami/amicmd.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"

namespace cairn::choice_rules {

// The first n characters of a and b are equal, ignoring case as
// cmp_nocase does (upper-cased).
inline bool same_nocase(const std::string& a, const std::string& b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The word is the beginning of the name, ignoring case (an empty word
// begins every name).
inline bool is_prefix(const std::string& word, const std::string& name) {
  return word.size() <= name.size() && same_nocase(word, name, word.size());
}

inline bool is_name(const std::string& word, const std::string& name) {
  return word.size() == name.size() && same_nocase(word, name, word.size());
}

// An entry named "debug" is absent while the session's debug mode is off,
// except while the session reads a configuration file: the running
// configuration writes the stored rows of hidden debug commands too.
inline bool hidden_debug(const std::string& name, const ami* session) {
  return is_name(name, "debug") && !(session && (session->debugMode || session->env.internalizing));
}

// The session mode a table command's table asks for (bits 16 to 18 of its
// property word); 0 for a command without a table.
inline uint32_t table_access_mode(const amicmd* cmd) {
  const smdb_table* table = cmd->table();
  return table ? (table->props->props >> 16) & 7 : 0;
}

// The session's environment refuses the command path.
inline bool path_refused(const ami* session, const std::string& path) {
  return session && session->env.getCommandAccessRights(path.c_str()) == 1;
}

}  // namespace cairn::choice_rules
