#include "html_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace cairn::test {

namespace {

std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0, tab;
  while ((tab = line.find('\t', start)) != std::string::npos) {
    fields.push_back(unescapeField(line.substr(start, tab - start)));
    start = tab + 1;
  }
  fields.push_back(unescapeField(line.substr(start)));
  return fields;
}

void runChecker(const std::string& fragment, std::string& output) {
  char path[] = "/tmp/htmlcheck-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << fragment;
  const std::string command = std::string("/usr/bin/python3 ") + HTMLCHECK_SCRIPT + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  unlink(path);
  ASSERT_EQ(status, 0) << "the HTML checker (python3-lxml) did not run: " << command;
}

}  // namespace

std::string HtmlElement::operator[](const std::string& name) const {
  auto it = attributes.find(name);
  return it == attributes.end() ? std::string() : it->second;
}

std::vector<const HtmlElement*> HtmlPage::all(const std::string& tag) const {
  std::vector<const HtmlElement*> found;
  for (const HtmlElement& e : elements)
    if (e.tag == tag) found.push_back(&e);
  return found;
}

const HtmlElement* HtmlPage::find(const std::string& tag, const std::string& attribute,
                                  const std::string& value) const {
  for (const HtmlElement& e : elements)
    if (e.tag == tag && e.has(attribute) && e[attribute] == value) return &e;
  return nullptr;
}

HtmlPage parseHtml(const std::string& fragment) {
  HtmlPage page;
  std::string output;
  runChecker(fragment, output);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = splitFields(line);
    if (f[0] == "ERROR") {
      page.errors.push_back(f.size() > 1 ? f[1] : "");
      continue;
    }
    HtmlElement e{f.at(1), f.at(2), f.at(3), {}};
    for (size_t i = 4; i + 1 < f.size(); i += 2) e.attributes[f[i]] = f[i + 1];
    page.elements.push_back(std::move(e));
  }
  return page;
}

std::string normalizeIds(const std::string& html) {
  static const std::regex id(R"((id="|for="|eeChanged\(this,')i[0-9]+)");
  return std::regex_replace(html, id, "$1iN");
}

}  // namespace cairn::test
