#!/usr/bin/env python3
"""Writes a zip file that is the same, byte for byte, whenever its inputs are.

usage: make_zip.py --out ZIP [--epoch SECONDS | --source-dir DIR] ENTRY...

Each ENTRY is NAME=PATH (a file stored as it is) or text:NAME=PATH (a text
file stored with Windows line endings).  Entries are stored in the order
given, deflated, all with one timestamp, the MS-DOS attributes of an
ordinary file and no owner, Unix permission or extended-time fields, so
nothing of the machine, the user, the clock or the files' own dates gets in.

The timestamp: --epoch if given, else the SOURCE_DATE_EPOCH environment
variable, else the time of the last commit of the git checkout at
--source-dir, else 1980-01-01 00:00 (the earliest a zip can hold).  It is
read as UTC.

The zip is written under a temporary name beside ZIP and renamed, so ZIP is
either the old file or the whole new one.  Exit status: 0 written, 1 an input
cannot be read or the zip cannot be written, 2 bad arguments.
"""
import argparse
import os
import subprocess
import sys
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC


def fail(status, message):
    print(f"make_zip: {message}", file=sys.stderr)
    sys.exit(status)


def source_epoch(args):
    if args.epoch is not None:
        return args.epoch
    env = os.environ.get("SOURCE_DATE_EPOCH", "")
    if env:
        if not env.isdigit():
            fail(2, f"SOURCE_DATE_EPOCH '{env}' is not a whole number of seconds")
        return int(env)
    if args.source_dir:
        try:
            out = subprocess.run(["git", "-C", args.source_dir, "log", "-1", "--format=%ct"],
                                 capture_output=True, text=True, check=False)
            if out.returncode == 0 and out.stdout.strip().isdigit():
                return int(out.stdout.strip())
        except OSError:
            pass  # no git: the fixed date below
    return ZIP_EARLIEST


def parse_entry(text):
    is_text = text.startswith("text:")
    if is_text:
        text = text[len("text:"):]
    name, sep, path = text.partition("=")
    if not sep or not name or not path:
        fail(2, f"bad entry '{text}': expected NAME=PATH or text:NAME=PATH")
    if name.startswith("/") or "\\" in name or ".." in name.split("/"):
        fail(2, f"bad entry name '{name}': a relative path with '/' separators")
    return name, path, is_text


def windows_lines(data):
    # Every line ends in CR LF, whatever it ended in before.
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    parser = argparse.ArgumentParser(
        description="Write a reproducible zip file (see the module's text for the rules).")
    parser.add_argument("--out", required=True, help="the zip file to write")
    parser.add_argument("--epoch", type=int, help="timestamp of every entry, seconds since 1970 UTC")
    parser.add_argument("--source-dir", help="git checkout whose last commit gives the timestamp")
    parser.add_argument("entries", nargs="+", metavar="ENTRY")
    args = parser.parse_args()

    entries = [parse_entry(e) for e in args.entries]
    names = [name for name, _, _ in entries]
    if len(set(names)) != len(names):
        fail(2, "an entry name is given twice")
    epoch = max(source_epoch(args), ZIP_EARLIEST)
    stamp = time.gmtime(epoch)[:6]

    contents = []
    for name, path, is_text in entries:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            fail(1, f"cannot read {path}: {e.strerror}")
        contents.append((name, windows_lines(data) if is_text else data))

    temporary = f"{args.out}.tmp{os.getpid()}"
    try:
        with zipfile.ZipFile(temporary, "w") as z:
            for name, data in contents:
                info = zipfile.ZipInfo(name, date_time=stamp)
                # MS-DOS attributes, as Windows' own zip writes them: an
                # ordinary file ("archive"), with no Unix mode or owner.
                info.create_system = 0
                info.external_attr = 0x20
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data, compresslevel=9)
        os.replace(temporary, args.out)
    except OSError as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        fail(1, f"cannot write {args.out}: {e.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
