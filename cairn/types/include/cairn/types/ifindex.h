// Interface indexes as management values: the 32-bit index by which the
// protocol layers name their interfaces (cairn/types/ifname/ifname.h), written and read
// by operators as an interface name such as eth.1.2, vlan.sales or
// ip.tenant1:default.
//
// The word 0 is no interface. Two type objects hold one (the plain
// interface field "IfName" and the vRouter-interface field
// "vRouterIfIndex", which count as one type), and "ConnIfName" a pair.
// Names of VLANs, LAGs, vSwitches and vRouters are read from their tables
// whenever a value is printed or parsed; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cairn/types/ifname/ifname.h"
#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

// A connection between two interfaces; a second word 0 is none.
struct smdb_type_ConnIfIndex {
  LayerIfIndex first;
  LayerIfIndex second;

  friend bool operator<(const smdb_type_ConnIfIndex& a, const smdb_type_ConnIfIndex& b) {
    return a.first.word != b.first.word ? a.first.word < b.first.word : a.second.word < b.second.word;
  }
  friend bool operator==(const smdb_type_ConnIfIndex& a, const smdb_type_ConnIfIndex& b) = default;
};

// --- Names (the number forms: cairn/types/ifname/ifname.h)

// The configured name of a vSwitch, vRouter ("vSwitch:vRouter"), VLAN or
// LAG number, appended to `out`; false when its table is not registered or
// the number is not configured.
bool getVSwitchName(std::string& out, unsigned int vSwitch);
bool getVRouterName(std::string& out, unsigned int vRouter);
bool getVlanName(std::string& out, unsigned int vlan);
bool getLagName(std::string& out, unsigned int lag);
// The number of a configured VLAN or LAG name.
bool getVlanId(unsigned int& id, const std::string& name);
bool getLagId(unsigned int& id, const std::string& name);

// The vRouters of the vSwitches other than that of `it`'s environment (of
// the vSwitch the row names before field `fx`, when it names one), each as
// an "ip" interface: its value into `values`, its name into `names`.
void getVRouterChoices(std::vector<LayerIfIndex>& values, std::vector<std::string>& names, const smdb_iterator* it,
                       const unsigned int& fx);

// Which table and field supply the interfaces that an interface field of
// another table offers.
class choiceTableMapIterator {
 public:
  struct slot_t {
    const char* table;
    int extended;
    const char* choiceTable;
    unsigned choiceField;
  };
  static const slot_t choiceTablesMap[13];

  choiceTableMapIterator(const char* table, unsigned fx) : table_(table), fx_(fx) {}

  static bool validChoiceMapIndex(int slot) { return slot >= 0 && slot <= 12; }
  // The first slot at or after `from` for `table`; -1 when none.
  static int findNextEntry(const char* table, unsigned fx, int from);
  // The first step is always made (the table's own field when no slot
  // names the table); then one per further slot of the table.
  bool next();
  // The table of the current slot, or the cursor's own table when the slot
  // is invalid; null when it is not registered.
  smdb_table* getChoiceTable() const;
  unsigned getFieldIndex() const;

 private:
  const char* table_;
  unsigned fx_;
  bool firstStep_ = true;
  int current_ = -1;
};

// --- The types

template <>
LayerIfIndex smdb_type_instance<LayerIfIndex>::minimum;
// Free entry unless the table's first map slot says otherwise.
template <>
bool smdb_type_instance<LayerIfIndex>::isExtended(const smdb_table& table, unsigned int fx);
// The interface's name ("0" for 0, "unspecified" in a vRouterIfIndex
// field), vSwitch, vRouter, VLAN and LAG numbers by their names; the number
// form, or hexadecimal, when no name is found.
template <>
std::string smdb_type_instance<LayerIfIndex>::toString_(const LayerIfIndex& v, const char*) const;
// An interface name; false when the text names none (the target then
// holds 0xFFFFFFFF where the number form decided, else is unchanged).
template <>
bool smdb_type_instance<LayerIfIndex>::fromString_(LayerIfIndex& v, const std::string& s);
// The word, most significant byte first.
template <>
smdb_bytes smdb_type_instance<LayerIfIndex>::toBytes_(const LayerIfIndex& v) const;
template <>
bool smdb_type_instance<LayerIfIndex>::fromBytes_(LayerIfIndex& v, const smdb_bytes& b);
// A loopback interface is sent as the loopback of the environment's
// vRouter, and keeps that instance in the row.
template <>
smdb_bytes smdb_type_instance<LayerIfIndex>::toSignal_(const LayerIfIndex& v, const smdb_iterator& it) const;
// The interfaces configured in the table that supplies the field's
// choices; a vRouterIfIndex field also offers "unspecified", "loopback"
// and the vRouters of other vSwitches.
template <>
bool smdb_type_instance<LayerIfIndex>::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                                   std::vector<std::string>& helps, const smdb_iterator* it,
                                                   const unsigned int& fx, token::action action) const;
// Any "IfName" or "vRouterIfIndex" type.
template <>
bool smdb_type_instance<LayerIfIndex>::operator==(const smdb_type& other) const;

template <>
smdb_type_ConnIfIndex smdb_type_instance<smdb_type_ConnIfIndex>::minimum;
// "first" or "first/second", each as an "IfName" prints it.
template <>
std::string smdb_type_instance<smdb_type_ConnIfIndex>::toString_(const smdb_type_ConnIfIndex& v, const char*) const;
template <>
bool smdb_type_instance<smdb_type_ConnIfIndex>::fromString_(smdb_type_ConnIfIndex& v, const std::string& s);
// Both words, each most significant byte first.
template <>
smdb_bytes smdb_type_instance<smdb_type_ConnIfIndex>::toBytes_(const smdb_type_ConnIfIndex& v) const;
template <>
bool smdb_type_instance<smdb_type_ConnIfIndex>::fromBytes_(smdb_type_ConnIfIndex& v, const smdb_bytes& b);
template <>
smdb_bytes smdb_type_instance<smdb_type_ConnIfIndex>::toSignal_(const smdb_type_ConnIfIndex& v,
                                                                const smdb_iterator& it) const;
// The field's texts in the rows of the iterator's own table that begin
// with the prefix, as they come.
template <>
bool smdb_type_instance<smdb_type_ConnIfIndex>::haveChoices(const std::string& prefix,
                                                            std::vector<std::string>& choices,
                                                            std::vector<std::string>& helps, const smdb_iterator* it,
                                                            const unsigned int& fx, token::action action) const;

}  // namespace cairn
