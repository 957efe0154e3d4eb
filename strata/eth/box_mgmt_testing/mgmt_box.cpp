/*
 * Sends creates, modifies and deletes of table rows through the broker, repeating them while the
 * answer means "not yet", and reads rows back as text. The writing functions all end in askUntil
 * and differ in how they fill the row, which operation they ask for and which codes they retry.
 * The calling process sleeps between tries, so a call can block for its whole time limit. The
 * reading functions ask once without retrying, so a test has to wait for its rows by other means
 * first.
 */
#include "mgmt_box.h"

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace strata::box_test {

namespace {

// The answer to `op` on a row of `table` filled by `fill`, asked again
// every 200 ms while `retry` holds for the answer, for `ms` at most.
template <class Fill, class Op, class Retry>
cairn::cairn_err askUntil(cairn::smdb_table& table, cairn::cairn_env* env, ose::OSTIME ms, Fill fill, Op op,
                          Retry retry) {
  // This is the answer when `ms` is 0 and the loop makes no try at all.
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  // The time is checked before a try and not during it, so the last try may end after the limit.
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < ms; ose::delay(200)) {
    // Each try gets a new iterator and fills its row again, so nothing of a refused request
    // carries over into the next.
    cairn::sig_iterator it(table, env);
    fill(it.row());
    op(it);
    code = it.result();
    // Leaves before the loop's delay, so a final answer comes back without a further 200 ms.
    if (!retry(code)) break;
  }
  return code;
}

// The texts `texts` into the leading fields of `row`, in field order.
void putTexts(cairn::smdb_row& row, std::initializer_list<const char*> texts) {
  // The position in the list is the field index, so no field can be skipped; putFields serves rows
  // with gaps.
  unsigned fx = 0;
  for (const char* text : texts) row.fromString(fx++, text);
}

// The texts of `fields` (field index, text) into `row`.
template <class Fields>
void putFields(cairn::smdb_row& row, const Fields& fields) {
  for (const auto& [fx, text] : fields) row.fromString(fx, text);
}

// The two codes that pass with time. Any other refusal is final for the callers that retry on this
// test alone.
bool unserved(cairn::cairn_err code) { return code == cairn::CAIRN_NO_TABLE || code == cairn::CAIRN_APP_UNAVAILABLE; }

template <class Retry>
cairn::cairn_err createUntil(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> fields,
                             ose::OSTIME ms, Retry retry) {
  return askUntil(
      table, env, ms, [&](cairn::smdb_row& row) { putTexts(row, fields); },
      [](cairn::sig_iterator& it) { it.create(); }, retry);
}

}  // namespace

cairn::cairn_err createRow(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> fields,
                           ose::OSTIME ms) {
  return createUntil(table, env, fields, ms, unserved);
}

template <class Fields>
cairn::cairn_err createUntilServed(cairn::smdb_table& table, cairn::cairn_env* env, const Fields& fields,
                                   ose::OSTIME ms) {
  return askUntil(
      table, env, ms, [&](cairn::smdb_row& row) { putFields(row, fields); },
      [](cairn::sig_iterator& it) { it.create(); }, unserved);
}

cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env,
                              std::initializer_list<std::pair<unsigned, const char*>> fields, ose::OSTIME ms) {
  return createUntilServed(table, env, fields, ms);
}

cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env, const FieldTexts& fields,
                              ose::OSTIME ms) {
  return createUntilServed(table, env, fields, ms);
}

cairn::cairn_err createRowOnceTaken(cairn::smdb_table& table, cairn::cairn_env* env,
                                    std::initializer_list<const char*> fields, ose::OSTIME ms) {
  // A row that is wrong for good is also asked for until the time is up, and the code of the last
  // refusal is returned.
  return createUntil(table, env, fields, ms, [](cairn::cairn_err code) { return code != cairn::CAIRN_SUCCESS; });
}

cairn::cairn_err modifyRow(cairn::smdb_table& table, cairn::cairn_env* env,
                           std::initializer_list<std::pair<unsigned, const char*>> fields, ose::OSTIME ms) {
  // A missing entry is retried too, because the owner may not have registered the row yet.
  // removeRow does not do so and returns that code at once.
  return askUntil(
      table, env, ms, [&](cairn::smdb_row& row) { putFields(row, fields); },
      [](cairn::sig_iterator& it) { it.modify(); },
      [](cairn::cairn_err code) { return unserved(code) || code == cairn::CAIRN_NO_ENTRY; });
}

cairn::cairn_err removeRow(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> keys,
                           ose::OSTIME ms) {
  return askUntil(
      table, env, ms, [&](cairn::smdb_row& row) { putTexts(row, keys); }, [](cairn::sig_iterator& it) { it.remove(); },
      unserved);
}

// vSwitch 2 and vRouter 1 are 0x201. The caller must hold the returned reference for as long as it
// passes the raw pointer on.
cairn::refp<cairn::cairn_env> inSubRealm(uint32_t subRealm) {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  env->subRealm = subRealm;
  return env;
}

namespace {

// The row `it` holds, " [...]" with the texts of the fields `fields` (none:
// every field) between.
std::string fieldsText(const cairn::sig_iterator& it, const cairn::smdb_table& table,
                       std::initializer_list<unsigned> fields) {
  std::string text;
  // The first field added brings the opening bracket and later ones a space, so fields with the
  // texts a and c give " [a c]".
  const char* separator = " [";
  const auto add = [&](unsigned fx) {
    text += separator + it.row().toString(fx);
    separator = " ";
  };
  if (fields.size() == 0)
    for (unsigned fx = 0; fx < table.nFields(); ++fx) add(fx);
  for (unsigned fx : fields) add(fx);
  return text + "]";
}

}  // namespace

// Rows follow each other without a line break, as in " [1 a] [2 b]"; a table without rows gives an
// empty text.
std::string rowsText(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<unsigned> fields) {
  std::string text;
  cairn::sig_iterator it(table, env);
  while (it.next()) text += fieldsText(it, table, fields);
  return text;
}

std::string rowText(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> keys,
                    std::initializer_list<unsigned> fields) {
  cairn::sig_iterator it(table, env);
  putTexts(it.row(), keys);
  return it.get() ? fieldsText(it, table, fields) : "";
}

}  // namespace strata::box_test
