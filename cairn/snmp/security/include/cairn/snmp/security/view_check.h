// The access questions of the user-based security model: whether a
// variable may be served (asked by every resolver for every variable) and
// whether an identifier lies in a view subtree under a family mask (RFC
// 3415 view tree families; the notification filters use it).
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"

namespace cairn {

class snmpSecProfile;

class snmpV3SecModel {
 public:
  // The answers of AccessAllowed (RFC 3415 isAccessAllowed); the resolvers
  // turn each into an exception or an error status.
  enum : unsigned {
    accessAllowed = 0,
    notInView = 1,
    noSuchView = 2,
    noSuchContext = 3,
    noGroupName = 4,
    noAccessEntry = 5,
    otherError = 6,
  };

  // accessAllowed, always: what a request may read or change is bounded by
  // its operator profile and its vSwitch and vRouter, which the broker
  // enforces on every table operation; views are not applied.
  static unsigned AccessAllowed(const snmpSecProfile& profile, const asnStrObj<unsigned char, 4>* contextName,
                                unsigned char viewType, const asnObjId* variable);
  // Whether `oid` is under `subtree` where `mask` (at most 16 bytes; bit k,
  // most significant first, governs sub-identifier k) demands it: a 1 bit
  // or a missing bit an equal sub-identifier, a 0 bit any. A subtree longer
  // than the oid, or a longer mask, never matches.
  static bool IsUnderSubtree(const Oid& subtree, const HexString& mask, const Oid& oid);
};

}  // namespace cairn
