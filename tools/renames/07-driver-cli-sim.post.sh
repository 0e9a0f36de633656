#!/usr/bin/env bash
# Hand edits after `python3 tools/rename.py tools/renames/07-driver-cli-sim.tsv`, run once from the
# repository root: the fabrication-number parameter of the host interface in this area's files
# (the window's overrides keep theirs), and comments at the Lithuanian texts that stay as stored.
set -euo pipefail

python3 - <<'EOF'
import re
import sys
from pathlib import Path


def edit(path, old, new, count=1):
    p = Path(path)
    text = p.read_text(encoding="utf-8")
    found = text.count(old)
    if found != count:
        sys.exit(f"{path}: expected {count} x {old!r}, found {found}")
    p.write_text(text.replace(old, new), encoding="utf-8")


def rename_word(path, old, new, count):
    p = Path(path)
    text = p.read_text(encoding="utf-8")
    pattern = re.compile(r"(?<![A-Za-z0-9_])" + re.escape(old) + r"(?![A-Za-z0-9_])")
    text, found = pattern.subn(new, text)
    if found != count:
        sys.exit(f"{path}: expected {count} x {old!r}, found {found}")
    p.write_text(text, encoding="utf-8")


# The fabrication number handed to the host with the identification and the primary address.
rename_word("src/core/host.h", "fabrId", "fabricationNumber", 2)
rename_word("src/cli/cmd_service.cpp", "fabrId", "fabricationNumber", 2)
rename_word("tests/driver/test_service_chains.cpp", "fabrId", "fabricationNumber", 2)

# Stored texts that keep their Lithuanian spelling: one comment each saying what they mean.
edit("src/driver/driver_support.h",
     '// The setting "Prietaiso tipas" (section "Program settings"): 0 Z7, 1 Z8.\n',
     '// The setting "Prietaiso tipas" (Lithuanian: device type; section "Program settings"): 0 Z7,\n'
     '// 1 Z8.\n')
edit("src/driver/mbusdrv.cpp",
     '  if (Host().AdvancedMode())\n'
     '    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius.csv", im);\n',
     '  // The two diagnostic dumps keep their Lithuanian file names: "Testas tik nuskaicius" is "test,\n'
     '  // just read", "... paskaiciavus CRC" "... after computing the CRCs".\n'
     '  if (Host().AdvancedMode())\n'
     '    WriteImageCsv(DriverDataFolder() + "Testas tik nuskaicius.csv", im);\n')
edit("src/driver/mbusframe.cpp",
     '  case FrameKind::ReadMemory:\n'
     '    return QStringLiteral("\\rReading device memory Addr=%1 ilgis=%2")\n',
     '  case FrameKind::ReadMemory:\n'
     '    // "ilgis" (Lithuanian: length) is the byte count; the log line keeps its old wording.\n'
     '    return QStringLiteral("\\rReading device memory Addr=%1 ilgis=%2")\n')
edit("sim/meterimage.cpp",
     'const std::array<MeterBlock, 12> kMeterBlocks = {{\n',
     '// The block names are the meter\'s own; "Qpapild_Koef" (Lithuanian) is the flow supplement\n'
     '// factors, "DarnioKorekcija" the radio frequency correction.\n'
     'const std::array<MeterBlock, 12> kMeterBlocks = {{\n')
# Line lengths and comment columns after the longer names.
edit("src/driver/mbusdrv.h",
     "  uint32_t FabricationNumber = 0;                  // fabrication number for display\n",
     "  uint32_t FabricationNumber = 0;       // fabrication number for display\n")
edit("src/log/logwindow.cpp",
     "  if (ui->cbStop1->isChecked() || buff.isEmpty() || (trafficDirection != ldSent && trafficDirection != ldReceived))\n",
     "  if (ui->cbStop1->isChecked() || buff.isEmpty() ||\n"
     "      (trafficDirection != ldSent && trafficDirection != ldReceived))\n")
edit("src/log/logwindow.cpp",
     "  if ((!empty && FLastDirection == ldSent && trafficDirection == ldSent) || trafficDirection != FLastDirection)\n",
     "  if ((!empty && FLastDirection == ldSent && trafficDirection == ldSent) ||\n"
     "      trafficDirection != FLastDirection)\n")
EOF
