// The events of the broker's module.

#include "cairn/broker/broker_events.h"

namespace cairn {
namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

// The arguments follow the header one after the other: texts cut to their
// width, numbers on 4-byte offsets.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
// The widths are multiples of 4, so a number placed after a text stays on a 4-byte offset if H is
// on one. Here 32 characters and the closing zero make 33 bytes, rounded up to 36.
constexpr uint32_t kProcess = 36;  // a process name of up to 32 characters
constexpr uint32_t kTable = 128;   // a table or row name
constexpr uint32_t kReason = 64;   // a result text, a pool or handler name
constexpr uint32_t kError = 256;   // an iterator's error text

// Offsets count from the start of the record, header included, so the first argument sits at H and
// not at 0.
constexpr EventArg str(uint32_t offset, uint32_t size) { return evt_arg(EVT_KIND_STRING, offset, size); }
constexpr EventArg u32(uint32_t offset) { return evt_arg(EVT_KIND_INT, offset, 4); }

// In each layout below, the entries stand in the order of the format's conversions and of the
// values given to genevent. Changing one of the three means changing the others.
constexpr EventArg kText[] = {str(H, kTable)};
constexpr EventArg kSignal[] = {u32(H), u32(H + 4)};
// The byte count is at H, the pool at H + 4 and the handler at H + 68.
constexpr EventArg kMemory[] = {u32(H), str(H + 4, kReason), str(H + 4 + kReason, kReason)};
// The process number follows the 128-byte table name at H + 128, and the error text starts at H +
// 132.
constexpr EventArg kRegistration[] = {str(H, kTable), u32(H + kTable), str(H + kTable + 4, kReason)};
// The texts start at H, H + 36 and H + 164, and the last one ends at H + 420. Widening an earlier
// text moves the later ones, as their offsets are sums of the widths.
constexpr EventArg kRowFailure[] = {str(H, kProcess), str(H + kProcess, kTable), str(H + kProcess + kTable, kError)};
constexpr EventArg kTwoTexts[] = {str(H, kTable), str(H + kTable, kTable)};
// The process is at H, then the name at H + 4, the table at H + 132 and the reason at H + 260.
constexpr EventArg kResolveName[] = {u32(H), str(H + 4, kTable), str(H + 4 + kTable, kTable),
                                     str(H + 4 + 2 * kTable, kReason)};
constexpr EventArg kResolveIndex[] = {u32(H), u32(H + 4), str(H + 8, kTable), str(H + 8 + kTable, kReason)};
// The three numbers follow the name at H + 128, H + 132 and H + 136. The formats print the first
// in hex and the other two as signed decimals.
constexpr EventArg kUpgrade[] = {str(H, kTable), u32(H + kTable), u32(H + kTable + 4), u32(H + kTable + 8)};

}  // namespace

const EventRecord cairn_evt_purge_remove_fail = evt_record(0x380000, 7, "Purge failed a remove: %s", kText);
// The text has no conversions, so the record takes no argument layout; the same holds for the
// configuration database records from 0x38000f to 0x380015.
const EventRecord cairn_evt_started = evt_record(0x380001, 7, "Embedded management broker started");
// The broker's loop gives the signal number first and the sender second. It raises this for a
// signal no handler finished, except a CAIRN_RESPONSE.
const EventRecord cairn_evt_unhandled_signal =
    evt_record(0x380002, 3, "Unknown or unhandled signal 0x%x from 0x%x", kSignal);
const EventRecord cairn_evt_memory_err = evt_record(0x380003, 3, "Failed allocating %u bytes from %s in %s", kMemory);
const EventRecord cairn_evt_reg_failed =
    evt_record(0x380004, 3, "Registration for table %s by 0x%x failed with error %s", kRegistration);
// Create, modify and delete each have a pair of records with the same text and layout. The two
// differ in their number and in the second value, 3 here and 7 in the _dbg one, so a change to one
// text belongs in both.
const EventRecord cairn_evt_create_failed =
    evt_record(0x380005, 3, "Process %s failed creating row in %s with error %s", kRowFailure);
const EventRecord cairn_evt_create_failed_dbg =
    evt_record(0x380006, 7, "Process %s failed creating row in %s with error %s", kRowFailure);
const EventRecord cairn_evt_modify_failed =
    evt_record(0x380007, 3, "Process %s failed modifying row in %s with error %s", kRowFailure);
const EventRecord cairn_evt_modify_failed_dbg =
    evt_record(0x380008, 7, "Process %s failed modifying row in %s with error %s", kRowFailure);
const EventRecord cairn_evt_delete_failed =
    evt_record(0x380009, 3, "Process %s failed deleting row from %s with error %s", kRowFailure);
const EventRecord cairn_evt_delete_failed_dbg =
    evt_record(0x38000a, 7, "Process %s failed deleting row from %s with error %s", kRowFailure);
const EventRecord cairn_evt_table_notfound = evt_record(0x38000b, 3, "Unable to find %s table", kText);
const EventRecord cairn_evt_unexpected_err = evt_record(0x38000c, 3, "Unexpected error occurred - %s %s", kTwoTexts);
const EventRecord cairn_evt_resolvename_failed =
    evt_record(0x38000d, 7, "Process 0x%x failed resolving name %s in table %s : %s", kResolveName);
const EventRecord cairn_evt_resolveindex_failed =
    evt_record(0x38000e, 7, "Process 0x%x failed resolving index %u in table %s : %s", kResolveIndex);
const EventRecord cairn_evt_cdb_file_not_found =
    evt_record(0x38000f, 5,
               "The management configuration database /ftl0/config/cdb.dat could not be located.  A clean database "
               "will be created.");
const EventRecord cairn_evt_cdb_file_not_valid =
    evt_record(0x380010, 3, "The management configuration database /ftl0/config/cdb.dat has failed checksum.");
const EventRecord cairn_evt_cdb_backup_file_used = evt_record(
    0x380011, 3, "The management configuration database /ftl0/config/cdb.bak was used for configuration information.");
const EventRecord cairn_evt_cdb_memory_exception =
    evt_record(0x380012, 3, "A memory exception occurred during the restore of the configuration database cdb.dat");
const EventRecord cairn_evt_cdb_no_memory =
    evt_record(0x380013, 3, "Configuration database operation failed due to lack of memory");
const EventRecord cairn_evt_cdb_no_space =
    evt_record(0x380014, 3, "Configuration database operation failed due to lack of external storage space");
const EventRecord cairn_evt_cdb_saved =
    evt_record(0x380015, 6, "Configuration database has been written to external storage space");
// With table "t" and the numbers 3, 1 and 2 this reads "CDB table t for vSwitch/vRouter 0x3 marked
// for upgrade. 1 vs 2".
const EventRecord cairn_evt_table_marked_for_upgrade =
    evt_record(0x380016, 7, "CDB table %s for vSwitch/vRouter 0x%x marked for upgrade. %d vs %d", kUpgrade);
const EventRecord cairn_evt_cdb_table_newer =
    evt_record(0x380017, 7, "CDB table %s for vSwitch/vRouter 0x%x is newer. %d vs %d", kUpgrade);

namespace {

// The list holds the 24 records in the order of their numbers, 0x380000 to 0x380017. A new record
// needs an entry here as well as its definition, placed before the closing null.
const EventRecord* const kRecords[] = {
    &cairn_evt_purge_remove_fail,
    &cairn_evt_started,
    &cairn_evt_unhandled_signal,
    &cairn_evt_memory_err,
    &cairn_evt_reg_failed,
    &cairn_evt_create_failed,
    &cairn_evt_create_failed_dbg,
    &cairn_evt_modify_failed,
    &cairn_evt_modify_failed_dbg,
    &cairn_evt_delete_failed,
    &cairn_evt_delete_failed_dbg,
    &cairn_evt_table_notfound,
    &cairn_evt_unexpected_err,
    &cairn_evt_resolvename_failed,
    &cairn_evt_resolveindex_failed,
    &cairn_evt_cdb_file_not_found,
    &cairn_evt_cdb_file_not_valid,
    &cairn_evt_cdb_backup_file_used,
    &cairn_evt_cdb_memory_exception,
    &cairn_evt_cdb_no_memory,
    &cairn_evt_cdb_no_space,
    &cairn_evt_cdb_saved,
    &cairn_evt_table_marked_for_upgrade,
    &cairn_evt_cdb_table_newer,
    nullptr,
};

// Objects of one source file are initialized in the order of their definitions, so this stays
// below the records and the list it is built from.
const loadmod::EventTable kEventTable(kRecords);

}  // namespace

}  // namespace cairn
