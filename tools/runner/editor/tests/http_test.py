#!/usr/bin/env python3
"""The editor's server without a browser: the token, Host and Origin checks,
each bad request (its status and the message the page shows), key files
written whole or not at all, a render to a file against the runner's own,
and the server surviving clients that go away mid-answer.

  http_test.py DRAVIK Y4M_TESTCLIP WORK_DIR
"""
import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def request(editor, method, path, body=None, headers=None, host=None, prefix=True):
    """(status, parsed JSON or raw bytes)."""
    c = http.client.HTTPConnection(editor.host, editor.port, timeout=30)
    c.putrequest(method, (editor.prefix if prefix else "/") + path, skip_host=True, skip_accept_encoding=True)
    c.putheader("Host", host if host is not None else "%s:%d" % (editor.host, editor.port))
    for k, v in (headers or {}).items():
        c.putheader(k, v)
    data = body if isinstance(body, bytes) else json.dumps(body).encode() if body is not None else b""
    if body is not None:
        c.putheader("Content-Type", "application/json")
    c.putheader("Content-Length", str(len(data)))
    c.endheaders(data)
    r = c.getresponse()
    raw = r.read()
    c.close()
    if r.getheader("Content-Type", "").startswith("application/json"):
        return r.status, json.loads(raw)
    return r.status, raw


def error_of(reply):
    return reply[1].get("error", "") if isinstance(reply[1], dict) else ""


def runner_message(dravik, work, keys):
    """The runner's own message for a key list given as --key options."""
    args = [dravik, "render", "clip.y4m", os.devnull, "--size", "32x24", "-q"]
    for k in keys:
        args += ["--key", k]
    r = subprocess.run(args, cwd=work, capture_output=True, text=True)
    assert r.returncode == 2, r
    return r.stderr.strip().removeprefix("dravik: ")


def main():
    dravik, testclip, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([testclip, "clip.y4m", "64", "48", "12", "8"], cwd=work, check=True)
    subprocess.run([testclip, "big.y4m", "1920", "1080", "2", "8"], cwd=work, check=True)
    # What the command line alone refuses: no server starts.
    with open(os.path.join(work, "bad.keys"), "w") as f:
        f.write("key 0:0,0,0,0\nhello\n")
    starts = [
        (["clip.y4m", "--size", "0x5"], 2, "output size 0x5 is outside the host's limits"),
        (["clip.y4m", "--size", "12"], 2, "bad --size '12'"),
        (["clip.y4m", "--port", "70000"], 2, "bad --port 70000"),
        (["missing.y4m"], 1, "cannot open input 'missing.y4m'"),
        (["-"], 2, "give a file, not standard input"),
        (["clip.y4m", "--keys", "bad.keys"], 2, "cannot read line 2 of key file 'bad.keys'"),
    ]
    for args, code, message in starts:
        r = subprocess.run([dravik, "edit", *args], cwd=work, capture_output=True, text=True, timeout=10,
                           stdin=open(os.path.join(work, "clip.y4m"), "rb"))
        check(r.returncode == code and message in r.stderr and r.stdout == "",
              "dravik edit %s: exit %d, %s" % (" ".join(args), r.returncode, r.stderr.strip()))
    editor = harness.Editor(dravik, ["clip.y4m", "--size", "32x24"], work)
    big = harness.Editor(dravik, ["big.y4m"], work)
    try:
        run_cases(dravik, work, editor, big)
    finally:
        codes = [editor.stop(), big.stop()]
    check(codes == [0, 0], "both editors end cleanly on SIGTERM (exit codes %s)" % codes)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def run_cases(dravik, work, editor, big):
    port = editor.port
    good = ["0:0,0,0,0", "10:4.25,8.5,6,10.75"]
    r = subprocess.run([dravik, "edit", "clip.y4m", "--port", str(port)], cwd=work, capture_output=True,
                       text=True, timeout=10)
    check(r.returncode == 1 and "cannot listen on 127.0.0.1:%d" % port in r.stderr,
          "a port in use: exit %d, %s" % (r.returncode, r.stderr.strip()))

    # --- the token, Host and Origin ---
    cases = [
        ("no token", "api/info", {}, None, False, 403, "lacks this editor's token"),
        ("a wrong token", "0123456789abcdef0123456789abcdef/api/info", {}, None, False, 403, "token"),
        ("the token without its slash", editor.prefix.strip("/"), {}, None, False, 403, "token"),
        ("a foreign Host", "api/info", {}, "evil.example:%d" % port, True, 403, "is not this editor's address"),
        ("a Host with another port", "api/info", {}, "127.0.0.1:%d" % (port + 1), True, 403, "Host"),
        ("no Host at all", "api/info", {}, "", True, 403, "Host"),
        ("a foreign Origin", "api/info", {"Origin": "http://evil.example"}, None, True, 403, "another site"),
        ("the Origin 'null'", "api/info", {"Origin": "null"}, None, True, 403, "another site"),
        ("the page's own Origin", "api/info", {"Origin": "http://127.0.0.1:%d" % port}, None, True, 200, ""),
        ("Host localhost", "api/info", {}, "localhost:%d" % port, True, 200, ""),
    ]
    for what, path, headers, host, prefix, status, message in cases:
        r = request(editor, "GET", path, headers=headers, host=host, prefix=prefix)
        check(r[0] == status and message in error_of(r), "%s: %d %s" % (what, r[0], error_of(r)))
    r = request(editor, "GET", "api/frame?n=0", host="evil.example:%d" % port)
    check(r[0] == 403, "a foreign Host gets no frame either")

    # --- bad requests ---
    frame_cases = [
        ("n=12", 404, "there is no frame 12: 'clip.y4m' has frames 0 to 11"),
        ("n=-1", 400, "give the frame as n=NUMBER"),
        ("n=abc", 400, "give the frame as n=NUMBER"),
        ("", 400, "give the frame as n=NUMBER"),
        ("n=3&width=0", 400, "width=PIXELS"),
        ("n=3&width=99999", 400, "width=PIXELS"),
    ]
    for query, status, message in frame_cases:
        r = request(editor, "GET", "api/frame?" + query)
        check(r[0] == status and message in error_of(r), "frame %r: %d %s" % (query, r[0], error_of(r)))
    r = request(editor, "GET", "api/frame?n=3&width=16")
    check(r[0] == 200 and r[1][:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", r[1][16:24]) == (16, 12),
          "frame 3 at 16 pixels wide is a 16x12 PNG")

    body_cases = [
        ("malformed JSON", b'{"frame": 3, "keys": [', 400, "malformed JSON in the request: unexpected end at byte 22"),
        ("JSON that is not an object", b"[1,2]", 400, "must be a JSON object"),
        ("a trailing comma", b'{"frame":3,"keys":[],}', 400, "malformed JSON"),
        ("text after the JSON", b'{"frame":3,"keys":[]} x', 400, "text after the value"),
        ("deep nesting", b'{"a":' + b"[" * 40 + b"]" * 40 + b"}", 400, "nesting too deep"),
        ("no frame", {"keys": good}, 400, "has no 'frame'"),
        ("a fractional frame", {"frame": 1.5, "keys": good}, 400, "'frame' must be a whole number"),
        ("a frame outside the stream", {"frame": 12, "keys": good}, 404, "there is no frame 12"),
        ("no keys", {"frame": 3}, 400, "needs 'keys'"),
        ("a key that is not a string", {"frame": 3, "keys": [1, 2]}, 400, "key 1 is not a string"),
        ("a display width above the output's", {"frame": 3, "keys": good, "width": 33}, 400, "'width' must be"),
    ]
    for what, body, status, message in body_cases:
        r = request(editor, "POST", "api/preview", body)
        check(r[0] == status and message in error_of(r), "preview, %s: %d %s" % (what, r[0], error_of(r)))

    # Key lists the runner refuses: the same message as `dravik render`
    # gives for them, the key named by its place instead of its option.
    refused = [
        ("one key", ["5:0,0,0,0"]),
        ("eleven keys", ["%d:0,0,0,0" % i for i in range(11)]),
        ("frames out of order", ["5:0,0,0,0", "3:1,1,1,1"]),
        ("the same frame twice", ["5:0,0,0,0", "5:1,1,1,1"]),
        ("too much cropped", ["0:0,0,0,0", "5:40,6,0,0"]),
        ("three decimals", ["0:0,0,0,0", "5:1.234,0,0,0"]),
        ("three edges", ["0:0,0,0", "5:0,0,0,0"]),
        ("a negative edge", ["0:0,0,0,0", "5:-1,0,0,0"]),
        ("a frame beyond the host's", ["0:0,0,0,0", "2147483647:0,0,0,0"]),
    ]
    for what, keys in refused:
        r = request(editor, "POST", "api/preview", {"frame": 3, "keys": keys})
        got = error_of(r)
        for i in range(len(keys), 0, -1):
            got = got.replace("(key %d)" % i, "(--key)")
        want = runner_message(dravik, work, keys)
        check(r[0] == 422 and got == want, "preview, %s: %d %r (the runner: %r)" % (what, r[0], error_of(r), want))
        r2 = request(editor, "POST", "api/check", {"keys": keys})
        check(r2 == r, "check, %s: the same answer as the preview" % what)
    r = request(editor, "POST", "api/check", {"keys": good})
    check(r == (200, {"keys": [{"frame": 0, "edges": [0, 0, 0, 0]}, {"frame": 10, "edges": [425, 850, 600, 1075]}]}),
          "check, a good list: its keys in hundredths: %s" % (r,))

    r = request(editor, "POST", "api/preview", b"{" + b" " * 70000 + b"}")
    check(r[0] == 413 and "bodies are limited to 64 KiB" in error_of(r), "an oversized body: %d %s" % (r[0], error_of(r)))
    r = request(editor, "GET", "api/nothing")
    check(r[0] == 404 and error_of(r), "an unknown address under the token: %d %s" % (r[0], error_of(r)))

    # --- key files: whole or not at all ---
    keys_path = os.path.join(work, "pan.keys")
    r = request(editor, "POST", "api/save", {"path": "pan.keys", "keys": good})
    check(r[0] == 200 and r[1]["message"] == "saved 2 keys to 'pan.keys'", "save: %s" % (r,))
    check(harness.read_keys(keys_path) == [["key", "0:0.00,0.00,0.00,0.00"], ["key", "10:4.25,8.50,6.00,10.75"]],
          "the key file holds the keys")
    before = open(keys_path).read()
    r = request(editor, "POST", "api/save", {"path": "pan.keys", "keys": ["5:0,0,0,0"]})
    check(r[0] == 422 and open(keys_path).read() == before, "a refused list leaves the key file as it was")
    save_cases = [
        ("into a missing folder", "no/such/dir.keys", 400, "cannot create output 'no/such/dir.keys'"),
        ("to standard output", "-", 400, "not '-'"),
        ("onto a folder", ".", 400, "is not a regular file"),
        ("with an empty name", "", 400, "needs 'path'"),
    ]
    for what, path, status, message in save_cases:
        r = request(editor, "POST", "api/save", {"path": path, "keys": good})
        check(r[0] == status and message in error_of(r), "save %s: %d %s" % (what, r[0], error_of(r)))
    check(not os.path.exists(os.path.join(work, "no")), "a failed save creates nothing")
    check([f for f in os.listdir(work) if f.endswith(".tmp")] == [], "no temporary files are left")
    r = request(editor, "POST", "api/load", {"path": "pan.keys"})
    check(r[0] == 200 and r[1]["keys"][1] == {"frame": 10, "edges": [425, 850, 600, 1075]}, "load: %s" % (r,))
    load_cases = [
        ("a missing file", "missing.keys", 422, "cannot open key file 'missing.keys'"),
        ("an unreadable line", "bad.keys", 422, "cannot read line 2 of key file 'bad.keys'"),
    ]
    for what, path, status, message in load_cases:
        r = request(editor, "POST", "api/load", {"path": path})
        check(r[0] == status and message in error_of(r), "load %s: %d %s" % (what, r[0], error_of(r)))

    # --- a render to a file: the runner's bytes ---
    r = request(editor, "POST", "api/render", {"path": "-", "keys": good})
    check(r[0] == 400 and "not '-'" in error_of(r), "render to standard output: %d %s" % (r[0], error_of(r)))
    r = request(editor, "POST", "api/render", {"path": "x.y4m", "keys": ["5:0,0,0,0"]})
    check(r[0] == 422 and "only one key" in error_of(r) and not os.path.exists(os.path.join(work, "x.y4m")),
          "render with a refused key list: %d %s" % (r[0], error_of(r)))
    r = request(editor, "POST", "api/render/cancel")
    check(r[0] == 409, "cancel with no render running: %d" % r[0])
    r = request(editor, "POST", "api/render", {"path": "edited.y4m", "keys": good})
    check(r[0] == 200 and r[1]["state"] in ("running", "done"), "render started: %s" % (r,))
    for _ in range(200):
        s = request(editor, "GET", "api/render")[1]
        if s["state"] != "running":
            break
        time.sleep(0.05)
    check(s["state"] == "done" and s["done"] == 12 and s["total"] == 12, "render done: %s" % s)
    subprocess.run([dravik, "render", "clip.y4m", "ref.y4m", "--size", "32x24", "-q"] +
                   sum((["--key", k] for k in good), []), cwd=work, check=True)
    same = open(os.path.join(work, "edited.y4m"), "rb").read() == open(os.path.join(work, "ref.y4m"), "rb").read()
    check(same, "the editor's render equals the runner's, byte for byte")

    # --- clients that go away ---
    # A full-size frame of a 1080p clip is megabytes of PNG: the client
    # reads a little of it and resets the connection.
    for _ in range(4):
        s = socket.create_connection((big.host, big.port))
        s.sendall(("GET %sapi/frame?n=1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (big.prefix, big.port)).encode())
        s.recv(1000)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    # A body shorter than its Content-Length, then a close.
    s = socket.create_connection((big.host, big.port))
    s.sendall(("POST %sapi/preview HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 5000\r\n\r\n{\"fr"
               % (big.prefix, big.port)).encode())
    s.close()
    # Headers that never end: the read times out or the socket closes.
    s = socket.create_connection((big.host, big.port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: x")
    s.close()
    r = request(big, "GET", "api/frame?n=0&width=64")
    check(r[0] == 200 and big.alive(), "after clients that left mid-answer the server still answers")
    r = request(big, "POST", "api/preview", {"frame": 1, "keys": ["0:0,0,0,0", "1:100.5,200.25,300.75,50"]})
    check(r[0] == 200 and struct.unpack(">II", r[1][16:24]) == (1920, 1080), "a 1080p preview is served")
    check(editor.alive() and big.alive(), "neither editor has died")


if __name__ == "__main__":
    sys.exit(main())
