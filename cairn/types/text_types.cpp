// The text value types.

#include "cairn/types/text_types.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cairn/util/token.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

using text_type = smdb_type_instance<std::string>;
using kind = text_type::kind;

namespace {

struct kind_name {
  const char* name;
  kind k;
};

const kind_name kindNames[] = {
    {"text", kind::text},
    {"text_or_NA", kind::text_or_NA},
    {"keyText", kind::keyText},
    {"paddedKeyText", kind::paddedKeyText},
    {"snmpKeyText", kind::snmpKeyText},
    {"mlText", kind::mlText},
    {"bigText", kind::bigText},
    {"crlfText", kind::crlfText},
    {"objectRule", kind::objectRule},
    {"passwordText", kind::passwordText},
    {"hostIpRange", kind::hostIpRange},
};

// The kind a type name stands for; false when it is none.
bool kindOf(const char* name, kind& k) {
  for (const kind_name& e : kindNames) {
    if (std::strcmp(e.name, name) == 0) {
      k = e.k;
      return true;
    }
  }
  return false;
}

// The byte form of a padded key holds at least this many bytes.
constexpr size_t paddedKeyBytes = 64;

// What a password prints as, whatever its text.
const char passwordMask[] = "********";

bool isKeyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-_.:@/", c));
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A text made of one "*" or "-" repeated: what a masked password looks like.
bool looksMasked(std::string_view t) {
  return (t[0] == '*' || t[0] == '-') && t.find_first_not_of(t[0]) == std::string_view::npos;
}

// The characters of a value up to its first zero byte.
size_t textLength(const std::string& s) { return std::strlen(s.c_str()); }

// The bytes of an encoded text up to the first zero.
std::string_view untilZero(const smdb_bytes& b) {
  const char* p = reinterpret_cast<const char*>(b.data);
  const void* zero = b.length ? std::memchr(p, 0, b.length) : nullptr;
  return std::string_view(p, zero ? size_t(static_cast<const char*>(zero) - p) : b.length);
}

}  // namespace

std::string text_type::minimum;

text_type::smdb_type_instance(const char* label, unsigned short size, unsigned short width, const char* name,
                              bool chartable, unsigned short align)
    : smdb_type(label, size, width, name, chartable, align), kind_(kind::text) {
  kindOf(this->name(), kind_);
}

void text_type::construct_value(void* p) {
  if (p) new (p) std::string();
}

void text_type::copy_constructor(void* p, const void* src) {
  if (p) new (p) std::string(of(src));
}

void text_type::destroy_value(void* p) { of(p).~basic_string(); }

void text_type::setMinimum(void* p) { of(p) = minimum; }

void text_type::copy(const void* src, void* dst) { of(dst) = of(src); }

std::string text_type::toString(const void* v, const char*) const {
  const std::string& t = of(v);
  if (kind_ == kind::passwordText) return t.empty() ? std::string() : passwordMask;
  if (kind_ == kind::text_or_NA && t.empty()) return "N/A";
  return t;
}

std::string text_type::toHtmlString(const void* v, const char*) const {
  const std::string& t = of(v);
  if (kind_ == kind::text_or_NA && t.empty()) return "N/A";
  if (kind_ == kind::passwordText) return std::string(t.size(), '*');
  const bool multiLine = MLText::containsCRLF(t.c_str());
  if (kind_ != kind::mlText && !multiLine) return htmlEscape(t);
  std::ostringstream os;
  if (kind_ == kind::mlText)
    MLText::TextArea(os, t.c_str(), 10, multiLine ? 70 : 35, true);
  else
    MLText::TextAreaAutoHelper(os, t.c_str(), true, 10, false, 79, true);
  return os.str();
}

bool text_type::fromString(void* v, const std::string& text) { return parse(text, of(v)); }

bool text_type::parse(std::string_view t, std::string& out) const {
  if (isKey()) {
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return isKeyChar(static_cast<unsigned char>(c)); }))
      return false;
    out = t;
    return true;
  }
  if (t.empty()) {
    out.clear();
    return true;
  }
  bool cr = false, lf = false;
  for (unsigned char c : t) {
    cr = cr || c == '\r';
    lf = lf || c == '\n';
    if (isControl(c) && c != '\r' && c != '\n') return false;
  }
  if (kind_ == kind::passwordText && looksMasked(t)) return false;
  out = breakLines(std::string(t), cr, lf);
  return true;
}

std::string text_type::breakLines(std::string t, bool cr, bool lf) const {
  if (!cr && !lf) return t;
  switch (kind_) {
    case kind::mlText: return t;
    case kind::bigText: return searchReplace(searchReplace(std::move(t), '\r', ""), '\n', "");
    case kind::objectRule:
      if (cr && lf) return searchReplace(searchReplace(std::move(t), '\r', ""), '\n', " ");
      return searchReplace(std::move(t), cr ? '\r' : '\n', " ");
    default:
      if (cr && lf) return searchReplace(searchReplace(std::move(t), '\r', "\\r"), '\n', "\\n");
      return searchReplace(std::move(t), cr ? '\r' : '\n', "\\r\\n");
  }
}

const smdb_bytes text_type::toBytes(const void* v) const {
  const std::string& t = of(v);
  const size_t n = textLength(t);
  const auto* chars = reinterpret_cast<const unsigned char*>(t.data());
  if (kind_ != kind::paddedKeyText || n >= paddedKeyBytes) return smdb_bytes(chars, int(n), false);
  unsigned char padded[paddedKeyBytes];
  std::memcpy(padded, chars, n);
  std::memset(padded + n, ' ', paddedKeyBytes - n);
  return smdb_bytes(padded, int(paddedKeyBytes), true);
}

bool text_type::fromBytes(void* v, const smdb_bytes& b) {
  std::string_view t = untilZero(b);
  if (kind_ == kind::paddedKeyText) t = t.substr(0, t.find(' '));
  return parse(t, of(v));
}

const smdb_bytes text_type::toCDB(const void* v, const smdb_iterator&) const {
  const std::string& t = of(v);
  return smdb_bytes(reinterpret_cast<const unsigned char*>(t.data()), int(textLength(t)), false);
}

bool text_type::fromCDB(void* v, const smdb_bytes& b, const smdb_iterator&) {
  of(v) = untilZero(b);
  return true;
}

const smdb_bytes text_type::toSignal(const void* v, const smdb_iterator&) const {
  const std::string& t = of(v);
  return smdb_bytes(reinterpret_cast<const unsigned char*>(t.c_str()), int(textLength(t) + 1), false);
}

bool text_type::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) { return fromCDB(v, b, it); }

bool text_type::less(const void* a, const void* b) const {
  const std::string& x = of(a);
  const std::string& y = of(b);
  if (kind_ == kind::snmpKeyText && x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

bool text_type::equal(const void* a, const void* b) const {
  const std::string& x = of(a);
  const std::string& y = of(b);
  if (kind_ == kind::keyText || kind_ == kind::snmpKeyText || kind_ == kind::passwordText) return x == y;
  return x.size() == y.size() && cmp_nocase(x, y) == 0;
}

bool text_type::haveChoices(const std::string&, std::vector<std::string>& choices, std::vector<std::string>& helps,
                            const smdb_iterator* it, const unsigned int&, token::action action) const {
  if (kind_ != kind::hostIpRange || (action != token::completion && action != token::help) || !it) return false;
  smdb_table* hosts = smdb_table::lookupTableByName("Host_Table");
  if (!hosts) return false;
  choices.clear();
  helps.clear();
  const refp<smdb_iterator> rows(hosts->makeIterator(it->env()));
  while (rows && rows->next()) {
    choices.push_back(rows->row().toString(1));
    helps.emplace_back();
  }
  return !choices.empty();
}

void text_type::htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                            const char* value, const char* style) {
  const std::string width = std::to_string(this->width());
  switch (kind_) {
    case kind::hostIpRange: smdb_type::htmlControl(fx, it, os, name, value, style); return;
    case kind::mlText: MLText::AddInputTextArea(os, name, value, "10", "70", style, DEFAULT); return;
    case kind::bigText:
    case kind::crlfText: MLText::AddInputTextArea(os, name, value, "5", "35", style, DEFAULT); return;
    case kind::objectRule: objectRuleControl(fx, it, os, name, value, style); return;
    case kind::passwordText: {
      // Only a read-only form shows that there is a password, as its mask.
      const bool readOnly = value && style && std::strcmp(style, STYLE_DISABLED) == 0;
      const std::string shown = readOnly ? std::string(std::strlen(value), '*') : std::string();
      HtmlForm::AddInput(os, "password", name, readOnly ? shown.c_str() : DEFAULT, width.c_str(), "0", false, false,
                         style);
      return;
    }
    default:
      HtmlForm::AddInput(os, "text", name, value, this->width() ? width.c_str() : DEFAULT, DEFAULT, false, false,
                         style);
  }
}

// The rule's text area and, beside it, the button that opens the page's
// rule editor (popObjRule) on the text area, titled with the field's
// header.
void text_type::objectRuleControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                                  const char* value, const char* style) {
  const std::string id = HtmlForm::newElementId("f");
  const std::string onClick = "popObjRule('" + id + "','" + (it ? it->table().getFieldHeader(fx) : "") + "')";
  auto openCell = [&os] {
    os << "<TD";
    HtmlForm::writeAttribute(os, "bgcolor", COLOR_WHITE);
    os << '>';
  };
  os << "<TABLE";
  for (const char* attribute : {"border", "cellspacing", "cellpadding"}) HtmlForm::writeAttribute(os, attribute, "0");
  os << ">\n<TR";
  HtmlForm::writeAttribute(os, "valign", "middle");
  os << '>';
  openCell();
  MLText::AddInputTextArea(os, name, value, "10", "70", style, id.c_str());
  os << "</TD>\n";
  openCell();
  os << HTML_NBSP << "</TD>\n";
  openCell();
  HtmlForm::AddInput(os, "button", DEFAULT, "Editor", DEFAULT, DEFAULT, false, false, style, DEFAULT, DEFAULT,
                     onClick.c_str());
  os << "</TD>\n</TR>\n</TABLE>\n";
}

bool text_type::operator==(const smdb_type& other) const {
  kind k;
  return smdb_type::operator==(other) || (kindOf(other.name(), k) && k != kind::snmpKeyText);
}

namespace {

// A text value is a std::string: the type's size and alignment are a
// string's.
constexpr unsigned short textSize = sizeof(std::string);
constexpr unsigned short textAlign = alignof(std::string);

text_type text("text", textSize, 20, nullptr, false, textAlign);
text_type text_or_NA("text_or_NA", textSize, 20, nullptr, false, textAlign);
text_type keyText("keyText", textSize, 20, nullptr, false, textAlign);
text_type paddedKeyText("paddedKeyText", textSize, 20, nullptr, false, textAlign);
text_type snmpKeyText("snmpKeyText", textSize, 20, nullptr, false, textAlign);
text_type mlText("mlText", textSize, 50, nullptr, false, textAlign);
text_type bigText("bigText", textSize, 50, nullptr, false, textAlign);
text_type crlfText("crlfText", textSize, 50, nullptr, false, textAlign);
text_type objectRule("objectRule", textSize, 50, nullptr, false, textAlign);
// First, so that the name finds it.
text_type passwordText("passwordText", textSize, 20, nullptr, false, textAlign);
text_type confirmedPassword("passwordText", textSize, 20, nullptr, false, textAlign);
text_type hostIpRange("hostIpRange", textSize, 20, nullptr, false, textAlign);

}  // namespace

smdb_type& smdb_type_text_instance = text;
smdb_type& smdb_type_text_or_NA_instance = text_or_NA;
smdb_type& smdb_type_keyText_instance = keyText;
smdb_type& smdb_type_paddedKeyText_instance = paddedKeyText;
smdb_type& smdb_type_snmpKeyText_instance = snmpKeyText;
smdb_type& smdb_type_mlText_instance = mlText;
smdb_type& smdb_type_bigText_instance = bigText;
smdb_type& smdb_type_crlfText_instance = crlfText;
smdb_type& smdb_type_objectRule_instance = objectRule;
smdb_type& smdb_type_passwordText_instance = passwordText;
smdb_type& smdb_type_confirmedPassword_instance = confirmedPassword;
smdb_type& smdb_type_hostIpRange_instance = hostIpRange;

// The row engine asks the operator to confirm the values of this type.
const bool confirmedPasswordKnown = (smdb_iterator::confirmedPasswordType = &confirmedPassword, true);

}  // namespace cairn
