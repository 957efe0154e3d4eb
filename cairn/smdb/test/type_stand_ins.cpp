// The value types that generated units name, as the core's tests have them:
// the tests' own objects bound to the references of cairn/smdb/type_objects.h.
#include "test_types.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

smdb_type_instance<test::text> keyText("keyText", sizeof(test::text), 20, nullptr, false, alignof(test::text));
smdb_type_instance<test::text> paddedKeyText("paddedKeyText", sizeof(test::text), 20, nullptr, false,
                                             alignof(test::text));
smdb_type_instance<test::text> hexString("HexString", sizeof(test::text), 30, nullptr, false, alignof(test::text));
smdb_type_instance<test::text> namedIndex("NamedIndex", sizeof(test::text), 20, nullptr, false, alignof(test::text));
smdb_type_instance<test::u32> counter32("counter32", 4, 10, nullptr, false, 4);
smdb_type_instance<test::u64> counter64("counter64", 8, 10, nullptr, false, 8);
smdb_type_instance<test::u32> boolean("true|false", 4, 20, "boolean", false, 4);

}  // namespace

smdb_type& smdb_type_unsigned_instance = test::unsigned_type;
smdb_type& smdb_type_signed_instance = test::signed_type;
smdb_type& smdb_type_HexUInt_instance = test::hex_type;
smdb_type& smdb_type_TestAndIncr_instance = test::test_and_incr_type;
smdb_type& smdb_type_text_instance = test::text_type;
smdb_type& smdb_type_keyText_instance = keyText;
smdb_type& smdb_type_paddedKeyText_instance = paddedKeyText;
smdb_type& smdb_type_HexString_instance = hexString;
smdb_type& smdb_type_NamedIndex_instance = namedIndex;
smdb_type& smdb_type_counter32_instance = counter32;
smdb_type& smdb_type_counter64_instance = counter64;
smdb_type& smdb_type_boolean_instance = boolean;

}  // namespace cairn
