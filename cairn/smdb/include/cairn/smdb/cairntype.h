// smdb_type: the value-type interface.
//
// Every field of a management table has a value type: one static object of
// a class derived from smdb_type, the only code that knows how the field's
// values are represented. Rows, iterators and the front ends hold values as
// untyped storage of the type's size and ask the type object to construct,
// copy, destroy, compare, print, parse and encode them, to list the choices
// an operator may pick, and to write a web form control. Most type objects
// are made by the template of cairn/smdb/smdb_type_instance.h.
//
// Type objects are built and registered by static initialisation before any
// process runs (cairn_types_registry, and chartable_types_registry for the
// chartable ones; cairn/smdb/registry.h), are never freed, and are shared by all
// processes of the load module without locks: every operation works only on
// the storage it is given.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/util/token.h"
#include "cairn/smdb/smdb_bytes.h"

namespace cairn {

class smdb_table;
class smdb_iterator;

// How a value's signal form is written (smdb_type::signalForm).
enum class smdb_signal_form : uint8_t { asked, big_endian, text };

class smdb_type {
 public:
  // For static type objects only. A null `name` is replaced by `label`.
  // Registers the object in cairn_types_registry under its name (a first
  // object of that name stays), and adds it to chartable_types_registry
  // when `chartable` is set or removes that name from it otherwise.
  smdb_type(const char* label, unsigned short size, unsigned short width, const char* name, bool chartable,
            unsigned short align);

  // Value arguments point at storage of `size()` bytes holding a value of
  // this type (for construct_value and copy_constructor: raw storage).

  // Constructs the type's initial value in place at `v`.
  virtual void construct_value(void* v) = 0;
  // Constructs a copy of `*src` in place at `v`.
  virtual void copy_constructor(void* v, const void* src) = 0;
  // Destroys the value at `v`, releasing what it owns.
  virtual void destroy_value(void* v) = 0;
  // Gives the value at `v` the type's initial value again; a type may keep
  // what the value owns for its next value (a text its storage).
  virtual void reset_value(void* v) {
    destroy_value(v);
    construct_value(v);
  }
  // Whether the initial value is all zero bytes and a value owns nothing:
  // rows then zero such values together and never destroy them. A type
  // that says so constructs and destroys its values that way too.
  virtual bool zeroInitial() const { return false; }
  // Assigns the type's smallest value.
  virtual void setMinimum(void* v) = 0;
  // Whether field `fx` of `table` accepts values beyond the choices that
  // haveChoices lists (free entry). Base: true.
  virtual bool isExtended(const smdb_table& table, unsigned int fx);
  // The printed form; `fmt` is a hint passed through by callers.
  virtual std::string toString(const void* v, const char* fmt) const = 0;
  // The form shown in web pages. Base: toString.
  virtual std::string toHtmlString(const void* v, const char* fmt) const;
  // Parses `text`; false when it is not a valid value (`*v` may then hold
  // a partial result).
  virtual bool fromString(void* v, const std::string& text) = 0;
  // The byte form; valid while the value is.
  virtual const smdb_bytes toBytes(const void* v) const = 0;
  // Decodes the byte form; false when `b` is not one.
  virtual bool fromBytes(void* v, const smdb_bytes& b) = 0;
  // The form kept in the saved configuration, in the context of `it`.
  // Base: toBytes / fromBytes.
  virtual const smdb_bytes toCDB(const void* v, const smdb_iterator& it) const;
  virtual bool fromCDB(void* v, const smdb_bytes& b, const smdb_iterator& it);
  // The form of a row field in management signals. Base: toBytes /
  // fromBytes.
  virtual const smdb_bytes toSignal(const void* v, const smdb_iterator& it) const;
  virtual bool fromSignal(void* v, const smdb_bytes& b, const smdb_iterator& it);
  // What toSignal gives, when a row's encoder may write it without asking
  // the type: the big-endian image of the value's size() bytes (an
  // unsigned or signed number of 4 or 8 bytes), or a std::string's
  // characters up to its first zero and one zero behind them. Asked at
  // layout, once per field. A class that overrides toSignal answers for
  // its own form. Base: asked (the encoder calls toSignal).
  virtual smdb_signal_form signalForm() const { return smdb_signal_form::asked; }
  // Assigns `*src` to the existing value `*dst`.
  virtual void copy(const void* src, void* dst) = 0;
  // A strict order, and equality.
  virtual bool less(const void* a, const void* b) const = 0;
  virtual bool equal(const void* a, const void* b) const = 0;
  // a - b, and a * factor, into `out`; false when the type has no
  // arithmetic (`out` then unchanged).
  virtual bool diff(const void* a, const void* b, double& out) const = 0;
  virtual bool multiply(const void* a, float factor, double& out) const = 0;
  // The CLI command that lists the values an operator may use, or null.
  // Base: null, `flag` unchanged.
  virtual const char* showCommand(bool& flag);
  // Fills `choices` (in the order offered) and `helps` (one per choice)
  // with the values offered for field `fx`; true when the type offers
  // choices. `prefix` is the text typed so far and `action` the completion
  // request of the token in hand; a type may ignore both.
  virtual bool haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                           std::vector<std::string>& helps, const smdb_iterator* it, const unsigned int& fx,
                           token::action action) const = 0;
  // Writes the web form control of field `fx` of the iterator's table under
  // the form name `name`, showing `value` (null: none), with `style`.
  // Base: a drop-down of the choices (extended by a text box when the field
  // takes other values), else a text box, else the disabled "No choices"
  // control; `it` is required.
  virtual void htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os, const char* name,
                           const char* value, const char* style);
  // Type identity: the same object, or the same name.
  virtual bool operator==(const smdb_type& other) const;

  const char* label() const { return label_; }
  const char* name() const { return name_; }
  unsigned short size() const { return size_; }
  unsigned short width() const { return width_; }
  bool isChartable() const { return chartable_; }
  unsigned short align() const { return align_; }

 protected:
  // Type objects are static: never destroyed through the interface.
  ~smdb_type() = default;

 private:
  const char* label_;
  const char* name_;
  unsigned short size_;
  unsigned short width_;
  bool chartable_;
  unsigned short align_;
};

// smdb_type_auto_ptr: one value of a type in storage of its own,
// constructed in place and destroyed with its holder: for parsing a text
// into a value, and for the values that constraints keep. Storage that
// cannot be had is the fatal assertion "typeStorage". A moved-from holder
// holds nothing.
class smdb_type_auto_ptr {
 public:
  explicit smdb_type_auto_ptr(smdb_type& type);
  smdb_type_auto_ptr(smdb_type_auto_ptr&& other) noexcept;
  ~smdb_type_auto_ptr();
  smdb_type_auto_ptr(const smdb_type_auto_ptr&) = delete;
  smdb_type_auto_ptr& operator=(const smdb_type_auto_ptr&) = delete;
  smdb_type_auto_ptr& operator=(smdb_type_auto_ptr&&) = delete;

  void* get() const { return storage_; }
  smdb_type& type() const { return *type_; }

 private:
  smdb_type* type_;
  void* storage_;
};

}  // namespace cairn
