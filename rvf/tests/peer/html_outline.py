#!/usr/bin/env python3
"""Prints the outline of an HTML page as Python's own HTML parser reads it.

One line per paragraph ("p: TEXT"), table cell ("td COLSPAN ROWSPAN: TEXT"),
horizontal line ("hr"), link ("a HREF: TEXT") and picture ("img SRC ALT");
runs inside bold, italic, underline or strike-out elements are marked with
the element's letters in brackets, e.g. "[b]bold". Text is whitespace as
written, a <br> written as the two characters "\\n"; entities are decoded
by the parser.
"""
import sys
from html.parser import HTMLParser

FORMATS = {"b": "b", "strong": "b", "i": "i", "em": "i", "u": "u", "s": "s", "strike": "s"}


class Outline(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines = []
        self.block = None   # [label, text] of the open paragraph or cell
        self.blocks = []    # enclosing cells, for paragraphs inside them
        self.link = None
        self.formats = []

    def start_block(self, label):
        if self.block is not None:
            self.blocks.append(self.block)
        self.block = [label, ""]

    def end_block(self):
        if self.block is None:
            return
        label, text = self.block
        if label != "td" or text.strip():
            self.lines.append(label + ": " + text)
        self.block = self.blocks.pop() if self.blocks else None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "p":
            self.start_block("p")
        elif tag == "td":
            self.lines.append("td %s %s" % (a.get("colspan", "1"), a.get("rowspan", "1")))
            self.start_block("td")
        elif tag == "hr":
            self.lines.append("hr")
        elif tag == "br" and self.block is not None:
            self.block[1] += "\\n"
        elif tag == "a" and "href" in a:
            self.link = [a["href"], ""]
        elif tag == "img":
            self.lines.append("img %s %s" % (a.get("src", ""), a.get("alt", "")))
        elif tag in FORMATS:
            self.formats.append(FORMATS[tag])

    def handle_endtag(self, tag):
        if tag in ("p", "td"):
            self.end_block()
        elif tag == "a" and self.link is not None:
            self.lines.append("a %s: %s" % tuple(self.link))
            self.link = None
        elif tag in FORMATS and FORMATS[tag] in self.formats:
            self.formats.remove(FORMATS[tag])

    def handle_data(self, data):
        if self.block is None:
            return
        run = data.replace("\u00a0", "")
        if run and self.formats:
            run = "[" + "".join(sorted(set(self.formats))) + "]" + run
        self.block[1] += run
        if self.link is not None:
            self.link[1] += data


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        parser = Outline()
        parser.feed(f.read())
        parser.close()
    sys.stdout.write("".join(line + "\n" for line in parser.lines))


if __name__ == "__main__":
    main()
