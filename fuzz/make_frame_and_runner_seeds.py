#!/usr/bin/env python3
"""Writes the hand-made seeds of the frame geometry and runner input corpora.

Each seed is a case worth starting from; the input layouts are described at
the top of fuzz/targets/frame_geometry_fuzz.cpp and runner_input_fuzz.cpp.
Findings are not made here: they are kept as the files libFuzzer wrote,
named finding-*.

usage: python3 fuzz/make_frame_and_runner_seeds.py   (rewrites corpus/*/seed-*)
"""
import struct

from make_seeds import write

I32_MIN, I32_MAX = -2**31, 2**31 - 1

# --- frame geometry -----------------------------------------------------------

RAW_GEOMETRY, NO_KEYS, RAW_KEY1, RAW_KEY2, WIDE = 1, 2, 4, 8, 16
ANY = 0x80  # capacity or range byte taken as it is

def heap(code):
    """0: 1 MiB an allocation, 1..6: 64 KiB down to 64 bytes, 7: nothing."""
    return code << 5

def geometry(w, h, ow, oh, cap_extra=0, top=None, any_cap=False, any_top=False):
    top = oh if top is None else top
    return bytes([w - 1, h - 1, cap_extra | (ANY if any_cap else 0), ow - 1, oh - 1,
                  (top - 1) | (ANY if any_top else 0)])

def raw_geometry(w, h, cap, ow, oh, top):
    return struct.pack("<6i", w, h, cap, ow, oh, top)

def edges(t=0, b=0, l=0, r=0):
    """Edges in pixels, stored as int16 hundredths."""
    return struct.pack("<4h", *(round(v * 100) for v in (t, b, l, r)))

def raw_edges(*pairs):
    return b"".join(struct.pack("<ii", w, f) for w, f in pairs)

def frame_seed(flags, geo, last_key=1, frame=0, key1=None, key2=None, modes=0, seed=1):
    key1 = edges() if key1 is None else key1
    key2 = edges() if key2 is None else key2
    return bytes([flags]) + geo + bytes([modes, last_key - 1]) + struct.pack("<i", frame) + \
        key1 + key2 + struct.pack("<I", seed)

def frame_geometry_seeds():
    yield "seed-scale-only", frame_seed(NO_KEYS, geometry(64, 48, 40, 30))
    yield "seed-enlarge-tiny-frame", frame_seed(0, geometry(1, 2, 64, 64, cap_extra=3))
    # left 4.99 and right 5 of 10 pixels: a hundredth of a pixel kept
    yield "seed-hundredth-kept", frame_seed(0, geometry(10, 10, 33, 17),
                                            key1=edges(0, 0, 4.99, 5), key2=edges(0, 0, 4.99, 5))
    # between a key keeping 0.01 and one keeping -0.01: far below a hundredth
    # at frame 1 of 0..2, and nothing at all at frame 2
    yield "seed-below-a-hundredth", frame_seed(0, geometry(12, 9, 20, 20), last_key=2, frame=1,
                                               key1=edges(4, 4.99, 5.99, 6), key2=edges(4, 5.01, 6, 6.01))
    yield "seed-negative-edges", frame_seed(WIDE, geometry(16, 16, 24, 24), last_key=10, frame=5,
                                            key1=edges(-3.5, -0.01, -20, -1.25), key2=edges(2, 3, -7.75, 4))
    # the crop reaches past the frame on one side: taps there weigh nothing,
    # and rows entirely outside sum to zero
    yield "seed-crop-outside-frame", frame_seed(0, geometry(8, 8, 16, 16),
                                                key1=edges(-40, 30, -100, 90), key2=edges(-40, 30, -100, 90))
    yield "seed-crop-larger-than-frame", frame_seed(0, geometry(20, 20, 20, 20),
                                                    key1=edges(15, 10, 12, 12.5), key2=edges(15, 10, 12, 12.5))
    # kept length 640 of a 64-pixel axis reduced to 1: thousands of taps
    yield "seed-many-taps", frame_seed(0, geometry(64, 4, 1, 1),
                                       key1=edges(0, 0, -300, -276), key2=edges(0, 0, -300, -276))
    # raw edges of two billion pixels: a kernel some billions of taps wide,
    # held to the frame's 32 pixels an axis
    big = [(I32_MIN, 0), (I32_MIN, 0), (I32_MIN, 99), (I32_MIN, 0)]
    yield "seed-taps-over-table-cap", frame_seed(RAW_KEY1 | RAW_KEY2, geometry(32, 32, 32, 32),
                                                 key1=raw_edges(*big), key2=raw_edges(*big))
    # a saved project's edges far outside the frame: 2.5 million pixels on
    # every side, then ten million on one side and a key inside the frame on
    # the other end of the move (the crop sweeps in from far away)
    far = [(-2500000, 0)] * 4
    yield "seed-far-outside-frame", frame_seed(RAW_KEY1 | RAW_KEY2, geometry(64, 48, 64, 36),
                                               key1=raw_edges(*far), key2=raw_edges(*far))
    yield "seed-far-outside-sweep", frame_seed(RAW_KEY1, geometry(60, 40, 30, 20), last_key=100, frame=37,
                                               key1=raw_edges((0, 0), (0, 0), (-10000000, 50), (0, 0)),
                                               key2=edges(2, 3, 4.5, 5))
    yield "seed-hundredths-any-int32", frame_seed(RAW_KEY1, geometry(30, 30, 31, 29), last_key=3, frame=1,
                                                  key1=raw_edges((1, I32_MAX), (0, I32_MIN), (2, -150), (0, 250)))
    yield "seed-wide-components-wrap", frame_seed(WIDE, geometry(64, 64, 64, 64),
                                                  key1=edges(0.5, 0.5, 0.5, 0.5), key2=edges(1, 1, 1, 1),
                                                  last_key=4, frame=3, seed=0xDEADBEEF)
    yield "seed-one-pixel", frame_seed(0, geometry(1, 1, 1, 1))
    # the host's rows: more than the frame's height, the output taller
    yield "seed-output-taller-than-frame", frame_seed(0, geometry(40, 5, 40, 64))
    yield "seed-capacity-above-width", frame_seed(0, geometry(17, 13, 9, 11, cap_extra=7))
    # refused: an output wider than a row, taller than the buffers
    yield "seed-output-wider-than-rows", frame_seed(0, geometry(10, 10, 20, 10, any_cap=True))
    yield "seed-output-taller-than-rows", frame_seed(0, geometry(10, 10, 10, 30, top=12, any_top=True))
    yield "seed-raw-geometry-refused", frame_seed(RAW_GEOMETRY, raw_geometry(0, 10, 10, 10, 10, 10))
    yield "seed-raw-negative-capacity", frame_seed(RAW_GEOMETRY, raw_geometry(10, 10, -1, 10, 10, 10))
    # int32 ends: a capacity one below the width, an output at the top
    yield "seed-raw-int32-ends", frame_seed(RAW_GEOMETRY, raw_geometry(I32_MAX, I32_MAX, I32_MAX - 1,
                                                                       I32_MAX, I32_MAX, I32_MIN))
    # the heap refuses: the tables (nothing at all), or only the vector
    # kernels' working memory (the plain passes then run)
    yield "seed-no-memory", frame_seed(heap(7), geometry(16, 16, 8, 8))
    yield "seed-small-heap", frame_seed(heap(2), geometry(64, 64, 64, 64))
    # host modes: round toward zero, flush-to-zero, denormals-are-zero,
    # sticky flags, x87 round up at 24 bits
    yield "seed-host-modes", frame_seed(0, geometry(33, 21, 47, 19), key1=edges(1.25, 2.5, 3.75, 0.01),
                                        key2=edges(5, 0, 0, 7), last_key=7, frame=2,
                                        modes=3 | 4 | 8 | 16 | (2 << 5) | 128)
    yield "seed-frame-before-keys", frame_seed(0, geometry(24, 24, 12, 12), frame=-1,
                                               key1=edges(1, 1, 1, 1), key2=edges(2, 2, 2, 2))
    yield "seed-frame-after-keys", frame_seed(0, geometry(24, 24, 12, 12), frame=I32_MAX,
                                              key1=edges(1, 1, 1, 1), key2=edges(2, 2, 2, 2))

# --- runner input ---------------------------------------------------------------

def stream_seed(text, stride_extra=0, split=0):
    return bytes([0, stride_extra | (split << 2)]) + text

def keys_seed(width, height, text, list_mode=False):
    return bytes([1 | (2 if list_mode else 0)]) + struct.pack("<II", width - 1, height - 1) + text

def frame_bytes(w, h, depth, seed):
    n = w * h * 3 * (depth // 8)
    return bytes((seed * 7 + i * 13) & 0xFF for i in range(n))

def runner_input_seeds():
    y8 = b"YUV4MPEG2 W3 H2 F25:1 Ip A1:1 C444\n"
    yield "seed-stream-8-bit", stream_seed(y8 + b"FRAME\n" + frame_bytes(3, 2, 8, 1) +
                                           b"FRAME Ixyz\n" + frame_bytes(3, 2, 8, 2), stride_extra=2, split=1)
    y16 = b"YUV4MPEG2 W9 H3 F30000:1001 It A0:0 C444p16 XYSCSS=444P16 XCOLORRANGE=LIMITED XOTHER\n"
    yield "seed-stream-16-bit", stream_seed(y16 + b"FRAME\n" + frame_bytes(9, 3, 16, 3), stride_extra=1, split=2)
    yield "seed-stream-wide-rows", stream_seed(b"YUV4MPEG2 W17 H1 C444\nFRAME\n" + frame_bytes(17, 1, 8, 4))
    yield "seed-truncated-frame", stream_seed(y8 + b"FRAME\n" + frame_bytes(3, 2, 8, 5)[:7])
    yield "seed-truncated-frame-line", stream_seed(y8 + b"FRAME")
    yield "seed-truncated-header", stream_seed(b"YUV4MPEG2 W3 H2 C444")
    yield "seed-bad-frame-line", stream_seed(y8 + b"FRAMES\n" + frame_bytes(3, 2, 8, 6))
    yield "seed-long-frame-line", stream_seed(y8 + b"FRAME " + b"x" * 1100 + b"\n")
    yield "seed-not-a-stream", stream_seed(b"RIFF....WAVEfmt \n")
    yield "seed-empty-stream", stream_seed(b"")
    yield "seed-colourspace-420", stream_seed(b"YUV4MPEG2 W4 H4 F25:1\nFRAME\n")
    yield "seed-bad-fields", stream_seed(b"YUV4MPEG2 W0 H99999999 F25 Iz A1: C444\n")
    yield "seed-header-too-long-to-write", stream_seed(
        b"YUV4MPEG2 W1 H1 F1000000000000000000000:1 A1000000000000000000000:1 C444\nFRAME\n\x00\x00\x00")
    yield "seed-largest-size", stream_seed(b"YUV4MPEG2 W1048576 H1048576 C444p16\nFRAME\n")
    yield "seed-key-file", keys_seed(1920, 1080,
                                     b"# keys\nkey 0:0,0,0,0\n--rect 25:100,50.5,640,360  # kept box\r\n\n"
                                     b"key\t250:1.5,2.25,3,4.99\n")
    yield "seed-key-file-bad-line", keys_seed(64, 64, b"key 0:0,0,0,0\nkey 1:0,0,0,0 extra\n")
    yield "seed-key-list", keys_seed(640, 480, b"k0:0,0,12.5,12.25\nr10:0,0,640,480\nk2147483646:1,1,1,1",
                                     list_mode=True)
    yield "seed-keys-small-frame", keys_seed(2, 3, b"k0:0,0,0,0\nk1:0.01,0,0,0\n", list_mode=True)
    yield "seed-keys-crop-limit", keys_seed(10, 10, b"k0:3,4.99,7,0\nk5:0,7.99,0,7\n", list_mode=True)
    yield "seed-keys-out-of-order", keys_seed(100, 100, b"k5:0,0,0,0\nk5:0,0,0,0\n", list_mode=True)
    yield "seed-keys-one", keys_seed(100, 100, b"k5:0,0,0,0\n", list_mode=True)
    yield "seed-keys-eleven", keys_seed(100, 100, b"".join(b"k%d:0,0,0,0\n" % i for i in range(11)),
                                        list_mode=True)
    yield "seed-keys-bad-numbers", keys_seed(100, 100, b"k9999999999:0,0,0,0\nk1:1.,2.123,-3,+4\n"
                                             b"r2:0,0,0,5\nk:1,2,3,4\n", list_mode=True)
    yield "seed-rect-beyond-frame", keys_seed(100, 50, b"r0:50,0,50.01,50\nr1:0,0,100,50\n", list_mode=True)

if __name__ == "__main__":
    write("frame_geometry", frame_geometry_seeds())
    write("runner_input", runner_input_seeds())
