#!/usr/bin/env python3
"""Checks that no function of the sources is longer than MAX_LINES.

A function's length runs from the line its declarator starts on to the line
of its closing brace; the lambdas and local classes inside it count with it.
The sources are read with a brace counter after comments, strings,
character literals and preprocessor lines are blanked out: a brace at
namespace or class level opens a function body when the text before it ends
a parameter list (qualifiers, a trailing return type or a constructor's
initialisers may follow), a namespace, a class or an initialiser otherwise.
A function kept longer on purpose is named in KEPT with its reason.
Fails with each long function's file, line, name and length; prints the
longest otherwise.

Usage: check_functions.py SOURCE_DIR
       check_functions.py --file FILE...   (the lengths of these files alone)
"""
import os
import re
import sys

MAX_LINES = 80
FOLDERS = ["src", "tools/larkspire-ext"]
# "file:function" -> why it stays longer than MAX_LINES.
KEPT = {}

# The end of a class's or a namespace's head (a macro without a semicolon
# may stand before it).
CLASS_HEAD = re.compile(r"\b(class|struct|union|enum)\b[^;{}()=]*$", re.S)
NAMESPACE_HEAD = re.compile(r'\bnamespace\b[\w\s:]*$|\bextern\s*"[^"]*"$', re.S)
ACCESS = re.compile(r"^\s*((public|private|protected|signals|Q_SIGNALS|(public|private)\s+"
                    r"(slots|Q_SLOTS))\s*:(?!:)\s*)+")
# What may follow a function's parameter list before its body.
TRAILER = re.compile(r"\)\s*((const|volatile|noexcept|override|final|mutable|&|&&)\s*"
                     r"|noexcept\s*\([^()]*\)\s*|->\s*[\w:<>,\s*&]+?\s*)*$", re.S)
INITIALISERS = re.compile(r"\)\s*(noexcept\s*)?:(?!:)", re.S)


def blank(text):
    """The text with comments, literals and preprocessor lines replaced by
    spaces (line breaks kept, so that line numbers stay)."""
    out = []
    i = 0
    n = len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            while i < n and (text[i] != "\n" or text[i - 1] == "\\"):
                out.append("\n" if text[i] == "\n" else " ")
                i += 1
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'R"([^(\s]*)\(', text[i:i + 20])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i)
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i + 1:i + 2].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def functions(text):
    """[(first line, last line, name)] of the function bodies in a source."""
    code = blank(text)
    found = []
    # The open braces, innermost last: [kind, line of the declaration's start,
    # name]; kind is "namespace", "class", "function", "block" (inside a
    # function) or "other" (an initialiser).
    stack = []
    segment = 0  # where the declaration before the next brace starts
    for i, c in enumerate(code):
        top = stack[-1][0] if stack else "namespace"
        if c == ";" and top in ("namespace", "class"):
            segment = i + 1
        elif c == "{":
            if top in ("function", "block"):
                stack.append(["block", 0, ""])
                continue
            if top == "other":
                stack.append(["other", 0, ""])
                continue
            text_before = ACCESS.sub("", code[segment:i], count=1)
            head = text_before.strip()
            if NAMESPACE_HEAD.search(head):
                kind = "namespace"
            elif CLASS_HEAD.search(head):
                kind = "class"
            elif INITIALISERS.search(head):
                # A constructor's body follows its last initialiser; a
                # member's braced initialiser follows the member's name.
                kind = "other" if re.search(r"[\w>]$", head) else "function"
            elif TRAILER.search(head):
                kind = "function"
            else:
                kind = "other"
            start = i - len(text_before.lstrip())
            name = re.sub(r"\s*=\s*\[.*", "", head, flags=re.S).split("(")[0].split()
            stack.append([kind, code.count("\n", 0, start) + 1, name[-1] if name else "?"])
            if kind != "other":
                segment = i + 1
        elif c == "}" and stack:
            kind, first, name = stack.pop()
            if kind == "function":
                found.append((first, code.count("\n", 0, i) + 1, name))
            if kind in ("namespace", "class", "function"):
                segment = i + 1
    return found


def sources(top):
    for folder in FOLDERS:
        for root, _, names in sorted(os.walk(os.path.join(top, folder))):
            for name in sorted(names):
                if os.path.splitext(name)[1] in (".h", ".cpp"):
                    yield os.path.join(root, name)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--file":
        for path in sys.argv[2:]:
            with open(path, encoding="utf-8") as f:
                for first, last, name in functions(f.read()):
                    print("%s:%d %s %d" % (path, first, name, last - first + 1))
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = sys.argv[1]
    problems = []
    lengths = []
    for path in sources(top):
        rel = os.path.relpath(path, top)
        with open(path, encoding="utf-8") as f:
            for first, last, name in functions(f.read()):
                length = last - first + 1
                lengths.append((length, rel, first, name))
                if length > MAX_LINES and "%s:%s" % (rel, name) not in KEPT:
                    problems.append("%s:%d: %s has %d lines, more than %d: split it"
                                    % (rel, first, name, length, MAX_LINES))
    if not lengths:
        problems.append("no function found under %s" % ", ".join(FOLDERS))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    for length, rel, first, name in sorted(lengths, reverse=True)[:10]:
        print("%4d %s:%d %s" % (length, rel, first, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
