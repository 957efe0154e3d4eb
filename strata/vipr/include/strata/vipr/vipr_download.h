// The IP layer's bookkeeping of its policy requests to the agent: the
// callbacks of tagged rule adds and removals, and the access lists'
// download context (the one download of the layer's rule changes that runs
// at a time, and the operation that waits for its end).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

class Vipr;
class ViprDnlink;
class Acl;
class AclRule;

// What a tagged rule add or removal calls when the agent answers: the
// function with the layer, the argument, two words of the reply (an add:
// the rule handle and 0; a removal: the words at +32 and +40) and whether
// the agent's status was 0.
struct ViprPolicyCallback {
  void (*function)(Vipr& layer, uint32_t argument, uint32_t first, uint32_t second, bool ok) = nullptr;
  uint32_t argument = 0;
};

// The access lists' download context (AclDownloadContext). The download
// runs from its opening (agent downloads of the realm suspended) through
// batches of at most 10 outstanding agent requests to its closing (resumed,
// then polled), and ends when the agent reports the new rule table taken or
// failed; the operation that waits for it is then answered.
struct ViprPolicyDownload {
  // aclOp: the table of the waiting request.
  enum Op : uint32_t { kNone, kAclRule, kAcl, kIfAcl, kIfAdd };
  Op aclOp = kNone;
  bool aclDownloading = false;  // agent downloads are suspended
  bool aclSuspended = false;    // the suspension was asked for
  uint32_t aclPending = 0;      // outstanding requests of the batch
  bool aclRemoving = false;     // a rule download's removal pass
  // The binding (interface and direction) where the pass continues.
  ViprDnlink* aclCursorIf = nullptr;
  bool aclCursorIn = false;
  // The rule after which (binding downloads: at which) the pass goes on;
  // 0 when the binding is done.
  uint32_t aclCursorIndex = 0;
  uint32_t aclStartIndex = 0;         // the rule added, replaced, deleted or activated
  ose::SIGNAL* aclRequest = nullptr;  // the waiting management request (taken over)
  AclRule* aclNewRule = nullptr;      // owned: a modification's replacement
  uint32_t aclDownloadId = 0;         // 0 until the agent names it
  // The object of the finished operation: the list, or the lower layer's
  // ifIndex of the interface (bound, or removed) with the binding's
  // direction.
  Acl* aclDoneAcl = nullptr;
  uint32_t aclDoneIfIndex = 0;
  bool aclDoneIn = false;
  ose::PROCESS aclPushPid = 0;  // the user waiting for progress dots (0: none)
  bool aclPushStopped = false;  // the user interrupted: no more dots

  // An interface that goes is no cursor any more.
  void forgetIf(const ViprDnlink& intf) {
    if (aclCursorIf == &intf) aclCursorIf = nullptr;
  }
  // An operation that did not wait for a download leaves nothing behind.
  void forgetOp() {
    aclOp = kNone;
    aclDoneAcl = nullptr;
    aclDoneIfIndex = 0;
    aclDoneIn = false;
  }
};

}  // namespace strata
