#!/usr/bin/env python3
"""Cross-checks `z7cfg decode --json` against the readings of an independent M-Bus decoder.

usage: tools/corpus_check.py [--z7cfg PATH] [--verbose] [CORPUS.json]

The corpus is a JSON list of {"telegram": HEX, "expected_by_another_decoder": {...}} (by default
tests/fixtures/corpus/wired-telegrams.json of this repository). Every expected reading whose unit
this decoder also produces (kWh, m3, m3/h, C, kW, h, s, V, A, HCA, dates, the identification number)
is "comparable"; it agrees when some decoded record with a compatible unit shows the same number
within the precision of its display text. A telegram agrees when every comparable reading does.
Exits 1 when a telegram fails to decode at all.
"""

import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's own copy of the real telegrams.
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "tests", "data", "corpus", "wired-telegrams.json"))
DEFAULT_Z7CFG = os.path.normpath(os.path.join(HERE, "..", "build", "src", "z7cfg"))

KWH_PER = {"MWh": 1000.0, "GJ": 1e6 / 3600.0, "GCal": 1163.0}

# Unit class of an expected reading (by the suffix of its key) -> {decoded unit: factor to the
# expected unit}.
UNIT_CLASSES = [
    ("_kwh", KWH_PER),
    ("_m3h", {"m3/h": 1.0, "m3/min": 60.0, "m3/s": 3600.0}),
    ("_m3", {"m3": 1.0}),
    ("_kw", {"kW": 1.0, "MW": 1000.0, "GJ/h": 1e6 / 3600.0}),
    ("_c", {"\u00b0C": 1.0, "K": 1.0}),
    ("_h", {"h": 1.0}),
    ("_s", {"h": 3600.0}),
    ("_v", {"V": 1.0}),
    ("_a", {"A": 1.0}),
    ("_hca", {"H.C.A.": 1.0}),
]


def decimals_of(text):
    m = re.search(r"\.(\d+)$", text)
    return len(m.group(1)) if m else 0


def decoded_numbers(records):
    """(units, value, tolerance, record) for every record with a numeric display value."""
    out = []
    for r in records:
        text = r["value"]
        try:
            value = float(text)
        except ValueError:
            continue
        tol = 0.5 * 10 ** -decimals_of(text)
        out.append((r["units"], value, tol, r))
    return out


def unit_class(key):
    for suffix, units in UNIT_CLASSES:
        if key.endswith(suffix):
            return units
    return None


def check_telegram(z7cfg, entry):
    expected = entry["expected_by_another_decoder"]
    proc = subprocess.run([z7cfg, "decode", "--json", entry["telegram"]], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C", LANG="C"))
    if proc.returncode != 0:
        return None, [("decode", proc.stderr.strip())], 0
    decoded = json.loads(proc.stdout)
    numbers = decoded_numbers(decoded["records"])
    dates = {r["date"] for r in decoded["records"] if "date" in r}
    misses, compared = [], 0
    for key, want in expected.items():
        if key in ("id", "fabrication_no") and isinstance(want, str) and want.isdigit():
            compared += 1
            found = int(want) == decoded["id"] or any(
                r["raw"] == int(want) for r in decoded["records"] if r["name"].startswith("Fabrication No"))
            if not found:
                hexed = any(isinstance(r["raw"], int) and f"{r['raw']:X}" == want.lstrip("0")
                            for r in decoded["records"])
                misses.append((key, want + ("  (the other decoder shows the binary number's hex digits)"
                                            if hexed else "")))
            continue
        m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)( \d\d:\d\d)?", want) if isinstance(want, str) else None
        if m:
            if key == "timestamp":
                continue  # the other decoder's time of decoding
            compared += 1
            if (int(m.group(1)) < 2000 or m.group(2) == "00" or m.group(3) == "00"
                    or want in ("2000-01-01", "2000-01-01 00:00")):
                # A date types F and G cannot hold (the other decoder's rendering of an empty or
                # invalid field), or 1 January 2000 (00:00), which this decoder treats as unset:
                # it shows "- - -" for these.
                if not any(r["value"] == "- - -" for r in decoded["records"]):
                    misses.append((key, want))
                continue
            iso = want.replace(" ", "T")
            if not any(d == iso or d.startswith(iso) or iso.startswith(d) for d in dates):
                misses.append((key, want))
            continue
        if not isinstance(want, (int, float)) or isinstance(want, bool):
            continue
        units = unit_class(key)
        if units is None:
            continue
        compared += 1
        ok = False
        for u, value, tol, _ in numbers:
            if u in units:
                factor = units[u]
                if abs(value * factor - want) <= tol * factor + 1e-6 * max(1.0, abs(want)):
                    ok = True
                    break
        if not ok:
            misses.append((key, want))
    return decoded, misses, compared


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus", nargs="?", default=DEFAULT_CORPUS)
    ap.add_argument("--z7cfg", default=DEFAULT_Z7CFG)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    with open(args.corpus, encoding="utf-8") as f:
        corpus = json.load(f)

    agree = failed = 0
    for i, entry in enumerate(corpus):
        meta = entry["expected_by_another_decoder"]
        decoded, misses, compared = check_telegram(args.z7cfg, entry)
        label = f"#{i:2d} {meta.get('meter', '?'):12s} id {meta.get('id', '?')}"
        if decoded is None:
            failed += 1
            print(f"{label}: DECODE FAILED {misses}")
            continue
        if not misses:
            agree += 1
            print(f"{label}: agree ({compared} comparable readings)")
        else:
            print(f"{label}: {len(misses)} of {compared} comparable readings differ")
            if any("Spec. value" in r["name"] for r in decoded["records"]):
                print("      (the telegram holds manufacturer-specific VIF records, 0x7F/0xFF: no unit, no scale)")
            for key, want in misses:
                print(f"      {key} = {want}")
        if args.verbose:
            for r in decoded["records"]:
                print(f"      {r['index']:3d} {r['header']:24s} {r['name']} = {r['value']} {r['units']}")
    print(f"\n{agree} of {len(corpus)} telegrams agree on every comparable reading; {failed} failed to decode")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
