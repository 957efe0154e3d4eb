// The IP layer's bookkeeping of its policy requests to the agent: the
// callbacks of tagged rule adds and removals, and the access-list operation
// that waits for the agent's policy download.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

class Vipr;
class ViprDnlink;
class Acl;

// What a tagged rule add or removal calls when the agent answers: the
// function with the layer, the argument and two words of the reply (an add:
// the rule handle and 0; a removal: the words at +32 and +40).
struct ViprPolicyCallback {
  void (*function)(Vipr& layer, uint32_t argument, uint32_t first, uint32_t second) = nullptr;
  uint32_t argument = 0;
};

// The access-list operation waiting for the agent's policy download, as the
// access-list tables set it; cleared when the download completes or fails.
struct ViprPolicyDownload {
  // The operation's table.
  enum Kind : uint8_t { kNone, kAclRule, kAcl, kIfAcl, kIfAdd };
  bool inProgress = false;
  Kind kind = kNone;
  ose::SIGNAL* request = nullptr;  // the waiting management request
  ose::PROCESS pushCookie = 0;     // the user waiting for a push message (0: none)
  uint32_t downloadId = 0;         // 0 until the agent names it
  // The operation's object: the list (kAclRule, kAcl), the interface
  // (kIfAcl) or an ifIndex (kIfAdd).
  Acl* acl = nullptr;
  ViprDnlink* lif = nullptr;
  uint32_t object = 0;
  uint32_t ruleIndex = 0;
  bool inbound = false;
  uint32_t further = 0;
};

}  // namespace strata
