// The iterator's questions, confirmations and messages: the environment's
// question list seen through the iterator, message templates, error texts,
// error translation and the password confirmation.

#include <cctype>
#include <cstring>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

const char kExportPasswordQuestion[] = "Enter password to encrypt/decrypt private data";

}  // namespace

bool smdb_iterator::isInteractive() const { return env_ && env_->interactive; }
bool smdb_iterator::isAborted() const { return env_ && env_->isAborted(); }

bool smdb_iterator::validMessage(unsigned number) const {
  return number >= 1 && number <= table_.nMessages() && table_.props->messages && table_.props->messages[number - 1];
}

std::string smdb_iterator::messageText(unsigned number) const {
  return formatMessage(table_.props->messages[number - 1]);
}

bool smdb_iterator::ask(const std::string& text, std::string& answer, bool yesno, bool echo, uint16_t cmpLength) {
  return isInteractive() && env_->ask(text, answer, yesno, echo, cmpLength, 0, 0);
}

bool smdb_iterator::ask(unsigned message, std::string& answer, bool yesno, bool echo, uint16_t cmpLength) {
  return validMessage(message) && ask(messageText(message), answer, yesno, echo, cmpLength);
}

bool smdb_iterator::unask(const std::string& text, uint16_t cmpLength) {
  return isInteractive() && env_->unask(text, cmpLength, 0, 0);
}

bool smdb_iterator::unask(unsigned message, uint16_t cmpLength) {
  return validMessage(message) && unask(messageText(message), cmpLength);
}

bool smdb_iterator::confirm(const std::string& text) { return !isInteractive() || env_->confirm(text, 0, 0); }

bool smdb_iterator::confirm(unsigned message) {
  return !isInteractive() || !validMessage(message) || confirm(messageText(message));
}

bool smdb_iterator::find(const std::string& text) { return isInteractive() && env_->find(text, 0, 0); }

bool smdb_iterator::find(unsigned message) { return validMessage(message) && find(messageText(message)); }

bool smdb_iterator::reject(const std::string& text, const std::string& reason) {
  return isInteractive() && env_->reject(text, reason, 0, 0);
}

bool smdb_iterator::reject(unsigned message, unsigned reasonMessage) {
  return validMessage(message) && validMessage(reasonMessage) &&
         reject(messageText(message), messageText(reasonMessage));
}

bool smdb_iterator::pushing() const { return env_ && env_->pushing(); }

void smdb_iterator::donepush() {
  if (env_) env_->donepush();
}

std::string smdb_iterator::getpushmsg() const { return env_ ? env_->pushText : std::string(); }

void smdb_iterator::pushmsg(const std::string& text, unsigned long word1, unsigned long word2, bool flag) {
  if (env_) env_->pushmsg(text, word1, word2, flag);
}

std::string smdb_iterator::username() const { return env_ ? env_->user : std::string(); }
std::string smdb_iterator::application() const { return env_ ? env_->application : std::string(); }
std::string smdb_iterator::auth_method() const { return env_ ? env_->authMethod : std::string(); }

bool smdb_iterator::getExportPassword(std::string& answer) {
  return env_ && env_->externalizing && env_->ask(kExportPasswordQuestion, answer, false, false, 0, 0, 0);
}

bool smdb_iterator::rejectExportPassword(const std::string& reason) {
  return env_ && env_->externalizing && env_->reject(kExportPasswordQuestion, reason, 0, 0);
}

bool smdb_iterator::setMessage(unsigned number) {
  if (!validMessage(number)) return false;
  message_ = messageText(number);
  return true;
}

void smdb_iterator::setOwnerRequiredMessage() {
  if (message_.empty() && validMessage(1) && *table_.props->messages[0]) message_ = messageText(1);
}

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// The field a "$" at `at` names, by its index ("$3") or by its schema name
// ("$subscriberName", as the schema documents write them); *end is past the
// reference. False when the "$" names no field and stays as text.
bool smdb_iterator::fieldReference(const char* at, unsigned* fx, const char** end) const {
  const unsigned count = table_.nFields() + table_.nDeprecatedFields();
  const char* p = at + 1;
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    for (*fx = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p) *fx = *fx * 10 + unsigned(*p - '0');
    *end = p;
    return true;
  }
  while (name_char(*p)) ++p;
  const std::string name(at + 1, p);
  for (*fx = 0; !name.empty() && *fx < count; ++*fx) {
    if (name == table_.getFieldName(*fx)) {
      *end = p;
      return true;
    }
  }
  return false;
}

std::string smdb_iterator::formatMessage(const char* templ) const {
  if (!templ) return "";
  std::string out;
  for (const char* at = templ; *at; ++at) {
    if (*at == '\\' && at[1] == '$') {
      out += '$';
      ++at;
      continue;
    }
    unsigned fx = 0;
    const char* end = nullptr;
    if (*at != '$' || !fieldReference(at, &fx, &end)) {
      out += *at;
      continue;
    }
    const bool present = fx < table_.nFields() + table_.nDeprecatedFields() && row_->haveField(fx);
    out += present ? row_->toString(fx) : "\"N/A\"";
    at = end - 1;
  }
  if (out.find('\n') != std::string::npos && out[0] != '\n') out.insert(0, "\n");
  return out;
}

const std::string& smdb_iterator::getErrorText(bool useDescription) {
  if (!message_.empty()) return message_;
  if (result_ == CAIRN_SUCCESS) {
    message_.clear();
  } else if (result_ == CAIRN_INVALID_FIELD) {
    const unsigned f = invalidField_;
    if (f < table_.nFields()) {
      const std::string name =
          std::string("\"") + (useDescription ? table_.getFieldDescription(f) : table_.getFieldDisplayName(f)) + "\"";
      message_ = row_->haveField(f) ? "failed to set field " + name + " to \"" + row_->toString(f) + "\""
                                    : name + " is a required field";
    }
  } else {
    message_ = smdb_error::text(result_);
  }
  return message_;
}

namespace {

// The key or value field of `table` whose schema name is `name`; false when
// none is.
bool field_named(const smdb_table& table, const char* name, unsigned& fx) {
  for (fx = 0; fx < table.nFields(); ++fx)
    if (std::strcmp(table.getFieldName(fx), name) == 0) return true;
  return false;
}

}  // namespace

cairn_err smdb_iterator::translateError(const smdb_iterator& other, const char* const* map) {
  if (other.result_ != CAIRN_INVALID_FIELD) return result_ = other.result_;
  const char* name = other.table_.getFieldName(other.invalidField_);
  for (const char* const* pair = map; pair && pair[0]; pair += 2) {
    if (std::strcmp(pair[0], name) == 0) {
      name = pair[1];
      break;
    }
  }
  unsigned fx;
  if (!name || !field_named(table_, name, fx)) return result_ = CAIRN_CMD_FAILED;
  setInvalidField(fx);
  return result_;
}

cairn_err smdb_iterator::missingValue() {
  for (unsigned fx = 0; fx < table_.nFields(); ++fx) {
    if (!row_->haveField(fx) && (table_.fieldIsKey(fx) || table_.fieldIsRequired(fx))) {
      setInvalidField(fx);
      break;
    }
  }
  return result_;
}

bool smdb_iterator::confirmPassword() {
  if (!env_ || !env_->interactive || env_->externalizing || !confirmedPasswordType) return false;
  for (unsigned fx = 0; fx < table_.nFields(); ++fx) {
    if (!row_->haveField(fx) || table_.getFieldType(fx) != confirmedPasswordType) continue;
    std::string answer;
    if (!ask(std::string("Please confirm the ") + table_.getFieldDisplayName(fx), answer, false, false, 0)) {
      result_ = CAIRN_CONFIRM_NEEDED;
      return true;
    }
    smdb_type* type = table_.getFieldType(fx);
    smdb_type_auto_ptr confirmed(*type);
    if (!type->fromString(confirmed.get(), answer) || !type->equal(confirmed.get(), row_->value(fx))) {
      setInvalidField(fx);
      message_ = "Confirmed value didn't match. Please try again.";
      return true;
    }
  }
  return false;
}

}  // namespace cairn
