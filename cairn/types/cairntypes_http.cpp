// The web command of the named-index store (cairntypes_http): its table is
// written by hand (Name2Index.cpp), so its command is too, in the form the
// web registration units of the schema documents take.

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/types/index2name_map.h"

namespace cairn {

namespace {

const uint8_t httpcmd_show__debug_metadata_namedIndex_show__fields[] = {I2N_TABLEID, I2N_INDEX, I2N_NAME};
const char* const httpcmd_show__debug_metadata_namedIndex_show__headings[] = {"TableId", "ID", "Name"};
const httpcmd_show httpcmd_show__debug_metadata_namedIndex_show_ = {
    nullptr, 3, httpcmd_show__debug_metadata_namedIndex_show__fields,
    httpcmd_show__debug_metadata_namedIndex_show__headings, nullptr};
const httpcmd_show* const httpcmd_show_array__debug_metadata_namedIndex[] = {
    &httpcmd_show__debug_metadata_namedIndex_show_};

// The store's entries are made and dropped by the broker as named-index rows
// come and go; a developer may add or remove one by hand.
const httpcmd_arg httpcmd_arg__debug_metadata_namedIndex = {
    .table = &smdb_table__index2name_map,
    .name = "debug metadata namedIndex",
    .mode = nullptr,
    .nviews = 1,
    .allowCreate = 1,
    .allowModify = 0,
    .allowDelete = 1,
    .hidden = 0,
    .emptyMessage = nullptr,
    .views = httpcmd_show_array__debug_metadata_namedIndex,
};

struct Registration {
  Registration() { httpcmd::add(httpcmd_arg__debug_metadata_namedIndex.name, &httpcmd_arg__debug_metadata_namedIndex); }
};
const Registration registration;

}  // namespace

}  // namespace cairn
