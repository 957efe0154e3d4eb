// The switch view's feeds: the page that hosts its movie, the box it draws
// (chassis, function cards, ports, management port), the link states it
// polls and the lists it shows on demand (system data, ports, LAGs, VLANs,
// port mirrors). Every request reads as its user in vSwitch 0, vRouter 0.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"
#include "cairn/webbroker/xml_api.h"

namespace cairn {

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

using Iterator = std::unique_ptr<smdb_iterator>;

// An iterator on the view `name` in `env`; none when the view is not
// registered (its part of the document is left out) or cannot be read.
Iterator open_view(const char* name, const refp<cairn_env>& env) {
  smdb_table* table = nullptr;
  if (!WebCommon::LookupSmdbTable(name, &table)) return nullptr;
  return Iterator(table->makeIterator(env.get()));
}

// Field fx of the current row as the documents carry it, or `otherwise`
// when the row has none.
std::string field_text(const smdb_iterator& it, unsigned fx, const char* otherwise) {
  return it.row().haveField(fx) ? xmlAttributeEscape(it.row().toString(fx)) : otherwise;
}

bool field_is(const smdb_iterator& it, unsigned fx, const char* text) {
  return it.row().haveField(fx) && it.row().toString(fx) == text;
}

// The Ethernet ports of www_boxView_info in order, each handed to `visit`
// with the number of port numbers missing before it, so that the n-th
// entry written stands for port n. False when the view is missing.
template <class Visit>
bool each_port(const refp<cairn_env>& env, Visit visit) {
  const Iterator it = open_view("www_boxView_info", env);
  if (!it) return false;
  it->addQuery(0, "eth.*");
  long written = 0;
  while (it->next()) {
    unsigned port = 0;
    if (it->row().haveField(0))
      WebCommon::string2Uint32(WebCommon::portNumFromEthIndex(it->row().toString(0)).c_str(), &port, 10);
    const long missing = std::max(0L, long(port) - 1 - written);
    visit(missing, *it);
    written += missing + 1;
  }
  return true;
}

// --- The box description

// The chassis board types and the SSL function cards.
constexpr int32_t kKX40 = 5, kKX30 = 7, kKX20 = 10, kVessick = 9, kVessickLite = 11, kLikeKX30 = 1;

// A module as the box view found it.
struct Module {
  bool present = false;  // its row was read
  bool typed = false;    // the row has a board type
  int32_t type = 0;
  std::string typeText;  // escaped
};

// The module in slot `key` (0 the system board, 1 and 2 the function
// cards); absent when the view's key is no enumeration, as the slot
// manager's is.
Module read_module(smdb_iterator& it, int32_t key) {
  if (!dynamic_cast<const smdb_enum*>(it.table().getBaseType(0))) return {};
  smdb_row& row = it.row();
  row.clearAllFields();
  it.clearPositioned();
  *static_cast<int32_t*>(row.value(0)) = key;
  row.markField(0);
  Module module;
  module.present = it.get();
  if (module.present && row.haveField(1) && dynamic_cast<const smdb_enum*>(it.table().getBaseType(1))) {
    module.typed = true;
    module.type = *static_cast<const int32_t*>(row.value(1));
    module.typeText = xmlAttributeEscape(row.toString(1));
  }
  return module;
}

const char* chassis_layout(int32_t type) {
  switch (type) {
    case kLikeKX30:
    case kKX30: return "40_Port";
    case kKX40: return "12_Port";
    case kKX20: return "16_Port";
    default: return nullptr;
  }
}

bool is_ssl_card(const Module& card) { return card.typed && (card.type == kVessick || card.type == kVessickLite); }

// model_number, layout and modules of the start tag.
void write_modules(std::ostringstream& out, const refp<cairn_env>& env) {
  const Iterator it = open_view("www_boxView_moduleinfo", env);
  const char* layout = nullptr;
  if (it) {
    const Module board = read_module(*it, 0);
    if (board.typed) {
      out << " model_number='" << board.typeText << '\'';
      layout = chassis_layout(board.type);
      if (layout) out << " layout='" << layout << '\'';
    }
    const Module first = read_module(*it, 1), second = read_module(*it, 2);
    out << " modules='" << first.present << ',' << is_ssl_card(first) << ',' << second.present << ','
        << is_ssl_card(second) << '\'';
  }
  if (!layout) out << " layout='40_Port'";
  if (!it) out << " modules='0,0,0,0'";
}

void write_management_port(std::ostringstream& out, const refp<cairn_env>& env) {
  const Iterator it = open_view("www_boxView_ethmgmt", env);
  if (!it) return;
  out << "    <ethMgmt>\n";
  if (it->get())
    out << "        <port id=\"" << field_text(*it, 0, "") << "\" state=\""
        << (field_is(*it, 1, "linkPass") ? "on" : "off") << "\"/>\n";
  out << "    </ethMgmt>\n";
}

void write_ports(std::ostringstream& out, const refp<cairn_env>& env) {
  std::string ports;
  const bool shown = each_port(env, [&](long missing, const smdb_iterator& it) {
    for (long i = 0; i < missing; ++i) ports += "        <port id=\"N/A\" type=\"N/A\" state=\"off\"/>\n";
    ports += "        <port id=\"" + field_text(it, 0, "") + "\" type=\"" +
             (field_is(it, 1, "fastEthernet") ? "M" : "G") + "\" state=\"" +
             (field_is(it, 2, "linkPass") ? "on" : "off") + "\"/>\n";
  });
  if (shown) out << "    <ports>\n" << ports << "    </ports>\n";
}

// --- The lists

// The label widths of a list by field number; a field beyond them takes
// its type's display width, 20 when that is 0.
unsigned label_width(const smdb_table& table, const std::vector<unsigned>& widths, unsigned fx) {
  if (fx < widths.size()) return widths[fx];
  const unsigned width = table.getFieldType(fx)->width();
  return width ? width : 20;
}

void write_labels(std::ostringstream& out, const smdb_table& table, unsigned shown,
                  const std::vector<unsigned>& widths) {
  out << "<labels>\n";
  for (unsigned fx = 0; fx < shown; ++fx)
    out << "<label id=\"" << fx << "\" name=\"" << xmlAttributeEscape(WebCommon::FieldHeading(&table, fx))
        << "\" type=\"string\" length=\"" << label_width(table, widths, fx) << "\"/>\n";
  out << "</labels>\n";
}

void write_list_row(std::ostringstream& out, const smdb_iterator& it, unsigned shown, const std::string& ports) {
  out << "<row id=\"" << xmlAttributeEscape(it.row_identifier(";")) << "\" ports=\"" << xmlAttributeEscape(ports)
      << "\">\n";
  for (unsigned fx = 0; fx < shown; ++fx)
    out << "<field id=\"" << fx << "\" value=\"" << field_text(it, fx, "N/A") << "\"/>\n";
  out << "</row>\n";
}

// The port text of field fx through `ports`, "0" when the row has none.
template <class Ports>
std::string port_text(const smdb_iterator& it, unsigned fx, Ports ports) {
  return it.row().haveField(fx) ? ports(it.row().toString(fx)) : "0";
}

std::string last_field_ports(const smdb_iterator& it) {
  return port_text(it, it.table().nFields() - 1, WebCommon::portNumFromEthList);
}

// The list `type` of the rows of `view` (all, or those matching
// `condition` on field 0): its fields (all, or all but the last), each row
// with the port text `ports` makes of it.
template <class Ports>
bool write_view_list(std::ostringstream& out, const wwwCommon* request, const char* type, const char* view,
                     const std::vector<unsigned>& widths, bool allButLast, const char* condition, Ports ports) {
  const refp<cairn_env> env = XmlApi::BoxEnvironment(request);
  out << XmlApi::kDeclaration << "<list type=\"" << type << "\">\n";
  if (const Iterator it = open_view(view, env)) {
    const unsigned shown = it->table().nFields() - (allButLast ? 1 : 0);
    write_labels(out, it->table(), shown, widths);
    out << "<rows>\n";
    if (condition) it->addQuery(0, condition);
    while (it->next()) write_list_row(out, *it, shown, ports(*it));
    out << "</rows>\n";
  }
  out << "</list>\n";
  return true;
}

// The system list's lines of fields `fields` of the first row of `view`
// (after `condition` on field 0); false when the view is missing.
bool write_system_fields(std::ostringstream& out, const refp<cairn_env>& env, const char* view,
                         std::initializer_list<unsigned> fields, const char* condition = nullptr) {
  const Iterator it = open_view(view, env);
  if (!it) return false;
  if (condition) it->addQuery(0, condition);
  const bool read = it->table().nKeys() ? it->next() : it->get();
  for (const unsigned fx : fields)
    out << "<field title='" << xmlAttributeEscape(WebCommon::FieldHeading(&it->table(), fx)) << "' value='"
        << (read ? field_text(*it, fx, "N/A") : "N/A") << "'/>\n";
  return true;
}

}  // namespace

refp<cairn_env> XmlApi::BoxEnvironment(const wwwCommon* request) {
  return WebCommon::RequestEnvironment(request, text_or_empty(request->profile),
                                       (request->sessionVSwitch & 0xFF) << 24);
}

bool XmlApi::BoxSwf(std::ostringstream& out, wwwCommon* request) {
  std::string vars = "boxXML=/cgi/xml%3Fact=box-info";
  if (*text_or_empty(request->sid)) vars.append("&sid=").append(swfValue(request->sid));
  return WebCommon::MakeSwfPage(request, out, "Switch View - Veyco Application Switch Manager", "/flash/boxInfo.swf",
                                "boxinfo", vars.c_str(), true, COLOR_MAIN_PAGE_BG, DEFAULT);
}

bool XmlApi::BoxInfo(std::ostringstream& out, wwwCommon* request) {
  const refp<cairn_env> env = XmlApi::BoxEnvironment(request);
  const std::string suffix = SessionSuffix(request);
  out << kDeclaration << "<box_view data='/cgi/xml?act=box-data" << suffix << '\'';
  for (const char* list : {"system", "port", "lag", "vlan", "mirror"})
    out << ' ' << list << "_xml='/cgi/xml?act=box-list&amp;cmd=" << (std::string_view(list) == "port" ? "ports" : list)
        << suffix << '\'';
  write_modules(out, env);
  out << " virtualization='1'>\n";
  write_management_port(out, env);
  write_ports(out, env);
  out << "</box_view>";
  return true;
}

bool XmlApi::BoxData(std::ostringstream& out, wwwCommon* request) {
  const refp<cairn_env> env = XmlApi::BoxEnvironment(request);
  out << kDeclaration << "<data";
  if (const Iterator it = open_view("www_boxView_ethmgmt", env))
    out << " ethMgmt=\"" << (it->get() ? (field_is(*it, 1, "linkPass") ? "1" : "0") : "") << '"';
  std::vector<const char*> links;
  if (each_port(env, [&](long missing, const smdb_iterator& it) {
        links.insert(links.end(), missing, "0");
        links.push_back(field_is(it, 2, "linkPass") ? "1" : "0");
      })) {
    out << " ports=\"";
    for (size_t i = 0; i < links.size(); ++i) out << (i ? "," : "") << links[i];
    out << '"';
  }
  out << "/>\n";
  return true;
}

bool XmlApi::BoxList(std::ostringstream& out, wwwCommon* request) {
  const struct {
    const char* cmd;
    Feed list;
  } lists[] = {{"system", BoxListSystem},
               {"ports", BoxListPorts},
               {"lag", BoxListLag},
               {"vlan", BoxListVlan},
               {"mirror", BoxListMirror}};
  for (const auto& entry : lists)
    if (Strcasecmp(text_or_empty(request->cmd), entry.cmd) == 0) return entry.list(out, request);
  return false;
}

bool XmlApi::BoxListSystem(std::ostringstream& out, wwwCommon* request) {
  const refp<cairn_env> env = XmlApi::BoxEnvironment(request);
  out << kDeclaration << "<system>\n";
  bool any = write_system_fields(out, env, "www_boxView_ipaddress", {1, 2}, "ethMgmt.*");
  any = write_system_fields(out, env, "www_boxView_sysinfo", {0, 1, 2, 3, 4}) || any;
  any = write_system_fields(out, env, "www_boxView_power", {0, 1, 2, 3, 4, 5}) || any;
  any = write_system_fields(out, env, "www_boxView_fans", {0, 1, 2, 3, 4, 5, 6, 7}) || any;
  if (!any) out << "<field title='Data Available' value='no'/>";
  out << "</system>\n";
  return true;
}

bool XmlApi::BoxListPorts(std::ostringstream& out, wwwCommon* request) {
  return write_view_list(out, request, "Ports", "www_boxView_ports", {10, 13, 19, 19, 19}, false, "eth.*",
                         [](const smdb_iterator& it) { return port_text(it, 0, WebCommon::portNumFromEthIndex); });
}

bool XmlApi::BoxListLag(std::ostringstream& out, wwwCommon* request) {
  return write_view_list(out, request, "Lag", "www_boxView_lag", {11, 12, 12, 12, 18, 12, 12}, true, nullptr,
                         last_field_ports);
}

bool XmlApi::BoxListMirror(std::ostringstream& out, wwwCommon* request) {
  return write_view_list(
      out, request, "Mirror", "www_boxView_mirror", {18, 18, 14, 18, 14}, false, nullptr, [](const smdb_iterator& it) {
        return port_text(it, 0, WebCommon::portNumFromEthList) + "," + port_text(it, 1, WebCommon::portNumFromEthList);
      });
}

bool XmlApi::BoxListVlan(std::ostringstream& out, wwwCommon* request) {
  // The VLANs of every vSwitch and vRouter, each read where it lives.
  const refp<cairn_env> systemEnv = XmlApi::BoxEnvironment(request), vlanEnv = XmlApi::BoxEnvironment(request);
  const Iterator systemVlans = open_view("www_system_vlan", systemEnv), vlans = open_view("www_boxView_vlan", vlanEnv);
  out << kDeclaration << "<list type=\"Vlan\">\n";
  if (systemVlans && vlans) {
    const unsigned shown = vlans->table().nFields() - 1;
    write_labels(out, vlans->table(), shown, {14, 18, 8, 11, 11, 9, 14});
    out << "<rows>\n";
    while (systemVlans->next()) {
      const smdb_row& system = systemVlans->row();
      unsigned vSwitch = 0, vRouter = 0;
      if (!system.haveField(0) || !system.haveField(1) || !system.haveField(2) ||
          !WebCommon::string2Uint32(system.toString(1).c_str(), &vSwitch, 10) ||
          !WebCommon::string2Uint32(system.toString(2).c_str(), &vRouter, 10))
        continue;
      vlanEnv->subRealm = (vlanEnv->subRealm & 0xFF000000u) | (vSwitch & 0xFF) << 8 | (vRouter & 0xFF);
      vlans->row().clearAllFields();
      vlans->clearPositioned();
      vlans->setQuery(nullptr);
      if (vlans->addQuery(0, system.toString(0)) && vlans->next())
        write_list_row(out, *vlans, shown,
                       port_text(*vlans, vlans->table().nFields() - 1, WebCommon::portNumFromVlanList));
    }
    out << "</rows>\n";
  }
  out << "</list>\n";
  return true;
}

}  // namespace cairn
