// The fixed enumerations and their type objects.

#include "cairn/types/enumerations.h"

#include <iterator>

#include "cairn/smdb/type_objects.h"

namespace cairn {

namespace {

constexpr int32_t kOff = 1;
constexpr int32_t kOn = 2;

int32_t& value_of(void* v) { return *static_cast<int32_t*>(v); }
int32_t value_of(const void* v) { return *static_cast<const int32_t*>(v); }

// Each item: its name, an empty help text, selectable, its value.
const enum_strings_map allow_items[] = {{"disallow\0", 0, kOff}, {"allow\0", 0, kOn}};
const enum_strings_map onoff_items[] = {{"off\0", 0, kOff}, {"on\0", 0, kOn}};
const enum_strings_map boolean_items[] = {{"false\0", 0, kOff}, {"true\0", 0, kOn}};
const enum_strings_map enable_items[] = {{"disabled\0", 0, kOff}, {"enabled\0", 0, kOn}};
const enum_strings_map pubkey_status_items[] = {{"inuse\0", 0, 0}, {"backup\0", 0, 1}};
const enum_strings_map storagetype_items[] = {
    {"other\0", 0, 1}, {"volatile\0", 0, 2}, {"nonVolatile\0", 0, 3}, {"permanent\0", 0, 4}, {"readOnly\0", 0, 5}};
const enum_strings_map securitylevel_items[] = {{"noAuthNoPriv\0", 0, 1}, {"authNoPriv\0", 0, 2}, {"authPriv\0", 0, 3}};
const enum_strings_map trap_type_items[] = {{"trap\0", 0, 1}, {"inform\0", 0, 2}};
const enum_strings_map radius_type_items[] = {
    {"string\0", 0, 0}, {"integer\0", 0, 1}, {"ipaddr\0", 0, 3}, {"date\0", 0, 4}};

smdb_OnOff Allow_object(allow_items, std::size(allow_items), "allow|disallow", "Allow");
smdb_OnOff OnOff_object(onoff_items, std::size(onoff_items), "on|off", "OnOff");
smdb_OnOff boolean_object(boolean_items, std::size(boolean_items), "true|false", "boolean");
smdb_OnOff enable_object(enable_items, std::size(enable_items), "enabled|disabled", "enable");
smdb_enum PubkeyStatus_object(pubkey_status_items, std::size(pubkey_status_items), "inuse|backup", nullptr);
smdb_enum storagetype_object(storagetype_items, std::size(storagetype_items), "other|volatile|nonVolatile...",
                             "storagetype");
smdb_enum securitylevel_object(securitylevel_items, std::size(securitylevel_items), "noAuthNoPriv|authNoPriv|authPriv",
                               "securitylevel");
smdb_enum trap_type_object(trap_type_items, std::size(trap_type_items), "trap|inform", "trap_type");
smdb_enum radiusType_object(radius_type_items, std::size(radius_type_items), "string|integer|ipaddr|date",
                            "protocol data types");

}  // namespace

smdb_type& smdb_type_Allow_instance = Allow_object;
smdb_type& smdb_type_OnOff_instance = OnOff_object;
smdb_type& smdb_type_boolean_instance = boolean_object;
smdb_type& smdb_type_enable_instance = enable_object;
smdb_type& smdb_type_PubkeyStatus_instance = PubkeyStatus_object;
smdb_type& smdb_type_storagetype_instance = storagetype_object;
smdb_type& smdb_type_securitylevel_instance = securitylevel_object;
smdb_type& smdb_type_trap_type_instance = trap_type_object;
smdb_type& smdb_type_radiusType_instance = radiusType_object;

const smdb_bytes smdb_OnOff::toBytes(const void* v) const {
  return smdb_bytes::number(value_of(v) > kOff ? int32_t(1) : int32_t(2));
}

bool smdb_OnOff::fromBytes(void* v, const smdb_bytes& b) {
  int32_t truth;
  if (!b.convert(truth) || (truth != 1 && truth != 2)) return false;
  value_of(v) = truth == 1 ? kOn : kOff;
  return true;
}

const smdb_bytes smdb_OnOff::toCDB(const void* v, const smdb_iterator&) const {
  return smdb_bytes::number(value_of(v));
}

const smdb_bytes smdb_OnOff::toSignal(const void* v, const smdb_iterator&) const {
  return smdb_bytes(value_of(v) > kOff ? &on_ : &off_, 1, false);
}

bool smdb_OnOff::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator&) {
  if (b.length != 1) return false;
  value_of(v) = b.data[0] != 0 ? kOn : kOff;
  return true;
}

}  // namespace cairn
