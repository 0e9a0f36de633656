#!/usr/bin/env bash
# Hand edits after `python3 tools/rename.py tools/renames/11-designer-names.tsv` (run from the repo
# root). Each edit is skipped when it has been made already.
set -euo pipefail

python3 - <<'PY'
from pathlib import Path

edits = [
    # The advanced-mode action keeps its stored caption "caAdvanced1"; only its object name changed.
    ("src/editor/mainwindow.ui",
     "<property name=\"text\"><string>caAdvancedMode</string></property>",
     "<property name=\"text\"><string>caAdvanced1</string></property>"),
    ("tests/editor/test_mainwindow.cpp",
     '{"caAdvancedMode", "caAdvancedMode", "", "Ctrl+Alt+F12"}',
     '{"caAdvancedMode", "caAdvanced1", "", "Ctrl+Alt+F12"}'),
    # The CSV dump names the field as the meter does: "INFOB.__D0".
    ("src/image/image_fields.h",
     "    Z7_IB(D0),\n",
     "    Z7_F(ibINFOB, \"INFOB.__D0\", MODEL.INFOB.D0, u8, 1), // the dump keeps the meter's name\n"),
    ("src/image/image_fields.h",
     'field name ("INFOB.D0")',
     'field name ("INFOB.__D0")'),
    ("src/image/config_image.h",
     "// bytes of the float32 antifreeze multiplier\n",
     "// bytes of the float32 antifreeze multiplier; the meter names the first \"__D0\"\n"),
    # The comment grew past the line limit with the action's new name.
    ("src/editor/mainwindow.h",
     "  // caAdvancedMode (Ctrl+Alt+F12 or Ctrl+Shift+F12): with advanced-user rights (asked for when not yet granted) toggles\n"
     "  // the test panels, sets \"Manufacture\" and refreshes the editor; without them it does nothing.\n",
     "  // caAdvancedMode (Ctrl+Alt+F12 or Ctrl+Shift+F12): with advanced-user rights (asked for when not yet\n"
     "  // granted) toggles the test panels, sets \"Manufacture\" and refreshes the editor; without them it does\n"
     "  // nothing.\n"),
    # The log window's find dialog: the member is FFindDialog, the form keeps the fm prefix.
    ("src/log/finddialog.ui",
     '<widget class="QDialog" name="FFindDialog">',
     '<widget class="QDialog" name="fmFind">'),
]
for name, old, new in edits:
    path = Path(name)
    text = path.read_text(encoding="utf-8")
    if new in text:
        continue
    if text.count(old) != 1:
        raise SystemExit(f"{path}: expected one '{old}'")
    path.write_text(text.replace(old, new), encoding="utf-8")
PY

# Re-align the lines the renaming changed (run before the result is committed: the lines that
# differ from HEAD are the ones formatted).
git diff -U0 --no-color -- \
  src/editor/action_state.cpp src/editor/pages/devconfig_bindings.cpp src/editor/pages/radio_page.cpp \
  src/image/image_fields.h | clang-format-diff -p1 -i
# The block records' file is clang-format clean as a whole.
clang-format -i src/image/config_image.h
