// The runtime's own events (module 2). Their argument values, in order, are
// named beside each record.
#pragma once

#include "loadmod/event.h"

namespace loadmod {

extern const EventRecord amcpevt_test;                   // 0x20000 "Test event"
extern const EventRecord amcpevt_handled_error;          // 0x20001 "un" or "", user_called, code, extra
extern const EventRecord amcpevt_too_many_sizes;         // 0x20002 count
extern const EventRecord amcpevt_lmdef;                  // 0x20003 the LMDEF text
extern const EventRecord amcpevt_lm_format_error;        // 0x20004 the module's identity
extern const EventRecord amcpevt_poc_not_found;          // 0x20005 the key
extern const EventRecord amcpevt_stack_sizes_not_found;  // 0x20006 the module's identity
extern const EventRecord amcpevt_no_lmdef;               // 0x20007 the key
extern const EventRecord amcpevt_block_error;            // 0x20008 user_called, code, extra
extern const EventRecord amcpevt_cannot_start_proc;      // 0x20009 the description's name
extern const EventRecord amcpevt_vazi_started;           // 0x2000A "" or "re"; the signal version text (data)
extern const EventRecord amcpevt_missing_arglist;        // 0x2000B
extern const EventRecord amcpevt_cant_create_pool;       // 0x2000C name, status
extern const EventRecord amcpevt_no_memory;              // 0x2000D name
extern const EventRecord amcpevt_cant_attach;            // 0x2000E name
extern const EventRecord amcpevt_process_created;        // 0x2000F type, name, entry, stack, priority,
                                                         //         time slice, block, vector, process
extern const EventRecord amcpevt_cant_allocate_region;   // 0x20010 name
extern const EventRecord amcpevt_ktc_available;          // 0x20011 ARGV text; local index, control
                                                         //         process's name (data)
extern const EventRecord amcpevt_dispatch_failure;       // 0x20012 status
extern const EventRecord amcpevt_ezns_failure;           // 0x20013 status
extern const EventRecord amcpevt_evtmgr_subscribe;       // 0x20014 status
extern const EventRecord amcpevt_heap_error;             // 0x20015 text
extern const EventRecord amcpevt_heap_error_value;       // 0x20016 text, value
extern const EventRecord amcpevt_heap_outside;           // 0x20017 pointer, base, end
extern const EventRecord amcpevt_build_info;             // 0x20018 name, release, change, build
extern const EventRecord amcpevt_value;                  // 0x20019 text, value

// The started event's data-only text: the signal version towards the
// application manager.
inline constexpr char VAZI_SIGNAL_VERSION_TEXT[] = "$SignalVersion: 2 $";

}  // namespace loadmod
