// The writer of the configuration database's file.

#include "cairn/cdb/smdb_cdb_dump.h"

#include <algorithm>

#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_format.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cdb_lock.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

constexpr unsigned kRowsPerYield = 101;
constexpr unsigned kUnmapped = 255;  // a persistence-map entry of a number that names no field any more

void yield() { ose::set_pri(ose::get_pri(ose::current_process())); }

}  // namespace

template <class Sink>
void smdb_cdb_dump<Sink>::put32(uint32_t v) {
  unsigned char word[4];
  ose::put32(word, 0, v);
  out_.put(word, 4);
}

template <class Sink>
bool smdb_cdb_dump<Sink>::dumpAll(const smdb_cdb& store, const std::string& softwareVersion) {
  cdb_lock persistence(cairn_persistence_mutex, true);
  writeHeader(softwareVersion);
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  for (smdb_cdb_table* t = store.firstTable(); t; t = t->next()) {
    for (const auto& [key, rows] : t->rowSets()) {
      if (rows.empty() || !t->dumpTable(key)) continue;
      uint32_t nextId = 0;
      t->nextTestAndIncrID(key, nextId);
      env->subRealm = key;
      const smdb_iterator context(t->getTable(), env.get());
      if (!writeTable(t->getTable(), key, nextId, t->upgradeRealm(key) != 0, context, rows)) return false;
    }
  }
  return !out_.failed();
}

template <class Sink>
void smdb_cdb_dump<Sink>::writeHeader(const std::string& softwareVersion) {
  out_.put(cdbfmt::kFormatVersion);
  out_.put(cdbfmt::kFormat);
  const auto length = uint8_t(softwareVersion.size());
  out_.put(cdbfmt::kText);
  out_.put(length);
  out_.put(softwareVersion.data(), length);
}

template <class Sink>
bool smdb_cdb_dump<Sink>::beginTable(const smdb_table& table, uint32_t key, uint32_t nextId, bool upgradePending) {
  yield();
  table_ = &table;
  map_ = table.props->persistentIds;
  count_ = map_[0];
  limit_ = table.nFields() + (upgradePending ? table.nDeprecatedFields() : 0);
  const char* name = table.getName();
  const auto nameLength = uint8_t(std::char_traits<char>::length(name));
  out_.put(cdbfmt::kTableRecord);
  out_.put(uint8_t(count_));
  out_.put(nameLength);
  out_.put(name, nameLength);
  put32(key);
  put32(nextId);
  for (int copy = 0; copy < 3; ++copy) put32(table.version());
  std::fill_n(codes_, count_ + 1, cdbfmt::kAbsent);
  for (unsigned i = 1; i <= count_; ++i) {
    const unsigned fx = map_[i];
    fields_[i] = fx == kUnmapped || fx >= limit_ ? field{} : field{fx, table.offset(fx), table.getFieldType(fx)};
  }
  fresh_ = smdb_row::newInstance(const_cast<smdb_table&>(table));
  previous_ = fresh_;
  rows_ = 0;
  return fresh_ != nullptr;
}

template <class Sink>
bool smdb_cdb_dump<Sink>::endTable() {
  delete fresh_;
  fresh_ = nullptr;
  previous_ = nullptr;
  return out_.put(cdbfmt::kEndOfTable);
}

template <class Sink>
uint8_t smdb_cdb_dump<Sink>::wantedCode(const smdb_row& row, unsigned i, const smdb_iterator& context) {
  const auto [fx, offset, type] = fields_[i];
  if (!type || !row.present().test(fx)) return cdbfmt::kAbsent;
  const void* value = row.valueAt(offset);
  if (previous_->present().test(fx) && type->equal(value, previous_->valueAt(offset))) return cdbfmt::kSame;
  smdb_bytes form = type->toCDB(value, context);
  // A number's form, which its type hands over as a word, takes the integer
  // codes; any other form is a byte string (4 bytes restore the same either
  // way).
  if (form.length == 4 && form.isNumber()) {
    integers_[i] = int32_t(ose::get32(form.data, 0));
    return cdbfmt::getIntegerCode(integers_[i]);
  }
  forms_[i] = form;
  return cdbfmt::kBytes;
}

template <class Sink>
void smdb_cdb_dump<Sink>::putCode(unsigned number, uint8_t code, bool last) {
  const unsigned step = number - lastNumber_;
  const uint8_t flag = last ? cdbfmt::kLastCode : 0;
  if (step <= 7) {
    out_.put(uint8_t(flag | step << 4 | code));
  } else {
    out_.put(uint8_t(flag | code));
    out_.put(uint8_t(step));
  }
  lastNumber_ = number;
}

template <class Sink>
bool smdb_cdb_dump<Sink>::putValue(unsigned number) {
  const uint8_t code = codes_[number];
  if (code < cdbfmt::kInt32) {
    out_.put(uint8_t(integers_[number] + cdbfmt::kSmallBias));
  } else if (code == cdbfmt::kInt32) {
    put32(uint32_t(integers_[number]));
  } else if (code == cdbfmt::kInt16) {
    unsigned char half[2];
    ose::put16(half, 0, uint16_t(integers_[number]));
    out_.put(half, 2);
  } else if (code == cdbfmt::kBytes) {
    smdb_bytes& form = forms_[number];
    if (form.length > cdbfmt::kMaxBytes) return false;
    if (form.length < cdbfmt::kLongLength) {
      out_.put(uint8_t(form.length));
    } else {
      unsigned char length[3] = {uint8_t(cdbfmt::kLongLength)};
      ose::put16(length, 1, uint16_t(form.length));
      out_.put(length, 3);
    }
    out_.put(form.data, form.length);
    form = smdb_bytes();
  }
  return true;
}

template <class Sink>
bool smdb_cdb_dump<Sink>::writeRow(const smdb_row& row, const smdb_iterator& context) {
  if (out_.failed()) return false;
  lastNumber_ = 0;
  unsigned pending = 0;
  // The numbers whose code carries value bytes, in order.
  uint8_t valued[256];
  unsigned nValued = 0;
  for (unsigned i = 1; i <= count_; ++i) {
    const uint8_t code = wantedCode(row, i, context);
    if (code <= cdbfmt::kBytes) valued[nValued++] = uint8_t(i);
    if (code == codes_[i]) continue;
    if (pending) putCode(pending, codes_[pending], false);
    pending = i;
    codes_[i] = code;
  }
  if (pending)
    putCode(pending, codes_[pending], true);
  else
    out_.put(cdbfmt::kUnchangedRow);
  bool written = true;
  for (unsigned v = 0; v < nValued; ++v) written = putValue(valued[v]) && written;
  previous_ = &row;
  if (++rows_ % kRowsPerYield == 0) yield();
  return written;
}

template class smdb_cdb_dump<cdb_size_counter>;
template class smdb_cdb_dump<cdb_buffer>;

}  // namespace cairn
