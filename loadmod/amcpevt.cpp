// The runtime's own events.

#include "loadmod/amcpevt.h"

namespace loadmod {
namespace {

// Describes the runtime's own events as constant data: each record joins an id, a level, a format
// and the full size of its signal with a table that says where in the signal each argument lies.
// The arguments follow the common header, and a raiser passes them in table order, which is also
// the order of the format's conversions. Size and table must agree, since
// evt_util_add_variable_data leaves out an argument that would end beyond the size. At start-up
// the array of records is hooked into the list that vazi_register_events walks to tell the logger
// their formats.
constexpr uint32_t H = EVT_HEADER_BYTES;
constexpr uint32_t kName = 32;  // a process or module name
constexpr uint32_t kKey = 64;   // a configuration key, a build keyword
constexpr uint32_t kText = 256;

// An argument that is not printed still travels in the signal but is not registered with the
// logger. Registration stops at the first such one, so the printed arguments must lead the table.
constexpr EventArg str(uint32_t offset, uint32_t size, bool printed = true) {
  return evt_arg(EVT_KIND_STRING, offset, size, printed);
}
constexpr EventArg u32(uint32_t offset, bool printed = true) { return evt_arg(EVT_KIND_INT, offset, 4, printed); }

// A record whose arguments follow each other from the header on.
template <size_t N>
constexpr EventRecord record(uint32_t id, uint32_t level, const char* format, const EventArg (&args)[N],
                             uint32_t size) {
  // N comes from the array itself, so the count cannot drift from the table; the size is given by
  // hand and has to change with it.
  return {id, size, 0, level, format, N, args};
}
constexpr EventRecord record(uint32_t id, uint32_t level, const char* format) {
  return {id, H, 0, level, format, 0, nullptr};
}

constexpr EventArg kOneName[] = {str(H, kName)};
constexpr EventArg kOneKey[] = {str(H, kKey)};
constexpr EventArg kOneInt[] = {u32(H)};
// The order is the format's, not that of the offsets: extra comes last but lies at H + 4, ahead of
// the text at H + 8. The code ends the signal at 0x10 + 4 = 0x14, the size its record gives. The
// prefix has room for three characters and the zero.
constexpr EventArg kHandledError[] = {str(H, 4), str(H + 8, 8), u32(H + 0x10), u32(H + 4)};
constexpr EventArg kBlockError[] = {str(H, 8), u32(H + 8), u32(H + 12)};
constexpr EventArg kLmdef[] = {str(H, kText)};
// Only the prefix is printed; the 20 bytes behind it end the signal at 4 + 20 = 24.
constexpr EventArg kStarted[] = {str(H, 4), str(H + 4, 20, false)};
constexpr EventArg kNameStatus[] = {str(H, kName), u32(H + kName)};
// Nine arguments for nine conversions: a number at 0, the name at 4 to 35, then seven integers
// from 36 on, ending at 64.
constexpr EventArg kCreated[] = {u32(H),      str(H + 4, kName), u32(H + 36), u32(H + 40), u32(H + 44),
                                 u32(H + 48), u32(H + 52),       u32(H + 56), u32(H + 60)};
// The format has one %s, for the name; the 4 and 16 bytes behind it travel unprinted and bring the
// arguments to 32 + 4 + 16 = 52 bytes.
constexpr EventArg kKtc[] = {str(H, kName), u32(H + kName, false), str(H + kName + 4, 16, false)};
constexpr EventArg kHeapValue[] = {str(H, kKey), u32(H + kKey)};
constexpr EventArg kHeapOutside[] = {u32(H), u32(H + 4), u32(H + 8)};
// Four strings of 64 bytes each; one longer than 63 characters is cut.
constexpr EventArg kBuild[] = {str(H, kKey), str(H + kKey, kKey), str(H + 2 * kKey, kKey), str(H + 3 * kKey, kKey)};

}  // namespace

const EventRecord amcpevt_test = record(0x20000, 3, "Test event");
const EventRecord amcpevt_handled_error =
    record(0x20001, 3, "%shandled error: user_called = %s, code = 0x%x, extra = 0x%x", kHandledError, H + 0x14);
const EventRecord amcpevt_too_many_sizes =
    record(0x20002, 2, "Process has %d buffer sizes - truncating to 8", kOneInt, H + 4);
const EventRecord amcpevt_lmdef = record(0x20003, 7, "LMDEF=%s", kLmdef, H + kText);
const EventRecord amcpevt_lm_format_error =
    record(0x20004, 3, "Load module '%s' format failure in load module definition", kOneName, H + kName);
const EventRecord amcpevt_poc_not_found =
    record(0x20005, 3, "%s not defined in load module - ignoring", kOneKey, H + kKey);
const EventRecord amcpevt_stack_sizes_not_found =
    record(0x20006, 3, "Load module '%s' format error: no OSE_LM_STACK_SIZES defined", kOneName, H + kName);
const EventRecord amcpevt_no_lmdef =
    record(0x20007, 3, "Load module '%s' format error - no load module definition", kOneName, H + kName);
const EventRecord amcpevt_block_error =
    record(0x20008, 3, "Block error: user_called = %s, code = 0x%x, extra = 0x%x", kBlockError, H + 16);
const EventRecord amcpevt_cannot_start_proc =
    record(0x20009, 3, "Cannot start process '%s' - not found", kOneName, H + kName);
const EventRecord amcpevt_vazi_started = record(0x2000A, 6, "VAZI process %sstarted", kStarted, H + 24);
const EventRecord amcpevt_missing_arglist = record(0x2000B, 2, "Missing argument list - process not started");
const EventRecord amcpevt_cant_create_pool =
    record(0x2000C, 3, "Cannot create pool for '%s', status = 0x%lx", kNameStatus, H + kName + 4);
const EventRecord amcpevt_no_memory = record(0x2000D, 3, "No memory to start process '%s'", kOneName, H + kName);
const EventRecord amcpevt_cant_attach =
    record(0x2000E, 3, "Cannot attach to monitored process '%s'", kOneName, H + kName);
const EventRecord amcpevt_process_created =
    record(0x2000F, 6, "Create process(%d, %s, 0x%x, %d, %d, %d, block = 0x%x, %d) => 0x%x", kCreated, H + 64);
const EventRecord amcpevt_cant_allocate_region =
    record(0x20010, 3, "Function vazi_start_process cannot allocate region for process '%s'", kOneName, H + kName);
const EventRecord amcpevt_ktc_available =
    record(0x20011, 7, "KTC files now online in load module %s", kKtc, H + kName + 4 + 16);
const EventRecord amcpevt_dispatch_failure =
    record(0x20012, 2, "Cannot initialize dispatch library (status = 0x%x) - abort", kOneInt, H + 4);
const EventRecord amcpevt_ezns_failure =
    record(0x20013, 2, "Cannot initialize name service (status = 0x%x) - abort", kOneInt, H + 4);
const EventRecord amcpevt_evtmgr_subscribe =
    record(0x20014, 2, "Cannot subscribe to event manager (status = 0x%x)", kOneInt, H + 4);
const EventRecord amcpevt_heap_error = record(0x20015, 2, "Heap error: %s", kOneKey, H + kKey);
const EventRecord amcpevt_heap_error_value = record(0x20016, 2, "Heap error: %s (0x%x)", kHeapValue, H + kKey + 4);
const EventRecord amcpevt_heap_outside =
    record(0x20017, 2, "Heap error: free: pointer (0x%x) is outside region (base 0x%x end 0x%x)", kHeapOutside, H + 12);
const EventRecord amcpevt_build_info = record(0x20018, 7, "Load module '%s' %s (change %s): %s", kBuild, H + 4 * kKey);
const EventRecord amcpevt_value = record(0x20019, 7, "%s: %x", kHeapValue, H + kKey + 4);

namespace {

// A record left out here can still be raised, but vazi_register_events does not tell the logger
// its format. The null at the end is what stops that walk.
const EventRecord* const kRecords[] = {&amcpevt_test,
                                       &amcpevt_handled_error,
                                       &amcpevt_too_many_sizes,
                                       &amcpevt_lmdef,
                                       &amcpevt_lm_format_error,
                                       &amcpevt_poc_not_found,
                                       &amcpevt_stack_sizes_not_found,
                                       &amcpevt_no_lmdef,
                                       &amcpevt_block_error,
                                       &amcpevt_cannot_start_proc,
                                       &amcpevt_vazi_started,
                                       &amcpevt_missing_arglist,
                                       &amcpevt_cant_create_pool,
                                       &amcpevt_no_memory,
                                       &amcpevt_cant_attach,
                                       &amcpevt_process_created,
                                       &amcpevt_cant_allocate_region,
                                       &amcpevt_ktc_available,
                                       &amcpevt_dispatch_failure,
                                       &amcpevt_ezns_failure,
                                       &amcpevt_evtmgr_subscribe,
                                       &amcpevt_heap_error,
                                       &amcpevt_heap_error_value,
                                       &amcpevt_heap_outside,
                                       &amcpevt_build_info,
                                       &amcpevt_value,
                                       nullptr};

// The constructor hooks the array into EventTable::EventRecordList, so the object has to stay
// alive as long as that list is walked.
EventTable table(kRecords);

}  // namespace

}  // namespace loadmod
