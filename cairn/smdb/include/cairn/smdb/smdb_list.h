// smdb_list: the value of a list field, and its type object.
//
// A list holds an ordered sequence of values of one element type (the
// field's base type) and does everything through that type: parsing and
// printing each element, comparing, encoding, resolving named indexes and
// choosing the web control. Every list field of every table is of the one
// type object smdb_type_list_instance, registered as "list"; the row
// constructs a list field's value with the field's element type.
//
// Text form: the elements joined with "; "; in operator text, runs of ';'
// and ' ' separate elements, line breaks too, and where the element type
// offers choices, a word "FROM-TO" of two choices stands for every choice
// from the one to the other. Byte form: the elements' texts joined by line
// feeds. Saved form: per element a length byte and the element's saved
// form; 0 ends the list. Signal form: the element count, then per element
// its length and its signal form padded to 4 bytes, numbers 32-bit
// big-endian.
//
// A saved element is at most 255 bytes and never empty (its length byte 0
// would end the list), a transmitted one at most 256: the text decoders
// refuse an element whose byte form is empty or longer than 255 bytes, and
// the encoders leave out, with a line in the message log, an element that
// came in otherwise and cannot be written.
//
// A list belongs to one process at a time, like the row that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cairn/smdb/cairntype.h"

namespace cairn {

class smdb_iterator;
class smdb_table;

// What a list forwards, element by element, to a named-index element type;
// the named-index types implement it.
class named_index_ops {
 public:
  virtual bool assignIndex(const void* v, const smdb_iterator& it) const = 0;
  virtual bool unassignIndex(const void* v, const smdb_iterator& it) const = 0;
  virtual bool lookupName(const void* v, const smdb_iterator& it) const = 0;

 protected:
  ~named_index_ops() = default;
};

class smdb_list {
 public:
  // An empty list without element type (it takes one by assignment).
  smdb_list() = default;
  explicit smdb_list(smdb_type& element) : element_(&element) {}
  smdb_list(const smdb_list& other) { *this = other; }
  ~smdb_list() { setMinimum(); }

  // Empties this list, takes other's element type and a copy of each of its
  // elements, in order. Running out of memory for an element is fatal.
  smdb_list& operator=(const smdb_list& other);

  // The walk: the first element (null for an empty list), then each next
  // one (null at the end; the cursor stays there).
  const void* reset() const;
  const void* next() const;

  // Destroys every element; the element type stays.
  void setMinimum();
  // Appends a copy of `element`, a value of the element type. Running out
  // of memory for it is fatal.
  void push_back(const void* element);

  // Lexicographic by the element type's order: a list that ends first is
  // less. Equal: as many elements, pairwise equal.
  bool operator<(const smdb_list& other) const;
  bool operator==(const smdb_list& other) const;

  // The element type's: whether field fx takes values beyond its choices.
  bool isExtended(const smdb_table& table, unsigned int fx) const;

  // The elements' text forms joined with "; "; "" for none.
  std::string toString(const char* fmt = nullptr) const;
  // For a page: the text form, escaped, when the list has at most 4
  // elements or fewer than 10 that print in under 60 characters; else a
  // 4-line list box of the elements' texts.
  std::string toHtmlString(const char* fmt = nullptr) const;
  // Parses operator text (see above). On failure the list keeps its
  // elements and the result is false.
  bool fromString(const std::string& input);

  // The encoded forms point into the list's buffer: valid until the list is
  // encoded again, changed or destroyed. The decoders replace the elements
  // only when the whole form decodes.
  const smdb_bytes toBytes() const;
  bool fromBytes(const smdb_bytes& b);
  const smdb_bytes toCDB(const smdb_iterator& it) const;
  bool fromCDB(const smdb_bytes& b, const smdb_iterator& it);
  const smdb_bytes toSignal(const smdb_iterator& it) const;
  bool fromSignal(const smdb_bytes& b, const smdb_iterator& it);

  // The element type's operation on each element in order; false at the
  // first that fails, or when the element type has no named indexes. True
  // for an empty list.
  bool assignIndex(const smdb_iterator& it) const;
  bool unassignIndex(const smdb_iterator& it) const;
  bool lookupName(const smdb_iterator& it) const;

  size_t size() const { return elements_.size(); }
  smdb_type* elementType() const { return element_; }

 private:
  // A new element constructed by the element type, or null when the heap
  // has no room.
  void* newElement() const;
  void destroyElement(void* e) const;
  // Destroys the given elements and empties the vector.
  void destroyAll(std::vector<void*>& elements) const;
  // Takes `elements` as the list's, destroying the previous ones.
  void replaceBy(std::vector<void*>& elements);
  // Parses one word into a new element at the end of `into`; false when
  // the element type refuses it.
  bool parseElement(const std::string& text, std::vector<void*>& into) const;
  // Decodes one saved or signal form into a new element at the end of
  // `into`.
  bool decodeElement(const smdb_bytes& b, const smdb_iterator& it, bool saved, std::vector<void*>& into) const;
  bool forEachNamedIndex(bool (named_index_ops::*op)(const void*, const smdb_iterator&) const,
                         const smdb_iterator& it) const;

  std::vector<void*> elements_;
  // The last encoded form, which the byte holders handed out point into.
  mutable std::vector<unsigned char> buffer_;
  smdb_type* element_ = nullptr;
  mutable size_t cursor_ = 0;
};

// The type object of every list field: values are smdb_list.
class smdb_list_instance : public smdb_type {
 public:
  smdb_list_instance();

  static smdb_list& of(void* v) { return *static_cast<smdb_list*>(v); }
  static const smdb_list& of(const void* v) { return *static_cast<const smdb_list*>(v); }

  // An empty list without element type.
  void construct_value(void* v) override;
  // An empty list of `element`: a row's list field.
  void construct_value(void* v, smdb_type& element);
  void copy_constructor(void* v, const void* src) override;
  void destroy_value(void* v) override;
  void setMinimum(void* v) override;
  std::string toString(const void* v, const char* fmt) const override;
  std::string toHtmlString(const void* v, const char* fmt) const override;
  bool fromString(void* v, const std::string& text) override;
  const smdb_bytes toBytes(const void* v) const override;
  bool fromBytes(void* v, const smdb_bytes& b) override;
  const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const override;
  bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const override;
  bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it) override;
  void copy(const void* src, void* dst) override;
  bool less(const void* a, const void* b) const override;
  bool equal(const void* a, const void* b) const override;
  bool diff(const void*, const void*, double&) const override { return false; }
  bool multiply(const void*, float, double&) const override { return false; }
  // The choices of the base type of field fx of the iterator's table, asked
  // for completion (action 1); false without an iterator.
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;

  // The web control of list field fx (of element type `element`, `ordered`
  // for an ordered list) under the form name `name`, showing the list text
  // `value` (null: none): a multi-value control over the element type's
  // choices, else a text area for free entry, else the disabled "No
  // choices" control.
  void htmlControlBT(smdb_type& element, bool ordered, unsigned int fx, const smdb_iterator* it, std::ostringstream& os,
                     const char* name, const char* value, const char* style);

  bool assignIndex(const void* v, const smdb_iterator& it) const { return of(v).assignIndex(it); }
  bool unassignIndex(const void* v, const smdb_iterator& it) const { return of(v).unassignIndex(it); }
  bool lookupName(const void* v, const smdb_iterator& it) const { return of(v).lookupName(it); }
};

extern smdb_list_instance smdb_type_list_instance;

}  // namespace cairn
