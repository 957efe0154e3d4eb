#include "mgmt_box.h"

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace strata::box_test {

cairn::cairn_err createRow(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> fields,
                           ose::OSTIME ms) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < ms; ose::delay(200)) {
    cairn::sig_iterator it(table, env);
    unsigned fx = 0;
    for (const char* text : fields) it.row().fromString(fx++, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

cairn::refp<cairn::cairn_env> inSubRealm(uint32_t subRealm) {
  cairn::refp<cairn::cairn_env> env = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  env->subRealm = subRealm;
  return env;
}

std::string rowsText(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<unsigned> fields) {
  std::string text;
  cairn::sig_iterator it(table, env);
  while (it.next()) {
    const char* separator = " [";
    const auto add = [&](unsigned fx) {
      text += separator + it.row().toString(fx);
      separator = " ";
    };
    if (fields.size() == 0)
      for (unsigned fx = 0; fx < table.nFields(); ++fx) add(fx);
    for (unsigned fx : fields) add(fx);
    text += "]";
  }
  return text;
}

}  // namespace strata::box_test
