// The texts of the agent's return codes.

#include "hal/agent/anvil_rc.h"

#include <iterator>

#include "loadmod/runtime.h"

namespace hal {
namespace {

// The shared answer for a code without a text, so callers can print the result without testing for
// null.
constexpr const char* kUnknown = "UNKNOWN";

// Position gives the meaning: entries must stay in the order of the code values, without gaps. A
// new code at the end of the range needs its text at the end of this list.
const char* const kAgentTexts[] = {
    "DISPATCH_REG_FAIL",  "DISPATCH_DEREG_FAIL",   "SIG_VERSION_MISMATCH", "INVALID_ARG",       "ALLOC_ERR",
    "DISPATCH_INIT_FAIL", "DISPATCH_CLEANUP_FAIL", "EZNS_INIT_FAIL",       "EZNS_CLEANUP_FAIL", "UNEXPECTED_ERROR",
    "NOT_IMPLEMENTED",    "EZNS_REG_FAIL",         "EZNS_DEREG_FAIL",      "EZNS_SUB_FAIL",     "EZNS_UNSUB_FAIL",
};

// Indexed by the distance from PTS_OPEN_FAIL, so an entry inserted or removed in the middle would
// shift the text of each code after it.
const char* const kNp4gsxTexts[] = {
    "PTS_OPEN_FAIL",
    "PTS_CLOSE_FAIL",
    "NPMS_PROC_ENABLE_FAIL",
    "ELS_INIT_FAIL",
    "SS_INIT_FAIL",
    "PTS_INIT_FAIL",
    "NPDD_INIT_FAIL",
    "NPMS_PROC_REG_FAIL",
    "NPMS_PROC_DISABLE_FAIL",
    "DBGS_RCV_CTRL_REG_FAIL",
    "IMS_RCV_CTRL_REG_FAIL",
    "MMS_RCV_CTRL_REG_FAIL",
    "IPPS_RCV_CTRL_REG_FAIL",
    "MID_RCV_CTRL_REG_FAIL",
    "TEMS_RCV_CTRL_REG_FAIL",
    "MPLS_RCV_CTRL_REG_FAIL",
    "CLS_RCV_CTRL_REG_FAIL",
    "DIAG_RCV_CTRL_REG_FAIL",
    "TS_RCV_DATA_NO_ITF_REG_FAIL",
    "AMS_RCV_CTRL_REG_FAIL",
    "VMS_RCV_CTRL_REG_FAIL",
    "PM_RCV_CTRL_REG_FAIL",
    "NPMS_PROC_DEREG_FAIL",
    "DBGS_RCV_CTRL_DEREG_FAIL",
    "IMS_RCV_CTRL_DEREG_FAIL",
    "MMS_RCV_CTRL_DEREG_FAIL",
    "IPPS_RCV_CTRL_DEREG_FAIL",
    "MID_RCV_CTRL_DEREG_FAIL",
    "TEMS_RCV_CTRL_DEREG_FAIL",
    "MPLS_RCV_CTRL_DEREG_FAIL",
    "CLS_RCV_CTRL_DEREG_FAIL",
    "DIAG_RCV_CTRL_DEREG_FAIL",
    "TS_RCV_DATA_NO_ITF_DEREG_FAIL",
    "AMS_RCV_CTRL_DEREG_FAIL",
    "VMS_RCV_CTRL_DEREG_FAIL",
    "PM_RCV_CTRL_DEREG_FAIL",
    "PTS_WRONG_STATE",
    "PORT_INVALID_ID",
    "PORT_WRONG_STATE",
    "IMS_IF_CREATE_FAIL",
    "IMS_IF_DELETE_FAIL",
    "IMS_IF_CONFIG_FAIL",
    "IMS_IF_ENABLE_FAIL",
    "IMS_IF_DISABLE_FAIL",
    "IMS_IF_REG_FAIL",
    "IMS_IF_DEREG_FAIL",
    "DBG_ADDR_TOO_HIGH ",
    "DBG_BAD_MEM_NAME",
    "NPMS_PROC_BOOT_FAIL",
    "NP_RESET_FAIL",
    "DIAG_DMU_CFG_FAIL",
    "NPMS_PROC_STATUS_FAIL",
    "IFINDEX_TABLE_ENTRY_EXISTS",
    "IFINDEX_TABLE_ENTRY_NOT_FOUND",
    "IFINDEX_NOT_LOCAL",
    "IF_QUERY_STATS_FAIL",
    "IMS_GET_COUNTER_BLOCK_FAIL",
    "DMU_WRONG_STATE",
};
constexpr uint32_t kFirstNp4gsx = PTS_OPEN_FAIL;

// The same for every agent of the module.
str_anvil_rc_imp_func g_imp = nullptr;
// Hands over a callback that clears the pointer. After it has run, codes outside the agent's own
// range read as UNKNOWN until a function is set again.
const loadmod::ModuleStateForgetter forget_imp([] { g_imp = nullptr; });

}  // namespace

const char* str_anvil_rc(uint32_t rc) {
  // The agent's own codes are looked up first, and only the rest go to the installed function.
  // Code 4 picks index 3, "INVALID_ARG". The index rc - 1 matches the range test because the codes
  // start at 1.
  if (rc >= DISPATCH_REG_FAIL && rc - DISPATCH_REG_FAIL < std::size(kAgentTexts)) return kAgentTexts[rc - 1];
  return g_imp ? g_imp(rc) : kUnknown;
}

// Replaces the earlier function for the whole module; null is accepted and brings back UNKNOWN for
// the codes it served.
void set_str_anvil_rc_imp_func(str_anvil_rc_imp_func func) { g_imp = func; }

const char* str_anvil_rc_np4gsx(uint32_t rc) {
  // The lower bound is tested before the subtraction, which is unsigned and would wrap for a
  // smaller code. The first code plus 3 gives "ELS_INIT_FAIL", while a code past the end of the
  // list gives UNKNOWN.
  return rc >= kFirstNp4gsx && rc - kFirstNp4gsx < std::size(kNp4gsxTexts) ? kNp4gsxTexts[rc - kFirstNp4gsx] : kUnknown;
}

}  // namespace hal
