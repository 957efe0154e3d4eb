// The SSH server's tables: the operations their owner serves.

#include "ssh/sshd_tables.h"

namespace ssh {

// The generated bases leave the served operations to these classes; until
// they are written each answers with the agent's default (the codec bases
// have none of their own).
// NOLINTBEGIN(bugprone-parent-virtual-call)

::cairn::cairn_err SshdConfigTable::create_imp() { return ::cairn::em_Table::create_imp(); }
::cairn::cairn_err SshdConfigTable::modify_imp() { return ::cairn::em_Table::modify_imp(); }

::cairn::cairn_err SshdStatusTable::get_imp() { return ::cairn::em_Table::get_imp(); }

::cairn::cairn_err SshdSessionTable::get_imp() { return ::cairn::em_Table::get_imp(); }
::cairn::cairn_err SshdSessionTable::next_imp() { return ::cairn::em_Table::next_imp(); }
::cairn::cairn_err SshdSessionTable::modify_imp() { return ::cairn::em_Table::modify_imp(); }

::cairn::cairn_err SshdClientKeyConfigTable::create_imp() { return ::cairn::em_Table::create_imp(); }
::cairn::cairn_err SshdClientKeyConfigTable::remove_imp() { return ::cairn::em_Table::remove_imp(); }
::cairn::cairn_err SshdClientKeyConfigTable::modify_imp() { return ::cairn::em_Table::modify_imp(); }

::cairn::cairn_err SshdClientKeyOperTable::get_imp() { return ::cairn::em_Table::get_imp(); }
::cairn::cairn_err SshdClientKeyOperTable::next_imp() { return ::cairn::em_Table::next_imp(); }

// NOLINTEND(bugprone-parent-virtual-call)

}  // namespace ssh
