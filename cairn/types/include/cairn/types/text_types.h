// The text value types: twelve type objects of one class,
// smdb_type_instance<std::string>, told apart by their names.
//
//   "text"           free single-line text
//   "text_or_NA"     text whose empty value reads "N/A"
//   "keyText"        row names: letters, digits and - _ . : @ /, never empty
//   "paddedKeyText"  key names whose byte form is blank-padded to 64 bytes
//   "snmpKeyText"    key names ordered shorter first (SNMP index order)
//   "mlText"         multi-line text kept exactly as entered
//   "bigText"        long text from a text area, line breaks removed
//   "crlfText"       multi-line text with its line breaks as \r and \n
//   "objectRule"     rule expressions, line breaks made blanks, with an
//                    editor button on web forms
//   "passwordText"   passwords (smdb_type_passwordText_instance, and
//                    smdb_type_confirmedPassword_instance, which the row
//                    engine asks the operator to confirm)
//   "hostIpRange"    text offering the host names of "Host_Table"
//
// Line breaks of single-line kinds are kept as the escapes \r and \n. A
// password is never printed: its text form, in show output, messages and
// logs alike, is the mask "********" (empty for no password); only the
// value itself and its saved and signal forms hold it, because SNMPv3 makes
// its keys from the password again whenever the configuration is loaded.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

template <>
class smdb_type_instance<std::string> : public smdb_type {
 public:
  enum class kind : uint8_t {
    text,
    text_or_NA,
    keyText,
    paddedKeyText,
    snmpKeyText,
    mlText,
    bigText,
    crlfText,
    objectRule,
    passwordText,
    hostIpRange,
  };

  // A name that is no text kind makes a "text".
  smdb_type_instance(const char* label, unsigned short size, unsigned short width, const char* name, bool chartable,
                     unsigned short align);

  // The empty text.
  static std::string minimum;

  static std::string& of(void* v) { return *static_cast<std::string*>(v); }
  static const std::string& of(const void* v) { return *static_cast<const std::string*>(v); }

  kind textKind() const { return kind_; }

  void construct_value(void* p) override;
  void copy_constructor(void* p, const void* src) override;
  void destroy_value(void* p) override;
  void reset_value(void* p) override { of(p).clear(); }
  void setMinimum(void* p) override;
  bool isExtended(const smdb_table&, unsigned int) override { return true; }

  // The text; "N/A" for an empty "text_or_NA"; the mask for a password.
  std::string toString(const void* v, const char* fmt) const override;
  // Escaped for a page; a multi-line text as a read-only text area; a
  // password as one "*" per character.
  std::string toHtmlString(const void* v, const char* fmt) const override;
  // The kind's character rules and line-break handling; false when the
  // text is refused (the value then unchanged).
  bool fromString(void* v, const std::string& text) override;
  // The characters up to the first zero byte, not copied; a "paddedKeyText"
  // shorter than 64 characters as an owned 64-byte copy, blank-filled.
  const smdb_bytes toBytes(const void* v) const override;
  // The bytes up to the first zero (for "paddedKeyText" up to the first
  // blank), parsed as fromString parses.
  bool fromBytes(void* v, const smdb_bytes& b) override;
  // The characters up to the first zero byte, not copied.
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override;
  // The bytes up to the first zero, stored unchecked.
  bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  // The characters and one zero byte, not copied.
  const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const override;
  smdb_signal_form signalForm() const override { return smdb_signal_form::text; }
  // The bytes up to the first zero, stored unchecked.
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  void copy(const void* src, void* dst) override;
  // "snmpKeyText": shorter first, then byte by byte; the others byte by
  // byte (unsigned), a prefix first.
  bool less(const void* a, const void* b) const override;
  // "keyText", "snmpKeyText" and passwords: exactly equal; the others equal
  // ignoring letter case.
  bool equal(const void* a, const void* b) const override;
  bool diff(const void*, const void*, double&) const override { return false; }
  bool multiply(const void*, float, double&) const override { return false; }
  const char* showCommand(bool&) override { return nullptr; }
  // "hostIpRange" for completion and help (actions 1 and 2): the host
  // names of "Host_Table" (its field 1), read in the environment of `it`.
  // The other kinds offer none.
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;
  // A text box of the type's width; text areas for the multi-line kinds;
  // for "objectRule" also its editor button; a password box that never
  // carries the password.
  void htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                   const char* value, const char* style) override;
  // Every text kind but "snmpKeyText" is equal to every text kind; the
  // "snmpKeyText" object is equal to all of them.
  bool operator==(const smdb_type& other) const override;

 private:
  bool isKey() const { return kind_ == kind::keyText || kind_ == kind::paddedKeyText || kind_ == kind::snmpKeyText; }
  // The stored form of an operator's text, or false when it is refused.
  bool parse(std::string_view text, std::string& out) const;
  void objectRuleControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                         const char* value, const char* style);
  // The stored form of `text`'s line breaks.
  std::string breakLines(std::string text, bool cr, bool lf) const;

  kind kind_;
};

extern smdb_type& smdb_type_confirmedPassword_instance;

}  // namespace cairn
