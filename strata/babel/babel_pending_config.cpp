// The compiler's input: the statements of the definitions, their escapes,
// and the pending and current configuration files through the OS file layer.

#include <string>

#include "ose/files.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_signals.h"

namespace strata {

namespace {

// Turns a definition set into statements of the compiler's language and carries them through two
// files in the vSwitch's directory. BabelPendingConfig::text joins and escapes but calls none of
// the validity checks, so a caller must have passed the fields through them first.
// Babel::writePendingConfig stores the text as the pending file, and Babel::deletePendingConfig
// later drops that file, or copies it over the current one and then drops it. The two steps share
// no memory, only the path they both build.
constexpr const char* kPendingFile = "pendingConfig.h";
constexpr const char* kCurrentFile = "config.h";
constexpr size_t kMaxName = 64;

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '@' || c == '/' || c == '-';
}
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A text in double quotes, '"' and '\' escaped as the reader undoes them.
void quoted(std::string& out, std::string_view text) {
  // The text a"b\c comes out as "a\"b\\c"; an empty text still gives a pair of quotes.
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void statement(std::string& out, const BabelParsedListDef& list) {
  out += "split :" + list.scopedName + " from :" + list.source + " at ";
  quoted(out, list.splitChar);
  out += ";\n";
}

void statement(std::string& out, const BabelParsedVariableDef& v) {
  out += "field :" + v.scopedName + " from :" + v.source + " extract " + std::to_string(v.field) +
         " parse :" + v.regularExpression + " type " + v.type;
  if (!v.keywords.empty()) out += " keywords { " + v.keywords + " }";
  out += ";\n";
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ose::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text, so the loop goes on from `done`. A result of 0
    // counts as a failure, or the loop would never end.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  // The close comes first in the condition so that it also runs after a failed write; its own
  // failure fails the file too.
  return ose::close(fd) == 0 && written;
}

bool read_file(const std::string& path, std::string& text) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  char chunk[4096];
  ssize_t got;
  while ((got = ose::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  ose::close(fd);
  // 0 is the end of the file, a negative value a read error; after an error `text` may hold the
  // part read so far.
  return got == 0;
}

bool exists(const std::string& path) {
  ose::Stat st{};
  return ose::stat(path.c_str(), &st) == 0;
}

// Moves `i` from the opening quote of a text to its closing one: false
// when the text does not end, holds a control character or an escape the
// reader does not know.
bool skip_quoted(std::string_view expression, size_t& i) {
  for (++i; i < expression.size(); ++i) {
    const char c = expression[i];
    if (control(c)) return false;
    if (c == '"') return true;
    if (c == '\\') {
      // A backslash as the last character pairs with '\0' and is refused.
      const char next = i + 1 < expression.size() ? expression[i + 1] : '\0';
      if (next != '"' && next != '\\') return false;
      ++i;
    }
  }
  return false;
}

}  // namespace

std::string BabelPendingConfig::text(const BabelConfig& config) {
  std::string out;
  for (const std::string& ns : config.namespaces) out += "namespace " + ns + ";\n";
  for (const BabelHeaderDef& h : config.headers) {
    out += "header :" + h.scopedName;
    if (!h.text.empty()) {
      out += " text ";
      quoted(out, h.text);
    }
    out += ";\n";
  }
  for (const BabelRegexDef& r : config.regularExpressions) {
    out += "parse :" + r.scopedName + " ";
    quoted(out, r.pattern);
    if (!r.speHandle.empty()) out += " speHandle " + r.speHandle;
    out += ";\n";
  }
  // The variant's alternative picks the `statement` overload; lists and variables stay in the
  // order given, which the caller must have sorted by dependency.
  for (const auto& def : config.parsed) std::visit([&](const auto& d) { statement(out, d); }, def);
  for (const BabelDerivedDef& d : config.derived)
    out += "derived :" + d.scopedName + " { " + d.expression + " } type " + d.type + ";\n";
  return out;
}

// ':' is not in the set, so "system:Host" fails as a whole while "system" and "Host" each pass.
bool BabelPendingConfig::nameValid(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return true;
}

bool BabelPendingConfig::quotedTextValid(std::string_view text) {
  for (char c : text)
    if (control(c)) return false;
  return true;
}

bool BabelPendingConfig::wordsValid(std::string_view words) {
  for (char c : words)
    if (c != ' ' && !name_char(c)) return false;
  return true;
}

bool BabelPendingConfig::derivedExpressionValid(std::string_view expression) {
  int depth = 0;
  for (size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    // A '}' at depth 0 would close the braces that `text` puts around the expression. So "} {" is
    // refused at its first character although its braces are equal in number, while "{ "}" }"
    // passes because the quoted brace is skipped.
    const bool ends = control(c) || c == ';' || (c == '}' && depth == 0);
    if (ends || (c == '"' && !skip_quoted(expression, i))) return false;
    depth += c == '{' ? 1 : c == '}' ? -1 : 0;
  }
  return depth == 0;
}

bool Babel::writePendingConfig(uint16_t vSwitch, const BabelConfig& config, bool& leftover,
                               std::vector<BabelFileReport>& faults) {
  const std::string pending = path(vSwitch, kPendingFile);
  leftover = exists(pending);
  if (leftover && ose::unlink(pending.c_str()) != 0) {
    faults.push_back({BabelFileFault::kStuck, pending});
    return false;
  }
  // An empty file name leaves the directory with its trailing slash, "/ram/babel.3/", which is cut
  // off. The result of mkdir is not looked at: if there is still no directory, the open in
  // write_file fails and is reported.
  const std::string dir = path(vSwitch, "");
  ose::mkdir(dir.substr(0, dir.size() - 1).c_str());
  if (write_file(pending, BabelPendingConfig::text(config))) return true;
  faults.push_back({BabelFileFault::kNotCopied, pending});
  // A failed write can leave a truncated file, which a later lint must not find.
  ose::unlink(pending.c_str());
  return false;
}

std::vector<BabelFileReport> Babel::deletePendingConfig(uint16_t vSwitch, bool keep) {
  std::vector<BabelFileReport> faults;
  const std::string pending = path(vSwitch, kPendingFile);
  std::string text;
  if (!read_file(pending, text)) {
    faults.push_back({BabelFileFault::kNotFound, pending});
    return faults;
  }
  if (keep) {
    // Written beside and renamed, so the compiler never reads half a file.
    const std::string current = path(vSwitch, kCurrentFile);
    const std::string fresh = current + ".new";
    if (!write_file(fresh, text) || ose::rename(fresh.c_str(), current.c_str()) != 0) {
      // The current file keeps its old content when the copy fails. The pending file is removed
      // below even then, so one call can report both faults.
      ose::unlink(fresh.c_str());
      faults.push_back({BabelFileFault::kNotCopied, current});
    }
  }
  if (ose::unlink(pending.c_str()) != 0) faults.push_back({BabelFileFault::kStuck, pending});
  return faults;
}

}  // namespace strata
