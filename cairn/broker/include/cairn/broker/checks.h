// The broker's own checks of a user's row request, before the operation
// runs (the profile's rights on the table are the iterator's own,
// profile::access), and the worth of a failed operation's event.
//
// Two things are left to the front ends, which set the profile and the
// vSwitch/vRouter word of a request: a request without a profile name is
// the system's own and is not checked against its context, and a user
// bound to a vSwitch is held to it on "subscriberView" only.
#pragma once

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"

namespace cairn {

class smdb_iterator;

// Whether the request must be refused for its vSwitch/vRouter context:
// true for a null iterator; false for a request without profile name and
// for a table of level 0; else invalidSubscriber (level 1) or invalidRealm
// (levels 2 and 3) of the header's word.
bool invalidSubRealm(refp<smdb_iterator>& it, const CairnHeader& header);

// True, with 36 and "Invalid vSwitch context" in `it`, unless
// "subscriberConfig" has the row of vSwitch bits 8-15 of `word`.
bool invalidSubscriber(const unsigned& word, smdb_iterator& it);

// True, with 36 and "Invalid vRouter context" in `it`, unless
// "realmConfig" of the word's vSwitch has the row of vRouter bits 0-7.
bool invalidRealm(const unsigned& word, smdb_iterator& it);

// Whether a request on "subscriberView" may go on: any other table, and a
// user bound to no vSwitch (not "vSwitchAdmin" or "vSwitchOperator", bound
// byte 0), pass. A bound user passes for the row of the bound vSwitch
// (single-row form: by the key's index, or by its name when the request
// names the row without its index, as a front end does), or, listing,
// with the query that keeps the listing to that vSwitch added. Otherwise
// false with 40 in `it`.
bool subscriberViewAuth(refp<smdb_iterator>& it, const CairnHeader& header, bool listing);

// The command interpreter's initialisation of its command access view from
// the stored access lists (aclview_iterator::initialize), run once at the
// broker's first start by its ACL start-up module (group "cairn1", after the
// built-in rules are entered), which hands it the iterator of "aclview" it
// makes beside one of "acl", both without environment. A load module that
// links the interpreter sets it; without it, or without either table, the
// module makes no iterator.
extern void (*aclview_initialize)(smdb_iterator& aclview);

// Whether the failed operation of signal `number` that left its code in
// `it` deserves the error-level event: not for a user's request (one with
// a profile name), a code below 32, 37 of a get, next or delete, 38 of a
// create.
bool generateEvent(unsigned long number, const smdb_iterator& it);

}  // namespace cairn
