// The pieces in which buffered text reaches the debug console, and the
// report handlers of the process.
#include "duza/system/util/util_out.h"

#include <cstring>

#include "ose/ose.h"
#include "utils/dbg.h"

namespace duza {
namespace {

// The end of the piece that starts `text`.
size_t piece_end(std::string_view text) {
  const size_t lf = text.substr(0, kUtilOutPiece).rfind('\n');
  return lf == std::string_view::npos ? kUtilOutPiece : lf + 1;
}

// The unfinished last line on its way back into the stream: the module's,
// shared by its processes (none waits between building and handing over).
char g_heldBack[kUtilOutPiece + 1];

ReportHandlers g_installed;

void print_all(duzaOstringstream& stream) {
  if (stream.getStringSize() != 0) utils::dbgprintf("%s", stream.c_str());
  stream.clear();
}

}  // namespace

size_t util_outPieces(std::string_view text, const std::function<void(std::string_view)>& print) {
  for (; text.size() > kUtilOutPiece; text.remove_prefix(piece_end(text))) print(text.substr(0, piece_end(text)));
  if (text.empty() || text.back() != '\n') return text.size();
  print(text);
  return 0;
}

void util_printPieces(duzaOstringstream& stream) {
  const std::string_view text = stream.view();
  const size_t kept =
      util_outPieces(text, [](std::string_view piece) { utils::dbgprintf("%.*s", int(piece.size()), piece.data()); });
  if (kept == text.size() && text.size() <= kUtilOutPiece) return;  // nothing printed: the text stays as it is
  std::memcpy(g_heldBack, text.data() + text.size() - kept, kept);
  stream.clear();
  stream.write(g_heldBack, uint32_t(kept));
}

ReportHandlers util_setReportHandlers(const ReportHandlers& handlers) {
  const ReportHandlers previous = g_installed;
  g_installed = handlers;
  return previous;
}

void util_reportOut(duzaOstringstream& stream) {
  g_installed.out != nullptr ? g_installed.out(stream) : print_all(stream);
}

void util_reportWarn(duzaOstringstream& stream) {
  g_installed.warn != nullptr ? g_installed.warn(stream) : print_all(stream);
}

namespace {
uint32_t g_errors = 0;
}  // namespace

uint32_t util_reportedErrors() { return g_errors; }

void util_reportError(duzaOstringstream& stream) {
  ++g_errors;
  if (g_installed.error != nullptr) {
    g_installed.error(stream);
    return;
  }
  print_all(stream);
  ose::kill_proc(ose::current_process());
}

}  // namespace duza
