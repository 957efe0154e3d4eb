// corral's views as the operator meets them on the command line: the
// commands that a management application's builders make from the metadata
// rows the schema parser writes for the module's documents (the rows the
// module carries, kept in memory as the broker keeps them), run in a
// session of a vSwitch; the views' rows are the test's.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ami_testing.h"
#include "appmgr/metadata_rows.h"
#include "appmgr/metadata_writer.h"
#include "cairn/ami/metadata_api.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "memory_store.h"
#include "metadata_tables.h"
#include "metadata_testing.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace strata::test {
namespace {

using cairn::ami;
using cairn::smdb_table;
using cairn::test::memory_store;

// The module's documents, in the order it offers them.
const char* const kDocuments[] = {"host",         "realSvc",    "svcGrp",        "virtSvc", "reqPolicy",
                                  "reqTransform", "respPolicy", "respTransform", "op",      "staticNat",
                                  "proxyIP",      "dynNat",     "objectPolicy"};

// The metadata of corral's documents in memory: each row of the module's
// rows files created (or modified) in the store of its metadata table, with
// the table ids and the drawn ids that the broker would give.
class CorralMetadata {
 public:
  CorralMetadata() {
    cairn::MetaDataApiImpl::debugLine = [](const std::string&) {};
    for (const char* document : kDocuments) load(std::string(CORRAL_ROWS) + "/" + document + ".rows");
  }

  // The commands of every ready family, built as a CLI's watcher builds them
  // at start; each command's table gets a store of its own, empty.
  void buildCommands() {
    cairn::MetaDataApi::initAmiCmdMap();
    cairn::metadata::reading families(cairn::smdb_table__commandprops);
    while (families->next()) {
      const auto& table = *static_cast<const cairn::NamedIndex*>(families->row().value(2));
      smdb_table* t = cairn::smdb_registry::lookup(table.name());
      ASSERT_NE(t, nullptr) << table.name();
      if (!memory_store::of(*t)) viewStores_.push_back(std::make_unique<memory_store>(*t));
    }
  }

 private:
  void load(const std::string& path) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<appmgr::metadata_row> rows;
    std::string error;
    ASSERT_TRUE(appmgr::read_metadata_rows(text, rows, error)) << path << ": " << error;
    for (const appmgr::metadata_row& row : rows) apply(row);
  }

  void apply(const appmgr::metadata_row& row) {
    smdb_table* table = cairn::smdb_registry::lookup(row.table.c_str());
    ASSERT_NE(table, nullptr) << row.table;
    cairn::refp<cairn::smdb_iterator> it(table->makeIterator(nullptr));
    for (const auto& [n, value] : appmgr::metadata_row_values(row, ids_))
      ASSERT_TRUE(it->row().fromSignal(
          n, cairn::smdb_bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size(), false), *it))
          << row.table << " field " << unsigned(n);
    if (!row.modify && row.table == "tableproperties") {
      auto& name = *static_cast<cairn::NamedIndex*>(it->row().value(0));
      ids_.table_id = ++tableId_;
      cairn::smdb_type_NamedIndex_class::rename(name, name.name(), ids_.table_id);
    }
    // The broker draws the identifiers of the families and their formats.
    const unsigned drawnField = row.table == "commandprops" ? 1 : row.table == "show_commands" ? 2 : 0;
    if (!row.modify && drawnField) {
      ids_.drawn[row.table] = ++drawn_;
      it->row().fromString(drawnField, std::to_string(drawn_));
      it->row().markField(drawnField);
    }
    // A named-index kind that an earlier document described is there: the
    // broker answers 38, which counts as written.
    const bool written = row.modify ? it->modify() : it->create() || it->result() == cairn::CAIRN_DUPLICATE_ENTRY;
    EXPECT_TRUE(written) << row.table << ": " << it->getErrorText(false);
  }

  cairn::test::metadata_rows rows_;  // the stores of the tables the builders read
  memory_store views_{cairn::smdb_table__viewprops};
  memory_store documents_{cairn::smdb_table__parsedktcslist};
  std::vector<std::unique_ptr<memory_store>> viewStores_;
  appmgr::metadata_ids ids_{"corral", 0, {}};
  uint32_t tableId_ = 0x3000;
  uint32_t drawn_ = 0;
};

// A terminal's text with every run of blanks, carriage returns and line
// feeds as one blank: a help text the listing wraps reads as one line.
std::string words_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\r' || c == '\n' || c == '\t';
    if (!blank)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  return out;
}

// What a session of vSwitch 1 in the configuration mode showed for each of
// `lines` (its words, `words_of`): a line ending in "?" asks for help, one
// ending in a tab for completion (what the line then is follows "=> "); any
// other runs. One session takes the lines, each after the last.
std::vector<std::string> shown_for(const std::vector<std::string>& lines) {
  std::vector<std::string> completed(lines.size());
  cairn::test::session_options options;
  options.subscriberId = 1;
  options.pageLength = 0;
  const std::string shown = cairn::test::session_on_terminal(
      [&](ami& s) {
        s.accessMode = 7;
        s.env.subRealm = 1 << 8;  // in vSwitch 1, where load balancing is offered
        for (size_t n = 0; n < lines.size(); ++n) {
          s.print("\n@@" + std::to_string(n) + "@@\n");
          std::string text = lines[n];
          const int kind = text.ends_with('?')    ? cairn::rline::helpRequest
                           : text.ends_with('\t') ? cairn::rline::completeRequest
                                                  : cairn::rline::lineDone;
          if (kind != cairn::rline::lineDone) text.pop_back();
          s.rl->erase();
          s.rl->insert(text);
          int state = 0;
          s.process(text.c_str(), kind, 0, &state);
          if (kind == cairn::rline::completeRequest) completed[n] = "=> " + s.rl->getLine();
          s.io.flush();
        }
        s.print("\n@@end@@\n");
      },
      options);
  std::vector<std::string> out;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string from = "@@" + std::to_string(n) + "@@";
    const std::string to = n + 1 < lines.size() ? "@@" + std::to_string(n + 1) + "@@" : "@@end@@";
    const size_t at = shown.find(from), end = shown.find(to);
    out.push_back(at == std::string::npos || end == std::string::npos
                      ? "(nothing shown)"
                      : " " + words_of(shown.substr(at + from.size(), end - at - from.size())) + completed[n]);
  }
  return out;
}

// The path without its last word, and the last word.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const size_t at = path.rfind(' ');
  return {path.substr(0, at), path.substr(at + 1)};
}

// One command-line placement of a view (or table) as its Part gives it:
// its path, its mode (0 exec, 1 enable, 2 config), the help texts of the
// commands it offers (null: not offered), its empty-table text and, where
// the Part names them, the titles of its columns.
struct Placement {
  const char* path;
  unsigned mode;
  const char *show, *create, *remove, *modify;
  const char* empty;
  const char* columns = nullptr;
};

constexpr unsigned kEnable = 1, kConfig = 2;
constexpr char kNoVirtualServices[] = "There are currently no virtual services configured";
constexpr char kNoSslVirtualServices[] = "There are currently no SSL virtual services configured";
constexpr char kNoRealServices[] = "There are currently no real services configured";
constexpr char kNoSslRealServices[] = "There are currently no SSL real services configured";
constexpr char kNoGroupsOfTheTerminatedTypes[] =
    "There are currently no service groups configured for VirtualServices with appServiceType of L4FULCRUM_ADV, "
    "L4FULCRUM_SSL, HTTP, or HTTPS";

const Placement kPlacements[] = {
    {"vSwitch loadBalance virtualService", kConfig, "Display virtual service configuration",
     "Create a new virtual service configuration", "Remove the named service from the virtualService table",
     "Modify an existing virtual service configuration", kNoVirtualServices,
     "Name Type IP Address Port Proto Admin Oper Status"},
    {"vSwitch loadBalance virtualService ssl", kConfig, "Display the SSL settings of virtual services", nullptr,
     nullptr, "Modify the SSL settings of a virtual service", kNoSslVirtualServices},
    {"vSwitch loadBalance virtualService advanced", kConfig, "Display the TCP settings of virtual services", nullptr,
     nullptr, "Modify the TCP settings of a virtual service", kNoVirtualServices},
    {"vSwitch loadBalance virtualService statistics", kEnable, "Display the traffic counters of virtual services",
     nullptr, nullptr, nullptr, kNoVirtualServices},
    {"vSwitch loadBalance virtualService ssl statistics", kEnable, "Display the SSL counters of virtual services",
     nullptr, nullptr, nullptr, kNoSslVirtualServices},
    {"vSwitch loadBalance summary", kEnable, "Display Virtual Service summary", nullptr, nullptr, nullptr,
     kNoVirtualServices, "Total Virtual Services Active Virtual Services Inactive Virtual Services"},
    {"vSwitch loadBalance vsGroup", kEnable, "Display the vsGroups of this vSwitch", nullptr, nullptr, nullptr,
     "There are currently no vsGroups configured", "name virtualServices"},
    {"vSwitch loadBalance realService", kConfig, "Display real service configuration",
     "Create a new real service configuration", "Remove the named real service from the realService table",
     "Modify an existing real service configuration", kNoRealServices, "Name Host Port Proto Weight Admin Oper Status"},
    {"vSwitch loadBalance realService ssl", kConfig, "Display the SSL settings of real services", nullptr, nullptr,
     "Modify the SSL settings of a real service", kNoSslRealServices},
    {"vSwitch loadBalance realService advanced", kConfig, "Display the TCP settings of real services", nullptr, nullptr,
     "Modify the TCP settings of a real service", kNoRealServices},
    {"vSwitch loadBalance realService statistics", kConfig, "Display the traffic counters of real services", nullptr,
     nullptr, nullptr, "There is not a complete end-to-end configuration for real services"},
    {"vSwitch loadBalance realService ssl statistics", kConfig, "Display the SSL counters of real services", nullptr,
     nullptr, nullptr, kNoSslRealServices},
    {"vSwitch loadBalance serviceGroup", kConfig, "Display service group configuration",
     "Create a new service group configuration", "Remove the named service group from the serviceGroup table",
     "Modify an existing service group configuration", "There are currently no service groups configured",
     "Name Load Balance Type Health Check Admin State Oper Status"},
    {"vSwitch loadBalance serviceGroup statistics summary", kEnable, "Display the counters of service groups", nullptr,
     nullptr, nullptr, kNoGroupsOfTheTerminatedTypes},
    {"vSwitch loadBalance serviceGroup statistics realServiceSummary", kEnable,
     "Display the counters of the real services of service groups", nullptr, nullptr, nullptr,
     kNoGroupsOfTheTerminatedTypes},
    {"vSwitch loadBalance requestPolicy", kConfig, "Display request policy configuration",
     "Create a new request policy configuration", "Remove the named request policy from the requestPolicy table",
     "Modify an existing request policy configuration", "There are currently no request policies configured",
     "Name Action Object Rule Service Group Precedence Oper Status"},
    {"vSwitch loadBalance requestPolicy statistics", kEnable, "Display the counters of request policies", nullptr,
     nullptr, nullptr, "There is not a complete end-to-end configuration for request policies"},
    {"vSwitch loadBalance responsePolicy", kConfig, "Display response policy configuration",
     "Create a new response policy configuration", "Remove the named response policy from the responsePolicy table",
     "Modify an existing response policy configuration", "There are currently no response policies configured"},
    {"vSwitch loadBalance responsePolicy statistics", kEnable, "Display the counters of response policies", nullptr,
     nullptr, nullptr, "There is not a complete end-to-end configuration for response policies"},
    {"vSwitch loadBalance requestTransform", kConfig, "Display request transform configuration",
     "Create a new request transform configuration",
     "Remove the named request transform from the requestTransform table",
     "Modify an existing request transform configuration", "There are currently no request transforms configured"},
    {"vSwitch loadBalance responseTransform", kConfig, "Display response transform configuration",
     "Create a new response transform configuration",
     "Remove the named response transform from the responseTransform table",
     "Modify an existing response transform configuration", "There are currently no response transforms configured"},
    {"vSwitch loadBalance host", kConfig,
     "Display server name-to-IP address mapping(s), as well as administrative state data",
     "Create a new name-to-IP address association", "Remove a configured host from the host table",
     "Modify an existing host configuration", "There are currently no hosts configured",
     "name ipAddress adminState description vRouter"},
    {"vSwitch loadBalance outboundNat static", kConfig,
     "Display the address ranges configured for real-to-virtual network address translations",
     "Create a named NAT configuration of real-to-virtual network address translations",
     "Delete a named NAT configuration",
     "Modify a named NAT configuration of real-to-virtual network address translations",
     "There are currently no static NAT configurations",
     "name Origin Host IP Address Range NAT IP Address Range Origin Host vRouter NAT vRouter"},
    {"vSwitch loadBalance outboundNat static statistics", kEnable,
     "Display counters for hosts within a static NAT configuration", nullptr, nullptr, nullptr,
     "There are currently no static NAT configurations"},
    {"vSwitch loadBalance sorryData", kConfig, "Display the associated sorryData",
     "Create a new sorryData configuration", "Removes the named sorryData",
     "Modify an existing sorryData configuration", "There are currently no sorryData entries configured",
     "name action actionString"},
    {"vSwitch loadBalance objectRule", kConfig, "Display object rule configuration", "Create a new object rule",
     "Remove the named object rule from the objectRule table", "Modify an existing object rule",
     "There are currently no object policy rules configured"},
    {"vSwitch loadBalance cookiePersistence", kConfig, "Display cookie persistence configuration",
     "Create a new cookie persistence rule", "Remove the named cookie persistence rule",
     "Modify an existing cookie persistence rule", "There are currently no cookie persistence rules configured"},
    {"vSwitch loadBalance proxyIPPool", kConfig, "Display proxy IP pool configuration",
     "Create a new proxy IP pool configuration", "Remove the named proxy IP pool",
     "Modify an existing proxy IP pool configuration", "There are currently no proxy IP pool configurations"},
    {"vSwitch loadBalance proxyIPPool statistics", kEnable, "Display the port usage of proxy IP pools", nullptr,
     nullptr, nullptr, "There are currently no proxy IP Pool configurations"},
};

// The family row of the placement at `path`, read from the metadata.
uint32_t cprops_of(const std::string& path) {
  cairn::metadata::reading family(cairn::smdb_table__commandprops);
  while (family->next())
    if (cairn::metadata::text_of(family->row(), 0) == path) return cairn::metadata::u32_of(family->row(), 3);
  ADD_FAILURE() << "no family at " << path;
  return 0;
}

class CorralViews : public testing::Test {
 protected:
  // Runs `body` with corral's commands built from its metadata.
  void withCommands(const std::function<void()>& body) {
    loadmod::test::in_module([&] {
      cairn::test::test_tree tree;
      CorralMetadata metadata;
      metadata.buildCommands();
      body();
    });
  }
  // Each of `expected`'s lines run once, in one session; what each showed
  // must hold its texts.
  static void expectShown(const std::multimap<std::string, std::string>& expected) {
    std::vector<std::string> lines;
    for (const auto& [line, text] : expected)
      if (lines.empty() || lines.back() != line) lines.push_back(line);
    const std::vector<std::string> shown = shown_for(lines);
    for (size_t n = 0; n < lines.size(); ++n) {
      const auto [from, to] = expected.equal_range(lines[n]);
      for (auto it = from; it != to; ++it)
        EXPECT_NE(shown[n].find(it->second), std::string::npos) << lines[n] << ": \"" << it->second << "\" not in\n"
                                                                << shown[n];
    }
  }
};

// Each placement's commands where its Part puts them, in its mode, each
// with its help at every level that lists it, the empty table's text, and
// the titles of its columns over a row.
TEST_F(CorralViews, EveryPlacementOffersItsCommandsWithTheirHelpAndTexts) {
  withCommands([&] {
    std::multimap<std::string, std::string> expected;  // line -> a text it shows
    for (const Placement& p : kPlacements) {
      SCOPED_TRACE(p.path);
      const auto [parent, last] = split_path(p.path);
      EXPECT_EQ(cprops_of(p.path) & 3, p.mode);
      // Each command where it stands, the line that lists it and the
      // listing's words.
      const auto listed = [](const std::string& word, const char* help) { return help ? word + " " + help : word; };
      const struct {
        const char* help;
        std::string command, asked, listed;
      } commands[] = {
          {p.show, std::string(parent).append(" disp ").append(last), std::string("show ").append(parent).append(" ?"),
           listed(last, p.show)},
          {p.create, std::string(p.path) + " new", std::string(p.path) + " ?", listed("new", p.create)},
          {p.remove, std::string(parent).append(" delete ").append(last),
           std::string("no ").append(parent).append(" ?"), listed(last, p.remove)},
          {p.modify, p.path, parent + " ?", listed(last, p.modify)},
      };
      for (const auto& c : commands) {
        const cairn::amicmd* command = cairn::amidir::findCommandByFullPath(c.command.c_str());
        if (!c.help) {
          EXPECT_TRUE(command == nullptr || command->type() == cairn::amicmd::directory) << c.command;
          continue;
        }
        ASSERT_NE(command, nullptr) << c.command;
        expected.emplace(c.asked, c.listed);
      }
      expected.emplace("show " + std::string(p.path), p.empty);
    }
    expectShown(expected);
  });
}

// A placement's columns over a row of its table: the titles its Part gives,
// in order.
TEST_F(CorralViews, TheColumnsOfAShowAreThoseOfItsPart) {
  withCommands([&] {
    std::multimap<std::string, std::string> expected;
    for (const Placement& p : kPlacements) {
      if (!p.columns) continue;
      const std::string show = "show " + std::string(p.path);
      const cairn::amicmd* command = cairn::amidir::findCommandByFullPath(
          (split_path(p.path).first + " disp " + split_path(p.path).second).c_str());
      ASSERT_NE(command, nullptr) << p.path;
      memory_store* rows = memory_store::of(*command->table());
      ASSERT_NE(rows, nullptr) << p.path;
      // A keyless summary's three counts, else a row of its key alone.
      rows->put(command->table()->nKeys() ? std::vector<std::string>{"x1"} : std::vector<std::string>{"3", "2", "1"});
      expected.emplace(show, p.columns);
      expected.emplace(show, command->table()->nKeys() ? "x1" : "3 2 1");
    }
    expectShown(expected);
  });
}

// A new virtual service, request policy or response policy is made in the
// view of its type: the help lists the fields of that type alone, and says
// that more follow while no type is chosen.
TEST_F(CorralViews, ANewRowOffersTheFieldsOfItsTypeAlone) {
  const struct {
    const char* line;
    std::vector<const char*> offered, notOffered;
  } cases[] = {
      {"vSwitch loadBalance virtualService new vs1 ?",
       {"appServiceType (L4FULCRUM|L4FULCRUM_ADV|L4FULCRUM_SSL|HTTP|HTTPS|TDLB|FTPLB|RTSPLB)",
        "<...> Additional fields based on the value of field \"appServiceType\"."},
       {"ipAddress", "serviceGroupName"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType L4FULCRUM ?",
       {" ipAddress <IpAddress>", " serviceGroupName <NamedIndex>",
        "[port (1..65535)] Port the service listens on (default: 80)",
        "[protocol (TCP|UDP)] IP protocol (default: TCP)", "[synRateLimit"},
       {"requestPolicyList", "hostname", "tesseraKeyName", "persistType", "ipAddressRange"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType L4FULCRUM_ADV ?",
       {" serviceGroupName", "(default: none)", "(default: 255.255.255.255)"},
       {"requestPolicyList", "tesseraKeyName"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType L4FULCRUM_SSL ?",
       {" serviceGroupName", "[tesseraKeyName", "[sslCiphers", "(default: 443)"},
       {"requestPolicyList", "hostname"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType HTTP ?",
       {" requestPolicyList <list of NamedIndex>", "[requestTransformList", "[hostname", "(default: 80)"},
       {"serviceGroupName", "tesseraKeyName", "ftpDataPortRange", "persistType"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType HTTPS ?",
       {" requestPolicyList", "[tesseraKeyName", "[sslProto", "[ieExportCiphersSupport", "(default: 443)"},
       {"serviceGroupName"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType TDLB ?",
       {" ipAddressRange <text>", " serviceGroupName"},
       {" ipAddress <IpAddress>", "requestPolicyList"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType FTPLB ?",
       {"(default: 21)", "[ftpDataPortRange <text>]", "(default: 10001-12048)", "(default: 32_seconds)"},
       {"requestPolicyList"}},
      {"vSwitch loadBalance virtualService new vs1 appServiceType RTSPLB ?",
       {" requestPolicyList", "(default: 554)", "[hostname"},
       {"serviceGroupName", "tesseraKeyName"}},
      {"vSwitch loadBalance requestPolicy new p1 action forward ?",
       {" objectRule", " serviceGroupName", "[persistType", "(default: none)", "[cookiePersist"},
       {}},
      {"vSwitch loadBalance requestPolicy new p1 action sorry ?",
       {" objectRule", "[sorryData", "[precedence"},
       {"serviceGroupName", "persistType", "cookiePersist"}},
      {"vSwitch loadBalance responsePolicy new r1 action retry ?",
       {"[inlineHealthCheckFailure"},
       {"sorryData", "overrideCookieInsert"}},
      {"vSwitch loadBalance responsePolicy new r1 action sorry ?",
       {"[sorryData", "[inlineHealthCheckFailure"},
       {"overrideCookieInsert"}},
  };
  withCommands([&] {
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    const std::vector<std::string> shown = shown_for(lines);
    for (size_t n = 0; n < lines.size(); ++n) {
      for (const char* text : cases[n].offered)
        EXPECT_NE(shown[n].find(text), std::string::npos) << lines[n] << ": \"" << text << "\" not in\n" << shown[n];
      for (const char* text : cases[n].notOffered)
        EXPECT_EQ(shown[n].find(text), std::string::npos) << lines[n] << ": \"" << text << "\" in\n" << shown[n];
    }
  });
}

// Tab completes the words of the paths, the fields of a type's view and the
// values of an enumeration.
TEST_F(CorralViews, TabCompletesPathsFieldsAndEnumeratedValues) {
  withCommands([&] {
    std::multimap<std::string, std::string> expected = {
        {"vSwitch loadBalance virtualSer\t", "=> vSwitch loadBalance virtualService "},
        {"show vSwitch loadBalance serviceGroup statistics realS\t",
         "=> show vSwitch loadBalance serviceGroup statistics realServiceSummary "},
        {"vSwitch loadBalance virtualService new vs1 appServiceType L4FULCRUM_A\t",
         "=> vSwitch loadBalance virtualService new vs1 appServiceType L4FULCRUM_ADV "},
        {"vSwitch loadBalance virtualService new vs1 appServiceType HTTP hostn\t",
         "=> vSwitch loadBalance virtualService new vs1 appServiceType HTTP hostname "},
        {"vSwitch loadBalance realService new rs1 hostN\t", "=> vSwitch loadBalance realService new rs1 hostName "},
        {"vSwitch loadBalance realService new rs1 hostName h1 encryption S\t",
         "=> vSwitch loadBalance realService new rs1 hostName h1 encryption SSL "},
        {"vSwitch loadBalance serviceGroup new sg1 loadBalanceType le\t",
         "=> vSwitch loadBalance serviceGroup new sg1 loadBalanceType leastConnections "},
    };
    expectShown(expected);
  });
}

}  // namespace
}  // namespace strata::test
