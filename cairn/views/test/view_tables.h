// The tables of the view tests: base tables served from memory, and views
// over them written as the generator writes their records.
#pragma once

#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

// vHost: key hostId; name (modifiable), mode (settable at creation only),
// ifIndex. vStat: key ifIndex; packets (read-only), status (default
// "down"). vCfg: key
// hostId; mtu (default 1500), alias, owner (settable at creation only).
// vPort: keys hostId, port; speed. vNote: key hostId; text. vGlobal: no
// key; version.
extern smdb_table vHost, vStat, vCfg, vPort, vNote, vGlobal;

// One base without table map: vCfg's hostId, alias and mtu in that order.
extern smdb_table oneView;
// No key: vGlobal's version.
extern smdb_table keylessView;
// vHost (iterated), vStat (looked up by vHost's ifIndex), vCfg (looked up by
// the view's hostId): hostId, name, mode, packets, status, mtu, alias,
// owner. vHost and vCfg are modifiable and creatable. One view per kind of
// lookup, one whose vCfg may not be created, two (outer and
// "outerdefault") that may change vHost only, and one that may change vHost
// and create vCfg's rows.
extern smdb_table hostView, hostInnerView, hostDefaultView, hostNoCfgView, hostFixedCfgView, hostFixedCfgDefaultView,
    hostMadeCfgView;
enum host_view_field : unsigned { hv_hostId, hv_name, hv_mode, hv_packets, hv_status, hv_mtu, hv_alias, hv_owner };
// vHost and vPort, both iterated, both creatable and modifiable: keys
// hostId and port; name, speed.
extern smdb_table portView;
// vHost, vCfg, vNote, all modifiable: hostId, name, mtu, text.
extern smdb_table tripleView;
// vHost, vCfg (modifiable and creatable), vNote (modifiable): hostId,
// alias, text.
extern smdb_table cfgFirstView;
// oneView without the right to modify, create or remove rows.
extern smdb_table readOnlyView;
// A view over vHost and vMissing, a table no store serves.
extern smdb_table missingBaseView;
// A view without its record.
extern smdb_table bareView;

}  // namespace cairn::test
