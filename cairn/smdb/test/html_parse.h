// What a browser sees of a fragment of form controls: the fragment parsed by
// the HTML parser of python3-lxml (test/htmlcheck.py), its complaints and
// the elements of its tree.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cairn::test {

struct HtmlElement {
  std::string tag;                                // lower case
  std::string text;                               // the text before the first child, entities decoded
  std::string tail;                               // the text after the end tag
  std::map<std::string, std::string> attributes;  // decoded; a bare attribute has its name as value

  bool has(const std::string& name) const { return attributes.count(name) != 0; }
  std::string operator[](const std::string& name) const;
};

struct HtmlPage {
  std::vector<std::string> errors;    // the parser's and the tag balance's; empty when well formed
  std::vector<HtmlElement> elements;  // in document order

  std::vector<const HtmlElement*> all(const std::string& tag) const;
  // The first element of the tag whose attribute has that value, or null.
  const HtmlElement* find(const std::string& tag, const std::string& attribute, const std::string& value) const;
};

// Parses `fragment`; a fatal test failure when the checker cannot run.
HtmlPage parseHtml(const std::string& fragment);

// The fragment with every pseudo-random element id ("i" and digits) in an
// id, a for or an eeChanged call written "iN".
std::string normalizeIds(const std::string& html);

}  // namespace cairn::test
