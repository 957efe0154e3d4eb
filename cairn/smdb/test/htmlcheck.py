#!/usr/bin/python3
"""Checks an HTML fragment of form controls, or a whole page, and prints what
a browser sees.

The fragment (the file named by the argument; a page when it begins with
"<!DOCTYPE" or "<HTML>") is parsed twice: by libxml2's
HTML parser (python3-lxml), whose complaints are errors, and tag by tag, so
that every element that is opened is closed in order (INPUT and BR have no
end tag), only the tags of form controls occur, and no raw '<' or '>' stands
in text. Then one line per element of lxml's tree, in document order:

  E <tag> <text> <tail> <attribute> <value> ...
  ERROR <message>

fields separated by tabs, each with backslash, tab and line feed written as
\\\\, \\t and \\n. The exit status is 0 whether or not errors were found; it
is not 0 when the check could not run (lxml missing, an unreadable file).
"""
import sys
from html.parser import HTMLParser

from lxml import etree

TAGS = {"input", "br", "img", "select", "option", "textarea", "div", "label", "table", "tr", "td", "a", "th", "font", "code",
        "form", "pre", "object", "param", "embed", "p", "b"}
PAGE_TAGS = {"html", "head", "title", "body", "script"}
VOID = {"input", "br", "img", "param"}


def field(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


class TagBalance(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.open = []
        self.errors = []

    def handle_starttag(self, tag, attrs):
        if tag not in TAGS:
            self.errors.append("unexpected element <%s>" % tag)
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.errors.append("self-closing <%s/>" % tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.errors.append("end tag of the void element </%s>" % tag)
        elif not self.open or self.open[-1] != tag:
            self.errors.append("</%s> closes <%s>" % (tag, self.open[-1] if self.open else "nothing"))
        else:
            self.open.pop()

    def handle_data(self, data):
        for c in "<>":
            if c in data:
                self.errors.append("raw %r in text %r" % (c, data))

    def close(self):
        super().close()
        for tag in self.open:
            self.errors.append("<%s> is never closed" % tag)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        fragment = f.read()

    page = fragment.upper().startswith(("<!DOCTYPE", "<HTML>"))
    balance = TagBalance()
    if page:
        TAGS.update(PAGE_TAGS)
    balance.feed(fragment)
    balance.close()

    parser = etree.HTMLParser(recover=True)
    root = etree.fromstring(fragment if page else "<html><body><form>" + fragment + "</form></body></html>", parser)
    errors = ["%d:%d %s" % (e.line, e.column, e.message) for e in parser.error_log] + balance.errors

    out = []
    for message in errors:
        out.append("ERROR\t" + field(message))
    for element in root.iter() if page else root.find("body/form").iterdescendants():
        line = ["E", element.tag, field(element.text), field(element.tail)]
        for name, value in element.attrib.items():
            line += [field(name), field(value)]
        out.append("\t".join(line))
    sys.stdout.reconfigure(encoding="utf-8")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
