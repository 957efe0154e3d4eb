// The CMP's macro records printed by the macro table index that names them.
#include "hw/api/c14_macros.h"

#include <initializer_list>

namespace duza {

namespace {

using Printer = duzaOstringstream& (*)(duzaOstringstream&, const Message*, const char*);

template <class R>
duzaOstringstream& printAs(duzaOstringstream& stream, const Message* message, const char* sep) {
  return message->record<R>()._dump(stream, sep);
}

// Per macro its entry index (the data record) and the indexes at which it
// stops (the return record); the indexes at which it only continues have
// no record.
struct Macro {
  uint32_t entry;
  Printer data;
  std::initializer_list<uint32_t> stops;
  Printer rtn;
};

const Macro kMacros[] = {
    {SppWrSendStreamMacro::kMacro, printAs<SppWrSendStreamMacro>, {3, 4, 5}, printAs<SppWrSendStreamMacroRtn>},
    {SppWrSendSendStreamReMacro::kMacro,
     printAs<SppWrSendSendStreamReMacro>,
     {9, 11, 13, 14, 15},
     printAs<SppWrSendSendStreamReMacroRtn>},
    {FtpCreSessionCreCreStream2Macro::kMacro,
     printAs<FtpCreSessionCreCreStream2Macro>,
     {19, 22, 24, 25, 26, 27},
     printAs<FtpCreSessionCreCreStream2MacroRtn>},
    {FtpWrSendStreamMacro::kMacro, printAs<FtpWrSendStreamMacro>, {31, 32, 33}, printAs<FtpWrSendStreamMacroRtn>},
    {CmpCreWrSendStream2Macro::kMacro,
     printAs<CmpCreWrSendStream2Macro>,
     {37, 40, 41, 42, 43},
     printAs<CmpCreWrSendStream2MacroRtn>},
    {CmpWrSendSendStreamReMacro::kMacro,
     printAs<CmpWrSendSendStreamReMacro>,
     {47, 49, 51, 52, 53},
     printAs<CmpWrSendSendStreamReMacroRtn>},
};

Printer printerOf(int macroNum) {
  for (const Macro& m : kMacros) {
    if (uint32_t(macroNum) == m.entry) return m.data;
    for (uint32_t stop : m.stops)
      if (uint32_t(macroNum) == stop) return m.rtn;
  }
  return nullptr;
}

}  // namespace

duzaOstringstream& DfaMacros::_dump(duzaOstringstream& stream, const Message* message, int macroNum, const char* sep) {
  const Printer print = printerOf(macroNum);
  if (print == nullptr) return stream << "%E?: Bad macro#: " << macroNum;
  return print(stream, message, sep);
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const DfaMacros::DumpOstream& triple) {
  return DfaMacros::_dump(stream, triple.message, triple.macroNum, triple.sep);
}

}  // namespace duza
