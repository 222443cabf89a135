#!/usr/bin/env python3
"""Keeps the .ui files in the form Qt Designer writes, so that a layout's diff can be read.

    scripts/ui-format.py [file ...]          rewrites the files (default: every tracked .ui file)
    scripts/ui-format.py --check [file ...]  changes nothing; fails naming each file not in form

The form: the XML declaration, then one element a line, indented by one space a level, with
an element that holds only text on one line. Text, entities and attribute order stay exactly
as written; only the whitespace between elements changes. A rewrite that would change the
document (compared as parsed XML) is refused.
"""

import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
NAME = r"[A-Za-z_][\w.:-]*"
TOKEN = re.compile(
    r"(?P<pi><\?.*?\?>)"
    r"|(?P<comment><!--.*?-->)"
    r"|(?P<cdata><!\[CDATA\[.*?\]\]>)"
    r"|(?P<doctype><!DOCTYPE[^>]*>)"
    rf"|(?P<end></(?P<end_name>{NAME})\s*>)"
    rf"|(?P<start><(?P<start_name>{NAME})(?P<attributes>(?:\s+{NAME}\s*=\s*(?:\"[^\"]*\"|'[^']*'))*)"
    r"\s*(?P<empty>/?)>)"
    r"|(?P<text>[^<]+)",
    re.S,
)
ATTRIBUTE = re.compile(rf"({NAME})\s*=\s*(\"[^\"]*\"|'[^']*')")


class FormError(Exception):
    pass


class Element:
    def __init__(self, name, attributes):
        self.name = name
        self.attributes = attributes
        self.children = []  # Element, or ("comment", raw)
        self.text = []  # raw pieces of character data and CDATA, as written

    def start_tag(self):
        return "<" + " ".join([self.name] + self.attributes)


def quoted(raw_value):
    """Double quotes as Designer writes them; the value's characters stay as written."""
    if raw_value.startswith('"'):
        return raw_value
    inner = raw_value[1:-1]
    return '"' + inner.replace('"', "&quot;") + '"'


def parse(source):
    root = None
    stack = []
    position = 0
    while position < len(source):
        match = TOKEN.match(source, position)
        if not match:
            line = source.count("\n", 0, position) + 1
            raise FormError(f"line {line}: cannot read the markup here")
        position = match.end()
        if match.group("pi") or match.group("doctype"):
            if stack:
                raise FormError("a processing instruction inside an element")
            continue
        if match.group("comment"):
            if stack:
                stack[-1].children.append(("comment", match.group("comment")))
            continue
        if match.group("start"):
            attributes = [
                f"{name}={quoted(value)}"
                for name, value in ATTRIBUTE.findall(match.group("attributes"))
            ]
            element = Element(match.group("start_name"), attributes)
            if stack:
                stack[-1].children.append(element)
            elif root is None:
                root = element
            else:
                raise FormError("more than one root element")
            if not match.group("empty"):
                stack.append(element)
            continue
        if match.group("end"):
            if not stack or stack[-1].name != match.group("end_name"):
                raise FormError(f"</{match.group('end_name')}> closes no open element")
            stack.pop()
            continue
        piece = match.group("cdata") or match.group("text")
        if stack:
            stack[-1].text.append(piece)
        elif piece.strip():
            raise FormError("text outside the root element")
    if stack or root is None:
        raise FormError("the document ends inside an element")
    return root


def write(element, depth, lines):
    indent = " " * depth
    has_elements = any(isinstance(child, Element) for child in element.children)
    text = "".join(element.text)
    if has_elements or any(not isinstance(c, Element) for c in element.children):
        # Whitespace between elements carries nothing; other text there would be lost.
        if text.strip():
            raise FormError(f"<{element.name}> mixes text and elements")
        lines.append(indent + element.start_tag() + ">")
        for child in element.children:
            if isinstance(child, Element):
                write(child, depth + 1, lines)
            else:
                lines.append(" " * (depth + 1) + child[1])
        lines.append(f"{indent}</{element.name}>")
    elif text:
        lines.append(f"{indent}{element.start_tag()}>{text}</{element.name}>")
    else:
        lines.append(indent + element.start_tag() + "/>")


def formatted(source):
    root = parse(source)
    if root.name != "ui":
        raise FormError(f"the root element is <{root.name}>, not <ui>")
    lines = [DECLARATION]
    write(root, 0, lines)
    return "\n".join(lines) + "\n"


def canonical(element):
    """The parsed document without the whitespace between elements."""
    children = [canonical(child) for child in element]
    text = element.text or ""
    if children and not text.strip():
        text = ""
    return (element.tag, list(element.attrib.items()), text, (element.tail or "").strip(), children)


def same_document(before, after):
    parse_xml = ElementTree.fromstring
    return canonical(parse_xml(before.encode())) == canonical(parse_xml(after.encode()))


def tracked_ui_files(root):
    listed = subprocess.run(
        ["git", "-C", str(root), "ls-files", "-z", "--", "*.ui"],
        check=True,
        capture_output=True,
    ).stdout.decode()
    return [root / name for name in listed.split("\0") if name]


def main(arguments):
    check = "--check" in arguments
    names = [a for a in arguments if a != "--check"]
    unknown = [a for a in names if a.startswith("-")]
    if unknown:
        print(f"ui-format: unknown option {unknown[0]} (--check)", file=sys.stderr)
        return 2
    root = Path(__file__).resolve().parent.parent
    files = [Path(name) for name in names] or tracked_ui_files(root)
    out_of_form = []
    failed = False
    for path in files:
        # newline="" keeps the bytes: a carriage return is a difference, not something to hide.
        with open(path, encoding="utf-8", newline="") as file:
            source = file.read()
        try:
            result = formatted(source)
        except FormError as error:
            print(f"{path}: {error}", file=sys.stderr)
            failed = True
            continue
        if result == source:
            continue
        if not same_document(source, result):
            print(f"{path}: the rewrite would change the document; left alone", file=sys.stderr)
            failed = True
            continue
        if check:
            out_of_form.append(path)
        else:
            with open(path, "w", encoding="utf-8", newline="") as file:
                file.write(result)
            print(f"ui-format: rewrote {path}", file=sys.stderr)
    if out_of_form:
        for path in out_of_form:
            print(f"{path}: not in the form Qt Designer writes", file=sys.stderr)
        print("ui-format: run scripts/ui-format.py to rewrite them", file=sys.stderr)
    elif check and not failed:
        print(f"ui-format: {len(files)} files in form", file=sys.stderr)
    return 1 if failed or out_of_form else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
