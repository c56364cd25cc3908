#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus.

Each seed is a case worth starting from: the examples the key list is
defined by, the int32 ends, damaged projects.  The input layouts are
described at the top of each target's source.  Findings are not made here:
they are kept as the files libFuzzer wrote, named finding-*.

usage: python3 fuzz/make_seeds.py   (rewrites corpus/*/seed-*)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
I32_MIN, I32_MAX = -2**31, 2**31 - 1

# --- key block ---------------------------------------------------------------

def key(frame, top=0, bottom=0, left=0, right=0, dt=0, db=0, dl=0, dr=0):
    return [frame, top, bottom, left, right, dt, db, dl, dr]

def block(keys, start=-1, end=None, leftover=None):
    """count, start sentinel, keys, end sentinel, then leftovers (12 slots)."""
    if end is None:
        end = keys[-1][0] + 1
    slots = [key(start)] + keys + [key(end)]
    filler = leftover or key(0)
    while len(slots) < 12:
        slots.append(filler)
    words = [len(keys)] + [w for s in slots[:12] for w in s]
    assert len(words) == 109
    return struct.pack("<109i", *words)

def raw_block(count, frames):
    slots = [key(f, 100 + i, 200 + i, 300 + i, 400 + i, i, 99 - i, 50, 1)
             for i, f in enumerate(frames)]
    while len(slots) < 12:
        slots.append(key(0))
    return struct.pack("<109i", count, *[w for s in slots for w in s])

def frames(*values):
    return b"".join(struct.pack("<Bi", 0, v) for v in values)

def near_keys(slots, deltas=(-1, 0, 1)):
    return b"".join(struct.pack("<Bi", 1 | (s << 1), d) for s in slots for d in deltas)

def key_block_seeds():
    fresh_two = block([key(0), key(999)], end=1000)
    yield "seed-fresh-zero-block", b""
    yield "seed-after-setup", fresh_two + frames(-1, 0, 500, 999, 1000, I32_MIN, I32_MAX)
    # key 0 uncropped, key 100 left 10.50: 50 -> 5.25, 100 -> 10.5, 101 -> none
    yield "seed-left-ten-fifty", block([key(0), key(100, left=10, dl=50)]) + frames(50, 100, 101)
    # the frame from end to end: frame 100 between 0 and 200 (left 20.50)
    yield "seed-frame-from-end-to-end", block([key(0), key(200, left=20, dl=50)]) + frames(100)
    # keys at 10 and 20 only: frame 9 is before key 1 and not cropped
    yield "seed-keys-ten-twenty", block([key(10, 5, 6, 7, 8, 1, 2, 3, 4), key(20, 9, 9, 9, 9)]) \
        + frames(9, 10, 15, 20, 21)
    ten = [key(I32_MIN + 1, I32_MAX, I32_MIN, I32_MAX, I32_MIN, 99, 99, I32_MAX, I32_MIN)] + \
          [key(i * 1000, i, 2 * i, 3 * i, 4 * i, 35, 35, 35, 35) for i in range(1, 9)] + \
          [key(I32_MAX - 1, I32_MIN, I32_MAX, 0, 1, I32_MIN, I32_MAX, 0, 0)]
    yield "seed-ten-keys-int32-ends", block(ten, start=I32_MIN, end=I32_MAX) + \
        near_keys(range(1, 11)) + frames(0, 4500)
    yield "seed-count-eleven", raw_block(11, range(0, 1200, 100)) + near_keys(range(12))
    yield "seed-count-one", raw_block(1, [0, 10, 20]) + frames(0, 5, 10)
    yield "seed-count-negative", raw_block(-1, range(12)) + frames(0, 5)
    yield "seed-equal-frames", raw_block(3, [-1, 10, 10, 20, 21]) + frames(10, 15)
    yield "seed-decreasing-frames", raw_block(4, [-1, 40, 30, 20, 10, 5]) + near_keys(range(1, 5))

# --- key editing -------------------------------------------------------------

FLAG_OPEN, FLAG_NO_LIMITS = 1, 2
TRACK = {n: i for i, n in enumerate(
    "select kframe frame top dt bottom db left dl right dr deladd width height".split())}

def header(blk=b"", limits=(32, 32, 1920, 1080, 999), flags=0):
    blk = blk.ljust(436, b"\0")
    return blk + struct.pack("<5iB", *limits, flags)

def ev(op, arg, v=0):
    return struct.pack("<BBi", op, arg, v)

def move(track, v):            # unclamped
    return ev(0, TRACK[track], v)

def slide(track, v):           # clamped into the current range
    return ev(1, TRACK[track], v)

def status(v):
    return ev(2, 1, v)

SETUP = ev(3, 1)

def message(v):
    return ev(3, 0, v)

def limit(which, v):
    return ev(4, which, v)

def limits_service(present):
    return ev(5, 1 if present else 0)

def reopen(word=109, v=0):
    return ev(6, word, v)

def frame_near(slot, delta, units=False):
    return ev(7, slot | (16 if units else 0), delta)

def frame_to(v):
    return slide("kframe", v // 1000) + slide("frame", v % 1000)

def key_editing_seeds():
    yield "seed-fresh-setup-and-edits", header() + SETUP + slide("select", 2) + frame_to(500) + \
        ev(1, TRACK["deladd"], 1) + slide("top", 30) + slide("dt", 25) + slide("bottom", 40) + \
        slide("left", 1000) + slide("right", 1000) + ev(1, TRACK["deladd"], 1) + \
        slide("select", 1) + ev(1, TRACK["deladd"], -1) + slide("width", 640) + slide("height", 480)
    # keys 0, 50, 100: key 2 to 120 is pulled back to 99, to 0 pushed up to 1
    three = block([key(0), key(50, 1, 2, 3, 4, 5, 6, 7, 8), key(100)], end=1000)
    yield "seed-frame-clamps", header(three, flags=FLAG_OPEN) + SETUP + slide("select", 2) + \
        move("kframe", 0) + move("frame", 120) + move("frame", 0) + frame_near(3, 0) + \
        frame_near(1, 0, units=True)
    # max[top] 1077 (maximum height 1080) and bottom 100: top 1000 becomes 977
    yield "seed-edge-sum-check", header(three, limits=(32, 32, 1920, 1080, 999), flags=FLAG_OPEN) + \
        SETUP + slide("bottom", 100) + slide("top", 1000) + slide("left", 2000) + \
        move("right", I32_MAX) + move("left", I32_MIN)
    ten = block([key(i * 10, i, i, i, i, i, i, i, i) for i in range(10)], end=5000)
    yield "seed-ten-keys-insert-refused", header(ten, flags=FLAG_OPEN) + SETUP + \
        slide("select", 10) + ev(1, TRACK["deladd"], 1) + ev(1, TRACK["deladd"], -1) + \
        ev(1, TRACK["deladd"], 1) + slide("select", 4) + ev(1, TRACK["deladd"], -1)
    adjacent = block([key(0), key(1), key(2)], end=3)
    yield "seed-no-free-frame", header(adjacent, flags=FLAG_OPEN) + SETUP + \
        ev(1, TRACK["deladd"], 1) + slide("select", 3) + ev(1, TRACK["deladd"], 1) + \
        ev(1, TRACK["deladd"], -1) + ev(1, TRACK["deladd"], -1) + ev(1, TRACK["deladd"], -1)
    yield "seed-before-setup", header(limits=(32, 32, 1920, 1080, 0), flags=FLAG_NO_LIMITS) + \
        move("kframe", 5) + move("top", 9) + move("deladd", 1) + status(0) + SETUP + \
        limits_service(True) + SETUP + frame_to(1) + ev(1, TRACK["deladd"], 1)
    yield "seed-extreme-limits", header(limits=(I32_MIN, I32_MAX, I32_MIN, I32_MIN + 2, I32_MAX)) + \
        SETUP + move("select", I32_MAX) + move("kframe", I32_MAX) + move("frame", I32_MAX) + \
        move("select", I32_MIN) + move("kframe", I32_MIN) + move("frame", I32_MIN) + \
        move("top", I32_MAX) + move("bottom", I32_MAX) + limit(4, I32_MIN) + SETUP
    yield "seed-statuses-and-messages", header() + status(0) + status(0x20000) + status(-1) + \
        status(0x10000 + 14) + status(0x1000D) + message(0) + message(1126) + message(1128) + \
        message(0x10000 + 1127) + message(-1) + SETUP + status(0x10000)
    saved = block([key(0), key(40, 10, 20, 30, 40, 1, 2, 3, 4), key(90), key(300), key(301)],
                  end=5000, leftover=key(7777, 77, 77, 77, 77, 77, 77, 77, 77))
    yield "seed-restored-project-views", header(saved, flags=FLAG_OPEN) + SETUP + \
        slide("select", 2) + move("select", 0) + move("select", 9) + slide("width", 100) + \
        move("deladd", 0) + move("deladd", 5) + reopen(0, 3) + status(0x10000 + 12) + SETUP
    damaged = raw_block(4, [-1, 40, 30, 20, 10, 5])
    yield "seed-damaged-list-edits", header(damaged, flags=FLAG_OPEN) + SETUP + \
        move("select", 3) + frame_to(35) + move("dr", 1234) + ev(1, TRACK["deladd"], 1) + \
        ev(1, TRACK["deladd"], -1) + reopen(0, 0) + SETUP + frame_to(3) + reopen(0, 12) + \
        move("top", 5) + ev(1, TRACK["deladd"], -1)
    garbage_zero = raw_block(0, [5000, 4000, 3000])
    yield "seed-count-zero-with-keys", header(garbage_zero, limits=(32, 32, 640, 480, 99),
                                              flags=FLAG_OPEN) + SETUP + frame_to(50) + \
        move("select", 2) + ev(1, TRACK["deladd"], 1)

    # an empty list whose slots 1 and 2 carry frames and edges (a damaged or
    # hand-made project): the set-up writes the count and three frames only,
    # here with a maximum frame below key 1's and then one of 0
    slots_zero = raw_block(0, [7, 123456, -3, 9, 9, 9, 9, 9, 9, 9, 9, 9])
    yield "seed-count-zero-slots-kept", header(slots_zero, limits=(16, 16, 320, 240, 50),
                                               flags=FLAG_OPEN) + SETUP + limit(4, 0) + \
        reopen(0, 0) + SETUP + move("select", 1) + move("left", 3)

def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    for name, data in seeds:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

if __name__ == "__main__":
    write("key_block", key_block_seeds())
    write("key_editing", key_editing_seeds())
