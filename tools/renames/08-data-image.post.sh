#!/usr/bin/env bash
# Hand edits after `python3 tools/rename.py tools/renames/08-data-image.tsv` (run from the repo root,
# once, on a tree that still has the old texts): test case labels, comments at stored names, and the
# spelling of texts the user sees (messages, status and log lines, list items) with the tests that
# assert them. Every edit fails loudly when its old text is missing.
set -euo pipefail
python3 - <<'EOF'
import sys
from pathlib import Path

failed = []

def edit(path, old, new, count=None):
    p = Path(path)
    text = p.read_text(encoding="utf-8")
    n = text.count(old)
    if n == 0 or (count is not None and n != count):
        failed.append(f"{path}: expected {count or 'some'} of {old!r}, found {n}")
        return
    p.write_text(text.replace(old, new), encoding="utf-8")

# --- Test case labels (they name the parameterised tests) ---
edit("tests/image/test_checksums.cpp", 'BlockCheckCase{"TemperKoef",', 'BlockCheckCase{"OldTemperatureCoefficients",', 1)
edit("tests/image/test_checksums.cpp", 'BlockCheckCase{"SkaitiklioNustatimai2",', 'BlockCheckCase{"OldMeterSettings2",', 1)
edit("tests/image/test_checksums.cpp", 'BlockCheckCase{"SrautoKoeficientai",', 'BlockCheckCase{"OldFlowCoefficients",', 1)

# --- Comments at stored names of the configuration layout ---
edit("src/image/config_image.h", "  int8_t NOWA1_CFG;\n",
     "  int8_t NOWA1_CFG; // NOWA1_* / NOWA2_*: the first and second pulse channel (stored names)\n", 1)
edit("src/image/config_image.h", "  uint8_t _AntifreezCfg;\n",
     "  uint8_t _AntifreezCfg; // antifreeze configuration (bit 0: antifreeze medium); stored name\n", 1)

# --- Spelling of shown texts ---
# Driver: step texts (status bar and log), messages and log lines.
edit("src/driver/mbusdrv.cpp", '{" Init comunication", "Init comunication"}',
     '{" Init communication", "Init communication"}', 1)
edit("src/driver/mbusdrv.cpp", '"Read radio condiguration"', '"Read radio configuration"', 1)
edit("src/driver/mbusdrv.cpp", '{" Read radio friqency correction", "Read radio friqency correction"}',
     '{" Read radio frequency correction", "Read radio frequency correction"}', 1)
edit("src/driver/mbusdrv.cpp", '{" Read temperatures coefficients", "Read temperatures coefficients"}',
     '{" Read temperature coefficients", "Read temperature coefficients"}', 1)
edit("src/driver/mbusdrv.cpp", '{" Write temperatures coefficients", "Write temperatures coefficients"}',
     '{" Write temperature coefficients", "Write temperature coefficients"}', 1)
edit("src/driver/mbusdrv.cpp", '"%1 device not answer"', '"%1 device does not answer"', 1)
edit("src/driver/mbusdrv.cpp", '"\\rDevice buildtime %1"', '"\\rDevice build time %1"', 1)
edit("src/driver/mbusdrv.cpp", '"\\rBad device buildtime"', '"\\rBad device build time"', 1)
ASK_OLD = '"Really change\\rW-MBus telegram parameters?\\rAfter changes, will not active config buttons."'
def ask_new(indent):
    return ('"Really change\\rW-MBus telegram parameters?\\r"\n' + " " * indent +
            '"After the change, the configuration buttons will not be active."')
edit("src/driver/mbusdrv.cpp", ASK_OLD, ask_new(12), 1)
edit("src/editor/pages/rf_page.cpp", ASK_OLD, ask_new(4), 1)
edit("src/driver/mbusframe.cpp", " ilgis=%2\")", " length=%2\")", 2)
edit("src/driver/mbusframe.cpp", '"\\rChanging 1 puls output start value"', '"\\rChanging pulse output 1 start value"', 1)
edit("src/driver/mbusframe.cpp", '"\\rChanging 2 puls output start value"', '"\\rChanging pulse output 2 start value"', 1)
# Port messages.
edit("src/link/comm_port.cpp", '"%1 port not exists.\\rCheck parameters."', '"%1 port does not exist.\\rCheck parameters."', 1)
edit("src/link/comm_port.h", '("%s port not exists.\\rCheck parameters.")', '("%s port does not exist.\\rCheck parameters.")', 1)
edit("src/link/gui/options_dialog.cpp", 'QStringLiteral("Not selected port")', 'QStringLiteral("No port selected")', 1)
edit("src/link/gui/options_dialog.h", '("Not selected port")', '("No port selected")', 1)
# Editor rules: the medium item for a code outside the list.
edit("src/image/editor_rules.cpp", '"Medium Kodas %.2X"', '"Medium code %.2X"', 1)
edit("src/image/editor_rules.h", '"Medium Kodas %.2X"', '"Medium code %.2X"', 1)
# Archive parameter list.
edit("src/data/archive_params.cpp", 'Param("Tarrif 1 registers"', 'Param("Tariff 1 registers"', 1)
edit("src/data/archive_params.cpp", 'Param("Tarrif 2 registers"', 'Param("Tariff 2 registers"', 1)
# Editor hint.
edit("src/editor/pages/counters_page.ui", "<string>Value range form 0 to 250</string>",
     "<string>Value range from 0 to 250</string>", 1)
# README (z7cfg's messages).
edit("README.md", "(`device not answer`,", "(`device does not answer`,", 1)

# --- Tests that assert these texts ---
edit("tests/driver/test_sequencer.cpp", '{"Init comunication", "Read device model", "Read program build time", "Read temperatures coefficients",',
     '{"Init communication", "Read device model", "Read program build time", "Read temperature coefficients",', 1)
edit("tests/driver/test_sequencer.cpp", '"Read radio condiguration", "Read radio friqency correction",',
     '"Read radio configuration", "Read radio frequency correction",', 1)
edit("tests/driver/test_sequencer.cpp", '"T \\rDevice buildtime 20240131"', '"T \\rDevice build time 20240131"', 1)
edit("tests/driver/test_sequencer.cpp", '"\\" device not answer"', '"\\" device does not answer"', 1)
edit("tests/driver/test_sequencer.cpp", '"\\" device not answer\\rRepeat?"', '"\\" device does not answer\\rRepeat?"', 1)
edit("tests/driver/test_sequencer.cpp", ASK_OLD, ask_new(12), 1)
edit("tests/editor/test_rf_page.cpp", ASK_OLD, ask_new(12), 1)
edit("tests/editor/test_mainwindow.cpp", 'steps.contains("Init comunication")', 'steps.contains("Init communication")', 1)
edit("tests/driver/test_pty.cpp", 'r.Err.contains("device not answer")', 'r.Err.contains("device does not answer")', 1)
edit("tests/faults/test_fault_matrix.cpp", ', 1, "device not answer", false});', ', 1, "device does not answer", false});', 2)
edit("tests/frames/test_frames.cpp", '"\\rReading device memory Addr=FC40 ilgis=64"', '"\\rReading device memory Addr=FC40 length=64"', 1)
edit("tests/frames/test_frames.cpp", '"\\rWriting to device memory Addr=1003A ilgis=4"', '"\\rWriting to device memory Addr=1003A length=4"', 1)
edit("tests/frames/test_frames.cpp", '"\\rChanging 1 puls output start value"', '"\\rChanging pulse output 1 start value"', 1)
edit("tests/frames/test_frames.cpp", '"\\rChanging 2 puls output start value"', '"\\rChanging pulse output 2 start value"', 1)
edit("tests/link/test_comm_port.cpp", '"ttyNOSUCH9 port not exists.\\rCheck parameters."', '"ttyNOSUCH9 port does not exist.\\rCheck parameters."', 1)
edit("tests/app/test_options_dialog.cpp", 'Host.Messages[0].Text, "Not selected port"', 'Host.Messages[0].Text, "No port selected"', 1)
edit("tests/rules/test_rules.cpp", '"Medium Kodas 07"', '"Medium code 07"', 1)
edit("tests/editor/test_devconfig_page.cpp", '"Medium Kodas 07"', '"Medium code 07"', 1)
edit("tests/archive/test_archive_params.cpp", '{6, "Tarrif 1 registers", "C8 1F 7E"}', '{6, "Tariff 1 registers", "C8 1F 7E"}', 1)
# The main window's texts must not show these misspellings again.
edit("tests/editor/test_captions.cpp", '"antras",    "comunication"};',
     '"antras",    "comunication", "condiguration", "friqency",\n'
     '                                    "Tarrif",    "Kodas",        "device not answer", "ilgis",\n'
     '                                    "buildtime", "puls output",  "range form"};', 1)
edit("tests/editor/test_captions.cpp", '"E Measurement units:", "RF interface, credits:", "Input/Output:"})',
     '"E Measurement units:", "RF interface, credits:", "Input/Output:",\n'
     '                              "Value range from 0 to 250"})', 1)

if failed:
    sys.exit("08-data-image.post.sh:\n  " + "\n  ".join(failed))
EOF
