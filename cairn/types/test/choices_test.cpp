// The choices that the address and text types offer for completion: the
// addresses configured on a virtual router's interface, and the host names
// of the host table, read through iterators over tables in memory, and
// offered on web forms.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "html_parse.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

using Texts = std::vector<std::string>;
using test::memory_store;

// Key fields lack FIELD_MODIFIABLE, which the value fields below have.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

// Builds the description of a table from the parts that differ here. The keys come first in
// fields, followed by the values, and the two counts must add up to the length of that array. The
// pointers are passed on as they are, so the callers give literals and arrays of static lifetime.
table_properties record(const char* name, uint8_t keys, uint8_t values, const field_properties* fields) {
  return {{keys, values, 0, 0},
          TABLE_CREATABLE,
          0,
          0,
          name,
          "",
          fields,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

// The position is the field number the tests use: 0 is the interface loLayer, 2 is state and 3 is
// primaryIpAddress.
const field_properties router_fields[] = {
    {kKey, "loLayer", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kKey, "vrid", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "state", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "primaryIpAddress", nullptr, "", &smdb_type_IpAddress_instance, nullptr, nullptr},
};
table_properties router_record = record("VirtualRouter", 2, 2, router_fields);
smdb_table router_table(router_record);

const field_properties address_fields[] = {
    {kKey, "loLayer", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kKey, "ipAddr", nullptr, "", &smdb_type_IpAddress_instance, nullptr, nullptr},
};
table_properties address_record = record("ipIfAddr", 2, 0, address_fields);
smdb_table address_table(address_record);

// A table like the virtual routers' that has no choice table.
table_properties other_record = record("otherRouter", 2, 2, router_fields);
// It shares router_fields, so its field 3 has the same name and type as the virtual router's; the
// table's name is what differs.
smdb_table other_table(other_record);

const field_properties host_fields[] = {
    {kKey, "id", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "hostName", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties host_record = record("Host_Table", 1, 1, host_fields);
smdb_table host_table(host_record);

struct Offer {
  bool offered;
  Texts choices;
  Texts helps;
};

// Asks with the fixed prefix "10." and lists that already hold an entry, so that the result shows
// whether the type cleared them or left them alone.
Offer ask(const smdb_type& type, const smdb_iterator* it, unsigned fx, token::action action) {
  Offer o{false, {"stale"}, {"stale"}};
  o.offered = type.haveChoices("10.", o.choices, o.helps, it, fx, action);
  return o;
}

// Takes a plain function pointer, so the bodies passed in must be lambdas without captures. A
// result other than 0 is reported as a failure.
void in_kernel(void (*body)()) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

TEST(TypeChoices, TheRoutersPrimaryAddressIsOneOfItsInterfacesAddresses) {
  in_kernel([] {
    memory_store addresses(address_table);
    addresses.put({"if1", "10.0.0.2"});
    addresses.put({"if2", "10.1.0.1"});
    addresses.put({"if1", "10.0.0.1"});
    smdb_iterator router(router_table, nullptr);
    // Field 0 names the interface whose addresses are wanted; the rest of the router's row can
    // stay unset.
    ASSERT_TRUE(router.row().fromString(0, "if1"));
    const smdb_type& ip = smdb_type_IpAddress_instance;
    for (token::action action : {token::completion, token::help}) {
      const Offer o = ask(ip, &router, 3, action);
      EXPECT_TRUE(o.offered);
      EXPECT_EQ(o.choices, (Texts{"10.0.0.1", "10.0.0.2"}));
      EXPECT_EQ(o.helps, (Texts{"", ""}));
    }
    // An interface without addresses gives the answer false and, unlike a refusal by the host
    // range type, cleared lists.
    ASSERT_TRUE(router.row().fromString(0, "if3"));
    const Offer none = ask(ip, &router, 3, token::completion);
    EXPECT_FALSE(none.offered);
    EXPECT_TRUE(none.choices.empty() && none.helps.empty());
  });
}

TEST(TypeChoices, AddressesAreOfferedOnlyForThePrimaryAddressOfAVirtualRouter) {
  in_kernel([] {
    memory_store addresses(address_table);
    addresses.put({"if1", "10.0.0.1"});
    smdb_iterator router(router_table, nullptr), other(other_table, nullptr);
    // Both rows name an interface that has an address, so the refusals below come from the field,
    // the action, the table or the null iterator and not from a lack of addresses.
    router.row().fromString(0, "if1");
    other.row().fromString(0, "if1");
    const smdb_type& ip = smdb_type_IpAddress_instance;
    const struct {
      const smdb_iterator* it;
      unsigned fx;
      token::action action;
    } refused[] = {{&router, 2, token::completion},
                   {&router, 3, token::none},
                   {&router, 3, token::usage},
                   {&other, 3, token::completion},
                   {nullptr, 3, token::completion}};
    for (const auto& c : refused) {
      const Offer o = ask(ip, c.it, c.fx, c.action);
      EXPECT_FALSE(o.offered) << c.fx << ' ' << c.action;
      EXPECT_TRUE(o.choices.empty() && o.helps.empty());
    }
    // The same row, field and action do bring choices for the IpAddress type, so here the refusal
    // is due to the type asked.
    EXPECT_FALSE(ask(smdb_type_IpMaskContig_instance, &router, 3, token::completion).offered);
  });
}

TEST(TypeChoices, AHostRangeOffersEveryHostName) {
  in_kernel([] {
    memory_store hosts(host_table);
    // The row is a virtual router's, which has no link to the host table; the range type still
    // offers hosts for it, but not for a null iterator.
    smdb_iterator rule(router_table, nullptr);
    const smdb_type& range = smdb_type_hostIpRange_instance;
    // With the action right and the host table empty, the answer is false and the old entry is
    // cleared.
    const Offer empty = ask(range, &rule, 2, token::completion);
    EXPECT_FALSE(empty.offered);
    EXPECT_TRUE(empty.choices.empty());

    // The ids go in backwards and the names come out with h1 first. The prefix "10." does not
    // narrow the list, since neither name begins with it.
    hosts.put({"h2", "beta.example"});
    hosts.put({"h1", "alpha.example"});
    for (token::action action : {token::completion, token::help}) {
      const Offer o = ask(range, &rule, 2, action);
      EXPECT_TRUE(o.offered);
      EXPECT_EQ(o.choices, (Texts{"alpha.example", "beta.example"}));
      EXPECT_EQ(o.helps, (Texts{"", ""}));
    }
    // Otherwise the lists are left as they are.
    for (const Offer& o : {ask(range, &rule, 2, token::none), ask(range, nullptr, 2, token::completion),
                           ask(smdb_type_text_instance, &rule, 2, token::completion)}) {
      EXPECT_FALSE(o.offered);
      // The old entry survives when the action, the iterator or the type rules choices out,
      // whereas the empty table above cleared it.
      EXPECT_EQ(o.choices, (Texts{"stale"}));
    }
  });
}

// The web form offers the host names in a drop-down beside a box for any
// other text.
TEST(TypeChoices, AHostRangesControlIsADropDownOfTheHostNames) {
  in_kernel([] {
    memory_store hosts(host_table);
    hosts.put({"h1", "alpha.example"});
    // The name holds characters that mean something in HTML, so the page parses back to this text
    // only if they were escaped.
    hosts.put({"h2", "b<e>ta"});
    smdb_iterator rule(router_table, nullptr);
    std::ostringstream os;
    // The current value is no host name and contains quotes. It has to reach the box whole, which
    // needs escaping inside the attribute.
    smdb_type_hostIpRange_instance.htmlControl(2, &rule, os, "range", "10.0.0.0-10.0.0.9 \"x\"", DEFAULT);
    const test::HtmlPage page = test::parseHtml(os.str());
    EXPECT_TRUE(page.errors.empty()) << os.str();
    Texts options;
    // Gathers the option texts after parsing, so they are compared with the escapes already
    // resolved.
    for (const auto* option : page.all("option")) options.push_back(option->text);
    // The first entry is a placeholder made from the type's label; the host names follow in key
    // order.
    EXPECT_EQ(options, (Texts{"<hostIpRange>", "alpha.example", "b<e>ta"})) << os.str();
    // The box carries the field's name, so it is found by that name and not by its place in the
    // form.
    const auto* box = page.find("input", "name", "range");
    ASSERT_NE(box, nullptr) << os.str();
    EXPECT_EQ((*box)["value"], "10.0.0.0-10.0.0.9 \"x\"");
  });
}

}  // namespace
}  // namespace cairn
