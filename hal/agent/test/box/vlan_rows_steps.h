// The test's side of the VLAN rows client (vlan_rows.cpp) in a running
// box: the profile lines that run it, and its steps (RowsClientSteps).
#pragma once

#include <string>

#include "rows_client_steps.h"
#include "test_modules.h"

namespace hal::test {

inline std::string vlan_rows_module() { return card0_module("vlan_rows_client", "16M", VLAN_ROWS_CLIENT_PROGRAM); }

}  // namespace hal::test
