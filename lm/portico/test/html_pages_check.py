"""html_pages_check.py FILE...: reads each web page with lxml's HTML parser
and prints one line per fault the parser reports ("FILE:LINE: TYPE: message"),
and one for a page whose tree has no html root or no body; prints nothing for
pages that parse cleanly.

An anchor that carries the same value as its name and its id is one target,
as HTML has it; libxml2 counts it as an ID defined twice, which is not
reported.
"""
import sys

from lxml import etree


def faults(path):
    parser = etree.HTMLParser()
    with open(path, "rb") as page:
        root = etree.fromstring(page.read(), parser)
    if root is None or root.tag != "html" or root.find("body") is None:
        yield f"{path}: no html root with a body"
        return
    for error in parser.error_log:
        if error.type_name == "DTD_ID_REDEFINED":
            ident = error.message.split()[1]
            if root.xpath("//a[@name=$v and @id=$v]", v=ident):
                continue
        yield f"{path}:{error.line}: {error.type_name}: {error.message}"


def main():
    for path in sys.argv[1:]:
        for fault in faults(path):
            print(fault)


if __name__ == "__main__":
    main()
