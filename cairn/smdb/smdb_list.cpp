// The list value type.

#include "cairn/smdb/smdb_list.h"

#include <algorithm>
#include <new>
#include <sstream>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/token.h"
#include "loadmod/heap/heap.h"
#include "mlog.h"
#include "ose/bytes.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

constexpr size_t kMaxSavedElement = 255;  // the width of its length byte
constexpr size_t kMaxSignalElement = 256;

size_t padded4(size_t n) { return (n + 3) & ~size_t(3); }

// The index of the choice equal to `word` ignoring case, or -1.
int findChoice(const std::vector<std::string>& choices, const std::string& word) {
  for (size_t i = 0; i < choices.size(); ++i)
    if (cmp_nocase(choices[i], word) == 0) return int(i);
  return -1;
}

void appendBytes(std::vector<unsigned char>& buffer, const smdb_bytes& b) {
  if (b.length) buffer.insert(buffer.end(), b.data, b.data + b.length);
}

// An element the saved or the signal form cannot hold is left out, and
// said so: the encoders have no failure result.
bool encodable(const smdb_type* element, size_t length, size_t limit, const char* form) {
  if (length != 0 && length <= limit) return true;
  smdb_log(3, std::string("smdb_list: an element of type ") + element->name() + " of " + std::to_string(length) +
                  " bytes cannot be written in the " + form + " form; left out");
  return false;
}

}  // namespace

void* smdb_list::newElement() const {
  void* e = loadmod::malloc(element_->size());
  if (e) element_->construct_value(e);
  return e;
}

void smdb_list::destroyElement(void* e) const {
  element_->destroy_value(e);
  loadmod::free(e);
}

void smdb_list::destroyAll(std::vector<void*>& elements) const {
  for (void* e : elements) destroyElement(e);
  elements.clear();
}

void smdb_list::replaceBy(std::vector<void*>& elements) {
  setMinimum();
  elements_.swap(elements);
}

void smdb_list::setMinimum() {
  buffer_.clear();
  destroyAll(elements_);
  cursor_ = 0;
}

smdb_list& smdb_list::operator=(const smdb_list& other) {
  if (this == &other) return *this;
  setMinimum();
  element_ = other.element_;
  for (const void* src : other.elements_) push_back(src);
  return *this;
}

void smdb_list::push_back(const void* element) {
  void* e = loadmod::malloc(element_->size());
  CAIRN_ASSERT(e != nullptr);
  element_->copy_constructor(e, element);
  elements_.push_back(e);
}

const void* smdb_list::reset() const {
  cursor_ = 0;
  return elements_.empty() ? nullptr : elements_[0];
}

const void* smdb_list::next() const {
  if (cursor_ < elements_.size()) ++cursor_;
  return cursor_ < elements_.size() ? elements_[cursor_] : nullptr;
}

bool smdb_list::operator<(const smdb_list& other) const {
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i == other.elements_.size()) return false;
    if (element_->less(elements_[i], other.elements_[i])) return true;
    if (element_->less(other.elements_[i], elements_[i])) return false;
  }
  return elements_.size() < other.elements_.size();
}

bool smdb_list::operator==(const smdb_list& other) const {
  if (elements_.size() != other.elements_.size()) return false;
  for (size_t i = 0; i < elements_.size(); ++i)
    if (!element_->equal(elements_[i], other.elements_[i])) return false;
  return true;
}

bool smdb_list::isExtended(const smdb_table& table, unsigned int fx) const { return element_->isExtended(table, fx); }

std::string smdb_list::toString(const char*) const {
  std::string text;
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i) text += LIST_SEPARATOR;
    text += element_->toString(elements_[i], nullptr);
  }
  return text;
}

std::string smdb_list::toHtmlString(const char*) const {
  const std::string text = toString();
  const size_t n = elements_.size();
  if (n <= 4 || (n < 10 && text.size() < 60)) return htmlEscape(text);
  std::vector<std::string> texts;
  for (const void* e : elements_) texts.push_back(element_->toString(e, nullptr));
  std::ostringstream os;
  HtmlForm::MakeShowListbox(os, texts);
  return os.str();
}

bool smdb_list::parseElement(const std::string& text, std::vector<void*>& into) const {
  void* e = newElement();
  if (!e) return false;
  into.push_back(e);
  if (!element_->fromString(e, text)) return false;
  const size_t length = element_->toBytes(e).length;
  return length != 0 && length <= kMaxSavedElement;
}

bool smdb_list::fromString(const std::string& input) {
  if (!element_) return false;
  const std::string text = searchReplace(searchReplace(input, '\r', ""), '\n', LIST_SEPARATOR);
  std::vector<std::string> choices, helps;
  const unsigned int anyField = 0;
  element_->haveChoices("", choices, helps, nullptr, anyField, token::action(0));

  std::vector<std::string> words;
  tokenize(text, words, LIST_SEPARATOR);
  std::vector<void*> parsed;
  bool ok = true;
  for (size_t w = 0; ok && w < words.size(); ++w) {
    const std::string& word = words[w];
    const auto dash = word.find('-');
    int from = -1, to = -1;
    if (!choices.empty() && dash != std::string::npos) {
      from = findChoice(choices, word.substr(0, dash));
      to = findChoice(choices, word.substr(dash + 1));
    }
    if (from >= 0 && to >= 0) {
      if (from > to) std::swap(from, to);
      for (int c = from; ok && c <= to; ++c) ok = parseElement(choices[c], parsed);
      continue;
    }
    const int exact = findChoice(choices, word);
    ok = parseElement(exact >= 0 ? choices[exact] : word, parsed);
  }
  if (!ok) {
    destroyAll(parsed);
    return false;
  }
  replaceBy(parsed);
  return true;
}

const smdb_bytes smdb_list::toBytes() const {
  buffer_.clear();
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i) buffer_.push_back('\n');
    const std::string text = element_->toString(elements_[i], nullptr);
    buffer_.insert(buffer_.end(), text.begin(), text.end());
  }
  return smdb_bytes(buffer_.data(), int(buffer_.size()), false);
}

bool smdb_list::fromBytes(const smdb_bytes& b) {
  if (!element_) return false;
  std::vector<std::string> pieces;
  if (b.length) tokenizeAllDelims(std::string(reinterpret_cast<const char*>(b.data), b.length), pieces, " \t\n\r");
  std::vector<void*> parsed;
  for (const std::string& piece : pieces) {
    if (!parseElement(piece, parsed)) {
      destroyAll(parsed);
      return false;
    }
  }
  replaceBy(parsed);
  return true;
}

bool smdb_list::decodeElement(const smdb_bytes& b, const smdb_iterator& it, bool saved,
                              std::vector<void*>& into) const {
  void* e = newElement();
  if (!e) return false;
  into.push_back(e);
  return saved ? element_->fromCDB(e, b, it) : element_->fromSignal(e, b, it);
}

const smdb_bytes smdb_list::toCDB(const smdb_iterator& it) const {
  buffer_.clear();
  for (const void* e : elements_) {
    const smdb_bytes b = element_->toCDB(e, it);
    if (!encodable(element_, b.length, kMaxSavedElement, "saved")) continue;
    buffer_.push_back(uint8_t(b.length));
    appendBytes(buffer_, b);
  }
  if (buffer_.empty()) buffer_.push_back(0);
  return smdb_bytes(buffer_.data(), int(buffer_.size()), false);
}

bool smdb_list::fromCDB(const smdb_bytes& b, const smdb_iterator& it) {
  if (!element_) return false;
  std::vector<void*> decoded;
  for (uint32_t at = 0; at < b.length;) {
    const uint32_t length = b.data[at++];
    if (length == 0) break;
    if (length > b.length - at || !decodeElement(smdb_bytes(b.data + at, int(length), false), it, true, decoded)) {
      destroyAll(decoded);
      return false;
    }
    at += length;
  }
  replaceBy(decoded);
  return true;
}

const smdb_bytes smdb_list::toSignal(const smdb_iterator& it) const {
  buffer_.assign(4, 0);
  uint32_t count = 0;
  for (const void* e : elements_) {
    const smdb_bytes b = element_->toSignal(e, it);
    if (!encodable(element_, b.length, kMaxSignalElement, "signal")) continue;
    const size_t at = buffer_.size();
    buffer_.resize(at + 4);
    ose::put32(buffer_.data(), at, b.length);
    appendBytes(buffer_, b);
    buffer_.resize(padded4(buffer_.size()), 0);
    ++count;
  }
  ose::put32(buffer_.data(), 0, count);
  return smdb_bytes(buffer_.data(), int(buffer_.size()), false);
}

bool smdb_list::fromSignal(const smdb_bytes& b, const smdb_iterator& it) {
  if (!element_ || (b.length != 0 && b.length < 4)) return false;
  std::vector<void*> decoded;
  for (uint32_t at = 4; at < b.length;) {
    const bool whole = b.length - at >= 4 && ose::get32(b.data, at) <= b.length - at - 4;
    const uint32_t length = whole ? ose::get32(b.data, at) : 0;
    at += 4;
    if (!whole || !decodeElement(smdb_bytes(b.data + at, int(length), false), it, false, decoded)) {
      destroyAll(decoded);
      return false;
    }
    at = uint32_t(std::min<size_t>(padded4(at + length), b.length));
  }
  replaceBy(decoded);
  return true;
}

bool smdb_list::forEachNamedIndex(bool (named_index_ops::*op)(const void*, const smdb_iterator&) const,
                                  const smdb_iterator& it) const {
  if (elements_.empty()) return true;
  const auto* ops = dynamic_cast<const named_index_ops*>(element_);
  if (!ops) return false;
  for (const void* e : elements_)
    if (!(ops->*op)(e, it)) return false;
  return true;
}

bool smdb_list::assignIndex(const smdb_iterator& it) const {
  return forEachNamedIndex(&named_index_ops::assignIndex, it);
}

bool smdb_list::unassignIndex(const smdb_iterator& it) const {
  return forEachNamedIndex(&named_index_ops::unassignIndex, it);
}

bool smdb_list::lookupName(const smdb_iterator& it) const {
  return forEachNamedIndex(&named_index_ops::lookupName, it);
}

// --- The type object

smdb_list_instance smdb_type_list_instance;

// A list holds pointers: it is aligned as they are (8 bytes on a 64-bit
// host, where a row's layout never leaves the process).
smdb_list_instance::smdb_list_instance()
    : smdb_type("list", sizeof(smdb_list), 20, nullptr, false, alignof(smdb_list)) {}

void smdb_list_instance::construct_value(void* v) { new (v) smdb_list(); }
void smdb_list_instance::construct_value(void* v, smdb_type& element) { new (v) smdb_list(element); }
void smdb_list_instance::copy_constructor(void* v, const void* src) { new (v) smdb_list(of(src)); }
void smdb_list_instance::destroy_value(void* v) { of(v).~smdb_list(); }
void smdb_list_instance::setMinimum(void* v) { of(v).setMinimum(); }

std::string smdb_list_instance::toString(const void* v, const char* fmt) const { return of(v).toString(fmt); }
std::string smdb_list_instance::toHtmlString(const void* v, const char* fmt) const { return of(v).toHtmlString(fmt); }
bool smdb_list_instance::fromString(void* v, const std::string& text) { return of(v).fromString(text); }
const smdb_bytes smdb_list_instance::toBytes(const void* v) const { return of(v).toBytes(); }
bool smdb_list_instance::fromBytes(void* v, const smdb_bytes& b) { return of(v).fromBytes(b); }
const smdb_bytes smdb_list_instance::toCDB(const void* v, const smdb_iterator& it) const { return of(v).toCDB(it); }
bool smdb_list_instance::fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) { return of(v).fromCDB(b, it); }
const smdb_bytes smdb_list_instance::toSignal(const void* v, const smdb_iterator& it) const {
  return of(v).toSignal(it);
}
bool smdb_list_instance::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) {
  return of(v).fromSignal(b, it);
}
void smdb_list_instance::copy(const void* src, void* dst) { of(dst) = of(src); }
bool smdb_list_instance::less(const void* a, const void* b) const { return of(a) < of(b); }
bool smdb_list_instance::equal(const void* a, const void* b) const { return of(a) == of(b); }

bool smdb_list_instance::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                     std::vector<std::string>& helps, const smdb_iterator* it, const unsigned int& fx,
                                     token::action) const {
  if (!it) return false;
  return it->table().getBaseType(fx)->haveChoices(prefix, choices, helps, it, fx, token::completion);
}

void smdb_list_instance::htmlControlBT(smdb_type& element, bool ordered, unsigned int fx, const smdb_iterator* it,
                                       std::ostringstream& os, const char* name, const char* value, const char* style) {
  CAIRN_ASSERT(it != nullptr);
  std::string current;
  if (value) {
    smdb_list scratch(element);
    current = scratch.fromString(value) ? scratch.toString() : value;
  }
  const int width = element.width() ? element.width() : this->width();
  std::vector<std::string> choices, helps, values;
  haveChoices("", choices, helps, it, fx, token::completion);

  if (!choices.empty()) {
    std::vector<std::string> selected;
    HtmlForm::multiSelectString2Vector(current, selected);
    if (element.isExtended(it->table(), fx)) {
      std::vector<std::string> inList, notInList;
      HtmlForm::makeMultiSelectInListVectors(choices, selected, inList, notInList);
      HtmlForm::MakeMultiSelectExtended(os, name, choices, helps, values, inList, notInList, width, style);
    } else if (ordered) {
      HtmlForm::MakeMultiSelectOrdered(os, name, choices, helps, values, selected, width, style);
    } else {
      HtmlForm::MakeMultiSelect(os, name, choices, helps, values, selected, style);
    }
  } else if (element.isExtended(it->table(), fx) || value) {
    MLText::AddInputTextArea(os, name, HtmlForm::orDefault(current), "4", std::to_string(2 * width + 4).c_str(), style,
                             DEFAULT);
  } else {
    HtmlForm::MakeNoChoices(os, name);
  }
}

}  // namespace cairn
