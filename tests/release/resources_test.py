#!/usr/bin/env python3
"""Checks the version resource of each Windows binary, as windres reads it
back out of the file: the numeric and text versions are the project's, the
product is Dravik, the copyright is the licence's line, the original file
name and the file type fit the file, and a description is there.

usage: resources_test.py --windres WINDRES --licence LICENSE --version X.Y.Z
                         dll=PATH exe=PATH ...
Exit status 0 when every check holds, 1 otherwise (each failure printed).
"""
import argparse
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windres", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("binaries", nargs="+", metavar="KIND=PATH")
    args = parser.parse_args()

    with open(args.licence, encoding="utf-8") as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    numbers = ", ".join(args.version.split(".") + ["0"])
    failures = []

    for item in args.binaries:
        kind, _, path = item.partition("=")
        name = os.path.basename(path)
        result = subprocess.run([args.windres, "-i", path, "-O", "rc"],
                                capture_output=True, text=True)
        text = result.stdout
        if result.returncode != 0 or "VERSIONINFO" not in text:
            failures.append(f"{name}: no version resource ({result.stderr.strip()})")
            continue
        values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', text))
        expected = {
            "FileVersion": args.version,
            "ProductVersion": args.version,
            "ProductName": "Dravik",
            "LegalCopyright": copyright_line,
            "OriginalFilename": name,
        }
        for key, want in expected.items():
            if values.get(key) != want:
                failures.append(f"{name}: {key} is {values.get(key)!r}, expected {want!r}")
        if not values.get("FileDescription"):
            failures.append(f"{name}: no FileDescription")
        for field in ("FILEVERSION", "PRODUCTVERSION"):
            if not re.search(rf"^\s*{field} {re.escape(numbers)}$", text, re.M):
                failures.append(f"{name}: {field} is not {numbers}")
        file_type = {"dll": "0x2", "exe": "0x1"}[kind]
        if not re.search(rf"^\s*FILETYPE {file_type}$", text, re.M):
            failures.append(f"{name}: FILETYPE is not {file_type} ({kind})")

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if not failures:
        print(f"version resources hold {args.version}, Dravik, '{copyright_line}'")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
