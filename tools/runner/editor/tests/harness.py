"""Shared by the editor's tests: starting `dravik edit`, reading Y4M frames
and turning them into RGB exactly as the editor documents it (image.h)."""
import os
import subprocess
import urllib.parse


class Editor:
    """A `dravik edit` process; its address is read from its first line."""

    def __init__(self, dravik, args, cwd):
        self.proc = subprocess.Popen([dravik, "edit", *args], cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if " on http://" not in line:
            self.proc.wait(10)
            raise RuntimeError("dravik edit did not start: " + line + self.proc.stderr.read())
        self.url = line.strip().split(" on ", 1)[1]
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port, self.prefix = parts.hostname, parts.port, parts.path

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def y4m_frame(path, n):
    """(width, height, extras, planes) of frame n of a Y4M file of FRAME
    lines without parameters, 8-bit 4:4:4."""
    with open(path, "rb") as f:
        header = f.readline()
        fields = header.decode().split()
        width = int(next(x[1:] for x in fields if x.startswith("W")))
        height = int(next(x[1:] for x in fields if x.startswith("H")))
        extras = [x for x in fields if x.startswith("X")]
        size = width * height * 3
        f.seek(len(header) + n * (size + 6))
        assert f.read(6) == b"FRAME\n"
        planes = f.read(size)
        assert len(planes) == size
    return width, height, extras, planes


def planes_to_rgb(width, height, extras, planes):
    """8-bit 4:4:4 planes to packed RGB, the editor's formula at full size."""
    full = "XCOLORRANGE=FULL" in extras
    hd = width >= 1280 or height >= 720
    if full:
        luma, rv, gu, gv, bu, offset = (256, 403, 48, 120, 475, 0) if hd else (256, 359, 88, 183, 454, 0)
    else:
        luma, rv, gu, gv, bu, offset = (298, 459, 55, 136, 541, 16) if hd else (298, 409, 100, 208, 516, 16)
    n = width * height
    out = bytearray(n * 3)
    clamp = lambda v: min(255, max(0, v >> 8))
    for i in range(n):
        c = luma * (planes[i] - offset)
        d = planes[n + i] - 128
        e = planes[2 * n + i] - 128
        out[3 * i] = clamp(c + rv * e + 128)
        out[3 * i + 1] = clamp(c - gu * d - gv * e + 128)
        out[3 * i + 2] = clamp(c + bu * d + 128)
    return bytes(out)


def read_keys(path):
    """The key lines of a key file, without comments."""
    with open(path) as f:
        return [line.split("#")[0].split() for line in f if line.split("#")[0].strip()]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
