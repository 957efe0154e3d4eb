// Test support: what the table layer's handlers do with the signals of the
// virtual services, request and response policies and service groups, for
// tests that drive the entries without it: find the entry by the signal's
// id (an add creates and initializes a new one with the router's closure
// epoch), call its handler, and erase the entry when the handler says so.
#pragma once

#include <cstdint>

#include "duza/mgmt/osmcairntable_vs.h"
#include "ose/ose.h"

namespace duza::test {

struct TableRouter {
  osmcairntable_t& tables;
  osmscpisl& registry;
  uint16_t epoch = 1;

  // The add, delete, deactivate and closure signals of the four kinds
  // (OA_VSAD, ..., OO_SGCL); an entry of a policy or group made here is of
  // its real class. A delete, deactivate or closure for an unknown id is
  // left to the caller (the pointer stays set).
  void route(ose::SIGNAL** sig);
};

}  // namespace duza::test
