// The tables of the command-line tests: fields of every kind the parser
// and the choices treat apart (enumerations, lists, ranges, texts, named
// keys, the selector of type-based views, a hidden "debug" field).
#pragma once

#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

// "qFields": key name (keyText); nameServer (IpAddress), port (1..65535),
// port10, mode (the enumeration admin), debug, tags (list of text), note
// (text, read-only).
enum fields_field : unsigned { ff_name, ff_nameServer, ff_port, ff_port10, ff_mode, ff_debug, ff_tags, ff_note };
extern smdb_table fields_table;

// "qViews": key id; host (text), kind (admin, selects the type-based views),
// extra.
extern smdb_table tv_table;

// "qPair": keys site (keyText) and unit (unsigned, 1..99); admin (the
// enumeration admin, a key-free value that may carry an alarm), level
// (1..9, default 3), label (text, default ""), counter (read-only).
enum pair_field : unsigned { pf_site, pf_unit, pf_admin, pf_level, pf_label, pf_counter };
extern smdb_table pair_table;

// "qAdmin": keys state (admin), zone (unsigned, with a default) and seq
// (TestAndIncr); speed (an extended enumeration that also takes numbers),
// comment.
enum admin_field : unsigned { af_state, af_zone, af_seq, af_speed, af_comment };
extern smdb_table admin_table;

// "monitor_mgmt_app": fourteen fields, the last seven thresholds.
extern smdb_table monitor_table;

// The enumeration "admin": enabled 1, enableDelayed 2, disabled 3.
extern smdb_type& admin_type;
// The extended enumeration "speed": a number 0..100000, or auto.
extern smdb_type& speed_type;

}  // namespace cairn::test
