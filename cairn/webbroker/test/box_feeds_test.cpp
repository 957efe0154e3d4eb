// The switch view's feeds over its views kept in memory (tables of the
// test's under the views' names): the box, its link states, the lists and
// the host page. Every document is checked by xmllint against its schema.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cairn/webbroker/xml_api.h"
#include "memory_store.h"
#include "tp_test_tables.h"
#include "xf_corral_tables.h"
#include "xf_test_tables.h"
#include "xml_request.h"

namespace cairn {
namespace {

using namespace cairn::test::xf;
using namespace cairn::test::xf_corral;
using namespace cairn::test::xml_request;
using cairn::test::memory_store;

// The views of a box of five ports, 3 and 4 missing, all links passing.
struct PortViews {
  // Each store serves its view only while the object lives, so a PortViews is made inside the
  // kernel body and has to stay in scope until the last request that reads it.
  memory_store info{smdb_table__www_boxView_info}, management{smdb_table__www_boxView_ethmgmt};
  PortViews() {
    info.put({"eth.1.1", "gigEthernet", "linkPass"});
    info.put({"eth.1.2", "copperGig", "linkPass"});
    // The jump from port 2 to port 5 is deliberate: a feed numbers its entries up to the highest
    // port it meets and has to fill positions 3 and 4 itself.
    info.put({"eth.1.5", "fastEthernet", "linkPass"});
    info.put({"ethMgmt.0", "fastEthernet", "linkPass"});
    management.put({"ethMgmt.0", "linkPass"});
  }
};

// Gives the start tag up to the closing quote of the last list URL, so the caller appends a blank
// and the attributes that follow. The suffix ends all six URLs and goes in as it stands, so it
// must already be XML text, such as "&amp;sid=S1".
std::string box_view_start(const std::string& suffix) {
  std::string start = std::string(kDeclaration) + "<box_view data='/cgi/xml?act=box-data" + suffix + "'";
  for (const char* list : {"system", "port", "lag", "vlan", "mirror"}) {
    // Attribute and command differ for the ports alone: port_xml carries cmd=ports, while lag_xml
    // carries cmd=lag.
    const std::string cmd = std::string(list) == "port" ? "ports" : list;
    start.append(" ").append(list).append("_xml='/cgi/xml?act=box-list&amp;cmd=").append(cmd).append(suffix);
    start += '\'';
  }
  return start;
}

// The documents are gathered inside the kernel body and checked after it has ended, which is why
// the collection is declared outside the lambda.
TEST(BoxViewFeeds, TheBoxItsPortsAndThePlaceholdersOfMissingOnes) {
  Documents documents;
  in_kernel([&] {
    PortViews views;
    memory_store modules(smdb_table__www_boxView_moduleinfo);
    modules.put({"systemBoard", "KX20"});
    // One card in slot 1 sets the first two of the four module digits, so modules reads 1,1,0,0
    // with slot 2 empty.
    modules.put({"functionCard1", "Vessick"});
    const Answer answer = request_xml("act=box-info");
    // An ASSERT returns from the lambda alone. The test then goes on to check the documents
    // gathered so far.
    ASSERT_TRUE(answer.text);
    documents.add(*answer.text, "box-info.rng");
    // Five entries come out of three port rows: 1 and 2 as type G, two placeholders that are off,
    // then port 5 as type M. The management port stands in its own element and is not counted
    // among them.
    EXPECT_EQ(*answer.text, box_view_start("") +
                                " model_number='KX20' layout='16_Port' modules='1,1,0,0' virtualization='1'>\n"
                                "    <ethMgmt>\n        <port id=\"ethMgmt.0\" state=\"on\"/>\n    </ethMgmt>\n"
                                "    <ports>\n"
                                "        <port id=\"eth.1.1\" type=\"G\" state=\"on\"/>\n"
                                "        <port id=\"eth.1.2\" type=\"G\" state=\"on\"/>\n"
                                "        <port id=\"N/A\" type=\"N/A\" state=\"off\"/>\n"
                                "        <port id=\"N/A\" type=\"N/A\" state=\"off\"/>\n"
                                "        <port id=\"eth.1.5\" type=\"M\" state=\"on\"/>\n"
                                "    </ports>\n</box_view>");
    // The session of the query has to come back in every URL, or the movie's next requests would
    // lack it. Only the start is compared, since the rest does not depend on the session.
    const Answer withSession = request_xml("act=box-info&sid=S1", kSystemOperator);
    ASSERT_TRUE(withSession.text);
    documents.add(*withSession.text, "box-info.rng");
    EXPECT_TRUE(withSession.text->starts_with(box_view_start("&amp;sid=S1") + " model_number")) << *withSession.text;
  });
  documents.check();
}

// No port view exists in this kernel, so the document has neither an ethMgmt nor a ports element
// and ends right after its attributes. That leaves the attributes, and their order, as the one
// thing that differs between the cases.
TEST(BoxViewFeeds, TheChassisLayoutAndTheFunctionCards) {
  Documents documents;
  in_kernel([&] {
    struct Case {
      const char* what;
      std::vector<std::vector<std::string>> rows;  // of www_boxView_moduleinfo
      const char* attributes;                      // after the URLs, up to virtualization
    };
    // The modules attribute has two digits for each slot. The first tells that the slot has a row,
    // even one of no type, and the second is set for the Vessick cards: Tamsin in slot 1 gives
    // 1,0,0,0, and an untyped card there with Vessick_lite in slot 2 gives 1,0,1,1. A board
    // without a type gets no model_number and the 40_Port layout.
    const Case cases[] = {
        {"a KX20", {{"systemBoard", "KX20"}}, " model_number='KX20' layout='16_Port' modules='0,0,0,0'"},
        {"a KX40", {{"systemBoard", "KX40"}}, " model_number='KX40' layout='12_Port' modules='0,0,0,0'"},
        {"a KX30", {{"systemBoard", "KX30"}}, " model_number='KX30' layout='40_Port' modules='0,0,0,0'"},
        {"type 1, as a KX30", {{"systemBoard", "old"}}, " model_number='old' layout='40_Port' modules='0,0,0,0'"},
        {"type 3: the layout after the modules",
         {{"systemBoard", "Pellan"}},
         " model_number='Pellan' modules='0,0,0,0' layout='40_Port'"},
        {"a Vessick card in slot 1, slot 2 empty",
         {{"systemBoard", "KX20"}, {"functionCard1", "Vessick"}},
         " model_number='KX20' layout='16_Port' modules='1,1,0,0'"},
        {"a Tamsin card in slot 1",
         {{"systemBoard", "KX20"}, {"functionCard1", "Tamsin"}},
         " model_number='KX20' layout='16_Port' modules='1,0,0,0'"},
        {"a light Vessick card in slot 2, a card of no type in slot 1",
         {{"systemBoard", "KX20"}, {"functionCard1", ""}, {"functionCard2", "Vessick_lite"}},
         " model_number='KX20' layout='16_Port' modules='1,0,1,1'"},
        {"no system board", {{"functionCard2", "Tamsin"}}, " modules='0,0,1,0' layout='40_Port'"},
        {"a system board of no type", {{"systemBoard", ""}}, " modules='0,0,0,0' layout='40_Port'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The store is made anew for each case and goes at the end of the round, so no row of an
      // earlier case is left for the next one.
      memory_store modules(smdb_table__www_boxView_moduleinfo);
      for (const auto& row : c.rows) modules.put(row);
      const Answer answer = request_xml("act=box-info");
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "box-info.rng");
      EXPECT_EQ(*answer.text, box_view_start("") + c.attributes + " virtualization='1'>\n</box_view>");
    }
    // The module view unreadable: its defaults.
    memory_store modules(smdb_table__www_boxView_moduleinfo);
    modules.put({"systemBoard", "KX20"});
    // The KX20 row is in the store but the read fails, so neither its model number nor its 16_Port
    // layout may show.
    modules.failWith = 40;
    const Answer refused = request_xml("act=box-info");
    ASSERT_TRUE(refused.text);
    EXPECT_EQ(*refused.text,
              box_view_start("") + " modules='0,0,0,0' layout='40_Port' virtualization='1'>\n</box_view>");
  });
  documents.check();
  // Without the module view's owner: no iterator, as if the view were missing.
  in_kernel([&] {
    // Here layout comes before modules, while a view that exists but fails gives modules first.
    // The exact comparison thus tells the two paths apart although the values are the same.
    const Answer answer = request_xml("act=box-info");
    ASSERT_TRUE(answer.text);
    EXPECT_EQ(*answer.text,
              box_view_start("") + " layout='40_Port' modules='0,0,0,0' virtualization='1'>\n</box_view>");
  });
}

// The ports attribute holds one digit for each position from port 1 to the highest port found, and
// the ethMgmt attribute holds the management port's digit, or nothing without a row.
TEST(BoxViewFeeds, TheLinkStatesTheMoviePolls) {
  Documents documents;
  in_kernel([&] {
    struct Case {
      const char* what;
      std::vector<std::vector<std::string>> ports;  // of www_boxView_info
      // An empty vector stands for a missing row, which differs from a row whose link state is
      // empty: the first gives ethMgmt="", the second ethMgmt="0".
      std::vector<std::string> management;          // empty: no row
      const char* data;
    };
    // With port 1 up, 2 down and 4 up the digits are 1,0,0,1: a port that is down and a port that
    // is missing both read 0. In the third case lag.1 passes but is no port of the box, so only
    // positions 1 and 2 are written, both 0.
    const Case cases[] = {
        {"ports 1, 2 and 5, all links passing",
         {{"eth.1.1", "gigEthernet", "linkPass"}, {"eth.1.2", "", "linkPass"}, {"eth.1.5", "", "linkPass"}},
         {"ethMgmt.0", "linkPass"},
         "<data ethMgmt=\"1\" ports=\"1,1,0,0,1\"/>\n"},
        {"ports 1, 2 and 4 up, down and up",
         {{"eth.1.1", "", "linkPass"}, {"eth.1.2", "", "linkFail"}, {"eth.1.4", "", "linkPass"}},
         {"ethMgmt.0", "linkFail"},
         "<data ethMgmt=\"0\" ports=\"1,0,0,1\"/>\n"},
        {"a port without a link state, the management port without one",
         {{"eth.1.2", "", ""}, {"lag.1", "", "linkPass"}},
         {"ethMgmt.0", ""},
         "<data ethMgmt=\"0\" ports=\"0,0\"/>\n"},
        {"no management row, no port", {}, {}, "<data ethMgmt=\"\" ports=\"\"/>\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Both views exist in every case, even with no row in them. Empty views keep the two
      // attributes with empty values, whereas missing views drop the attributes altogether, as the
      // second kernel below shows.
      memory_store info(smdb_table__www_boxView_info), management(smdb_table__www_boxView_ethmgmt);
      for (const auto& row : c.ports) info.put(row);
      if (!c.management.empty()) management.put(c.management);
      const Answer answer = request_xml("act=box-data");
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "box-data.rng");
      EXPECT_EQ(*answer.text, std::string(kDeclaration) + c.data);
    }
  });
  documents.check();
  // A kernel of its own is used because no store may exist here, not even an empty one.
  in_kernel([] {
    const Answer bare = request_xml("act=box-data");
    EXPECT_EQ(bare.text, std::string(kDeclaration) + "<data/>\n") << "neither view readable";
  });
}

// The four table lists' views, with rows that lack some values.
struct ListViews {
  // The downlinks store stays empty here; it only makes that view exist for the lists that look up
  // the ports behind an interface.
  memory_store ports{smdb_table__www_boxView_ports}, lags{smdb_table__www_boxView_lag},
      mirrors{smdb_table__www_boxView_mirror}, downlinks{smdb_table__www_boxView_downlinks};
  ListViews() {
    // The columns follow the list's labels: port, type, MAC address, autonegotiation, operational
    // status. An empty column, as in the next row, has to show as N/A.
    ports.put({"eth.1.3", "copperGig", "00:01:02:03:04:05", "complete", "up"});
    ports.put({"eth.1.4", "gigEthernet", "", "disabled", "down"});
    // The management port is in the view but must not appear in the port list, so the expected
    // document has two rows for these three.
    ports.put({"ethMgmt.0", "fastEthernet", "", "", ""});
    // The eighth column holds the member ports. It has no label and no field in the list but feeds
    // the row's ports attribute: "eth.1.5;eth.1.6" becomes "5,6". The seventh column is the flood
    // port, which is shown. Without members, as for lag.2, the attribute is "0".
    lags.put({"lag.1", "lag.1", "enabled", "up", "00:aa:00:00:00:01", "disabled", "eth.1.5", "eth.1.5;eth.1.6"});
    lags.put({"lag.2", "lag.2", "enabled", "down", "", "", "", ""});
    mirrors.put({"eth.1.7", "eth.1.8", "enabled", "both", "up"});
    // A mirror's ports attribute pairs the mirrored port with the observer. With no observer the
    // second number is 0, so this row gives "9,0".
    mirrors.put({"eth.1.9", "", "enabled", "in", "down"});
  }
};

// Builds the expected heading from pairs of column name and length. The ids count from 0, so the
// order of the pairs is part of what is tested.
std::string labels(const std::vector<std::pair<const char*, unsigned>>& shown) {
  std::string text = "<labels>\n";
  for (size_t i = 0; i < shown.size(); ++i)
    text += "<label id=\"" + std::to_string(i) + "\" name=\"" + shown[i].first + "\" type=\"string\" length=\"" +
            std::to_string(shown[i].second) + "\"/>\n";
  return text + "</labels>\n";
}

// Builds one expected row whose field ids count from 0 and so match the label ids. The texts are
// not escaped here: a caller has to pass them as XML already, and has to write N/A itself for an
// empty column.
std::string row(const std::string& id, const std::string& ports, const std::vector<std::string>& values) {
  std::string text = "<row id=\"" + id + "\" ports=\"" + ports + "\">\n";
  for (size_t i = 0; i < values.size(); ++i)
    text += "<field id=\"" + std::to_string(i) + "\" value=\"" + values[i] + "\"/>\n";
  return text + "</row>\n";
}

// Whole documents are compared, so that a column moved, dropped or added shows up along with a
// wrong value.
TEST(BoxViewFeeds, ThePortLagAndMirrorLists) {
  Documents documents;
  in_kernel([&] {
    ListViews views;
    // The type name in the document is fixed by the list and not copied from the query: cmd=LAG,
    // cmd=lag and cmd=Lag would all have to give "Lag".
    const std::string start = std::string(kDeclaration) + "<list type=\"";
    struct Case {
      const char* query;
      std::string document;
    };
    const Case cases[] = {
        {"act=box-list&cmd=ports",
         start + "Ports\">\n" +
             labels({{"Port", 10}, {"Type", 13}, {"MAC Address", 19}, {"Autonegotiation", 19}, {"Oper Status", 19}}) +
             "<rows>\n" + row("eth.1.3", "3", {"eth.1.3", "copperGig", "00:01:02:03:04:05", "complete", "up"}) +
             row("eth.1.4", "4", {"eth.1.4", "gigEthernet", "N/A", "disabled", "down"}) + "</rows>\n</list>\n"},
        {"act=box-list&cmd=LAG",
         start + "Lag\">\n" +
             labels({{"LAG", 11},
                     {"Interface", 12},
                     {"Admin State", 12},
                     {"Oper Status", 12},
                     {"MAC Address", 18},
                     {"Jumbo Frames", 12},
                     {"Flood Port", 12}}) +
             "<rows>\n" +
             row("lag.1", "5,6", {"lag.1", "lag.1", "enabled", "up", "00:aa:00:00:00:01", "disabled", "eth.1.5"}) +
             row("lag.2", "0", {"lag.2", "lag.2", "enabled", "down", "N/A", "N/A", "N/A"}) + "</rows>\n</list>\n"},
        {"act=box-list&cmd=Mirror",
         start + "Mirror\">\n" +
             labels({{"Mirrored Port", 18},
                     {"Observer Port", 18},
                     {"Admin State", 14},
                     {"Direction", 18},
                     {"Oper Status", 14}}) +
             "<rows>\n" + row("eth.1.7", "7,8", {"eth.1.7", "eth.1.8", "enabled", "both", "up"}) +
             row("eth.1.9", "9,0", {"eth.1.9", "N/A", "enabled", "in", "down"}) + "</rows>\n</list>\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query);
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "box-list.rng");
      EXPECT_EQ(*answer.text, c.document);
    }
    // A list whose view cannot be read: the start and end tags.
    views.mirrors.failWith = 40;
    // The labels are still written when the rows cannot be read. Only the row elements are
    // missing, and the document stays well formed.
    const Answer refused = request_xml("act=box-list&cmd=mirror");
    EXPECT_EQ(refused.text, start + "Mirror\">\n" +
                                labels({{"Mirrored Port", 18},
                                        {"Observer Port", 18},
                                        {"Admin State", 14},
                                        {"Direction", 18},
                                        {"Oper Status", 14}}) +
                                "<rows>\n</rows>\n</list>\n");
  });
  documents.check();
  in_kernel([] {
    // Without a store there is not even a heading, unlike the failing view above, which keeps its
    // labels and an empty rows element.
    const Answer none = request_xml("act=box-list&cmd=lag");
    EXPECT_EQ(none.text, std::string(kDeclaration) + "<list type=\"Lag\">\n</list>\n") << "no owner of the view";
  });
}

// The feed first reads the VLANs of the box and then asks for each one in its own context. The
// store's answer hook plays the part of a view that refuses any other context, and notes who was
// asked for where.
TEST(BoxViewFeeds, EachVlanIsReadInItsOwnVSwitchAndVRouter) {
  Documents documents;
  in_kernel([&] {
    // roster's view www_system_vlan over its systemVlan rows.
    memory_store system(smdb_table__systemVlan), vlans(smdb_table__www_boxView_vlan),
        downlinks(smdb_table__www_boxView_downlinks);
    // The columns are name, VLAN id, vSwitch and vRouter. The row of orphan has no vRouter, so
    // there is no context to ask in and it must be left out without spoiling the rows after it.
    system.put({"blue", "10", "3", "1"});
    system.put({"green", "11", "0", "0"});
    system.put({"orphan", "13", "3", ""});
    system.put({"red", "12", "4", "2"});
    // This row resolves a LAG to its ports. For blue, "eth.1.1 lag.2" becomes "1,5,6": the port
    // itself, then the two behind lag.2, with the blank after the semicolon ignored.
    downlinks.put({"lag.2", "eth.1.5; eth.1.6"});
    // The VLAN view answers only in the VLAN's own vSwitch and vRouter (the
    // VLAN's name is the key its condition sets).
    const std::map<std::string, uint32_t> homes = {{"blue", 3 << 8 | 1}, {"green", 0}, {"red", 4 << 8 | 2}};
    vlans.put({"blue", "vlan.10", "10", "enabled", "up", "enabled", "disabled", "eth.1.1 lag.2"});
    vlans.put({"green", "vlan.11", "11", "enabled", "down", "enabled", "disabled", ""});
    vlans.put({"red", "vlan.12", "12", "disabled", "down", "", "", "eth.1.4"});
    std::set<std::string> asked;
    // The hook captures local variables by reference, so they have to outlive the request. It
    // returns 0 in the VLAN's own context and the error 37 in any other.
    vlans.answer = [&](const std::string&, int) -> cairn_err {
      // The low 16 bits hold the vSwitch in the high byte and the vRouter in the low one: vSwitch
      // 3 and vRouter 1 make 3 * 256 + 1 = 769.
      const uint32_t context = vlans.lastContext;
      // The VLAN is found by looking for its name inside the key text. This works only while no
      // name is part of another one, so keep that in mind when adding a VLAN.
      for (const auto& [name, home] : homes)
        if (vlans.lastKeys.find(name) != std::string::npos) {
          // The full context is noted, not just its low half, so any higher bit would show as a
          // difference. A set is used because repeated reads of the same VLAN do not matter.
          asked.insert(name + "@" + std::to_string(context));
          return (context & 0xFFFF) == home ? 0 : 37;
        }
      // A read that names none of the VLANs is refused as well, so a feed that listed the view as
      // a whole would get no rows.
      return 37;
    };
    const Answer answer = request_xml("act=box-list&cmd=vlan");
    ASSERT_TRUE(answer.text);
    documents.add(*answer.text, "box-list.rng");
    EXPECT_EQ(*answer.text,
              std::string(kDeclaration) + "<list type=\"Vlan\">\n" +
                  labels({{"VLAN", 14},
                          {"Interface", 18},
                          {"VLAN Id", 8},
                          {"Admin State", 11},
                          {"Oper Status", 11},
                          {"Learning", 9},
                          {"Bridge Mode", 14}}) +
                  "<rows>\n" + row("blue", "1,5,6", {"blue", "vlan.10", "10", "enabled", "up", "enabled", "disabled"}) +
                  row("green", "0", {"green", "vlan.11", "11", "enabled", "down", "enabled", "disabled"}) +
                  row("red", "4", {"red", "vlan.12", "12", "disabled", "down", "N/A", "N/A"}) + "</rows>\n</list>\n");
    // The VLANs are expected as blue@769, green@0 and red@1026. An entry for any other context
    // would mean that a VLAN was asked for outside its home.
    const std::set<std::string> expected = {"blue@" + std::to_string(3 << 8 | 1), "green@0",
                                            "red@" + std::to_string(4 << 8 | 2)};
    EXPECT_EQ(asked, expected) << "the row without its vRouter is skipped";
  });
  documents.check();
}

// The same request is made with more and then fewer views in place, since the document is put
// together from whichever of them exist.
TEST(BoxViewFeeds, TheSystemDataOfTheViewsThatExist) {
  Documents documents;
  in_kernel([&] {
    // Eight fields stand for the eight columns of the fan row, the speed first and then seven
    // fans. The fifth fan's column is empty and reads N/A.
    const std::string fans =
        "<field title='fanSpeed' value='fast'/>\n<field title='fan1Status' value='working'/>\n"
        "<field title='fan2Status' value='working'/>\n<field title='fan3Status' value='failed'/>\n"
        "<field title='fan4Status' value='working'/>\n<field title='fan5Status' value='N/A'/>\n"
        "<field title='fan6Status' value='working'/>\n<field title='fan7Status' value='working'/>\n";
    {
      // The fan view is alone at first, so the fields of the other three views must be absent
      // rather than N/A.
      memory_store fanView(smdb_table__www_boxView_fans);
      fanView.put({"fast", "working", "working", "failed", "working", "", "working", "working"});
      const Answer answer = request_xml("act=box-list&cmd=SYSTEM");
      ASSERT_TRUE(answer.text);
      documents.add(*answer.text, "box-list.rng");
      EXPECT_EQ(*answer.text, std::string(kDeclaration) + "<system>\n" + fans + "</system>\n");
      // The power view gets no row. Its six fields then appear as N/A, which sets an empty view
      // apart from a missing one.
      memory_store addresses(smdb_table__www_boxView_ipaddress), sysinfo(smdb_table__www_boxView_sysinfo),
          power(smdb_table__www_boxView_power);
      // Only the address of ethMgmt.0 is shown. The row of eth.1.1 comes first so that a feed
      // taking the first row would fail.
      addresses.put({"eth.1.1", "10.0.0.1", "255.0.0.0"});
      addresses.put({"ethMgmt.0", "192.168.1.20", "255.255.255.0"});
      // The location holds a quote, an ampersand and angle brackets, because the field values
      // stand in single-quoted attributes and have to be escaped there.
      sysinfo.put({"appliance", "edge", "lab 'a' & <b>", "ops", "12345"});
      const Answer all = request_xml("act=box-list&cmd=system");
      ASSERT_TRUE(all.text);
      documents.add(*all.text, "box-list.rng");
      EXPECT_EQ(*all.text,
                std::string(kDeclaration) +
                    "<system>\n<field title='IP Address' value='192.168.1.20'/>\n"
                    "<field title='Network Mask' value='255.255.255.0'/>\n"
                    "<field title='Description' value='appliance'/>\n<field title='Name' value='edge'/>\n"
                    "<field title='Location' value='lab &#39;a&#39; &amp; &lt;b&gt;'/>\n"
                    "<field title='Contact' value='ops'/>\n"
                    "<field title='Uptime (100ths of sec)' value='12345'/>\n"
                    "<field title='powerSupply1DC' value='N/A'/>\n<field title='powerSupply1AC' value='N/A'/>\n"
                    "<field title='powerSupply2DC' value='N/A'/>\n<field title='powerSupply2AC' value='N/A'/>\n"
                    "<field title='powerSupplyOption1' value='N/A'/>\n"
                    "<field title='powerSupplyOption2' value='N/A'/>\n" +
                    fans + "</system>\n");
    }
    // The block above has ended and its stores with it, so none of the four views exists any more
    // and the document says that no data is available.
    const Answer none = request_xml("act=box-list&cmd=system");
    ASSERT_TRUE(none.text);
    documents.add(*none.text, "box-list.rng");
    EXPECT_EQ(*none.text,
              std::string(kDeclaration) + "<system>\n<field title='Data Available' value='no'/></system>\n");
  });
  documents.check();
}

// The list name is matched without regard to case but as a whole: pOrTs is served, while port and
// ports2 are refused.
TEST(BoxViewFeeds, TheListByCmdAndTheUsersTheFeedsServe) {
  Documents documents;
  in_kernel([&] {
    ListViews views;
    // The host table lets two cases show that a cmd naming a table goes to the table feed, even
    // under act=box-list or act=box-data.
    memory_store hosts(cairn::test::tp::smdb_table__tpHost);
    struct Case {
      const char* query;
      User user;
      const char* starts;  // null: the failure document
    };
    // The users matter as much as the queries: the vSwitch users get the table's document through
    // these actions, but the host page of the switch view gives a vSwitch operator the failure
    // document.
    const Case cases[] = {
        {"act=box-list&cmd=LAG", kSystemAdmin, "<list type=\"Lag\">"},
        {"act=box-list&cmd=pOrTs", kSystemOperator, "<list type=\"Ports\">"},
        {"act=box-list&cmd=ports2", kSystemAdmin, nullptr},
        {"act=box-list&cmd=port", kSystemAdmin, nullptr},
        {"act=box-list", kSystemAdmin, nullptr},
        {"act=box-list&cmd=vSwitch+tpHost", kVSwitchAdmin, "<tpHost "},
        {"act=box-data&cmd=vSwitch+tpHost", kVSwitchOperator, "<tpHost "},
        {"act=box-swf", kVSwitchOperator, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + " " + c.user.profile);
      const Answer answer = request_xml(c.query, c.user);
      ASSERT_TRUE(answer.text);
      if (!c.starts) {
        // A refusal is still an answer with a text, so it is compared with the failure document
        // and not taken for a missing answer.
        EXPECT_EQ(*answer.text, XmlApi::kFailureDocument);
        continue;
      }
      EXPECT_TRUE(answer.text->starts_with(kDeclaration + std::string(c.starts))) << *answer.text;
      // The schema follows the document that came out, not the action asked for, since a table's
      // document has a schema of its own.
      documents.add(*answer.text, has(c.starts, "tpHost") ? "table.rng" : "box-list.rng");
    }
  });
  documents.check();
}

TEST(BoxViewFeeds, TheHostPageOfTheSwitchView) {
  in_kernel([] {
    struct Case {
      const char* query;
      const char* vars;  // as the page's markup carries them
    };
    // The document's URL is itself the value of a variable, so its own ? and & are escaped as %3F
    // and %26. A session value is escaped once for the URL and once more for the variable: the
    // quote in a%27b becomes %27 and then %2527.
    const Case cases[] = {
        {"act=box-swf", "boxXML=/cgi/xml%3Fact=box-info'"},
        {"act=box-swf&sid=S1", "boxXML=/cgi/xml%3Fact=box-info%26sid=S1'"},
        {"act=box-swf&sid=a%27b%26c%3Cd", "boxXML=/cgi/xml%3Fact=box-info%26sid=a%2527b%2526c%253Cd'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Answer answer = request_xml(c.query);
      ASSERT_TRUE(answer.text);
      // The page is HTML and has no schema here, so the test looks for the parts that matter:
      // title, background, movie and variables.
      EXPECT_TRUE(has(*answer.text, "<TITLE>Switch View - Veyco Application Switch Manager</TITLE>")) << *answer.text;
      EXPECT_TRUE(has(*answer.text, "<BODY bgcolor=\"#FFFFFF\">"));
      EXPECT_TRUE(has(*answer.text, "AC_RunFlContent('movie','/flash/boxInfo.swf', 'id','boxinfo',"));
      EXPECT_TRUE(has(*answer.text, std::string("'flashVars','") + c.vars)) << *answer.text;
    }
  });
}

// The values need not come out in a fixed form. What counts is that each document still parses and
// fits its schema, with a few exact checks at the end.
TEST(BoxViewFeeds, HostileNamesAndValuesGetDocumentsThatParse) {
  Documents documents;
  in_kernel([&] {
    ListViews views;
    PortViews ports;
    memory_store system(smdb_table__systemVlan), vlans(smdb_table__www_boxView_vlan),
        fans(smdb_table__www_boxView_fans);
    // One text is far longer than a usual name, the other holds both quotes, angle brackets, an
    // ampersand and a line break.
    const std::string kib(1024, 'x'), hostile = "a'b\"c<d>&e\nf";
    // The member list has empty parts and one part that is no port. Only eth.1.2 counts, so the
    // row's ports attribute has to be "2".
    views.lags.put({"lag'<&\"", hostile, hostile, hostile, hostile, hostile, hostile, ";;eth.1.2;;;" + kib});
    views.mirrors.put({"eth.1." + kib, "eth.1." + kib, hostile, "", ""});
    views.ports.put({"eth.1.200", hostile, hostile, hostile, ""});
    ports.info.put({"eth.1.255", "fastEthernet", "linkPass"});
    // This name has the form of a port without a number in it, and the row has an empty link
    // state.
    ports.info.put({"eth.1." + kib, hostile, ""});
    system.put({"v1", "1", "1", "2"});
    // The vSwitch number does not fit in 32 bits, so the row tests how the context is made from a
    // text that is out of range.
    system.put({"v2", "2", "999999999999", "2"});
    vlans.put({"v1", hostile, "1", "", "", "", "", ";;;"});
    vlans.put({hostile, hostile, "1", "", "", "", "", ";;;"});
    // The row has one value where the view has eight columns.
    fans.put({hostile});
    for (const char* cmd : {"system", "ports", "lag", "vlan", "mirror", "", "%00", "%27%3C", "lag%20", "ports;lag"}) {
      SCOPED_TRACE(cmd);
      const Answer answer = request_xml(std::string("act=box-list&cmd=") + cmd);
      // A query without a text in its answer is passed over, as these commands only have to give a
      // sound document when they give one.
      if (!answer.text) continue;
      documents.add(*answer.text,
                    answer.text->find("<response>") != std::string::npos ? "failure.rng" : "box-list.rng");
    }
    for (const char* act : {"act=box-info&sid=%27%22%3C%26", "act=box-data", "act=box-swf&sid=%22%3E%3Cscript%3E"}) {
      SCOPED_TRACE(act);
      const Answer answer = request_xml(act);
      ASSERT_TRUE(answer.text);
      // The host page is left out of the schema check. Instead the session text must not open a
      // script element, and must appear in its doubly escaped form.
      if (has(act, "box-swf")) {
        EXPECT_FALSE(has(*answer.text, "<script>")) << *answer.text;
        EXPECT_TRUE(has(*answer.text, "sid=%2522%253E%253Cscript%253E'")) << *answer.text;
        continue;
      }
      documents.add(*answer.text, has(act, "box-info") ? "box-info.rng" : "box-data.rng");
    }
    const Answer info = request_xml("act=box-info&sid=%27");
    ASSERT_TRUE(info.text);
    // Ports 3 to 254 stand before port 255, which the store's text keys
    // list before port 5.
    EXPECT_EQ(count_of(*info.text, "<port id=\"N/A\""), 252u);
    EXPECT_TRUE(has(*info.text, "&amp;sid=&#39;'")) << *info.text;
    // The row's id holds all four escaped characters, and its ports attribute shows that the empty
    // parts and the long text of the member list were dropped.
    const Answer lag = request_xml("act=box-list&cmd=lag");
    ASSERT_TRUE(lag.text);
    EXPECT_TRUE(has(*lag.text, "<row id=\"lag&#39;&lt;&amp;&quot;\" ports=\"2\">")) << *lag.text;
  });
  documents.check();
}

}  // namespace
}  // namespace cairn
