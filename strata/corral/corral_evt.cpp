// The events of the virtual-services layer.

#include "strata/corral/corral_evt.h"

#include <array>
#include <cstddef>

namespace strata {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;

// An argument: a text of at most `bytes` bytes, or an integer of that width.
struct Arg {
  bool text;
  uint32_t bytes;
};
constexpr Arg text(uint32_t bytes) { return {true, bytes}; }
constexpr Arg int8{false, 1};
constexpr Arg int32{false, 4};

constexpr uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

// The arguments one after the other behind the header, each on a 4-byte
// offset.
template <size_t N>
constexpr std::array<EventArg, N> layout(const Arg (&args)[N]) {
  std::array<EventArg, N> out{};
  uint32_t offset = loadmod::EVT_HEADER_BYTES;
  for (size_t i = 0; i < N; ++i) {
    out[i] = loadmod::evt_arg(args[i].text ? loadmod::EVT_KIND_STRING : loadmod::EVT_KIND_INT, offset, args[i].bytes);
    offset += align4(args[i].bytes);
  }
  return out;
}

template <size_t N>
constexpr EventRecord record(uint32_t low, uint32_t level, const char* format, const std::array<EventArg, N>& args) {
  const EventArg& last = args[N - 1];
  return {kCorralEvtModule | low,
          align4((last.word & loadmod::EVT_ARG_OFFSET_MASK) + last.size),
          0,
          level,
          format,
          uint32_t(N),
          args.data()};
}
constexpr EventRecord record(uint32_t low, uint32_t level, const char* format) {
  return loadmod::evt_record(kCorralEvtModule | low, level, format);
}

constexpr Arg kT200[] = {text(200)};
constexpr Arg kT12I1[] = {text(12), int8};
constexpr Arg kI4I4[] = {int32, int32};
constexpr Arg kI1[] = {int8};
constexpr Arg kT20[] = {text(20)};
constexpr Arg kT24I4[] = {text(24), int32};
constexpr Arg kI4[] = {int32};
constexpr Arg kT32T64I1[] = {text(32), text(64), int8};
constexpr Arg kT128[] = {text(128)};
constexpr Arg kT32I1[] = {text(32), int8};
constexpr Arg kT64[] = {text(64)};
constexpr Arg kT24I4T32[] = {text(24), int32, text(32)};
constexpr Arg kT64T64[] = {text(64), text(64)};
constexpr Arg kT12I4I4[] = {text(12), int32, int32};
constexpr Arg kT128I4[] = {text(128), int32};
constexpr Arg kI4T128[] = {int32, text(128)};
constexpr Arg kI4T32[] = {int32, text(32)};
constexpr Arg kT24I4T64[] = {text(24), int32, text(64)};
constexpr Arg kT24I4T128[] = {text(24), int32, text(128)};

constexpr auto aT200 = layout(kT200);
constexpr auto aT12I1 = layout(kT12I1);
constexpr auto aI4I4 = layout(kI4I4);
constexpr auto aI1 = layout(kI1);
constexpr auto aT20 = layout(kT20);
constexpr auto aT24I4 = layout(kT24I4);
constexpr auto aI4 = layout(kI4);
constexpr auto aT32T64I1 = layout(kT32T64I1);
constexpr auto aT128 = layout(kT128);
constexpr auto aT32I1 = layout(kT32I1);
constexpr auto aT64 = layout(kT64);
constexpr auto aT24I4T32 = layout(kT24I4T32);
constexpr auto aT64T64 = layout(kT64T64);
constexpr auto aT12I4I4 = layout(kT12I4I4);
constexpr auto aT128I4 = layout(kT128I4);
constexpr auto aI4T128 = layout(kI4T128);
constexpr auto aI4T32 = layout(kI4T32);
constexpr auto aT24I4T64 = layout(kT24I4T64);
constexpr auto aT24I4T128 = layout(kT24I4T128);

}  // namespace

const EventRecord corral_evt_trace_msg = record(0x0000, 7, "%s", aT200);
const EventRecord corral_evt_debug_msg = record(0x0001, 7, "%s", aT200);
const EventRecord corral_evt_bad_hal_reg =
    record(0x0002, 4, "%s network processor registration failed for vSwitch %d", aT12I1);
const EventRecord corral_evt_bad_vipr_ack_pol_rt =
    record(0x0003, 4, "unexpected response for route add - i/f src 0x%0x, i/f dest 0x%0x", aI4I4);
const EventRecord corral_evt_bad_vipr_ack_nat_range =
    record(0x0004, 4, "unexpected response for nat range add - i/f src 0x%0x, i/f dest 0x%0x", aI4I4);
const EventRecord corral_evt_bad_dnlink_create = record(0x0005, 4, "failed to create downlink to IP %d", aI1);
const EventRecord corral_evt_ezns_error = record(0x0006, 4, "Name services error - %s", aT20);
const EventRecord corral_evt_bad_tessera_hunt = record(0x0007, 4, "Hunt for TESSERA failed - retrying");
const EventRecord corral_evt_bad_tessera_alloc =
    record(0x0008, 4, "%s:%u could not allocate certificate or key", aT24I4);
const EventRecord corral_evt_bad_tessera = record(0x0009, 4, "TESSERA returned error %d", aI4);
const EventRecord corral_evt_invalid_tessera_pid = record(0x000a, 4, "TESSERA invalid pid %d", aI4);
const EventRecord corral_evt_tessera_cert_success =
    record(0x000b, 7, "Successfully retrieved TESSERA cert, length %d", aI4);
const EventRecord corral_evt_bad_vs = record(0x000c, 4, "%s:%u virtual service not found", aT24I4);
const EventRecord corral_evt_tessera_not_rsa = record(0x000d, 4, "TESSERA error - %d, key algorithm is not RSA", aI4);
const EventRecord corral_evt_config_success =
    record(0x000e, 5, "User configuration success - %s %s, vSwitch %d", aT32T64I1);
const EventRecord corral_evt_vs_config_failed = record(0x000f, 4, "User configured virtual service failed - %s", aT128);
const EventRecord corral_evt_reqp_config_failed =
    record(0x0010, 4, "User configured request policy failed - %s", aT128);
const EventRecord corral_evt_qt_config_failed =
    record(0x0011, 4, "User configured request transform failed - %s", aT128);
const EventRecord corral_evt_pp_config_failed = record(0x0012, 4, "User configured response policy failed - %s", aT128);
const EventRecord corral_evt_pt_config_failed =
    record(0x0013, 4, "User configured response transform failed - %s", aT128);
const EventRecord corral_evt_sg_config_failed = record(0x0014, 4, "User configured service group failed - %s", aT128);
const EventRecord corral_evt_or_config_failed = record(0x0015, 4, "User configured object rule failed - %s", aT128);
const EventRecord corral_evt_cp_config_failed =
    record(0x0016, 4, "User configured cookie persistence failed - %s", aT128);
const EventRecord corral_evt_rs_config_failed = record(0x0017, 4, "User configured real service failed - %s", aT128);
const EventRecord corral_evt_host_config_failed = record(0x0018, 4, "User configured host failed - %s", aT128);
const EventRecord corral_evt_sn_config_failed = record(0x0019, 4, "User configured static NAT failed - %s", aT128);
const EventRecord corral_evt_se_config_failed =
    record(0x001a, 4, "User configured service bandwidth failed - %s", aT128);
const EventRecord corral_evt_mem_alloc_error = record(0x001b, 4, "%s:%u memory allocation error", aT24I4);
const EventRecord corral_evt_babel_send_error = record(0x001c, 4, "Error sending compile request, %d", aI4);
const EventRecord corral_evt_remove_success = record(0x001d, 5, "User removal success - %s, vSwitch %d", aT32I1);
const EventRecord corral_evt_bad_babel_response = record(0x001e, 4, "%s:%u bad data in compiler response", aT24I4);
const EventRecord corral_evt_invalid_fwd_compiler_len =
    record(0x001f, 4, "Fwd Policy compile has invalid length %u %u", aI4I4);
const EventRecord corral_evt_invalid_resp_compiler_len =
    record(0x0020, 4, "Response Policy compile has invalid length %u %u", aI4I4);
const EventRecord corral_evt_babel_compile_failed = record(0x0021, 4, "Object rule compile failed - %s", aT64);
const EventRecord corral_evt_babel_compiler_error =
    record(0x0022, 4, "Compiler could not install %s - compiler error", aT64);
const EventRecord corral_evt_babel_invalid_pointer =
    record(0x0023, 4, "%s:%u compiler invalid pointer - %s", aT24I4T32);
const EventRecord corral_evt_babel_invalid_state = record(0x0024, 4, "%s:%u compiler invalid state", aT24I4);
const EventRecord corral_evt_babel_or_compile_errors = record(0x0025, 4, "Object rule compile errors - %d", aI4);
const EventRecord corral_evt_babel_or_compiled = record(0x0026, 6, "Object rule %s compiled successfully", aT64);
const EventRecord corral_evt_babel_sg_compiled = record(0x0027, 6, "Service group %s compiled successfully", aT64);
const EventRecord corral_evt_babel_vs_compiled = record(0x0028, 6, "Virtual service %s compiled successfully", aT64);
const EventRecord corral_evt_cairn_em_resolve_failed =
    record(0x0029, 4, "Resolve name failed vSwitch:%x with error 0x%x", aI4I4);
const EventRecord corral_evt_sn_hal_add_failed = record(0x002a, 4, "Failure adding static NAT %s", aT64);
const EventRecord corral_evt_sn_hal_delete_failed = record(0x002b, 4, "Failure deleting static NAT %s", aT64);
const EventRecord corral_evt_dnlnk_unavailable =
    record(0x002c, 6, "Could not find downlink %d - waiting for UP signal", aI4);
const EventRecord corral_evt_dnlnk_rm_error = record(0x002d, 4, "Could not find downlink %d to remove", aI4);
const EventRecord corral_evt_dnlnk_disabled =
    record(0x002e, 7, "Could not use disabled downlink %d, waiting for UP signal", aI4);
const EventRecord corral_evt_sn_dnlnk_available =
    record(0x002f, 6, "Could not find static NAT downlink %d - retrying", aI4);
const EventRecord corral_evt_sn_dnlnk_disabled = record(0x0030, 7, "Static NAT downlink disabled %d", aI4);
const EventRecord corral_evt_babel_or_no_cookie_name = record(
    0x0031, 4, "Compile error - object rule %s has cookie persistence, but cookie persistence %s has no cookie name",
    aT64T64);
const EventRecord corral_babel_compile_request = record(0x0032, 7, "Received compile request");
const EventRecord corral_babel_compile_vs = record(0x0033, 7, "Compiling request policy for virtual service %s", aT64);
const EventRecord corral_babel_compile_sg = record(0x0034, 7, "Compiling response policy for service group %s", aT64);
const EventRecord corral_evt_hal_shc_sg_add_failure =
    record(0x0035, 4, "Failure installing ServiceGroup SG %s in hardware", aT64);
const EventRecord corral_evt_osm_ack_invalid_id =
    record(0x0036, 4, "Invalid ACK from ObjectSwitching Engine %s id %d, action %d", aT12I4I4);
const EventRecord corral_evt_hal_ack_invalid_id =
    record(0x0037, 4, "Invalid ACK from Network Processor %s id %d, action %d", aT12I4I4);
const EventRecord corral_evt_bad_tandem_reg = record(0x0038, 4, "TANDEM registration failed");
const EventRecord corral_evt_sg_lbtype_changed =
    record(0x0039, 4, "ServiceGroup loadBalanceType changed to %s to match appServiceType", aT128);
const EventRecord corral_evt_firstObj_changed =
    record(0x003a, 4, "firstObjectSwitching enabled to match appServiceType RTSPLB for virtualService %s", aT128);
const EventRecord corral_evt_rs_crc_name_clash =
    record(0x003b, 4, "RealService %s CRC key clash with RS id %d, RS not configured", aT128I4);
const EventRecord corral_evt_rs_crc_name_add_failed =
    record(0x003c, 4, "RealService %s CRC key add failed, RS not configured", aT128);
const EventRecord corral_evt_tessera_unexpected_event =
    record(0x003d, 4, "Unexpected event %d received from TESSERA", aI4);
const EventRecord corral_evt_vs_tessera_request_failed =
    record(0x003e, 4, "VirtualService request for SSL cert failed - %s", aT128);
const EventRecord corral_evt_sg_tessera_request_failed =
    record(0x003f, 4, "ServiceGroup request for SSL cert failed - %s", aT128);
const EventRecord corral_evt_rs_tessera_request_failed =
    record(0x0040, 4, "RealService request for SSL cert failed - %s", aT128);
const EventRecord corral_evt_sg_tessera_disable =
    record(0x0041, 4, "Disabling ServiceGroup %s due to TESSERA key change", aT64);
const EventRecord corral_evt_vs_tessera_disable =
    record(0x0042, 4, "Disabling VirtualService %s due to TESSERA key change", aT64);
const EventRecord corral_evt_pip_config_failed = record(0x0043, 4, "User configured Proxy IP failed - %s", aT128);
const EventRecord corral_evt_pip_hal_add_failed = record(0x0044, 4, "Failure adding Proxy IP Pool %s", aT64);
const EventRecord corral_evt_pip_hal_query_failed =
    record(0x0045, 4, "Failure requesting Proxy IP Pool %s statistics", aT64);
const EventRecord corral_evt_pip_osm_query_failed =
    record(0x0046, 4, "Failure requesting Proxy IP Pool %s statistics", aT64);
const EventRecord corral_evt_pip_dnlnk_available =
    record(0x0047, 6, "Could not find Proxy IP downlink %d - retrying", aI4);
const EventRecord corral_evt_pip_dnlnk_disabled = record(0x0048, 7, "Proxy IP downlink disabled %d", aI4);
const EventRecord corral_evt_dn_config_failed = record(0x0049, 4, "User configured dynamic NAT failed - %s", aT128);
const EventRecord corral_evt_dn_hal_add_failed = record(0x004a, 4, "Failure adding dynamic NAT %s", aT64);
const EventRecord corral_evt_dn_dnlnk_available =
    record(0x004b, 6, "Could not find dynamic NAT downlink %d - retrying", aI4);
const EventRecord corral_evt_dn_dnlnk_disabled = record(0x004c, 4, "Dynamic NAT downlink disabled %d", aI4);
const EventRecord corral_evt_dn_hal_delete_failed = record(0x004d, 4, "Failure deleting dynamic NAT %s", aT64);
const EventRecord corral_evt_vsg_config_failed =
    record(0x004e, 4, "User configured virtual service group failed - %s", aT128);
const EventRecord corral_evt_bad_vsg = record(0x004f, 4, "%s:%u vs group not found", aT24I4);
const EventRecord corral_evt_sg_upgrade_failed =
    record(0x0050, 4, "Upgrading service group from version %d failed - %s", aI4T128);
const EventRecord corral_evt_tessera_row_empty =
    record(0x0051, 4, "TESSERA error - %d, attempting to use empty row", aI4);
const EventRecord corral_evt_tessera_pkey_empty = record(0x0052, 4, "TESSERA error - %d, private key was missing", aI4);
const EventRecord corral_evt_tessera_cert_empty = record(0x0053, 4, "TESSERA error - %d, certificate was missing", aI4);
const EventRecord corral_evt_tessera_bad_format =
    record(0x0054, 4, "TESSERA error - %d, unknown key or cert format", aI4);
const EventRecord corral_evt_tessera_not_certified = record(0x0055, 4, "TESSERA error - %d, key is not certified", aI4);
const EventRecord corral_evt_tessera_no_passwd =
    record(0x0056, 4, "TESSERA error - %d, password was required, but wasn't provided", aI4);
const EventRecord corral_evt_tessera_no_mem = record(0x0057, 4, "TESSERA error - %d, out of memory", aI4);
const EventRecord corral_evt_tessera_no_user_salt =
    record(0x0058, 4, "TESSERA error - %d, user salt has not been set", aI4);
const EventRecord corral_evt_tessera_row_corrupt = record(0x0059, 4, "TESSERA error - %d, row was corrupt", aI4);
const EventRecord corral_evt_tessera_too_big = record(0x005a, 4, "TESSERA error - %d, %s was too big", aI4T32);
const EventRecord corral_evt_np_config_failed =
    record(0x005b, 4, "User configured namespacePrecedence failed - %s", aT128);
const EventRecord corral_evt_hh_config_failed = record(0x005c, 4, "User configured http header failed - %s", aT128);
const EventRecord corral_evt_hre_config_failed =
    record(0x005d, 4, "User configured http regularExpression failed - %s", aT128);
const EventRecord corral_evt_hpv_config_failed =
    record(0x005e, 4, "User configured http parsedVariable failed - %s", aT128);
const EventRecord corral_evt_hpl_config_failed =
    record(0x005f, 4, "User configured http parsedList failed - %s", aT128);
const EventRecord corral_evt_hdv_config_failed =
    record(0x0060, 4, "User configured http derivedVariable failed - %s", aT128);
const EventRecord corral_evt_or_parsed_variable_not_found =
    record(0x0061, 4, "%s:%u parsedVariable referenced in object rule not found - %s", aT24I4T64);
const EventRecord corral_evt_parsed_variable_still_referenced =
    record(0x0062, 4, "User removed parsedVariable %s, still referenced in object rule %s", aT64T64);
const EventRecord corral_evt_or_parsed_list_not_found =
    record(0x0063, 4, "%s:%u parsedList referenced in object rule not found - %s", aT24I4T64);
const EventRecord corral_evt_parsed_list_still_referenced =
    record(0x0064, 4, "User removed parsedList %s, still referenced in object rule %s", aT64T64);
const EventRecord corral_evt_or_derived_variable_not_found =
    record(0x0065, 4, "%s:%u derivedVariable referenced in object rule not found - %s", aT24I4T64);
const EventRecord corral_evt_derived_variable_still_referenced =
    record(0x0066, 4, "User removed derivedVariable %s, still referenced in object rule %s", aT64T64);
const EventRecord corral_evt_internal_error = record(0x0067, 2, "%s:%u Internal error encountered - %s", aT24I4T128);
const EventRecord corral_evt_babel_missing_pending_config_h =
    record(0x0068, 4, "Error sending lint request, no pending config");
const EventRecord corral_evt_sd_config_failed = record(0x0069, 4, "User configured sorry data failed - %s", aT128);
const EventRecord corral_evt_ftp_data_vs_config_failed =
    record(0x006a, 4, "Failure creating data VS for FTP VS %s", aT128);
const EventRecord corral_evt_babel_file_stuck =
    record(0x006b, 3, "Problem deleting file \"%s\", used in policy compilation", aT128);
const EventRecord corral_evt_babel_file_not_copied =
    record(0x006c, 3, "Problem copying to file \"%s\", used in policy compilation", aT128);
const EventRecord corral_evt_babel_file_not_found =
    record(0x006d, 3, "Missing file \"%s\", used in policy compilation", aT128);

namespace {

const EventRecord* const kRecords[] = {
    &corral_evt_trace_msg,
    &corral_evt_debug_msg,
    &corral_evt_bad_hal_reg,
    &corral_evt_bad_vipr_ack_pol_rt,
    &corral_evt_bad_vipr_ack_nat_range,
    &corral_evt_bad_dnlink_create,
    &corral_evt_ezns_error,
    &corral_evt_bad_tessera_hunt,
    &corral_evt_bad_tessera_alloc,
    &corral_evt_bad_tessera,
    &corral_evt_invalid_tessera_pid,
    &corral_evt_tessera_cert_success,
    &corral_evt_bad_vs,
    &corral_evt_tessera_not_rsa,
    &corral_evt_config_success,
    &corral_evt_vs_config_failed,
    &corral_evt_reqp_config_failed,
    &corral_evt_qt_config_failed,
    &corral_evt_pp_config_failed,
    &corral_evt_pt_config_failed,
    &corral_evt_sg_config_failed,
    &corral_evt_or_config_failed,
    &corral_evt_cp_config_failed,
    &corral_evt_rs_config_failed,
    &corral_evt_host_config_failed,
    &corral_evt_sn_config_failed,
    &corral_evt_se_config_failed,
    &corral_evt_mem_alloc_error,
    &corral_evt_babel_send_error,
    &corral_evt_remove_success,
    &corral_evt_bad_babel_response,
    &corral_evt_invalid_fwd_compiler_len,
    &corral_evt_invalid_resp_compiler_len,
    &corral_evt_babel_compile_failed,
    &corral_evt_babel_compiler_error,
    &corral_evt_babel_invalid_pointer,
    &corral_evt_babel_invalid_state,
    &corral_evt_babel_or_compile_errors,
    &corral_evt_babel_or_compiled,
    &corral_evt_babel_sg_compiled,
    &corral_evt_babel_vs_compiled,
    &corral_evt_cairn_em_resolve_failed,
    &corral_evt_sn_hal_add_failed,
    &corral_evt_sn_hal_delete_failed,
    &corral_evt_dnlnk_unavailable,
    &corral_evt_dnlnk_rm_error,
    &corral_evt_dnlnk_disabled,
    &corral_evt_sn_dnlnk_available,
    &corral_evt_sn_dnlnk_disabled,
    &corral_evt_babel_or_no_cookie_name,
    &corral_babel_compile_request,
    &corral_babel_compile_vs,
    &corral_babel_compile_sg,
    &corral_evt_hal_shc_sg_add_failure,
    &corral_evt_osm_ack_invalid_id,
    &corral_evt_hal_ack_invalid_id,
    &corral_evt_bad_tandem_reg,
    &corral_evt_sg_lbtype_changed,
    &corral_evt_firstObj_changed,
    &corral_evt_rs_crc_name_clash,
    &corral_evt_rs_crc_name_add_failed,
    &corral_evt_tessera_unexpected_event,
    &corral_evt_vs_tessera_request_failed,
    &corral_evt_sg_tessera_request_failed,
    &corral_evt_rs_tessera_request_failed,
    &corral_evt_sg_tessera_disable,
    &corral_evt_vs_tessera_disable,
    &corral_evt_pip_config_failed,
    &corral_evt_pip_hal_add_failed,
    &corral_evt_pip_hal_query_failed,
    &corral_evt_pip_osm_query_failed,
    &corral_evt_pip_dnlnk_available,
    &corral_evt_pip_dnlnk_disabled,
    &corral_evt_dn_config_failed,
    &corral_evt_dn_hal_add_failed,
    &corral_evt_dn_dnlnk_available,
    &corral_evt_dn_dnlnk_disabled,
    &corral_evt_dn_hal_delete_failed,
    &corral_evt_vsg_config_failed,
    &corral_evt_bad_vsg,
    &corral_evt_sg_upgrade_failed,
    &corral_evt_tessera_row_empty,
    &corral_evt_tessera_pkey_empty,
    &corral_evt_tessera_cert_empty,
    &corral_evt_tessera_bad_format,
    &corral_evt_tessera_not_certified,
    &corral_evt_tessera_no_passwd,
    &corral_evt_tessera_no_mem,
    &corral_evt_tessera_no_user_salt,
    &corral_evt_tessera_row_corrupt,
    &corral_evt_tessera_too_big,
    &corral_evt_np_config_failed,
    &corral_evt_hh_config_failed,
    &corral_evt_hre_config_failed,
    &corral_evt_hpv_config_failed,
    &corral_evt_hpl_config_failed,
    &corral_evt_hdv_config_failed,
    &corral_evt_or_parsed_variable_not_found,
    &corral_evt_parsed_variable_still_referenced,
    &corral_evt_or_parsed_list_not_found,
    &corral_evt_parsed_list_still_referenced,
    &corral_evt_or_derived_variable_not_found,
    &corral_evt_derived_variable_still_referenced,
    &corral_evt_internal_error,
    &corral_evt_babel_missing_pending_config_h,
    &corral_evt_sd_config_failed,
    &corral_evt_ftp_data_vs_config_failed,
    &corral_evt_babel_file_stuck,
    &corral_evt_babel_file_not_copied,
    &corral_evt_babel_file_not_found,
    nullptr,
};

// Links the module's records into the runtime's list at static
// initialisation.
loadmod::EventTable corralEvents(kRecords);

}  // namespace
}  // namespace strata
