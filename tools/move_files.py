#!/usr/bin/env python3
"""Moves files and folders with `git mv` from a table and rewrites the paths that name them.

Usage: tools/move_files.py TABLE.tsv

Each line is `old<TAB>new` (paths from the repository root, files or folders); `#` starts a
comment line. Lines are applied in order, so a folder can be moved away before another takes its
name. After the moves, every tracked text file has its references rewritten:
  - `#include "a/b.h"` where src/a/b.h, sim/a/b.h or tests/a/b.h moved (the include takes the form
    of the new place: the path under src/ or tests/, or the bare name under sim/);
  - generated form headers `ui_<old>.h` -> `ui_<new>.h` for moved .ui files;
  - repository paths written out in CMake files, scripts and documents (`tests/data/corpus`).
Includes by bare name (`#include "x.h"` next to the includer) are rewritten when the included file
and the includer no longer share a folder.
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ROOTS = ("src", "tests", "sim")


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], check=True, capture_output=True, text=True).stdout


def load(path):
    rows = []
    for n, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        f = line.split("\t")
        if len(f) != 2:
            sys.exit(f"{path}:{n}: expected old<TAB>new")
        rows.append((f[0].strip().rstrip("/"), f[1].strip().rstrip("/")))
    return rows


def include_name(path):
    """How code includes a file at this repository path."""
    p = Path(path)
    if p.parts[0] == "sim":
        return p.name
    if p.parts[0] in ("src", "tests") and len(p.parts) > 2:
        return str(Path(*p.parts[1:]))
    return p.name


def main():
    table = load(sys.argv[1])
    before = set(git("ls-files").splitlines())
    moved = {}  # old file path -> new file path
    for old, new in table:
        files = [f for f in before if f == old or f.startswith(old + "/")]
        # earlier moves in this run
        files += [moved_new for moved_old, moved_new in list(moved.items())
                  if moved_new == old or moved_new.startswith(old + "/")]
        if not files:
            sys.exit(f"nothing at {old}")
        Path(ROOT, new).parent.mkdir(parents=True, exist_ok=True)
        git("mv", old, new)
        for f in files:
            target = new + f[len(old):]
            origin = next((o for o, n in moved.items() if n == f), f)
            moved[origin] = target
    after = git("ls-files").splitlines()
    where = {n: o for o, n in moved.items()}  # new -> old

    inc_map = {}
    for o, n in moved.items():
        if o.endswith(".h"):
            inc_map[include_name(o)] = include_name(n)
    ui_map = {Path(o).stem: Path(n).stem for o, n in moved.items() if o.endswith(".ui")}
    path_map = sorted(((o, n) for o, n in table), key=lambda t: -len(t[0]))

    inc_re = re.compile(r'#include "([^"]+)"')
    for f in after:
        p = ROOT / f
        if p.suffix not in {".cpp", ".h", ".txt", ".cmake", ".sh", ".py", ".md", ".qrc", ".ui"} or not p.is_file():
            continue
        text = p.read_text(encoding="utf-8")
        orig = text
        old_self = where.get(f, f)

        def fix(m):
            name = m.group(1)
            if name.startswith("ui_") and name.endswith(".h") and name[3:-2] in ui_map:
                return f'#include "ui_{ui_map[name[3:-2]]}.h"'
            # a bare name beside the includer (where it was before the move)
            if "/" not in name:
                beside = str(Path(old_self).parent / name)
                if beside not in moved and beside not in before:
                    return m.group(0)  # a system or generated header, or one found on the include path
                now = moved.get(beside, beside)
                if Path(now).parent == Path(f).parent or Path(now).parts[0] == "sim":
                    return f'#include "{Path(now).name}"'
                return f'#include "{include_name(now)}"'
            if name in inc_map:
                return f'#include "{inc_map[name]}"'
            return m.group(0)

        if p.suffix in {".cpp", ".h"}:
            text = inc_re.sub(fix, text)
        else:
            for o, n in path_map:
                text = re.sub(r"(?<![\w/])" + re.escape(o) + r"(?=[/\s\"'`):;,]|$)", n, text, flags=re.M)
        if text != orig:
            p.write_text(text, encoding="utf-8")



if __name__ == "__main__":
    main()
