#include "duza/fastpath/ope_verbs.h"

#include <cstring>

#include "duza/fastpath/crc32.h"
#include "duza/fastpath/ope_context.h"

namespace ObjectPolicy {

void fpID::operator()(Context& context) {
  context.policyMatched = true;
  context.policyId = id;
  proceed(context);
}

void tunnel::operator()(Context& context) {
  context.tunnel = true;
  proceed(context);
}

void closeOptim::operator()(Context& context) {
  if (!context.keepalive) context.tunnel = true;
  proceed(context);
}

void cookiePersist::operator()(Context& context) {
  context.cookiePersistence = record.get();
  proceed(context);
}

void cookie::operator()(Context& context) {
  const Delineation* value = find();
  if (value->start != nullptr) {
    context.stickyHashValid = true;
    context.stickyHash = value->value;
  }
  proceed(context);
}

void query::operator()(Context& context) {
  const Delineation* value = find();
  if (value->start != nullptr) {
    context.stickyHash =
        duza::blockCRC32(static_cast<int32_t>(value->length), 0, reinterpret_cast<const uint8_t*>(value->start));
    context.stickyHashValid = true;
  }
  proceed(context);
}

bool LocationRewrite::qualifies(const Context& context) const {
  return context.responseCode >= 300 && context.responseCode <= 399 && location->start != nullptr &&
         message->start != nullptr && location->length >= match.size() &&
         std::memcmp(location->start, match.data(), match.size()) == 0;
}

void LocationRewrite::record(Context& context, uint32_t length) const {
  context.locationOffset = static_cast<uint16_t>(location->start - message->start);
  context.locationLength = static_cast<uint16_t>(length);
  context.locationRewrite = true;
}

void rewriteLocation::rewrite(Context& context) {
  if (!qualifies(context)) return;
  const char* after = location->start + match.size();
  const void* slash = std::memchr(after, '/', location->length - match.size());
  const char* end = slash != nullptr ? static_cast<const char*>(slash) : location->start + location->length;
  record(context, static_cast<uint32_t>(end - location->start));
}

void rewriteLocation::operator()(Context& context) {
  rewrite(context);
  proceed(context);
}

void rewriteLocationPort::rewrite(Context& context) {
  if (!qualifies(context) || location->length == match.size() || location->start[match.size()] != '/') return;
  record(context, static_cast<uint32_t>(match.size()));
}

void rewriteLocationPort::operator()(Context& context) {
  rewrite(context);
  proceed(context);
}

namespace {

// Cuts the field to begin at `offset` (its path).
bool cutToPath(Delineation& field, int32_t offset) {
  if (offset < 0) return false;
  field.start += offset;
  field.length -= static_cast<uint32_t>(offset);
  return true;
}

}  // namespace

bool LocationMatchAllPorts::operator()(Context* context) {
  if (field->start == nullptr) return false;
  return cutToPath(*field,
                   ObjectProcessing::locationPath(field->start, field->length, context->getLocationHost(), nullptr));
}

bool LocationMatchOnePortNeeded::operator()(Context* context) {
  const char* port = context->getLocationPort();
  if (field->start == nullptr || port == nullptr) return false;
  return cutToPath(*field,
                   ObjectProcessing::locationPath(field->start, field->length, context->getLocationHost(), port));
}

}  // namespace ObjectPolicy
