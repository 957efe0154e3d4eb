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

class amicmd_enable final : public amicmd_internal {
 public:
  amicmd_enable();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_allowCtxEntry final : public amicmd_internal {
 public:
  amicmd_allowCtxEntry();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_end final : public amicmd_internal {
 public:
  amicmd_end();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_quit final : public amicmd_internal {
 public:
  amicmd_quit();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_exit final : public amicmd_internal {
 public:
  amicmd_exit();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_history final : public amicmd_internal {
 public:
  amicmd_history();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_redo final : public amicmd_internal {
 public:
  amicmd_redo();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_rows final : public amicmd_internal {
 public:
  amicmd_rows();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_interactive final : public amicmd_internal {
 public:
  amicmd_interactive();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_externalize final : public amicmd_internal {
 public:
  amicmd_externalize();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_redconfig final : public amicmd_internal {
 public:
  amicmd_redconfig();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_internalize final : public amicmd_internal {
 public:
  amicmd_internalize();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_savecfg final : public amicmd_internal {
 public:
  amicmd_savecfg();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_show final : public amicmd_internal {
 public:
  amicmd_show();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_mode final : public amicmd_internal {
 public:
  amicmd_mode();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_no final : public amicmd_internal {
 public:
  amicmd_no();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_config final : public amicmd_internal {
 public:
  amicmd_config();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getkey final : public amicmd_internal {
 public:
  amicmd_getkey();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getrow final : public amicmd_internal {
 public:
  amicmd_getrow();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getrowcount final : public amicmd_internal {
 public:
  amicmd_getrowcount();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getfield final : public amicmd_internal {
 public:
  amicmd_getfield();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_monitor final : public amicmd_internal {
 public:
  amicmd_monitor();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_clear final : public amicmd_internal {
 public:
  amicmd_clear();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_debug final : public amicmd_internal {
 public:
  amicmd_debug();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_getvsname final : public amicmd_internal {
 public:
  amicmd_getvsname();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_install final : public amicmd_internal {
 public:
  amicmd_install();
  cmdState execute(ami_words& words, ami* session) const override;
};

class amicmd_clilog final : public amicmd_internal {
 public:
  amicmd_clilog();
  cmdState execute(ami_words& words, ami* session) const override;
};

// The help texts of the two kinds of "import".
extern const char* const importRunningConfigHelp;    // "Import running configuration from a file"
extern const char* const importRedundantConfigHelp;  // "Import redundant configuration from a file"

}  // namespace cairn
