// The agent's return codes: the HAL reply header's return code and the
// code of an exception, with their texts.
#pragma once

#include <cstdint>

namespace hal {

// The agent core's codes.
enum anvil_rc_t : uint32_t {
  DISPATCH_REG_FAIL = 1,
  DISPATCH_DEREG_FAIL = 2,
  SIG_VERSION_MISMATCH = 3,
  INVALID_ARG = 4,
  ALLOC_ERR = 5,
  DISPATCH_INIT_FAIL = 6,
  DISPATCH_CLEANUP_FAIL = 7,
  EZNS_INIT_FAIL = 8,
  EZNS_CLEANUP_FAIL = 9,
  UNEXPECTED_ERROR = 10,
  NOT_IMPLEMENTED = 11,
  EZNS_REG_FAIL = 12,
  EZNS_DEREG_FAIL = 13,
  EZNS_SUB_FAIL = 14,
  EZNS_UNSUB_FAIL = 15,
};

// The NP4GS3 agent's codes.
enum anvil_rc_np4gsx_t : uint32_t {
  PTS_OPEN_FAIL = 32,
  PTS_CLOSE_FAIL = 33,
  NPMS_PROC_ENABLE_FAIL = 34,
  ELS_INIT_FAIL = 35,
  SS_INIT_FAIL = 36,
  PTS_INIT_FAIL = 37,
  NPDD_INIT_FAIL = 38,
  NPMS_PROC_REG_FAIL = 39,
  NPMS_PROC_DISABLE_FAIL = 40,
  DBGS_RCV_CTRL_REG_FAIL = 41,
  IMS_RCV_CTRL_REG_FAIL = 42,
  MMS_RCV_CTRL_REG_FAIL = 43,
  IPPS_RCV_CTRL_REG_FAIL = 44,
  MID_RCV_CTRL_REG_FAIL = 45,
  TEMS_RCV_CTRL_REG_FAIL = 46,
  MPLS_RCV_CTRL_REG_FAIL = 47,
  CLS_RCV_CTRL_REG_FAIL = 48,
  DIAG_RCV_CTRL_REG_FAIL = 49,
  TS_RCV_DATA_NO_ITF_REG_FAIL = 50,
  AMS_RCV_CTRL_REG_FAIL = 51,
  VMS_RCV_CTRL_REG_FAIL = 52,
  PM_RCV_CTRL_REG_FAIL = 53,
  NPMS_PROC_DEREG_FAIL = 54,
  DBGS_RCV_CTRL_DEREG_FAIL = 55,
  IMS_RCV_CTRL_DEREG_FAIL = 56,
  MMS_RCV_CTRL_DEREG_FAIL = 57,
  IPPS_RCV_CTRL_DEREG_FAIL = 58,
  MID_RCV_CTRL_DEREG_FAIL = 59,
  TEMS_RCV_CTRL_DEREG_FAIL = 60,
  MPLS_RCV_CTRL_DEREG_FAIL = 61,
  CLS_RCV_CTRL_DEREG_FAIL = 62,
  DIAG_RCV_CTRL_DEREG_FAIL = 63,
  TS_RCV_DATA_NO_ITF_DEREG_FAIL = 64,
  AMS_RCV_CTRL_DEREG_FAIL = 65,
  VMS_RCV_CTRL_DEREG_FAIL = 66,
  PM_RCV_CTRL_DEREG_FAIL = 67,
  PTS_WRONG_STATE = 68,
  PORT_INVALID_ID = 69,
  PORT_WRONG_STATE = 70,
  IMS_IF_CREATE_FAIL = 71,
  IMS_IF_DELETE_FAIL = 72,
  IMS_IF_CONFIG_FAIL = 73,
  IMS_IF_ENABLE_FAIL = 74,
  IMS_IF_DISABLE_FAIL = 75,
  IMS_IF_REG_FAIL = 76,
  IMS_IF_DEREG_FAIL = 77,
  DBG_ADDR_TOO_HIGH = 78,
  DBG_BAD_MEM_NAME = 79,
  NPMS_PROC_BOOT_FAIL = 80,
  NP_RESET_FAIL = 81,
  DIAG_DMU_CFG_FAIL = 82,
  NPMS_PROC_STATUS_FAIL = 83,
  IFINDEX_TABLE_ENTRY_EXISTS = 84,
  IFINDEX_TABLE_ENTRY_NOT_FOUND = 85,
  IFINDEX_NOT_LOCAL = 86,
  IF_QUERY_STATS_FAIL = 87,
  IMS_GET_COUNTER_BLOCK_FAIL = 88,
  DMU_WRONG_STATE = 89,
};

// The text of a code: 1 to 15 named here, any other by the function
// installed with set_str_anvil_rc_imp_func, "UNKNOWN" without one.
const char* str_anvil_rc(uint32_t rc);
using str_anvil_rc_imp_func = const char* (*)(uint32_t rc);
void set_str_anvil_rc_imp_func(str_anvil_rc_imp_func func);

// The NP4GS3 agent's texts: 32 to 89, "UNKNOWN" for any other code.
const char* str_anvil_rc_np4gsx(uint32_t rc);

}  // namespace hal
