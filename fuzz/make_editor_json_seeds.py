#!/usr/bin/env python3
"""Writes the hand-made seeds of the editor_json fuzz target: request bodies
as the key editor's page sends them, and the malformed ones its server must
refuse.  See the top of fuzz/targets/editor_json_fuzz.cpp.

usage: python3 fuzz/make_editor_json_seeds.py   (rewrites corpus/editor_json/seed-*)
"""
from make_seeds import write


def editor_json_seeds():
    yield "seed-preview", b'{"frame":6,"keys":["0:6.29,12.58,9.43,14.16","12:1.57,17.30,4.72,18.87"]}'
    yield "seed-preview-width", b'{"frame": 3, "keys": [], "width": 320}'
    yield "seed-save", b'{"path":"pan.keys","keys":["0:0.00,0.00,0.00,0.00","10:4.25,8.50,6.00,10.75"]}'
    yield "seed-escapes", b'{"path":"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00","x":[true,false,null]}'
    yield "seed-numbers", b'[0,-0,1.5,-2.25e-3,1E+308,12345678901234567890,0.1]'
    yield "seed-nesting", b'{"a":[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]}'
    yield "seed-too-deep", b'[' * 20 + b']' * 20
    yield "seed-truncated", b'{"frame": 3, "keys": ['
    yield "seed-bad-surrogate", b'["\\ud800x", "\\udc00"]'
    yield "seed-trailing", b'{"frame":3,"keys":[],} x'
    yield "seed-control", b'["a\x01b", 01, 1., -, .5, +1]'


if __name__ == "__main__":
    write("editor_json", editor_json_seeds())
