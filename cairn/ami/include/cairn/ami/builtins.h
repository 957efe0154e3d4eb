// The built-in commands, offered in every directory of the tree (or at its
// root), registered at static initialisation in this order.
//
// Each is one static object of its class; the table of their names, help
// texts and the mode and profile they need is in builtins.cpp. What each
// one does when it runs is the next part of the interpreter: until it is
// built, a built-in that runs refuses with a message (failed).
#pragma once

#include "cairn/ami/amicmd.h"

namespace cairn {

// What a built-in is registered with (each one's are in builtins.cpp).
struct builtin_attributes;

// A built-in of the list below: registers itself with its attributes.
class builtin_command : public amicmd_internal {
 public:
  explicit builtin_command(const builtin_attributes& attributes);
};

class amicmd_enable final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_allowCtxEntry final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_end final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_quit final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_exit final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_history final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_redo final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_rows final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_interactive final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_externalize final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_redconfig final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_internalize final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_savecfg final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_show final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_mode final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_no final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_config final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getkey final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getrow final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getrowcount final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getfield final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_monitor final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_clear final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_debug final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getvsname final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_install final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_clilog final : public builtin_command {
 public:
  using builtin_command::builtin_command;
  cmdState execute(ami_words& words, ami* session) const override;
};

// The help texts of the two kinds of "import".
extern const char* const importRunningConfigHelp;    // "Import running configuration from a file"
extern const char* const importRedundantConfigHelp;  // "Import redundant configuration from a file"

}  // namespace cairn
