// The request- and response-transform tables: the checks of their header
// texts, the custom header stored as the policy compiler emits it, the
// services that use a transform, and the two status tables.

#include "strata/corral/corral_transforms.h"

#include <string_view>

#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The transform tables' messages.
constexpr uint8_t kInvalidCustomHeaderSyntax = 1, kInvalidCharInCustomHeader = 2;

// The line end as the compiler writes it: four printable characters.
constexpr std::string_view kEscapedCrlf = "\\r\\n";

// The null name of an unset index becomes the empty text, so updateString gets a real string to
// compare and store.
const char* text_of(const cairn::cairn_NamedIndex_t& value) { return value.name() ? value.name() : ""; }

// A header line that would end early: a control character, or the escaped
// line end followed by more than line ends. Either would put further header
// lines into every message the transform touches.
bool splits_header(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative, hence below
  // 0x20, and would be refused as a control character. A tab, 0x09, is refused.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  while (text.ends_with(kEscapedCrlf)) text.remove_suffix(kEscapedCrlf.size());
  // Line ends at the very end have been stripped, so one still found has text after it. `X-A:
  // 1\r\n` passes, while `X-A: 1\r\nX-B: 2` is caught at the first pair.
  return text.find(kEscapedCrlf) != std::string_view::npos;
}

// Every service that `uses` holds for is configured again; whether any of
// them had work to do.
template <class Uses>
bool reconfigure_users(Corral& corral, Uses&& uses) {
  // The result is gathered with |=, which calls configureEntity for each user even after one had
  // work. A short-circuiting || would leave later services with the old transform.
  bool work = false;
  corral_for_each_user(corral, uses,
                       [&](VirtServiceTableStruct& vs) { work |= corral.virtualServices->configureEntity(&vs); });
  return work;
}

// The custom header normalised; the answer shows what was stored.
template <class Table>
void update_custom_header(Table& table, std::string& stored, bool* differs) {
  // updateCrlfString may store a text that differs from the one given. The row's field is compared
  // afterwards and takes the stored form, so reader and record agree.
  updateCrlfString(stored, table.insertCustomHeader, differs);
  if (stored != table.insertCustomHeader) table.insertCustomHeader = stored;
}

}  // namespace

// ---------------------------------------------------------------------------
// The header checks

cairn::cairn_err CorralHeaderChecks::refuse(unsigned field, const char* text, uint8_t answerMessage) {
  // The event is the one given when the checker was made, so both tables share these checks and
  // still report under their own event. A message number of 0 adds no message to the answer.
  loadmod::genevent(failed_, text);
  if (answerMessage) table_.message(answerMessage);
  table_.flagField(field);
  return cairn::CAIRN_INVALID_FIELD;
}

// Checks run from cheap to detailed and stop at the first failure. An empty text is accepted,
// which is how a stored header is cleared. For `X-Via: a` the colon is at 5, so the first five
// characters are checked as the name.
cairn::cairn_err CorralHeaderChecks::customHeader(unsigned field, const std::string& text) {
  if (text.size() > kMaxCustomHeader) return refuse(field, "custom header too long");
  if (text.empty()) return cairn::CAIRN_SUCCESS;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return refuse(field, "no ':' in custom header", kInvalidCustomHeaderSyntax);
  char bad = 0;
  if (!httpHeaderNameIsValid(text.data(), colon, &bad)) {
    corral_.LOGEVT(7, "Invalid character %c in Custom Header Name", bad);
    return refuse(field, "custom header has invalid character", kInvalidCharInCustomHeader);
  }
  // The name check ends at the colon, so this is what looks at the value. It runs over the whole
  // text and refuses control characters as well as escaped line ends.
  if (splits_header(text)) return refuse(field, "custom header holds a line break");
  return cairn::CAIRN_SUCCESS;
}

// Shared by the header-name fields, with the caller's texts for the event. A null `empty` means
// the field may be empty, and the refusal for an empty name is then skipped.
cairn::cairn_err CorralHeaderChecks::headerName(unsigned field, const std::string& name, const char* label,
                                                const char* tooLong, const char* empty, const char* invalid) {
  if (name.size() > kMaxHeaderName) return refuse(field, tooLong);
  if (name.empty() && empty) return refuse(field, empty);
  char bad = 0;
  if (!httpHeaderNameIsValid(name.data(), name.size(), &bad)) {
    corral_.LOGEVT(7, "Invalid character %c in %s", bad, label);
    return refuse(field, invalid);
  }
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The users of a transform

bool Corral::vsUsesReqTransform(const VirtServiceTableStruct& vs, const std::string& transform) const {
  // A service lists its request transforms itself, so an exact match of names is enough.
  for (const std::string& listed : vs.reqTransforms)
    if (listed == transform) return true;
  return false;
}

// A service does not list response transforms: they are reached through its request policies, the
// service group each names, and that group's ptList. A policy or group that does not exist is
// passed over. Layer 4 types do not go through policies here and so use none.
bool Corral::vsUsesRespTransform(const VirtServiceTableStruct& vs, const std::string& transform) const {
  if (vsIsLayer4(vs.appServiceType) || !serviceGroups) return false;
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    const ServiceGroupTableStruct* group = qp ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (group && findNameInList(transform.c_str(), group->ptList)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The request-transform table

RequestTransformTableTable::RequestTransformTableTable(Corral& corral)
    : RequestTransformTableBaseTable(corral.l_agent()),
      entities(&corral, this, kKindRequestTransform),
      corral_(corral) {
  // The table makes itself reachable through the Corral, and the status table looks it up there.
  // The destructor sets the pointer back to null, so users of it have to test it first.
  corral_.requestTransforms = this;
}

RequestTransformTableTable::~RequestTransformTableTable() { corral_.requestTransforms = nullptr; }

// The record is returned as a raw pointer and is not yet in `entities`. The name must not be null,
// as it is assigned to a string.
ReqTransformTableStruct* RequestTransformTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new ReqTransformTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

// Looks at the fields present in the row and nothing else, so the stored record is not needed. The
// first refusal ends the check, and so one faulty field is reported at a time.
cairn::cairn_err RequestTransformTableTable::checkEntity(ReqTransformTableStruct*, bool) {
  CorralHeaderChecks check(*this, corral_, &corral_evt_qt_config_failed);
  if (isPresent(insertCustomHeader_fx))
    if (cairn::cairn_err rc = check.customHeader(insertCustomHeader_fx, insertCustomHeader)) return rc;
  if (isPresent(sslCipherHeaderName_fx))
    if (cairn::cairn_err rc = check.headerName(
            sslCipherHeaderName_fx, sslCipherHeaderName, "SSL Cipher Header Name", "SSL cipher header name too long",
            "SSL cipher header cannot be empty string", "SSL Cipher header has invalid character"))
      return rc;
  if (isPresent(srcIPHeaderName_fx))
    if (cairn::cairn_err rc = check.headerName(
            srcIPHeaderName_fx, srcIPHeaderName, "Src IP Header Name", "source IP header name too long",
            "source IP header cannot be empty string", "source IP header has invalid character"))
      return rc;
  // The null text lets an empty name through the emptiness test: an empty delete header means that
  // none is deleted, whereas the cipher and source IP headers must have a name.
  if (isPresent(deleteHeader_fx))
    return check.headerName(deleteHeader_fx, deleteHeader, "Delete Header Name", "delete header too long", nullptr,
                            "delete header has invalid character");
  return cairn::CAIRN_SUCCESS;
}

// Copies the present fields into the record and notes whether one of them really changed. The
// values are taken as they are, so checkEntity has to come first. `changed` may be null if the
// caller does not need the answer.
cairn::cairn_err RequestTransformTableTable::updateEntity(ReqTransformTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(objectRule_fx)) updateString(record->objectRule, text_of(objectRule), &differs);
  if (isPresent(insertCustomHeader_fx)) update_custom_header(*this, record->customHeader, &differs);
  if (isPresent(insertSSLCipher_fx)) differs |= updateField(record->insertSslCipher, insertSSLCipher);
  if (isPresent(sslCipherHeaderName_fx)) updateString(record->sslCipherHeader, sslCipherHeaderName, &differs);
  if (isPresent(insertSrcIP_fx)) differs |= updateField(record->insertSrcIp, insertSrcIP);
  if (isPresent(srcIPHeaderName_fx)) updateString(record->srcIpHeader, srcIPHeaderName, &differs);
  if (isPresent(deleteHeader_fx)) updateString(record->deleteHeader, deleteHeader, &differs);
  // The flag is added on a change and not cleared without one, so an earlier change not yet dealt
  // with stays marked.
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// A transform has no acknowledgements of its own: it counts as waiting while a service that uses
// it waits. A null name is taken as the empty one.
bool RequestTransformTableTable::checkForEntityAcksPending(const char* text) {
  const std::string transform = text ? text : "";
  return corral_users_have_acks_pending(corral_,
                                        [&](const auto& vs) { return corral_.vsUsesReqTransform(vs, transform); });
}

// A transform reaches the data path through its services, so configuring it means configuring each
// service that lists it. With no users nothing is done and the answer is false.
bool RequestTransformTableTable::configureEntity(ReqTransformTableStruct* record) {
  return reconfigure_users(corral_, [&](const auto& vs) { return corral_.vsUsesReqTransform(vs, record->name); });
}

// ---------------------------------------------------------------------------
// The response-transform table

ResponseTransformTableTable::ResponseTransformTableTable(Corral& corral)
    : ResponseTransformTableBaseTable(corral.l_agent()),
      entities(&corral, this, kKindResponseTransform),
      corral_(corral) {
  // Set for the table's lifetime. The status table of the response transforms answers with no
  // entry while this is null.
  corral_.responseTransforms = this;
}

ResponseTransformTableTable::~ResponseTransformTableTable() { corral_.responseTransforms = nullptr; }

RespTransformTableStruct* ResponseTransformTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new RespTransformTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

// The same header checks as for request transforms, but reported under the response table's event.
cairn::cairn_err ResponseTransformTableTable::checkEntity(RespTransformTableStruct*, bool) {
  CorralHeaderChecks check(*this, corral_, &corral_evt_pt_config_failed);
  if (isPresent(insertCustomHeader_fx))
    if (cairn::cairn_err rc = check.customHeader(insertCustomHeader_fx, insertCustomHeader)) return rc;
  if (isPresent(deleteHeader_fx))
    return check.headerName(deleteHeader_fx, deleteHeader, "Delete Header Name", "delete header too long", nullptr,
                            "delete header has invalid character");
  return cairn::CAIRN_SUCCESS;
}

// Works like the request table's update: present fields are stored, differences gathered, and the
// record marked if there was one. The custom header is put into its stored form in the row as
// well.
cairn::cairn_err ResponseTransformTableTable::updateEntity(RespTransformTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(objectRule_fx)) updateString(record->objectRule, text_of(objectRule), &differs);
  if (isPresent(rewriteRedirect_fx)) differs |= updateField(record->rewriteRedirect, rewriteRedirect);
  if (isPresent(rewritePort_fx)) differs |= updateField(record->rewritePort, rewritePort);
  if (isPresent(insertCustomHeader_fx)) update_custom_header(*this, record->customHeader, &differs);
  if (isPresent(deleteHeader_fx)) updateString(record->deleteHeader, deleteHeader, &differs);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// The users are found through policies and service groups, so a service can be waited for although
// it does not name the transform itself.
bool ResponseTransformTableTable::checkForEntityAcksPending(const char* text) {
  const std::string transform = text ? text : "";
  return corral_users_have_acks_pending(corral_,
                                        [&](const auto& vs) { return corral_.vsUsesRespTransform(vs, transform); });
}

// Reconfigures the services whose policies lead to a group with this transform. A group that no
// service's policy names brings no work.
bool ResponseTransformTableTable::configureEntity(RespTransformTableStruct* record) {
  return reconfigure_users(corral_, [&](const auto& vs) { return corral_.vsUsesRespTransform(vs, record->name); });
}

// ---------------------------------------------------------------------------
// The status tables

template <>
cairn::cairn_err QT_operTable::get_imp() {
  // The row's index is the key of the record, so the status is worked out afresh on each read and
  // is not stored.
  const ReqTransformTableStruct* record =
      corral_.requestTransforms ? corral_.requestTransforms->entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!record) return cairn::CAIRN_NO_ENTRY;
  // The search ends with the first active service that lists the transform. A listing by an
  // inactive service does not count.
  bool inUse = false;
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs && !inUse;
       vs = corral_.findNextVirtService(vs->index))
    inUse = (vs->flags & kEntityActive) && corral_.vsUsesReqTransform(*vs, record->name);
  // Up needs all three: the object rule exists, the compiler did not reject it, and an active
  // service uses the transform. A rule that compiled but is used nowhere reads 0.
  const bool active =
      corral_.objectRuleExists(record->objectRule) && !(record->compileState & kCompileRejected) && inUse;
  set_operStatus(active ? 1 : 0);
  return cairn::CAIRN_SUCCESS;
}

template <>
cairn::cairn_err PT_operTable::get_imp() {
  const RespTransformTableStruct* record =
      corral_.responseTransforms ? corral_.responseTransforms->entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!record) return cairn::CAIRN_NO_ENTRY;
  bool inUse = false;
  // Use is judged here by active service groups that list the transform, not by walking the
  // services as vsUsesRespTransform does. Without the group table the transform is not in use and
  // reads 0.
  if (corral_.serviceGroups)
    for (const auto& [index, group] : corral_.serviceGroups->entities.records())
      inUse |= (group->flags & kEntityActive) && findNameInList(record->name.c_str(), group->ptList);
  const bool active =
      corral_.objectRuleExists(record->objectRule) && !(record->compileState & kCompileRejected) && inUse;
  set_operStatus(active ? 1 : 0);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
