// The events of the virtual-services layer (event module 0x31), in the
// order of their ids. The comment after each names its arguments: texts with
// their greatest size in bytes, integers with their width.
#pragma once

#include "loadmod/event.h"

namespace strata {

extern const loadmod::EventRecord corral_evt_trace_msg;                          // text 200
extern const loadmod::EventRecord corral_evt_debug_msg;                          // text 200
extern const loadmod::EventRecord corral_evt_bad_hal_reg;                        // text 12, int8
extern const loadmod::EventRecord corral_evt_bad_vipr_ack_pol_rt;                // int32, int32
extern const loadmod::EventRecord corral_evt_bad_vipr_ack_nat_range;             // int32, int32
extern const loadmod::EventRecord corral_evt_bad_dnlink_create;                  // int8
extern const loadmod::EventRecord corral_evt_ezns_error;                         // text 20
extern const loadmod::EventRecord corral_evt_bad_tessera_hunt;                   // none
extern const loadmod::EventRecord corral_evt_bad_tessera_alloc;                  // text 24, int32
extern const loadmod::EventRecord corral_evt_bad_tessera;                        // int32
extern const loadmod::EventRecord corral_evt_invalid_tessera_pid;                // int32
extern const loadmod::EventRecord corral_evt_tessera_cert_success;               // int32
extern const loadmod::EventRecord corral_evt_bad_vs;                             // text 24, int32
extern const loadmod::EventRecord corral_evt_tessera_not_rsa;                    // int32
extern const loadmod::EventRecord corral_evt_config_success;                     // text 32, text 64, int8
extern const loadmod::EventRecord corral_evt_vs_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_reqp_config_failed;                 // text 128
extern const loadmod::EventRecord corral_evt_qt_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_pp_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_pt_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_sg_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_or_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_cp_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_rs_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_host_config_failed;                 // text 128
extern const loadmod::EventRecord corral_evt_sn_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_se_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_mem_alloc_error;                    // text 24, int32
extern const loadmod::EventRecord corral_evt_babel_send_error;                   // int32
extern const loadmod::EventRecord corral_evt_remove_success;                     // text 32, int8
extern const loadmod::EventRecord corral_evt_bad_babel_response;                 // text 24, int32
extern const loadmod::EventRecord corral_evt_invalid_fwd_compiler_len;           // int32, int32
extern const loadmod::EventRecord corral_evt_invalid_resp_compiler_len;          // int32, int32
extern const loadmod::EventRecord corral_evt_babel_compile_failed;               // text 64
extern const loadmod::EventRecord corral_evt_babel_compiler_error;               // text 64
extern const loadmod::EventRecord corral_evt_babel_invalid_pointer;              // text 24, int32, text 32
extern const loadmod::EventRecord corral_evt_babel_invalid_state;                // text 24, int32
extern const loadmod::EventRecord corral_evt_babel_or_compile_errors;            // int32
extern const loadmod::EventRecord corral_evt_babel_or_compiled;                  // text 64
extern const loadmod::EventRecord corral_evt_babel_sg_compiled;                  // text 64
extern const loadmod::EventRecord corral_evt_babel_vs_compiled;                  // text 64
extern const loadmod::EventRecord corral_evt_cairn_em_resolve_failed;            // int32, int32
extern const loadmod::EventRecord corral_evt_sn_hal_add_failed;                  // text 64
extern const loadmod::EventRecord corral_evt_sn_hal_delete_failed;               // text 64
extern const loadmod::EventRecord corral_evt_dnlnk_unavailable;                  // int32
extern const loadmod::EventRecord corral_evt_dnlnk_rm_error;                     // int32
extern const loadmod::EventRecord corral_evt_dnlnk_disabled;                     // int32
extern const loadmod::EventRecord corral_evt_sn_dnlnk_available;                 // int32
extern const loadmod::EventRecord corral_evt_sn_dnlnk_disabled;                  // int32
extern const loadmod::EventRecord corral_evt_babel_or_no_cookie_name;            // text 64, text 64
extern const loadmod::EventRecord corral_babel_compile_request;                  // none
extern const loadmod::EventRecord corral_babel_compile_vs;                       // text 64
extern const loadmod::EventRecord corral_babel_compile_sg;                       // text 64
extern const loadmod::EventRecord corral_evt_hal_shc_sg_add_failure;             // text 64
extern const loadmod::EventRecord corral_evt_osm_ack_invalid_id;                 // text 12, int32, int32
extern const loadmod::EventRecord corral_evt_hal_ack_invalid_id;                 // text 12, int32, int32
extern const loadmod::EventRecord corral_evt_bad_tandem_reg;                     // none
extern const loadmod::EventRecord corral_evt_sg_lbtype_changed;                  // text 128
extern const loadmod::EventRecord corral_evt_firstObj_changed;                   // text 128
extern const loadmod::EventRecord corral_evt_rs_crc_name_clash;                  // text 128, int32
extern const loadmod::EventRecord corral_evt_rs_crc_name_add_failed;             // text 128
extern const loadmod::EventRecord corral_evt_tessera_unexpected_event;           // int32
extern const loadmod::EventRecord corral_evt_vs_tessera_request_failed;          // text 128
extern const loadmod::EventRecord corral_evt_sg_tessera_request_failed;          // text 128
extern const loadmod::EventRecord corral_evt_rs_tessera_request_failed;          // text 128
extern const loadmod::EventRecord corral_evt_sg_tessera_disable;                 // text 64
extern const loadmod::EventRecord corral_evt_vs_tessera_disable;                 // text 64
extern const loadmod::EventRecord corral_evt_pip_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_pip_hal_add_failed;                 // text 64
extern const loadmod::EventRecord corral_evt_pip_hal_query_failed;               // text 64
extern const loadmod::EventRecord corral_evt_pip_osm_query_failed;               // text 64
extern const loadmod::EventRecord corral_evt_pip_dnlnk_available;                // int32
extern const loadmod::EventRecord corral_evt_pip_dnlnk_disabled;                 // int32
extern const loadmod::EventRecord corral_evt_dn_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_dn_hal_add_failed;                  // text 64
extern const loadmod::EventRecord corral_evt_dn_dnlnk_available;                 // int32
extern const loadmod::EventRecord corral_evt_dn_dnlnk_disabled;                  // int32
extern const loadmod::EventRecord corral_evt_dn_hal_delete_failed;               // text 64
extern const loadmod::EventRecord corral_evt_vsg_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_bad_vsg;                            // text 24, int32
extern const loadmod::EventRecord corral_evt_sg_upgrade_failed;                  // int32, text 128
extern const loadmod::EventRecord corral_evt_tessera_row_empty;                  // int32
extern const loadmod::EventRecord corral_evt_tessera_pkey_empty;                 // int32
extern const loadmod::EventRecord corral_evt_tessera_cert_empty;                 // int32
extern const loadmod::EventRecord corral_evt_tessera_bad_format;                 // int32
extern const loadmod::EventRecord corral_evt_tessera_not_certified;              // int32
extern const loadmod::EventRecord corral_evt_tessera_no_passwd;                  // int32
extern const loadmod::EventRecord corral_evt_tessera_no_mem;                     // int32
extern const loadmod::EventRecord corral_evt_tessera_no_user_salt;               // int32
extern const loadmod::EventRecord corral_evt_tessera_row_corrupt;                // int32
extern const loadmod::EventRecord corral_evt_tessera_too_big;                    // int32, text 32
extern const loadmod::EventRecord corral_evt_np_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_hh_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_hre_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_hpv_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_hpl_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_hdv_config_failed;                  // text 128
extern const loadmod::EventRecord corral_evt_or_parsed_variable_not_found;       // text 24, int32, text 64
extern const loadmod::EventRecord corral_evt_parsed_variable_still_referenced;   // text 64, text 64
extern const loadmod::EventRecord corral_evt_or_parsed_list_not_found;           // text 24, int32, text 64
extern const loadmod::EventRecord corral_evt_parsed_list_still_referenced;       // text 64, text 64
extern const loadmod::EventRecord corral_evt_or_derived_variable_not_found;      // text 24, int32, text 64
extern const loadmod::EventRecord corral_evt_derived_variable_still_referenced;  // text 64, text 64
extern const loadmod::EventRecord corral_evt_internal_error;                     // text 24, int32, text 128
extern const loadmod::EventRecord corral_evt_babel_missing_pending_config_h;     // none
extern const loadmod::EventRecord corral_evt_sd_config_failed;                   // text 128
extern const loadmod::EventRecord corral_evt_ftp_data_vs_config_failed;          // text 128
extern const loadmod::EventRecord corral_evt_babel_file_stuck;                   // text 128
extern const loadmod::EventRecord corral_evt_babel_file_not_copied;              // text 128
extern const loadmod::EventRecord corral_evt_babel_file_not_found;               // text 128

// The module number in the high half of every id.
inline constexpr uint32_t kCorralEvtModule = 0x310000;

}  // namespace strata
