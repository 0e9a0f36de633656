#!/usr/bin/env bash
# Hand edits after `python3 tools/rename.py tools/renames/06-editor.tsv` (run from the repo root).
set -euo pipefail

# The action rules build the tariff controls' names from pieces: prefix, digit, suffix.
python3 - <<'PY'
from pathlib import Path

path = Path("src/editor/action_state.cpp")
text = path.read_text(encoding="utf-8")
edits = [
    ('t.Enable(N("cbTariff", k + 1), pair, true);', 't.Enable(N("cbTariff", k + 1, "Counter"), pair, true);'),
    ('N("cbTariff", k + 1, "Triger")', 'N("cbTariff", k + 1, "Trigger")'),
    ('N("cbTariff", k + 1, "Salyga")', 'N("cbTariff", k + 1, "Condition")'),
]
for old, new in edits:
    if text.count(old) != 1:
        raise SystemExit(f"{path}: expected one '{old}'")
    text = text.replace(old, new)
path.write_text(text, encoding="utf-8")
PY

# Re-align the lists whose names changed length (files that were clang-format clean before).
clang-format -i \
  src/editor/action_state.cpp src/editor/action_state.h src/editor/meter_tools.cpp \
  src/editor/pages/adjustment_page.cpp src/editor/pages/counters_page.cpp src/editor/pages/counters_page.h \
  src/editor/pages/rf_page.cpp src/editor/pages/rf_page.h \
  tests/editor/test_action_state.cpp tests/editor/test_counters_page.cpp tests/editor/test_devconfig_page.cpp \
  tests/editor/test_meter_tools.cpp tests/editor/test_rf_page.cpp
