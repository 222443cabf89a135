#!/usr/bin/python3
"""Checks the floors of the code: a folder includes only from its own floor and the floors below
it, and only platform/ includes the system's own headers.

    scripts/check-floors.py [file...]     (default: every source file git knows)

The floors, from the bottom: platform, core, accounts, webproxy, relay, shell, gui/base,
gui/dialogs, gui/main. The page viewer (viewer/) stands apart on platform alone. Outside
platform/ a file may include the C and C++ standard headers, Qt's and the libraries' headers
named below, and nothing else in angle brackets. Prints each offence as "file:line: what" and
exits 1 when there is one. tests/ and bench/ are not checked.
"""
import os
import re
import subprocess
import sys

FLOORS = ["platform", "core", "accounts", "webproxy", "relay", "shell", "gui/base",
          "gui/dialogs", "gui/main"]
# A folder that stands apart: the floors it may include besides itself.
APART = {"viewer": ["platform"]}

# The C standard's headers; the C++ standard's have no extension and are always allowed.
C_STANDARD = {"assert.h", "ctype.h", "errno.h", "float.h", "inttypes.h", "limits.h", "locale.h",
              "math.h", "setjmp.h", "signal.h", "stdarg.h", "stdbool.h", "stddef.h", "stdint.h",
              "stdio.h", "stdlib.h", "string.h", "time.h", "uchar.h", "wchar.h", "wctype.h"}
# Headers of the libraries the program is built with (DESIGN: dependencies), by prefix.
LIBRARIES = ("openssl/", "curl/", "zlib.h", "pugixml.hpp", "gtk/", "webkit2/", "xcb/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    """The floor or apart folder a file belongs to, or None when it is not checked."""
    for name in sorted(FLOORS + list(APART), key=len, reverse=True):
        if path.startswith(name + "/"):
            return name
    return None


def allowed_folders(folder):
    if folder in APART:
        return {folder, *APART[folder]}
    return set(FLOORS[:FLOORS.index(folder) + 1])


def is_system_header(name):
    if "." not in name.split("/")[-1]:
        return False  # a C++ standard header
    if name in C_STANDARD or name.startswith("Q") or name.startswith(LIBRARIES):
        return False
    return True


def offences(path, lines):
    folder = folder_of(path)
    if folder is None:
        return
    allowed = allowed_folders(folder)
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        bracket, name = match.groups()
        if bracket == "<":
            if folder != "platform" and is_system_header(name):
                yield "%s:%d: system header <%s> outside platform/" % (path, number, name)
            continue
        target = folder_of(name)
        if target is not None and target not in allowed:
            yield "%s:%d: %s includes \"%s\" from %s above it" % (path, number, folder, name,
                                                                  target)


def sources(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "--", "*.cpp", "*.h"],
                            capture_output=True, text=True, check=True).stdout.split()
    return [path for path in listed if folder_of(path) is not None]


def main(args):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = args or sources(root)
    found = []
    for path in paths:
        relative = os.path.relpath(os.path.abspath(path), root) if args else path
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            found.extend(offences(relative, f.read().splitlines()))
    for offence in found:
        print(offence)
    print("floors: %d files, %d offences" % (len(paths), len(found)), file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
