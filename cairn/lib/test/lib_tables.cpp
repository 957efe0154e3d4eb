// The tables of the command-line tests.
#include "lib_tables.h"

#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;
constexpr uint32_t kEnum = 3u << FIELD_LIST_SHIFT;
constexpr uint32_t kList = 1u << FIELD_LIST_SHIFT;

const enum_strings_map admin_items[] = {
    {"enabled\0Traffic passes", 0, 1}, {"enableDelayed\0After a delay", 0, 2}, {"disabled\0Nothing passes", 0, 3}};
smdb_enum admin_enum(admin_items, 3, "enabled|enableDelayed|disabled", "admin");

const enum_strings_map speed_items[] = {{"<integer 0..100000>\0", 0, int32_t(0x80000000)}, {"auto\0Negotiated", 0, -1}};
smdb_enum speed_enum(speed_items, 2, "<integer 0..100000>|auto", "speed");

const field_range port_range{1, 65535, 0};
const field_range unit_range{1, 99, 0};
const field_range level_range{1, 9, 0};
const char* const level_default[] = {"3", nullptr};
const char* const label_default[] = {"", nullptr};
const char* const zone_default[] = {"1", nullptr};

const field_properties fields_fields[] = {
    {kKey, "name", nullptr, "The name", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "nameServer", nullptr, "The name server", &smdb_type_IpAddress_instance, nullptr, nullptr},
    {kValue | FIELD_RANGE, "port", nullptr, "The port", &port_range, nullptr, nullptr},
    {kValue, "port10", nullptr, "The tenth port", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue | kEnum, "mode", nullptr, "The mode", &admin_enum, nullptr, nullptr},
    {kValue, "debug", nullptr, "Developers only", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue | kList, "tags", nullptr, "Some tags", &smdb_type_text_instance, nullptr, nullptr},
    {0, "note", nullptr, "A note", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties fields_record{{1, 7, 0, 0},
                               TABLE_CREATABLE | TABLE_MODIFIABLE,
                               0,
                               0,
                               "qFields",
                               "",
                               fields_fields,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};

const field_properties tv_fields[] = {
    {kKey, "id", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "host", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue | kEnum, "kind", nullptr, "", &admin_enum, nullptr, nullptr},
    {kValue, "extra", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
// Field 2 selects the view; every value shows the fields of qFields.
const tbview tv_views[] = {{"(default)", &fields_table}, {nullptr, nullptr}};
table_properties tv_record{
    {1, 3, 0, 0}, TABLE_CREATABLE | 2, 0, 0, "qViews", "", tv_fields, nullptr, nullptr, nullptr, tv_views, nullptr,
    nullptr};

const field_properties pair_fields[] = {
    {kKey, "site", nullptr, "The site", &smdb_type_keyText_instance, nullptr, nullptr},
    {kKey | FIELD_RANGE, "unit", nullptr, "The unit", &unit_range, nullptr, nullptr},
    {kValue | kEnum | FIELD_CHARTABLE, "admin", nullptr, "Admin state", &admin_enum, nullptr, nullptr},
    {FIELD_CREATABLE | FIELD_RANGE, "level", nullptr, "The level", &level_range, level_default, nullptr},
    {kValue, "label", nullptr, "The label", &smdb_type_text_instance, label_default, nullptr},
    {FIELD_CHARTABLE, "counter", nullptr, "A counter", &smdb_type_counter32_instance, nullptr, nullptr},
};
table_properties pair_record{{2, 4, 0, 0},
                             TABLE_CREATABLE | TABLE_MODIFIABLE | (3u << TABLE_CLI_LEVEL_SHIFT),
                             0,
                             0,
                             "qPair",
                             "",
                             pair_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

const field_properties admin_fields[] = {
    {kKey | kEnum, "state", nullptr, "", &admin_enum, nullptr, nullptr},
    {FIELD_CREATABLE, "zone", nullptr, "", &smdb_type_unsigned_instance, zone_default, nullptr},
    {FIELD_CREATABLE, "seq", nullptr, "", &smdb_type_TestAndIncr_instance, nullptr, nullptr},
    {kValue | kEnum, "speed", nullptr, "", &speed_enum, nullptr, nullptr},
    {kValue, "comment", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties admin_record{{3, 2, 0, 0}, TABLE_CREATABLE, 0,       0,       "qAdmin", "",     admin_fields,
                              nullptr,      nullptr,         nullptr, nullptr, nullptr,  nullptr};

#define MONITOR_FIELD(name) \
  { kValue | FIELD_CHARTABLE, name, nullptr, "", &smdb_type_text_instance, nullptr, nullptr }
const field_properties monitor_fields[] = {
    {kKey, "index", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    MONITOR_FIELD("vSwitch"),
    MONITOR_FIELD("vRouter"),
    MONITOR_FIELD("tableName"),
    MONITOR_FIELD("baseCommand"),
    MONITOR_FIELD("filterFieldAndValues"),
    MONITOR_FIELD("fieldName"),
    MONITOR_FIELD("risingThreshold"),
    MONITOR_FIELD("pollInterval"),
    MONITOR_FIELD("alarmInterval"),
    MONITOR_FIELD("sampleType"),
    MONITOR_FIELD("fallingThreshold"),
    MONITOR_FIELD("risingEventLevel"),
    MONITOR_FIELD("fallingEventLevel"),
};
#undef MONITOR_FIELD
table_properties monitor_record{{1, 13, 0, 0},
                                TABLE_CREATABLE | TABLE_MODIFIABLE,
                                0,
                                0,
                                "monitor_mgmt_app",
                                "",
                                monitor_fields,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};

}  // namespace

smdb_table fields_table(fields_record);
smdb_table pair_table(pair_record);
smdb_table admin_table(admin_record);
smdb_table monitor_table(monitor_record);

smdb_table tv_table(tv_record);

smdb_type& admin_type = admin_enum;
smdb_type& speed_type = speed_enum;

}  // namespace cairn::test
