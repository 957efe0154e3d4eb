#include "duza/fastpath/ope_policy_programs.h"

#include "duza/fastpath/ope_context.h"

namespace ObjectPolicy {

using ObjectProcessing::kContentLength;
using ObjectProcessing::kNoBody;
using ObjectProcessing::kTransferCoded;
using ObjectProcessing::kUntilClose;

namespace {

constexpr uint32_t kVersion11 = 3;
constexpr uint32_t kVersion10 = 2;
constexpr uint32_t kVersionOther = 1;
constexpr uint32_t kConnectionClose = 1u << 0;
constexpr uint32_t kConnectionKeepAlive = 1u << 1;
constexpr uint32_t kMethodHead = 1u << 2;
// OPTIONS, GET, HEAD, PUT, DELETE, TRACE: a second copy of one does what
// the first did.
constexpr uint32_t kIdempotentMethods = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 6;

bool present(const Delineation* field) { return field->start != nullptr; }

// Offsets of the message are kept to 16 bits.
uint16_t offset(const char* at, const duza::Extraction& x) { return static_cast<uint16_t>(at - x.RxData.start); }

void copyText(Delineation& to, const Delineation& from) {
  to.start = from.start;
  to.length = from.length;
  to.end = from.start + from.length;
}

}  // namespace

uint32_t httpVersion(const Delineation* version) {
  if (version->start == nullptr || version->length != 8) return kVersionOther;
  if (version->start[7] == '1') return kVersion11;
  if (version->start[7] == '0') return kVersion10;
  return kVersionOther;
}

MessageProgram::MessageProgram(duza::Extraction& x, std::unique_ptr<Policy> rules)
    : transferEncoding(&x.TRANSFER_ENCODING),
      contentLengthField(&x.CONTENT_LENGTH),
      expect(&x.EXPECT),
      range(&x.RANGE),
      connection(&x.CONNECTION),
      keepAliveField(&x.KEEP_ALIVE),
      version(&x.HTTP_VERSION),
      extraction(&x),
      policy(std::move(rules)) {}

bool MessageProgram::keepAlive(uint32_t versionCode) const {
  bool keep = versionCode == kVersion11;
  if (present(keepAliveField)) keep = true;
  if (present(connection) && (connection->value & kConnectionClose) != 0) keep = false;
  if (present(connection) && (connection->value & kConnectionKeepAlive) != 0) keep = true;
  return keep;
}

void MessageProgram::connectionAndEnd(Context* context) const {
  duza::Extraction& x = *extraction;
  const uint32_t count = x.connectionCount;
  context->connectionHeader = count != 0;
  context->multipleConnectionHeaders = count > 1;
  if (count != 0) {
    context->connectionOffset = offset(connection->line, x);
    context->connectionLength = static_cast<uint16_t>(connection->lineLength);
  }
  // A request without headers (no version) ends with its request line.
  const char* end = x.headers.end != nullptr ? x.headers.end : x.RxData.end;
  context->headersEnd = offset(end, x);
  x.EoH.start = x.EoH.line = end;
  x.EoH.end = end + 1;
  x.EoH.length = 1;
}

void MessageProgram::contentLength(Context* context) const {
  context->contentLengthPresent = present(contentLengthField);
  if (context->contentLengthPresent) context->contentLength = contentLengthField->value;
}

void MessageProgram::runRules(Context* context) const {
  for (const Policy* rule = policy.get(); rule != nullptr; rule = rule->next.get()) {
    if ((*rule->predicate)(context)) {
      (*rule->verb)(*context);
      return;
    }
  }
}

ForwardingProgram::ForwardingProgram(duza::Extraction& x, std::unique_ptr<Policy> rules)
    : MessageProgram(x, std::move(rules)), method(&x.METHOD) {}

void ForwardingProgram::prologue(Context* context) const {
  duza::Extraction& x = *extraction;
  context->policyMatched = false;
  context->dontRetry = false;
  context->tunnel = false;
  context->stickyHashValid = false;
  contentLength(context);
  if (context->contentLengthPresent && context->contentLength > receiveLimit) context->dontRetry = true;
  const uint32_t code = httpVersion(version);
  context->httpVersion = code;
  context->version11 = code == kVersion11;
  if (code == kVersionOther) context->tunnel = true;
  context->keepalive = keepAlive(code);
  if (present(expect) || present(range)) context->tunnel = true;
  context->headRequest = present(method) && (method->value & kMethodHead) != 0;
  context->idempotent = present(method) && (method->value & kIdempotentMethods) != 0;
  connectionAndEnd(context);
  determineMsgLen(context);
  copyText(x.HOST, present(&x.URI_HOST) ? x.URI_HOST : x.HOST_HEADER);
  if (present(&x.URI_PORT) || present(&x.HOST_HEADER_PORT)) {
    const Delineation& from = present(&x.URI_PORT) ? x.URI_PORT : x.HOST_HEADER_PORT;
    copyText(x.PORT, from);
    x.PORT.value = from.value;
  } else {
    // No port named: the one the client connected to.
    x.PORT.start = x.PORT.end = x.URI.start;
    x.PORT.length = 0;
    x.PORT.value = context->localPort & 0xFFFF;
  }
  if (context->msgLenEnum == kTransferCoded || context->msgLenEnum == kUntilClose) context->dontRetry = true;
}

void ForwardingProgram::determineMsgLen(Context* context) const {
  if (present(transferEncoding) && transferEncoding->value != 0) {
    context->msgLenEnum = kTransferCoded;
  } else {
    context->msgLenEnum = context->contentLengthPresent ? kContentLength : kNoBody;
  }
}

void ForwardingProgram::operator()(Context* context) {
  prologue(context);
  runRules(context);
}

ResponseProgram::ResponseProgram(duza::Extraction& x, std::unique_ptr<Policy> rules)
    : MessageProgram(x, std::move(rules)), upgrade(&x.UPGRADE), status(&x.RESPONSE_CODE) {}

void ResponseProgram::determineMsgLen(Context* context) const {
  const uint16_t code = context->responseCode;
  if ((code >= 100 && code <= 199) || code == 204 || code == 304) {
    context->msgLenEnum = kNoBody;
  } else if (present(transferEncoding) && transferEncoding->value != 0) {
    context->msgLenEnum = kTransferCoded;
  } else {
    context->msgLenEnum = context->contentLengthPresent ? kContentLength : kUntilClose;
  }
}

void ResponseProgram::operator()(Context* context) {
  context->locationRewrite = false;
  context->tunnel = false;
  contentLength(context);
  const uint32_t code = httpVersion(version);
  context->httpVersion = code;
  context->version11 = code == kVersion11;
  context->responseCode = present(status) ? static_cast<uint16_t>(status->value) : 0;
  if (context->responseCode == 100) context->tunnel = true;
  const bool keep = keepAlive(code);
  if (present(range)) context->tunnel = true;
  if (present(upgrade) && context->responseCode == 101) context->tunnel = true;
  context->keepalive = keep;
  connectionAndEnd(context);
  determineMsgLen(context);
  runRules(context);
}

}  // namespace ObjectPolicy
