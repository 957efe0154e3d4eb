// The events of the link-aggregation layer (event module 0x33). The comment
// after each names its arguments. The failure events are raised only while
// the layer's print level is 4 or more.
#pragma once

#include "strata/layer/layer_evt.h"
#include "loadmod/event.h"

namespace strata {

// The texts of the LAG's and its members' LOGEVT, by priority 8, 7, 6.
extern const loadmod::EventRecord ethlag_evt_trace_msg;  // text
extern const loadmod::EventRecord ethlag_evt_debug_msg;  // text
extern const loadmod::EventRecord ethlag_evt_info_msg;   // text

extern const loadmod::EventRecord ethlag_evt_halapi_add_failed;              // layer
extern const loadmod::EventRecord ethlag_evt_halapi_init_failed;             // layer (never raised)
extern const loadmod::EventRecord ethlag_evt_activate_failed_no_flood_port;  // layer
extern const loadmod::EventRecord ethlag_evt_activate_failed_no_mac;         // layer
extern const loadmod::EventRecord ethlag_evt_halapi_lag_cfg_failed;          // layer (never raised)
extern const loadmod::EventRecord ethlag_evt_halapi_lag_ena_failed;          // layer
extern const loadmod::EventRecord ethlag_evt_halapi_lag_dis_failed;          // layer
extern const loadmod::EventRecord ethlag_evt_halapi_add_if_failed;           // member, port
extern const loadmod::EventRecord ethlag_evt_halapi_rm_if_failed;            // member, port
extern const loadmod::EventRecord ethlag_evt_bad_rqst_id;                    // layer, request id

// The three text records, as LOGEVT of the LAG and its members raises them.
extern const LayerTextEvents kEthLagTextEvents;

}  // namespace strata
