#!/usr/bin/env python3
"""Mutable variables at namespace scope in src/, by layer and file.

Counts definitions (not extern declarations) of variables outside any function or class,
in named and anonymous namespaces alike, that are not const or constexpr: the state that
outlives a call and that a fresh run must put back. Each layer's process_state.h, which
names what stays process-wide, is counted like any other file; a reference at namespace
scope is not (it names state kept elsewhere). A field of a struct defined
at namespace scope is one variable (the struct's object), not one per field.

  bench/namespace_state.py            totals per layer, the files below the shell
  bench/namespace_state.py --list     every variable, file:line name
  bench/namespace_state.py --layers platform,core,disk,files
  bench/namespace_state.py --src other/src
  bench/namespace_state.py --check platform,core,disk,files,readers
                                      exit 1 when a variable of those layers is defined
                                      outside their process_state.cpp
"""
import os
import re
import sys

LAYERS = ["platform", "core", "disk", "files", "readers", "shell"]
BELOW_SHELL = ["platform", "core", "disk", "files"]


def strip(text):
    """Comments, string and character literals and preprocessor lines become blanks
    (newlines kept, so that line numbers hold)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + "\n" * text.count("\n", i, end))
                i = end
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def matching(text, i, opening, closing):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == opening:
            depth += 1
        elif text[j] == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def top_level_split(text, sep):
    parts, depth, angle, start = [], 0, 0, 0
    for j, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "<":
            angle += 1
        elif c == ">":
            angle = max(0, angle - 1)
        elif c == sep and depth == 0 and angle == 0:
            parts.append(text[start:j])
            start = j + 1
    parts.append(text[start:])
    return parts


WORD = re.compile(r"[A-Za-z_]\w*")
SKIP_FIRST = {"using", "typedef", "static_assert", "template", "friend", "extern", "namespace", "return"}
TYPE_KEYS = {"struct", "class", "union", "enum"}


def declared_names(statement):
    """The names of the mutable variables a namespace-scope statement defines."""
    s = " ".join(statement.split())
    if not s:
        return []
    words = WORD.findall(s)
    if not words or words[0] in SKIP_FIRST:
        return []
    if "constexpr" in words:
        return []
    body_type = words[0] in TYPE_KEYS or (words[0] in {"static", "inline", "const"} and len(words) > 1 and
                                          words[1] in TYPE_KEYS)
    if body_type and "{...}" not in s:
        # "struct sigaction previous[4]": an object of a type named with its key word.
        if len(words) < 3 or words[0] not in TYPE_KEYS:
            return []
        s = re.sub(r"^\s*(struct|class|union|enum)\s+\w+", "T", s)
        body_type = False
    if body_type:
        head_words = WORD.findall(s.split("{...}")[0])
        if head_words[0] == "enum" and len(head_words) > 1 and head_words[1] in ("class", "struct"):
            head_words = head_words[1:]
        if len(head_words) >= 3 and head_words[0] in TYPE_KEYS and ":" not in s.split("{...}")[0]:
            # "struct sigaction saved {}": an object, brace-initialised.
            s = "T " + " ".join(head_words[2:]) + " {...}" + s.split("{...}", 1)[1]
            body_type = False
    if body_type:
        if s.rstrip().endswith("}"):
            return []  # a type, no object of it
        head, tail = s.rsplit("{...}", 1)
        if "const" in WORD.findall(head.split("{")[0] if "{" in head else head):
            return []
        s = "T " + tail
    declarators = top_level_split(s, ",")
    first = declarators[0]
    # The declaration specifiers and the first declarator, up to its initializer.
    cut = len(first)
    for mark in ("=", "{...}"):
        k = first.find(mark)
        if k >= 0:
            cut = min(cut, k)
    before = first[:cut]
    # Template arguments may hold anything ("std::function<void()>"): left out of the tests.
    plain = before
    while re.search(r"<[^<>]*>", plain):
        plain = re.sub(r"<[^<>]*>", "", plain)
    # A function, but a pointer to one is a variable ("void (*hook)()"), and so is an object
    # made from values ("std::chrono::seconds limit(8)").
    if "(" in plain and not re.match(r"[^(]*\(\s*([*&]|[-0-9\"'])", plain):
        return []
    if "operator" in before:
        return []
    # A reference holds no state of its own: it names state kept elsewhere.
    if re.search(r"(?<!&)&(?!&)", plain):
        return []
    tokens = WORD.findall(before)
    if len(tokens) < 2:
        return []
    # const applies to the object unless a pointer follows it ("const char* p" is mutable).
    const_at = [m.start() for m in re.finditer(r"\bconst\b", before)]
    if const_at and "*" not in before[const_at[0]:]:
        return []
    if re.search(r"\*\s*const\b", before):
        return []
    names = []
    for d in declarators:
        d = d.split("=")[0].split("{...}")[0]
        d = re.sub(r"\[[^\]]*\]", "", d)
        m = re.findall(r"[A-Za-z_]\w*", d)
        if m:
            names.append(m[-1])
    return names


def scan(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    found = []
    scopes = []  # True for a namespace
    statement, start = [], 0
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        at_namespace_scope = all(scopes)
        if not at_namespace_scope:
            i += 1
            continue
        if c == "{":
            head = "".join(statement).strip()
            if re.search(r"(^|\s)(inline\s+)?namespace(\s+[\w:]+)?\s*$", head) or re.search(r'extern\s*""\s*$', head):
                scopes.append(True)
                statement = []
                i += 1
                continue
            # A function body follows its parameter list (and qualifiers, a trailing type).
            if re.search(r"\)\s*(const|noexcept|override|final|mutable|->[^{;=]*|\s)*$", head) and "=" not in head:
                i = matching(text, i, "{", "}") + 1
                statement = []
                continue
            if re.search(r"\)\s*(const|noexcept|override|final|\s)*:\s*.*$", head) and "=" not in head.split(":")[0]:
                # A constructor with its initializer list.
                i = matching(text, i, "{", "}") + 1
                statement = []
                continue
            j = matching(text, i, "{", "}")
            statement.append("{...}")
            i = j + 1
            continue
        if c == "}":
            if scopes:
                scopes.pop()
            statement = []
            i += 1
            continue
        if c == ";":
            s = "".join(statement)
            for name in declared_names(s):
                found.append((line_of(text, i, s), name))
            statement = []
            i += 1
            continue
        if c == "(":
            j = matching(text, i, "(", ")")
            statement.append(text[i:j + 1])
            i = j + 1
            continue
        statement.append(c)
        i += 1
    return found


def line_of(text, end, statement):
    start = end - len(statement)
    # The first line of the statement that is not blank.
    k = start
    while k < end and text[k].isspace():
        k += 1
    return text.count("\n", 0, k) + 1


def main():
    src = sys.argv[sys.argv.index("--src") + 1] if "--src" in sys.argv else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    layers = LAYERS
    if "--layers" in sys.argv:
        layers = sys.argv[sys.argv.index("--layers") + 1].split(",")
    listing = "--list" in sys.argv
    totals = {}
    for layer in layers:
        folder = os.path.join(src, layer)
        count = 0
        for f in sorted(os.listdir(folder)):
            if not f.endswith((".h", ".cpp")):
                continue
            found = scan(os.path.join(folder, f))
            count += len(found)
            if listing:
                for line, name in found:
                    print(f"src/{layer}/{f}:{line} {name}")
        totals[layer] = count
    if "--check" in sys.argv:
        checked = sys.argv[sys.argv.index("--check") + 1].split(",")
        stray = []
        for layer in checked:
            folder = os.path.join(src, layer)
            for f in sorted(os.listdir(folder)):
                if f.endswith((".h", ".cpp")) and f != "process_state.cpp":
                    stray += [f"src/{layer}/{f}:{line} {name}" for line, name in scan(os.path.join(folder, f))]
        for s in stray:
            print(f"{s}: state at namespace scope; keep it in process_state.h, one run's or the process's")
        sys.exit(1 if stray else 0)
    for layer in layers:
        print(f"{layer:9} {totals[layer]}")
    below = sum(totals.get(layer, 0) for layer in BELOW_SHELL if layer in totals)
    print(f"below the shell: {below}")
    print(f"all: {sum(totals.values())}")


if __name__ == "__main__":
    main()
