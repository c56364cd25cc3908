#!/usr/bin/env python3
"""Checks the Windows package as a user gets it.

The zip the build wrote is unpacked with another reader (cmake -E tar,
libarchive) and held to its list of files, their bytes and line endings; the
shipped binaries' exports, imports and link stamps are read with objdump;
the unpacked dravik.exe runs under Wine next to the unpacked DLL and nothing
else; and the zip is written twice more from copies of its inputs, with
other file dates, another umask, time zone and working folder, which must
give the build's bytes again.  Exit status 0 when every check holds, 1
otherwise (each failure is printed).
"""
import argparse
import calendar
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", file=sys.stderr)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, **kwargs)


def parse_entries(texts):
    entries = []
    for text in texts:
        is_text = text.startswith("text:")
        name, _, path = text[len("text:") if is_text else 0:].partition("=")
        entries.append((name, path, is_text))
    return entries


def windows_lines(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def check_zip_records(zip_path, names):
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
        check([i.filename for i in infos] == names,
              f"entries {[i.filename for i in infos]}, expected {names} in that order")
        stamps = {i.date_time for i in infos}
        check(len(stamps) == 1, f"entries carry different dates: {sorted(stamps)}")
        for i in infos:
            check(i.compress_type == zipfile.ZIP_DEFLATED, f"{i.filename}: not deflated")
            check(i.extra == b"", f"{i.filename}: extra fields {i.extra!r} (owner, times)")
            check(i.create_system == 0 and i.external_attr == 0x20,
                  f"{i.filename}: made on system {i.create_system} with attributes "
                  f"{i.external_attr:#x}")
        check(z.testzip() is None, "a stored CRC does not match its entry")
        return calendar.timegm(infos[0].date_time + (0, 0, -1)) if infos else 0


def check_unpacked(unpacked, entries):
    found = sorted(os.path.relpath(os.path.join(folder, f), unpacked).replace(os.sep, "/")
                   for folder, _, files in os.walk(unpacked) for f in files)
    check(found == sorted(n for n, _, _ in entries), f"unpacked files {found}")
    for name, path, is_text in entries:
        target = os.path.join(unpacked, name)
        if not os.path.isfile(target):
            continue
        with open(target, "rb") as f:
            data = f.read()
        with open(path, "rb") as f:
            source = f.read()
        if is_text:
            check(re.search(rb"(?<!\r)\n", data) is None, f"{name}: a line ends in LF alone")
            check(data.endswith(b"\r\n"), f"{name}: the last line has no CR LF")
            check(data == windows_lines(source), f"{name}: differs from {path}")
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                check(False, f"{name}: not UTF-8")
        else:
            check(data == source, f"{name}: differs from the build's {path}")


def check_binaries(objdump, dll, exe):
    dump = run([objdump, "-p", dll], text=True).stdout
    exports = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", dump.split("Ordinal/Name Pointer")[-1],
                         re.M)
    check(exports == ["GetFilterTable"], f"video_filter.dll exports {exports}")
    for path in (dll, exe):
        name = os.path.basename(path)
        dump = run([objdump, "-p", path], text=True).stdout
        imports = re.findall(r"DLL Name: (\S+)", dump)
        check(imports and all(i.lower() in ("kernel32.dll", "msvcrt.dll") for i in imports),
              f"{name} imports {imports}, expected system DLLs only")
        stamp = re.search(r"^Time/Date\s+(.*)$", dump, re.M)
        check(stamp and "1970" in stamp.group(1),
              f"{name}: link time stamped ({stamp.group(1) if stamp else 'none'})")
        headers = run([objdump, "-h", path], text=True).stdout
        check(".debug_" not in headers, f"{name}: not stripped")


def write_clip(path):
    # 48x32 8-bit 4:4:4, four frames of a pattern that changes each frame.
    width, height, frames = 48, 32, 4
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C444\n".encode())
        for n in range(frames):
            f.write(b"FRAME\n")
            for plane in range(3):
                f.write(bytes((x * 5 + y * 3 + n * 17 + plane * 60 + (x * y) % 23) & 0xFF
                              for y in range(height) for x in range(width)))


def check_runner(wine_run, unpacked, work, version, render_hash):
    exe = os.path.join(unpacked, "dravik.exe")
    result = run([wine_run, exe, "--version"], text=True)
    out = result.stdout.replace("\r", "")
    check(result.returncode == 0 and out.startswith(f"dravik {version} (filter: Dravik ver "),
          f"unpacked dravik.exe --version: exit {result.returncode}, {out!r}{result.stderr!r}")
    write_clip(os.path.join(work, "clip.y4m"))
    result = run([wine_run, exe, "render", "clip.y4m", "out.y4m", "-q", "--size", "24x16",
                  "--rect", "0:0,0,48,32", "--rect", "3:6.25,4.5,30.5,20.75"], cwd=work)
    check(result.returncode == 0,
          f"unpacked dravik.exe render: exit {result.returncode}: {result.stderr!r}")
    out_path = os.path.join(work, "out.y4m")
    if os.path.exists(out_path):
        with open(out_path, "rb") as f:
            data = f.read()
        header = data.split(b"\n", 1)[0]
        check(header.startswith(b"YUV4MPEG2 W24 H16 "), f"render header {header!r}")
        check(len(data) == len(header) + 1 + 4 * (6 + 24 * 16 * 3),
              f"render wrote {len(data)} bytes, expected 4 frames of 24x16")
        digest = hashlib.sha256(data).hexdigest()[:16]
        check(digest == render_hash, f"render output hash {digest}, expected {render_hash}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--render-hash", required=True)
    parser.add_argument("--make-zip", required=True, help="scripts/make_zip.py")
    parser.add_argument("entries", nargs="+")
    args = parser.parse_args()
    entries = parse_entries(args.entries)
    names = [n for n, _, _ in entries]

    check(os.path.basename(args.zip) == f"dravik-{args.version}-win32.zip",
          f"package named {os.path.basename(args.zip)}")
    shutil.rmtree(args.work, ignore_errors=True)
    unpacked = os.path.join(args.work, "unpacked")
    os.makedirs(unpacked)

    epoch = check_zip_records(args.zip, names)
    result = run([args.cmake, "-E", "tar", "xf", os.path.abspath(args.zip)], cwd=unpacked)
    check(result.returncode == 0, f"cmake -E tar cannot unpack the zip: {result.stderr!r}")
    check_unpacked(unpacked, entries)
    check_binaries(args.objdump, os.path.join(unpacked, "video_filter.dll"),
                   os.path.join(unpacked, "dravik.exe"))
    check_runner(args.wine_run, unpacked, args.work, args.version, args.render_hash)

    # Twice more from copies of the inputs, each time with other file dates,
    # umask, time zone and working folder: the same bytes as the build's.
    with open(args.zip, "rb") as f:
        built = f.read()
    for round_, (umask, zone, date) in enumerate([(0o022, "UTC", 1000000000),
                                                  (0o077, "Asia/Kolkata", 2000000000)]):
        inputs = os.path.join(args.work, f"inputs{round_}")
        os.makedirs(inputs)
        copied = []
        for name, path, is_text in entries:
            copy = os.path.join(inputs, name)
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(path, copy)
            os.utime(copy, (date, date))
            copied.append(("text:" if is_text else "") + f"{name}={copy}")
        out = os.path.join(args.work, f"again{round_}.zip")
        old_umask = os.umask(umask)
        try:
            result = run([sys.executable, args.make_zip, "--epoch", str(epoch), "--out", out] + copied,
                         cwd=inputs, env=dict(os.environ, TZ=zone))
        finally:
            os.umask(old_umask)
        check(result.returncode == 0, f"rewriting the zip failed: {result.stderr!r}")
        if os.path.exists(out):
            with open(out, "rb") as f:
                check(f.read() == built, f"the zip written again (round {round_ + 1}) differs")

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print(f"package {os.path.basename(args.zip)}: {len(built)} bytes, {', '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
