// The tables of the view tests.
#include "view_tables.h"

#include "cairn/smdb/view_props.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {
namespace {

// A key is set when a row is created and stays fixed afterwards, as it lacks FIELD_MODIFIABLE.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;
constexpr uint32_t kCreate = FIELD_CREATABLE;
// These table-level rights are separate from the per-base masks in view_props: readOnlyView lacks
// them although its props permit both kinds of write.
constexpr uint32_t kWritable = TABLE_CREATABLE | TABLE_MODIFIABLE;
// Shifted into the kind's bits, so that it can be or-ed with the rights above in one word.
constexpr uint32_t kView = uint32_t(KIND_VIEW) << TABLE_KIND_SHIFT;
// Marks a key in a view_key_map that no other base provides.
constexpr uint8_t kNone = view_props::none;

// A default is a list of texts that ends with nullptr; its array goes into the sixth place of a
// field entry.
const char* const mtu_default[] = {"1500", nullptr};
const char* const status_default[] = {"down", nullptr};

// Gives an entry without a default. Fields that have one, such as mtu, are written out in full
// instead.
#define FIELD(flags, name, type) \
  { flags, name, nullptr, "", &smdb_type_##type##_instance, nullptr, nullptr }
// Both counts are given by hand and must add up to the length of `fields`, with the keys first:
// vHost has 1 + 3 for the four entries of host_fields. `extension` takes the view_props of a view
// and is null for a base table.
#define TABLE(name, keys, values, props, fields, extension)                                                      \
  table_properties name##_record {                                                                               \
    {keys, values, 0, 0}, props, 0, 0, #name, "", fields, nullptr, nullptr, nullptr, nullptr, extension, nullptr \
  }

const field_properties host_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kValue, "name", text),
                                        FIELD(kCreate, "mode", text), FIELD(kCreate, "ifIndex", unsigned)};
// The default of status belongs to the base table. hostDefaultView shows "down" for a missing
// vStat row although its own status entry has no default.
const field_properties stat_fields[] = {
    FIELD(kKey, "ifIndex", unsigned),
    FIELD(0, "packets", counter32),
    {kCreate, "status", nullptr, "", &smdb_type_text_instance, status_default, nullptr},
};
// The maps below refer to these fields by position: 0 hostId, 1 mtu, 2 alias, 3 owner. Reordering
// them means changing each map that names vCfg.
const field_properties cfg_fields[] = {
    FIELD(kKey, "hostId", unsigned),
    {kValue, "mtu", nullptr, "", &smdb_type_unsigned_instance, mtu_default, nullptr},
    FIELD(kValue, "alias", text),
    FIELD(kCreate, "owner", text),
};
const field_properties port_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kKey, "port", unsigned),
                                        FIELD(kValue, "speed", unsigned)};
const field_properties note_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kValue, "text", text)};
const field_properties global_fields[] = {FIELD(kValue, "version", text)};
// Serves vMissing and also the two views missingBaseView and bareView, which therefore show the
// same columns.
const field_properties missing_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kValue, "what", text)};

TABLE(vHost, 1, 3, kWritable, host_fields, nullptr);
TABLE(vStat, 1, 2, 0, stat_fields, nullptr);
TABLE(vCfg, 1, 3, kWritable, cfg_fields, nullptr);
TABLE(vPort, 2, 1, kWritable, port_fields, nullptr);
TABLE(vNote, 1, 1, kWritable, note_fields, nullptr);
TABLE(vGlobal, 0, 1, TABLE_MODIFIABLE, global_fields, nullptr);
TABLE(vMissing, 1, 1, kWritable, missing_fields, nullptr);
// Local to this file and not declared in the header, so a test cannot attach a memory_store to it
// by name.
smdb_table vMissing(vMissing_record);

// --- oneView, readOnlyView
smdb_table* const one_bases[] = {&vCfg, nullptr};
// Indexed by view field, giving the base field: view field 1 (alias) is vCfg's field 2, and view
// field 2 (mtu) is its field 1.
const uint8_t one_field_map[] = {0, 2, 1};
// With a null table map, all view fields belong to the single base. The two 1s are the modifiable
// and creatable masks, with bit 0 standing for base 0.
const view_props one_props = {one_bases, one_field_map, nullptr, 1,       1,
                              nullptr,   nullptr,       nullptr, nullptr, view_props::outer};
const field_properties one_fields[] = {
    FIELD(kKey, "hostId", unsigned),
    FIELD(kValue, "alias", text),
    {kValue, "mtu", nullptr, "", &smdb_type_unsigned_instance, mtu_default, nullptr}};
TABLE(oneView, 1, 2, kWritable | kView, one_fields, &one_props);
// Differs from oneView in the table flags alone; the shared props still carry both masks.
TABLE(readOnlyView, 1, 2, kView, one_fields, &one_props);

// --- keylessView
smdb_table* const keyless_bases[] = {&vGlobal, nullptr};
const uint8_t keyless_field_map[] = {0};
const view_props keyless_props = {keyless_bases, keyless_field_map, nullptr, 0,       0,
                                  nullptr,       nullptr,           nullptr, nullptr, view_props::outer};
TABLE(keylessView, 0, 1, kView, global_fields, &keyless_props);

// --- hostView and its kinds
smdb_table* const host_bases[] = {&vHost, &vStat, &vCfg, nullptr};
// Read together with host_table_map at the same index: view field 6 has 2 here and 2 there, so it
// is field 2 of base 2, vCfg's alias.
const uint8_t host_field_map[] = {0, 1, 2, 1, 2, 1, 2, 3};
const uint8_t host_table_map[] = {0, 0, 0, 1, 1, 2, 2, 2};
// vStat's one key comes from field 3 of base 0, vHost's ifIndex. No view field shows it, so the
// field map alone could not supply this key.
const uint8_t stat_key_fields[] = {3};
const uint8_t stat_key_tables[] = {0};
const view_key_map stat_key_map = {stat_key_fields, stat_key_tables};
// One entry per base, in the order of host_bases. A null entry leaves the key to the view field
// that shows it, so vCfg is looked up by view field 0.
const view_key_map* const host_key_maps[] = {nullptr, &stat_key_map, nullptr};
// The masks have one bit per base, lowest bit first: 0b101 names bases 0 and 2, vHost and vCfg.
#define HOST_PROPS(name, modifiable, creatable, type)                                            \
  const view_props name = {host_bases,    host_field_map, host_table_map, modifiable, creatable, \
                           host_key_maps, nullptr,        nullptr,        nullptr,    type}
HOST_PROPS(host_props, 0b101, 0b101, view_props::outer);
HOST_PROPS(host_inner_props, 0b101, 0b101, view_props::inner);
HOST_PROPS(host_default_props, 0b101, 0b101, view_props::outerdefault);
// An existing vCfg row may be changed through this view, but a missing one may not be made.
HOST_PROPS(host_nocfg_props, 0b101, 0b001, view_props::outer);
HOST_PROPS(host_fixed_cfg_props, 0b001, 0b001, view_props::outer);
HOST_PROPS(host_fixed_cfg_default_props, 0b001, 0b001, view_props::outerdefault);
// The reverse of host_nocfg_props for vCfg: a missing row may be made, an existing one may not be
// changed.
HOST_PROPS(host_made_cfg_props, 0b001, 0b101, view_props::outer);
const field_properties host_view_fields[] = {
    FIELD(kKey, "hostId", unsigned), FIELD(kValue, "name", text),
    FIELD(kCreate, "mode", text),    FIELD(0, "packets", counter32),
    FIELD(0, "status", text),        {kValue, "mtu", nullptr, "", &smdb_type_unsigned_instance, mtu_default, nullptr},
    FIELD(kValue, "alias", text),    FIELD(kCreate, "owner", text),
};
TABLE(hostView, 1, 7, kWritable | kView, host_view_fields, &host_props);
TABLE(hostInnerView, 1, 7, kWritable | kView, host_view_fields, &host_inner_props);
TABLE(hostDefaultView, 1, 7, kWritable | kView, host_view_fields, &host_default_props);
TABLE(hostNoCfgView, 1, 7, kWritable | kView, host_view_fields, &host_nocfg_props);
TABLE(hostFixedCfgView, 1, 7, kWritable | kView, host_view_fields, &host_fixed_cfg_props);
TABLE(hostFixedCfgDefaultView, 1, 7, kWritable | kView, host_view_fields, &host_fixed_cfg_default_props);
TABLE(hostMadeCfgView, 1, 7, kWritable | kView, host_view_fields, &host_made_cfg_props);

// --- portView: the port is the view's own key of vPort (no provider).
smdb_table* const port_bases[] = {&vHost, &vPort, nullptr};
// Paired with port_table_map: view fields 0 and 2 come from vHost, 1 and 3 from vPort. The view's
// keys thus come from two different bases.
const uint8_t port_field_map[] = {0, 1, 1, 2};
const uint8_t port_table_map[] = {0, 1, 0, 1};
// One entry per key of vPort: hostId is field 0 of base 0, while port has no provider, so vPort
// must be walked for each host.
const uint8_t port_key_fields[] = {0, kNone};
const uint8_t port_key_tables[] = {0, kNone};
const view_key_map port_key_map = {port_key_fields, port_key_tables};
const view_key_map* const port_key_maps[] = {nullptr, &port_key_map};
const view_props port_props = {port_bases,    port_field_map, port_table_map, 0b11,    0b11,
                               port_key_maps, nullptr,        nullptr,        nullptr, view_props::outer};
const field_properties port_view_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kKey, "port", unsigned),
                                             FIELD(kValue, "name", text), FIELD(kValue, "speed", unsigned)};
TABLE(portView, 2, 2, kWritable | kView, port_view_fields, &port_props);

// --- tripleView
smdb_table* const triple_bases[] = {&vHost, &vCfg, &vNote, nullptr};
const uint8_t triple_field_map[] = {0, 1, 1, 1};
const uint8_t triple_table_map[] = {0, 0, 1, 2};
// All three bases may be modified, but none of their rows created through the view.
const view_props triple_props = {triple_bases, triple_field_map, triple_table_map, 0b111,   0,
                                 nullptr,      nullptr,          nullptr,          nullptr, view_props::outer};
const field_properties triple_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kValue, "name", text),
                                          FIELD(kValue, "mtu", unsigned), FIELD(kValue, "text", text)};
TABLE(tripleView, 1, 3, kWritable | kView, triple_fields, &triple_props);

// --- cfgFirstView
const uint8_t cfg_first_field_map[] = {0, 2, 1};
const uint8_t cfg_first_table_map[] = {0, 1, 2};
// Base 0, vHost, supplies the key and is never written: 0b110 permits changes to vCfg and vNote,
// and 0b010 lets a missing vCfg row be made.
const view_props cfg_first_props = {
    triple_bases, cfg_first_field_map, cfg_first_table_map, 0b110, 0b010, nullptr, nullptr, nullptr,
    nullptr,      view_props::outer};
const field_properties cfg_first_fields[] = {FIELD(kKey, "hostId", unsigned), FIELD(kValue, "alias", text),
                                             FIELD(kValue, "text", text)};
TABLE(cfgFirstView, 1, 2, kWritable | kView, cfg_first_fields, &cfg_first_props);

// --- missingBaseView
smdb_table* const missing_bases[] = {&vHost, &vMissing, nullptr};
// View field 1 (what) is field 1 of base 1, so a row of this view would need vMissing.
const uint8_t missing_field_map[] = {0, 1};
const uint8_t missing_table_map[] = {0, 1};
const view_props missing_props = {missing_bases, missing_field_map, missing_table_map, 0,       0,
                                  nullptr,       nullptr,           nullptr,           nullptr, view_props::outer};
TABLE(missingBaseView, 1, 1, kView, missing_fields, &missing_props);
// Marked as a view by its kind, yet its extension is null, so there are no bases or maps to
// follow.
TABLE(bareView, 1, 1, kView, missing_fields, nullptr);

#undef FIELD
#undef TABLE
#undef HOST_PROPS

}  // namespace

// The base arrays above can take these addresses early because the header declares the tables
// extern. The definitions stand outside the unnamed namespace to match those declarations.
smdb_table vHost(vHost_record), vStat(vStat_record), vCfg(vCfg_record), vPort(vPort_record), vNote(vNote_record),
    vGlobal(vGlobal_record);
smdb_table oneView(oneView_record), keylessView(keylessView_record), hostView(hostView_record),
    hostInnerView(hostInnerView_record), hostDefaultView(hostDefaultView_record), hostNoCfgView(hostNoCfgView_record),
    hostFixedCfgView(hostFixedCfgView_record), hostFixedCfgDefaultView(hostFixedCfgDefaultView_record),
    hostMadeCfgView(hostMadeCfgView_record), portView(portView_record), tripleView(tripleView_record),
    cfgFirstView(cfgFirstView_record), readOnlyView(readOnlyView_record), missingBaseView(missingBaseView_record),
    bareView(bareView_record);

}  // namespace cairn::test
