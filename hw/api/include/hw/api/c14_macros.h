// The printer of the CMP's macro records: a message printed as the data or
// return record that a macro table index names.
#pragma once

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_message.h"

namespace duza {

class DfaMacros {
 public:
  // The triple an inserter prints through _dump.
  struct DumpOstream {
    const Message* message;
    int macroNum;
    const char* sep;
  };

  // Prints `message` as the record `macroNum` names: a macro's entry index its
  // data record, an index at which it stops its return record; any other
  // index (those at which a macro only continues among them) is refused in
  // the text, "%E?: Bad macro#: " and the index.
  static duzaOstringstream& _dump(duzaOstringstream& stream, const Message* message, int macroNum, const char* sep);
};

duzaOstringstream& operator<<(duzaOstringstream& stream, const DfaMacros::DumpOstream& triple);

}  // namespace duza
