#!/usr/bin/env python3
"""Renames identifiers across the tree from a table of old and new names.

Usage: tools/rename.py TABLE.tsv [--check]

Each line of the table is `old<TAB>new` or `old<TAB>new<TAB>name`; `#` starts a comment line.
A name is matched as a whole identifier. By default it is renamed in code and comments but never
inside a string literal (texts the window shows, settings keys, file names and the field names of
stored files keep their spelling). The flag `name` marks an object name (a control, an action):
it is renamed inside string literals too, because code looks controls up by their names.

In .ui files every attribute value and element text is renamed except the shown texts
(<string> elements); in README.md everything outside double-quoted texts.

--check renames nothing and lists the files an old name of the table still stands in.

Apply a table once, to a tree that still has its old names: a table may rename A to B and B to C
in one pass, and a second run would then rename the new B as well.
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CODE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}
OTHER_SUFFIXES = {".ui", ".qrc", ".txt", ".cmake", ".py", ".sh", ".md", ".qss"}


def load_table(path):
    table = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 2 or not fields[0] or not fields[1]:
            sys.exit(f"{path}:{number}: expected old<TAB>new[<TAB>name]")
        table.append((fields[0], fields[1], len(fields) > 2 and fields[2].strip() == "name"))
    olds = [t[0] for t in table]
    if len(set(olds)) != len(olds):
        dup = sorted({o for o in olds if olds.count(o) > 1})
        sys.exit(f"{path}: old names listed twice: {', '.join(dup)}")
    return table


def pattern(names):
    names = sorted(names, key=len, reverse=True)
    return re.compile(r"(?<![A-Za-z0-9_])(" + "|".join(map(re.escape, names)) + r")(?![A-Za-z0-9_])")


def cpp_segments(text):
    """Splits C++ source into (is_string, text) pieces; string and character literals are strings."""
    out, i, n, start = [], 0, len(text), 0
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append((False, text[start:i]))
            out.append((True, text[i:end]))
            i = start = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append((False, text[start:i]))
            out.append((True, text[i:j]))
            i = start = j
        else:
            i += 1
    out.append((False, text[start:]))
    return out


def ui_segments(text):
    out, pos = [], 0
    for m in re.finditer(r"<string[^>]*>.*?</string>", text, re.S):
        out.append((False, text[pos:m.start()]))
        out.append((True, m.group(0)))
        pos = m.end()
    out.append((False, text[pos:]))
    return out


def quoted_segments(text):
    out, pos = [], 0
    for m in re.finditer(r'"[^"\n]*"', text):
        out.append((False, text[pos:m.start()]))
        out.append((True, m.group(0)))
        pos = m.end()
    out.append((False, text[pos:]))
    return out


def files():
    listed = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True).stdout
    for name in listed.splitlines():
        p = ROOT / name
        if name.startswith("tools/rename") or not p.is_file():
            continue
        if p.suffix in CODE_SUFFIXES or p.suffix in OTHER_SUFFIXES or p.name == "CMakeLists.txt":
            yield p


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    table = load_table(sys.argv[1])
    check = "--check" in sys.argv[2:]
    code_map = {old: new for old, new, _ in table}
    name_map = {old: new for old, new, is_name in table if is_name}
    code_re = pattern(code_map)
    name_re = pattern(name_map) if name_map else None
    changed = 0
    for path in files():
        text = path.read_text(encoding="utf-8", errors="surrogateescape")
        if path.suffix in CODE_SUFFIXES:
            segments = cpp_segments(text)
        elif path.suffix == ".ui":
            segments = ui_segments(text)
        elif path.suffix == ".md":
            segments = quoted_segments(text)
        else:
            segments = cpp_segments(text) if path.suffix in {".py"} else [(False, text)]
        if check:
            hits = set()
            for is_string, piece in segments:
                regex = name_re if is_string else code_re
                if regex:
                    hits.update(regex.findall(piece))
            if hits:
                print(f"{path.relative_to(ROOT)}: {' '.join(sorted(hits))}")
            continue
        result = []
        for is_string, piece in segments:
            if is_string:
                result.append(name_re.sub(lambda m: name_map[m.group(1)], piece) if name_re else piece)
            else:
                result.append(code_re.sub(lambda m: code_map[m.group(1)], piece))
        new = "".join(result)
        if new != text:
            path.write_text(new, encoding="utf-8", errors="surrogateescape")
            changed += 1
    if not check:
        print(f"{changed} files changed")


if __name__ == "__main__":
    main()
