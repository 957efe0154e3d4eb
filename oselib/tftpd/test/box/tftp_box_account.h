// The TFTP box tests' operator: "op" (systemAdmin, password "op-secret-1")
// made in the box root by tools/account, whose program and script the
// test's target names (ACCOUNT_PROGRAM, ACCOUNT_SCRIPT).
#pragma once

#include <filesystem>
#include <string>

#include "box_fixture.h"

namespace oselib::tftpd::test {

inline std::string make_op_account(const std::filesystem::path& root) {
  return appmgr::test::output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT
                                 " --root " +
                                 root.string() + " --create --stdin op systemAdmin");
}

}  // namespace oselib::tftpd::test
