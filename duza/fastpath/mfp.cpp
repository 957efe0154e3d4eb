/*
 * Dispatches messages by type: setHandler fills a table slot, ignoring types out of range, and
 * viSendCb calls that slot's handler, or returns false without replying when it is empty.
 */
#include "duza/fastpath/mfp.h"

namespace duza {

void MFP::setHandler(uint32_t type, HandlerFn handler, void* target) {
  if (type < kTypes) entries_[type] = {handler, target};
}

bool MFP::Message::viSendCb(MFP* mfp, ReplyFn reply, uint32_t argument) {
  userContext = argument;
  HandlerFn handler = mfp->handler(type);
  if (handler == nullptr) return false;
  handler(mfp, mfp->target(type), this, reply);
  return true;
}

}  // namespace duza
